// The drive loop over a real host running the stub application: the server's
// callbacks pause and single-step the application, bad decisions and failing
// updates stop the loop with their statuses, and an iteration allocates
// nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "host_fixture.h"
#include "qorv_entry_abi/product_entry.h"
#include "qorv_headless/commands.h"
#include "qorv_headless/headless_host.h"
#include "qorv_testing/counting_allocator.h"
#include "stub_server_application.h"

namespace qorv_headless {
namespace drive_loop_test {
namespace {

using qorv_headless_testing::journal;
using qorv_headless_testing::StubHost;

// Drives the host's loop for a given number of iterations and checks how the callbacks' answers
// steer it. In an iteration the poll and the loop-frame callback come before the application's
// update, and the updated and observe callbacks after it. Harness supplies the poll, through which
// a test issues commands at chosen iterations, and passes the other callbacks on to the server's
// own code. Updates and their deltas are read from the journal, residency advances from this
// counter, which each new Harness sets back to zero.
int g_advances = 0;

// Counted apart from the updates, so that a test can tell an iteration that skipped its update
// from one that did not run. Returning 0 lets the loop go on.
std::uint32_t counting_advance(void*, std::uint64_t, std::uint64_t) {
  ++g_advances;
  return 0;
}

// The server's callbacks with a test's poll in place of the console: it runs
// `each` before every iteration (with the iteration's number, from 0) and
// stops cleanly after `iterations` polls.
struct Harness {
  // Declared first because the constructor hands its host to the commands and the loop context; it
  // is also destroyed last, after they are gone.
  StubHost stub;
  HeadlessRunState state;
  HeadlessCommandLine line;
  HeadlessCommands commands;
  HeadlessLoopContext loop;
  HeadlessHostDriveCallbacks callbacks{};
  int polls = 0;
  int iterations = 0;
  // An empty function object would throw when called, so the default does nothing and the poll can
  // call it without a check.
  std::function<void(int)> each = [](int) {};

  explicit Harness(std::uint32_t mode = launch_mode::kOffline) : stub(mode, &counting_advance) {
    g_advances = 0;
    state.running = 1;
    state.mode = mode;
    line.mode = mode;
    headlessCommandsInit(&commands, nullptr, &state, stub.host());
    // The loop context points at this object's own members, so a Harness has to stay where it was
    // built; a copy would still point into the original.
    loop.line = &line;
    loop.state = &state;
    loop.host = stub.host();
    loop.commands = &commands;
    callbacks = headlessServerCallbacks(&loop);
    // The context becomes the Harness so that the poll can reach the counters. The server's
    // callbacks expect the loop context instead, which is why the others are wrapped below.
    callbacks.context = this;
    callbacks.poll = [](void* self) -> std::int32_t {
      auto& h = *static_cast<Harness*>(self);
      // The limit is tested before the step runs, so drive(5) gives exactly the iterations 0 to 4
      // and the sixth poll ends the loop with 0.
      if (h.polls == h.iterations) return 0;
      h.each(h.polls++);
      // A step that clears running, as the quit command does, ends the loop in the same poll.
      return h.state.running ? 1 : 0;
    };
    // The other four see the loop context, as in the server.
    inner_ = headlessServerCallbacks(&loop);
    callbacks.loop_frame = [](void* self, const HeadlessLoopFrame* f, HeadlessLoopDecision* d) {
      auto& h = *static_cast<Harness*>(self);
      // Passes on inner_'s context and not self, which the server's code would misread as its loop
      // context.
      return h.inner_.loop_frame(h.inner_.context, f, d);
    };
    callbacks.updated = [](void* self, const HeadlessLoopFrame* f, const HeadlessLoopDecision* d, std::int32_t s) {
      auto& h = *static_cast<Harness*>(self);
      return h.inner_.updated(h.inner_.context, f, d, s);
    };
    callbacks.observe = [](void* self, const HeadlessLoopFrame* f) {
      auto& h = *static_cast<Harness*>(self);
      return h.inner_.observe(h.inner_.context, f);
    };
    callbacks.paced = [](void* self) {
      auto& h = *static_cast<Harness*>(self);
      h.inner_.paced(h.inner_.context);
    };
  }

  // The poll counter is not reset here: a second drive on the same Harness goes on counting unless
  // the test sets polls to 0.
  std::int32_t drive(int count) {
    iterations = count;
    return qorvHeadlessHostDriveV1(stub.host(), &callbacks);
  }

  void command(const char* text) { headlessCommandsHandle(&commands, text); }

