#include "qorv_simulation_ai/navigator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_simulation_ai {
namespace {

// Neighbour steps by direction index: +x, +z, -x, -z. A search visits
// direction (offset + k) mod 4 for k = 0..3.
constexpr std::int64_t kColumnStep[4] = {1, 0, -1, 0};
constexpr std::int64_t kRowStep[4] = {0, 1, 0, -1};

constexpr int kSnapRings = 3;

// Single-precision fractions of a tile used by the path follower.
constexpr float kReachedRadius = 0.42f;      // 0x3ED70A3D: reached off a corridor
constexpr float kReachedAlong = 0.25f;       // 0x3E800000: reached along a corridor
constexpr float kCorridorTolerance = 0.025f; // 0x3CCCCCCD: sideways slack at and in a corridor

// How many path cells the follower looks ahead for a straight shortcut.
constexpr std::uint64_t kLookAhead = 6;

std::uint32_t cell_index(const NavigationView& view, std::int64_t column, std::int64_t row) {
  return static_cast<std::uint32_t>(row) * view.width() + static_cast<std::uint32_t>(column);
}

GridCell cell_of(const NavigationView& view, std::uint32_t cell) {
  return {cell % view.width(), cell / view.width()};
}

std::int64_t axis_index(float metres, std::uint32_t tile_size) {
  return veva_varu::numeric::f32_to_i64_saturating(metres / veva_varu::numeric::u32_to_f32(tile_size));
}

}  // namespace

GridCell Navigator::grid_cell(const NavigationView& view, NavigationPoint point) {
  const auto clamp = [](std::int64_t value, std::uint32_t side) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, std::int64_t{side} - 1));
  };
  return {clamp(axis_index(point.x, view.tile_size()), view.width()),
          clamp(axis_index(point.z, view.tile_size()), view.height())};
}

GridCell Navigator::interior_cell(const NavigationView& view, NavigationPoint point) {
  // Keeps ordinary grids' points off the border that is never navigable;
  // grids narrower than five cells collapse the range onto one cell.
  const auto clamp = [](std::int64_t value, std::uint32_t side) {
    const std::int64_t lo = std::min<std::int64_t>(2, std::int64_t{side} - 1);
    const std::int64_t hi = std::max<std::int64_t>(std::int64_t{side} - 3, lo);
    return static_cast<std::uint32_t>(std::clamp(value, lo, hi));
  };
  return {clamp(axis_index(point.x, view.tile_size()), view.width()),
          clamp(axis_index(point.z, view.tile_size()), view.height())};
}

std::optional<std::uint32_t> Navigator::nearest_walkable(const NavigationView& view, GridCell cell) {
  const std::int64_t column = cell.column;
  const std::int64_t row = cell.row;
  for (int d = 0; d <= kSnapRings; ++d) {
    for (int dy = -d; dy <= d; ++dy) {
      for (int dx = -d; dx <= d; ++dx) {
        if (dy != -d && dy != d && dx != -d && dx != d) continue;  // inside the ring
        if (view.navigable(column + dx, row + dy)) return cell_index(view, column + dx, row + dy);
      }
    }
  }
  return std::nullopt;
}

NavigationPoint Navigator::cell_centre(const NavigationView& view, std::uint32_t cell) {
  const GridCell at = cell_of(view, cell);
  const float tile = veva_varu::numeric::u32_to_f32(view.tile_size());
  return {(veva_varu::numeric::u32_to_f32(at.column) + 0.5f) * tile,
          (veva_varu::numeric::u32_to_f32(at.row) + 0.5f) * tile};
}

std::optional<PassageAxis> Navigator::passage_axis(const NavigationView& view, std::uint32_t cell) {
  const GridCell at = cell_of(view, cell);
  const std::int64_t c = at.column;
  const std::int64_t r = at.row;
  const bool west = view.navigable(c - 1, r);
  const bool east = view.navigable(c + 1, r);
  const bool north = view.navigable(c, r - 1);
  const bool south = view.navigable(c, r + 1);
  if (west && east && !north && !south) return PassageAxis{1, 0};
  if (north && south && !west && !east) return PassageAxis{0, 1};
  return std::nullopt;
}

