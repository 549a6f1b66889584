/*
 * Turns the power edges of a prepared arena into routes, each a chain of numbered segments in
 * world space. build_edge_routes takes the centres of an edge's route cells, or its two sockets
 * when there are fewer than two cells, bends the ends onto hangar terminals, and last brings the
 * points to underpass height. That order matters, because corners made at a terminal get their
 * underpass height only in the last step. No state is kept between calls.
 */
#include "qorv_game_product/arena/arena_routes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_arena_data/prepared_arena.h"

namespace qorv_game_product::arena_routes {

namespace qad = qorv_arena_data;

std::string_view route_error_text(const RouteError error) {
  switch (error) {
    case RouteError::InvalidEdge:
      return "power edge refers outside its socket or route cell table";
    case RouteError::EmptyGrid:
      return "arena grid has no columns";
    case RouteError::TooManySegments:
      return "route plan has more pieces than can be numbered";
    case RouteError::MissingBayCollar:
      return "conduit end meets an assembly without a bay collar";
  }
  return "unknown route error";
}

namespace {

// An underpass runs along z when its first and last samples share x.
bool runs_along_z(const qad::ArenaRelayUnderpass& underpass) {
  // Needs a non-empty sample list, so the callers first skip underpasses with fewer than two
  // samples. The comparison is exact: the slightest difference in x makes the underpass run along
  // x.
  return underpass.route_samples.front().world_x == underpass.route_samples.back().world_x;
}

}  // namespace

// Returns the floor height from the first underpass, in arena order, whose strip holds the
// position, or nullopt when none does. The height is interpolated between the two samples around
// it: with y 0 at z 10 and y -4 at z 20, a query at z 15 gives -2.
std::optional<double> underpass_height(const qad::PreparedArenaData& arena, const double x, const double z) {
  for (const qad::ArenaRelayUnderpass& underpass : arena.relay_underpasses) {
    const auto& samples = underpass.route_samples;
    if (samples.size() < 2) continue;
    const bool along_z = runs_along_z(underpass);
    const double lateral = along_z ? x : z;
    const double along = along_z ? z : x;
    const double first_lateral = along_z ? samples.front().world_x : samples.front().world_z;
    // The strip is measured sideways from the first sample alone, so the route is taken to be
    // straight. A position exactly on the edge of the strip still counts as inside.
    if (std::abs(lateral - first_lateral) > underpass.route_half_width) continue;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
      const auto& a = samples[i];
      const auto& b = samples[i + 1];
      const double a_along = along_z ? a.world_z : a.world_x;
      const double b_along = along_z ? b.world_z : b.world_x;
      // min and max let the samples run in either direction. Both ends are included, so a position
      // on a shared sample is answered by the earlier pair.
      if (std::min(a_along, b_along) <= along && along <= std::max(a_along, b_along)) {
        // Two samples at the same place would make the division below blow up, so the first one's
        // height is used.
        if (std::abs(b_along - a_along) <= kTolerance) return static_cast<double>(a.world_y);
        return a.world_y + (static_cast<double>(b.world_y) - a.world_y) * (along - a_along) / (b_along - a_along);
      }
    }
  }
  return std::nullopt;
}

// Compares each point with the last one kept, so a point that returns later survives: A, A, B, A
// becomes A, B, A.
std::vector<Point> remove_consecutive_duplicates(const std::span<const Point> points) {
  std::vector<Point> kept;
  kept.reserve(points.size());
  for (const Point& p : points) {
    if (kept.empty() || !(kept.back() == p)) kept.push_back(p);
  }
  return kept;
}

