/*
 * Keeps one control state per ship slot and settles whether a remote player or a bot steers it.
 * Remote frames enter through apply, which gathers brief presses in a latch until
 * consume_remote_input runs; bot commands replace the controls outright and have to arrive in
 * unbroken sequence. In both cases base holds the last controls received and effective the ones in
 * force, which publish copies into roster_. A change of owner, a new binding or a reset of bot
 * input also renews the slot's control epoch.
 */
#include "qorv_runtime/player_control_world.h"

#include <cmath>

#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime {
namespace {

using qorv_protocol::ControlState;
using qorv_protocol::TacticalDesignationRequest;
using qorv_simulation::ControlAxis;
using qorv_simulation::GuidedPayload;
using qorv_simulation::PrimaryWeaponMode;
namespace mark = control_mark;

// Lowest value that does not name a ship slot in a bot command; an auxiliary argument counts as a
// target only below it, so 23 is the last usable slot.
constexpr std::uint8_t kNoSlot = 24;

bool active(ControlAxis axis) { return axis != ControlAxis::Neutral; }

// Latches every active control of `frame` into `latch`; a primary press
// brings its weapon mode and cannon pitch along, a rocket press its warhead
// and target player.
void latch_frame(ControlLatch& latch, const ControlState& frame) {
  // Neutral or unpressed controls leave the latch alone, so presses from several frames pile up
  // until pending is cleared.
  ControlState& held = latch.controls;
  const auto axis = [&](ControlAxis value, ControlAxis& slot, std::uint16_t bit) {
    if (!active(value)) return;
    slot = value;
    latch.marks |= bit;
  };
  const auto flag = [&](bool value, bool& slot, std::uint16_t bit) {
    if (!value) return;
    slot = true;
    latch.marks |= bit;
  };
  axis(frame.flight.forward, held.flight.forward, mark::kForward);
  axis(frame.flight.strafe, held.flight.strafe, mark::kStrafe);
  axis(frame.flight.yaw, held.flight.yaw, mark::kYaw);
  flag(frame.flight.vertical_thrust, held.flight.vertical_thrust, mark::kThrust);
  flag(frame.flight.boost, held.flight.boost, mark::kBoost);
  if (frame.weapon.cannon_pitch.value != 0) {
    held.weapon.cannon_pitch = frame.weapon.cannon_pitch;
    latch.marks |= mark::kCannonPitch;
  }
  if (frame.weapon.primary_fire) {
    held.weapon.primary_fire = true;
    held.weapon.primary_weapon = frame.weapon.primary_weapon;
    // Pitch is taken even when it is zero, because a pitch left from an earlier frame would
    // otherwise be paired with this shot. Setting kCannonPitch makes that zero count as latched.
    held.weapon.cannon_pitch = frame.weapon.cannon_pitch;
    latch.marks |= mark::kFirePrimary | mark::kCannonPitch;
  }
  if (frame.weapon.guided_ordnance) {
    held.weapon.guided_ordnance = true;
    held.weapon.rocket_warhead = frame.weapon.rocket_warhead;
    // The target is stored with the rocket press and not on its own, so a later frame that merely
    // changes its target does not redirect a launch already latched.
    held.target_player = frame.target_player;
    latch.marks |= mark::kFireRocket;
  }
  flag(frame.weapon.countermeasure, held.weapon.countermeasure, mark::kCountermeasure);
  flag(frame.deploy_power_node, held.deploy_power_node, mark::kDeployPowerNode);
  flag(frame.capture_hangar, held.capture_hangar, mark::kCaptureHangar);
  if (frame.tactical_designation.kind != TacticalDesignationRequest::Kind::None) {
    held.tactical_designation = frame.tactical_designation;
    latch.marks |= mark::kTacticalDesignation;
  }
  if (frame.fc_value != 0) {
    held.fc_value = frame.fc_value;
    latch.marks |= mark::kFcValue;
  }
  if (frame.deployable_request) {
    held.deployable_request = frame.deployable_request;
    latch.marks |= mark::kDeployableRequest;
  }
}

// Control by control: the frame's value when it is active, else the latched
// one when it is marked, else neutral. Selections without a mark of their own
// follow their press.
ControlState effective_controls(const ControlLatch& latch, const ControlState& frame) {
  // Example: one frame fires the primary at pitch 300 and the next is idle. The idle frame latches
  // nothing, so this yields primary_fire true with the first frame's weapon mode and pitch 300.
  const ControlState& held = latch.controls;
  const auto marked = [&](std::uint16_t bit) { return (latch.marks & bit) != 0; };
  const auto axis = [&](ControlAxis value, ControlAxis latched, std::uint16_t bit) {
    return active(value) ? value : marked(bit) ? latched : ControlAxis::Neutral;
  };
  const auto flag = [&](bool value, std::uint16_t bit) { return value || marked(bit); };
  ControlState out;
  out.flight.forward = axis(frame.flight.forward, held.flight.forward, mark::kForward);
  out.flight.strafe = axis(frame.flight.strafe, held.flight.strafe, mark::kStrafe);
  out.flight.yaw = axis(frame.flight.yaw, held.flight.yaw, mark::kYaw);
  out.flight.vertical_thrust = flag(frame.flight.vertical_thrust, mark::kThrust);
  out.flight.boost = flag(frame.flight.boost, mark::kBoost);
  out.weapon.cannon_pitch = frame.weapon.cannon_pitch.value != 0 ? frame.weapon.cannon_pitch
                            : marked(mark::kCannonPitch)         ? held.weapon.cannon_pitch
                                                                 : qorv_simulation::CannonPitchRequest{};
  out.weapon.primary_fire = flag(frame.weapon.primary_fire, mark::kFirePrimary);
  const bool primary_from_latch = !frame.weapon.primary_fire && marked(mark::kFirePrimary);
  out.weapon.primary_weapon = primary_from_latch ? held.weapon.primary_weapon : frame.weapon.primary_weapon;
  out.weapon.guided_ordnance = flag(frame.weapon.guided_ordnance, mark::kFireRocket);
  const bool rocket_from_latch = !frame.weapon.guided_ordnance && marked(mark::kFireRocket);
  out.weapon.rocket_warhead = rocket_from_latch ? held.weapon.rocket_warhead : frame.weapon.rocket_warhead;
  out.target_player = rocket_from_latch ? held.target_player : frame.target_player;
  out.weapon.countermeasure = flag(frame.weapon.countermeasure, mark::kCountermeasure);
  out.deploy_power_node = flag(frame.deploy_power_node, mark::kDeployPowerNode);
  out.capture_hangar = flag(frame.capture_hangar, mark::kCaptureHangar);
  out.tactical_designation = frame.tactical_designation.kind != TacticalDesignationRequest::Kind::None
                                 ? frame.tactical_designation
                             : marked(mark::kTacticalDesignation) ? held.tactical_designation
                                                                  : TacticalDesignationRequest::none();
  out.fc_value = frame.fc_value != 0 ? frame.fc_value : marked(mark::kFcValue) ? held.fc_value : 0;
  out.deployable_request = frame.deployable_request           ? frame.deployable_request
                           : marked(mark::kDeployableRequest) ? held.deployable_request
                                                              : std::nullopt;
  return out;
}

// The cannon pitch of a bot command: the drive clamped to -1..1, in
// thousandths, truncated toward zero; 0 without an aim or for a value that is
// not finite.
qorv_simulation::CannonPitchRequest bot_cannon_pitch(const qorv_simulation_ai::CannonTrack& track) {
  // The finite test must come before the clamp: fmax and fmin return the other operand for NaN, so
  // a NaN command would turn into -1 and full negative pitch.
  if (track.status == qorv_simulation_ai::kCannonNoAim || !std::isfinite(track.command)) return {};
  const float clamped = std::fmin(std::fmax(track.command, -1.0f), 1.0f);
  // After the clamp the product stays within -1000..1000, so the narrowing to 16 bits loses
  // nothing; 0.2505 gives 250 and -1.7 gives -1000.
  return {static_cast<std::int16_t>(veva_varu::numeric::f32_to_i32_saturating(clamped * 1000.0f))};
}

}  // namespace

