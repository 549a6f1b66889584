#pragma once
// Admission of a runtime arena document: read, validate every table, write the
// canonical text and its SHA-256 (the arena's content identity), then build
// the prepared tables. Pure; runs on any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "qorv_arena_data/arena_error.h"
#include "qorv_arena_data/prepared_arena.h"

namespace qorv_arena_data {

// An admitted arena, owned by the caller.
struct PreparedArena {
  PreparedArenaData data;
  std::string canonical_json;  // canonical text of the document
  std::string arena_id;
  std::array<std::uint8_t, 32> artifact_sha256{};  // SHA-256 of canonical_json
  std::array<std::uint8_t, 32> source_gameplay_sha256{};
  std::uint64_t terrain_vertex_count = 0;
  std::uint64_t terrain_index_count = 0;
  std::uint32_t module_count = 0;
  std::uint32_t collision_box_count = 0;
  std::uint32_t hangar_count = 0;
  std::uint32_t socket_count = 0;
  std::uint32_t edge_count = 0;
  std::uint32_t edge_route_cell_count = 0;
  std::uint32_t socket_edge_index_count = 0;
  std::uint32_t zone_count = 0;
  std::uint32_t camera_volume_count = 0;
  std::uint32_t terrain_product_count = 0;
  std::uint32_t schema_version = 1;
};

namespace arena {
// Admits the document bytes, or returns the first refusal.
ArenaResult<PreparedArena> prepare(std::string_view bytes);
}  // namespace arena

}  // namespace qorv_arena_data
