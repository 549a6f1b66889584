/*
 * Each call of step() works on copies of the three kernel states and writes them back only after
 * every kernel has accepted the tick. Data flows one way: the flight step's new velocities give
 * the hover step its planar speed and the ship its distance travelled. The helpers above step()
 * then turn the results into one text line of bit patterns, so two runs can be compared byte by
 * byte.
 */
#include "flight_replay.h"

#include <cmath>
#include <cstdio>

#include "qorv_simulation/float_rules.h"

namespace flight_replay {
namespace {

using qorv_simulation::f32_bits;

// Eight digits and the terminator fill the nine bytes exactly: 33334 becomes 00008236, with
// leading zeros kept so that every number has the same width.
void hex(std::string& out, std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  out += text;
}

void field(std::string& out, float value) {
  out += ',';
  hex(out, f32_bits(value));
}

void field(std::string& out, std::uint32_t value) {
  out += ',';
  hex(out, value);
}

void field(std::string& out, bool value) { out += value ? ",1" : ",0"; }

void field(std::string& out, std::optional<float> value) {
  if (value) {
    field(out, *value);
  } else {
    out += ",none";
  }
}

// "name=" followed by the fields, comma-separated.
template <typename... Values>
void group(std::string& out, const char* name, Values... values) {
  out += ' ';
  out += name;
  out += '=';
  const std::size_t start = out.size();
  (field(out, values), ...);
  // Each field() call writes its own leading comma, so the text after the name starts as "=,1,0"
  // and becomes "=1,0" here.
  out.erase(start, 1);  // the comma before the first field
}

// A tick whose line is 0 did not come from a script line, so only its index is named.
std::string refusal(const ControlTick& tick, std::uint64_t index, const qorv_simulation::SimulationInputError& error) {
  std::string text = "tick " + std::to_string(index);
  if (tick.line != 0) text += " (line " + std::to_string(tick.line) + ")";
  return text + ": " + message(error);
}

}  // namespace

std::expected<std::string, std::string> Replay::step(const ControlTick& tick) {
  qorv_simulation::ShipFlightState flight = flight_;
  qorv_simulation::HoverSuspensionState hover = hover_;
  qorv_simulation::SurfaceAttitudeState attitude = attitude_;

  const auto flown = flight.step(tick.axes, tick.energy_milli);
  if (!flown) return std::unexpected(refusal(tick, ticks_, flown.error()));
  const float lateral = flight.local_lateral_velocity;
  const float forward = flight.local_forward_velocity;
  // The fused step rounds once where a plain product and sum would round twice. Swapping the
  // operands or dropping the fma can change the last bits, and with them the trace.
  const float planar_speed = std::sqrt(std::fma(lateral, lateral, forward * forward));
  const auto hovered = hover.step({y_, vertical_velocity_, tick.support_top, planar_speed, tick.lift,
                                   qorv_simulation::kFixedTickSeconds});
  if (!hovered) return std::unexpected(refusal(tick, ticks_, hovered.error()));
  if (flown->planar_motion) {
    const auto tilted =
        attitude.step(tick.support_normal, tick.region_weight, tick.clearance, qorv_simulation::kFixedTickSeconds);
    if (!tilted) return std::unexpected(refusal(tick, ticks_, tilted.error()));
    // The attitude step is the last one that can refuse, so the member may change directly from
    // here on. Ticks without planar motion leave both the distance and the attitude alone.
    travelled_ = travelled_ + forward * qorv_simulation::kFixedTickSeconds;
  }
  flight_ = flight;
  hover_ = hover;
  attitude_ = attitude;
  y_ = hovered->y;
  vertical_velocity_ = hovered->vertical_velocity;

  // ticks_ still holds this tick's own index here, so the first line says tick=0; a refused tick
  // never reaches the increment below.
  std::string line = "tick=" + std::to_string(ticks_);
  group(line, "flight", flight.local_lateral_velocity, flight.local_forward_velocity, flight.yaw_degrees,
        flight.yaw_velocity_degrees_per_second, flight.boost_elapsed_seconds, flight.post_boost_velocity,
        flight.boost_active, flight.boost_input_armed);
  group(line, "step", flown->boost_energy_milli, flown->planar_motion);
  group(line, "hover", hovered->target_y, hovered->support_top, hovered->y, hovered->vertical_velocity);
  group(line, "suspension", hover.manual_lift_offset, hover.glidable_support_step_count,
        hover.last_glidable_support_rise, hover.surface_launch_count, hover.surface_airborne,
        hover.retained_support_top, hover.surface_airborne_elapsed, hover.surface_airborne_ceiling_y,
        hover.accumulated_rising_support, hover.support_rise_memory_remaining);
  group(line, "attitude", attitude.pitch_radians, attitude.roll_radians, attitude.pitch_velocity_radians_per_second,
        attitude.roll_velocity_radians_per_second, attitude.influence_active);
  line += '\n';
  ++ticks_;
  return line;
}

}  // namespace flight_replay
