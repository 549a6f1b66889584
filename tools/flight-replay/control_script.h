#pragma once
// The control script of flight-replay: one line per fixed tick with what the
// ship motion stage hands the flight, hover and attitude kernels.
//
//   boost forward strafe yaw lift energy support nx ny nz weight clearance
//
// boost and lift are 0 or 1; forward, strafe and yaw integers from -128 to
// 127; energy milli-units from 0 to 4294967295; support (the support top) and
// clearance a number or "none"; nx ny nz (the support normal) and weight
// numbers. Numbers are decimal ("nan" and "inf" included) within the float
// range and are read to the nearest float. Blank lines and lines starting
// with '#' are skipped.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_simulation/ship_flight.h"

namespace flight_replay {

// The largest script the tool reads.
inline constexpr std::size_t kMaxScriptBytes = std::size_t{16} << 20;

// One tick of controls and surroundings.
struct ControlTick {
  qorv_simulation::ShipFlightAxes axes;
  bool lift = false;                          // the manual lift is held (and paid for)
  std::uint32_t energy_milli = 0;             // available before this tick's flight costs
  std::optional<float> support_top;           // top of the support under the ship
  std::array<float, 3> support_normal{0.0f, 1.0f, 0.0f};
  float region_weight = 0.0f;                 // the attitude region's weight at the ship
  std::optional<float> clearance;             // hull bottom above the support
  std::size_t line = 0;                       // script line, 0 for generated ticks
};

// The ticks of a script, or "line L: <problem>".
std::expected<std::vector<ControlTick>, std::string> read_control_script(std::string_view text);

}  // namespace flight_replay
