#pragma once
// Navigator: one bot's planning over the navigation grid. Four-neighbour
// breadth-first search for the route to a goal (`waypoint`), hop counts
// between places (`route_cost_cells_between`, or `route_cost_cells_to` after
// `prepare_route_costs`) and straight-segment clearance. Deterministic: the
// same view and calls give the same answers on every peer. The per-cell
// vectors are sized once per arena revision; no query allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "qorv_simulation_ai/navigation_error.h"
#include "qorv_simulation_ai/navigation_point.h"
#include "qorv_simulation_ai/navigation_view.h"

namespace qorv_simulation_ai {

// A grid cell by column and row.
struct GridCell {
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  bool operator==(const GridCell&) const = default;
};

// A corridor direction: (1, 0) runs along X, (0, 1) along Z.
struct PassageAxis {
  std::uint8_t x = 0;
  std::uint8_t z = 0;
  bool operator==(const PassageAxis&) const = default;
};

// One remembered answer of route_cost_cells_between.
struct RouteCostCacheEntry {
  static constexpr std::uint32_t kNoRoute = 0;
  static constexpr std::uint32_t kRoute = 1;
  static constexpr std::uint32_t kEmpty = 2;

  std::uint32_t state = kEmpty;
  std::uint32_t hops = 0;
  std::uint64_t revision = 0;
  std::uint32_t from_cell = 0;
  std::uint32_t to_cell = 0;
  std::uint8_t direction_offset = 0;
};

class Navigator {
 public:
  static constexpr std::size_t kRouteCostCacheEntries = 4;

  // Created empty: no revision, no plan. Sized by the first prepare.
  Navigator() = default;

  // Adopts the view's revision: a new revision sizes the per-cell vectors
  // (when the cell count changed) and forgets every plan, route field and
  // cached answer; the same revision with another grid is RevisionReused and
  // changes nothing.
  std::expected<void, NavigationError> prepare(const NavigationView& view);

  // Builds the hop-count field toward the goal (snapped from the grid-clamped
  // goal within three rings) that route_cost_cells_to answers from. False when
  // the goal has no navigable cell nearby.
  std::expected<bool, NavigationError> prepare_route_costs(const NavigationView& view, NavigationPoint goal);

  // Hops from the point (interior-clamped and snapped) to the goal of the last
  // successful prepare_route_costs of this revision; none without such a goal,
  // off the navigable set or when unreachable. Rebuilds the goal's field
  // first when another search has used the search array since.
  std::optional<std::uint32_t> route_cost_cells_to(const NavigationView& view, NavigationPoint point);

  // Hops between the two points (`from` grid-clamped, `to` interior-clamped,
  // both snapped); none when either cannot be snapped or there is no route.
  // The last four distinct pairs are answered from a cache.
  std::expected<std::optional<std::uint32_t>, NavigationError> route_cost_cells_between(const NavigationView& view,
                                                                                         NavigationPoint from,
                                                                                         NavigationPoint to);

  // Whether the straight grid walk between the snapped cells of the two
  // points stays on navigable cells without cutting a corner.
  static bool world_segment_clear(const NavigationView& view, NavigationPoint from, NavigationPoint to);

  // Whether the interior-clamped cell of the point is navigable (no snapping).
  static bool world_point_is_navigable(const NavigationView& view, NavigationPoint point);

  // The point to steer to on the way from `from` to `goal` at `tick`. Plans
  // when the goal cell changes or the path is lost; an unsuccessful plan is
  // retried once `tick` reaches the plan's tick + `replan_interval_ticks`.
  // Returns the goal itself when it cannot be snapped, has been reached, or
  // no path is known.
  std::expected<NavigationPoint, NavigationError> waypoint(const NavigationView& view, NavigationPoint from,
                                                           NavigationPoint goal, std::uint64_t tick,
                                                           std::uint32_t replan_interval_ticks);

  // Recovery of a stuck bot: drops the path, the plan and the route field and
  // rotates the neighbour order, so the next waypoint searches again at once.
  void restart_with_rotated_search();

  // After ships were moved: forgets plans, goal, route field and cache and
  // restores the first neighbour order; keeps the revision and the vectors.
  void reset_planning();

