// The map-switch fade's evidence over sequences of presented frames: the
// five phases and the pass line, each check's failure, and what a failure
// or a frame that advances nothing keeps.
#include "qorv_native/frontend_fade_evidence.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "qorv_testing/environment.h"

namespace frontend_fade_evidence_test {
namespace {

using namespace qorv_native;

// One presented frame as the evidence sees it: the opacity on the bridge side, the opacity in the
// uniform, which must match it, and the snapshot's generation.
struct Frame {
  float bridge;
  float uniform;
  std::uint64_t generation;
  // The default passes the check for basic instances, so just the row about that check has to name
  // a count.
  std::uint64_t instances = 3;
};

// Evidence enabled through the environment, as the frame loop makes it.
FrontendFadeEvidence enabled_evidence() {
  // The variable is set before the initialise call because that call decides whether the evidence
  // is enabled.
  qorv_testing::ScopedEnvironment environment;
  environment.set("QORV_FRONTEND_SCENARIO", "map-switch-v1");
  FrontendFadeEvidence evidence;
  frontendFadeEvidenceInitialize(&evidence);
  return evidence;
}

// Observes `frames` (numbered from 1) and returns what was printed.
std::string observe(FrontendFadeEvidence* evidence, const std::vector<Frame>& frames) {
  testing::internal::CaptureStdout();
  // Numbering restarts at 1 with each call, so a second call on the same evidence repeats frame
  // numbers. That is accepted; it is the generation that has to rise.
  std::uint64_t number = 0;
  for (const Frame& f : frames) {
    frontendFadeEvidenceObservePresentedFrame(evidence, ++number, f.generation, f.instances, f.bridge, f.uniform);
  }
  return testing::internal::GetCapturedStdout();
}

// Builds frames whose two opacities agree and whose generations rise by one. A test that goes on
// with the same evidence passes the next unused generation: after five frames from 1, it starts at
// 6.
std::vector<Frame> same(const std::vector<float>& opacities, std::uint64_t firstGeneration = 1) {
  std::vector<Frame> frames;
  for (const float o : opacities) frames.push_back({o, o, firstGeneration++});
  return frames;
}

// The 0.5 at the start passes no phase, since the fade has to begin opaque. Then frame 2 is
// opaque, 4 the first fall, 7 black, 9 the first rise and 11 opaque again; the repeated values at
// 3 and 8 print nothing.
TEST(FrontendFadeEvidence, AWholeFadePassesThroughFivePhasesInOrder) {
  FrontendFadeEvidence evidence = enabled_evidence();
  ASSERT_TRUE(evidence.enabled);
  ASSERT_EQ(evidence.phase, fade_phase::kWaiting);
  const std::string out =
      observe(&evidence, same({0.5f, 1.0f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.25f, 0.5f, 1.0f, 1.0f}));
  const std::string expected =
      "[frontend-render-fade] phase=opaque frame=2 generation=2 bridgeOpacity=1.000000 uboOpacity=1.000000 "
      "submittedInstances=3 observedFrames=2\n"
      "[frontend-render-fade] phase=fade-out frame=4 generation=4 bridgeOpacity=0.750000 uboOpacity=0.750000 "
      "submittedInstances=3 observedFrames=4\n"
      "[frontend-render-fade] phase=black frame=7 generation=7 bridgeOpacity=0.000000 uboOpacity=0.000000 "
      "submittedInstances=3 observedFrames=7\n"
      "[frontend-render-fade] phase=fade-in frame=9 generation=9 bridgeOpacity=0.250000 uboOpacity=0.250000 "
      "submittedInstances=3 observedFrames=9\n"
      "[frontend-render-fade] phase=restored frame=11 generation=11 bridgeOpacity=1.000000 uboOpacity=1.000000 "
      "submittedInstances=3 observedFrames=11\n"
      "[frontend-render-fade] passed phases=5 frame=11 generation=11 observedFrames=11\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(evidence.phase, fade_phase::kPassed);
  // Twelve frames were fed, but the count stops at the eleventh, where the evidence passed.
  EXPECT_EQ(evidence.observedFrames, 11u) << "nothing is examined after the pass";
}

TEST(FrontendFadeEvidence, EachCheckEndsTheEvidenceWithItsReason) {
  struct Case {
    const char* name;
    Frame frame;
    std::string reason;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The order of the checks shows in the rows: 1.0 against 1.5 also differs between the two sides,
  // yet the range is reported. 0.5000011 is 1.1 millionths away, just over the tolerance.
  const Case cases[] = {
      {"non-finite bridge", {nan, 1.0f, 2}, "non-finite-opacity"},
      {"uniform above 1", {1.0f, 1.5f, 2}, "opacity-out-of-range"},
      {"bridge below 0", {-0.25f, 0.0f, 2}, "opacity-out-of-range"},
      {"0.5 against 0.5000011", {0.5f, 0.5000011f, 2}, "bridge-ubo-mismatch"},
      {"no basic instances", {1.0f, 1.0f, 2, 0}, "no-basic-instances"},
      {"a repeated generation", {1.0f, 1.0f, 1}, "snapshot-generation-not-increasing"},
      {"an earlier generation", {1.0f, 1.0f, 0}, "snapshot-generation-not-increasing"},
  };
  for (const Case& c : cases) {
    FrontendFadeEvidence evidence = enabled_evidence();
    // A good frame first, so that generation 1 becomes a repeat, 0 an earlier one, and there are
    // previous values for the failure to keep.
    observe(&evidence, {{1.0f, 1.0f, 1}});
    // The good frame after the bad one shows that failed evidence stays silent.
    const std::string out = observe(&evidence, {c.frame, {1.0f, 1.0f, 9}});
    // Matches the start of the line only. It says frame=1 because this call numbers its frames
    // afresh.
    EXPECT_EQ(out.rfind("[frontend-render-fade] failed reason=" + c.reason + " frame=1 ", 0), 0u) << c.name << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << c.name << ": nothing after the failure\n" << out;
    EXPECT_EQ(evidence.phase, fade_phase::kFailed) << c.name;
    EXPECT_EQ(evidence.lastGeneration, 1u) << c.name << ": a failed frame keeps the previous values";
    EXPECT_FLOAT_EQ(evidence.previousOpacity, 1.0f) << c.name;
  }
  // Within a millionth is a match.
  FrontendFadeEvidence evidence = enabled_evidence();
  // Nothing is printed because 0.5 is not opaque, but the frame is still accepted and its
  // generation kept.
  EXPECT_EQ(observe(&evidence, {{0.5f, 0.5000009f, 1}}), "");
  EXPECT_EQ(evidence.phase, fade_phase::kWaiting);
  EXPECT_EQ(evidence.lastGeneration, 1u);
}

TEST(FrontendFadeEvidence, ADropStraightToBlackWaitsInTheOpaquePhase) {
  FrontendFadeEvidence evidence = enabled_evidence();
  // Black straight after opaque is not taken as the black phase, because no fade-out came between.
  // The last step falls from 0.95 to 0.05, which is too near black to count as fading out.
  const std::string out = observe(&evidence, same({1.0f, 0.0f, 0.0f, 0.95f, 0.05f}));
  EXPECT_EQ(out.find("phase=fade-out"), std::string::npos) << out;
  EXPECT_EQ(out.find("failed"), std::string::npos) << out;
  EXPECT_EQ(evidence.phase, fade_phase::kOpaque);
  // A mid value that rises does not count as fading out either.
  EXPECT_EQ(observe(&evidence, same({0.3f, 0.6f}, 6)), "");
  // The previous opacity carries over between calls: 0.4 is below the 0.6 seen last, so this is
  // the first falling mid value.
  EXPECT_NE(observe(&evidence, same({0.4f}, 8)).find("phase=fade-out"), std::string::npos);
}

TEST(FrontendFadeEvidence, SilentUnlessTheScenarioIsTheMapSwitch) {
  for (const char* scenario : {"", "local-lobby-v1", "map-switch-v2"}) {
    qorv_testing::ScopedEnvironment environment;
    environment.set("QORV_FRONTEND_SCENARIO", scenario);
    FrontendFadeEvidence evidence;
    frontendFadeEvidenceInitialize(&evidence);
    EXPECT_FALSE(evidence.enabled) << scenario;
    EXPECT_EQ(observe(&evidence, same({1.0f, 0.5f, 0.0f, 0.5f, 1.0f})), "") << scenario;
    // An opacity of 2.0 and no instances would both fail enabled evidence; here not even a failure
    // line may appear.
    EXPECT_EQ(observe(&evidence, {{2.0f, 1.0f, 1, 0}}), "") << scenario;
  }
  qorv_testing::ScopedEnvironment environment;
  environment.unset("QORV_FRONTEND_SCENARIO");
  FrontendFadeEvidence evidence;
  frontendFadeEvidenceInitialize(&evidence);
  // An unset variable leaves the phase at kOff, not at kWaiting.
  EXPECT_EQ(evidence.phase, fade_phase::kOff);
  EXPECT_EQ(observe(&evidence, same({1.0f, 0.5f, 0.0f, 0.5f, 1.0f})), "");
}

}  // namespace
}  // namespace frontend_fade_evidence_test