std::optional<PassageAxis> Navigator::passage_alignment_axis(const NavigationView& view, std::uint32_t cell) {
  // The cell's own axis, else the first neighbour, in the order +x, -x, +z,
  // -z, that is a corridor along the step towards it. Each cell of the
  // neighbourhood is read once: a neighbour one step along x is an x
  // corridor when the cell itself and the cell beyond it are open and its two
  // sides along z are not (and likewise along z).
  const GridCell at = cell_of(view, cell);
  const std::int64_t c = at.column;
  const std::int64_t r = at.row;
  const auto open = [&](std::int64_t dc, std::int64_t dr) { return view.navigable(c + dc, r + dr); };
  const bool west = open(-1, 0);
  const bool east = open(1, 0);
  const bool north = open(0, -1);
  const bool south = open(0, 1);
  if (west && east && !north && !south) return PassageAxis{1, 0};
  if (north && south && !west && !east) return PassageAxis{0, 1};
  if (!west && !east && !north && !south) return std::nullopt;
  if (!open(0, 0)) return std::nullopt;  // every neighbour's corridor runs through the cell itself
  if (east && open(2, 0) && !open(1, -1) && !open(1, 1)) return PassageAxis{1, 0};
  if (west && open(-2, 0) && !open(-1, -1) && !open(-1, 1)) return PassageAxis{1, 0};
  if (south && open(0, 2) && !open(-1, 1) && !open(1, 1)) return PassageAxis{0, 1};
  if (north && open(0, -2) && !open(-1, -1) && !open(1, -1)) return PassageAxis{0, 1};
  return std::nullopt;
}

bool Navigator::navigation_segment_clear(const NavigationView& view, GridCell from, GridCell to) {
  std::int64_t column = from.column;
  std::int64_t row = from.row;
  if (!view.navigable(column, row)) return false;
  const std::int64_t delta_column = std::int64_t{to.column} - column;
  const std::int64_t delta_row = std::int64_t{to.row} - row;
  const std::int64_t nx = delta_column < 0 ? -delta_column : delta_column;
  const std::int64_t ny = delta_row < 0 ? -delta_row : delta_row;
  const std::int64_t sx = (delta_column > 0) - (delta_column < 0);
  const std::int64_t sy = (delta_row > 0) - (delta_row < 0);
  // The products below reach (2n + 1) n: 64 bits hold them exactly while
  // both spans stay below 2^30 (every real grid), 128 bits always.
  const auto walk = [&]<typename Wide>() {
    std::int64_t ix = 0;
    std::int64_t iy = 0;
    while (ix < nx || iy < ny) {
      // Which grid line the segment between the two centres crosses next: a
      // column line (A < B), a row line (B < A) or both at a corner (A = B).
      const Wide a = static_cast<Wide>(2 * ix + 1) * ny;
      const Wide b = static_cast<Wide>(2 * iy + 1) * nx;
      if (a == b) {
        if (!view.navigable(column + sx, row) || !view.navigable(column, row + sy)) return false;
        column += sx;
        row += sy;
        ++ix;
        ++iy;
      } else if (b < a) {
        row += sy;
        ++iy;
      } else {
        column += sx;
        ++ix;
      }
      if (!view.navigable(column, row)) return false;
    }
    return true;
  };
  constexpr std::int64_t kNarrow = std::int64_t{1} << 30;
  if (nx < kNarrow && ny < kNarrow) return walk.template operator()<std::int64_t>();
  return walk.template operator()<__int128>();
}

bool Navigator::world_point_is_navigable(const NavigationView& view, NavigationPoint point) {
  const GridCell cell = interior_cell(view, point);
  return view.navigable(cell.column, cell.row);
}

bool Navigator::world_segment_clear(const NavigationView& view, NavigationPoint from, NavigationPoint to) {
  const auto start = nearest_walkable(view, interior_cell(view, from));
  const auto end = nearest_walkable(view, interior_cell(view, to));
  if (!start || !end) return false;
  return navigation_segment_clear(view, cell_of(view, *start), cell_of(view, *end));
}

