// Runs the real nav-probe program on the default arena and compares its
// answers with the navigator's own.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_simulation_ai/navigator.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace nav_probe_tool_test {
namespace {

namespace ai = qorv_simulation_ai;

// The fixture's own view and the program under test both read this one document, so a differing
// answer comes from the tool and not from the data.
const std::string kArena = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json";

// Runs the program once with `arguments` after its name; the tests check exit status, standard
// output and standard error separately.
qorv_testing::CapturedOutcome probe(const std::string& arguments) {
  return qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/nav-probe " + arguments);
}

// getline() drops each newline and adds no empty entry for a final one, so "a\nb\n" gives two
// lines and the size can be compared with a number of ticks.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class NavProbe : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static keeps the prepared arena alive until the program ends; arena_ points into it, so
    // every test of the suite can use the pointer without a teardown.
    static const auto prepared = qorv_arena_data::arena::prepare(qorv_testing::read_text(kArena));
    arena_ = &*prepared;
  }
  // Built with the same arguments as the tool's own view, the final 1 included. Change both
  // together, or the expected answers no longer describe the same navigation.
  ai::NavigationView view() const {
    return *ai::NavigationView::try_new(ai::NavigationGrid::of(arena_->data), arena_->data.navigation, 1);
  }
  // The root socket of hangar h, in metres, as the command line gives it.
  std::string root(std::size_t h) const {
    const auto& socket = arena_->data.sockets[arena_->data.hangars[h].root_socket_index];
    return std::to_string(socket.world_x) + " " + std::to_string(socket.world_z);
  }
  // Narrowed to float because the tool parses its coordinates as float; the navigator must get the
  // same values on both sides.
  ai::NavigationPoint root_point(std::size_t h) const {
    const auto& socket = arena_->data.sockets[arena_->data.hangars[h].root_socket_index];
    return {static_cast<float>(socket.world_x), static_cast<float>(socket.world_z)};
  }

  static const qorv_arena_data::PreparedArena* arena_;
};

const qorv_arena_data::PreparedArena* NavProbe::arena_ = nullptr;

TEST_F(NavProbe, RouteCountsTheHopsBetweenTheHangars) {
  ai::Navigator navigator;
  // The outer `*` unwraps the error layer; what remains is an optional that is empty when no route
  // exists, so the assertion below has to come before `*hops`.
  const auto hops = *navigator.route_cost_cells_between(view(), root_point(0), root_point(1));
  ASSERT_TRUE(hops);
  const auto r = probe(kArena + " route " + root(0) + " " + root(1));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::to_string(*hops) + "\n");
  // A route from a point to itself is found and costs 0 hops, which must not be printed as "none".
  EXPECT_EQ(probe(kArena + " route " + root(0) + " " + root(0)).out, "0\n");
}

TEST_F(NavProbe, SnapAndSegmentAnswerAsTheNavigator) {
  const ai::NavigationView v = view();
  struct Point {
    float x, z;
  };
  // Coordinates of a million metres are 125000 tiles of 8 m away from the origin, so snapping is
  // compared for far-off points as well as for ordinary ones.
  const Point points[] = {{-1e6f, -1e6f}, {190.5f, 130.0f}, {1e6f, 0.0f}, {200.0f, 35.0f}};
  for (const Point p : points) {
    SCOPED_TRACE(testing::Message() << p.x << " " << p.z);
    // to_chars() writes no terminator, so the limit of 31 leaves a byte for the zero. Its shortest
    // text reads back as the same float, so the tool gets exactly p.
    char x[32], z[32];
    *std::to_chars(x, x + 31, p.x).ptr = 0;
    *std::to_chars(z, z + 31, p.z).ptr = 0;
    const auto cell = ai::Navigator::nearest_walkable(v, ai::Navigator::interior_cell(v, {p.x, p.z}));
    // A cell is one index counted row by row: with a width of 10, index 23 is column 23 % 10 = 3
    // and row 23 / 10 = 2, printed "3 2".
    const std::string expected =
        cell ? std::to_string(*cell % v.width()) + " " + std::to_string(*cell / v.width()) : "none";
    const auto snapped = probe(kArena + " snap " + x + " " + z);
    EXPECT_EQ(snapped.status, 0) << snapped.err;
    EXPECT_EQ(snapped.out, expected + "\n");

    const bool clear = ai::Navigator::world_segment_clear(v, {p.x, p.z}, root_point(0));
    const auto segment = probe(kArena + " segment " + x + " " + z + " " + root(0));
    EXPECT_EQ(segment.status, 0) << segment.err;
    EXPECT_EQ(segment.out, clear ? "clear\n" : "blocked\n");
  }
  // A segment of no length at a hangar's root is clear.
  EXPECT_EQ(probe(kArena + " segment " + root(1) + " " + root(1)).out, "clear\n");
}

