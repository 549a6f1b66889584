#pragma once
// The controls a probe holds down, written on its command line as
// comma-separated tokens: thrust, fire, rocket, yaw_left, yaw_right, forward,
// reverse, left, right, boost, node. Shared by lan-probe and client-probe.
#include <optional>
#include <string_view>

#include "qorv_protocol/control_state.h"

namespace lan_probe {

// The controls the tokens name; none for an unknown token. Empty tokens are
// skipped.
std::optional<qorv_protocol::ControlState> controls_of(std::string_view list);

}  // namespace lan_probe