std::expected<void, NavigationError> Navigator::prepare(const NavigationView& view) {
  if (view.revision() == revision_) {
    if (grid_ == view.grid()) return {};
    return std::unexpected(NavigationError::RevisionReused);
  }
  const std::size_t cells = view.cell_count();
  if (path_.size() != cells) {
    path_.assign(cells, 0);
    search_.assign(cells, SearchCell{});
    queue_.assign(cells, 0);
  }
  // Cells no search may enter carry a mark of their own that no search
  // clears: a search then tests one mark per neighbour, and the two-cell
  // border keeps every neighbour of a navigable cell inside the grid.
  const std::uint32_t width = view.width();
  for (std::uint32_t cell = 0; cell < cells; ++cell) {
    search_[cell] = {view.navigable(cell % width, cell / width) ? 0u : kWallMark, 0u};
  }
  marked_ = 0;
  head_ = 0;
  path_search_open_ = false;
  revision_ = view.revision();
  grid_ = view.grid();
  reset_planning();
  return {};
}

bool Navigator::prepared_for(const NavigationView& view) const {
  return revision_ != 0 && revision_ == view.revision() && grid_ == view.grid();
}

void Navigator::forget_route_goal() {
  route_goal_known_ = false;
  route_goal_cell_ = 0;
}

void Navigator::begin_search(std::uint32_t source, std::uint32_t mark) {
  // Every cell the previous search marked went through the queue: clearing
  // those is clearing them all, without a pass over the whole grid.
  for (std::size_t i = 0; i < marked_; ++i) search_[queue_[i]].mark = 0;
  search_[source] = {mark, mark == kFieldMark ? 0u : source};
  queue_[0] = source;
  head_ = 0;
  marked_ = 1;
}

bool Navigator::expand_search(const NavigationView& view, std::uint32_t mark, std::optional<std::uint32_t> stop) {
  // The neighbour steps in this navigator's order as cell index steps.
  const auto width = static_cast<std::int64_t>(view.width());
  std::int64_t index_step[4];
  for (unsigned k = 0; k < 4; ++k) {
    const unsigned d = (direction_offset_ + k) % 4;
    index_step[k] = kRowStep[d] * width + kColumnStep[d];
  }
  std::size_t head = head_;
  std::size_t tail = marked_;
  bool reached_stop = true;
  while (!stop || search_[*stop].mark == 0) {
    if (head == tail) {
      reached_stop = false;
      break;
    }
    const std::uint32_t cell = queue_[head++];
    const SearchCell reached{mark, mark == kFieldMark ? veva_varu::saturating_add(search_[cell].value, 1u) : cell};
    for (unsigned k = 0; k < 4; ++k) {
      const auto next = static_cast<std::uint32_t>(cell + index_step[k]);
      if (search_[next].mark != 0) continue;  // marked, or a wall
      search_[next] = reached;
      queue_[tail++] = next;
    }
  }
  head_ = head;
  marked_ = tail;
  return reached_stop;
}

void Navigator::prepare_route_costs_from_start(const NavigationView& view, std::uint32_t source) {
  path_search_open_ = false;
  begin_search(source, kFieldMark);
  (void)expand_search(view, kFieldMark, std::nullopt);
  route_field_revision_ = view.revision();
  route_field_direction_offset_ = direction_offset_;
  route_field_source_ = source;
}

std::expected<bool, NavigationError> Navigator::prepare_route_costs(const NavigationView& view,
                                                                    NavigationPoint goal) {
  if (auto prepared = prepare(view); !prepared) return std::unexpected(prepared.error());
  route_field_revision_ = 0;
  forget_route_goal();
  const auto cell = nearest_walkable(view, grid_cell(view, goal));
  if (!cell) return false;
  prepare_route_costs_from_start(view, *cell);
  route_goal_known_ = true;
  route_goal_cell_ = *cell;
  return true;
}

