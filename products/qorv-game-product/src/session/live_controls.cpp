// The live controls: this frame's pilot input as the local player's command,
// and whether the client may act in the match at all. Besides the pilot's
// controls the command carries the client's own judgement: the target, the
// tactical designation and the deployable operator's request.
#include <array>
#include <optional>
#include <stdexcept>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_product/controls/live_operator.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_game_product/session/session_steps.h"
#include "qorv_host_api/host_input_snapshot.h"
#include "qorv_player_input/pilot.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_protocol/world_frame.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product {

namespace {

namespace designation = game_controls::tactical_designation;
namespace live_operator = game_controls::live_operator;
namespace qp = qorv_protocol;

constexpr float kMetresPerCentimetre = 0.01f;
// A signed 16-bit fraction: a raw component of 32767 becomes 1.0 and one of -32767 becomes -1.0.
constexpr float kRotationScale = 1.0f / 32767.0f;

// The replicated records are bounded by the codecs that made them; a record
// past its bound is a broken invariant of the relay, not an input error.
void check_bounds(const qp::WorldFrame* frame, const qp::StrategicState* strategic) {
  // compose_live_controls runs this before it builds its ship list, because presented_ships
  // appends one entry per ship without checking the index itself. A null frame is no error; it
  // just has nothing to check.
  if (frame != nullptr && frame->ships().size() > qp::WorldFrame::kMaxShips) {
    throw std::logic_error("replicated world holds more than 24 ships");
  }
  // A missing strategic state passes as well, so both arguments may be null independently of each
  // other.
  if (strategic == nullptr) return;
  if (strategic->ships().size() > qp::StrategicState::kMaxShips) {
    throw std::logic_error("strategic state holds more than 24 ships");
  }
  if (strategic->sockets().size() > qp::StrategicState::kMaxSockets) {
    throw std::logic_error("strategic state holds more than 32 structures");
  }
  if (strategic->deployables().size() > qp::StrategicState::kMaxDeployables) {
    throw std::logic_error("strategic state holds more than 36 deployables");
  }
}

// Turns a replicated centimetre count into metres: 1250 gives 12.5.
float centimetres_to_units(std::int32_t value) {
  return veva_varu::numeric::i128_to_f32(value) * kMetresPerCentimetre;
}

// The world's ships as the target selection reads them.
game_controls::PresentedShipList presented_ships(const qp::WorldFrame& frame) {
  game_controls::PresentedShipList list;
  for (const qp::ReplicatedShip& ship : frame.ships()) {
    // Entries follow the frame's ship order, and count moves on with each one, so it ends as the
    // number of ships copied.
    game_controls::PresentedShipEntry& entry = list.entries[list.count++];
    entry.player_id = ship.player_id;
    // A ship whose v_flag is false keeps its entry with presence 0; it is not dropped from the
    // list.
    entry.presence = ship.v_flag ? 1 : 0;
    entry.x = centimetres_to_units(ship.motion.position[0]);
    entry.y = centimetres_to_units(ship.motion.position[1]);
    entry.z = centimetres_to_units(ship.motion.position[2]);
    // The replicated rotation stores w first, then x, y and z. Changing this order would turn the
    // ships the wrong way for the target selection.
    entry.qw = veva_varu::numeric::i128_to_f32(ship.motion.rotation[0]) * kRotationScale;
    entry.qx = veva_varu::numeric::i128_to_f32(ship.motion.rotation[1]) * kRotationScale;
    entry.qy = veva_varu::numeric::i128_to_f32(ship.motion.rotation[2]) * kRotationScale;
    entry.qz = veva_varu::numeric::i128_to_f32(ship.motion.rotation[3]) * kRotationScale;
    // Armour arrives in thousandths, so 750 becomes a hull of 0.75.
    entry.hull = veva_varu::numeric::u32_to_f32(ship.armour) / 1000.0f;
  }
  return list;
}

// The lobby roster's players and teams (the target selection reads no more).
match_ui::LobbyView roster_of(const qp::LobbyState& lobby) {
  match_ui::LobbyView view;
  view.slots.reserve(lobby.slots().size());
  for (const qp::LobbySlot& slot : lobby.slots()) {
    match_ui::LobbySlot entry;
    entry.player_id = slot.player_id;
    // The team is carried over as its raw number, None included; unlike roster_team, nothing is
    // filtered out here.
    entry.team = static_cast<std::uint8_t>(slot.team);
    view.slots.push_back(std::move(entry));
  }
  return view;
}

// Looks the player up in the lobby's slots. No lobby, no player, no matching slot and a slot
// without a team all give the same empty result, so callers need only one check.
std::optional<std::uint8_t> roster_team(const qp::LobbyState* lobby, std::optional<std::uint8_t> player) {
  if (lobby == nullptr || !player) return std::nullopt;
  for (const qp::LobbySlot& slot : lobby->slots()) {
    if (slot.player_id != *player) continue;
    if (slot.team == qp::ReplicatedTeam::None) return std::nullopt;
    return static_cast<std::uint8_t>(slot.team);
  }
  return std::nullopt;
}

// Finds the player's ship by a linear search and returns a pointer into the frame, not a copy, so
// it must not outlive that frame. v_flag is not tested here; callers that need it set test it
// themselves.
const qp::ReplicatedShip* world_ship(const qp::WorldFrame* frame, std::optional<std::uint8_t> player) {
  if (frame == nullptr || !player) return nullptr;
  for (const qp::ReplicatedShip& ship : frame->ships()) {
    if (ship.player_id == *player) return &ship;
  }
  return nullptr;
}

// The local ship's planar position in the strategic state, whole units.
std::optional<std::array<std::int32_t, 2>> strategic_position(const qp::StrategicState* strategic,
                                                              std::optional<std::uint8_t> player) {
  // Strategic ships are keyed by actor, not by player id, so each actor is mapped through
  // actor_player before the comparison. The second element of the result is z, not y.
  if (strategic == nullptr || !player) return std::nullopt;
  for (const qp::StrategicShip& ship : strategic->ships()) {
    if (game_controls::deployable_operator::placement::actor_player(ship.actor) == *player) {
      return std::array<std::int32_t, 2>{ship.x, ship.z};
    }
  }
  return std::nullopt;
}

// Maps the designation state to its wire request. State 0 sends only the sequence number, state 1
// sends the designated actor with it, and any other value sends no designation, leaving the
// sequence out.
qp::TacticalDesignationRequest designation_request(const designation::DesignationCommand& command) {
  switch (command.state) {
    case 0: return qp::TacticalDesignationRequest::revision_only(command.sequence);
    case 1: return qp::TacticalDesignationRequest::at_socket(command.actor, command.sequence);
    default: return qp::TacticalDesignationRequest::none();
  }
}

// The cast goes through a signed byte so that a negative axis direction stays negative as a float.
float axis_value(qorv_simulation::ControlAxis axis) {
  return veva_varu::numeric::i128_to_f32(static_cast<std::int8_t>(axis));
}

// The pilot-control block the match interface mirrors and the in-process
// authority flies.
PilotControls pilot_of(const qp::ControlState& control) {
  // Built purely from the flight, weapon, power node and hangar fields; the target, designation
  // and deployable request are not mirrored here. Lift and boost are on or off, so those axes are
  // exactly 1 or 0.
  PilotControls pilot;
  pilot.axes[kAxisForward] = axis_value(control.flight.forward);
  pilot.axes[kAxisStrafe] = axis_value(control.flight.strafe);
  pilot.axes[kAxisYaw] = axis_value(control.flight.yaw);
  pilot.axes[kAxisLift] = control.flight.vertical_thrust ? 1.0f : 0.0f;
  pilot.axes[kAxisBoost] = control.flight.boost ? 1.0f : 0.0f;
  // Cannon pitch is held in thousandths: a value of 250 becomes 0.25.
  pilot.axes[kAxisCannonPitch] = veva_varu::numeric::i128_to_f32(control.weapon.cannon_pitch.value) / 1000.0f;
  const auto bit = [](bool on, std::uint32_t mask) { return on ? mask : 0u; };
  // The weapon choices are folded into the same mask as the triggers. A clear shield beam bit
  // means some other primary weapon is selected, and a clear EMP bit some other warhead.
  pilot.buttons = bit(control.weapon.primary_fire, kButtonPrimaryFire) |
                  bit(control.weapon.guided_ordnance, kButtonGuidedOrdnance) |
                  bit(control.weapon.countermeasure, kButtonCountermeasure) |
                  bit(control.deploy_power_node, kButtonDeployPowerNode) |
                  bit(control.capture_hangar, kButtonCaptureHangar) |
                  bit(control.weapon.primary_weapon == qorv_simulation::PrimaryWeaponMode::ShieldBeam,
                      kButtonShieldBeam) |
                  bit(control.weapon.rocket_warhead == qorv_simulation::GuidedPayload::Emp, kButtonEmpWarhead);
  return pilot;
}

}  // namespace

