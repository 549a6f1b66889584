// The hover-glide scenario's authority side on a real match over Bullet: the local ship flown off the
// hover-glide course by the client's shaping (forward while measuring, for 300 ticks) passes; the judgement's
// bounds on evidence gathered sample by sample.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "authority_host.h"
#include "course_map.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/rendered_authority/acceptance/hover_glide.h"

namespace qorv_server::rendered_authority {
namespace {

namespace glide = hover_glide;

// Checks the hover-glide scenario at two levels: whole runs on a live match, and the pass rule
// alone on hand-made evidence. In a run each update ticks the match and then calls advance(),
// which arms once the ship is active, gathers evidence on every later call, and at 360 frames
// writes a measured line followed by a verdict. advance() returns true for failure, while success
// shows in finished(). The judgement tests skip the match and feed record() and passes() directly.
class HoverGlideRun : public server_test::CourseRun<server_test::AuthorityHost> {
 protected:
  void SetUp() override { start("hover-glide"); }

  // One authority update as the client drives it: forward while measuring for the first 300 ticks since
  // arming, one tick, the advance.
  bool update(HoverGlideAcceptance& scenario) {
    // active() is still false on the first update, so that tick runs without forward and the
    // advance after it arms the scenario. Forward is then held while the count reads 0 to 299,
    // which makes 300 ticks, and the last 60 are flown without it. The tick has to come before the
    // advance, which looks at the state that the tick leaves.
    tick_holding_forward(scenario.active() && scenario.ticks_since_armed() < 300);
    return scenario.advance(host, match->runtime());
  }
  // Hides the base class's lines(category) for this fixture, so the qualified call is needed to
  // reach it.
  std::vector<std::string> lines() const { return CourseRun::lines("hover-glide"); }
};

TEST_F(HoverGlideRun, LaunchesOnceAndGlidesThePassedCourse) {
  HoverGlideAcceptance scenario(0);
  bool failed = false;
  // A passing run takes 361 updates, one to arm and 360 to measure. The limit of 400 only stops a
  // run that never reaches a verdict.
  for (int n = 0; n < 400 && !scenario.finished() && !failed; ++n) failed = update(scenario);
  const auto written = lines();
  ASSERT_FALSE(failed) << ::testing::PrintToString(written);
  ASSERT_TRUE(scenario.finished()) << ::testing::PrintToString(written);
  ASSERT_EQ(written.size(), 2u) << ::testing::PrintToString(written);
  EXPECT_TRUE(written[0].starts_with("[hover-glide] measured arena=fixtures/hover-glide frames=360 ")) << written[0];
  // The verdict repeats the measured figures word for word, so both lines come from the same
  // evidence.
  EXPECT_EQ(written[1], "[hover-glide] passed " + written[0].substr(std::string("[hover-glide] measured ").size()));
  EXPECT_TRUE(written[1].ends_with(" surfaceLaunches=1 surfaceAirborne=true finalSurfaceLaunches=1")) << written[1];
  EXPECT_NE(written[1].find(" startSupport=-15 highestSupport=9 "), std::string::npos) << written[1];
  // Armed at the first update; the client held forward for the first 300 of the 360 ticks since.
  EXPECT_EQ(scenario.ticks_since_armed(), 360u);
  EXPECT_FALSE(scenario.active());
  // Done is final: nothing more is sampled or written.
  EXPECT_FALSE(update(scenario));
  EXPECT_EQ(scenario.evidence().frames, 360u);
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(HoverGlideRun, ShipLeftStandingFailsAndRepeatsItsVerdict) {
  HoverGlideAcceptance scenario(0);
  // Arms on the ship as it stands, with no tick before it. This call adds no frame, which is why
  // 359 quiet ticks and one more are needed to reach frames=360.
  ASSERT_FALSE(scenario.advance(host, match->runtime()));
  ASSERT_TRUE(scenario.active());
  // No forward ever: the ship hovers on its pad.
  for (int n = 0; n < 359; ++n) {
    ASSERT_TRUE(match->tick());
    ASSERT_FALSE(scenario.advance(host, match->runtime())) << n;
  }
  EXPECT_TRUE(lines().empty());
  ASSERT_TRUE(match->tick());
  EXPECT_TRUE(scenario.advance(host, match->runtime()));
  auto written = lines();
  ASSERT_EQ(written.size(), 2u) << ::testing::PrintToString(written);
  EXPECT_TRUE(written[0].starts_with("[hover-glide] measured arena=fixtures/hover-glide frames=360 distance=0 "))
      << written[0];
  // A standing ship is judged only at the end, like any other: the measured line is written first
  // and the verdict follows with the same figures.
  EXPECT_EQ(written[1], "[hover-glide] failed reason=invalid-evidence " +
                            written[0].substr(std::string("[hover-glide] measured ").size()));
  EXPECT_EQ(host.lines.back().level, 3u);
  // The state stays installed and judges again on the next update.
  ASSERT_TRUE(match->tick());
  EXPECT_TRUE(scenario.advance(host, match->runtime()));
  written = lines();
  // The repeated judgement writes a new pair of lines on a frame count one higher, and a failed
  // scenario never becomes finished.
  ASSERT_EQ(written.size(), 4u);
  EXPECT_TRUE(written[2].starts_with("[hover-glide] measured arena=fixtures/hover-glide frames=361 ")) << written[2];
  EXPECT_FALSE(scenario.finished());
}

TEST_F(HoverGlideRun, RefusedMeasuredLineFailsWithoutAVerdict) {
  HoverGlideAcceptance scenario(0);
  bool failed = false;
  // One arming update and 359 measured ones, which stops just short of the update that writes.
  for (int n = 0; n < 360 && !failed; ++n) failed = update(scenario);
  ASSERT_FALSE(failed);
  host.refuse_logs = 7;
  // The 360th frame is due for judgement, but the refused measured line fails the advance at once
  // and no verdict is attempted.
  EXPECT_TRUE(update(scenario));
  EXPECT_FALSE(scenario.finished());
  host.refuse_logs.reset();
  EXPECT_TRUE(lines().empty());
}

TEST_F(HoverGlideRun, WaitsForTheShipToFly) {
  match->worlds().physical->ships[0]->active = false;
  HoverGlideAcceptance scenario(0);
  // An inactive ship is waited for, not failed, however often the scenario is advanced.
  for (int n = 0; n < 3; ++n) EXPECT_FALSE(scenario.advance(host, match->runtime()));
  EXPECT_EQ(scenario.phase(), 0);
  EXPECT_FALSE(scenario.active());
  match->worlds().physical->ships[0]->active = true;
  EXPECT_FALSE(scenario.advance(host, match->runtime()));
  EXPECT_EQ(scenario.phase(), 1);
  // The starting support and position are taken at arming, before any frame is recorded.
  EXPECT_EQ(scenario.evidence().start_support, -15.0f);
  EXPECT_EQ(scenario.evidence().start_x, 48.0f);
  // A ship without armour fails the scenario once measuring.
  match->worlds().physical->ships[0]->armor = 0.0f;
  EXPECT_TRUE(scenario.advance(host, match->runtime()));
}

// --- The judgement, on evidence built sample by sample ---

glide::Sample supported(float x, float y, float top, bool airborne = true) {
  // The surface counts as found, with its top given, and the launch count is fixed at 1. Clearance
  // is the height y minus that top: 18.5 over 9 gives 9.5.
  return {{x, y, 0.0f}, true, top, 1, airborne};
}

// Evidence of a run that passes: started over -15, crested 9, glided 4 to 9.5 clear, airborne at the top.
glide::Evidence passing() {
  glide::Evidence evidence;
  // Set by hand because no arming takes place here to supply it.
  evidence.start_support = -15.0f;
  // The three samples have clearances of 6, 9.5 and 4. Only the middle one is airborne, so the
  // flag stored with the largest clearance shows which sample it was taken from.
  glide::record(evidence, supported(0.0f, -9.0f, -15.0f, false));
  glide::record(evidence, supported(100.0f, 18.5f, 9.0f));
  glide::record(evidence, supported(300.0f, 13.0f, 9.0f, false));
  return evidence;
}

TEST(HoverGlideJudgement, SamplesWithoutASurfaceCountOnlyAsFrames) {
  glide::Evidence evidence = passing();
  const glide::Evidence before = evidence;
  // Counted as a real sample, a height of 1000 over a top of 0 would give a clearance of 1000 and
  // ruin the maximum, so the missing surface must keep both numbers out.
  glide::record(evidence, {{400.0f, 1000.0f, 0.0f}, false, 0.0f, 1, true});
  EXPECT_EQ(evidence.frames, before.frames + 1);
  EXPECT_EQ(evidence.highest_support, before.highest_support);
  EXPECT_EQ(evidence.clearance_min, before.clearance_min);
  EXPECT_EQ(evidence.clearance_max, before.clearance_max);
  EXPECT_EQ(evidence.clearance_max_frame, before.clearance_max_frame);

  // A run that never found a surface keeps its start values and fails on the start support.
  glide::Evidence nothing;
  for (int n = 0; n < 360; ++n) glide::record(nothing, {{0.0f, 0.0f, 0.0f}, false, 0.0f, 1, true});
  EXPECT_EQ(nothing.frames, 360u);
  EXPECT_EQ(nothing.clearance_min, std::numeric_limits<float>::max());
  EXPECT_TRUE(std::isnan(nothing.start_support));
  // The distance and the launch count would pass by themselves; the evidence is what fails. The
  // NaN start support satisfies no bound.
  EXPECT_FALSE(glide::passes(nothing, 400.0f, 1));
}

TEST(HoverGlideJudgement, MaximumClearanceRecordsWhereItWasReached) {
  const glide::Evidence evidence = passing();
  EXPECT_EQ(evidence.clearance_max, 9.5f);
  // Frames count from 1, so the second sample is frame 2. The third sample has less clearance and
  // must not overwrite what was stored with the maximum.
  EXPECT_EQ(evidence.clearance_max_frame, 2u);
  EXPECT_EQ(evidence.clearance_max_position[0], 100.0f);
  EXPECT_EQ(evidence.clearance_max_support, 9.0f);
  EXPECT_TRUE(evidence.clearance_max_surface_airborne);
  EXPECT_EQ(evidence.clearance_min, 4.0f);
  EXPECT_EQ(evidence.highest_support, 9.0f);
  EXPECT_TRUE(glide::passes(evidence, 300.0f, 1));
}

TEST(HoverGlideJudgement, EachBoundDecides) {
  // Being constexpr, this can be read inside the lambdas without a capture. A lambda with a
  // capture would not convert to the plain function pointer in Case.
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    void (*change)(glide::Evidence&, float&, std::uint32_t&);
    bool passes;
  };
  // Taken together the rows fix the rule: start support at most -15, top at least 9, clearance
  // from 3.2 to 10.51573, at least 300 travelled and exactly one launch, with the largest
  // clearance reached airborne after that launch. The limits themselves pass.
  const Case cases[] = {
      {"start at -15 exactly", [](glide::Evidence& e, float&, std::uint32_t&) { e.start_support = -15.0f; }, true},
      {"start at -14.9", [](glide::Evidence& e, float&, std::uint32_t&) { e.start_support = -14.9f; }, false},
      {"start over nothing", [](glide::Evidence& e, float&, std::uint32_t&) { e.start_support = nan; }, false},
      {"top at 9 exactly", [](glide::Evidence& e, float&, std::uint32_t&) { e.highest_support = 9.0f; }, true},
      {"top below 9", [](glide::Evidence& e, float&, std::uint32_t&) { e.highest_support = 8.99f; }, false},
      {"clearance down to 3.2", [](glide::Evidence& e, float&, std::uint32_t&) { e.clearance_min = 3.2f; }, true},
      {"clearance below 3.2", [](glide::Evidence& e, float&, std::uint32_t&) { e.clearance_min = 3.19f; }, false},
      {"clearance up to the bound", [](glide::Evidence& e, float&, std::uint32_t&) { e.clearance_max = 10.51573f; },
       true},
      {"clearance past the bound", [](glide::Evidence& e, float&, std::uint32_t&) { e.clearance_max = 10.5158f; },
       false},
      {"top clearance grounded",
       [](glide::Evidence& e, float&, std::uint32_t&) { e.clearance_max_surface_airborne = false; }, false},
      {"top clearance before the launch",
       [](glide::Evidence& e, float&, std::uint32_t&) { e.clearance_max_surface_launches = 0; }, false},
      {"launched twice by the end", [](glide::Evidence&, float&, std::uint32_t& l) { l = 2; }, false},
      {"never launched", [](glide::Evidence&, float&, std::uint32_t& l) { l = 0; }, false},
      {"300 from the start", [](glide::Evidence&, float& d, std::uint32_t&) { d = 300.0f; }, true},
      {"short of 300", [](glide::Evidence&, float& d, std::uint32_t&) { d = 299.99f; }, false},
      // A NaN in any of the three bounds is no evidence and fails (it never happens in a run that measured).
      {"top NaN", [](glide::Evidence& e, float&, std::uint32_t&) { e.highest_support = nan; }, false},
      {"lowest clearance NaN", [](glide::Evidence& e, float&, std::uint32_t&) { e.clearance_min = nan; }, false},
      {"largest clearance NaN", [](glide::Evidence& e, float&, std::uint32_t&) { e.clearance_max = nan; }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from fresh evidence that passes with 320 travelled and one launch, then
    // changes a single value, so a failure can only come from that value.
    glide::Evidence evidence = passing();
    float distance = 320.0f;
    std::uint32_t launches = 1;
    c.change(evidence, distance, launches);
    EXPECT_EQ(glide::passes(evidence, distance, launches), c.passes) << c.name;
  }
}

TEST(HoverGlideJudgement, NanSamplesNeverReplaceTheExtremes) {
  glide::Evidence evidence = passing();
  const glide::Evidence before = evidence;
  // The NaN height makes the clearance NaN as well. The frame still counts, but neither extreme
  // may take the value, or one bad sample would spoil the whole run.
  glide::record(evidence, supported(500.0f, std::numeric_limits<float>::quiet_NaN(), 9.0f));
  EXPECT_EQ(evidence.clearance_min, before.clearance_min);
  EXPECT_EQ(evidence.clearance_max, before.clearance_max);
  EXPECT_EQ(evidence.frames, before.frames + 1);
}

}  // namespace
}  // namespace qorv_server::rendered_authority
