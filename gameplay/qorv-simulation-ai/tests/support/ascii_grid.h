#pragma once
// Navigation planes drawn as ASCII art for the navigator's tests and
// benchmarks. One string per row, row 0 first; one character per column:
//   '.' walkable, '#' walkable but blocked, ' ' not walkable,
//   any letter walkable (a named cell the test can look up).
// The grid's two-cell border is never navigable whatever is drawn there.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_arena_data/navigation.h"
#include "qorv_simulation_ai/navigation_point.h"
#include "qorv_simulation_ai/navigation_view.h"

namespace qorv_simulation_ai::test_support {

struct AsciiGrid {
  NavigationGrid grid;
  qorv_arena_data::ArenaNavigation planes;
  std::vector<std::string> rows;

  // The view over these planes (they must stay in place while it is used).
  NavigationView view(std::uint64_t revision = 1) const;
  // The cell index and centre of the first cell drawn as `letter`.
  std::uint32_t cell(char letter) const;
  NavigationPoint centre(char letter) const;
  // Sets or clears the walkable and blocked bits of one cell.
  void set(std::uint32_t column, std::uint32_t row, bool walkable, bool blocked);
};

AsciiGrid ascii_grid(std::initializer_list<std::string_view> rows, std::uint32_t tile_size = 8);

// Empty planes (nothing walkable) of the right size for the grid.
qorv_arena_data::ArenaNavigation empty_planes(std::uint32_t width, std::uint32_t height);

}  // namespace qorv_simulation_ai::test_support
