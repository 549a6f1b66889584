#pragma once
// NavigationView: the arena's navigation grid as the navigators read it. A
// checked view over the prepared arena's bit planes; it copies nothing, so the
// planes must outlive it. Cells are (column, row): columns along world X, rows
// along world Z, one square tile each; cell index = row * width + column.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "qorv_simulation_ai/navigation_error.h"

namespace qorv_arena_data {
struct ArenaNavigation;
struct PreparedArenaData;
}  // namespace qorv_arena_data

namespace qorv_simulation_ai {

// Each navigator holds 16 bytes per cell; this bounds one navigator at 16 MiB.
inline constexpr std::uint32_t kMaxNavigationCells = 1'048'576;

// The arena grid: cells along X and Z and the metres per cell side.
struct NavigationGrid {
  std::uint32_t width = 0;      // 1..65,535
  std::uint32_t height = 0;     // 1..65,535
  std::uint32_t tile_size = 0;  // 1..65,535 metres

  // The grid of a prepared arena.
  static NavigationGrid of(const qorv_arena_data::PreparedArenaData& arena);
  bool operator==(const NavigationGrid&) const = default;
};

class NavigationView {
 public:
  // Checks the grid (InvalidGrid), the planes against it (PlaneMismatch) and
  // the cell count (CellCapacity). `revision` names this arena data for the
  // navigators' caches; the caller chooses it and must not pass 0 (an
  // invariant violation), nor reuse it for other data.
  static std::expected<NavigationView, NavigationError> try_new(const NavigationGrid& grid,
                                                                const qorv_arena_data::ArenaNavigation& planes,
                                                                std::uint64_t revision);

  const NavigationGrid& grid() const { return grid_; }
  std::uint32_t width() const { return grid_.width; }
  std::uint32_t height() const { return grid_.height; }
  std::uint32_t tile_size() const { return grid_.tile_size; }
  std::uint64_t revision() const { return revision_; }
  std::uint32_t cell_count() const { return cell_count_; }

  // Whether the cell is navigable: inside the grid but off its two-cell
  // border, walkable and not blocked. Any coordinates are accepted.
  bool navigable(std::int64_t column, std::int64_t row) const {
    if (column < 2 || row < 2 || column >= std::int64_t{grid_.width} - 2 || row >= std::int64_t{grid_.height} - 2) {
      return false;
    }
    return open(static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(row));
  }
  bool navigable_cell(std::uint32_t cell) const { return navigable(cell % grid_.width, cell / grid_.width); }
  // The planes alone for a cell inside the grid: walkable and not blocked,
  // the border not considered.
  bool open(std::uint32_t column, std::uint32_t row) const {
    const std::size_t word = static_cast<std::size_t>(row) * words_per_row_ + column / 32;
    const unsigned bit = column % 32;
    return ((walkable_[word] & ~blocked_[word]) >> bit & 1u) != 0;
  }

 private:
  NavigationView() = default;

  NavigationGrid grid_;
  std::span<const std::uint64_t> walkable_;
  std::span<const std::uint64_t> blocked_;
  std::uint32_t words_per_row_ = 0;
  std::uint32_t cell_count_ = 0;
  std::uint64_t revision_ = 0;
};

}  // namespace qorv_simulation_ai