std::string_view debug_string(PlayerControlAuthority authority) {
  return authority == PlayerControlAuthority::Remote ? "Remote" : "Bot";
}

std::string_view message(PlayerControlRejection rejection) {
  switch (rejection) {
    case PlayerControlRejection::Unavailable:
      return "authoritative player-control world is unavailable";
    case PlayerControlRejection::OutsideRoster:
      return "player control targets a ship outside the admitted roster";
    case PlayerControlRejection::StaleTick:
      return "player control input tick is stale";
    case PlayerControlRejection::ReplayConflict:
      return "player control replays one tick with different controls";
  }
  return "player control targets a ship outside the admitted roster";
}

// first and second are filled by apply_bot_command_with_deployable: the sequence received and the
// one expected for OutOfOrder, the designated slot and the auxiliary slot for TargetConflict.
std::string message(const BotCommandApplyError& error) {
  using Kind = BotCommandApplyError::Kind;
  switch (error.kind) {
    case Kind::WorldUnavailable:
      return "bot command world is unavailable";
    case Kind::NoShip:
      return "bot command targets no admitted ship";
    case Kind::RemoteOwned:
      return "bot command targets a remote-owned ship";
    case Kind::SequenceExhausted:
      return "bot command sequence is exhausted";
    case Kind::OutOfOrder:
      return "bot command frame " + std::to_string(error.first) + " is out of order; expected " +
             std::to_string(error.second);
    case Kind::TargetConflict:
      return "bot primary target " + std::to_string(error.first) + " conflicts with auxiliary target " +
             std::to_string(error.second);
  }
  return "bot command targets no admitted ship";
}

