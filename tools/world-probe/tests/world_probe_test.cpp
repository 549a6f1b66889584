// The real world-probe program over scripts: the world presentation's
// camera in open space in each view, view cycling and the forced tactical
// view, the chase lag of a moving ship at several frame rates, the impact
// sound of a hard hit, the stored camera preference, the replay ring, the
// scene-retiring line, and a refused script.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "probe_run.h"

namespace world_probe_test {
namespace {

using namespace world_probe_testing;

struct Frame {
  std::string view;
  V3 eye{};
  V3 target{};
  double fov = 0.0;
  bool changed = false;
};

std::vector<Frame> frames(const std::string& out) {
  std::vector<Frame> result;
  for (const auto& line : lines_starting(out, "frame ")) {
    Frame f;
    f.view = field(line, "view");
    if (!f.view.empty()) {
      f.eye = triple(field(line, "eye"));
      f.target = triple(field(line, "target"));
      f.fov = std::stod(field(line, "fov"));
      f.changed = field(line, "changed") == "true";
    }
    result.push_back(f);
  }
  return result;
}

// A yaw of `degrees` about the vertical, as the script's QW QX QY QZ.
std::string yaw_quaternion(double degrees) {
  const double half = degrees * 3.14159265358979323846 / 360.0;
  std::ostringstream s;
  s.precision(9);
  s << std::cos(half) << " 0 " << std::sin(half) << " 0";
  return s.str();
}

// `v` in the frame of a ship turned `degrees` about the vertical.
V3 yawed(double degrees, const V3& v) {
  const double a = degrees * 3.14159265358979323846 / 180.0;
  return {v[0] * std::cos(a) + v[2] * std::sin(a), v[1], -v[0] * std::sin(a) + v[2] * std::cos(a)};
}

V3 add(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

void expect_near(const V3& actual, const V3& expected, double tolerance, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " axis " << i;
}


TEST(WorldProbe, EachViewSettlesOnItsFramingInOpenSpace) {
  // A ship turned 40 degrees, at rest; the pivot is 3.2 above it.
  const double yaw = 40.0;
  const V3 ship{12.0, 4.0, -7.0};
  const V3 pivot = add(ship, {0.0, 3.2, 0.0});
  const std::string script = "owner 2\nship 2 12 4 -7 " + yaw_quaternion(yaw) + "\n" +
                             repeat("frame 0.016666668\n", 360) + repeat("frame 0.016666668 view=1\n", 360) +
                             repeat("frame 0.016666668 view=3\n", 360);
  const auto outcome = run(script);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto f = frames(outcome.out);
  ASSERT_EQ(f.size(), 1080u);

  const Frame& chase = f[359];
  EXPECT_EQ(chase.view, "chase");
  expect_near(chase.eye, add(pivot, yawed(yaw, {0.0, 10.5, -30.0})), 0.01, "chase eye");
  expect_near(chase.target, add(pivot, yawed(yaw, {0.0, 0.0, 34.0})), 0.01, "chase target");

  const Frame& close = f[719];
  EXPECT_EQ(close.view, "close-chase");
  expect_near(close.eye, add(pivot, yawed(yaw, {0.0, 6.5, -18.0})), 0.01, "close eye");
  expect_near(close.target, add(pivot, yawed(yaw, {0.0, 0.0, 24.0})), 0.01, "close target");

  const Frame& tactical = f[1079];
  EXPECT_EQ(tactical.view, "tactical");
  expect_near(tactical.eye, add(pivot, yawed(yaw, {0.0, 94.0, -16.0})), 0.01, "tactical eye");
  expect_near(tactical.target, add(pivot, yawed(yaw, {0.0, 0.0, 32.0})), 0.01, "tactical target");
}

TEST(WorldProbe, CyclingWithoutACockpitAndTheForcedTacticalView) {
  const auto outcome = run_file(kData / "cycle_and_force.txt");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto f = frames(outcome.out);
  ASSERT_EQ(f.size(), 9u) << outcome.out;
  const struct {
    const char* view;
    bool changed;
  } expected[] = {
      {"chase", false},        // settled
      {"close-chase", false},  // cycled: close chase is not stored
      {"tactical", true},      // cycled
      {"chase", true},         // cycled back round, the cockpit skipped
      {"close-chase", false},  // cycled
      {"tactical", false},     // forced: nothing stored
      {"tactical", false},     // still forced
      {"close-chase", false},  // released: the saved view returns
      {"close-chase", false},
  };
  for (std::size_t i = 0; i < f.size(); ++i) {
    EXPECT_EQ(f[i].view, expected[i].view) << "frame " << i + 1;
    EXPECT_EQ(f[i].changed, expected[i].changed) << "frame " << i + 1;
  }
  // Only the changes to chase and tactical are stored, in order.
  EXPECT_EQ(lines_starting(outcome.out, "preference-write "),
            (std::vector<std::string>{"preference-write tactical", "preference-write chase"}));
}

TEST(WorldProbe, AMovingShipLeadsTheChaseEyeByOneMetreAtAnyFrameRate) {
  for (const int hz : {30, 60, 120}) {
    const double dt = 1.0 / hz;
    std::ostringstream script;
    script.precision(9);
    script << "owner 0\n";
    const int count = 4 * hz;
    for (int i = 0; i < count; ++i) {
      script << "ship 0 0 0 " << 30.0 * dt * i << " 1 0 0 0 vel=0,0,30\nframe " << static_cast<float>(dt) << "\n";
    }
    const auto outcome = run(script.str());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto f = frames(outcome.out);
    ASSERT_EQ(f.size(), static_cast<std::size_t>(count));
    for (int i = count - hz / 2; i < count; ++i) {
      const double ship_z = 30.0 * dt * i;
      EXPECT_NEAR(ship_z - f[i].eye[2] - 30.0, 1.0, 0.01) << hz << " Hz, frame " << i;
      EXPECT_NEAR(f[i].eye[1], 3.2 + 10.5, 0.01) << hz << " Hz, frame " << i;
    }
  }
}

TEST(WorldProbe, AHardHitOnTheShieldIsHeardAsAnImpact) {
  // Tick 2 reports a new collision at 18 m/s and a shield 1 lower: the
  // impact's strength is 250 + 250 x 1/12 permille.
  const auto outcome = run(
      "owner 5\nship 5 100 0 200 1 0 0 0\nfacts on\n"
      "frame 0.016666668 sample=1,1000,1000,1,0,0\n"
      "frame 0.016666668 sample=2,990,1000,1,180,0\n"
      "frame 0.016666668 sample=3,990,1000,1,0,0\n");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto impacts = lines_starting(outcome.out, "fact kind=4 ");
  ASSERT_EQ(impacts.size(), 1u) << outcome.out;
  EXPECT_EQ(field(impacts[0], "id"), "6");
  EXPECT_EQ(field(impacts[0], "mode"), "1");
  EXPECT_EQ(field(impacts[0], "v0"), "18");
  EXPECT_EQ(field(impacts[0], "v1"), "0.271");
  EXPECT_EQ(field(impacts[0], "vec"), "18,0,0");
  // The impact follows the second frame's line.
  const std::size_t second = outcome.out.find("frame 2 ");
  const std::size_t third = outcome.out.find("frame 3 ");
  const std::size_t impact = outcome.out.find("fact kind=4 ");
  EXPECT_LT(second, impact);
  EXPECT_LT(impact, third);
}

TEST(WorldProbe, OnlyTheExactTacticalPreferenceLoadsTheTacticalView) {
  const struct {
    const char* stored;
    const char* view;
  } cases[] = {{"tactical", "tactical"}, {"Tactical", "chase"}, {"tactical ", "chase"}, {"close-chase", "chase"}};
  for (const auto& c : cases) {
    const auto outcome =
        run(std::string("owner 1\nship 1 0 0 0 1 0 0 0\npreference ") + c.stored + "\nframe 0.016666668\n");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto f = frames(outcome.out);
    ASSERT_EQ(f.size(), 1u) << outcome.out;
    EXPECT_EQ(f[0].view, c.view) << "'" << c.stored << "'";
    EXPECT_TRUE(lines_starting(outcome.out, "preference-write ").empty()) << outcome.out;
  }
}

TEST(WorldProbe, TheReplayRingAndTheSceneRetiringLine) {
  // 0.5 s at 60 Hz is ten periods of the 20 Hz replay clock; the dropped
  // ship leaves the newest frame.
  const auto outcome = run("owner 1\nship 1 0 0 0 1 0 0 0\nship 2 0 0 40 1 0 0 0 team=2\nreplay\n" +
                           repeat("frame 0.016666668\n", 30) + "drop 2\n" + repeat("frame 0.016666668\n", 3) +
                           "replay\nreset\nreplay\nretire\nframe 0.016666668\n");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto replays = lines_starting(outcome.out, "replay ");
  ASSERT_EQ(replays.size(), 3u) << outcome.out;
  EXPECT_EQ(replays[0], "replay frames=0 newest=0 subjects=0");
  EXPECT_EQ(field(replays[1], "subjects"), "1") << replays[1];
  EXPECT_GE(std::stoul(field(replays[1], "frames")), 10u) << replays[1];
  EXPECT_EQ(field(replays[1], "newest"), field(replays[1], "frames")) << replays[1];
  EXPECT_EQ(replays[2], "replay frames=0 newest=0 subjects=0");
  EXPECT_EQ(lines_starting(outcome.out, "log world-presentation [world-presentation] phase=scene-retiring "),
            (std::vector<std::string>{"log world-presentation [world-presentation] phase=scene-retiring "
                                      "event=projectile-launch spawned=0 active=0 retired=0 evictedAtCapacity=0 "
                                      "duplicatePresented=0"}));
}

TEST(WorldProbe, ARefusedScriptPrintsNothing) {
  const auto outcome = run("owner 1\nship 1 0 0 0 1 0 0 0\nframe 0.016666668\nframe fast\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "world-probe: line 4: bad number 'fast'\n");

  // Assets that cannot be read end the run where they are first needed,
  // after what was printed before.
  const auto no_ship = qorv_testing::run_captured(kTool + " --assets /nonexistent " + (kData / "cycle_and_force.txt").string());
  EXPECT_EQ(no_ship.status, 0) << "without the ship installed nothing is read: " << no_ship.err;
  qorv_testing::ScratchDirectory dir;
  std::ofstream(dir.path() / "probe.txt") << "installed 0\nframe 0.1\ninstalled 1\nframe 0.1\n";
  const auto unread = qorv_testing::run_captured(kTool + " --assets /nonexistent " + (dir.path() / "probe.txt").string());
  EXPECT_EQ(unread.status, 2);
  EXPECT_EQ(lines_starting(unread.out, "frame ").size(), 1u) << unread.out;
  EXPECT_NE(unread.err.find("/nonexistent/models/ship/re-d2-erozivadev/ship.runtime.json"), std::string::npos)
      << unread.err;
  const auto no_arena = run("arena no-such-arena\n");
  EXPECT_EQ(no_arena.status, 2);
  EXPECT_NE(no_arena.err.find("maps/no-such-arena.runtime-arena.json"), std::string::npos) << no_arena.err;

  const auto missing = qorv_testing::run_captured(kTool + " /nonexistent/probe.txt");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  const auto usage = qorv_testing::run_captured(kTool);
  EXPECT_EQ(usage.status, 2);
}

}  // namespace

}  // namespace world_probe_test
