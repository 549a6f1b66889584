/*
 * Checks how the crash harness runs rounds in which a child executes a writer and is either killed
 * after a delay or finishes first. Each test passes a writer and an observer; the observer runs in
 * the test's process, so it can count rounds in local variables that the stop condition then
 * reads. Together the tests cover the mix of outcomes, the bounds on the number of rounds and the
 * prompt end of a round whose child has exited.
 */
#include "qorv_testing/crash_harness.h"

#include <gtest/gtest.h>

#include <thread>

namespace crash_harness_test {
namespace {

using namespace std::chrono_literals;

// A writer that takes about 20 ms, whatever the spread it is killed within.
void slow_writer(int) { std::this_thread::sleep_for(20ms); }

TEST(CrashHarness, AWrongGuessAtTheSpreadStillGivesBothKindsOfRound) {
  struct Case {
    const char* name;
    std::chrono::microseconds guess;
  };
  // Against a 20 ms writer, delays within 1 us would kill every round, and delays spread over 2 s
  // would let nearly all finish. Seeing both kinds within 60 rounds therefore needs the harness to
  // adapt the spread it was given.
  for (const Case& c : {Case{"far too short", 1us}, Case{"far too long", 2'000'000us}}) {
    SCOPED_TRACE(c.name);
    int killed = 0;
    int finished = 0;
    const int counted = qorv_testing::run_crash_rounds_until(
        {.rounds = 2, .max_rounds = 60, .seed = 7, .max_delay = c.guess},
        [&] { return killed > 0 && finished > 0; }, slow_writer,
        [&](const qorv_testing::CrashRound& round) { ++(round.killed ? killed : finished); });
    // The return value counts only the rounds that ended in a kill, not all rounds run.
    EXPECT_EQ(counted, killed);
    EXPECT_GT(killed, 0);
    EXPECT_GT(finished, 0);
  }
}

TEST(CrashHarness, RunsTheLeastRoundsEvenWhenEnoughAtOnceAndNeverPastTheMost) {
  int rounds = 0;
  // The condition holds from the start, so only the minimum of 3 keeps the rounds going; the
  // second run never meets it and stops at the maximum of 10.
  qorv_testing::run_crash_rounds_until({.rounds = 3, .max_rounds = 10, .seed = 1, .max_delay = 1us},
                                       [] { return true; }, [](int) {},
                                       [&](const qorv_testing::CrashRound&) { ++rounds; });
  EXPECT_EQ(rounds, 3);
  rounds = 0;
  qorv_testing::run_crash_rounds_until({.rounds = 3, .max_rounds = 10, .seed = 1, .max_delay = 1us},
                                       [] { return false; }, [](int) {},
                                       [&](const qorv_testing::CrashRound&) { ++rounds; });
  EXPECT_EQ(rounds, 10);
}

TEST(CrashHarness, AFinishedChildIsReapedWithoutWaitingOutTheDelay) {
  const auto began = std::chrono::steady_clock::now();
  int finished = 0;
  qorv_testing::run_crash_rounds(1, 3, 30'000'000us, [](int) {},
                                 [&](const qorv_testing::CrashRound& round) { finished += round.killed ? 0 : 1; });
  // Any delay below the 30 s spread would do; the child's exit ends the wait.
  EXPECT_EQ(finished, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 29s);
}

}  // namespace

}  // namespace crash_harness_test
