#pragma once
// The world presentation's log lines: the course of the deployment cinematic
// and its hand-off to the live camera, the motion diagnostic that samples the
// owner's ship and the presented camera each frame and flags jitter,
// zero-step motion and frame gaps, and the once-per-arena cannon-pose line.
// Main thread only; every write is a synchronous host call.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/presentation_camera.h"
#include "qorv_game_product/world/camera_rig.h"
#include "qorv_game_product/world/presented_effects.h"
#include "qorv_host_api/product_host.h"
#include "qorv_host_api/window_values.h"

namespace qorv_game_product::world {

// The update's failure when a line it must write cannot be built or the host
// rejects it.
inline constexpr std::uint32_t kPresentationLogFailure = 815;

// Where the deployment log stands.
enum class DeploymentLogPhase : std::uint8_t {
  Started = 0,      // the cinematic's start was logged
  ShipsLogged = 1,  // the materialized ships were logged
  Idle = 2,
  Skipped = 3,  // deployment without a cinematic was logged
};

struct DeploymentLogState {
  DeploymentLogPhase phase = DeploymentLogPhase::Idle;
  std::uint8_t last_logged_phase = 0;  // the cinematic phase of the last phase line
  bool operator==(const DeploymentLogState&) const = default;
};

// One frame's motion of the owner's ship and the presented camera.
struct MotionSample {
  Vec3 ship{};
  Vec3 velocity{};
  Vec3 camera{};
  std::uint8_t owner_slot = 0;
  std::uint8_t scene = 0;  // a CameraView code
  bool authority_present = false;
  std::uint8_t fixed_steps = 0;
  // The camera follows the ship normally: no cinematic or elimination
  // camera, not held at launch, and a chase, close-chase, target or
  // tactical view.
  bool coherent = false;
  bool operator==(const MotionSample&) const = default;
};

struct MotionDiagnostic {
  static constexpr std::uint32_t kMaxAnomalies = 64;
  static constexpr std::uint64_t kLinePeriod = 120;  // frames between unconditional lines

  std::uint64_t frame_counter = 0;  // saturating
  std::optional<qorv_host_api::DisplayMetrics> display;  // the last known metrics
  std::optional<MotionSample> previous;
  std::optional<MotionSample> before_previous;
  std::uint32_t anomalies = 0;  // counted anomalies, at most kMaxAnomalies
  bool operator==(const MotionDiagnostic&) const = default;
};

// What the log lines read of the presented world this frame. Pointers are
// borrowed for the call; null means absent.
struct PresentationLogInput {
  const MatchStatus* match_status = nullptr;
  const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame* world_frame = nullptr;
  std::optional<std::uint8_t> owner;  // the local player's slot, when the relay knows it
  bool authority_present = false;     // the in-process authority handed in the world
  std::uint32_t authority_ticks = 0;  // its fixed ticks of this frame
  bool cockpit_blocked = false;
  CameraView normal_view = CameraView::Player;
  const Camera* camera = nullptr;      // the presented camera
  const Camera* rig_camera = nullptr;  // the camera of the last rig step
  const DeploymentView* deployment = nullptr;  // none or a camera-less view: no cinematic
  bool elimination_armed = false;
  float frame_delta = 0.0f;  // seconds
  std::optional<std::string_view> arena_label;
};

// The deployment cinematic's lines ("deployment-cinematic" and
// "power-grid-runtime"), advancing `state`. A line that cannot be built or
// that the host rejects gives kPresentationLogFailure.
std::expected<void, std::uint32_t> write_deployment_lines(DeploymentLogState& state, const PresentationLogInput& input,
                                                          qorv_host_api::LogSink& log);

// One frame of the motion diagnostic: reads the display metrics, samples and
// writes its line under "motion-diagnostic" when due. The write's result is
// not checked.
void step_motion_diagnostic(MotionDiagnostic& diagnostic, const PresentationLogInput& input,
                            qorv_host_api::ProductHost& host);

// The first visible cannon pose of an arena, under "world-presentation";
// `written` is the arena's once-flag. A line that cannot be built or that the
// host rejects gives kPresentationLogFailure.
std::expected<void, std::uint32_t> write_cannon_pose_line(bool& written, const PresentationLogInput& input,
                                                          qorv_host_api::LogSink& log);

// The hand-off from the deployment camera: the distance between the two
// cameras' eyes and the angle in degrees between their view directions;
// both infinite when either camera is absent.
struct HandoffError {
  float position = 0.0f;
  float orientation = 0.0f;
  bool matched() const { return position <= 0.001f && orientation <= 0.001f; }
};
HandoffError handoff_error(const Camera* presented, const Camera* rig);

}  // namespace qorv_game_product::world
