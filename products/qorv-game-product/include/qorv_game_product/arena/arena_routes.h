#pragma once
// Power-conduit routes: one polyline per power edge of a prepared arena,
// raised to deck height, bent through relay underpasses and attached to the
// hangars' power terminals. Pure and deterministic; runs on whichever thread
// prepares an arena candidate. Coordinates are world units (metres) as f64,
// x and z on the ground plane, y up.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qorv_arena_data {
struct PreparedArenaData;
}

namespace qorv_game_product::arena_routes {

// Every positional tolerance of the routes, in world units.
inline constexpr double kTolerance = 0.01;
// Deck height as a fraction of the tile size.
inline constexpr double kDeckHeightPerTile = 0.171;

struct Point {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};

// One straight piece of an edge's route; `index` is its position in the route.
struct EdgeSegment {
  Point start;
  Point end;
  std::uint32_t index = 0;
  friend bool operator==(const EdgeSegment&, const EdgeSegment&) = default;
};

// The route of one power edge, in the arena's edge order.
struct EdgeRoute {
  std::vector<EdgeSegment> segments;
  std::uint32_t edge_index = 0;
  friend bool operator==(const EdgeRoute&, const EdgeRoute&) = default;
};

// Why a route plan cannot be built; any of them refuses the arena.
enum class RouteError : std::uint8_t {
  InvalidEdge,          // a socket index or route cell span outside its table
  EmptyGrid,            // a grid width of 0
  TooManySegments,      // a route, segment or junction count beyond u32
  MissingBayCollar,     // an assembly socket whose product is missing or has no bay collar
};

// Fixed English text of a route error.
std::string_view route_error_text(RouteError error);

// Height of the first relay underpass whose band and sample span hold the
// plan point (x, z), or nothing outside every underpass.
std::optional<double> underpass_height(const qorv_arena_data::PreparedArenaData& arena, double x, double z);

// Attaches a route to a hangar power terminal `terminal` facing (forward_x,
// forward_z): the route starts at the terminal and turns once at a corner
// before the first point ahead of it; points behind the terminal are dropped.
std::vector<Point> connect_terminal_beginning(Point terminal, double forward_x, double forward_z,
                                              std::span<const Point> points);

// Drops every point exactly equal to the point kept before it.
std::vector<Point> remove_consecutive_duplicates(std::span<const Point> points);

// One route per power edge, in edge order; fails as a whole.
std::expected<std::vector<EdgeRoute>, RouteError> build_edge_routes(const qorv_arena_data::PreparedArenaData& arena);

}  // namespace qorv_game_product::arena_routes
