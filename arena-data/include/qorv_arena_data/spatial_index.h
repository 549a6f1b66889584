#pragma once
// The spatial index: the grid cut into square chunks of 4 x 4 cells, numbered
// row-major with X fastest (chunk i is column i mod chunks_wide, row
// i / chunks_wide; chunks at the far edges may be narrower). Each chunk lists
// the modules touching it, its query candidates (the collision primitives a
// query scans when its region touches the chunk, possibly owned elsewhere) and
// the primitives it owns (exactly those whose centre lies in one of its cells,
// ascending). Every primitive has exactly one owner. The three lists are
// consecutive spans of three shared index pools.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qorv_arena_data/arena_error.h"
#include "qorv_json/json.h"

namespace qorv_arena_data {

struct SpatialChunk {
  std::uint32_t index = 0;  // equals the position
  // Cells covered: cell_min <= cell < cell_max_exclusive on each axis.
  std::int32_t cell_min_x = 0;
  std::int32_t cell_min_z = 0;
  std::int32_t cell_max_x_exclusive = 0;
  std::int32_t cell_max_z_exclusive = 0;
  // chunk_module_indices[first_module_index .. + module_index_count)
  std::uint32_t first_module_index = 0;
  std::uint32_t module_index_count = 0;
  // chunk_collision_box_indices[first_collision_box_index .. + collision_box_index_count)
  std::uint32_t first_collision_box_index = 0;
  std::uint32_t collision_box_index_count = 0;
  // chunk_owned_collision_box_indices[first_owned_collision_box_index .. + owned_collision_box_index_count)
  std::uint32_t first_owned_collision_box_index = 0;
  std::uint32_t owned_collision_box_index_count = 0;
};

struct ArenaSpatialIndex {
  std::vector<SpatialChunk> chunks;  // chunk order
  std::vector<std::uint32_t> chunk_module_indices;
  std::vector<std::uint32_t> chunk_collision_box_indices;
  std::vector<std::uint32_t> chunk_owned_collision_box_indices;
  std::uint32_t chunk_size_cells = 0;  // always 4
  std::uint32_t chunks_wide = 0;       // ceil(grid width / 4)
  std::uint32_t chunks_high = 0;       // ceil(grid height / 4)

  // The `index` of the chunk that owns collision primitive `collision_index`,
  // or none. Binary search in each chunk's owned span; allocates nothing.
  std::optional<std::uint32_t> collision_owner_chunk_index(std::uint32_t collision_index) const;
};

namespace arena::spatial {

using Entries = qorv_json::Items;

// The grid as the chunk pass sees it.
struct ChunkGrid {
  std::uint64_t width = 0;        // cells
  std::uint64_t height = 0;       // cells
  std::uint64_t tile_size = 0;    // world units per cell
  std::uint64_t chunks_wide = 0;  // chunks per row
  std::uint64_t chunk_size = 4;   // cells per chunk side
};

// Validates the `spatial` object against the grid, the module count and the
// collision table (whose entries already passed their own validation).
ArenaResult<void> validate(const qorv_json::Value& spatial, std::uint64_t width, std::uint64_t height,
                           std::uint64_t tile_size, std::size_t module_count, Entries collision_boxes);

// The per-chunk pass: bounds, consecutive spans and ownership.
ArenaResult<void> validate_chunks(Entries chunks, Entries module_indices, Entries candidate_indices,
                                  Entries owned_indices, Entries collision_boxes, const ChunkGrid& grid);

// Reads the span (first_key, count_key) of `chunk`; it must start at
// `expected_first` and lie inside an array of `length`. Returns [first, end).
ArenaResult<std::pair<std::uint64_t, std::uint64_t>> contiguous_span(const qorv_json::Value& chunk,
                                                                     std::string_view first_key,
                                                                     std::string_view count_key,
                                                                     std::uint64_t expected_first,
                                                                     std::uint64_t length);

}  // namespace arena::spatial

namespace prepared::tables {
// Reads the `spatial` object of a validated document.
ArenaResult<ArenaSpatialIndex> prepare_spatial(const qorv_json::Value& spatial);
}  // namespace prepared::tables

}  // namespace qorv_arena_data
