// The scenario switchboard: the frame's command shaped for the active
// built-in scenario, the frontend scenarios' phase lines and the observers
// and reports of the scenarios it holds.
#include "qorv_game_product/scenarios/scenario_switchboard.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "../application_steps.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/game_application.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/world_frame.h"
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace qorv_game_product {
namespace {

namespace acceptance = qorv_server::rendered_authority::authority_acceptance;
using qorv_protocol::LobbyPhase;
using qorv_simulation::ControlAxis;

// The error value the frontend branches below pass to fail, both when a scenario line cannot be
// written and when a shaper answers Failed.
constexpr std::uint32_t kScenarioFailed = 84;
// Compared with the scenario's choice in the control stage: a match selects the longer timeline
// and has the ship look for a target.
constexpr std::uint8_t kTargetViewChoice = 2;
using namespace game_launch::scenario;

// The hover glide holds forward until this many of the authority's ticks.
constexpr std::uint32_t kHoverGlideForwardTicks = 300;

// Kinds 11 and 13 to 26 submit the lobby ready by themselves.
bool ready_submitting(std::uint8_t kind) {
  // The second test is a range over the scenario numbers, so a kind numbered between
  // kLocalDeployment and kLast submits its ready without a change here.
  return kind == kSettingsAudioLive || (kind >= kLocalDeployment && kind <= kLast);
}

// What every branch reads of the relay: the lobby phase and the local id.
struct LobbyView {
  // Empty while the relay has no lobby state. An empty optional equals no phase, so such a frame
  // counts as neither Lobby nor Playing in the tests below.
  std::optional<LobbyPhase> phase;
  // Empty until a player is assigned whose id fits in eight bits.
  std::optional<std::uint8_t> local;
};

// Copies both values out of the relay, so a caller can keep the view for its whole frame without
// holding the lobby pointer.
LobbyView lobby_view(GameApplication& app) {
  RenderedPresentationRelay& relay = *app.parts.relay;
  LobbyView view;
  if (const qorv_protocol::LobbyState* lobby = relay.lobby_state()) view.phase = lobby->phase();
  view.local = local_lobby_player(app);
  return view;
}

// Writes a scenario line at level 1: a line the log rules refuse is dropped
// without failing; only the host's failure to write is one.
bool scenario_line(qorv_host_api::LogSink& log, std::string_view category, const std::string& line) {
  const auto written = qorv_host_api::log(log, qorv_host_api::kLogInfo, category, line);
  return written || written.error().kind != qorv_host_api::HostLogWriteError::Kind::Host;
}

// Null when the application has no authority or the authority has no server. The shapers turn that
// into Failed, and arming a playtest acceptance into false.
qorv_server::rendered_authority::RenderedServerAuthority* server_of(GameApplication& app) {
  return app.authority ? app.authority->server() : nullptr;
}

// A shaper's common opening: its own kind only, the command neutral, a
// still ship outside play.
std::optional<ShaperAnswer> shaper_opening(LiveCommand& command, std::uint8_t kind, std::uint8_t own, bool playing) {
  // The kind is tested before anything is written: a shaper asked about another kind must leave
  // the command untouched for the next one in line. An empty return means the shaper goes on and
  // sets its own flight.
  if (kind != own) return ShaperAnswer::NotMine;
  make_neutral(command);
  if (!playing) return ShaperAnswer::Handled;
  return std::nullopt;
}

// Yields only Positive or Neutral; no caller here asks for the opposite direction.
ControlAxis axis(bool on) { return on ? ControlAxis::Positive : ControlAxis::Neutral; }

// The local ship flies as the presented world shows it: in play, out of the
// launch queue, done materialising and with hull left. The lobby reads
// "playing" from the round's countdown on, while every ship stays parked,
// and a materialising ship is held where it appeared: a flight staged any
// earlier moves nothing.
bool local_ship_flies(GameApplication& app, std::uint8_t local) {
  // Without a presented frame, or without this player in it, the ship counts as not flying, which
  // callers treat as a reason to wait and not as a failure.
  const auto* world = app.parts.relay->presented_world_frame();
  const auto* ship = world ? world->find(local) : nullptr;
  if (ship == nullptr) return false;
  // A ship with no materialisation frames is not held at all. With any other count the clock must
  // have reached the hold ticks, the tick that equals the limit included.
  const bool materialised = ship->materialization_frames == 0 ||
                            ship->materialization_clock >= qorv_runtime::physical_ship_world::kMaterializationHoldTicks;
  return ship->present != 0 && ship->queued == 0 && materialised && ship->hull > 0.0f;
}

}  // namespace

// ---- command helpers ----

void make_neutral(LiveCommand& command) {
  // Sets flight, weapons, requests, order and selection back to rest. The lobby ready is not among
  // the fields assigned here. The pilot is refreshed last, over the cleared control, so a caller
  // that changes the flight afterwards has to call refresh_pilot again.
  qorv_protocol::ControlState& control = command.control;
  control.flight = qorv_simulation::ShipFlightControl{};
  control.weapon.primary_fire = false;
  control.weapon.guided_ordnance = false;
  control.weapon.countermeasure = false;
  control.weapon.rocket_warhead = qorv_simulation::GuidedPayload::Kinetic;
  control.weapon.cannon_pitch = qorv_simulation::CannonPitchRequest{};
  control.deploy_power_node = false;
  control.capture_hangar = false;
  control.target_player.reset();
  control.tactical_designation = qorv_protocol::TacticalDesignationRequest::none();
  control.deployable_request.reset();
  command.has_order = false;
  command.order = OperatorOrder{};
  command.selection = kNoSelection;
  refresh_pilot(command);
}

std::uint8_t control_stage(float t, bool target_view) {
  // Both tables need six rising marks, because the count stops at the first one not yet reached.
  static constexpr float kTargetMarks[] = {1.5f, 5.0f, 9.0f, 10.5f, 11.25f, 13.25f};
  static constexpr float kMarks[] = {0.75f, 2.25f, 3.75f, 5.25f, 6.0f, 8.0f};
  const float* marks = target_view ? kTargetMarks : kMarks;
  // The loop tests the stage before it reads the mark, so after the sixth mark it ends without
  // reading past the table.
  std::uint8_t stage = 0;
  while (stage < 6 && t >= marks[stage]) ++stage;
  return stage;
}

std::string_view control_stage_name(std::uint8_t stage) {
  // Indexed by the result of control_stage, so the order here has to follow the stages that the
  // switch in prepare_acceptance_control_stage flies.
  static constexpr std::string_view kNames[] = {"idle",          "forward",         "boost",   "forward-returned",
                                                "idle-returned", "strafe-yaw-lift", "complete"};
  // Anything past the table reads as complete, which keeps the index within the seven names.
  return stage < 7 ? kNames[stage] : "complete";
}

std::optional<std::uint8_t> local_lobby_player(GameApplication& app) {
  const auto player = app.parts.relay->assigned_local_player();
  // The range is checked before the cast: an id of 256 would otherwise narrow to 0 and name
  // another player.
  if (!player || *player > 0xFF) return std::nullopt;
  return static_cast<std::uint8_t>(*player);
}

// True only on the call that submits the ready. The caller's flag then blocks further submissions
// until it is cleared, and a lobby without a local id leaves the flag alone so that a later frame
// can try again.
bool submit_playtest_ready(GameApplication& app, LiveCommand& command, bool& ready_submitted) {
  const LobbyView view = lobby_view(app);
  if (ready_submitted || view.phase != LobbyPhase::Lobby || !view.local) return false;
  command.lobby_ready = true;
  ready_submitted = true;
  return true;
}

// Combines the two steps a playtest needs each frame: submit the ready while in the lobby, then
// give the local slot once the round plays. Empty means there is nothing to fly yet, including a
// playing round whose local id is not known.
std::optional<std::uint8_t> playtest_playing_slot(GameApplication& app, LiveCommand& command, bool& ready_submitted) {
  // The frame that submits the ready ends here, since it was in the lobby and has no slot to give.
  if (submit_playtest_ready(app, command, ready_submitted)) return std::nullopt;
  const LobbyView view = lobby_view(app);
  if (view.phase != LobbyPhase::Playing) return std::nullopt;
  return view.local;
}

// ---- the frontend shapers ----

bool hover_glide_forward(bool active, std::uint32_t ticks_since_armed) {
  // Ticks 0 to 299 after arming hold forward; tick 300 is the first that lets go.
  return active && ticks_since_armed < kHoverGlideForwardTicks;
}

// Phases 1, 3, 5, 7 and 9 drive and the even ones between them coast. The upper bound matters
// because an odd phase such as 11 would otherwise drive too.
bool ramp_phase_drives(std::uint8_t phase) { return phase >= 1 && phase <= 9 && phase % 2 == 1; }

// Steers from the authority's record and not from a clock of its own, so the keys follow the run
// as the server counts it. The three shapers after this one work the same way with their own
// records.
ShaperAnswer prepare_wall_impact_command(GameApplication& app, LiveCommand& command, std::uint8_t kind, bool playing) {
  if (auto early = shaper_opening(command, kind, kWallImpact, playing)) return *early;
  auto* server = server_of(app);
  const auto record = server ? server->wall_impact_record() : std::nullopt;
  // In play the record is required: a missing server and a missing record both end the scenario,
  // where a neutral command would only leave the ship waiting.
  if (!record) return ShaperAnswer::Failed;
  command.control.flight.forward = axis(record->run_active);
  // Boost ends before the run does: once its release is reached the ship keeps forward alone until
  // run_active falls.
  command.control.flight.boost = record->run_active && !record->boost_release_reached;
  // The opening refreshed the pilot for a neutral command, so it is refreshed again now that the
  // flight has changed.
  refresh_pilot(command);
  return ShaperAnswer::Handled;
}

ShaperAnswer prepare_terrain_metal_seam_command(GameApplication& app, LiveCommand& command, std::uint8_t kind,
                                                bool playing) {
  if (auto early = shaper_opening(command, kind, kTerrainMetalSeam, playing)) return *early;
  auto* server = server_of(app);
  const auto record = server ? server->terrain_metal_seam_record() : std::nullopt;
  if (!record) return ShaperAnswer::Failed;
  // The record's drive flag is the whole command here: forward while it is set, otherwise the
  // neutral the opening left.
  command.control.flight.forward = axis(record->drive);
  refresh_pilot(command);
  return ShaperAnswer::Handled;
}

ShaperAnswer prepare_hover_glide_command(GameApplication& app, LiveCommand& command, std::uint8_t kind, bool playing) {
  if (auto early = shaper_opening(command, kind, kHoverGlide, playing)) return *early;
  auto* server = server_of(app);
  const auto record = server ? server->hover_glide_record() : std::nullopt;
  if (!record) return ShaperAnswer::Failed;
  // The age comes from the record in authority ticks, so the length of the hold does not depend on
  // the client's frame rate.
  command.control.flight.forward = axis(hover_glide_forward(record->active, record->ticks_since_armed));
  refresh_pilot(command);
  return ShaperAnswer::Handled;
}

ShaperAnswer prepare_ship_surface_attitude_command(GameApplication& app, LiveCommand& command, std::uint8_t kind,
                                                   bool playing) {
  if (auto early = shaper_opening(command, kind, kShipSurfaceAttitude, playing)) return *early;
  auto* server = server_of(app);
  const auto record = server ? server->ship_surface_attitude_record() : std::nullopt;
  if (!record) return ShaperAnswer::Failed;
  // The server owns the phase; this side only translates it into holding or releasing forward.
  command.control.flight.forward = axis(ramp_phase_drives(record->phase));
  refresh_pilot(command);
  return ShaperAnswer::Handled;
}

// ---- the switchboard ----

std::expected<void, std::uint32_t> ScenarioSwitchboard::prepare_acceptance_command(GameApplication& app,
                                                                                   qorv_host_api::ProductHost& host,
                                                                                   LiveCommand& command, float delta) {
  // Branches 1 to 4 may all touch the command: the network lobby scenarios,
  // the quick play's automatic ready, the teammate labels' ready and the
  // network beam pilot.
  if (auto* lobby = network_lobby_slot(app)) {
    // A failure in one of these steps ends the frame with that step's error, and the later steps
    // do not run.
    if (auto r = network_lobby_acceptance::prepare_network_lobby_command(app, host, *lobby, command); !r) return r;
    // Only the PfV2Fleet kind is given a fleet by network_lobby_slot, so the other lobby kinds
    // leave the scenario view as it was.
    if (lobby->fleet) app.scenario_view = lobby->fleet->requested_view();
  }
  if (auto r = prepare_quick_play_ready(app, host, command); !r) return r;
  // Shares the submitted flag with the playtest and frontend branches, so whichever submits first
  // keeps those branches from doing it again.
  if (auto r = round_lifecycle::prepare_teammate_label_ready(app, host, command, progress.ready_submitted); !r) {
    return r;
  }
  if (network_beam_slot(app) != nullptr) {
    if (auto r = network_beam_observer::prepare_network_beam_pilot_command(app, host, command, delta); !r) return r;
  }
  // From here the first branch that applies takes the frame. The visual
  // scenarios of a playtest hold the ship still.
  if (app.launch_switches.scenarios.damage_warning) {
    // The command is cleared before the ready is written into it, and the return below keeps the
    // visual and frontend shapers from moving the ship afterwards.
    make_neutral(command);
    (void)submit_playtest_ready(app, command, progress.ready_submitted);
    return {};
  }
  // The deployable visual leaves the command as composed: its request
  // travels on it. It only carries the lobby ready the playtest lacks.
  if (deployable_visual_slot(app) != nullptr) {
    (void)submit_playtest_ready(app, command, progress.ready_submitted);
  }
  // The four visual scenarios are tried in a fixed order and each returns, so with two of them
  // armed the earlier one shapes the frame and the later is not asked.
  if (auto* rocket = rocket_visual_slot(app)) {
    return acceptance_rocket_visual::prepare_rocket_visual_command(app, host, *rocket, command,
                                                                   progress.ready_submitted);
  }
  if (auto* launch = weapon_launch_origin_slot(app)) {
    return acceptance_weapon_launch_origin::prepare_weapon_launch_origin_command(app, host, *launch, command,
                                                                                progress.ready_submitted);
  }
  if (auto* terrain = terrain_close_slot(app)) {
    return terrain_close::prepare_terrain_close_command(app, host, *terrain, command, progress.ready_submitted);
  }
  if (auto* beam = sustained_beam_slot(app)) {
    return acceptance_sustained_beam_visual::prepare_sustained_beam_visual_command(app, host, *beam, command,
                                                                                   progress.ready_submitted);
  }
  // Without a remembered frontend scenario the command goes out as the player's input and the
  // steps above left it.
  if (!app.remembered_scenario) return {};
  return prepare_frontend_command(app, host, *app.remembered_scenario, command, delta);
}

std::expected<void, std::uint32_t> ScenarioSwitchboard::prepare_frontend_command(
    GameApplication& app, qorv_host_api::ProductHost& host, const game_launch::FrontendScenario& scenario,
    LiveCommand& command, float delta) {
  // Read once, before the team switch below, so all later tests in this frame work from the same
  // phase and id.
  const LobbyView view = lobby_view(app);
  // Runs on frames outside play, so the next round starts its timeline and camera suite from the
  // beginning. 255 is no real stage; it makes the first stage of the new round differ from the
  // last one and so be logged.
  const auto reset_progress = [this, &app] {
    progress.control_clock = 0.0f;
    progress.last_control_stage = 255;
    camera_rig::reset_camera_rig_suite(app, camera_rig);
    targeted_ship_.reset();
  };
  // The round reset's lobby asks the local player over to the other side
  // first.
  if (scenario.value == kRoundReset || scenario.value == kPostRoundLifecycle) {
    // Comes before the ready and the tests for play, because both of those return early and the
    // switch has to be asked for in the lobby.
    if (auto r = round_lifecycle::prepare_round_team_switch_command(app, host, round, command); !r) return r;
  }
  // The ready of a ready-submitting scenario, once the local id is known.
  if (!progress.ready_submitted && ready_submitting(scenario.value) && view.phase == LobbyPhase::Lobby) {
    // Without a local id the flag stays clear and the frame still ends below, so the ready is
    // tried again on the next lobby frame.
    if (view.local) {
      command.lobby_ready = true;
      progress.ready_submitted = true;
      const std::string line =
          "[visual-scenario] scenario=" + std::string(game_launch::wire_value(scenario)) + " event=ready-submitted";
      if (!qorv_host_api::log(host, qorv_host_api::kLogInfo, "visual-scenario", line)) return fail(kScenarioFailed);
    }
    reset_progress();
    return {};
  }
  // Covers an unknown phase as well as a known one other than Playing. The command itself is left
  // as composed.
  if (view.phase != LobbyPhase::Playing || !view.local) {
    reset_progress();
    return {};
  }
  // Active play. The camera scenarios' results end the frame.
  if (scenario.value == kCameraRigSuite) {
    // The suite is handed the same clock the control stage uses, and its report in run reads it
    // too, so reset_progress restarts both.
    return camera_rig::prepare_acceptance_camera_rig_command(app, host, camera_rig, progress.control_clock, command,
                                                             delta);
  }
  if (scenario.value == kUnderpassCamera) {
    return underpass_camera::prepare_acceptance_underpass_camera(app, host, underpass, command);
  }
  const std::uint8_t kind = scenario.value;
  // The shapers in order; the first that answers for its kind decides.
  ShaperAnswer answer = combat_feel::prepare_combat_feel_command(app, combat_feel, command, true);
  if (answer == ShaperAnswer::NotMine) answer = prepare_wall_impact_command(app, command, kind, true);
  if (answer == ShaperAnswer::NotMine) answer = prepare_terrain_metal_seam_command(app, command, kind, true);
  if (answer == ShaperAnswer::NotMine) answer = prepare_hover_glide_command(app, command, kind, true);
  if (answer == ShaperAnswer::NotMine) answer = prepare_ship_surface_attitude_command(app, command, kind, true);
  // Failed and Handled both end the frame here; the control stage is reached only when all five
  // shapers have answered NotMine.
  if (answer == ShaperAnswer::Failed) return fail(kScenarioFailed);
  if (answer == ShaperAnswer::Handled) return {};
  return prepare_acceptance_control_stage(app, host, scenario, command, delta);
}

std::expected<void, std::uint32_t> ScenarioSwitchboard::prepare_acceptance_control_stage(
    GameApplication& app, qorv_host_api::ProductHost& host, const game_launch::FrontendScenario& scenario,
    LiveCommand& command, float delta) {
  // The clock moves by at most a tenth of a second a frame, whatever the
  // frame's length; a clock that went bad starts again.
  float& clock = progress.control_clock;
  // Written as a negated test so that a NaN fails it too, along with infinities and negative
  // values.
  if (!(std::isfinite(clock) && clock > 0.0f)) clock = 0.0f;
  // A delta of 0.25 counts as 0.1, a negative one as 0. The finite test comes before the clamp
  // because clamp would hand a NaN back unchanged.
  const float step = std::isfinite(delta) ? std::clamp(delta, 0.0f, 0.1f) : 0.0f;
  clock += step;
  // The other kinds that get this far only have their clock moved; their command stays as
  // composed.
  if (scenario.value != game_launch::scenario::kLocalGameplay) return {};
  // The timeline flies the ship, so it runs only while the ship flies: until
  // then, and whenever it stops (a death), the ship holds still and the
  // timeline starts again from its first stage.
  const auto local = local_lobby_player(app);
  // An unknown local id is handled like a ship that does not fly.
  if (!local || !local_ship_flies(app, *local)) {
    // Undoes the step just added, so the first flying frame starts with at most 0.1 on the clock
    // and falls in stage 0.
    clock = 0.0f;
    progress.last_control_stage = 255;
    targeted_ship_.reset();
    make_neutral(command);
    return {};
  }

  const bool target_view = scenario.choice == kTargetViewChoice;
  const std::uint8_t stage = control_stage(clock, target_view);
  // Each stage starts from neutral and sets only what it holds, so nothing carries over from the
  // stage before. Stages 0, 4 and 6 fall to the default and leave the ship at rest.
  make_neutral(command);
  qorv_simulation::ShipFlightControl& flight = command.control.flight;
  switch (stage) {
    case 1:
    case 3:
      flight.forward = ControlAxis::Positive;
      break;
    case 2:
      flight.forward = ControlAxis::Positive;
      flight.boost = true;
      break;
    case 5:
      // Stage 5, from 6 to 8 seconds on the plain timeline, sets lift, strafe and yaw together and
      // no forward.
      flight.vertical_thrust = true;
      flight.strafe = ControlAxis::Positive;
      flight.yaw = ControlAxis::Positive;
      break;
    default:
      break;
  }
  // Cleared on each flying frame, so a target that is no longer acquired does not leave its old
  // position for cameras to hand out.
  targeted_ship_.reset();
  if (target_view) {
    if (const auto target = acquire_scenario_target(app)) {
      command.control.target_player = *target;
      // Only the position is kept for the camera; the command carries the player id. The position
      // may be empty while the target is still set.
      targeted_ship_ = scenario_ship_position(app, *target);
    }
  }
  refresh_pilot(command);
  // One line for each change of stage. The marks lie at least 0.75 apart and a frame adds at most
  // 0.1, so an uninterrupted flight passes through the stages in order and skips none.
  if (stage == progress.last_control_stage) return {};
  progress.last_control_stage = stage;
  const std::string line = "[visual-scenario] scenario=" + std::string(game_launch::wire_value(scenario)) +
                           " control=" + std::string(control_stage_name(stage));
  if (!scenario_line(host, "visual-scenario", line)) return fail(kScenarioFailed);
  return {};
}

std::expected<void, std::uint32_t> ScenarioSwitchboard::report_acceptance_phase(GameApplication& app,
                                                                                qorv_host_api::ProductHost& host) {
  // The phase lines belong to the frontend scenarios; a session without one reports nothing and
  // succeeds.
  if (!app.remembered_scenario) return {};
  const qorv_protocol::LobbyState* lobby = app.parts.relay->lobby_state();
  if (lobby == nullptr) return {};
  const auto phase = static_cast<std::uint8_t>(lobby->phase());
  // Called repeatedly, this writes only when the phase differs from the last one seen.
  if (phase == progress.last_phase) return {};
  // Stored before the write, so a line the log rules refuse is dropped for good and not tried
  // again on the next call.
  progress.last_phase = phase;
  const std::string line = "[visual-scenario] scenario=" + std::string(game_launch::wire_value(*app.remembered_scenario)) +
                           " phase=" + std::string(lobby_phase_text(lobby->phase()));
  if (!scenario_line(host, "visual-scenario", line)) return fail(kScenarioFailed);
  return {};
}

void ScenarioSwitchboard::prepare_full_match_epoch(GameApplication& app, qorv_host_api::ProductHost&) {
  // Before the double colon only namespaces and types are looked up, so full_match names the
  // namespace here although a member has the same name. The same holds for combat_feel, camera_rig
  // and terrain_close.
  full_match::prepare_full_match_epoch(app);
}

std::expected<void, std::uint32_t> ScenarioSwitchboard::run(ScenarioHook hook, GameApplication& app,
                                                            qorv_host_api::ProductHost& host) {
  // Each hook runs at most one observer or report and passes its error on. A hook whose scenario
  // is not armed succeeds without doing anything, so the caller can run hooks without knowing
  // which are armed.
  switch (hook) {
    case ScenarioHook::FullMatchPerformance:
      return full_match::publish_full_match_performance(app, host, full_match);
    case ScenarioHook::AcceptancePhase:
      return report_acceptance_phase(app, host);
    case ScenarioHook::CombatFeel:
      return combat_feel::advance_combat_feel_acceptance(app, host, combat_feel);
    case ScenarioHook::AcceptanceCameraRigReport:
      return camera_rig::report_acceptance_camera_rig(app, host, camera_rig, progress.control_clock);
    case ScenarioHook::CockpitLifecycleReport:
      return combat_feel::report_cockpit_lifecycle(app, host, combat_feel);
    case ScenarioHook::SectorResidencyReport:
      // This window and the arena residency below are created only by arm_switched_scenarios; no
      // slot makes them on demand.
      if (sector_window) return sector_window->report(app, host);
      return {};
    case ScenarioHook::ArenaResidencyReport:
      if (arena_residency) return arena_residency->observe(app, host);
      return {};
    case ScenarioHook::TerrainCloseVisual:
      // Asking for the slot may also create the scenario, if this hook comes before the command
      // preparation has done so. The other slot cases work alike.
      if (auto* terrain = terrain_close_slot(app)) {
        return terrain_close::advance_terrain_close_visual_acceptance(app, host, *terrain);
      }
      return {};
    case ScenarioHook::DamageWarningVisual:
      if (auto* warning = damage_warning_slot(app)) {
        return acceptance_damage_warning_visual::advance_damage_warning_visual_acceptance(app, host, *warning);
      }
      return {};
    case ScenarioHook::RocketVisual:
      if (auto* rocket = rocket_visual_slot(app)) {
        return acceptance_rocket_visual::advance_rocket_visual_acceptance(app, host, *rocket);
      }
      return {};
    case ScenarioHook::SustainedBeamVisual:
      if (auto* beam = sustained_beam_slot(app)) {
        return acceptance_sustained_beam_visual::advance_sustained_beam_visual_acceptance(app, host, *beam);
      }
      return {};
    case ScenarioHook::RelayDeployment:
      if (auto* relay = relay_deployment_slot(app)) {
        return relay_deployment::advance_relay_deployment_acceptance(app, host, *relay);
      }
      return {};
    case ScenarioHook::DeployableVisual:
      if (auto* deployable = deployable_visual_slot(app)) {
        return acceptance_deployable_visual::advance_deployable_visual_acceptance(app, host, *deployable);
      }
      return {};
    case ScenarioHook::WeaponLaunchOrigin:
      if (auto* launch = weapon_launch_origin_slot(app)) {
        return acceptance_weapon_launch_origin::advance_weapon_launch_origin_acceptance(app, host, *launch);
      }
      return {};
    case ScenarioHook::NetworkBeamObserver:
      if (auto* beam = network_beam_slot(app)) {
        return network_beam_observer::advance_network_beam_observer(app, host, *beam);
      }
      return {};
    case ScenarioHook::NetworkRammingObserver:
      if (auto* ramming = network_ramming_slot(app)) {
        return network_ramming_observer::advance_network_ramming_observer(app, host, *ramming);
      }
      return {};
    case ScenarioHook::PostRoundLifecycle:
      // There is no slot to test: the round state exists at all times and is the same one the team
      // switch in prepare_frontend_command uses.
      return round_lifecycle::advance_post_round_lifecycle_acceptance(app, host, round);
    case ScenarioHook::FleetPresentationReport:
      if (auto* lobby = network_lobby_slot(app)) {
        return network_lobby_acceptance::report_pf_v2_fleet_presentation(app, host, *lobby);
      }
      return {};
    // A hook without a case here is accepted and does nothing.
    default:
      return {};
  }
}

// Reads the held scenarios directly and not through their slots, so asking for the cameras creates
// none. A scenario that does not exist leaves its camera at the default.
ScenarioCameras ScenarioSwitchboard::cameras() {
  ScenarioCameras held;
  held.targeted_ship = targeted_ship_;
  if (rocket_visual) held.rocket_smoke = rocket_visual->proof_camera;
  if (relay_deployment) held.relay_deployment = relay_deployment->proof_camera;
  if (deployable_visual) {
    held.deployable = deployable_visual->camera;
    // The stage travels with the camera as a plain number, taken from the same scenario in the
    // same call.
    held.deployable_stage = static_cast<std::uint8_t>(deployable_visual->stage);
  }
  if (damage_warning) held.damage_warning = damage_warning->camera();
  if (sustained_beam) held.sustained_beam = sustained_beam->proof_camera;
  if (weapon_launch_origin) held.weapon_launch_origin = weapon_launch_origin->proof_camera;
  return held;
}

// Null until the sector window is armed. The pointer leads into the held scenario, so it must not
// be kept across reset or another arming.
SectorResidencyScenario* ScenarioSwitchboard::sector_residency() {
  return sector_window ? &sector_window->window : nullptr;
}

void ScenarioSwitchboard::arm_switched_scenarios(const LaunchSwitches& switches) {
  // Both are dropped first, so arming again with a switch turned off leaves no scenario behind,
  // and one that stays on starts afresh.
  arena_residency.reset();
  sector_window.reset();
  if (switches.scenarios.arena_residency) {
    arena_residency = ArenaResidencyAcceptance::from(*switches.scenarios.arena_residency);
  }
  if (switches.scenarios.sector_residency) sector_window.emplace();
}

// The pattern of the slots below: null while the switch is off, otherwise one scenario created on
// the first call and returned on later ones until reset. The pointer leads into the optional and
// is invalid once that is reset.
relay_deployment::RelayDeploymentScenario* ScenarioSwitchboard::relay_deployment_slot(const GameApplication& app) {
  const auto& armed = app.launch_switches.scenarios.relay_deployment;
  if (!armed) return nullptr;
  // The view is taken from the switch only at creation, so a later change of the switch does not
  // reach a scenario already held.
  if (!relay_deployment) relay_deployment.emplace().view = armed->view;
  return &*relay_deployment;
}

acceptance_rocket_visual::RocketVisualScenario* ScenarioSwitchboard::rocket_visual_slot(const GameApplication& app) {
  const auto& armed = app.launch_switches.scenarios.rocket_smoke;
  if (!armed) return nullptr;
  // Built from the whole switch by make_scenario, and like the others only when none is held, so
  // its progress survives repeated calls.
  if (!rocket_visual) rocket_visual = acceptance_rocket_visual::make_scenario(*armed);
  return &*rocket_visual;
}

terrain_close::TerrainCloseVisualAcceptance* ScenarioSwitchboard::terrain_close_slot(const GameApplication& app) {
  if (!app.launch_switches.scenarios.terrain_close) return nullptr;
  if (!terrain_close) terrain_close.emplace();
  return &*terrain_close;
}

acceptance_deployable_visual::DeployableVisualAcceptance* ScenarioSwitchboard::deployable_visual_slot(
    const GameApplication& app) {
  if (!app.launch_switches.scenarios.deployable_visual) return nullptr;
  if (!deployable_visual) deployable_visual.emplace();
  return &*deployable_visual;
}

bool ScenarioSwitchboard::prepare_deployable_visual_acceptance(GameApplication& app,
                                                               qorv_host_api::ProductHost& host) {
  auto* deployable = deployable_visual_slot(app);
  // With the switch off there is nothing to prepare, and that counts as success. Only a
  // preparation that ran and failed gives false, and its error value is not passed on.
  return deployable == nullptr ||
         acceptance_deployable_visual::prepare_deployable_visual_acceptance(app, host, *deployable).has_value();
}

acceptance_damage_warning_visual::DamageWarningVisualAcceptance* ScenarioSwitchboard::damage_warning_slot(
    const GameApplication& app) {
  const auto& armed = app.launch_switches.scenarios.damage_warning;
  if (!armed) return nullptr;
  // The switch's profile is cast to the acceptance's enum, so the two numberings have to agree.
  if (!damage_warning) damage_warning.emplace(static_cast<acceptance_damage_warning_visual::Profile>(armed->profile));
  return &*damage_warning;
}

acceptance_sustained_beam_visual::SustainedBeamVisualScenario* ScenarioSwitchboard::sustained_beam_slot(
    const GameApplication& app) {
  const auto& armed = app.launch_switches.scenarios.sustained_beam_visual;
  if (!armed) return nullptr;
  // Profile and view are set only on a new scenario, so later calls in the frame return it with
  // its state intact.
  if (!sustained_beam) {
    sustained_beam.emplace();
    sustained_beam->profile = armed->profile;
    sustained_beam->view = armed->view;
  }
  return &*sustained_beam;
}

// The launch-origin cases count their trigger holds in frames; before the
// first staging (the lobby, the ship materialising) the world may catch up.
bool ScenarioSwitchboard::paces_authority_by_frames() const {
  // Looks at the held scenario without creating it: false while none exists, and the staged flag
  // is what turns frame pacing on.
  return weapon_launch_origin && weapon_launch_origin->staged;
}

acceptance_weapon_launch_origin::WeaponLaunchOriginScenario* ScenarioSwitchboard::weapon_launch_origin_slot(
    const GameApplication& app) {
  const auto& armed = app.launch_switches.scenarios.weapon_launch_origin;
  if (!armed) return nullptr;
  if (!weapon_launch_origin) weapon_launch_origin.emplace().view = armed->view;
  return &*weapon_launch_origin;
}

network_beam_observer::NetworkBeamObserver* ScenarioSwitchboard::network_beam_slot(const GameApplication& app) {
  // Gated by the application's own pilot setting and not by a launch switch.
  // prepare_acceptance_command also uses this slot to decide whether the beam pilot may shape the
  // command.
  if (!app.network_beam_pilot) return nullptr;
  if (!network_beam) network_beam.emplace();
  return &*network_beam;
}

network_ramming_observer::NetworkRammingRecord* ScenarioSwitchboard::network_ramming_slot(const GameApplication& app) {
  if (!app.launch_switches.observers.ramming) return nullptr;
  if (!network_ramming) network_ramming.emplace();
  return &*network_ramming;
}

network_lobby_acceptance::LobbyScenario* ScenarioSwitchboard::network_lobby_slot(const GameApplication& app) {
  const auto kind = app.lobby_acceptance.kind;
  // The kind None stands for no lobby scenario, so the other kinds all get a slot.
  if (kind == game_launch::LobbyAcceptanceKind::None) return nullptr;
  if (!network_lobby) {
    network_lobby.emplace().kind = static_cast<std::uint8_t>(kind);
    // The fleet is made together with the scenario and for this kind only; its presence is what
    // makes prepare_acceptance_command take over the requested view.
    if (kind == game_launch::LobbyAcceptanceKind::PfV2Fleet) network_lobby->fleet.emplace();
  }
  return &*network_lobby;
}

bool ScenarioSwitchboard::holds_playtest_acceptance(const GameApplication& app, PlaytestAcceptance acceptance) const {
  const ScenarioSwitches& switches = app.launch_switches.scenarios;
  // Answers from the launch switches alone, so it can be asked before anything is armed and
  // creates no scenario.
  switch (acceptance) {
    case PlaytestAcceptance::SustainedBeamVisual: return switches.sustained_beam_visual.has_value();
    case PlaytestAcceptance::RocketVisual: return switches.rocket_smoke.has_value();
    case PlaytestAcceptance::WeaponLaunchOrigin: return switches.weapon_launch_origin.has_value();
    case PlaytestAcceptance::TerrainCloseVisual: return switches.terrain_close;
    case PlaytestAcceptance::DamageWarningVisual: return switches.damage_warning.has_value();
    case PlaytestAcceptance::DeployableVisual: return switches.deployable_visual;
  }
  // Reached only by a value outside the listed acceptances.
  return false;
}

bool ScenarioSwitchboard::arm_playtest_acceptance(PlaytestAcceptance acceptance, GameApplication& app,
                                                  qorv_host_api::ProductHost& host) {
  auto* server = server_of(app);
  // The server is required for all six acceptances, including the terrain one that the client
  // prepares itself.
  if (server == nullptr) return false;
  const ScenarioSwitches& switches = app.launch_switches.scenarios;
  // Filled by the three cases that arm through an authority hook alone and checked after the
  // switch. The other three return their own result and do not reach that check. Before the double
  // colon, acceptance is the namespace alias and not the parameter.
  acceptance::HookResult armed;
  switch (acceptance) {
    case PlaytestAcceptance::SustainedBeamVisual:
      // The profile is read through the optional in the next statement, so an unset switch has to
      // be turned away first.
      if (!switches.sustained_beam_visual) return false;
      armed = acceptance::enable_sustained_beam_visual_acceptance(*server, switches.sustained_beam_visual->profile);
      break;
    case PlaytestAcceptance::RocketVisual:
      armed = acceptance::enable_rocket_visual_acceptance(*server);
      break;
    case PlaytestAcceptance::WeaponLaunchOrigin:
      armed = acceptance::enable_weapon_launch_origin_acceptance(*server);
      break;
    case PlaytestAcceptance::TerrainCloseVisual: {
      // The client's own preparation: the cell on the current arena.
      auto* terrain = terrain_close_slot(app);
      // The slot is null when the terrain switch is off, and the null test keeps the preparation
      // from running on it.
      return terrain != nullptr && terrain_close::prepare_terrain_close_visual_acceptance(app, *terrain);
    }
    case PlaytestAcceptance::DeployableVisual: {
      // The authority stages the placement; the client side is configured
      // from what it staged.
      auto* deployable = deployable_visual_slot(app);
      return deployable != nullptr &&
             acceptance_deployable_visual::arm_deployable_visual_acceptance(app, host, *deployable);
    }
    case PlaytestAcceptance::DamageWarningVisual: {
      // The authority stages the structure; the client watches it on the
      // current arena.
      auto* warning = damage_warning_slot(app);
      // The switch is tested again beside the slot because its value is dereferenced in the call
      // that follows.
      return warning != nullptr && switches.damage_warning &&
             acceptance_damage_warning_visual::arm_damage_warning_visual_acceptance(app, host, *switches.damage_warning,
                                                                                   *warning);
    }
  }
  if (!armed) {
    // Reports the hook's text together with the name of its error kind, since the caller learns
    // only that arming failed.
    report_authority_failure(host, "acceptance",
                             {armed.error().text, std::string(qorv_server::rendered_authority::variant_name(
                                                      armed.error().kind))});
    return false;
  }
  return true;
}

void ScenarioSwitchboard::begin_combat_feel_acceptance(GameApplication& app) {
  combat_feel::begin_combat_feel_acceptance(app, combat_feel);
}

bool ScenarioSwitchboard::reconcile_acceptance_underpass_presentation(GameApplication& app,
                                                                      qorv_host_api::ProductHost& host) {
  // Works on the same underpass slot as the command branch and the observer below, so the three
  // see one another's state.
  return underpass_camera::reconcile_acceptance_underpass_presentation(app, host, underpass);
}

bool ScenarioSwitchboard::observe_acceptance_underpass_camera(GameApplication& app, qorv_host_api::ProductHost& host) {
  return underpass_camera::observe_acceptance_underpass_camera(app, host, underpass);
}

std::optional<std::string> ScenarioSwitchboard::take_teammate_label_line(GameApplication& app) {
  return round_lifecycle::take_teammate_label_line(app);
}

// Returns the switchboard to its unarmed state. The slot scenarios are created again on demand
// while their switches stay on, but the arena and sector ones need arm_switched_scenarios.
// Pointers handed out earlier are invalid afterwards.
void ScenarioSwitchboard::reset() {
  // Puts the submitted flag, clock, last stage and last phase back to their initial values
  // together, so the ready and the log lines start over with the new session.
  progress = FrontendProgress{};
  round = round_lifecycle::RoundLifecycleState{};
  camera_rig = camera_rig::CameraRigSuiteState{};
  underpass = underpass_camera::UnderpassCameraSlot{};
  combat_feel = combat_feel::CombatFeelSlots{};
  full_match = full_match::FullMatchPerformanceState{};
  arena_residency.reset();
  sector_window.reset();
  relay_deployment.reset();
  terrain_close.reset();
  deployable_visual.reset();
  damage_warning.reset();
  rocket_visual.reset();
  sustained_beam.reset();
  weapon_launch_origin.reset();
  network_beam.reset();
  network_ramming.reset();
  network_lobby.reset();
  // Position and scenarios are cleared together, so cameras has no target left over from before
  // the reset.
  targeted_ship_.reset();
}

}  // namespace qorv_game_product