// Fills the lower slots with team A and the upper ones with team B; 12 players per team give slots
// 0 to 11 and 12 to 23. Slots past ship_count stay empty: apply rejects them and the loops below
// skip them.
AuthoritativePlayerControlWorld::AuthoritativePlayerControlWorld(std::uint8_t players_per_team)
    : players_per_team_(players_per_team) {
  roster_.players_per_team = players_per_team;
  for (std::size_t s = 0; s < ship_count(); ++s) {
    PlayerControlState state;
    state.team_bit = s < players_per_team ? 0 : 1;
    slots_[s] = state;
    PlayerControlSlot& entry = roster_.slots[s];
    entry.player_id = static_cast<std::uint32_t>(s);
    entry.team = state.team_bit == 0 ? qorv_simulation::Team::A : qorv_simulation::Team::B;
    publish(s);
  }
}

std::uint8_t AuthoritativePlayerControlWorld::ship_count() const {
  // Computed as unsigned and capped before the narrowing: 200 players per team make 400, which a
  // bare cast to 8 bits would turn into 144.
  const unsigned count = 2u * players_per_team_;
  return static_cast<std::uint8_t>(count > kRosterSlots ? kRosterSlots : count);
}

PlayerControlSnapshot AuthoritativePlayerControlWorld::snapshot(std::size_t index) const {
  const PlayerControlState& s = *slots_[index];
  return {s.remote_owner, s.last_input_tick, s.bot_command_sequence, s.effective, s.bound, s.fleet_handle,
          s.team_bit,     s.authority};
}

// Refreshes the roster entry from the slot's state, so it has to follow a change to effective or
// to the binding. Player id, team and epoch are not touched here.
void AuthoritativePlayerControlWorld::publish(std::size_t index) {
  const PlayerControlState& s = *slots_[index];
  PlayerControlSlot& entry = roster_.slots[index];
  // The stored handle outlives unbinding; bound alone decides whether the roster shows it.
  entry.fleet_handle = s.bound ? std::optional<std::uint8_t>(s.fleet_handle) : std::nullopt;
  entry.flight = s.effective.flight;
  entry.weapons = s.effective.weapon;
  entry.guided_target = s.effective.target_player;
}

void AuthoritativePlayerControlWorld::renew_epoch(std::size_t index) {
  std::uint32_t& epoch = roster_.slots[index].control_epoch;
  epoch = veva_varu::next_sequence_nonzero(epoch);
}

