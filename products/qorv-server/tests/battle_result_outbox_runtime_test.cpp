// The battle-result outbox runtime over real directories: one job in flight
// on its own thread, seen finished without blocking; failures back off 60,
// 120, 240 ... ticks (capped at 3,600) and are logged; 24 outstanding at
// most; the shutdown flush writes what is left and logs each result. Run
// under ThreadSanitizer by `make tsan` (label concurrency).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qorv_host_api/product_host.h"
#include "qorv_server/battle_result_outbox_runtime.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"

namespace battle_result_outbox_runtime_test {
namespace {

namespace fs = std::filesystem;
using namespace qorv_server::battle_result_outbox_runtime;
using qorv_server::battle_result_outbox::BattleResultOutboxFailure;
using qorv_server::battle_result_outbox::BattleResultOutboxState;
using qorv_server::battle_result_outbox::prepare_outbox_directory;
using State = BattleResultOutboxState;

// Keeps every line; refuses them all once told to.
class Lines final : public qorv_host_api::LogSink {
 public:
  // Copies the message into a string of its own. The list has no lock, so the runtime has to log
  // from the thread that calls start_next or flush, not from its worker.
  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override {
    if (refuse) return std::unexpected(qorv_host_api::HostLogError{qorv_host_api::HostLogError::Kind::Unavailable});
    EXPECT_EQ(category, "battle-result");
    lines.emplace_back(message.as_str());
    return {};
  }
  // The lines so far, and none kept after.
  std::vector<std::string> take() { return std::exchange(lines, {}); }