 private:
  HeadlessHostDriveCallbacks inner_{};
};

class DriveLoop : public testing::Test {
 protected:
  void SetUp() override { journal.reset(); }
};

TEST_F(DriveLoop, RunsOneUpdatePerIterationWithTheMeasuredDelta) {
  Harness h;
  ASSERT_TRUE(h.stub.started());
  EXPECT_EQ(h.drive(5), 0);
  EXPECT_EQ(journal.updates, 5);
  EXPECT_EQ(g_advances, 5);
  EXPECT_EQ(h.state.frames, 5u);
  // Each iteration sleeps a millisecond, so each measured delta is positive;
  // the simulated time is their sum.
  double sum = 0.0;
  for (const float delta : journal.deltas) {
    EXPECT_GT(delta, 0.0f);
    sum += delta;
  }
  // The journal holds the deltas as floats, so their sum can differ slightly from the simulated
  // time.
  EXPECT_NEAR(h.state.simulated_time, sum, 1e-6);
  EXPECT_EQ(static_cast<float>(h.state.last_delta), journal.deltas.back());
}

TEST_F(DriveLoop, PausedWithoutStepsAdvancesResidencyButRunsNoUpdate) {
  Harness h;
  h.command("pause");
  EXPECT_EQ(h.drive(10), 0);
  EXPECT_EQ(g_advances, 10);
  EXPECT_EQ(journal.updates, 0);
  EXPECT_EQ(h.state.frames, 0u);
}

// The steps are queued in the poll of iteration 2 and run in iterations 2, 3 and 4. The other nine
// stay paused, yet the advance count still reaches 12.
TEST_F(DriveLoop, StepThreeRunsExactlyThreeUpdatesOfOneSixtieth) {
  Harness h;
  h.each = [&](int iteration) {
    if (iteration == 0) h.command("pause");
    if (iteration == 2) h.command("step 3");
  };
  EXPECT_EQ(h.drive(12), 0);
  ASSERT_EQ(journal.updates, 3);
  // A single step takes this fixed delta whatever time has really passed, so the floats can be
  // compared exactly.
  for (const float delta : journal.deltas) EXPECT_EQ(delta, static_cast<float>(1.0 / 60.0));
  EXPECT_EQ(h.state.frames, 3u);
  EXPECT_EQ(h.state.pending_steps, 0);
  EXPECT_DOUBLE_EQ(h.state.simulated_time, 3.0 / 60.0);
  EXPECT_EQ(g_advances, 12);
}

TEST_F(DriveLoop, ResumeDropsTheStepsStillPending) {
  Harness h;
  h.each = [&](int iteration) {
    // Stepping pauses the running simulation by itself. Of the five steps, iterations 0 to 2 use
    // three, and the resume in iteration 3 drops the other two.
    if (iteration == 0) h.command("step 5");
    if (iteration == 3) h.command("resume");
  };
  EXPECT_EQ(h.drive(6), 0);
  // Three single steps ran (iterations 1 to 3), then three free updates.
  ASSERT_EQ(journal.updates, 6);
  // The last three deltas are measured times, so no fixed value can be expected of them.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(journal.deltas[i], static_cast<float>(1.0 / 60.0));
  EXPECT_EQ(h.state.pending_steps, 0);
  EXPECT_EQ(h.state.paused, 0);
}

TEST_F(DriveLoop, AFailingUpdatePrintsItsLinesAndStopsWithOne) {
  journal.fail_update_at = 3;
  Harness h;
  testing::internal::CaptureStderr();
  const std::int32_t result = h.drive(10);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(journal.updates, 3);
  // The failing third update reached the application but is not counted as a frame.
  EXPECT_EQ(h.state.frames, 2u);
  EXPECT_EQ(h.state.running, 0);
  EXPECT_EQ(h.loop.exit_status, 1);
  EXPECT_EQ(err, "[product-error] code=7\n[application-error] phase=update application=headless status=4\n");
}

// A loop-frame callback that writes one decision.
struct Decide {
  std::uint32_t run;
  double delta;
};
// A plain callback can't capture anything and its context is taken by the Harness, so the decision
// is passed through a global.
Decide g_decision{};

std::int32_t fixed_decision(void*, const HeadlessLoopFrame*, HeadlessLoopDecision* d) {
  d->run_update = g_decision.run;
  d->delta_seconds = g_decision.delta;
  return 1;
}

TEST_F(DriveLoop, RefusesAnInvalidDecisionWithTwo) {
  const double inf = std::numeric_limits<double>::infinity();
  // A result of 2 marks a decision refused before the application is updated. 3.5e38 is a finite
  // double but above the largest float, about 3.4e38, so it can't be handed on as one. Negative
  // zero passes because it is not less than zero.
  const struct {
    const char* what;
    Decide decision;
    std::int32_t result;
    int updates;
  } cases[] = {
      {"run value 2", {2, 0.01}, 2, 0},
      {"negative delta", {1, -0.001}, 2, 0},
      {"not a number", {1, std::nan("")}, 2, 0},
      {"infinite", {1, inf}, 2, 0},
      {"beyond a float", {1, 3.5e38}, 2, 0},
      {"skipped frames may carry any valid delta", {0, 0.5}, 0, 0},
      {"negative zero", {1, -0.0}, 0, 3},
      {"the largest float", {1, static_cast<double>(std::numeric_limits<float>::max())}, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once per test and not per case, so the journal is cleared here.
    journal.reset();
    Harness h;
    g_decision = c.decision;
    h.callbacks.loop_frame = &fixed_decision;
    EXPECT_EQ(h.drive(3), c.result);
    EXPECT_EQ(journal.updates, c.updates);
  }
}

TEST_F(DriveLoop, RefusesInvalidArgumentsBeforeTheFirstPoll) {
  Harness h;
  const HeadlessHostDriveCallbacks good = h.callbacks;
  EXPECT_EQ(qorvHeadlessHostDriveV1(nullptr, &good), 2);
  EXPECT_EQ(qorvHeadlessHostDriveV1(h.stub.host(), nullptr), 2);
  // Each attempt spoils one field of a good copy, so the refusal can have no other cause.
  HeadlessHostDriveCallbacks bad = good;
  bad.version = 2;
  EXPECT_EQ(qorvHeadlessHostDriveV1(h.stub.host(), &bad), 2);
  bad = good;
  bad.size = 48;
  EXPECT_EQ(qorvHeadlessHostDriveV1(h.stub.host(), &bad), 2);
  bad = good;
  bad.poll = nullptr;
  EXPECT_EQ(qorvHeadlessHostDriveV1(h.stub.host(), &bad), 2);
  qorv_native::ApplicationHostContext idle{};
  EXPECT_EQ(qorvHeadlessHostDriveV1(&idle, &good), 2);
  // No poll was made, so the arguments are checked before any callback runs.
  EXPECT_EQ(h.polls, 0);
}

TEST_F(DriveLoop, ACallbackStopsTheLoopCleanlyWithZeroAndWithAFailureBelowZero) {
  const struct {
    const char* what;
    int stage;  // 0 poll, 1 loop frame, 2 updated, 3 observe
    std::int32_t answer;
    std::int32_t result;
  } cases[] = {
      {"poll 0", 0, 0, 0},      {"poll -1", 0, -1, 1},       {"loop frame 0", 1, 0, 0},
      {"loop frame -3", 1, -3, 1}, {"updated 0", 2, 0, 0},    {"updated -1", 2, -1, 1},
      {"observe 0", 3, 0, 0},   {"observe -1", 3, -1, 1},
  };
  // A lambda may use a static variable without capturing it, and one without captures is what
  // converts to the plain function pointer needed here.
  static std::int32_t answer = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    journal.reset();
    Harness h;
    answer = c.answer;
    switch (c.stage) {
      case 0: h.callbacks.poll = [](void*) { return answer; }; break;
      case 1:
        h.callbacks.loop_frame = [](void*, const HeadlessLoopFrame*, HeadlessLoopDecision*) { return answer; };
        break;
      case 2:
        h.callbacks.updated = [](void*, const HeadlessLoopFrame*, const HeadlessLoopDecision*, std::int32_t) {
          return answer;
        };
        break;
      default: h.callbacks.observe = [](void*, const HeadlessLoopFrame*) { return answer; }; break;
    }
    // Zero ends the loop with 0, and a negative answer gives 1 whatever its size, as -1 and -3
    // show.
    EXPECT_EQ(h.drive(5), c.result);
    // All cases stop in the first iteration: the poll and loop-frame callbacks before its update,
    // the other two after it.
    EXPECT_EQ(journal.updates, c.stage >= 2 ? 1 : 0);
  }
}

TEST_F(DriveLoop, AnIterationAllocatesNothing) {
  Harness h;
  h.each = [&](int iteration) {
    if (iteration == 40) h.command("pause");
    if (iteration == 60) h.command("step 20");
  };
  // Anything allocated once on first use is allocated here, before the count is taken.
  ASSERT_EQ(h.drive(20), 0);  // warm-up
  // Without this the counter would go on from 20, and the commands at 40 and 60 would come 20
  // iterations too early in the run.
  h.polls = 0;
  const std::uint64_t before = qorv_testing::allocation_count();
  ASSERT_EQ(h.drive(100), 0);
  // The counted run includes the pause and step commands, so handling and printing them must not
  // allocate either.
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  // 20 updates from the warm-up, 40 before the pause and 20 single steps in iterations 60 to 79;
  // the remaining iterations are paused.
  EXPECT_EQ(journal.updates, 20 + 40 + 20);
}

}  // namespace
}  // namespace drive_loop_test
}  // namespace qorv_headless