// Makes the line leave the terminal along its forward direction with one square corner, dropping
// the points before the first one ahead. In x and z, terminal (0,0) facing +x with points (-2,3),
// (4,3), (8,3) gives (0,0), (4,0), (4,3), (8,3).
std::vector<Point> connect_terminal_beginning(const Point terminal, const double forward_x, const double forward_z,
                                              const std::span<const Point> points) {
  std::size_t ahead = points.size();
  for (std::size_t i = 0; i < points.size(); ++i) {
    // A positive dot product means in front of the terminal; a point exactly beside it gives zero
    // and is passed over.
    if ((points[i].x - terminal.x) * forward_x + (points[i].z - terminal.z) * forward_z > 0.0) {
      ahead = i;
      break;
    }
  }
  std::vector<Point> result{terminal};
  // With nothing ahead there is no place for a corner, so the terminal is simply put before all
  // the points.
  if (ahead == points.size()) {
    result.insert(result.end(), points.begin(), points.end());
    return result;
  }
  const Point p = points[ahead];
  // The corner stays at terminal height. Any non-zero forward_x selects the x axis, even when
  // forward_z is set too.
  const Point corner = forward_x != 0.0 ? Point{p.x, terminal.y, terminal.z} : Point{terminal.x, terminal.y, p.z};
  result.push_back(corner);
  if (ahead + 1 == points.size()) {
    // The conduit must reach its socket: the last point stays after the corner.
    result.push_back(p);
    return remove_consecutive_duplicates(result);
  }
  const Point& next = points[ahead + 1];
  // When the next point shares x or z with the corner, a straight piece joins them and p would
  // only add a detour or a needless joint. If the points above went on to (4,7), then (4,3) would
  // be left out.
  const bool next_aligned = std::abs(next.x - corner.x) <= kTolerance || std::abs(next.z - corner.z) <= kTolerance;
  if (!next_aligned) result.push_back(p);
  result.insert(result.end(), points.begin() + static_cast<std::ptrdiff_t>(ahead) + 1, points.end());
  return remove_consecutive_duplicates(result);
}

namespace {

// Replaces a point's height by the underpass height at it, where there is one.
Point at_underpass_height(const qad::PreparedArenaData& arena, Point p) {
  if (const auto height = underpass_height(arena, p.x, p.z)) p.y = *height;
  return p;
}

// Adds a breakpoint wherever a piece crosses an underpass route sample, so the
// conduit follows the underpass floor.
std::vector<Point> underpass_breakpoints(const qad::PreparedArenaData& arena, const std::vector<Point>& points) {
  struct Crossing {
    double t;
    Point at;
  };
  // Reads the first point unconditionally, so the list must not be empty; build_edge_routes calls
  // this with at least two points.
  std::vector<Point> out{at_underpass_height(arena, points.front())};
  std::vector<Crossing> crossings;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const Point& p = points[i];
    const Point& q = points[i + 1];
    const double dx = q.x - p.x;
    const double dz = q.z - p.z;
    crossings.clear();
    for (const qad::ArenaRelayUnderpass& underpass : arena.relay_underpasses) {
      if (underpass.route_samples.size() < 2) continue;
      const bool along_z = runs_along_z(underpass);
      for (const auto& s : underpass.route_samples) {
        // t is the fraction of the piece at which it meets the sample: from z 0 to z 10, a sample
        // at z 4 gives 0.4.
        double t = 0.0;
        if (along_z) {
          // A piece that hardly moves along the underpass has no single crossing with a sample,
          // and the division would be by almost zero.
          if (std::abs(dz) <= kTolerance) continue;
          t = (s.world_z - p.z) / dz;
        } else {
          if (std::abs(dx) <= kTolerance) continue;
          t = (s.world_x - p.x) / dx;
        }
        // The ends of the piece are left out because they are pushed separately with their own
        // heights. Written as a negation, the test also rejects NaN.
        if (!(t > kTolerance && t < 1.0 - kTolerance)) continue;
        Point c{p.x + t * dx, 0.0, p.z + t * dz};
        const double lateral = along_z ? std::abs(c.x - s.world_x) : std::abs(c.z - s.world_z);
        if (lateral > underpass.route_half_width) continue;
        const auto height = underpass_height(arena, c.x, c.z);
        if (!height) continue;
        c.y = *height;
        // Underpasses that meet, or samples that repeat, can produce the same point twice within
        // one piece.
        const bool seen = std::any_of(crossings.begin(), crossings.end(), [&](const Crossing& k) { return k.at == c; });
        if (!seen) crossings.push_back({t, c});
      }
    }
    // Crossings are found in underpass and sample order. Without sorting by t the conduit could
    // double back on itself.
    std::stable_sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& b) { return a.t < b.t; });
    for (const Crossing& k : crossings) out.push_back(k.at);
    out.push_back(at_underpass_height(arena, q));
  }
  return remove_consecutive_duplicates(out);
}

// The first hangar rooted at `socket_index` with its full power terminal, as
// terminal point and forward direction.
struct Terminal {
  Point at;
  double forward_x;
  double forward_z;
};