  std::vector<std::string> lines;
  bool refuse = false;
};

// The id goes into the JSON as it is, without escaping, so tests use plain letters and digits.
// Building the same request again gives the same document, which lets a test compare it with the
// file.
BattleResultOutboxRequest request(const std::string& id) { return {id, "{\"resultId\":\"" + id + "\"}"}; }

// Lets the running worker finish (it runs on its own), then runs the step of
// the update at `tick`.
OutboxStep step_at(BattleResultOutboxRuntime& runtime, std::uint64_t tick, Lines& log) {
  while (runtime.job_running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  // This call takes back the finished job, and may start the next one in the same step.
  return runtime.start_next(tick, log);
}

// Jobs whose writer the test controls. Only atomics cross to the worker.
std::atomic<bool> g_hold{false};
// Read through refuse_worker when the runtime is about to start a worker.
std::atomic<bool> g_refuse{false};
// Counts entries into held_write, so a test can wait until the worker is really inside the job.
std::atomic<int> g_writes{0};

// Writes nothing to disk and stays in the job as long as g_hold is set. A test that sets it must
// clear it before step_at, whose wait would otherwise not end.
BattleResultOutboxCompletion held_write(const BattleResultOutboxRequest&, std::string_view) {
  g_writes.fetch_add(1);
  while (g_hold.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  return {State::Written, std::nullopt};
}
// A plain system error, logged with the text of EIO, for tests that need a failure on every
// attempt.
BattleResultOutboxCompletion failing_write(const BattleResultOutboxRequest&, std::string_view) {
  return BattleResultOutboxCompletion::failed(BattleResultOutboxFailure{BattleResultOutboxFailure::Kind::System, EIO});
}
// Lets an exception leave the job. The runtime has to catch it on the worker, since an exception
// that escapes a thread ends the process.
BattleResultOutboxCompletion throwing_write(const BattleResultOutboxRequest&, std::string_view) {
  throw std::runtime_error("disk on fire");
}
bool refuse_worker() { return g_refuse.load(); }

class OutboxRuntimeTest : public ::testing::Test {
 protected:
  // The atomics are global and outlive a test, so each test sets them back before it builds a
  // runtime.
  void SetUp() override {
    ASSERT_TRUE(prepare_outbox_directory(outbox_));
    g_hold = false;
    g_refuse = false;
    g_writes = 0;
  }
  // Moves the outbox away and back, as an operator's mistake would.
  void break_outbox() { fs::rename(outbox_, scratch_ / "away"); }
  // Files already written move with the directory, so results from before the break are there
  // again.
  void mend_outbox() { fs::rename(scratch_ / "away", outbox_); }
  std::string pending(const std::string& id) const { return outbox_ + "/" + id + ".pending"; }

  // Must stay above outbox_: members are initialised in the order they are declared, and outbox_
  // is built from this path.
  qorv_testing::ScratchDirectory scratch_;
  const std::string outbox_ = scratch_ / "results";
  Lines log_;
};

// Queues three results and follows them through the worker. A result counts as outstanding from
// queue until its delivery is taken back, and while it does, its id cannot be queued a second
// time.
TEST_F(OutboxRuntimeTest, QueuedResultsAreWrittenOneAtATimeInOrder) {
  BattleResultOutboxRuntime runtime(outbox_);
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ(runtime.queue(request(id)), QueueOutcome::Queued);
  EXPECT_EQ(runtime.queue(request("b")), QueueOutcome::AlreadyOutstanding) << "queued already";

  OutboxStep step = runtime.start_next(0, log_);
  EXPECT_EQ(step.started, "a");
  EXPECT_EQ(runtime.in_flight(), "a");
  EXPECT_EQ(runtime.queue(request("a")), QueueOutcome::AlreadyOutstanding) << "in flight";
  // One in flight and two queued.
  EXPECT_EQ(runtime.outstanding(), 3u);

  // A delivery lets the next job start in the same update.
  for (const std::string id : {"a", "b", "c"}) {
    // Each step takes back one result and starts the next: a ends and b starts, b ends and c
    // starts, and after c nothing is left to start.
    step = step_at(runtime, 5, log_);
    ASSERT_TRUE(step.finished);
    EXPECT_EQ(step.finished->result_id, id);
    EXPECT_EQ(step.finished->completion.state, State::Written);
    EXPECT_EQ(qorv_testing::read_text(pending(id)), request(id).document);
  }
  EXPECT_FALSE(step.started);
  EXPECT_EQ(runtime.outstanding(), 0u);
  // A delivery sets the next attempt to the tick it was seen at, so there is no wait after it.
  EXPECT_EQ(runtime.next_attempt_tick(), 5u);
  EXPECT_TRUE(log_.lines.empty()) << "deliveries are not logged";

  // A delivered result queued again is written as already there.
  EXPECT_EQ(runtime.queue(request("a")), QueueOutcome::Queued);
  (void)runtime.start_next(6, log_);
  // The file of the first delivery is still there. The writer reports that as AlreadyPending,
  // which is not a failure.
  EXPECT_EQ(step_at(runtime, 6, log_).finished->completion.state, State::AlreadyPending);
}

// The wait runs from the tick at which the failure is seen, not from the start of the job, and
// doubles with each failure in a row.
TEST_F(OutboxRuntimeTest, FailuresInARowWaitLongerAndADeliveryStartsAgainAt60) {
  BattleResultOutboxRuntime runtime(outbox_);
  break_outbox();
  runtime.queue(request("a"));
  ASSERT_EQ(runtime.start_next(0, log_).started, "a");
  struct Row {
    std::uint64_t finished_at;
    std::uint64_t waits;
  };
  std::uint64_t tick = 0;
  std::uint32_t failures = 0;
  // Seen at 10, retried at 70; seen at 75, retried at 195; seen at 300, retried at 540.
  for (const Row row : {Row{10, 60}, Row{75, 120}, Row{300, 240}}) {
    SCOPED_TRACE(row.finished_at);
    const OutboxStep failed = step_at(runtime, row.finished_at, log_);
    ASSERT_TRUE(failed.finished);
    EXPECT_EQ(failed.finished->completion.state, State::Failed);
    EXPECT_EQ(log_.take(), std::vector<std::string>{"[battle-result] persist-failed result=a failures=" +
                                                    std::to_string(++failures) + " retryTicks=" +
                                                    std::to_string(row.waits) + " error=No such file or directory"});
    EXPECT_EQ(runtime.queued(), 1u) << "the request is back at the front";
    tick = row.finished_at + row.waits;
    EXPECT_FALSE(runtime.start_next(tick - 1, log_).started) << "not before its tick";
    // The outbox comes back before the fourth attempt at tick 540, so that one succeeds.
    if (failures == 3) mend_outbox();
    EXPECT_EQ(runtime.start_next(tick, log_).started, "a");
  }
  // "a" is written before the outbox goes again; "b" starts in the update
  // that takes "a" back, and fails.
  runtime.queue(request("b"));
  while (runtime.job_running()) std::this_thread::yield();
  // Moved away only after the worker has written "a", and before the step that starts "b". In any
  // other order "a" might fail or "b" might succeed.
  break_outbox();
  OutboxStep step = runtime.start_next(tick + 1, log_);
  EXPECT_EQ(step.finished->completion.state, State::Written);
  EXPECT_EQ(step.started, "b") << "after a delivery the next starts at once";
  EXPECT_EQ(runtime.retry_delay(), 60u);
  EXPECT_EQ(runtime.failures_in_a_row(), 0u);
  step = step_at(runtime, tick + 2, log_);
  // Tick is 540 here, so "b" fails at 542 and waits until 602. Its line says failures=1, as the
  // delivery of "a" ended the row.
  EXPECT_EQ(runtime.next_attempt_tick(), tick + 2 + 60);
  EXPECT_EQ(log_.take(), std::vector<std::string>{"[battle-result] persist-failed result=b failures=1 retryTicks=60 "
                                                  "error=No such file or directory"});
  // The file of "a" went along when the directory was moved.
  EXPECT_TRUE(fs::exists(scratch_ / "away/a.pending"));
}

// Each job starts and is taken back at the same tick, so the wait alone moves the tick forward.
TEST_F(OutboxRuntimeTest, TheDelayDoublesUpTo3600AndTheNextTickSaturates) {
  BattleResultOutboxRuntime runtime(outbox_, {.persist = &failing_write});
  runtime.queue(request("a"));
  std::uint64_t tick = 0;
  // Doubling 1,920 would give 3,840, so the sixth wait is followed by the cap of 3,600, which then
  // stays.
  for (const std::uint64_t waits : {60u, 120u, 240u, 480u, 960u, 1920u, 3600u, 3600u}) {
    ASSERT_EQ(runtime.start_next(tick, log_).started, "a");
    (void)step_at(runtime, tick, log_);
    EXPECT_EQ(runtime.next_attempt_tick(), tick + waits);
    tick += waits;
  }
  // Ten ticks before the largest value, adding 3,600 would wrap to a small number and allow a
  // retry at once. The sum stops at the maximum instead.
  const std::uint64_t late = std::numeric_limits<std::uint64_t>::max() - 10;
  ASSERT_EQ(runtime.start_next(late, log_).started, "a");
  (void)step_at(runtime, late, log_);
  EXPECT_EQ(runtime.next_attempt_tick(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(log_.lines.back(), "[battle-result] persist-failed result=a failures=9 retryTicks=3600 "
                               "error=Input/output error");
}

// The job in flight counts towards the 24, so starting it frees no place; its delivery does.
TEST_F(OutboxRuntimeTest, ARunningJobNeverBlocksTheUpdateAnd24OutstandingRefuseMore) {
  // Set before the runtime starts anything, so the first job is sure to be held.
  g_hold = true;
  BattleResultOutboxRuntime runtime(outbox_, {.persist = &held_write});
  for (int i = 0; i < 24; ++i) EXPECT_EQ(runtime.queue(request("r" + std::to_string(i))), QueueOutcome::Queued);
  EXPECT_EQ(runtime.queue(request("late")), QueueOutcome::Full);
  ASSERT_EQ(runtime.start_next(0, log_).started, "r0");
  while (g_writes.load() == 0) std::this_thread::yield();
  // The hold is released after this loop, so a start_next that waited for the worker would hang
  // the test here.
  for (std::uint64_t tick = 1; tick < 100; ++tick) {
    const OutboxStep step = runtime.start_next(tick, log_);
    EXPECT_FALSE(step.finished || step.started) << "the worker still runs";
  }
  EXPECT_EQ(runtime.queue(request("late")), QueueOutcome::Full);
  g_hold = false;
  const OutboxStep step = step_at(runtime, 100, log_);
  EXPECT_EQ(step.finished->result_id, "r0");
  EXPECT_EQ(step.started, "r1");
  // With r0 delivered, r1 in flight and 22 queued, 23 are outstanding. "late" takes the last place
  // and "later" is refused.
  EXPECT_EQ(runtime.queue(request("late")), QueueOutcome::Queued);
  EXPECT_EQ(runtime.queue(request("later")), QueueOutcome::Full);
}

// Neither kind of failure may lose a result: the request goes back to the front, and the usual
// wait applies.
TEST_F(OutboxRuntimeTest, AJobThatThrowsOrAWorkerThatCannotStartKeepsItsRequest) {
  {
    BattleResultOutboxRuntime runtime(outbox_, {.persist = &throwing_write});
    runtime.queue(request("a"));
    runtime.queue(request("b"));
    (void)runtime.start_next(0, log_);
    const OutboxStep step = step_at(runtime, 1, log_);
    EXPECT_EQ(step.finished->completion.state, State::Failed);
    EXPECT_EQ(step.finished->completion.failure->kind, BattleResultOutboxFailure::Kind::JobFault);
    // The log has a fixed text for a job that ended by an exception; the exception's own message
    // does not appear.
    EXPECT_EQ(log_.take(), std::vector<std::string>{"[battle-result] persist-failed result=a failures=1 retryTicks=60 "
                                                    "error=battle-result outbox job ended abnormally"});
    EXPECT_EQ(runtime.start_next(61, log_).started, "a") << "back at the front";
    (void)step_at(runtime, 61, log_);
  }
  // Drops the line of the second failure at tick 61, so the next check sees just the lines of the
  // second runtime.
  log_.take();
  g_refuse = true;
  BattleResultOutboxRuntime runtime(outbox_, {.refuse_worker = &refuse_worker});
  runtime.queue(request("c"));
  runtime.queue(request("d"));
  OutboxStep step = runtime.start_next(0, log_);
  // A refused worker is reported in the same step, as no job ran that could finish later. It still
  // counts as a failure and waits 60 ticks.
  EXPECT_TRUE(step.worker_refused);
  EXPECT_FALSE(step.started);
  EXPECT_EQ(runtime.outstanding(), 2u);
  EXPECT_EQ(log_.take(), std::vector<std::string>{"[battle-result] persist-failed result=c failures=1 retryTicks=60 "
                                                  "error=battle-result outbox worker could not be started"});
  g_refuse = false;
  EXPECT_FALSE(runtime.start_next(59, log_).started);
  EXPECT_EQ(runtime.start_next(60, log_).started, "c");
  EXPECT_EQ(step_at(runtime, 61, log_).finished->completion.state, State::Written);
  EXPECT_TRUE(fs::exists(pending("c")));
}

// The flush covers the finished job nobody has taken back as well as the queue, and writes the
// results in the order they were queued.
TEST_F(OutboxRuntimeTest, TheFlushWritesEveryResultLeftAndLogsEach) {
  BattleResultOutboxRuntime runtime(outbox_);
  // "a" fails in its worker while the outbox is away; the flush writes it
  // again once the outbox is back, then the queue in order.
  break_outbox();
  for (const char* id : {"a", "b", "c"}) runtime.queue(request(id));
  (void)runtime.start_next(0, log_);
  while (runtime.job_running()) std::this_thread::yield();
  mend_outbox();
  std::ofstream(pending("c"), std::ios::binary) << request("c").document;  // written before, by another run
  // The result reports a log line that could not be written, so false means that every line got
  // through.
  EXPECT_FALSE(runtime.flush(log_));
  // State 0 is a new file and 1 a file that was there already, as for "c". The worker's failure of
  // "a" gets no line of its own, because the flush makes good for it.
  EXPECT_EQ(log_.take(), (std::vector<std::string>{"[battle-result] flushed result=a state=0",
                                                   "[battle-result] flushed result=b state=0",
                                                   "[battle-result] flushed result=c state=1"}));
  EXPECT_EQ(runtime.outstanding(), 0u);
  for (const char* id : {"a", "b", "c"}) EXPECT_TRUE(fs::exists(pending(id))) << id;
}

// Results the flush cannot write are given up, each with a line that names it, so the log shows
// what was lost.
TEST_F(OutboxRuntimeTest, TheFlushLogsEveryResultItDrops) {
  BattleResultOutboxRuntime runtime(outbox_);
  for (const char* id : {"a", "b", "c"}) runtime.queue(request(id));
  (void)runtime.start_next(0, log_);
  while (runtime.job_running()) std::this_thread::yield();
  runtime.queue(request("d"));
  break_outbox();
  // False although three results are dropped: the return value speaks of the log, not of the
  // results.
  EXPECT_FALSE(runtime.flush(log_));
  // The worker wrote "a" before the outbox went away, and the flush reports that outcome without
  // writing it again.
  EXPECT_EQ(log_.take(), (std::vector<std::string>{"[battle-result] flushed result=a state=0",
                                                   "[battle-result] dropped result=b error=No such file or directory",
                                                   "[battle-result] dropped result=c error=No such file or directory",
                                                   "[battle-result] dropped result=d error=No such file or directory"}));
  EXPECT_EQ(runtime.outstanding(), 0u);
}

// A log line that cannot be written is handed back to the caller and must not stop the retries or
// the flush.
TEST_F(OutboxRuntimeTest, ALogThatRefusesIsReportedAndTheScheduleStillMoves) {
  BattleResultOutboxRuntime runtime(outbox_, {.persist = &failing_write});
  runtime.queue(request("a"));
  log_.refuse = true;
  (void)runtime.start_next(0, log_);
  const OutboxStep step = step_at(runtime, 0, log_);
  ASSERT_TRUE(step.log_error);
  EXPECT_EQ(step.log_error->kind, qorv_host_api::HostLogWriteError::Kind::Host);
  // The failure was seen at tick 0, and the 60 ticks are set even though its line was refused.
  EXPECT_EQ(runtime.next_attempt_tick(), 60u);
  EXPECT_TRUE(runtime.flush(log_)) << "the flush reports a line it could not write";
  // Nothing stays outstanding, although the result could be neither written nor logged.
  EXPECT_EQ(runtime.outstanding(), 0u);
}

}  // namespace
}  // namespace battle_result_outbox_runtime_test
