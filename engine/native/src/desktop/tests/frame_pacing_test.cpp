// The frame pacer on a clock of the test's own, the delta clamp and the
// drawable lifecycle.
#include "qorv_native/frame_pacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qorv_testing/environment.h"

namespace frame_pacing_test {
namespace {

using qorv_native::FramePacer;
using qorv_native::FramePacerWaitResult;

// A clock that moves only when told to, and whose waits last their timeout
// plus `overshoot`.
struct TestClock {
  // Seconds on the test's time line. Tests assign it directly to stand for work done between
  // waits, and it comes first so that TestClock{100.0} sets it.
  double time = 0.0;
  // Extra seconds added to a wait. It keeps its value until it is assigned again, so set it just
  // before the wait it is meant for.
  double overshoot = 0.0;
  // Counts the calls of the wait callback, so 0 shows that the pacer returned without sleeping.
  int waits = 0;

  // The lambdas capture nothing and get this object back through the void pointer, so the
  // TestClock has to outlive the call that uses the returned clock.
  qorv_native::FramePacerClock clock() {
    return {this, [](void* c) { return static_cast<TestClock*>(c)->time; },
            [](void* c, double timeout) {
              auto* self = static_cast<TestClock*>(c);
              // A requested 0.002 s with an overshoot of 2.5 slots moves the time on by 0.002 +
              // 0.041667 s.
              self->time += timeout + self->overshoot;
              ++self->waits;
            }};
  }
};

constexpr double kInterval60 = 1.0 / 60.0;

// At 60 Hz a slot is about 0.016667 s, so 0.040 s late is 2.4 slots: two whole slots are dropped
// and the next deadline lies three slots after the missed one, 0.010 s ahead of now.
TEST(FramePacer, ALateFrameDropsWholeSlotsAndTheNextDeltaCoversThem) {
  TestClock clock{100.0};
  FramePacer pacer;
  qorv_native::framePacerInitialize(&pacer, clock.time, 60.0);
  const double deadline = pacer.next_deadline;
  clock.time = deadline + 0.040;
  FramePacerWaitResult wait;
  qorv_native::framePacerWaitWithClock(&wait, &pacer, clock.clock());
  EXPECT_EQ(clock.waits, 0) << "a late frame does not sleep";
  EXPECT_EQ(wait.waited, 0);
  EXPECT_NEAR(wait.work_lateness, 0.040, 1e-9);
  EXPECT_EQ(wait.work_dropped_deadlines, 2u);
  EXPECT_EQ(wait.dropped_deadlines, 2u);
  EXPECT_EQ(wait.work_missed_deadline, 1);
  EXPECT_EQ(wait.deadline_missed, 1);
  // Without a sleep there is no wake-up to be late, so the largest lateness below is the lateness
  // of the work alone.
  EXPECT_EQ(wait.wake_lateness, 0.0);
  EXPECT_NEAR(wait.max_lateness, 0.040, 1e-9);
  // The first grid point after now.
  EXPECT_DOUBLE_EQ(pacer.next_deadline, deadline + 3 * kInterval60);
  EXPECT_GT(pacer.next_deadline, clock.time);
  // Two dropped slots plus the current one make 3 / 60 = 0.05 s. The measured 0.057 s is not used,
  // which keeps the application's time on the pacer's grid.
  EXPECT_NEAR(qorv_native::framePacerApplicationDeltaSeconds(&pacer, 0.057, &wait), 0.05, 1e-12);
}

// The first wait ends exactly on its deadline and the second wakes far too late, both on the same
// pacer, so the second starts from the deadline the first one left.
TEST(FramePacer, AnEarlyFrameWaitsForItsDeadlineAndAdvancesOneSlot) {
  TestClock clock{10.0};
  FramePacer pacer;
  qorv_native::framePacerInitialize(&pacer, clock.time, 60.0);
  const double deadline = pacer.next_deadline;
  clock.time = deadline - 0.005;
  FramePacerWaitResult wait;
  qorv_native::framePacerWaitWithClock(&wait, &pacer, clock.clock());
  EXPECT_EQ(wait.waited, 1);
  EXPECT_NEAR(wait.requested_wait, 0.005, 1e-9);
  EXPECT_NEAR(wait.actual_wait, 0.005, 1e-9);
  EXPECT_EQ(wait.dropped_deadlines, 0u);
  EXPECT_EQ(wait.deadline_missed, 0);
  EXPECT_DOUBLE_EQ(pacer.next_deadline, deadline + kInterval60);
  // No slot was dropped, so the delta is one full slot even though 0.001 s is passed in as the
  // measured time.
  EXPECT_DOUBLE_EQ(qorv_native::framePacerApplicationDeltaSeconds(&pacer, 0.001, &wait), kInterval60);

  // A wake-up two and a half slots late keeps the grid and counts the slots.
  const double second = pacer.next_deadline;
  // The wait asks for 0.002 s and ends 2.5 slots after the deadline. Two whole slots are lost, and
  // the next deadline is the third grid point, not a slot counted from the wake-up.
  clock.time = second - 0.002;
  clock.overshoot = 2.5 * kInterval60;
  qorv_native::framePacerWaitWithClock(&wait, &pacer, clock.clock());
  // The work was done before the deadline, so the miss is charged to the wake-up; either kind of
  // miss sets deadline_missed.
  EXPECT_EQ(wait.work_missed_deadline, 0);
  EXPECT_EQ(wait.wake_dropped_deadlines, 2u);
  EXPECT_EQ(wait.wake_missed_deadline, 1);
  EXPECT_EQ(wait.deadline_missed, 1);
  EXPECT_NEAR(wait.wait_overshoot, 2.5 * kInterval60, 1e-9);
  EXPECT_DOUBLE_EQ(pacer.next_deadline, second + 3 * kInterval60);
}

TEST(FramePacer, DisabledPacingAndRebase) {
  TestClock clock{5.0};
  FramePacer pacer;
  qorv_native::framePacerInitialize(&pacer, clock.time, 0.0);
  EXPECT_EQ(pacer.enabled, 0);
  FramePacerWaitResult wait;
  // A stale value, to show that the result is cleared even when pacing is off and nothing is
  // waited for.
  wait.waited = 1;
  qorv_native::framePacerWaitWithClock(&wait, &pacer, clock.clock());
  EXPECT_EQ(wait.enabled, 0);
  EXPECT_EQ(wait.waited, 0) << "the result is zeroed";
  EXPECT_EQ(clock.waits, 0);
  EXPECT_EQ(qorv_native::framePacerApplicationDeltaSeconds(&pacer, 0.033, &wait), 0.033);

  // The same pacer is set up again at 1000 Hz: with now taken as 0, the first deadline is one slot
  // later, 0 + 1 / 1000.
  qorv_native::framePacerInitialize(&pacer, std::numeric_limits<double>::quiet_NaN(), 1000.0);
  EXPECT_DOUBLE_EQ(pacer.next_deadline, 0.001) << "a non-finite now counts as 0";
  // A rebase moves the grid and keeps the rate: 42.0 plus one slot of 0.001.
  qorv_native::framePacerRebase(&pacer, 42.0);
  EXPECT_DOUBLE_EQ(pacer.next_deadline, 42.001);
  // A last result from an unpaced wait gives the raw delta.
  EXPECT_EQ(qorv_native::framePacerApplicationDeltaSeconds(&pacer, 0.02, &wait), 0.02);
}

// The 60.0 passed in is the fallback for a variable that is unset, empty or refused.
TEST(FramePacer, TargetRateFromTheEnvironment) {
  qorv_testing::ScopedEnvironment environment;
  struct Row {
    const char* value;  // null: unset
    double expected;
  };
  // Accepted here are 0, which turns pacing off, and values from 1 to 1000 with both ends
  // included. Trailing text as in 60fps refuses the whole value instead of reading the leading 60.
  const Row rows[] = {{nullptr, 60.0}, {"", 60.0},   {"0", 0.0},     {"144", 144.0}, {"1000", 1000.0},
                      {"0.5", 60.0},   {"-30", 60.0}, {"1001", 60.0}, {"60fps", 60.0}, {"inf", 60.0},
                      {"1", 1.0}};
  for (const Row& row : rows) {
    if (row.value == nullptr) {
      environment.unset("QORV_TARGET_FRAME_HZ");
    } else {
      environment.set("QORV_TARGET_FRAME_HZ", row.value);
    }
    EXPECT_EQ(qorv_native::framePacerTargetHzFromEnvironment(60.0), row.expected)
        << (row.value != nullptr ? row.value : "unset");
  }
}

// The delta is held between 0 and 0.1 s. NaN lands on the upper end, not on 0.
TEST(FramePacer, DeltaClamp) {
  EXPECT_EQ(qorv_native::clampDrawableFrameDelta(-0.01), 0.0);
  EXPECT_EQ(qorv_native::clampDrawableFrameDelta(0.25), 0.1);
  EXPECT_EQ(qorv_native::clampDrawableFrameDelta(std::numeric_limits<double>::quiet_NaN()), 0.1);
  EXPECT_EQ(qorv_native::clampDrawableFrameDelta(0.016), 0.016);
}

TEST(DrawableLifecycle, Transitions) {
  namespace a = qorv_native::drawable_action;
  struct Row {
    const char* name;
    // The state before this frame matters: the same minimised drawable gives kSuspend when not yet
    // suspended and kDraw when it already is.
    std::int32_t suspended;
    qorv_native::DrawableState state;
    std::int32_t action;
  };
  // The state's fields are, by the row names, visible, minimised, drawable width and height, then
  // swapchain width and height. Being invisible outranks the rest: the row that is also minimised
  // and 10 x 10 still gives kDraw. A change of width alone is enough for kRecreate.
  const Row rows[] = {
      {"normal", 0, {1, 0, 640, 360, 640, 360}, a::kDraw},
      {"minimised", 0, {1, 1, 640, 360, 640, 360}, a::kSuspend},
      {"still minimised", 1, {1, 1, 640, 360, 640, 360}, a::kDraw},
      {"63 pixels wide", 0, {1, 0, 63, 360, 640, 360}, a::kSuspend},
      {"restored to the swapchain's size", 1, {1, 0, 640, 360, 640, 360}, a::kResume},
      {"restored to another size", 1, {1, 0, 800, 450, 640, 360}, a::kResumeAndRecreate},
      {"resized", 0, {1, 0, 800, 360, 640, 360}, a::kRecreate},
      {"invisible whatever its size", 0, {0, 1, 10, 10, 640, 360}, a::kDraw},
      {"invisible while suspended", 1, {0, 0, 800, 450, 640, 360}, a::kDraw},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(qorv_native::evaluateDrawableLifecycle(row.suspended, row.state), row.action) << row.name;
  }
}

}  // namespace

}  // namespace frame_pacing_test
