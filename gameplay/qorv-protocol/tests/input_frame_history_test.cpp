// Sampling the pilot's controls into numbered input frames at a nominal
// 30 per second.
#include "qorv_protocol/input_frame_history.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace input_frame_history_test {
namespace {

using namespace qorv_protocol;

// Sets the pitch on an otherwise default state, so two results with different arguments differ in
// that single control.
ControlState pitched(std::int16_t pitch) {
  ControlState state;
  state.weapon.cannon_pitch.value = pitch;
  return state;
}

TEST(InputFrameHistory, SamplePeriodIsTheSinglePrecisionThirtieth) {
  // Comparing bits rather than values pins the rounding: 0x3D088889 is 2^-5 times about 1.0666667,
  // roughly 0.0333333.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(InputFrameHistory::kSamplePeriodSeconds), 0x3D088889u);
}

TEST(InputFrameHistory, FirstSampleYieldsFrameOneWhateverTheDelta) {
  // Half a second spans about fifteen periods and five seconds far more, yet the first sample
  // still gives a single frame, as do zero and a negative delta.
  for (const float delta : {0.0f, -1.0f, 0.5f, 5.0f}) {
    InputFrameHistory history;
    const auto first = history.sample(ControlState{}, delta);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->has_value()) << delta;
    EXPECT_EQ((*first)->frame_number, 1u);
    ASSERT_EQ((*first)->frames.size(), 1u);
    EXPECT_EQ((*first)->frames[0].tick, 1u);
  }
}

TEST(InputFrameHistory, SteadyControlsYieldAFrameOncePerPeriod) {
  InputFrameHistory history;
  const ControlState steady;
  EXPECT_TRUE(history.sample(steady, 0.01f)->has_value());    // frame 1
  EXPECT_FALSE(history.sample(steady, 0.01f)->has_value());   // 0.02 s
  EXPECT_FALSE(history.sample(steady, 0.01f)->has_value());   // 0.03 s
  // The first call's 0.01 s must count even though it produced a frame. Without it the sum here
  // would be 0.03 s, short of the 0.0333 s period, and no frame would appear.
  const auto fourth = history.sample(steady, 0.01f);          // about 0.04 s
  ASSERT_TRUE(fourth->has_value());
  EXPECT_EQ((*fourth)->frame_number, 2u);
  EXPECT_NEAR(history.accumulator_seconds(), 0.04f - InputFrameHistory::kSamplePeriodSeconds, 1e-6f);
  EXPECT_NEAR(history.accumulator_seconds(), 0.0067f, 1e-4f);
}

TEST(InputFrameHistory, AnyChangeStartsAFrameAtOnceAndKeepsTheAccumulatedTime) {
  InputFrameHistory history;
  ASSERT_TRUE(history.sample(pitched(0), 0.0f)->has_value());
  ASSERT_FALSE(history.sample(pitched(0), 0.02f)->has_value());
  // The zero delta rules out the clock as the cause of this frame, so the pitch moving from 0 to 1
  // must have started it. The stored 0.02 s then needs just 0.014 s more to pass a period; had it
  // been cleared, that next sample would yield nothing.
  const auto changed = history.sample(pitched(1), 0.0f);
  ASSERT_TRUE(changed->has_value());
  EXPECT_EQ((*changed)->frame_number, 2u);
  EXPECT_EQ((*changed)->frames.back().controls, pitched(1));
  EXPECT_FLOAT_EQ(history.accumulator_seconds(), 0.02f);
  // The kept time counts toward the next period.
  EXPECT_TRUE(history.sample(pitched(1), 0.014f)->has_value());
}

TEST(InputFrameHistory, NegativeDeltaCountsAsZeroAndNonFiniteIsRefused) {
  InputFrameHistory history;
  ASSERT_TRUE(history.sample(ControlState{}, 0.02f)->has_value());
  EXPECT_FALSE(history.sample(ControlState{}, -5.0f)->has_value());
  EXPECT_FLOAT_EQ(history.accumulator_seconds(), 0.02f);
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    // The pitch differs from the stored state, so an accepted sample would have started a frame.
    // The checks after the loop show that a refusal leaves number, frames and time unchanged.
    const auto refused = history.sample(pitched(9), bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), InputFrameHistoryError::NonFiniteDelta);
  }
  EXPECT_EQ(history.last_frame_number(), 1u);
  EXPECT_EQ(history.frames().size(), 1u);
  EXPECT_FLOAT_EQ(history.accumulator_seconds(), 0.02f);
  EXPECT_EQ(message(InputFrameHistoryError::NonFiniteDelta), "input history delta must be finite");
  EXPECT_EQ(message(InputFrameHistoryError::TickOverflow), "input history tick overflowed");
}

TEST(InputFrameHistory, KeepsTheNewestFourFrames) {
  InputFrameHistory history;
  for (std::int16_t i = 1; i <= 5; ++i) ASSERT_TRUE(history.sample(pitched(i), 0.0f)->has_value());
  const auto frames = history.frames();
  ASSERT_EQ(frames.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Five changes made ticks 1 to 5 and the oldest fell out, so index 0 holds tick 2 and index 3
    // holds tick 5.
    EXPECT_EQ(frames[i].tick, i + 2);
    EXPECT_EQ(frames[i].controls, pitched(static_cast<std::int16_t>(i + 2)));
  }
}

TEST(InputFrameHistory, ALongClientFrameYieldsOneFrameAndDropsWholePeriods) {
  InputFrameHistory history;
  ASSERT_TRUE(history.sample(ControlState{}, 0.0f)->has_value());
  const auto long_frame = history.sample(ControlState{}, 1.0f);
  ASSERT_TRUE(long_frame->has_value());
  EXPECT_EQ((*long_frame)->frame_number, 2u);
  EXPECT_LT(history.accumulator_seconds(), InputFrameHistory::kSamplePeriodSeconds);
  EXPECT_GE(history.accumulator_seconds(), 0.0f);
  // Thirty float periods come to slightly more than 1, so fmod removes 29 and leaves a remainder
  // just under one period. Exact equality works because the accumulator started at zero.
  EXPECT_EQ(history.accumulator_seconds(), std::fmod(1.0f, InputFrameHistory::kSamplePeriodSeconds));
}

}  // namespace

}  // namespace input_frame_history_test
