#include "qorv_game_product/controls/tactical_designation.h"

namespace qorv_game_product::game_controls::tactical_designation {

bool sequence_reached(std::uint32_t, std::uint32_t) { return false; }

std::optional<TeamDesignation> team_designation(const qorv_protocol::StrategicState&, std::uint8_t) {
  return std::nullopt;
}

std::optional<std::uint32_t> aimed_structure(const DesignationInput&) { return std::nullopt; }

DesignationCommand update(DesignationState&, const DesignationInput&) { return {}; }

}  // namespace qorv_game_product::game_controls::tactical_designation
