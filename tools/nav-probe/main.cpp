// nav-probe: the bots' navigation over the grid of a runtime arena document.
//   nav-probe ARENA route X1 Z1 X2 Z2            hops between the points, or none
//   nav-probe ARENA snap X Z                     the navigable cell the point snaps to, "c r", or none
//   nav-probe ARENA segment X1 Z1 X2 Z2          clear or blocked
//   nav-probe ARENA walk X1 Z1 X2 Z2 SPEED TICKS the waypoints of a point bot, one per tick
// Coordinates are world metres (x along X, z along Z). The arena is admitted
// first; a refusal is one line "nav-probe: <text>" on standard error (exit 1);
// a wrong command line or an unreadable file exits 2. See docs/nav-probe.md.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_simulation_ai/navigator.h"
#include "qorv_tool/tool_io.h"

namespace {

namespace ai = qorv_simulation_ai;

constexpr std::string_view kTool = "nav-probe";
constexpr std::string_view kSynopsis =
    "nav-probe ARENA route X1 Z1 X2 Z2 | snap X Z | segment X1 Z1 X2 Z2 | walk X1 Z1 X2 Z2 SPEED TICKS";

// The longest walk: one line per tick.
constexpr std::uint64_t kMaxTicks = 1'000'000;
// A walk replans an unsuccessful route after this many ticks, as bots do.
constexpr std::uint32_t kReplanTicks = 60;

std::optional<float> number(std::string_view text) {
  float value = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string format(float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

struct Request {
  std::string_view command;
  std::vector<ai::NavigationPoint> points;
  float speed = 0.0f;
  std::uint64_t ticks = 0;
};

// The number of arguments after ARENA that `command` takes; 0 for none known.
int arguments_of(std::string_view command) {
  if (command == "snap") return 3;
  if (command == "route" || command == "segment") return 5;
  if (command == "walk") return 7;
  return 0;
}

// Reads the numbers of a known command with the right argument count; an
// error text for a number that is not accepted.
std::optional<std::string> parse(char** argv, Request& request) {
  request.command = argv[2];
  const std::size_t points = request.command == "snap" ? 1 : 2;
  const bool walk = request.command == "walk";
  for (std::size_t i = 0; i < points; ++i) {
    const auto x = number(argv[3 + 2 * i]);
    const auto z = number(argv[4 + 2 * i]);
    if (!x || !z) return std::string("a coordinate is not a number");
    if (!std::isfinite(*x) || !std::isfinite(*z)) return std::string(ai::message(ai::NavigationError::NonFinitePoint));
    request.points.push_back({*x, *z});
  }
  if (walk) {
    const auto speed = number(argv[7]);
    if (!speed || !std::isfinite(*speed) || *speed < 0.0f) {
      return std::string("SPEED must be a finite number of metres per tick, 0 or more");
    }
    const auto ticks = count(argv[8]);
    if (!ticks || *ticks > kMaxTicks) return "TICKS must be a whole number from 0 to " + std::to_string(kMaxTicks);
    request.speed = *speed;
    request.ticks = *ticks;
  }
  return std::nullopt;
}

// A point bot that moves up to `speed` metres toward each waypoint per tick.
int walk(const ai::NavigationView& view, const Request& request) {
  ai::Navigator navigator;
  ai::NavigationPoint at = request.points[0];
  const ai::NavigationPoint goal = request.points[1];
  for (std::uint64_t tick = 0; tick < request.ticks; ++tick) {
    const auto w = navigator.waypoint(view, at, goal, tick, kReplanTicks);
    if (!w) return qorv_tool::fail(kTool, ai::message(w.error()), qorv_tool::kExitRefused);
    std::printf("%s %s\n", format(w->x).c_str(), format(w->z).c_str());
    const float dx = w->x - at.x;
    const float dz = w->z - at.z;
    const float distance = std::sqrt(dx * dx + dz * dz);
    if (distance <= request.speed) {
      at = *w;
    } else {
      const float share = request.speed / distance;
      at = {at.x + dx * share, at.z + dz * share};
    }
  }
  return qorv_tool::kExitOk;
}

int probe(const char* path, const Request& request) {
  const auto bytes = qorv_tool::read_bounded_text(path, qorv_arena_data::kelmap::kMaxRuntimeArenaBytes);
  if (!bytes) return qorv_tool::report(kTool, bytes.error());
  const auto arena = qorv_arena_data::arena::prepare(*bytes);
  if (!arena) return qorv_tool::fail(kTool, arena.error().message, qorv_tool::kExitRefused);
  const auto view = ai::NavigationView::try_new(ai::NavigationGrid::of(arena->data), arena->data.navigation, 1);
  if (!view) return qorv_tool::fail(kTool, ai::message(view.error()), qorv_tool::kExitRefused);

  if (request.command == "walk") return walk(*view, request);
  if (request.command == "snap") {
    const ai::GridCell at = ai::Navigator::interior_cell(*view, request.points[0]);
    const auto cell = ai::Navigator::nearest_walkable(*view, at);
    if (cell) {
      std::printf("%u %u\n", *cell % view->width(), *cell / view->width());
    } else {
      std::printf("none\n");
    }
    return qorv_tool::kExitOk;
  }
  if (request.command == "segment") {
    const bool clear = ai::Navigator::world_segment_clear(*view, request.points[0], request.points[1]);
    std::printf("%s\n", clear ? "clear" : "blocked");
    return qorv_tool::kExitOk;
  }
  ai::Navigator navigator;
  const auto hops = navigator.route_cost_cells_between(*view, request.points[0], request.points[1]);
  if (!hops) return qorv_tool::fail(kTool, ai::message(hops.error()), qorv_tool::kExitRefused);
  if (*hops) {
    std::printf("%u\n", **hops);
  } else {
    std::printf("none\n");
  }
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    if (argc < 3 || arguments_of(argv[2]) == 0 || argc != 2 + arguments_of(argv[2])) {
      return qorv_tool::usage(kSynopsis);
    }
    Request request;
    if (const auto problem = parse(argv, request)) return qorv_tool::fail(kTool, *problem, qorv_tool::kExitUsage);
    return probe(argv[1], request);
  });
}
