/*
 * Builds a checked view of an arena's navigation planes for use by a navigator. try_new tests the
 * grid first, then the plane sizes against it, then the cell count, and fills the view only once
 * all have passed. A view obtained this way has planes that match its grid.
 */
#include "qorv_simulation_ai/navigation_view.h"

#include "qorv_arena_data/navigation.h"
#include "qorv_arena_data/prepared_arena.h"
#include "veva_varu/panic.h"

namespace qorv_simulation_ai {

NavigationGrid NavigationGrid::of(const qorv_arena_data::PreparedArenaData& arena) {
  return {arena.grid_width, arena.grid_height, arena.tile_size};
}

std::expected<NavigationView, NavigationError> NavigationView::try_new(const NavigationGrid& grid,
                                                                      const qorv_arena_data::ArenaNavigation& planes,
                                                                      std::uint64_t revision) {
  // Inside a navigator revision 0 stands for "nothing prepared".
  if (revision == 0) veva_varu::panic("navigation revision 0 names no arena data");
  const auto sixteen_bit = [](std::uint32_t value) { return value >= 1 && value <= 65'535; };
  if (!sixteen_bit(grid.width) || !sixteen_bit(grid.height) || !sixteen_bit(grid.tile_size)) {
    return std::unexpected(NavigationError::InvalidGrid);
  }
  // Rows are padded to whole 32-bit words: a width of 33 takes 2 words, so a plane of 10 rows must
  // have 20.
  const std::uint32_t words_per_row = (grid.width + 31) / 32;
  const std::uint64_t plane_words = std::uint64_t{words_per_row} * grid.height;
  // The platform plane must match too, although the view does not keep it.
  if (planes.width != grid.width || planes.height != grid.height || planes.words_per_row != words_per_row ||
      planes.platform_words.size() != plane_words || planes.walkable_words.size() != plane_words ||
      planes.blocked_words.size() != plane_words) {
    return std::unexpected(NavigationError::PlaneMismatch);
  }
  const std::uint64_t cells = std::uint64_t{grid.width} * grid.height;
  if (cells > kMaxNavigationCells) return std::unexpected(NavigationError::CellCapacity);

  NavigationView view;
  view.grid_ = grid;
  view.walkable_ = planes.walkable_words;
  view.blocked_ = planes.blocked_words;
  view.words_per_row_ = words_per_row;
  // The cast loses nothing, since both sides are at most 65535 and their product stays below 2^32.
  view.cell_count_ = static_cast<std::uint32_t>(cells);
  view.revision_ = revision;
  return view;
}

}  // namespace qorv_simulation_ai
