// Navigation views over byte-chosen grids and planes (sizes that fit or not,
// any tile, any bits), then a run of queries at byte-chosen points: raw float
// bits (NaN, infinities, huge values) or the centres of cells. Nothing may
// crash, and the answers must hold together: hop counts within the grid,
// symmetric between navigable cell centres and equal through the prepared
// route field; a clear segment starts and ends on navigable cells; a
// waypoint is the goal itself or a cell centre.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "qorv_arena_data/navigation.h"
#include "qorv_simulation_ai/navigator.h"

namespace {

using namespace qorv_simulation_ai;

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16); }
  std::uint64_t u64() { return std::uint64_t{u32()} | (std::uint64_t{u32()} << 32); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::uint32_t side(Bytes& in) {
  switch (in.byte() % 16) {
    case 0: return 0;
    case 1: return 65'536;
    case 2: return 1 + in.byte() % 4;  // too narrow for an interior
    default: return 1 + in.byte() % 70;
  }
}

NavigationPoint point(Bytes& in, const NavigationView& view) {
  if (in.byte() % 4 == 0) return {std::bit_cast<float>(in.u32()), std::bit_cast<float>(in.u32())};
  const std::uint32_t cell = in.u16() % view.cell_count();
  return Navigator::cell_centre(view, cell);
}

bool is_centre(const NavigationView& view, NavigationPoint p) {
  const GridCell cell = Navigator::grid_cell(view, p);
  const NavigationPoint c = Navigator::cell_centre(view, cell.row * view.width() + cell.column);
  return c.x == p.x && c.z == p.z;
}

// Navigable cell centres snap to themselves with either clamp.
bool navigable_centre(const NavigationView& view, NavigationPoint p) {
  return is_centre(view, p) && Navigator::world_point_is_navigable(view, p) &&
         Navigator::grid_cell(view, p) == Navigator::interior_cell(view, p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  NavigationGrid grid{side(in), side(in), 0};
  const std::uint8_t tile_choice = in.byte();
  grid.tile_size = tile_choice < 8 ? tile_choice * 8192u : 1u + tile_choice % 32;
  qorv_arena_data::ArenaNavigation planes;
  planes.width = grid.width;
  planes.height = grid.height;
  planes.words_per_row = (grid.width + 31) / 32;
  const std::uint8_t mismatch = in.byte();
  if (mismatch == 1) planes.width += 1;
  if (mismatch == 2) planes.words_per_row += 1;
  std::size_t words = std::size_t{(grid.width + 31) / 32} * (grid.height % 65'536);
  if (mismatch == 3) words += 1;
  if (words > 4096) words = 0;  // only the refused sizes are this large
  const std::uint8_t density = in.byte();
  for (std::size_t i = 0; i < words; ++i) {
    // Mostly open ground, some walls, from a few bytes per word.
    const std::uint64_t noise = in.u64();
    planes.platform_words.push_back(noise);
    planes.walkable_words.push_back(density % 2 == 0 ? ~(noise & (noise >> 7)) : noise);
    planes.blocked_words.push_back(noise & (noise >> 3) & (noise >> 11));
  }
  const auto view = NavigationView::try_new(grid, planes, 1 + in.u16());
  if (!view) {
    if (message(view.error()).empty()) std::abort();
    return 0;
  }

  Navigator navigator;
  std::uint64_t tick = 0;
  for (int query = 0; query < 64 && !in.empty(); ++query) {
    const NavigationPoint a = point(in, *view);
    const NavigationPoint b = point(in, *view);
    switch (in.byte() % 6) {
      case 0: {
        const auto hops = navigator.route_cost_cells_between(*view, a, b);
        if (!hops) std::abort();
        if (*hops && **hops >= view->cell_count()) std::abort();
        if (navigable_centre(*view, a) && navigable_centre(*view, b)) {
          if (*navigator.route_cost_cells_between(*view, b, a) != *hops) std::abort();
          if (!*navigator.prepare_route_costs(*view, b)) std::abort();
          if (navigator.route_cost_cells_to(*view, a) != *hops) std::abort();
        }
        break;
      }
      case 1: {
        const auto prepared = navigator.prepare_route_costs(*view, a);
        if (!prepared) std::abort();
        const auto hops = navigator.route_cost_cells_to(*view, b);
        if (hops && (!*prepared || *hops >= view->cell_count())) std::abort();
        break;
      }
      case 2:
        if (Navigator::world_segment_clear(*view, a, b) &&
            (!Navigator::nearest_walkable(*view, Navigator::interior_cell(*view, a)) ||
             !Navigator::nearest_walkable(*view, Navigator::interior_cell(*view, b)))) {
          std::abort();
        }
        break;
      case 3:
        navigator.restart_with_rotated_search();
        break;
      default: {
        tick += in.byte();
        const auto w = navigator.waypoint(*view, a, b, tick, in.byte());
        if (!w) std::abort();
        const bool goal = std::bit_cast<std::uint64_t>(*w) == std::bit_cast<std::uint64_t>(b);
        if (!goal && !is_centre(*view, *w)) std::abort();
        break;
      }
    }
  }
  return 0;
}