// The pilot block is derived from the control state and does not follow it by itself. Call this
// after changing command.control, or the two will disagree.
void refresh_pilot(LiveCommand& command) { command.pilot = pilot_of(command.control); }

namespace {

// The relay's latest world and lobby as the built-in scenarios' target
// selection reads them.
struct ScenarioTargeting {
  // Empty when no player is assigned or the assigned number does not fit in a byte.
  std::optional<std::uint8_t> local;
  std::optional<game_controls::PresentedShipList> ships;
  std::optional<match_ui::LobbyView> roster;

  explicit ScenarioTargeting(GameApplication& app) {
    RenderedPresentationRelay& relay = *app.parts.relay;
    // The range test precedes the narrowing cast: without it an assignment of 300 would wrap to 44
    // and pass for another player.
    if (const auto assigned = relay.assigned_local_player(); assigned && *assigned <= 0xff) {
      local = static_cast<std::uint8_t>(*assigned);
    }
    if (const qp::WorldFrame* frame = relay.latest_world_frame()) ships = presented_ships(*frame);
    if (const qp::LobbyState* lobby = relay.lobby_state()) roster = roster_of(*lobby);
  }
  // Points into this object's own copy, so the result is valid only while the ScenarioTargeting
  // lives. Null means the relay had no lobby state.
  const match_ui::LobbyView* lobby() const { return roster ? &*roster : nullptr; }
  const game_controls::PresentedShipList* ship_list() const { return ships ? &*ships : nullptr; }
};

}  // namespace

