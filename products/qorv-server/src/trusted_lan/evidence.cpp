// What the trusted-LAN lane records of authoritative play: per-pilot input
// and travel counters with the first-intent line and the shutdown line, and
// the weapon-event line of a seat passing between a human and a bot.
#include <cmath>
#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_server::trusted_lan {

namespace {

// Saturates rather than wraps, so a counter that reaches its maximum stays there instead of
// starting again from zero.
void add(std::uint64_t& counter, std::uint64_t amount = 1) { counter = veva_varu::saturating_add(counter, amount); }

// Rounded half away from zero; negative results and NaN count as 0.
std::uint64_t rounded(float value) {
  // Written as a negated comparison because NaN fails every comparison and so takes this exit too;
  // a plain value <= 0 test would let NaN through to the rounding.
  if (!(value > 0.0f)) return 0;
  return veva_varu::numeric::f32_to_u64_saturating(std::round(value));
}

}  // namespace

// Yaw about the y axis of a unit quaternion, in degrees from -180 to 180. A quarter turn, w = y =
// 0.7071 and x = z = 0, gives atan2(1, 0), which is 90. The formula assumes unit length, so the
// quaternion has to be normalised beforehand.
float heading_degrees(float w, float x, float y, float z) {
  return std::atan2(2.0f * (w * y + x * z), 1.0f - 2.0f * (x * x + y * y)) * 57.29578f;
}

// One active flight or weapon control is enough. observe uses the answer both for the non-neutral
// counter and for deciding when the first-intent line is due.
bool non_neutral(const qorv_protocol::ControlState& control) {
  using qorv_simulation::ControlAxis;
  return control.flight.forward != ControlAxis::Neutral || control.flight.strafe != ControlAxis::Neutral ||
         control.flight.yaw != ControlAxis::Neutral || control.flight.vertical_thrust || control.flight.boost ||
         control.weapon.primary_fire || control.weapon.guided_ordnance;
}

// Adds one accepted input to the totals that shutdown_line later prints. Distance is summed step
// by step in the x-z plane, so height changes do not count, and the heading change is summed
// without sign.
std::expected<void, TrustedLanServerError> AuthoritativePilotProgress::observe(
    qorv_host_api::LogSink& log, std::uint64_t tick, const qorv_protocol::ControlState& control, float x, float z,
    float heading, bool running) {
  using qorv_simulation::ControlAxis;
  if (!running) {
    // Forgetting the held boost means that a button still down when running resumes counts as a
    // new press. Nothing else changes while not running, so the totals and the last position stay
    // as they were.
    boost_held = false;
    return {};
  }
  last_tick = tick;
  add(accepted_inputs);
  const float dx = x - last_position[0];
  const float dz = z - last_position[1];
  travel_metres += std::sqrt(dx * dx + dz * dz);
  // Takes the short way round the circle. From 170 to -170 the difference is -340, which the lines
  // below turn into 20 degrees of travel rather than 340.
  float change = std::fmod(heading - last_heading_degrees, 360.0f);
  if (change > 180.0f) change -= 360.0f;
  if (change < -180.0f) change += 360.0f;
  heading_travel_degrees += std::fabs(change);
  last_position = {x, z};
  last_heading_degrees = heading;

  const bool intent = non_neutral(control);
  if (intent) add(non_neutral_inputs);
  if (control.flight.forward == ControlAxis::Positive) add(forward_inputs);
  if (control.flight.yaw == ControlAxis::Negative) add(yaw_left_inputs);
  if (control.flight.yaw == ControlAxis::Positive) add(yaw_right_inputs);
  if (control.flight.vertical_thrust) add(thrust_inputs);
  if (control.flight.boost) add(boost_inputs);
  if (control.weapon.primary_fire) add(primary_inputs);
  // Counts only the change from released to held, while boost_inputs counts the inputs with boost
  // down. Boost held over five inputs in a row adds five there and one here, so this test has to
  // run before boost_held is updated.
  if (control.flight.boost && !boost_held) add(boost_presses);
  boost_held = control.flight.boost;
  if (intent && !first_intent_logged) {
    // Set before the write, so the line is attempted once: if the log refuses it, the error goes
    // to the caller and later inputs do not try again.
    first_intent_logged = true;
    return write_info(log, "[network-input] server first-pilot-intent client=" + std::string(client_id.as_str()) +
                               " player=" + std::to_string(player_id) + " tick=" + std::to_string(tick));
  }
  return {};
}

