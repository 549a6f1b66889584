#pragma once
// Where a defending bot patrols: one of five points 62 m from the line's
// start, ahead of it toward `to` or to either side, the pattern advancing
// every three patrol periods and staggered by the bot's slot. Single
// precision, each operation rounded on its own except the one fused
// multiply-add of the length.
#include <cstdint>
#include <optional>

#include "qorv_simulation_ai/navigation_point.h"

namespace qorv_simulation_ai::DefencePatrolPolicy {

// The patrol point at `tick` for the bot in `slot`, with `period` > 0 ticks;
// none when `from` and `to` coincide or a value is not finite.
std::optional<NavigationPoint> frontline_target(std::uint64_t tick, std::uint32_t period, std::uint8_t slot,
                                                NavigationPoint from, NavigationPoint to);

}  // namespace qorv_simulation_ai::DefencePatrolPolicy
