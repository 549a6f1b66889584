#pragma once
// The built-in verification scenarios as the per-frame order drives them.
// Every hook does nothing unless its scenario is armed (the product's
// drivers are the switchboard, scenario_switchboard.h). The frame's command
// also carries the quick play's automatic ready, which no switch arms:
// official quick play asks for it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_game_product/controls/live_command.h"
#include "qorv_game_product/presentation_camera.h"
#include "qorv_host_api/product_host.h"

namespace qorv_protocol {
enum class LobbyPhase : std::uint8_t;
}

namespace qorv_game_product {

class GameApplication;
struct LaunchSwitches;

// The scenario observers of one frame, in their order, and the reports that
// follow the publication.
enum class ScenarioHook : std::uint8_t {
  NetworkBeamObserver,
  NetworkRammingObserver,
  FullMatchPerformance,
  AcceptancePhase,
  PostRoundLifecycle,
  CombatFeel,
  TerrainCloseVisual,
  SustainedBeamVisual,
  RocketVisual,
  RelayDeployment,
  WeaponLaunchOrigin,
  DamageWarningVisual,
  DeployableVisual,
  SectorResidencyReport,
  ArenaResidencyReport,
  AcceptanceCameraRigReport,
  CockpitLifecycleReport,
  FleetPresentationReport,
};

// The hook's name as the scenario code knows it.
std::string_view hook_name(ScenarioHook hook);

// The acceptances a playtest arms in the same-process authority, in the
// order it arms them: the first three before the playtest's start pose, the
// last three after it.
enum class PlaytestAcceptance : std::uint8_t {
  SustainedBeamVisual,
  RocketVisual,
  WeaponLaunchOrigin,
  TerrainCloseVisual,
  DamageWarningVisual,
  DeployableVisual,
};

// The cameras the visual scenarios hold this frame, in override order.
struct ScenarioCameras {
  std::optional<Camera> sustained_beam;
  std::optional<Camera> rocket_smoke;
  std::optional<Camera> weapon_launch_origin;
  std::optional<Camera> damage_warning;
  std::optional<Camera> deployable;
  std::uint8_t deployable_stage = 0;
  std::optional<Camera> relay_deployment;
  // Where the ship the live controls target stands in the relay's latest
  // world, while the local-gameplay target view holds one.
  std::optional<Vec3> targeted_ship;
  // The camera override of the active verification command.
  std::optional<Camera> command_override;
};

// The sector-residency scenario: its phase 0 to 6, frame counter and the
// window camera the update computes into it.
struct SectorResidencyScenario {
  std::uint8_t phase = 0;
  std::uint32_t frame_counter = 0;
  std::optional<Camera> camera;
};

// The lobby phase as the scenario lines write it: "lobby", "playing",
// "game-over", "deploying".
std::string_view lobby_phase_text(qorv_protocol::LobbyPhase phase);

// The quick play's automatic ready: once a player whom quick play seated on
// an official server is listed in the live lobby of the offered map, the
// command carries the ready request once per session generation and the
// control confirmation is tried. 65 when the confirmation or its line was
// not written.
std::expected<void, std::uint32_t> prepare_quick_play_ready(GameApplication& app, qorv_host_api::ProductHost& host,
                                                            LiveCommand& command);

// What a frontend command shaper answers: not its scenario (the command
// is untouched), the command is final for this frame, or the scenario
// failed (the update ends with 84).
enum class ShaperAnswer : std::uint8_t { NotMine, Handled, Failed };

class ScenarioDrivers {
 public:
  virtual ~ScenarioDrivers() = default;
  virtual bool prepare_deployable_visual_acceptance(GameApplication&, qorv_host_api::ProductHost&) = 0;
  // Shapes the frame's command: the quick play's automatic ready (at most
  // once per session generation, then the control confirmation). 65 when
  // the confirmation or its ready line was not written.
  virtual std::expected<void, std::uint32_t> prepare_acceptance_command(GameApplication& app,
                                                                        qorv_host_api::ProductHost& host,
                                                                        LiveCommand& command, float delta) = 0;
  virtual bool reconcile_acceptance_underpass_presentation(GameApplication&, qorv_host_api::ProductHost&) = 0;
  virtual void prepare_full_match_epoch(GameApplication&, qorv_host_api::ProductHost&) = 0;
  virtual std::expected<void, std::uint32_t> run(ScenarioHook, GameApplication&, qorv_host_api::ProductHost&) = 0;
  // The teammate-label line the match interface left this frame, taken;
  // none when none waits.
  virtual std::optional<std::string> take_teammate_label_line(GameApplication& app) = 0;
  virtual bool observe_acceptance_underpass_camera(GameApplication&, qorv_host_api::ProductHost&) = 0;
  virtual ScenarioCameras cameras() = 0;
  // Whether a running scenario counts its frames as the authority's fixed
  // ticks: the update then gives the authority at most one tick a frame.
  virtual bool paces_authority_by_frames() const = 0;
  // The armed sector-residency scenario, if any.
  virtual SectorResidencyScenario* sector_residency() = 0;
  // Fills the slots of the scenarios the environment armed, once
  // initialization has read and checked the switches.
  virtual void arm_switched_scenarios(const LaunchSwitches&) = 0;
  // Whether the client holds the scenario state of a playtest acceptance.
  virtual bool holds_playtest_acceptance(const GameApplication&, PlaytestAcceptance) const = 0;
  // Arms a held playtest acceptance in the application's authority (present
  // when this is called): the sustained beam with its profile, the damage
  // warning with its target selection, and for the damage warning and the
  // deployable their client side configured with the current arena. False
  // when an enable or a configuration fails.
  virtual bool arm_playtest_acceptance(PlaytestAcceptance, GameApplication&, qorv_host_api::ProductHost&) = 0;
  // The client side of the combat-feel duel, armed when the local match
  // starts after the authority's side was enabled.
  virtual void begin_combat_feel_acceptance(GameApplication&) = 0;
  // Resets the scenario states at shutdown.
  virtual void reset() = 0;
};

}  // namespace qorv_game_product