// Takes a fresh reading of the relay on each call. An absent local player is passed as a false
// flag with 0 as filler, since 0 alone could be read as a player id.
std::optional<std::uint8_t> acquire_scenario_target(GameApplication& app) {
  const ScenarioTargeting in(app);
  const game_controls::TargetChoice choice =
      app.controls.acquire_acceptance_target(in.local.has_value(), in.local.value_or(0), in.lobby(), in.ship_list());
  if (!choice.found) return std::nullopt;
  return choice.target;
}

// Reads the relay afresh like acquire_scenario_target, but asks only about the one named player
// and reports the answer as a bool.
bool retain_scenario_target(GameApplication& app, std::uint8_t player) {
  const ScenarioTargeting in(app);
  return app.controls.retain_named_acceptance_target(in.local.has_value(), in.local.value_or(0), in.lobby(),
                                                     in.ship_list(), player);
}

// Gives the position in metres, or nothing when there is no frame, the player has no ship in it,
// or the ship's v_flag is false.
std::optional<Vec3> scenario_ship_position(GameApplication& app, std::uint8_t player) {
  const qp::ReplicatedShip* ship = world_ship(app.parts.relay->latest_world_frame(), player);
  if (ship == nullptr || !ship->v_flag) return std::nullopt;
  const auto& p = ship->motion.position;
  return Vec3{centimetres_to_units(p[0]), centimetres_to_units(p[1]), centimetres_to_units(p[2])};
}

