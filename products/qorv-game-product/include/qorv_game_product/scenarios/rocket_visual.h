#pragma once
// Rocket visual acceptance: one long scripted run through the guided-rocket
// features of the local match. The in-client authority stages a formation
// around the local ship (launcher), a named enemy (target) and an ally; the
// client then proves the target acquisition with its reticle and offscreen
// indicator, a first guided launch with its splash on enemy, ally and
// launcher, two paced launches from the three ordnance cells, the rocket
// service tower that refills them, a decoy flare that diverts an incoming
// rocket until it detonates, the ordnance model, and optionally a detonation
// review of one warhead or a replay of the ordnance flight.
//
// Two steps a frame: the command step (in the frame's command, before the
// authority runs) and the observer (after the world presentation). Both work
// on the scenario's slot, on gathered samples and on `RocketVisualActions`,
// so the stage machine runs without a GPU. Lines under "rocket-smoke" and
// the neighbouring categories. Main thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qorv_game_product/presentation_camera.h"
#include "qorv_game_product/world/presented_effects.h"
#include "qorv_game_product/world/replay.h"
#include "qorv_server/rendered_authority/acceptance/rocket_visual.h"

namespace qorv_arena_data {
struct ArenaSocket;
}
namespace qorv_host_api {
class LogSink;
class ProductHost;
}  // namespace qorv_host_api

namespace qorv_game_product {
class GameApplication;
struct LiveCommand;
struct RocketSmokeSwitch;
}  // namespace qorv_game_product

namespace qorv_game_product::acceptance_rocket_visual {

inline constexpr std::uint32_t kScenarioFailed = 84;
inline constexpr std::uint8_t kSlots = 24;

// Stages of the run (the command step drives 0, 4-5, 11-12 and 15-16, the
// observer the others).
namespace stage {
inline constexpr std::uint8_t kAcquire = 0;
inline constexpr std::uint8_t kReticle = 1;
inline constexpr std::uint8_t kOffscreen = 2;
inline constexpr std::uint8_t kReticleRegained = 3;
inline constexpr std::uint8_t kInitialPress = 4;
inline constexpr std::uint8_t kInitialRelease = 5;
inline constexpr std::uint8_t kLaunchWait = 6;
inline constexpr std::uint8_t kSplashSetup = 7;
inline constexpr std::uint8_t kSplash = 8;
inline constexpr std::uint8_t kReviewComplete = 9;
inline constexpr std::uint8_t kPacedReady = 10;
inline constexpr std::uint8_t kPacedPress = 11;
inline constexpr std::uint8_t kPacedRelease = 12;
inline constexpr std::uint8_t kPacedCommit = 13;
inline constexpr std::uint8_t kRearm = 14;
inline constexpr std::uint8_t kFlarePress = 15;
inline constexpr std::uint8_t kFlareRelease = 16;
inline constexpr std::uint8_t kDiversion = 17;
inline constexpr std::uint8_t kFlareCamera = 18;
inline constexpr std::uint8_t kFlareImpact = 19;
inline constexpr std::uint8_t kPassed = 20;
inline constexpr std::uint8_t kReplaySelect = 21;
inline constexpr std::uint8_t kReplayVerify = 22;
inline constexpr std::uint8_t kReplayExit = 23;
inline constexpr std::uint8_t kDone = 24;
}  // namespace stage

// The frame (of the stage counter, or of the paced counter for the paced
// stages) at which a stage that has not moved on fails.
inline constexpr std::uint32_t kAcquireTimeout = 46;
inline constexpr std::uint32_t kReticleTimeout = 46;
inline constexpr std::uint32_t kLaunchTimeout = 61;
inline constexpr std::uint32_t kSplashTimeout = 181;
inline constexpr std::uint32_t kReviewTimeout = 600;
inline constexpr std::uint32_t kPacedTimeout = 601;
inline constexpr std::uint32_t kRearmTimeout = 1051;
inline constexpr std::uint32_t kDiversionTimeout = 91;
inline constexpr std::uint32_t kFlareImpactTimeout = 181;
inline constexpr std::uint32_t kReplayStartTimeout = 61;
// Frames the splash set-up, the flare camera and the passed and replay
// checks hold before they act.
inline constexpr std::uint32_t kSplashSetupFrames = 12;
inline constexpr std::uint32_t kFlareCameraFrames = 12;
inline constexpr std::uint32_t kPassedFrames = 36;
// Authority ticks the review holds its impact camera.
inline constexpr std::uint64_t kReviewTicks = 120;

// The warhead profile a detonation review inspects.
enum class ReviewProfile : std::uint8_t { KineticRocket = 0, Emp = 1 };
std::string_view review_profile_name(ReviewProfile profile);  // "kinetic-rocket", "emp"

// The client's copy of the authority's staged record, with the launcher
// (the authority's owner).
struct RocketRecord {
  std::uint8_t launcher = 0;
  qorv_server::rendered_authority::RocketVisualAcceptance::Staged staged;

