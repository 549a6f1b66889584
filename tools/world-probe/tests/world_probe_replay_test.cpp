// The real world-probe program over the views that do not follow the own
// ship: the replay of the recorded frames and its return to chase, the
// subject presses of the replay and observer views with their `subject`
// lines, and the elimination camera gliding to the own ship's remains and
// on to the killer.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "probe_run.h"

namespace world_probe_replay_test {
namespace {

using namespace world_probe_testing;

// The frame lines and the `subject` line after each, in order.
struct Shown {
  std::string view;
  V3 eye{};
  std::string fov;
  std::string near;
  std::string far;
  bool changed = false;
  std::string subject;  // empty when no subject line followed
};

std::vector<Shown> shown(const std::string& out) {
  std::vector<Shown> result;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("frame ", 0) == 0) {
      Shown s;
      s.view = field(line, "view");
      s.eye = triple(field(line, "eye"));
      s.fov = field(line, "fov");
      s.near = field(line, "near");
      s.far = field(line, "far");
      s.changed = field(line, "changed") == "true";
      result.push_back(s);
    } else if (line.rfind("subject ", 0) == 0 && !result.empty()) {
      result.back().subject = line.substr(8);
    }
  }
  return result;
}

// The owner's ship (3) and another (5), at rest.
const std::string kTwoShips =
    "owner 3\n"
    "ship 3 0 2 0 1 0 0 0\n"
    "ship 5 40 2 10 1 0 0 0 team=2\n";

TEST(WorldProbeReplay, TwentyRecordedFramesReplayAndThenReturnToChase) {
  // Each 0.05 s frame records one frame before the camera runs: the frame
  // that asks for the replay holds the ring's 19th or 20th frame.
  for (const int before : {18, 19}) {
    const auto outcome = run(kTwoShips + repeat("frame 0.05\n", before) + repeat("frame 0.05 view=6\n", 24));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<Shown> frames = shown(outcome.out);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(before + 24));
    const Shown& asked = frames[before];
    if (before == 18) {
      EXPECT_EQ(asked.view, "chase");
      EXPECT_FALSE(asked.changed);
      EXPECT_EQ(asked.subject, "");
      for (std::size_t i = before; i < frames.size(); ++i) EXPECT_EQ(frames[i].view, "chase") << i;
      continue;
    }
    // 20 frames of ticks 1..20: the replay starts at tick 1 and passes its
    // newest tick on the 20th frame after, one tick a frame.
    for (int i = 0; i < 20; ++i) {
      const Shown& f = frames[before + i];
      EXPECT_EQ(f.view, "replay") << i;
      EXPECT_EQ(f.subject, "3") << i;
      EXPECT_EQ(f.fov, "64") << i;
      EXPECT_EQ(f.near, "0.1") << i;
      EXPECT_FALSE(f.changed) << i;
    }
    const Shown& back = frames[before + 20];
    EXPECT_EQ(back.view, "chase");
    EXPECT_TRUE(back.changed);
    EXPECT_EQ(back.subject, "");
    EXPECT_EQ(back.fov, "60");
    EXPECT_NE(outcome.out.find("preference-write chase"), std::string::npos);
    for (std::size_t i = before + 21; i < frames.size(); ++i) EXPECT_EQ(frames[i].view, "chase") << i;
  }
}

TEST(WorldProbeReplay, TheSubjectKeysStepTheReplayAndTheObserver) {
  const std::string script = kTwoShips + repeat("frame 0.05\n", 25) +
                             "frame 0.05 view=6\n"
                             "frame 0.05 view=6 next\n"
                             "frame 0.05 view=6 next\n"
                             "frame 0.05 view=6 prev\n"
                             "frame 0.05 view=6 next prev\n"
                             "frame 0.016 view=5\n"
                             "frame 0.016 view=5 next\n"
                             "frame 0.016 view=5 prev\n"
                             "frame 0.016 view=5 prev\n"
                             "ship 3 0 2 0 1 0 0 0 hull=0\n"
                             "ship 5 40 2 10 1 0 0 0 team=2 hull=0\n"
                             "frame 0.016 view=5\n"
                             "frame 0.016 view=0\n";
  const auto outcome = run(script);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<Shown> frames = shown(outcome.out);
  ASSERT_EQ(frames.size(), 25u + 11u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"replay", "3"},   {"replay", "5"},   {"replay", "3"}, {"replay", "5"}, {"replay", "5"},
      // The observer goes on from the replay's ship.
      {"observer", "5"}, {"observer", "3"}, {"observer", "5"}, {"observer", "3"},
      // No ship with hull left: nothing observed.
      {"observer", "none"}, {"chase", ""},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(frames[25 + i].view, expected[i].first) << i;
    EXPECT_EQ(frames[25 + i].subject, expected[i].second) << i;
  }
  // The observer frames the followed ship with its own parameters.
  EXPECT_EQ(frames[25 + 5].fov, "68");
  EXPECT_EQ(frames[25 + 5].near, "0.1");
}

TEST(WorldProbeReplay, EliminatingTheOwnerGlidesToItsRemainsThenTurnsToTheKiller) {
  const std::string script = kTwoShips + repeat("frame 0.016\n", 30) +
                             "eliminate 3 attacker=5\n"
                             "ship 3 0 2 0 1 0 0 0 present=0\n" +
                             // A frame time of 0 holds the elimination's clock before the killer.
                             repeat("frame 0\n", 600) + repeat("frame 0.5\n", 8);
  const auto outcome = run(script);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<Shown> frames = shown(outcome.out);
  ASSERT_EQ(frames.size(), 638u);

  const V3 chase = frames[29].eye;  // the camera the elimination starts from
  const V3 rest{32.0, 34.0, 32.0};  // the remains at (0, 2, 0), plus 32 on every axis
  const auto expected_after = [&](int n) {
    const double left = std::pow(119.0 / 120.0, n);
    return V3{rest[0] + (chase[0] - rest[0]) * left, rest[1] + (chase[1] - rest[1]) * left,
              rest[2] + (chase[2] - rest[2]) * left};
  };
  for (const int n : {1, 2, 120, 600}) {
    const Shown& f = frames[29 + n];
    const V3 want = expected_after(n);
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(f.eye[axis], want[axis], 2e-3) << n << " axis " << axis;
    EXPECT_EQ(f.fov, "60") << n;
    EXPECT_EQ(f.near, "0.1") << n;
    EXPECT_EQ(f.far, "2600") << n;
  }
  // Past 2.8 s the camera moves on to the killer's ship at (40, 2, 10).
  const V3 killer_rest{72.0, 34.0, 42.0};
  const V3 last = frames.back().eye;
  for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(last[axis], killer_rest[axis], 1e-3) << axis;
}

}  // namespace
}  // namespace world_probe_replay_test
