#pragma once
// Test arenas for the query tests: a grid, one module covering it, and the
// given boxes and ramps, written by arena-gen and admitted by arena::prepare.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/collision_query/scratch.h"

namespace query_test {

struct PrimitiveSpec {
  std::string id;
  bool ramp = false;
  std::array<std::int64_t, 3> center{};
  std::array<std::int64_t, 3> half{1, 1, 1};
  std::array<std::int64_t, 2> slope{};  // ramps: (+-1, 0) or (0, +-1)
  std::uint32_t category = 15;
};

// One terrain product; render and collision parts share the grid. Lengths in
// millimetres.
struct TerrainSpec {
  std::int64_t origin_x = 0;
  std::int64_t origin_z = 0;
  std::int64_t spacing = 1000;
  std::uint32_t samples_x = 2;
  std::uint32_t samples_z = 2;
  std::vector<std::int32_t> heights;  // samples_x * samples_z, rows of X
  std::uint32_t category = 15;
};

struct ArenaPlan {
  std::int64_t width = 16;  // cells
  std::int64_t height = 16;
  std::int64_t tile = 4;  // world units per cell
  std::vector<PrimitiveSpec> primitives;
  // The primary terrain product first, then the patches.
  std::vector<TerrainSpec> terrain;
};

// Admitted arena; throws std::runtime_error with the refusal when the plan is
// not admissible.
qorv_arena_data::PreparedArena build_arena(const ArenaPlan& plan);

// A 16 x 16 grid of 4-unit cells (chunks of 16 units, 4 per row) holding
// `primitives`.
ArenaPlan grid_with(std::vector<PrimitiveSpec> primitives);

// A fresh scratch for `arena`; throws std::runtime_error when it cannot be made.
qorv_arena_data::collision_query::ArenaCollisionQueryScratch scratch_for(const qorv_arena_data::PreparedArena& arena);

// The runtime arena document text of the plan.
std::string arena_document(const ArenaPlan& plan);

}  // namespace query_test