// Formats the totals without changing them. Metres are printed as whole centimetres and degrees as
// hundredths, so a travel of 1.234 m appears as 123. Displacement is the straight line from start
// to last position, so a pilot who circles back shows much travel and little displacement.
std::string AuthoritativePilotProgress::shutdown_line() const {
  const float dx = last_position[0] - start_position[0];
  const float dz = last_position[1] - start_position[1];
  const float displacement = std::sqrt(dx * dx + dz * dz);
  const float heading = std::fmax(std::fabs(last_heading_degrees - start_heading_degrees) * 100.0f,
                                  heading_travel_degrees * 100.0f);
  const auto n = [](std::uint64_t value) { return std::to_string(value); };
  return "[network-pilot-authority-v1] phase=scene-retiring client=" + std::string(client_id.as_str()) +
         " player=" + n(player_id) + " first_tick=" + n(first_tick) + " last_tick=" + n(last_tick) +
         " accepted_inputs=" + n(accepted_inputs) + " non_neutral_inputs=" + n(non_neutral_inputs) +
         " forward_inputs=" + n(forward_inputs) + " yaw_left_inputs=" + n(yaw_left_inputs) +
         " yaw_right_inputs=" + n(yaw_right_inputs) + " thrust_inputs=" + n(thrust_inputs) +
         " boost_inputs=" + n(boost_inputs) + " boost_presses=" + n(boost_presses) +
         " primary_inputs=" + n(primary_inputs) + " travel_cm=" + n(rounded(travel_metres * 100.0f)) +
         " displacement_cm=" + n(rounded(displacement * 100.0f)) + " heading_travel_cdeg=" + n(rounded(heading));
}

std::expected<void, TrustedLanServerError> TrustedLanWeaponEvidence::control_transfer(
    qorv_host_api::LogSink& log, const qorv_runtime::QorvRuntime& runtime, std::uint8_t seat, bool from_human,
    bool to_human) {
  // A call that leaves the seat with the same kind of controller is not a transfer and writes
  // nothing.
  if (!enabled || from_human == to_human) return {};
  bool charge_active = false;
  std::uint32_t charge_permille = 0;
  // The seat is checked against the roster size before it is used as an index. Without a plasma
  // world or a player in that seat, the line still goes out with an inactive charge of 0.
  if (const auto* plasma = runtime.plasma_world(); plasma != nullptr && seat < qorv_runtime::kRosterSlots) {
    if (const auto& player = plasma->player(seat)) {
      charge_active = player->charge.charging;
      // Ninety held ticks make a full charge of 1000: 45 ticks give 500, and 120 ticks would give
      // 1333 but are capped at 1000.
      charge_permille = std::min<std::uint32_t>(1000u, player->charge.hold_ticks * 1000u / 90u);
    }
  }
  bool input_held = false;
  if (const auto* controls = runtime.player_control(); controls != nullptr && seat < qorv_runtime::kRosterSlots) {
    // Fire counts as held only when the slot also has pending marks; a set fire flag alone leaves
    // inputHeld false.
    if (const auto& slot = controls->slot(seat)) input_held = slot->pending.marks != 0 && slot->base.weapon.primary_fire;
  }
  return write_info(log, "[weapon-event] phase=authority-control-transfer owner=" + std::to_string(seat) +
                             " from=" + (from_human ? "human" : "bot") + " to=" + (to_human ? "human" : "bot") +
                             " chargeActive=" + (charge_active ? "true" : "false") +
                             " chargePermille=" + std::to_string(charge_permille) +
                             " inputHeld=" + (input_held ? "true" : "false") + " cancellationRevision=0 ");
}

// Returns the per-round fields to their starting values and leaves enabled alone, so evidence that
// was switched on stays on in the next round.
void TrustedLanWeaponEvidence::prepare_round_transition() {
  charging.fill(false);
  last_guided_rejection.fill(255);
  plasma_launch_log_cursor = 0;
  rocket_retirement_log_cursor = 0;
}

}  // namespace qorv_server::trusted_lan