std::optional<std::uint32_t> Navigator::route_cost_cells_to(const NavigationView& view, NavigationPoint point) {
  if (!prepared_for(view) || !route_goal_known_) return std::nullopt;
  // route_cost_cells_between and the waypoint search share the search array;
  // the goal's field is rebuilt when either has used it since.
  if (route_field_revision_ != revision_ || route_field_direction_offset_ != direction_offset_ ||
      route_field_source_ != route_goal_cell_) {
    prepare_route_costs_from_start(view, route_goal_cell_);
  }
  const auto cell = nearest_walkable(view, interior_cell(view, point));
  if (!cell || search_[*cell].mark != kFieldMark) return std::nullopt;
  return search_[*cell].value;
}

std::expected<std::optional<std::uint32_t>, NavigationError> Navigator::route_cost_cells_between(
    const NavigationView& view, NavigationPoint from, NavigationPoint to) {
  if (auto prepared = prepare(view); !prepared) return std::unexpected(prepared.error());
  return cached_route_cost(view, from, to);
}

std::optional<std::uint32_t> Navigator::cached_route_cost(const NavigationView& view, NavigationPoint from,
                                                          NavigationPoint to) {
  const auto from_cell = nearest_walkable(view, grid_cell(view, from));
  const auto to_cell = nearest_walkable(view, interior_cell(view, to));
  if (!from_cell || !to_cell) return std::nullopt;
  for (const RouteCostCacheEntry& entry : route_cost_cache_) {
    if (entry.state != RouteCostCacheEntry::kEmpty && entry.revision == revision_ && entry.from_cell == *from_cell &&
        entry.to_cell == *to_cell && entry.direction_offset == direction_offset_) {
      if (entry.state == RouteCostCacheEntry::kRoute) return entry.hops;
      return std::nullopt;
    }
  }
  prepare_route_costs_from_start(view, *from_cell);
  const SearchCell reached = search_[*to_cell];
  const bool route = reached.mark == kFieldMark;
  route_cost_cache_[cache_cursor_] = {route ? RouteCostCacheEntry::kRoute : RouteCostCacheEntry::kNoRoute,
                                      route ? reached.value : 0u,
                                      revision_,
                                      *from_cell,
                                      *to_cell,
                                      direction_offset_};
  cache_cursor_ = (cache_cursor_ + 1) % kRouteCostCacheEntries;
  cache_misses_ = veva_varu::saturating_add<std::uint64_t>(cache_misses_, 1);
  if (!route) return std::nullopt;
  return reached.value;
}

bool Navigator::search_path(const NavigationView& view, std::uint32_t start, std::uint32_t goal) {
  // A search from the same start in the same order marks the same cells with
  // the same parents in the same order, and stops only between two cells:
  // the search still in the array is a prefix of the new one. Its marks
  // answer a goal it has reached; otherwise it goes on from its frontier.
  if (!path_search_open_ || path_search_source_ != start || path_search_direction_offset_ != direction_offset_) {
    begin_search(start, kPathMark);
    path_search_open_ = true;
    path_search_source_ = start;
    path_search_direction_offset_ = direction_offset_;
  }
  if (!expand_search(view, kPathMark, goal)) return false;
  std::size_t written = 0;
  path_[0] = goal;
  for (std::uint32_t parent = search_[goal].value; parent != start; parent = search_[parent].value) {
    path_[++written] = parent;
  }
  path_index_ = written;
  path_valid_ = true;
  return true;
}

