/*
 * Turns the polylines routed for each edge into the pieces a power grid is drawn from.
 * build_route_plan first emits every edge's own segments, then passes the same routes to
 * canonical_routes, which cuts them at shared points so that a stretch used by several edges comes
 * out once with all their indices. segment_geometry gives each piece its centre, length and
 * angles, and terminal_inset decides how far each end is trimmed. Output order follows input
 * order, and the indices in the plan are positions in its vectors. The first error ends the build
 * without a plan.
 */
#include "qorv_game_product/arena/route_plan.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "qorv_arena_data/prepared_arena.h"

namespace qorv_game_product::arena_routes {

namespace qad = qorv_arena_data;

namespace {

// x first, then z, then y, each by the total order of f64.
bool lower_than(const Point& a, const Point& b) {
  // std::strong_order places NaN and puts -0.0 before +0.0, so two points have one fixed order
  // where operator< could leave them unordered.
  if (const auto c = std::strong_order(a.x, b.x); c != 0) return c < 0;
  if (const auto c = std::strong_order(a.z, b.z); c != 0) return c < 0;
  return std::strong_order(a.y, b.y) < 0;
}

void add_missing(std::vector<std::uint32_t>& into, const std::uint32_t edge) {
  // A linear search keeps the list free of repeats in first-seen order; ascending() sorts it only
  // when the plan is written.
  if (std::find(into.begin(), into.end(), edge) == into.end()) into.push_back(edge);
}

std::vector<std::uint32_t> ascending(std::vector<std::uint32_t> edges) {
  std::sort(edges.begin(), edges.end());
  return edges;
}

// The socket standing at (x, z) with a deployed assembly, hangar roots aside.
const qad::ArenaSocket* assembly_socket_at(const qad::PreparedArenaData& arena, const double x, const double z) {
  for (const qad::ArenaSocket& socket : arena.sockets) {
    if (socket.kind == qad::ArenaSocketKind::HangarRoot || !socket.deployment_assembly_index) continue;
    // The match is a square of kTolerance on each side, height is ignored, and the first socket in
    // arena order wins.
    if (std::abs(socket.world_x - x) <= kTolerance && std::abs(socket.world_z - z) <= kTolerance) return &socket;
  }
  return nullptr;
}

// A route segment after rounding, still directed from a to b and not yet cut at the nodes on it.
struct CanonicalSegment {
  Point a;
  Point b;
  std::uint32_t edge_index;
};

}  // namespace

// Unites edge lists by exact position: a junction holding {1, 2} that is given {2, 3} ends as {1,
// 2, 3}. A new junction copies the list as it is, so the caller must pass one without repeats.
void merge_junction_edges(std::vector<JunctionAccumulator>& junctions, const Point at,
                          const std::span<const std::uint32_t> edge_indices) {
  for (JunctionAccumulator& junction : junctions) {
    if (junction.at == at) {
      for (const std::uint32_t edge : edge_indices) add_missing(junction.edge_indices, edge);
      return;
    }
  }
  junctions.push_back({at, std::vector<std::uint32_t>(edge_indices.begin(), edge_indices.end())});
}

CanonicalRoutes canonical_routes(const std::span<const EdgeRoute> routes) {
  const auto rounded = [](Point p) {
    // Halves round up on both sides of zero: 2.5 gives 3 and -2.5 gives -2. Whole x and z let the
    // collinearity test below compare with exactly zero; y keeps its fraction.
    p.x = std::floor(p.x + 0.5);
    p.z = std::floor(p.z + 0.5);
    return p;
  };
  std::vector<CanonicalSegment> pieces;
  for (const EdgeRoute& route : routes) {
    for (const EdgeSegment& segment : route.segments) {
      const Point a = rounded(segment.start);
      const Point b = rounded(segment.end);
      if (a == b) continue;
      pieces.push_back({a, b, route.edge_index});
    }
  }
  // The end points of all pieces are gathered before any piece is cut, so an early route is also
  // split where a later one ends on it.
  std::vector<Point> nodes;
  const auto add_node = [&](const Point& p) {
    if (std::find(nodes.begin(), nodes.end(), p) == nodes.end()) nodes.push_back(p);
  };
  for (const CanonicalSegment& piece : pieces) {
    add_node(piece.a);
    add_node(piece.b);
  }

  CanonicalRoutes canonical;
  struct OnPiece {
    double s;
    Point at;
  };
  std::vector<OnPiece> on_piece;
  for (const CanonicalSegment& piece : pieces) {
    const Point& a = piece.a;
    const Point& b = piece.b;
    const double dx = b.x - a.x;
    const double dz = b.z - a.z;
    const double length_squared = dx * dx + dz * dz;
    // A vertical piece has no horizontal length, and the height test below would divide by zero.
    if (length_squared == 0.0) continue;
    on_piece.clear();
    for (const Point& n : nodes) {
      // The cross product is zero only for nodes on the piece's line. s is the unscaled dot
      // product, 0 at a and length_squared at b. For a = (0, 0) and b = (4, 0), a node at (2, 0)
      // has s = 8 of 16, the middle.
      if (dz * (n.x - a.x) - dx * (n.z - a.z) != 0.0) continue;
      const double s = (n.x - a.x) * dx + (n.z - a.z) * dz;
      if (s < 0.0 || s > length_squared) continue;
      // The node must also lie at the piece's own height there. With y rising from 0 to 2, s = 8
      // of 16 expects 1, so a route passing well above or below does not cut this one.
      if (std::abs(n.y - (a.y + s * (b.y - a.y) / length_squared)) > kTolerance) continue;
      on_piece.push_back({s, n});
    }
    // Nodes with equal s differ only in height; the stable sort keeps them in node order, so the
    // result is repeatable.
    std::stable_sort(on_piece.begin(), on_piece.end(), [](const OnPiece& l, const OnPiece& r) { return l.s < r.s; });
    for (std::size_t i = 0; i + 1 < on_piece.size(); ++i) {
      const Point& p = on_piece[i].at;
      const Point& q = on_piece[i + 1].at;
      if (p == q) continue;
      // Ordering the ends drops the direction, so edges that run opposite ways along a stretch
      // share one key.
      const Point lower = lower_than(q, p) ? q : p;
      const Point higher = lower_than(q, p) ? p : q;
      const auto existing = std::find_if(canonical.segments.begin(), canonical.segments.end(), [&](const SegmentKey& k) {
        return k.lower == lower && k.higher == higher;
      });
      // With edge 1 from x = 0 to 4 and edge 2 from 2 to 6 on one line, the pieces are 0-2, 2-4
      // and 4-6, and 2-4 lists both edges.
      if (existing != canonical.segments.end()) {
        add_missing(existing->edge_indices, piece.edge_index);
      } else {
        canonical.segments.push_back({lower, higher, {piece.edge_index}});
      }
    }
  }
  for (const SegmentKey& key : canonical.segments) {
    merge_junction_edges(canonical.junctions, key.lower, key.edge_indices);
    merge_junction_edges(canonical.junctions, key.higher, key.edge_indices);
  }
  return canonical;
}

// Returns the length to trim from a segment end at (x, z). (ux, uz) must point from that end into
// the segment. A deployed socket takes precedence over an underpass, and the default applies when
// neither is there.
std::expected<double, RouteError> terminal_inset(const qad::PreparedArenaData& arena, const double x, const double z,
                                                 const double ux, const double uz, const double default_inset) {
  if (const qad::ArenaSocket* socket = assembly_socket_at(arena, x, z)) {
    const std::uint32_t product = *socket->deployment_assembly_index;
    if (product >= arena.infrastructure_products.size()) return std::unexpected(RouteError::MissingBayCollar);
    const auto& components = arena.infrastructure_products[product].components;
    const auto collar = std::find_if(components.begin(), components.end(), [](const qad::ArenaInfrastructureComponent& c) {
      return c.role == qad::ArenaInfrastructureRole::BayCollar;
    });
    if (collar == components.end()) return std::unexpected(RouteError::MissingBayCollar);
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // Distance from the collar's centre to its side along the direction. Half extents of 3000 and
    // 2000 mm with direction (0.6, 0.8) give 5 and 2.5, so the ray leaves through the z side at
    // 2.5. A component near zero never reaches its side and counts as infinity.
    const double a = std::abs(ux) > kTolerance ? (collar->local_half_extent_x_millimeters / 1000.0) / std::abs(ux) : kInfinity;
    const double b = std::abs(uz) > kTolerance ? (collar->local_half_extent_z_millimeters / 1000.0) / std::abs(uz) : kInfinity;
    // The lower bound of zero keeps a collar smaller than the clearance from lengthening the
    // segment.
    return std::max(std::min(a, b) - kBayCollarClearance, 0.0);
  }
  if (underpass_height(arena, x, z)) return 0.0;
  return default_inset;
}

std::expected<SegmentGeometryWire, RouteError> segment_geometry(const qad::PreparedArenaData& arena, const Point start,
                                                                const Point end, const double default_inset) {
  const double dx = end.x - start.x;
  const double dy = end.y - start.y;
  const double dz = end.z - start.z;
  const double horizontal = std::hypot(dx, dz);
  const double length = std::hypot(horizontal, dy);
  // Coinciding ends return here, before the divisions by length.
  if (length <= kTolerance) return SegmentGeometryWire{start.x, start.y, start.z, 0.0, std::atan2(dz, dx), 0.0};
  const double ux = dx / length;
  const double uy = dy / length;
  const double uz = dz / length;
  const auto i0 = terminal_inset(arena, start.x, start.z, ux, uz, default_inset);
  if (!i0) return std::unexpected(i0.error());
  // The far end looks back along the segment, so its direction is negated.
  const auto i1 = terminal_inset(arena, end.x, end.z, -ux, -uz, default_inset);
  if (!i1) return std::unexpected(i1.error());
  // The centre lies midway between the trimmed ends. From x = 0 to 10 with insets 2 and 1 the ends
  // are 2 and 9, the centre 5.5 and the length 7. Insets that overlap give length 0.
  return SegmentGeometryWire{((start.x + ux * *i0) + (end.x - ux * *i1)) / 2.0,
                             ((start.y + uy * *i0) + (end.y - uy * *i1)) / 2.0,
                             ((start.z + uz * *i0) + (end.z - uz * *i1)) / 2.0,
                             std::max(length - *i0 - *i1, 0.0),
                             std::atan2(dz, dx),
                             std::atan2(dy, horizontal)};
}

std::expected<PowerRoutePlanWire, RouteError> build_route_plan(const qad::PreparedArenaData& arena,
                                                               const std::span<const EdgeRoute> routes) {
  constexpr std::size_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();
  PowerRoutePlanWire plan;
  for (const EdgeRoute& route : routes) {
    for (const EdgeSegment& segment : route.segments) {
      // The default inset is zero here, but a bay collar still trims the end.
      const auto geometry = segment_geometry(arena, segment.start, segment.end, 0.0);
      if (!geometry) return std::unexpected(geometry.error());
      plan.edge_segments.push_back({*geometry, route.edge_index, segment.index});
    }
  }
  const CanonicalRoutes canonical = canonical_routes(routes);
  // Indices start at 0, so a count one above the largest 32-bit value still fits.
  if (canonical.segments.size() > kMaxIndex + 1 || canonical.junctions.size() > kMaxIndex + 1) {
    return std::unexpected(RouteError::TooManySegments);
  }
  plan.segments.reserve(canonical.segments.size());
  for (const SegmentKey& key : canonical.segments) {
    const auto geometry = segment_geometry(arena, key.lower, key.higher, kDefaultConduitInset);
    if (!geometry) return std::unexpected(geometry.error());
    plan.segments.push_back({ascending(key.edge_indices), *geometry, static_cast<std::uint32_t>(plan.segments.size())});
  }
  plan.junctions.reserve(canonical.junctions.size());
  for (const JunctionAccumulator& junction : canonical.junctions) {
    // A junction is kept in the plan but marked not visible where a deployed assembly or an
    // underpass stands.
    const bool hidden = assembly_socket_at(arena, junction.at.x, junction.at.z) != nullptr ||
                        underpass_height(arena, junction.at.x, junction.at.z).has_value();
    plan.junctions.push_back({ascending(junction.edge_indices), junction.at.x, junction.at.y, junction.at.z,
                              static_cast<std::uint32_t>(plan.junctions.size()), !hidden});
  }
  return plan;
}

std::expected<PowerRoutePlanWire, RouteError> build_route_plan(const qad::PreparedArenaData& arena) {
  const auto routes = build_edge_routes(arena);
  if (!routes) return std::unexpected(routes.error());
  return build_route_plan(arena, *routes);
}

}  // namespace qorv_game_product::arena_routes
