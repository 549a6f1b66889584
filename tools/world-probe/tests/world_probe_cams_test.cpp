// The real world-probe program over the deployment shots and the cockpit
// view: the relay's match deploying on rift-crucible plays the cinematic
// past the enemy hangar (placed from the arena file's pad and chase
// volume), its three phases logged in order as the countdown runs down,
// and the hand-off once the match runs; a live owner in the cockpit view
// sees from the ship's eye anchor with the player's field of view and
// impact motion.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "probe_run.h"
#include "qorv_arena_data/arena.h"

namespace world_probe_cams_test {
namespace {

using namespace world_probe_testing;

void expect_near(const V3& actual, const V3& expected, const std::string& what, double tolerance = 0.01) {
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " component " << i;
}

// The printed camera of the `index`-th frame line (from 0).
struct Shot {
  std::string view;
  V3 eye{};
  V3 target{};
  double fov = 0.0;
  double near = 0.0;
  double far = 0.0;
};
Shot shot(const std::string& out, std::size_t index) {
  const auto lines = lines_starting(out, "frame ");
  if (index >= lines.size()) return {};
  const std::string& line = lines[index];
  Shot s;
  s.view = field(line, "view");
  if (s.view.empty()) return s;
  s.eye = triple(field(line, "eye"));
  s.target = triple(field(line, "target"));
  s.fov = std::stod(field(line, "fov"));
  s.near = std::stod(field(line, "near"));
  s.far = std::stod(field(line, "far"));
  return s;
}

qorv_arena_data::PreparedArena rift_crucible() {
  std::ifstream in(kAssets + "/maps/rift-crucible.runtime-arena.json");
  std::stringstream text;
  text << in.rdbuf();
  auto arena = qorv_arena_data::arena::prepare(text.str());
  if (!arena) throw std::runtime_error("rift-crucible did not prepare");
  return std::move(*arena);
}

// Team 1's owner on its own pad, an enemy on team 2's, the match deploying.
const std::string kDeploying =
    "arena rift-crucible\n"
    "owner 0\n"
    "ship 0 120 0 144 1 0 0 0 team=1\n"
    "ship 1 1032 0 144 1 0 0 0 team=2\n"
    "deploy 8000\n";

TEST(WorldProbeCams, ADeployingMatchPlaysTheCinematicPastTheEnemyHangarThenHandsOverToTheChase) {
  // 8000 ms left, then 3 s and 3 s more (5000: the allied shot, 2000: the
  // player's ship), then the match runs.
  const auto run_out = run(kDeploying + "frame 0\nframe 3\nframe 3\nlive\nframe 0.016\n");
  ASSERT_EQ(run_out.status, 0) << run_out.err;
  const std::string& out = run_out.out;

  // The enemy hangar's anchor: team B's first pad framed from the arena's
  // "hangar-b/hangar-chase" volume, its centre on the deck and its forward.
  const auto arena = rift_crucible();
  const auto& data = arena.data;
  const auto hangar = std::find_if(data.hangars.begin(), data.hangars.end(),
                                   [](const auto& h) { return h.team_slot == "team-b"; });
  ASSERT_NE(hangar, data.hangars.end());
  const auto volume = std::find_if(data.camera_volumes.begin(), data.camera_volumes.end(),
                                   [&](const auto& v) { return v.id == hangar->id + "/hangar-chase"; });
  ASSERT_NE(volume, data.camera_volumes.end());
  const auto& pad = hangar->staging_pads.at(0);
  const V3 h_anchor{double(volume->center_x), double(pad.world_y.value_or(0)), double(volume->center_z)};
  double fx = pad.facing_x;
  double fz = pad.facing_z;
  if (volume->forward_x && volume->forward_z) {
    fx = *volume->forward_x;
    fz = *volume->forward_z;
  }
  const double l = std::hypot(fx, fz);
  const V3 h{fx / l, 0.0, fz / l};
  const V3 r{h[2], 0.0, -h[0]};
  const double extent = std::max(double(data.grid_width) * data.tile_size, double(data.grid_height) * data.tile_size);
  const double far_plane = std::max(10000.0, 1.7320508 * std::max(2400.0, 2.0 * std::max(1.0, extent)) + 160.0);

  const Shot first = shot(out, 0);
  expect_near(first.eye, {h_anchor[0] + 150 * h[0] + 58 * r[0], h_anchor[1] + 64, h_anchor[2] + 150 * h[2] + 58 * r[2]},
              "first eye");
  expect_near(first.target, {h_anchor[0] + 22 * h[0], h_anchor[1] + 12, h_anchor[2] + 22 * h[2]}, "first target");
  EXPECT_EQ(first.fov, 60.0);
  EXPECT_EQ(first.near, 0.25);
  EXPECT_NEAR(first.far, far_plane, 0.01);

  EXPECT_EQ(lines_starting(out, "log power-grid-runtime [power-grid-runtime] initial deployment staged admitted=2 queued=0 "
                                "presented=0")
                .size(),
            1u)
      << out;
  EXPECT_EQ(lines_starting(out, "log deployment-cinematic [deployment-cinematic] started arena=rift-crucible "
                                "alliedSlot=team-a enemySlot=team-b duration=8.0 deterministic=true "
                                "simulationContinues=true")
                .size(),
            1u)
      << out;
  std::vector<std::string> phases;
  for (const auto& line : lines_starting(out, "log deployment-cinematic [deployment-cinematic] phase=")) {
    phases.push_back(field(line, "phase"));
    EXPECT_EQ(field(line, "arena"), "rift-crucible") << line;
    EXPECT_EQ(field(line, "camera"), "deployment-camera") << line;
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"enemy-hangar", "allied-hangar", "player-ship"})) << out;
  // Past 960 ms of the countdown each ship is announced once.
  EXPECT_EQ(lines_starting(out, "log power-grid-runtime [power-grid-runtime] ship materialized actor=player-").size(), 2u)
      << out;

