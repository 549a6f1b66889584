// The hostile power field at a point.
#include "qorv_game_product/power_field.h"

#include "qorv_arena_data/power_graph.h"
#include "qorv_protocol/strategic_state.h"

namespace qorv_game_product::power_field {

std::optional<HostilePowerField> hostile_power_field(std::span<const qorv_arena_data::ArenaSocket>,
                                                     const qorv_protocol::StrategicState&, std::uint8_t, std::int32_t,
                                                     std::int32_t) {
  return std::nullopt;
}

}  // namespace qorv_game_product::power_field
