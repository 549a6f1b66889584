#pragma once
// The client's scenario switchboard: the one `ScenarioDrivers` of the
// product. It shapes the frame's command for whichever built-in scenario
// the launch named (the quick play's automatic ready, the frontend
// scenarios' ready submission, their command shapers and the local-gameplay
// control timeline), reports the lobby phases a frontend scenario passes
// through, and runs the observers and reports it holds at their places in
// the frame. Main thread only.
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_game_product/presentation_camera.h"
#include "qorv_game_product/scenarios/camera_rig_suite.h"
#include "qorv_game_product/scenarios/arena_residency.h"
#include "qorv_game_product/scenarios/combat_feel.h"
#include "qorv_game_product/scenarios/deployable_visual.h"
#include "qorv_game_product/scenarios/damage_warning_visual.h"
#include "qorv_game_product/scenarios/full_match_performance.h"
#include "qorv_game_product/scenarios/network_observers.h"
#include "qorv_game_product/scenarios/network_lobby.h"
#include "qorv_game_product/scenarios/relay_deployment.h"
#include "qorv_game_product/scenarios/rocket_visual.h"
#include "qorv_game_product/scenarios/round_lifecycle.h"
#include "qorv_game_product/scenarios/scenario_drivers.h"
#include "qorv_game_product/scenarios/underpass_camera.h"
#include "qorv_game_product/scenarios/terrain_close.h"
#include "qorv_game_product/scenarios/sustained_beam_visual.h"
#include "qorv_game_product/scenarios/weapon_launch_origin.h"

namespace qorv_game_product {

namespace game_launch {
struct FrontendScenario;
}

// What the frontend scenarios remember between frames.
struct FrontendProgress {
  // One ready serves the teammate labels and every frontend scenario: set
  // once, by whichever submits first.
  bool ready_submitted = false;
  std::uint8_t last_phase = 255;          // the last lobby phase reported, 255 none
  float control_clock = 0.0f;             // seconds of the local-gameplay timeline
  std::uint8_t last_control_stage = 255;  // 255 none
};

// The local-gameplay timeline's stage for the clock `t` (seconds) in the
// target view (sub-value 2) or another view: 0 "idle" to 6 "complete".
std::uint8_t control_stage(float t, bool target_view);
std::string_view control_stage_name(std::uint8_t stage);

// Makes `command` neutral: every flight axis 0, no boost, no weapon, no
// warhead, no cannon pitch, no deployable or designation action, no target;
// the lobby requests stay as they are.
void make_neutral(LiveCommand& command);
// The pilot-control block brought in line with the command's controls.
void refresh_pilot(LiveCommand& command);

class ScenarioSwitchboard final : public ScenarioDrivers {
 public:
  bool prepare_deployable_visual_acceptance(GameApplication& app, qorv_host_api::ProductHost& host) override;
  std::expected<void, std::uint32_t> prepare_acceptance_command(GameApplication& app, qorv_host_api::ProductHost& host,
                                                                LiveCommand& command, float delta) override;
  void prepare_full_match_epoch(GameApplication& app, qorv_host_api::ProductHost& host) override;
  std::expected<void, std::uint32_t> run(ScenarioHook hook, GameApplication& app,
                                         qorv_host_api::ProductHost& host) override;
  ScenarioCameras cameras() override;
  bool paces_authority_by_frames() const override;
  SectorResidencyScenario* sector_residency() override;
  void arm_switched_scenarios(const LaunchSwitches& switches) override;
  bool holds_playtest_acceptance(const GameApplication& app, PlaytestAcceptance acceptance) const override;
  bool arm_playtest_acceptance(PlaytestAcceptance acceptance, GameApplication& app,
                               qorv_host_api::ProductHost& host) override;
  void begin_combat_feel_acceptance(GameApplication& app) override;
  bool reconcile_acceptance_underpass_presentation(GameApplication& app, qorv_host_api::ProductHost& host) override;
  bool observe_acceptance_underpass_camera(GameApplication& app, qorv_host_api::ProductHost& host) override;
  std::optional<std::string> take_teammate_label_line(GameApplication& app) override;
  void reset() override;

  // ---- the frame's steps, usable alone ----
  // The frontend path of the command: ready submission, the active
  // scenario's shaper or the control timeline, or the progress reset.
  std::expected<void, std::uint32_t> prepare_frontend_command(GameApplication& app, qorv_host_api::ProductHost& host,
                                                              const game_launch::FrontendScenario& scenario,
                                                              LiveCommand& command, float delta);
  // The local-gameplay control timeline (kind 16 acts; every kind advances
  // the clock).
  std::expected<void, std::uint32_t> prepare_acceptance_control_stage(GameApplication& app,
                                                                      qorv_host_api::ProductHost& host,
                                                                      const game_launch::FrontendScenario& scenario,
                                                                      LiveCommand& command, float delta);
  // One "[visual-scenario] ... phase=" line per change of the lobby phase.
  std::expected<void, std::uint32_t> report_acceptance_phase(GameApplication& app, qorv_host_api::ProductHost& host);

