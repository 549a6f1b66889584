#pragma once
// Navigation planes and zones: the arena grid described cell by cell as bit
// planes. A plane is words_per_row * height 64-bit words laid out row by row;
// the cell in column c and row r is bit (c mod 32) of word
// r * words_per_row + c / 32. Each word carries 32 cells in its low 32 bits;
// the high 32 bits and the bits past the last column carry no cell. Columns
// run along world X, rows along world Z, one cell per grid tile.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qorv_arena_data/arena_error.h"
#include "qorv_json/json.h"

namespace qorv_arena_data {

// The three planes over the whole grid. A cell is navigable when its walkable
// bit is set and its blocked bit is clear; the platform plane's meaning
// belongs to its users.
struct ArenaNavigation {
  std::vector<std::uint64_t> platform_words;
  std::vector<std::uint64_t> walkable_words;
  std::vector<std::uint64_t> blocked_words;
  std::uint32_t width = 0;          // grid columns
  std::uint32_t words_per_row = 0;  // ceil(width / 32)
  std::uint32_t height = 0;         // grid rows
};

// A named area with a kind, an optional team slot and a cell plane of its own
// (any length; its layout belongs to its readers).
struct ArenaZone {
  std::uint32_t index = 0;  // equals the position
  std::string id;
  std::string kind;
  std::optional<std::string> team_slot;
  std::vector<std::uint64_t> cell_words;
};

namespace arena {
// Checks the `navigation` object against the grid; returns the number of
// words per plane (words_per_row * grid height).
ArenaResult<std::uint64_t> validate_navigation(const qorv_json::Value& navigation, std::uint64_t grid_width,
                                               std::uint64_t grid_height);
}  // namespace arena

namespace prepared::tables {
// Reads the `navigation` object of a validated document.
ArenaResult<ArenaNavigation> prepare_navigation(const qorv_json::Value& navigation);
ArenaResult<std::vector<ArenaZone>> prepare_zones(qorv_json::Items zones);
}  // namespace prepared::tables

}  // namespace qorv_arena_data