std::optional<Terminal> hangar_terminal(const qad::PreparedArenaData& arena, const qad::ArenaSocket& socket) {
  if (socket.kind != qad::ArenaSocketKind::HangarRoot) return std::nullopt;
  const auto hangar = std::find_if(arena.hangars.begin(), arena.hangars.end(),
                                   [&](const qad::ArenaHangar& h) { return h.root_socket_index == socket.index; });
  if (hangar == arena.hangars.end()) return std::nullopt;
  // All five values are read below, so one missing value means no terminal and the route keeps its
  // own end. Later hangars with the same root socket are not tried.
  if (!hangar->compiled_power_terminal_world_x || !hangar->compiled_power_terminal_world_y ||
      !hangar->compiled_power_terminal_world_z || !hangar->compiled_power_terminal_forward_x ||
      !hangar->compiled_power_terminal_forward_z) {
    return std::nullopt;
  }
  return Terminal{{static_cast<double>(*hangar->compiled_power_terminal_world_x),
                   static_cast<double>(*hangar->compiled_power_terminal_world_y),
                   static_cast<double>(*hangar->compiled_power_terminal_world_z)},
                  static_cast<double>(*hangar->compiled_power_terminal_forward_x),
                  static_cast<double>(*hangar->compiled_power_terminal_forward_z)};
}

}  // namespace

// Returns one route for each edge, in arena order; a single bad edge fails the whole call. An edge
// whose points collapse to one still gets a route, but without segments.
std::expected<std::vector<EdgeRoute>, RouteError> build_edge_routes(const qad::PreparedArenaData& arena) {
  const double tile = arena.tile_size;
  const double deck = kDeckHeightPerTile * tile;
  std::vector<EdgeRoute> routes;
  routes.reserve(arena.edges.size());
  for (const qad::ArenaPowerEdge& edge : arena.edges) {
    const std::uint64_t cell_end = std::uint64_t{edge.first_route_cell} + edge.route_cell_count;
    if (edge.from_socket_index >= arena.sockets.size() || edge.to_socket_index >= arena.sockets.size() ||
        cell_end > arena.edge_route_cell_indices.size()) {
      return std::unexpected(RouteError::InvalidEdge);
    }
    const qad::ArenaSocket& from = arena.sockets[edge.from_socket_index];
    const qad::ArenaSocket& to = arena.sockets[edge.to_socket_index];
    std::vector<Point> points;
    if (edge.route_cell_count > 1) {
      // The width divides the cell index below. Edges joined straight from socket to socket never
      // reach this test, so they work without a grid.
      if (arena.grid_width == 0) return std::unexpected(RouteError::EmptyGrid);
      points.reserve(edge.route_cell_count);
      for (std::uint64_t i = edge.first_route_cell; i < cell_end; ++i) {
        const std::uint32_t c = arena.edge_route_cell_indices[i];
        // Cells are numbered row by row and the half moves to the centre. With width 10 and tile
        // 4, cell 23 is column 3 of row 2, at x 14 and z 10.
        const double x = (static_cast<double>(c % arena.grid_width) + 0.5) * tile;
        const double z = (static_cast<double>(c / arena.grid_width) + 0.5) * tile;
        points.push_back({x, underpass_height(arena, x, z).value_or(deck), z});
      }
    } else {
      const auto socket_point = [&](const qad::ArenaSocket& s) {
        return Point{static_cast<double>(s.world_x), s.world_y ? static_cast<double>(*s.world_y) : deck,
                     static_cast<double>(s.world_z)};
      };
      points = {socket_point(from), socket_point(to)};
    }
    if (const auto terminal = hangar_terminal(arena, from)) {
      points = connect_terminal_beginning(terminal->at, terminal->forward_x, terminal->forward_z, points);
    }
    if (const auto terminal = hangar_terminal(arena, to)) {
      // connect_terminal_beginning works on the front of a list, so the route is turned round for
      // its far end and then turned back to keep the from-to direction.
      std::reverse(points.begin(), points.end());
      points = connect_terminal_beginning(terminal->at, terminal->forward_x, terminal->forward_z, points);
      std::reverse(points.begin(), points.end());
    }
    if (!arena.relay_underpasses.empty() && points.size() >= 2) points = underpass_breakpoints(arena, points);
    EdgeRoute route;
    route.edge_index = edge.index;
    if (points.size() >= 2) {
      // Segment numbers are 32-bit, so the count is checked before the cast below could wrap.
      if (points.size() - 1 > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(RouteError::TooManySegments);
      }
      route.segments.reserve(points.size() - 1);
      for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        route.segments.push_back({points[k], points[k + 1], static_cast<std::uint32_t>(k)});
      }
    }
    routes.push_back(std::move(route));
  }
  return routes;
}

}  // namespace qorv_game_product::arena_routes
