#pragma once
// What the world presentation keeps about its cosmetic debris world besides
// the world itself: which arena it was built for or failed on, and the
// stages a failed host call is reported with.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv_arena_data {
struct PreparedArena;
}

namespace qorv_game_product::world {

// Which prepared arena a mark names: its identifier and artifact digest.
struct CosmeticArenaMark {
  bool set = false;
  std::string arena;
  std::array<std::uint8_t, 32> digest{};

  bool holds(const qorv_arena_data::PreparedArena& prepared) const;
  void mark(const qorv_arena_data::PreparedArena& prepared);
  void clear() { set = false; }
};

// Where a host call of the cosmetic world failed.
enum class CosmeticStage : std::uint8_t { ShipTrigger, Step, DeployableTrigger, TowerTrigger };
// "ship-trigger", "step", "deployable-trigger", "tower-trigger".
std::string_view stage_text(CosmeticStage stage);

}  // namespace qorv_game_product::world
