#pragma once
// GameArenaCandidate: the prepared arena, as far as the application core
// reads it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qorv_game_product {

namespace arena_sector_residency {
struct SectorResidencyManifest;
}

// One sector of the arena: a present mark and four coordinates (in cells).
struct SectorEntry {
  std::uint16_t present = 0;
  std::int32_t x0 = 0;
  std::int32_t z0 = 0;
  std::int32_t x1 = 0;
  std::int32_t z1 = 0;
};

struct GameArenaCandidate {
  std::string arena_id;
  std::uint32_t module_count = 0;
  std::uint32_t cell_size = 1;  // metres per grid cell
  bool has_sector_data = false;
  std::vector<SectorEntry> sectors;
  // The sector manifest bound to the arena: what the residency retirement
  // keeps alive.
  std::shared_ptr<const arena_sector_residency::SectorResidencyManifest> sector_residency;
};

}  // namespace qorv_game_product