// Applies either a release or a remote frame. Checks that can reject run before the slot is
// changed, so a rejected input leaves state, latch and roster as they were.
std::expected<PlayerControlSnapshot, PlayerControlRejection> AuthoritativePlayerControlWorld::apply(
    const ControlInput& input) {
  if (const auto* release = std::get_if<ControlRelease>(&input)) {
    if (release->slot >= kRosterSlots || !slots_[release->slot]) {
      return std::unexpected(PlayerControlRejection::OutsideRoster);
    }
    PlayerControlState& s = *slots_[release->slot];
    if (s.authority == PlayerControlAuthority::Remote) {
      // Taken before base is wiped: fc_value is the one control that survives a release, moved on
      // by advance_fc_value and put back into both effective and base.
      const std::uint32_t fc = advance_fc_value(s.base.fc_value);
      s.pending = {};
      s.effective = {};
      s.base = {};
      s.effective.fc_value = fc;
      s.base.fc_value = fc;
      s.hand_over = true;
      s.authority = PlayerControlAuthority::Bot;
      s.remote_owner = 0;
      s.last_input_tick = 0;
      renew_epoch(release->slot);
      publish(release->slot);
    }
    return snapshot(release->slot);
  }
  const auto& frame = std::get<RemoteControlFrame>(input);
  if (frame.slot >= kRosterSlots || !slots_[frame.slot]) return std::unexpected(PlayerControlRejection::OutsideRoster);
  PlayerControlState& s = *slots_[frame.slot];
  // A new owner starts with an empty latch and any input tick, since last_input_tick belongs to
  // the previous owner's numbering. For the same owner with last tick 40, a frame 39 is stale, 41
  // is accepted and 40 has to repeat the stored controls.
  if (frame.remote_owner != s.remote_owner) {
    s.pending = {};
    renew_epoch(frame.slot);
  } else if (frame.input_tick < s.last_input_tick) {
    return std::unexpected(PlayerControlRejection::StaleTick);
  } else if (frame.input_tick == s.last_input_tick) {
    // Compared with base, which is the raw frame, because effective may also hold presses latched
    // from earlier frames. An identical repeat is answered without changing anything.
    if (frame.controls == s.base) return snapshot(frame.slot);
    return std::unexpected(PlayerControlRejection::ReplayConflict);
  }
  s.authority = PlayerControlAuthority::Remote;
  s.remote_owner = frame.remote_owner;
  s.last_input_tick = frame.input_tick;
  s.bot_command_sequence = 0;
  s.base = frame.controls;
  latch_frame(s.pending, frame.controls);
  s.effective = effective_controls(s.pending, frame.controls);
  publish(frame.slot);
  return snapshot(frame.slot);
}