NavigationPoint Navigator::follow_path(const NavigationView& view, NavigationPoint from, NavigationPoint goal) {
  const float tile = veva_varu::numeric::u32_to_f32(view.tile_size());
  const GridCell from_cell = grid_cell(view, from);
  for (;;) {
    const std::uint64_t i = path_index_;
    const std::uint32_t next = path_[i];
    const NavigationPoint centre = cell_centre(view, next);

    // Line up in the middle of the approach cell before entering a corridor.
    if (const auto axis = passage_axis(view, next)) {
      const GridCell at = cell_of(view, next);
      const std::int64_t delta_column = std::int64_t{from_cell.column} - at.column;
      const std::int64_t delta_row = std::int64_t{from_cell.row} - at.row;
      if ((delta_column < 0 ? -delta_column : delta_column) == axis->x &&
          (delta_row < 0 ? -delta_row : delta_row) == axis->z) {
        const NavigationPoint approach = cell_centre(view, cell_index(view, from_cell.column, from_cell.row));
        const float lateral = axis->x == 1 ? std::fabs(from.z - approach.z) : std::fabs(from.x - approach.x);
        if (lateral > kCorridorTolerance * tile) return approach;
      }
    }

    const float dx = centre.x - from.x;
    const float dz = centre.z - from.z;
    bool reached = false;
    if (const auto alignment = passage_alignment_axis(view, next)) {
      const float along = alignment->x == 1 ? std::fabs(dx) : std::fabs(dz);
      const float across = alignment->x == 1 ? std::fabs(dz) : std::fabs(dx);
      reached = along <= kReachedAlong * tile && across <= kCorridorTolerance * tile;
    } else {
      const float radius = kReachedRadius * tile;
      reached = radius * radius >= std::fma(dx, dx, dz * dz);
    }

    if (reached) {
      path_valid_ = i != 0;
      if (i == 0) return goal;
      path_index_ = i - 1;
      continue;
    }
    if (i == 0) return centre;

    // Look ahead for the furthest of the next few path cells in straight
    // sight, but not past the first one that belongs to a corridor.
    const auto start = nearest_walkable(view, from_cell);
    if (!start) return centre;
    const std::uint64_t bound = i >= kLookAhead ? i - kLookAhead : 0;
    std::uint64_t stop = i;
    while (stop > bound && !passage_alignment_axis(view, path_[stop])) --stop;
    const GridCell start_cell = cell_of(view, *start);
    for (std::uint64_t a = stop; a < i; ++a) {
      if (navigation_segment_clear(view, start_cell, cell_of(view, path_[a]))) {
        path_valid_ = true;
        path_index_ = a;
        return cell_centre(view, path_[a]);
      }
    }
    return centre;
  }
}

std::expected<NavigationPoint, NavigationError> Navigator::waypoint(const NavigationView& view, NavigationPoint from,
                                                                    NavigationPoint goal, std::uint64_t tick,
                                                                    std::uint32_t replan_interval_ticks) {
  if (auto prepared = prepare(view); !prepared) return std::unexpected(prepared.error());
  const auto goal_cell = nearest_walkable(view, interior_cell(view, goal));
  if (!goal_cell) return goal;

  const bool goal_changed = !goal_known_ || goal_cell_ != *goal_cell;
  bool replan = false;
  if (!goal_changed && path_valid_) {
    const GridCell bot = grid_cell(view, from);
    replan = !view.navigable(bot.column, bot.row) ||
             !navigation_segment_clear(view, bot, cell_of(view, path_[path_index_]));
  } else {
    replan = goal_changed || (!path_valid_ && (!plan_made_ || tick >= next_replan_tick_));
  }

  if (replan) {
    std::uint64_t next_tick = 0;
    if (__builtin_add_overflow(tick, std::uint64_t{replan_interval_ticks}, &next_tick)) {
      return std::unexpected(NavigationError::ReplanTickOverflow);
    }
    next_replan_tick_ = next_tick;
    path_valid_ = false;
    if (const auto start = nearest_walkable(view, grid_cell(view, from))) {
      route_field_revision_ = 0;  // the search below reuses the search array
      if (*start != *goal_cell) (void)search_path(view, *start, *goal_cell);
    }
    goal_known_ = true;
    goal_cell_ = *goal_cell;
    plan_made_ = true;
  }

  if (!path_valid_) return goal;
  return follow_path(view, from, goal);
}

void Navigator::restart_with_rotated_search() {
  path_valid_ = false;
  plan_made_ = false;
  direction_offset_ = static_cast<std::uint8_t>((direction_offset_ + 1) % 4);
  route_field_revision_ = 0;
  forget_route_goal();
}

void Navigator::reset_planning() {
  plan_made_ = false;
  path_valid_ = false;
  goal_known_ = false;
  route_cost_cache_.fill(RouteCostCacheEntry{});
  route_field_revision_ = 0;
  forget_route_goal();
  cache_cursor_ = 0;
  cache_misses_ = 0;
  direction_offset_ = 0;
}

}  // namespace qorv_simulation_ai
