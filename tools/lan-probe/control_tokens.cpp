#include "control_tokens.h"

namespace lan_probe {

std::optional<qorv_protocol::ControlState> controls_of(std::string_view list) {
  using qorv_simulation::ControlAxis;
  qorv_protocol::ControlState controls;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view token = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (token == "thrust") controls.flight.vertical_thrust = true;
    else if (token == "fire") controls.weapon.primary_fire = true;
    else if (token == "rocket") controls.weapon.guided_ordnance = true;
    else if (token == "yaw_left") controls.flight.yaw = ControlAxis::Negative;
    else if (token == "yaw_right") controls.flight.yaw = ControlAxis::Positive;
    else if (token == "forward") controls.flight.forward = ControlAxis::Positive;
    else if (token == "reverse") controls.flight.forward = ControlAxis::Negative;
    else if (token == "left") controls.flight.strafe = ControlAxis::Negative;
    else if (token == "right") controls.flight.strafe = ControlAxis::Positive;
    else if (token == "boost") controls.flight.boost = true;
    else if (token == "node") controls.deploy_power_node = true;
    else if (!token.empty()) return std::nullopt;
  }
  return controls;
}

}  // namespace lan_probe