// Turns one bot command into a full control state for a slot that a bot owns. All rejections come
// before the first write, so a refused command leaves the same sequence number expected.
std::expected<AppliedBotCommand, BotCommandApplyError>
AuthoritativePlayerControlWorld::apply_bot_command_with_deployable(
    std::uint8_t slot, const qorv_simulation_ai::BotCommand& command,
    const std::optional<qorv_protocol::DeployableRequest>& deployable) {
  using Kind = BotCommandApplyError::Kind;
  namespace ai = qorv_simulation_ai;
  if (slot >= kRosterSlots || !slots_[slot]) return std::unexpected(BotCommandApplyError{Kind::NoShip});
  PlayerControlState& s = *slots_[slot];
  if (s.authority != PlayerControlAuthority::Bot) return std::unexpected(BotCommandApplyError{Kind::RemoteOwned});
  // Tested first because adding 1 to the largest value would wrap expected to 0.
  if (s.bot_command_sequence == UINT64_MAX) return std::unexpected(BotCommandApplyError{Kind::SequenceExhausted});
  const std::uint64_t expected = s.bot_command_sequence + 1;
  if (command.sequence != expected) {
    return std::unexpected(BotCommandApplyError{Kind::OutOfOrder, command.sequence, expected});
  }
  const std::uint8_t auxiliary = command.auxiliary_value;
  // Values 0 and 1 ask for a rocket and double as its GuidedPayload; with another value the
  // auxiliary argument names no target.
  const bool rocket = auxiliary == 0 || auxiliary == 1;
  const bool auxiliary_target = rocket && command.auxiliary_argument < kNoSlot;
  // Only two usable and different slots conflict: designated slot 3 with auxiliary argument 7 is
  // refused, while 3 with 3 or with 24 passes.
  if (auxiliary_target && command.target_designated && command.target_slot < kNoSlot &&
      command.target_slot != command.auxiliary_argument) {
    return std::unexpected(BotCommandApplyError{Kind::TargetConflict, command.target_slot, command.auxiliary_argument});
  }

  // A reference into the slot, so its values have to be read before effective is overwritten at
  // the end.
  const ControlState& previous = s.effective;
  const auto primary_action = static_cast<std::uint8_t>(command.primary_trigger);
  const std::uint32_t objective = command.mission_action.kind;
  // Starts from defaults, so movement, presses and tactical designation do not carry over from the
  // last command; only weapon mode, warhead and fc_value fall back to previous.
  ControlState controls;
  controls.weapon.cannon_pitch = bot_cannon_pitch(command.cannon);
  controls.weapon.primary_fire = primary_action == 1;
  controls.weapon.primary_weapon = primary_action == 1
                                       ? static_cast<PrimaryWeaponMode>(command.primary_weapon_mode != 0)
                                       : previous.weapon.primary_weapon;
  controls.weapon.guided_ordnance = rocket;
  controls.weapon.rocket_warhead = rocket ? static_cast<GuidedPayload>(auxiliary) : previous.weapon.rocket_warhead;
  controls.weapon.countermeasure = auxiliary == ai::kAuxiliaryCountermeasure;
  controls.deployable_request = deployable;
  controls.fc_value = primary_action == 3 ? advance_fc_value(previous.fc_value) : previous.fc_value;
  controls.deploy_power_node = objective == 1;
  controls.capture_hangar = objective == 2;
  // A designated target takes precedence; the auxiliary argument serves only without one. With
  // neither, target_player keeps its default.
  if (command.target_designated) {
    controls.target_player = command.target_slot;
  } else if (auxiliary_target) {
    controls.target_player = command.auxiliary_argument;
  }
  switch (command.translation) {
    case ai::kTranslationForward:
      controls.flight.forward = ControlAxis::Positive;
      break;
    case ai::kTranslationBoost:
      controls.flight.forward = ControlAxis::Positive;
      controls.flight.boost = true;
      break;
    case ai::kTranslationReverse:
      controls.flight.forward = ControlAxis::Negative;
      break;
    case ai::kTranslationStrafeNegative:
      controls.flight.strafe = ControlAxis::Negative;
      break;
    case ai::kTranslationStrafePositive:
      controls.flight.strafe = ControlAxis::Positive;
      break;
    default:
      break;
  }
  controls.flight.yaw = command.yaw == ai::kYawNegative   ? ControlAxis::Negative
                        : command.yaw == ai::kYawPositive ? ControlAxis::Positive
                                                          : ControlAxis::Neutral;
  s.effective = controls;
  s.base = controls;
  s.bot_command_sequence = command.sequence;
  publish(slot);
  return AppliedBotCommand{controls, command.sequence, objective, auxiliary, command.auxiliary_argument, slot};
}

// Ends the life of latched presses but keeps what the last frame still holds. If boost came in one
// frame and only forward in the next, effective has both before this call and forward alone after
// it.
void AuthoritativePlayerControlWorld::consume_remote_input() {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i] || slots_[i]->authority != PlayerControlAuthority::Remote) continue;
    PlayerControlState& s = *slots_[i];
    s.pending = {};
    s.effective = s.base;
    publish(i);
  }
}

// Wipes the bot controls entirely, fc_value included, unlike a release, which carries it on. The
// command sequence is kept; restart_bot_commands resets that.
void AuthoritativePlayerControlWorld::clear_bot_input() {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i] || slots_[i]->authority != PlayerControlAuthority::Bot) continue;
    PlayerControlState& s = *slots_[i];
    s.pending = {};
    s.effective = {};
    s.base = {};
    renew_epoch(i);
    publish(i);
  }
}

void AuthoritativePlayerControlWorld::bind(std::uint8_t slot, std::uint8_t handle) {
  PlayerControlState& s = *slots_.at(slot);
  s.bound = true;
  s.fleet_handle = handle;
  renew_epoch(slot);
  publish(slot);
}

// Makes sequence 1 the next one expected on bot slots. Nothing is published, as publish does not
// copy the sequence.
void AuthoritativePlayerControlWorld::restart_bot_commands() {
  for (auto& slot : slots_) {
    if (slot) slot->bot_command_sequence = 0;
  }
}

// Withdraws the handles from the roster without touching controls, sequences or epochs.
void AuthoritativePlayerControlWorld::unbind_all() {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i]) continue;
    slots_[i]->bound = false;
    publish(i);
  }
}

// Stops at the largest value instead of wrapping to 0, so the tick does not run backwards.
void AuthoritativePlayerControlWorld::advance_control_tick() {
  control_tick_ = veva_varu::saturating_add<std::uint64_t>(control_tick_, 1);
}

}  // namespace qorv_runtime
