#pragma once
// Sustained-beam visual acceptance: the authority stages the local ship and a
// target ship; the client fires the beam at it and checks that the presented
// beam is a single beam starting exactly at the muzzle, stopping on the
// target ("contact") or running its full 300 units past it ("no-contact"),
// then holds a proof camera on it and projects the beam's source, its end and
// the target's centre with the matrices of the frame really rendered. Lines
// under "sustained-beam-visual". Main thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qorv_game_product/presentation_camera.h"

namespace qorv_host_api {
class LogSink;
class ProductHost;
struct PresentationSurfaceSnapshot;
}  // namespace qorv_host_api

namespace qorv_game_product {
class GameApplication;
struct LiveCommand;
}  // namespace qorv_game_product

namespace qorv_game_product::acceptance_sustained_beam_visual {

inline constexpr std::string_view kCategory = "sustained-beam-visual";
inline constexpr std::uint32_t kScenarioFailed = 84;

// Profiles: 0 "contact", 1 "no-contact". Views: 0 "side", 1 "oblique",
// 2 "gameplay".
inline constexpr std::uint8_t kNoContact = 1;
inline constexpr std::uint8_t kGameplayView = 2;
std::string_view profile_name(std::uint8_t profile);
std::string_view view_name(std::uint8_t view);

// Frames counted after staging before the beam is fired.
inline constexpr std::uint32_t kBaselineFrames = 12;
// The beam window fails on this frame without six stable frames in a row.
inline constexpr std::uint32_t kBeamWindowFrames = 121;
inline constexpr std::uint32_t kStableFramesNeeded = 6;
// The hold lasts at least this many frames.
inline constexpr std::uint32_t kHoldFrames = 90;
// The beam's full reach, and how far a presented beam may be off it, off
// the muzzle, or a rendered camera off the proof camera.
inline constexpr float kFullLength = 300.0f;
inline constexpr float kBeamTolerance = 0.0001f;
inline constexpr float kCameraTolerance = 0.05f;

enum class Phase : std::uint8_t { Baseline = 0, BeamWindow, Hold, Passed };

// What the client copies of the authority's staged record.
struct StagedRecord {
  Vec3 muzzle{};     // where the beam leaves the cannon, world units
  Vec3 direction{};  // the beam's direction at staging
  Vec3 up{};
  std::uint8_t source = 0;  // the local ship's slot
  std::uint8_t target = 0;  // the slot the beam is meant to touch
};

// The presented beam of one frame.
struct SustainedBeamPresentation {
  std::uint64_t active_beams = 0;  // ships whose beam is on
  Vec3 muzzle{};                   // the presented cannon muzzle
  Vec3 beam_start{};               // where the beam's mesh begins
  Vec3 direction{};                // unit
  Vec3 up{};                       // the firing ship's up
  // The centre of the staged target ship; none while it is not presented.
  std::optional<Vec3> target_centre;
  float length = 0.0f;
  std::optional<std::uint8_t> contact;  // the slot the beam stops on
};

// The scenario's slot: absent unless the switch names it.
struct SustainedBeamVisualScenario {
  bool staged = false;
  StagedRecord record;
  std::optional<Camera> proof_camera;
  std::uint32_t frames = 0;  // in the current phase
  std::uint32_t stable_frames = 0;
  std::uint8_t profile = 0;
  std::uint8_t view = 0;
  Phase phase = Phase::Baseline;
  bool projection_reported = false;
};

// The distance from the presented muzzle to where the beam begins.
float visual_gap(const SustainedBeamPresentation& beam);
// Exactly one beam, starting at the muzzle, and for "no-contact" no contact
// at the full length, for "contact" (once staged) stopping on the staged
// target.
bool stable(const SustainedBeamVisualScenario& scenario, const SustainedBeamPresentation& beam);

// The camera that frames the beam in `view`: the presented camera itself for
// "gameplay"; else beside the muzzle ("contact") or beside the beam's middle
// ("no-contact"), keeping the presented field of view, near 0.1, far 2600.
Camera proof_camera(std::uint8_t profile, std::uint8_t view, const SustainedBeamPresentation& beam,
                    const Camera& presented);

// A world point on the surface's pixels; none when it lies behind the camera
// (clip w at most 0.0001).
std::optional<std::array<float, 2>> surface_pixel(const qorv_host_api::PresentationSurfaceSnapshot& surface,
                                                  const Vec3& point);
// Writes the projection line of the beam's source, its end and the target's
// centre as `surface` rendered them. 84 without a line when one lies behind
// the camera or the target is not presented, or when the host failed to
// write.
std::expected<void, std::uint32_t> report_projection(qorv_host_api::LogSink& log, std::uint8_t profile,
                                                     std::uint8_t view, const SustainedBeamPresentation& beam,
                                                     const qorv_host_api::PresentationSurfaceSnapshot& surface);

// The command of a frame in play with the record staged: the record copied,
// its target designated, the beam held on in the beam window and the hold;
// on the 12th staged frame the baseline-ready line and the beam window.
// 84 when the line was not written.
std::expected<void, std::uint32_t> shape_staged_command(SustainedBeamVisualScenario& scenario,
                                                        qorv_host_api::LogSink& log, const StagedRecord& record,
                                                        LiveCommand& command);

// What the observer reads of one frame: the presented beam and the world
// presentation's camera.
struct BeamFrame {
  std::optional<SustainedBeamPresentation> beam;
  std::optional<Camera> presented_camera;
};

// One frame of the beam window or the hold; the surface is read from
// `host`. 84 (after its line, when it has one) on a failure.
std::expected<void, std::uint32_t> observe_beam_frame(SustainedBeamVisualScenario& scenario,
                                                      qorv_host_api::ProductHost& host, const BeamFrame& frame);

// The command step while the slot is present: the command neutral, and in
// play with the local player known and the authority's record staged, the
// staged command. Before play it carries the lobby ready once (a playtest
// has no frontend scenario to send it; `ready_submitted` is the
// switchboard's one ready flag).
std::expected<void, std::uint32_t> prepare_sustained_beam_visual_command(GameApplication& app,
                                                                         qorv_host_api::ProductHost& host,
                                                                         SustainedBeamVisualScenario& scenario,
                                                                         LiveCommand& command, bool& ready_submitted);

// The observer of the frame: the presented beam gathered from the world
// presentation and handed to `observe_beam_frame`.
std::expected<void, std::uint32_t> advance_sustained_beam_visual_acceptance(GameApplication& app,
                                                                            qorv_host_api::ProductHost& host,
                                                                            SustainedBeamVisualScenario& scenario);

}  // namespace qorv_game_product::acceptance_sustained_beam_visual
