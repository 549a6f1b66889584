#pragma once
// One ship run through the fixed-step kernels the way the ship motion stage
// runs them each tick: the flight step with the tick's energy, the hover step
// over the tick's support at the planar speed, then (on ticks that move) the
// attitude step. Each tick gives one line of every state field and step
// result as bit patterns.
#include <cstdint>
#include <expected>
#include <string>

#include "control_script.h"
#include "qorv_simulation/hover_suspension.h"
#include "qorv_simulation/ship_flight.h"
#include "qorv_simulation/surface_attitude.h"

namespace flight_replay {

// A new ship hovers at rest 6 units up, everything else zero.
class Replay {
 public:
  // Runs one tick and returns its trace line (with "\n"), or the kernel's
  // refusal as "tick N: <text>" (with the script line when there is one).
  // On a refusal the ship is left as it was.
  std::expected<std::string, std::string> step(const ControlTick& tick);

  float y() const { return y_; }
  // Units travelled along the ship's heading on ticks that moved.
  float travelled() const { return travelled_; }
  std::uint64_t ticks() const { return ticks_; }

 private:
  qorv_simulation::ShipFlightState flight_;
  qorv_simulation::HoverSuspensionState hover_;
  qorv_simulation::SurfaceAttitudeState attitude_;
  float y_ = 6.0f;
  float vertical_velocity_ = 0.0f;
  float travelled_ = 0.0f;
  std::uint64_t ticks_ = 0;
};

}  // namespace flight_replay
