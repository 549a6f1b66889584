#pragma once
// The conduit graph and route plan: from the edge routes, the canonical
// conduit pieces (a piece shared by several edges appears once), the
// junctions where pieces meet, and the measured geometry of every piece after
// shortening it at bay collars. Pure and deterministic; world units (metres)
// as f64, y up.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "qorv_game_product/arena/arena_routes.h"

namespace qorv_game_product::arena_routes {

// How far a canonical conduit piece is shortened at an end that meets no
// assembly and no underpass, in world units.
inline constexpr double kDefaultConduitInset = 4.75;
// Clearance kept inside a bay collar's extent, in world units.
inline constexpr double kBayCollarClearance = 0.25;

// One measured conduit piece: its centre after the insets, its length after
// the insets (never below 0), its heading in the ground plane (atan2(dz, dx))
// and its elevation, both in radians.
struct SegmentGeometryWire {
  double center_x = 0.0;
  double center_y = 0.0;
  double center_z = 0.0;
  double length = 0.0;
  double angle_radians = 0.0;
  double elevation_radians = 0.0;
  friend bool operator==(const SegmentGeometryWire&, const SegmentGeometryWire&) = default;
};

// One piece of one edge's own route.
struct EdgeSegmentWire {
  SegmentGeometryWire geometry;
  std::uint32_t edge_index = 0;
  std::uint32_t segment_index = 0;
  friend bool operator==(const EdgeSegmentWire&, const EdgeSegmentWire&) = default;
};

// One canonical conduit piece; `index` is its position in the plan.
struct SegmentWire {
  std::vector<std::uint32_t> incident_edge_indices;  // ascending
  SegmentGeometryWire geometry;
  std::uint32_t index = 0;
  friend bool operator==(const SegmentWire&, const SegmentWire&) = default;
};

// A point where canonical pieces meet; `renders` is false at assembly
// sockets and inside underpasses, where the structure hides the joint.
struct JunctionWire {
  std::vector<std::uint32_t> incident_edge_indices;  // ascending
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  std::uint32_t index = 0;
  bool renders = true;
  friend bool operator==(const JunctionWire&, const JunctionWire&) = default;
};

// What the arena presentation draws for the power conduits.
struct PowerRoutePlanWire {
  std::vector<EdgeSegmentWire> edge_segments;
  std::vector<SegmentWire> segments;
  std::vector<JunctionWire> junctions;
  friend bool operator==(const PowerRoutePlanWire&, const PowerRoutePlanWire&) = default;
};

// A canonical piece, stored lower point first (x, then z, then y by the
// total order of f64), with the edges running over it (no duplicates, in the
// order they were met).
struct SegmentKey {
  Point lower;
  Point higher;
  std::vector<std::uint32_t> edge_indices;
};

// A junction being gathered: its point and its edges (no duplicates).
struct JunctionAccumulator {
  Point at;
  std::vector<std::uint32_t> edge_indices;
};

struct CanonicalRoutes {
  std::vector<SegmentKey> segments;
  std::vector<JunctionAccumulator> junctions;
};

// Rounds the routes to whole units in x and z, splits pieces at every node
// lying on them and merges equal pieces.
CanonicalRoutes canonical_routes(std::span<const EdgeRoute> routes);

// Adds one endpoint with its edges: merged into a junction at exactly the
// same point, else appended as a new junction.
void merge_junction_edges(std::vector<JunctionAccumulator>& junctions, Point at,
                          std::span<const std::uint32_t> edge_indices);

// The distance by which a piece is shortened at its end (x, z), (ux, uz)
// being the piece's unit direction pointing away from that end.
std::expected<double, RouteError> terminal_inset(const qorv_arena_data::PreparedArenaData& arena, double x, double z,
                                                 double ux, double uz, double default_inset);

// The measured geometry of the piece from `start` to `end`.
std::expected<SegmentGeometryWire, RouteError> segment_geometry(const qorv_arena_data::PreparedArenaData& arena,
                                                                Point start, Point end, double default_inset);

// The whole plan from the edge routes; fails as a whole.
std::expected<PowerRoutePlanWire, RouteError> build_route_plan(const qorv_arena_data::PreparedArenaData& arena,
                                                               std::span<const EdgeRoute> routes);

// Edge routes and plan of an arena in one step.
std::expected<PowerRoutePlanWire, RouteError> build_route_plan(const qorv_arena_data::PreparedArenaData& arena);

}  // namespace qorv_game_product::arena_routes
