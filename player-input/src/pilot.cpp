/*
 * Turns the current action states into pilot controls and folds those into a control record that
 * persists between calls. The router first decides whether input may pass: a block disarms it, and
 * it arms again once held pilot actions are let go, with a lenient case for flight actions. The
 * owner then applies either outcome to its record. A routed result should be applied once, since a
 * second time would repeat its toggles and fire interruptions.
 */
#include "qorv_player_input/pilot.h"

#include <algorithm>

#include "veva_varu/numeric.h"

namespace qorv_player_input {
namespace {

using qorv_simulation::ControlAxis;
using qorv_simulation::GuidedPayload;
using qorv_simulation::PrimaryWeaponMode;

constexpr bool is_flight_action(std::size_t i) { return i <= index(QorvAction::Boost); }

std::int8_t difference(bool plus, bool minus) { return static_cast<std::int8_t>((plus ? 1 : 0) - (minus ? 1 : 0)); }

ControlAxis to_axis(std::int8_t v) {
  return v > 0 ? ControlAxis::Positive : (v < 0 ? ControlAxis::Negative : ControlAxis::Neutral);
}

}  // namespace

// Counts up to 0x7FFFFFFF and then goes back to 1, so a step never yields 0. From 0xFFFFFFFF plain
// addition would wrap to 0, hence the second test.
std::uint32_t next_fire_interruption(std::uint32_t count) {
  return (count == 0x7FFFFFFFu || count == 0xFFFFFFFFu) ? 1u : count + 1u;
}

RoutedPilotInput PilotInputRouter::route(const InputRuntime& runtime, std::uint8_t block_reason) {
  if (block_reason != kNotBlocked) {
    armed = false;
    lenient_resume = block_reason == 1 || block_reason == 2;
    return PilotBlocked{block_reason};
  }
  const auto held = [&runtime](QorvAction a) { return runtime.state(a).held; };
  if (!armed) {
    const bool lenient = lenient_resume;
    // The leniency covers one attempt. After block reason 1 a held MoveForward lets control resume
    // at once, but if PrimaryFire is held too the call returns kAwaitingRelease, and the next call
    // demands that MoveForward be released as well.
    lenient_resume = false;
    for (const QorvAction a : all_actions()) {
      if (!is_pilot_action(a) || !held(a)) continue;
      if (!lenient || !is_flight_action(index(a))) return PilotBlocked{kAwaitingRelease};
    }
    armed = true;
  }

  PilotControls c;
  c.place_relay = held(QorvAction::PlaceRelay);
  c.capture_hangar = held(QorvAction::CaptureHangar);
  const float pitch = std::clamp(
      runtime.state(QorvAction::AimCannonUp).value - runtime.state(QorvAction::AimCannonDown).value, -1.0f, 1.0f);
  // Up 0.75 with down 0 gives 750. The clamp above bounds the result to 1000 either way, so it
  // fits in 16 bits.
  c.cannon_pitch = static_cast<std::int16_t>(veva_varu::numeric::f32_to_i32_saturating(pitch * 1000.0f));
  if (runtime.fire_armed) {
    fire_release_sent = false;
    c.fire = held(QorvAction::PrimaryFire) ? kFireHeld : kFireIdle;
  } else if (!fire_release_sent) {
    // Losing the armed state is reported once and then reads as idle until fire is armed again, so
    // apply counts one interruption per loss.
    fire_release_sent = true;
    c.fire = kFireTakenAway;
  } else {
    c.fire = kFireIdle;
  }
  c.guided_ordnance = held(QorvAction::GuidedOrdnance);
  c.countermeasure = held(QorvAction::DecoyFlare);
  c.vertical_thrust = held(QorvAction::VerticalThrust);
  c.boost = held(QorvAction::Boost);
  c.forward = difference(held(QorvAction::MoveForward), held(QorvAction::MoveReverse));
  c.strafe = difference(held(QorvAction::StrafeRight), held(QorvAction::StrafeLeft));
  c.yaw = difference(held(QorvAction::YawRight), held(QorvAction::YawLeft));
  // From here on pressed is used instead of held, so that keeping a button down does not toggle or
  // request again on each call.
  c.acquire_target = runtime.state(QorvAction::AcquireTarget).pressed;
  c.cycle_warhead = runtime.state(QorvAction::CycleWarhead).pressed;
  c.toggle_primary_weapon = runtime.state(QorvAction::TogglePrimaryWeapon).pressed;
  c.designate_tower = runtime.state(QorvAction::DesignateTower).pressed;
  c.deployable_request = runtime.state(QorvAction::DeployableRequest).pressed;
  return c;
}

PilotControlResult PilotControlOwner::apply(const RoutedPilotInput& input) {
  if (const auto* blocked = std::get_if<PilotBlocked>(&input)) {
    qorv_protocol::ControlState reset;
    // The weapon and warhead choices outlive a block, while movement and held controls are reset.
    // The interruption count rises only if fire was on, which must be read before record is
    // overwritten.
    reset.weapon.primary_weapon = record.weapon.primary_weapon;
    reset.weapon.rocket_warhead = record.weapon.rocket_warhead;
    reset.fc_value = record.weapon.primary_fire ? next_fire_interruption(record.fc_value) : record.fc_value;
    record = reset;
    return {record, blocked->reason, 0};
  }
  const PilotControls& c = std::get<PilotControls>(input);
  record.flight.forward = to_axis(c.forward);
  record.flight.strafe = to_axis(c.strafe);
  record.flight.yaw = to_axis(c.yaw);
  record.flight.vertical_thrust = c.vertical_thrust;
  record.flight.boost = c.boost;
  record.weapon.cannon_pitch.value = c.cannon_pitch;
  record.weapon.primary_fire = c.fire == kFireHeld;
  record.weapon.guided_ordnance = c.guided_ordnance;
  record.weapon.countermeasure = c.countermeasure;
  record.deploy_power_node = c.place_relay;
  record.capture_hangar = c.capture_hangar;
  if (c.fire == kFireTakenAway) record.fc_value = next_fire_interruption(record.fc_value);
  if (c.toggle_primary_weapon) {
    record.weapon.primary_weapon = record.weapon.primary_weapon == PrimaryWeaponMode::Plasma
                                       ? PrimaryWeaponMode::ShieldBeam
                                       : PrimaryWeaponMode::Plasma;
  }
  if (c.cycle_warhead) {
    record.weapon.rocket_warhead =
        record.weapon.rocket_warhead == GuidedPayload::Kinetic ? GuidedPayload::Emp : GuidedPayload::Kinetic;
  }
  // Triggers belong to this call alone and are returned beside the record, not kept in it.
  std::uint8_t triggers = 0;
  if (c.acquire_target) triggers |= kTriggerAcquireTarget;
  if (c.designate_tower) triggers |= kTriggerDesignateTower;
  if (c.deployable_request) triggers |= kTriggerDeployableRequest;
  return {record, kNotBlocked, triggers};
}

}  // namespace qorv_player_input