TEST_F(NavProbe, AWalkPrintsOneWaypointPerTickAndArrives) {
  // At 4 m per tick, 400 ticks allow up to 1600 m of travel, which has to cover the route between
  // the hangars.
  const auto first = probe(kArena + " walk " + root(0) + " " + root(1) + " 4 400");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  // The same command must give the same output, byte for byte.
  const auto second = probe(kArena + " walk " + root(0) + " " + root(1) + " 4 400");
  EXPECT_EQ(first.out, second.out);
  const auto waypoints = lines(first.out);
  // The bot goes on asking for a waypoint after it arrives, so the count is the full 400. The
  // assertion also guards the back() below.
  ASSERT_EQ(waypoints.size(), 400u);
  const ai::NavigationPoint goal = root_point(1);
  EXPECT_EQ(waypoints.back(), root(1));
  // Every waypoint before the goal is the centre of a cell (8 m tiles).
  const float tile = static_cast<float>(arena_->data.tile_size);
  for (const std::string& line : waypoints) {
    float x = 0, z = 0;
    std::istringstream(line) >> x >> z;
    // The goal is a socket's position, not a cell centre, so it is exempt from the check below.
    if (x == goal.x && z == goal.z) continue;
    // The centre of column 3 is at 3 * 8 + 4 = 28 m, and 28 / 8 = 3.5 leaves 0.5. Dividing by 8 is
    // exact in binary floating point, so plain equality works.
    EXPECT_EQ(std::fmod(x / tile, 1.0f), 0.5f) << line;
    EXPECT_EQ(std::fmod(z / tile, 1.0f), 0.5f) << line;
  }
  // Zero ticks is an accepted count and prints nothing.
  EXPECT_EQ(probe(kArena + " walk 0 0 10 10 1 0").out, "");
}

TEST_F(NavProbe, ACommandLineItCannotUseExitsTwo) {
  struct Case {
    std::string arguments;
    std::string err;
  };
  const std::string usage =
      "usage: nav-probe ARENA route X1 Z1 X2 Z2 | snap X Z | segment X1 Z1 X2 Z2 | walk X1 Z1 X2 Z2 SPEED TICKS\n";
  // The usage cases fail on the argument count or command before any number is read. Later ones
  // reach parse(): "2x" has text left over, "nan" and "inf" parse but are not finite, and "-3"
  // fails because an unsigned number takes no minus sign. The last case parses and fails on
  // opening the file.
  const Case cases[] = {
      {"", usage},
      {kArena, usage},
      {kArena + " fly 1 2", usage},
      {kArena + " snap 1", usage},
      {kArena + " route 1 2 3", usage},
      {kArena + " walk 1 2 3 4 5", usage},
      {kArena + " snap 1 north", "nav-probe: a coordinate is not a number\n"},
      {kArena + " snap 1 2x", "nav-probe: a coordinate is not a number\n"},
      {kArena + " segment 1 2 nan 4", "nav-probe: navigation point must be finite\n"},
      {kArena + " route inf 2 3 4", "nav-probe: navigation point must be finite\n"},
      {kArena + " walk 1 2 3 4 -1 10", "nav-probe: SPEED must be a finite number of metres per tick, 0 or more\n"},
      {kArena + " walk 1 2 3 4 1 1000001", "nav-probe: TICKS must be a whole number from 0 to 1000000\n"},
      {kArena + " walk 1 2 3 4 1 -3", "nav-probe: TICKS must be a whole number from 0 to 1000000\n"},
      {"/nonexistent/arena.json snap 1 2", "nav-probe: /nonexistent/arena.json: no such file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto r = probe(c.arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(NavProbe, ADocumentThatIsNotAnArenaIsRefused) {
  const std::string path = testing::TempDir() + "nav-probe-not-an-arena.json";
  {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the program opens it.
    std::ofstream(path) << "{\"schemaVersion\":1}";
  }
  const auto r = probe(path + " snap 1 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("nav-probe: ")) << r.err;
  // The first newline is also the last character, so the refusal is exactly one line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  std::remove(path.c_str());
}

}  // namespace

}  // namespace nav_probe_tool_test