// Starts from the client's pilot record and lets later steps fill in the target, designation and
// deployable request. State that lasts between frames lives in app.controls, which these steps
// update, so the function is not a plain query. The pilot block is derived last.
LiveCommand SessionSteps::compose_live_controls(GameApplication& app, qorv_host_api::ProductHost&, float delta) {
  LiveCommand command;
  ClientApplication& client = *app.parts.client;
  RenderedPresentationRelay& relay = *app.parts.relay;
  WorldPresentation& world = *app.parts.world;
  GameControls& controls = app.controls;
  const bool live_match = app.parts.frontend->state.screen == screen::kLiveMatch;

  // 1. Map admission: only the live match, and for a remote client only on
  // the map the server admitted, once its status is no longer acquiring.
  if (live_match) {
    const bool remote = app.network_mode == qorv_client_network::mode::kTrusted ||
                        app.network_mode == qorv_client_network::mode::kOfficial;
    if (!remote) {
      // A session in neither remote mode has no server admission to wait for, so being in the live
      // match is enough.
      command.map_admitted = true;
    } else if (const auto status = client.map_status()) {
      // Code 2 is the acquiring phase. Both conditions must hold, and without a map status this
      // assignment is not reached at all.
      command.map_admitted = status->code != 2 && app.map_admission_ready();
    }
  }

  // 2. The pilot's controls; the one-frame triggers are taken here so that a
  // press acts once.
  const ClientApplication::PilotInput input = client.take_pilot_input();
  // Replaces the whole control state, so it has to come before the steps below that write single
  // fields into it.
  command.control = input.record;
  const bool target_press = (input.triggers & qorv_player_input::kTriggerAcquireTarget) != 0;
  const bool designation_press = (input.triggers & qorv_player_input::kTriggerDesignateTower) != 0;
  const bool operator_press = (input.triggers & qorv_player_input::kTriggerDeployableRequest) != 0;
  // Set here so that the designation update in step 4 works from this frame's camera mode.
  controls.designation.tactical_mode = world.camera_mode() == static_cast<std::uint8_t>(world::CameraView::Tactical);

  // What the relay holds of the match.
  const qp::WorldFrame* frame = relay.latest_world_frame();
  const qp::StrategicState* strategic = relay.latest_strategic_state();
  const qp::LobbyState* lobby = relay.lobby_state();
  check_bounds(frame, strategic);
  std::optional<std::uint8_t> local;
  if (const auto assigned = relay.assigned_local_player(); assigned && *assigned <= 0xff) {
    local = static_cast<std::uint8_t>(*assigned);
  }
  const GameArenaCandidate* candidate = app.arena.owner.current.get();

  // 3. The target: a new one on the press, else the one held while it
  // stays a valid enemy.
  {
    // These optionals own the converted lists and must outlive the choice below, which receives
    // only pointers to them.
    std::optional<game_controls::PresentedShipList> ships;
    if (frame != nullptr) ships = presented_ships(*frame);
    std::optional<match_ui::LobbyView> roster;
    if (lobby != nullptr) roster = roster_of(*lobby);
    const game_controls::PresentedShipList* ship_list = ships ? &*ships : nullptr;
    const match_ui::LobbyView* lobby_view = roster ? &*roster : nullptr;
    // A press does not fall back on the held target: if acquire_target finds nobody, has_target
    // turns false and the old target is given up.
    const game_controls::TargetChoice choice =
        target_press ? game_controls::acquire_target(local.has_value(), local.value_or(0), lobby_view, ship_list)
                     : game_controls::retain_target(controls.has_target, controls.target, local.has_value(),
                                                    local.value_or(0), lobby_view, ship_list);
    controls.has_target = choice.found;
    // On a failed choice the old number stays in controls.target, so it means something only while
    // has_target is true.
    if (choice.found) controls.target = choice.target;
    if (controls.has_target) command.control.target_player = controls.target;
  }

  // 4. The tactical designation.
  if (controls.designation.enabled) {
    designation::DesignationInput in;
    in.pressed = designation_press;
    in.dt = delta;
    in.local_team = roster_team(lobby, local);
    in.strategic = strategic;
    in.arena = candidate ? &candidate->prepared : nullptr;
    // The collision is asked for only on a press with an arena present. The scratch is the
    // deployable operator's own collision, lent by pointer and not copied.
    if (designation_press && candidate && controls.deployable_operator.ensure_collision(candidate->prepared.data)) {
      in.scratch = &*controls.deployable_operator.collision;
    }
    in.camera_mode = world.camera_mode();
    in.camera = world.latest_camera();
    in.camera_check = world.camera.rig_camera;
    in.ship_position = strategic_position(strategic, local);
    command.control.tactical_designation = designation_request(designation::update(controls.designation, in));
  }

  // 5. The authority's answers to the operator's requests.
  if (local) live_operator::acknowledge(controls, *local, strategic, delta);

  // 6-7. The deployable operator.
  if (local) {
    // Skipped without a local player, as is the acknowledgement above, which runs first so that
    // the operator steps on from the authority's latest answers.
    live_operator::OperatorInput in;
    in.dt = delta;
    in.back = client.action_pressed(InputAction::MenuBack) || client.action_pressed(InputAction::UiCancel);
    in.next_kind = client.action_pressed(InputAction::DeployableNextKind);
    in.previous_kind = client.action_pressed(InputAction::DeployablePreviousKind);
    // Opposite inputs cancel: 1.0 forward with 0.25 back gives 0.75, and equal values give 0.
    in.forward = client.action_value(InputAction::CursorForward) - client.action_value(InputAction::CursorBack);
    in.right = client.action_value(InputAction::CursorRight) - client.action_value(InputAction::CursorLeft);
    in.rotate_first = client.action_value(InputAction::DeployableRotateLeft);
    in.rotate_second = client.action_value(InputAction::DeployableRotateRight);
    in.open_press = operator_press;
    in.recall = client.action_pressed(InputAction::DeployableRecall);
    bool button = false;
    if (const auto pointer = client.pointer_state()) {
      in.pointer = live_operator::PointerSample{pointer->x, pointer->y, pointer->width, pointer->height,
                                                pointer->buttons};
      button = (pointer->buttons & qorv_host_api::pointer_flag::kPressed) != 0;
    }
    // The operator trigger feeds both open_press and request, so one press reaches the operator
    // step as both in the same frame.
    in.request = button || operator_press || client.action_pressed(InputAction::DeployableRequest);
    in.camera_mode = world.camera_mode();
    in.camera = world.latest_camera();
    in.player = *local;
    if (const qp::ReplicatedShip* ship = world_ship(frame, local); ship && ship->v_flag) {
      const auto& p = ship->motion.position;
      // Centimetres become millimetres here. Saturation matters at the extremes: 300,000,000 times
      // 10 does not fit in 32 bits and is held at 2,147,483,647 instead of overflowing.
      in.ship = std::array<std::int32_t, 3>{veva_varu::saturating_mul<std::int32_t>(p[0], 10),
                                            veva_varu::saturating_mul<std::int32_t>(p[1], 10),
                                            veva_varu::saturating_mul<std::int32_t>(p[2], 10)};
    }
    // Outside the live match the operator still steps, but sees no strategic state.
    in.strategic = live_match ? strategic : nullptr;
    in.arena = candidate ? &candidate->prepared.data : nullptr;
    live_operator::step(controls, in);
  }
  // Read after the step, so a request it leaves pending goes out with this frame's command. It
  // sits outside the local player check and therefore runs every frame.
  command.control.deployable_request = live_operator::pending_request(controls);

  // Comes after the last write to command.control, so that the mirrored block matches the command
  // being returned.
  command.pilot = pilot_of(command.control);
  command.operator_panel_open = controls.operator_panel_open;
  return command;
}

}  // namespace qorv_game_product