  FrontendProgress progress;
  camera_rig::CameraRigSuiteState camera_rig;
  combat_feel::CombatFeelSlots combat_feel;
  full_match::FullMatchPerformanceState full_match;
  // The round reset's team switch and the post-round latch.
  round_lifecycle::RoundLifecycleState round;
  // The residency scenarios, while the environment arms them.
  std::optional<ArenaResidencyAcceptance> arena_residency;
  std::optional<SectorResidencyAcceptance> sector_window;
  underpass_camera::UnderpassCameraSlot underpass;
  // The environment-armed scenarios' slots: each created (the terrain
  // close-up unprepared) the first time the switchboard looks while its
  // switch is on, absent otherwise.
  std::optional<relay_deployment::RelayDeploymentScenario> relay_deployment;
  std::optional<terrain_close::TerrainCloseVisualAcceptance> terrain_close;
  relay_deployment::RelayDeploymentScenario* relay_deployment_slot(const GameApplication& app);
  terrain_close::TerrainCloseVisualAcceptance* terrain_close_slot(const GameApplication& app);
  std::optional<acceptance_deployable_visual::DeployableVisualAcceptance> deployable_visual;
  acceptance_deployable_visual::DeployableVisualAcceptance* deployable_visual_slot(const GameApplication& app);
  std::optional<acceptance_damage_warning_visual::DamageWarningVisualAcceptance> damage_warning;
  acceptance_damage_warning_visual::DamageWarningVisualAcceptance* damage_warning_slot(const GameApplication& app);
  std::optional<acceptance_rocket_visual::RocketVisualScenario> rocket_visual;
  acceptance_rocket_visual::RocketVisualScenario* rocket_visual_slot(const GameApplication& app);
  std::optional<acceptance_sustained_beam_visual::SustainedBeamVisualScenario> sustained_beam;
  acceptance_sustained_beam_visual::SustainedBeamVisualScenario* sustained_beam_slot(const GameApplication& app);
  std::optional<acceptance_weapon_launch_origin::WeaponLaunchOriginScenario> weapon_launch_origin;
  acceptance_weapon_launch_origin::WeaponLaunchOriginScenario* weapon_launch_origin_slot(const GameApplication& app);
  // The network observers: the beam's record while the launch armed its
  // pilot, the ramming record while its switch is on.
  std::optional<network_beam_observer::NetworkBeamObserver> network_beam;
  network_beam_observer::NetworkBeamObserver* network_beam_slot(const GameApplication& app);
  std::optional<network_ramming_observer::NetworkRammingRecord> network_ramming;
  network_ramming_observer::NetworkRammingRecord* network_ramming_slot(const GameApplication& app);
  // The network lobby scenario the launch named (with its fleet proof),
  // created the first time the switchboard looks; absent without one.
  std::optional<network_lobby_acceptance::LobbyScenario> network_lobby;
  network_lobby_acceptance::LobbyScenario* network_lobby_slot(const GameApplication& app);

 private:
  // Where the target of the local-gameplay target view stands, for its
  // camera; none without one.
  std::optional<Vec3> targeted_ship_;
};

// The built-in scenarios' target: the held one while it stays a valid
// enemy in the relay's latest world and lobby, else a new one (held for
// the next frame); none when there is none.
std::optional<std::uint8_t> acquire_scenario_target(GameApplication& app);
// Keeps `player` designated as the local pilot's target while it is a valid
// enemy there; false (and no target) otherwise.
bool retain_scenario_target(GameApplication& app, std::uint8_t player);
// Where the ship of `player` stands in the relay's latest world, in world
// units; none when it is not there.
std::optional<Vec3> scenario_ship_position(GameApplication& app, std::uint8_t player);

// The local player's lobby id: none while the relay has none assigned or
// it lies past a lobby id's range.
std::optional<std::uint8_t> local_lobby_player(GameApplication& app);
// A playtest has no frontend scenario to send the lobby ready, so its
// scenario's command carries it: once, while the lobby waits and the local
// player is known (`ready_submitted` is the switchboard's one ready flag).
// True when this command carries it.
bool submit_playtest_ready(GameApplication& app, LiveCommand& command, bool& ready_submitted);
// The lobby step of a playtest scenario's command: the ready above, then the
// local player's slot while the lobby plays; none before.
std::optional<std::uint8_t> playtest_playing_slot(GameApplication& app, LiveCommand& command, bool& ready_submitted);

// Whether the hover glide holds forward: while the authority's run is
// active and below its 300th tick.
bool hover_glide_forward(bool active, std::uint32_t ticks_since_armed);
// Whether a phase of the ramp course drives forward: the odd phases 1 to 9;
// the even ones, 0 and those past 9 hold.
bool ramp_phase_drives(std::uint8_t phase);

// The flight shapers of the frontend scenarios whose authority side flies
// the local ship: each answers for its own kind only (`playing`: the lobby
// shows "playing").
ShaperAnswer prepare_wall_impact_command(GameApplication& app, LiveCommand& command, std::uint8_t kind, bool playing);
ShaperAnswer prepare_terrain_metal_seam_command(GameApplication& app, LiveCommand& command, std::uint8_t kind,
                                                bool playing);
ShaperAnswer prepare_hover_glide_command(GameApplication& app, LiveCommand& command, std::uint8_t kind, bool playing);
ShaperAnswer prepare_ship_surface_attitude_command(GameApplication& app, LiveCommand& command, std::uint8_t kind,
                                                   bool playing);

}  // namespace qorv_game_product
