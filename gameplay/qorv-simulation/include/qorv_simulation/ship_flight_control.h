#pragma once
// A ship's flight input for one control frame.
#include "qorv_simulation/control_axis.h"

namespace qorv_simulation {

struct ShipFlightControl {
  ControlAxis forward = ControlAxis::Neutral;  // Positive drives ahead
  ControlAxis strafe = ControlAxis::Neutral;   // sideways drive
  ControlAxis yaw = ControlAxis::Neutral;      // turn direction
  bool vertical_thrust = false;                // the hover lift is held
  bool boost = false;
  bool operator==(const ShipFlightControl&) const = default;
};

}  // namespace qorv_simulation
