#pragma once
// The local energy flow of the ship's position and its signed rate text.
#include <cstdint>
#include <string>

namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_game_product {
class MatchUi;
}

namespace qorv_game_product::match_ui::power {

struct LocalEnergyFlow {
  std::int32_t flow = 0;  // per tick
  bool supported = false;
  bool contested = false;
  bool operator==(const LocalEnergyFlow&) const = default;
};

// At x, z in hundredths of a unit.
LocalEnergyFlow local_energy_flow(const MatchUi& ui, const qorv_arena_data::PreparedArenaData& arena, std::int32_t x,
                                  std::int32_t z);
// "+7.50", "-1.23", "0.00" of a rate in thousandths.
std::string signed_energy_rate(std::int64_t rate);

}  // namespace qorv_game_product::match_ui::power