  // The cell of a point: its column x / tile and row z / tile, truncated
  // toward zero and clamped into the grid...
  static GridCell grid_cell(const NavigationView& view, NavigationPoint point);
  // ...or into the interior [2, side - 3] (on grids of five cells or more).
  static GridCell interior_cell(const NavigationView& view, NavigationPoint point);
  // The first navigable cell within three rings, scanning each ring row by
  // row from its lowest row and within a row from its lowest column.
  static std::optional<std::uint32_t> nearest_walkable(const NavigationView& view, GridCell cell);
  // The centre of the cell in metres.
  static NavigationPoint cell_centre(const NavigationView& view, std::uint32_t cell);
  // The corridor the cell lies in: navigable on two opposite sides only.
  static std::optional<PassageAxis> passage_axis(const NavigationView& view, std::uint32_t cell);
  // The cell's own corridor, or the one it is the mouth of.
  static std::optional<PassageAxis> passage_alignment_axis(const NavigationView& view, std::uint32_t cell);
  // The grid walk between two cells; a diagonal step needs both side cells.
  static bool navigation_segment_clear(const NavigationView& view, GridCell from, GridCell to);

  bool plan_made() const { return plan_made_; }
  bool path_valid() const { return path_valid_; }
  std::uint64_t next_replan_tick() const { return next_replan_tick_; }
  bool goal_known() const { return goal_known_; }
  std::uint32_t goal_cell() const { return goal_cell_; }
  std::uint64_t revision() const { return revision_; }
  std::uint8_t direction_offset() const { return direction_offset_; }
  // Searches made by route_cost_cells_between since the last reset
  // (saturating).
  std::uint64_t cache_misses() const { return cache_misses_; }
  const std::array<RouteCostCacheEntry, kRouteCostCacheEntries>& route_cost_cache() const {
    return route_cost_cache_;
  }

 private:
  struct SearchCell {
    std::uint32_t mark = 0;   // 0 unvisited, 1 waypoint search, 2 route field, 3 never entered
    std::uint32_t value = 0;  // parent cell (mark 1) or hop count (mark 2)
  };

  bool prepared_for(const NavigationView& view) const;
  std::optional<std::uint32_t> cached_route_cost(const NavigationView& view, NavigationPoint from,
                                                 NavigationPoint to);
  void forget_route_goal();
  static constexpr std::uint32_t kPathMark = 1;   // value: the cell it was reached from
  static constexpr std::uint32_t kFieldMark = 2;  // value: hops from the source
  static constexpr std::uint32_t kWallMark = 3;   // not navigable: no search enters it

  // Breadth-first search from `source` over navigable cells in this
  // navigator's direction order, marking each reached cell with `mark`:
  // begin_search clears the previous search and queues the source;
  // expand_search dequeues until `stop` is marked (true) or the queue runs
  // dry (false), and can be called again to go on from where it stopped.
  void begin_search(std::uint32_t source, std::uint32_t mark);
  bool expand_search(const NavigationView& view, std::uint32_t mark, std::optional<std::uint32_t> stop);
  void prepare_route_costs_from_start(const NavigationView& view, std::uint32_t source);
  bool search_path(const NavigationView& view, std::uint32_t start, std::uint32_t goal);
  NavigationPoint follow_path(const NavigationView& view, NavigationPoint from, NavigationPoint goal);

  bool plan_made_ = false;
  std::uint64_t next_replan_tick_ = 0;
  bool path_valid_ = false;
  std::uint64_t path_index_ = 0;
  bool goal_known_ = false;
  std::uint32_t goal_cell_ = 0;
  std::array<RouteCostCacheEntry, kRouteCostCacheEntries> route_cost_cache_{};
  std::vector<std::uint32_t> path_;      // entry 0 the goal, then each predecessor
  std::vector<SearchCell> search_;       // one per cell
  std::vector<std::uint32_t> queue_;     // FIFO of both searches: cell indices
  std::size_t marked_ = 0;               // queue_[0, marked_): every cell of search_ with a search mark
  std::size_t head_ = 0;                 // queue_[head_, marked_): the search's frontier
  bool path_search_open_ = false;        // search_ holds a waypoint search that can go on
  std::uint32_t path_search_source_ = 0;
  std::uint8_t path_search_direction_offset_ = 0;
  std::uint64_t revision_ = 0;           // 0: never prepared
  NavigationGrid grid_;
  std::uint64_t route_field_revision_ = 0;  // revision the route field in search_ belongs to; 0 none
  std::uint8_t route_field_direction_offset_ = 0;
  std::uint32_t route_field_source_ = 0;   // the cell the route field counts from
  bool route_goal_known_ = false;          // prepare_route_costs succeeded for this revision
  std::uint32_t route_goal_cell_ = 0;
  std::uint64_t cache_cursor_ = 0;
  std::uint64_t cache_misses_ = 0;
  std::uint8_t direction_offset_ = 0;
};

}  // namespace qorv_simulation_ai