  // The staging origin: the launcher's staged position.
  Vec3 origin() const;
  std::uint8_t target() const { return staged.formation.primary_target; }
  std::uint8_t ally() const { return staged.formation.first_ally; }
  // Every enemy is a candidate; those behind the launcher are rejected.
  std::uint8_t candidates() const { return staged.formation.enemy_count; }
  std::uint8_t rejected_behind() const;
  // Where the target was staged; the origin when it is not in the formation.
  Vec3 target_position() const;
  const qorv_server::rocket_visual_acceptance::RocketVisualAuthorityDiagnostic& diagnostic() const {
    return staged.guided;
  }
};

// The authority's rocket-against-flare record as the client copies it.
using FlareRecord = qorv_server::rocket_visual_acceptance::RocketFlareAuthorityDiagnostic;

// Derived values of the flare record: its state (1 once written), the flare
// it tracks (the position P1) and the incoming rocket (P2).
std::uint8_t flare_state(const FlareRecord& record);
Vec3 flare_position(const FlareRecord& record);
Vec3 incoming_position(const FlareRecord& record);

// One ship of the replicated world: vitality in percent, the three ordnance
// cells and the reserved value in the world's units.
struct ShipSample {
  std::uint8_t slot = 0;
  float shield = 0.0f;
  float armor = 0.0f;
  std::array<std::uint32_t, 3> cells{};
  std::uint32_t reserved = 0;
};

// The scenario's slot in the application.
struct RocketVisualScenario {
  std::optional<RocketRecord> record;
  std::optional<FlareRecord> flare;
  std::optional<Camera> proof_camera;
  std::uint8_t stage = stage::kAcquire;
  std::uint32_t stage_frames = 0;  // reset at every stage change
  std::uint32_t paced_frames = 0;  // frames in stages 10 to 13, never reset
  std::uint8_t paced_launches = 0;
  // Taken at the first launch: the largest cell value (at least 1) and how
  // many cells held it; the charged count follows the paced launches.
  std::uint32_t full_charge = 1;
  std::uint64_t charged_cells = 0;
  struct Splash {
    bool present = false;
    float target = 0.0f;
    float ally = 0.0f;
    float launcher = 0.0f;
  } splash;
  struct Review {
    std::optional<ReviewProfile> profile;
    bool armed = false;
    bool launched = false;
    std::int32_t projectile = 0;
    std::uint64_t start_tick = 0;
    // Shield and armour before the impact: enemy, ally, launcher.
    std::array<std::array<float, 2>, 3> before{};
  } review;
  std::optional<std::uint16_t> tower;  // the service tower's socket
  bool replay = false;
  // The flare the diversion saw (its sequence), and the launcher's shield
  // and armour when the threat was staged.
  std::optional<std::uint64_t> flare_sequence;
  std::array<float, 2> owner_before{};
  // The ordnance sequence the replay matched.
  std::uint64_t replay_sequence = 0;
};

// A slot for the launch's switch: the review profile, or the replay.
RocketVisualScenario make_scenario(const RocketSmokeSwitch& switches);

// The authority, world presentation and controls as the stage machine uses
// them; the application's is built each frame, tests give their own.
class RocketVisualActions {
 public:
  virtual ~RocketVisualActions() = default;
  // The nearest forward hostile acquired (and held); none without one.
  virtual std::optional<std::uint8_t> acquire_target() = 0;
  // Keeps `slot` designated; false when it is no valid enemy.
  virtual bool retain_target(std::uint8_t slot) = 0;
  // Moves the ship of `slot` to `position`, turned to `yaw` degrees.
  virtual bool relocate(std::uint8_t slot, const Vec3& position, float yaw) = 0;
  // The authority's hooks; an error carries its text.
  virtual std::expected<std::uint8_t, std::string> retire_paced() = 0;
  virtual std::expected<std::uint16_t, std::string> stage_service() = 0;
  virtual std::expected<void, std::string> stage_flare_threat() = 0;
  virtual std::optional<FlareRecord> flare_record() = 0;
  // The world presentation's ordnance-model inspection point.
  virtual void set_inspection_point(std::optional<Vec3> point) = 0;
  // Replay: the camera follows the designated target and the view asked for
  // is `view` (6 replay, 0 player).
  virtual void follow_designated_target() = 0;
  virtual void request_view(std::uint8_t view) = 0;
  // Seeks the running replay to the launcher's ordnance frame; the replayed
  // ship and the frame's tick, none when nothing was selected.
  struct ReplaySelection {
    world::ReplaySubject subject;
    float tick = 0.0f;
  };
  virtual std::optional<ReplaySelection> seek_replay(std::uint8_t launcher) = 0;
};

// What the command step reads of the frame besides the slot.
struct CommandSample {
  bool playing = false;  // the lobby plays and the local id is known
  std::optional<RocketRecord> record;
  // The replicated world shows the launcher and the target where the
  // formation staged them across the ground (it lags the authority by a
  // few frames).
  bool formation_shown = false;
};

// Within this distance of its staged place across the ground a ship shows
// the formation.
inline constexpr float kFormationTolerance = 2.0f;

// What the command step asks of the frame's command.
struct CommandShape {
  std::optional<std::uint8_t> designate;
  bool guided = false;
  ReviewProfile warhead = ReviewProfile::KineticRocket;
  bool countermeasure = false;
};

// One frame of the command step (the command is neutral first): copies the
// record, acquires the target in stage 0 once the formation shows, keeps it designated and presses
// once on the stages that call for it. 84 on a failure.
std::expected<CommandShape, std::uint32_t> command_step(RocketVisualScenario& scenario,
                                                        qorv_host_api::LogSink& log, RocketVisualActions& actions,
                                                        const CommandSample& sample);

// The targeting lines of an acquisition of `selected`; failure when it is
// not among the record's candidates or a line cannot be written.
std::expected<void, std::uint32_t> report_targeting_acceptance(qorv_host_api::LogSink& log, const RocketRecord& record,
                                                               std::uint8_t selected);

// The camera that frames a flare (P1) and the rocket it diverts (P2) from
// the side, 82 to 170 units out.
Camera rocket_flare_camera(const Vec3& p1, const Vec3& p2);
// A proof camera at `eye` looking at `target`, near 0.1, far 10000.
Camera proof_camera(const Vec3& eye, const Vec3& target, float field_of_view);

// What the observer reads of one frame.
struct ObserverSample {
  // The match interface: a target marker exists, its reticle elements
  // drawn, and the offscreen indicator's direction while it shows.
  bool tracking_view = false;
  std::uint32_t reticle_elements = 0;
  std::optional<std::string_view> offscreen;
  // The presented camera.
  std::optional<Camera> camera;
  // The replicated world: none before it exists.
  bool world = false;
  std::span<const ShipSample> ships;
  std::span<const world::RelayProjectile> projectiles;
  // The active arena: its name and its structure sockets.
  std::optional<std::string_view> arena_name;
  std::span<const qorv_arena_data::ArenaSocket> sockets;
  // The world presentation: the inspection point is set, a replay runs,
  // and the replayed ship it shows.
  bool inspection_point = false;
  bool replay_active = false;
  std::optional<world::ReplaySubject> replay_subject;
};

// One frame of the stage machine. 84 on a failure (a timeout writes its
// level-3 line first).
std::expected<void, std::uint32_t> observe(RocketVisualScenario& scenario, qorv_host_api::LogSink& log,
                                           RocketVisualActions& actions, const ObserverSample& sample);

// Vitality (shield plus armour) of `slot` in `ships`; none when absent.
std::optional<float> rocket_acceptance_vitality(std::span<const ShipSample> ships, std::uint8_t slot);

// The permille of `cell` against `full` (1000 when the quotient reaches 65536).
std::uint32_t cell_permille(std::uint32_t cell, std::uint32_t full);

// "[rocket-smoke] cell-charge-start ..." for the staged tower; failure
// without the world, the launcher, the arena or the tower.
std::expected<void, std::uint32_t> report_rocket_cell_charge_start(RocketVisualScenario& scenario,
                                                                   qorv_host_api::LogSink& log,
                                                                   const ObserverSample& sample);
// Stores the before-values of a configured review and arms it, with its
// impact camera (nothing when an actor is missing).
std::expected<void, std::uint32_t> prepare_detonation_review(RocketVisualScenario& scenario,
                                                             qorv_host_api::LogSink& log,
                                                             const ObserverSample& sample);
// With an armed, launched review: the damage lines, the review's start tick
// and stage 9; true when it took over. Failure for a missing actor.
std::expected<bool, std::uint32_t> hold_detonation_review(RocketVisualScenario& scenario, qorv_host_api::LogSink& log,
                                                          const ObserverSample& sample);
// Launcher at the origin facing +z, the target 180 ahead facing it.
bool stage_rocket_paced_pair(const RocketVisualScenario& scenario, RocketVisualActions& actions);

// The diagnostics in debug form.
std::string debug_form(const qorv_server::rocket_visual_acceptance::RocketVisualAuthorityDiagnostic& diagnostic);
std::string debug_form(const FlareRecord& record);

// ---- the application's side ----

// Branch 6 of the frame's command: neutral, then `command_step`. In the
// lobby, once the local player is known, the command carries the ready
// request once (`ready_submitted` is the switchboard's one ready flag).
std::expected<void, std::uint32_t> prepare_rocket_visual_command(GameApplication& app,
                                                                 qorv_host_api::ProductHost& host,
                                                                 RocketVisualScenario& scenario,
                                                                 LiveCommand& command, bool& ready_submitted);
// Observer 9: gathers the frame and runs `observe`.
std::expected<void, std::uint32_t> advance_rocket_visual_acceptance(GameApplication& app,
                                                                    qorv_host_api::ProductHost& host,
                                                                    RocketVisualScenario& scenario);

}  // namespace qorv_game_product::acceptance_rocket_visual