  // Live: the chase camera, reached without a jump.
  const Shot live = shot(out, 3);
  EXPECT_EQ(live.view, "chase");
  EXPECT_EQ(live.near, 0.25);
  EXPECT_EQ(lines_starting(out, "log deployment-cinematic [deployment-cinematic] handoff camera=camera1 "
                                "poseMatched=true positionError=0 orientationError=0")
                .size(),
            1u)
      << out;
  EXPECT_EQ(
      lines_starting(out, "log power-grid-runtime [power-grid-runtime] authoritative simulation active").size(), 1u)
      << out;
}

// A live owner's ship, its authority record alive with full armour.
const std::string kLiveOwner =
    "owner 2\n"
    "ship 2 10 20 30 1 0 0 0\n";
std::string cockpit_frame(int tick, int armour10, const std::string& options) {
  return "frame 0.016666668 view=4 sample=" + std::to_string(tick) + ",1000," + std::to_string(armour10) + ",1,0,0 " +
         options + "\n";
}

TEST(WorldProbeCams, TheCockpitViewSeesFromTheShipsEyeAnchorWithThePlayersSettings) {
  // The default ship's eye anchor at (0, 0.75, 1.375), looking ahead.
  const auto run_out = run(kLiveOwner + cockpit_frame(1, 1000, "") + cockpit_frame(2, 1000, "fov=130"));
  ASSERT_EQ(run_out.status, 0) << run_out.err;
  const Shot first = shot(run_out.out, 0);
  EXPECT_EQ(first.view, "cockpit") << run_out.out;
  expect_near(first.eye, {10.0, 20.75, 31.375}, "eye", 1e-5);
  expect_near(first.target, {10.0, 20.75, 32.375}, "target", 1e-5);
  EXPECT_EQ(first.fov, 60.0);  // the setting 0 counts as 60
  EXPECT_EQ(first.near, 0.025);
  EXPECT_EQ(shot(run_out.out, 1).fov, 100.0);

  // A hit on the ship moves the head by the impact motion; none at 0 %.
  for (const int kick : {0, 100}) {
    const auto hit = run(kLiveOwner + cockpit_frame(1, 1000, "") + cockpit_frame(2, 1000, "") +
                         cockpit_frame(3, 600, "kick=" + std::to_string(kick)));
    ASSERT_EQ(hit.status, 0) << hit.err;
    const Shot shaken = shot(hit.out, 2);
    EXPECT_EQ(shaken.view, "cockpit") << hit.out;
    const double moved = std::hypot(shaken.eye[0] - 10.0, shaken.eye[1] - 20.75, shaken.eye[2] - 31.375);
    if (kick == 0) {
      EXPECT_EQ(moved, 0.0) << hit.out;
    } else {
      EXPECT_GT(moved, 0.001) << hit.out;
      EXPECT_LT(moved, 0.08 * std::sqrt(3.0) + 1e-6) << hit.out;
    }
  }

  // Without the ship's model, or with the owner's record down, the chase
  // camera is seen.
  const auto uninstalled = run("installed 0\n" + kLiveOwner + cockpit_frame(1, 1000, ""));
  EXPECT_EQ(shot(uninstalled.out, 0).view, "chase") << uninstalled.out;
  const auto down = run(kLiveOwner + cockpit_frame(1, 0, ""));
  EXPECT_EQ(shot(down.out, 0).view, "chase") << down.out;
}

TEST(WorldProbeCams, TheNewLinesAndOptionsAreRefusedWhenMalformed) {
  const std::pair<const char*, const char*> cases[] = {
      {"deploy", "'deploy' takes MS"},
      {"deploy -5", "bad integer '-5'"},
      {"live now", "'live' takes no arguments"},
      {"frame 0.1 fov=300", "bad integer '300'"},
      {"frame 0.1 kick=x", "bad integer 'x'"},
  };
  for (const auto& [line, reason] : cases) {
    const auto outcome = run(std::string(line) + "\n");
    EXPECT_EQ(outcome.status, 1) << line;
    EXPECT_EQ(outcome.err, std::string("world-probe: line 1: ") + reason + "\n") << line;
    EXPECT_TRUE(outcome.out.empty()) << line;
  }
}

}  // namespace
}  // namespace world_probe_cams_test
