// The population writer and the lifecycle monitor with their threads, in this
// process: the document and its validity rule, atomic publication with its
// mode and leftovers, the single pending slot, the publication deadline on a
// stalled or failing file system, the finishing publication at shutdown, and
// the drain marker's states. Also run under ThreadSanitizer (make tsan).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "qorv_headless/lifecycle_monitor.h"
#include "qorv_headless/population_writer.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"

namespace qorv_headless {
namespace worker_files_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// snprintf cuts an id that is too long and always terminates it, so this helper cannot build an
// unterminated id; the validity test fills the field by hand for that.
HeadlessPopulationSnapshot snapshot(const char* worker, int active, int reconnectable, int bots, int maximum) {
  HeadlessPopulationSnapshot s;
  std::snprintf(s.worker_id, sizeof s.worker_id, "%s", worker);
  s.active_human_sessions = active;
  s.reconnectable_human_sessions = reconnectable;
  s.bot_slots = bots;
  s.maximum_players = maximum;
  return s;
}

std::regex document_pattern(const std::string& counts) {
  // The time is checked by digit ranges only, so 39 would pass as a day. Seconds may begin with 6,
  // which lets a leap second through. `counts` is inserted as regex text.
  return std::regex("\\{\"schemaVersion\":1,\"workerId\":\"local-headless\",\"observedAt\":\""
                    "20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z\"," +
                    counts + "\\}");
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted to allow comparison with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PopulationDocument, IsTheCompactTextOfAValidSnapshot) {
  char out[kPopulationDocumentBytes + 1];
  const std::size_t n = formatPopulationDocument(snapshot("local-headless", 3, 2, 9, 12), "2026-12-13T01:02:03Z", out,
                                                 sizeof out);
  // The string is built from the returned length, so a wrong length fails here even if the
  // characters in the buffer are right.
  EXPECT_EQ(std::string(out, n),
            "{\"schemaVersion\":1,\"workerId\":\"local-headless\",\"observedAt\":\"2026-12-13T01:02:03Z\","
            "\"activeHumanSessions\":3,\"reconnectableHumanSessions\":2,\"botSlots\":9,\"maximumPlayers\":12}");
  // A time text of another shape is refused, and so is a buffer too small.
  for (const char* time : {"2026-12-13 01:02:03Z", "2026-12-13T01:02:03", "2026-1a-13T01:02:03Z", ""}) {
    // The refused times have, in turn, a space for the T, no final Z, a letter in the month, and
    // no text at all. Zero is the only sign of refusal, so a caller has to check the length before
    // using the buffer.
    EXPECT_EQ(formatPopulationDocument(snapshot("local-headless", 3, 2, 9, 12), time, out, sizeof out), 0u) << time;
  }
  EXPECT_EQ(formatPopulationDocument(snapshot("local-headless", 3, 2, 9, 12), "2026-12-13T01:02:03Z", out, 64), 0u);
}

TEST(PopulationDocument, ValidityRows) {
  const std::string longest(64, 'w');
  // The rows pin down these rules: no count is negative, active plus bots equals the maximum,
  // active plus reconnectable does not exceed it, and the maximum lies between 1 and 24. The row
  // -1 + 13 = 12 has a correct sum and fails for its sign alone. An id has to start with a
  // lower-case letter or a digit, and 64 characters are still allowed.
  const struct {
    HeadlessPopulationSnapshot s;
    bool valid;
  } rows[] = {
      {snapshot("local-headless", 3, 2, 9, 12), true},
      {snapshot("local-headless", 3, 10, 9, 12), false},  // 3 + 10 > 12
      {snapshot("local-headless", 0, 12, 12, 12), true},
      {snapshot("local-headless", 0, 0, 24, 24), true},
      {snapshot("local-headless", 0, 0, 25, 25), false},
      {snapshot("local-headless", 0, 0, 0, 0), false},
      {snapshot("local-headless", 3, 0, 8, 12), false},   // active + bots differ from capacity
      {snapshot("local-headless", -1, 0, 13, 12), false},
      {snapshot("w0rker-1.eu_2", 1, 0, 1, 2), true},
      {snapshot("9-worker", 1, 0, 1, 2), true},
      {snapshot("", 1, 0, 1, 2), false},
      {snapshot("-worker", 1, 0, 1, 2), false},
      {snapshot("Worker", 1, 0, 1, 2), false},
      {snapshot("work er", 1, 0, 1, 2), false},
      {snapshot(longest.c_str(), 1, 0, 1, 2), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.s.worker_id) + " " + std::to_string(row.s.active_human_sessions) + "/" +
                 std::to_string(row.s.reconnectable_human_sessions) + "/" + std::to_string(row.s.bot_slots) + "/" +
                 std::to_string(row.s.maximum_players));
    EXPECT_EQ(isValidSnapshot(row.s), row.valid);
  }
  // An id filling the whole field with no terminator is one byte too long.
  HeadlessPopulationSnapshot unterminated = snapshot("", 1, 0, 1, 2);
  // No zero byte is left in the field, so the check has to stop at the field's size instead of
  // searching for a terminator.
  std::memset(unterminated.worker_id, 'w', sizeof unterminated.worker_id);
  EXPECT_FALSE(isValidSnapshot(unterminated));
}

TEST(PopulationWriter, PathsItRefuses) {
  // The leading slash makes the path one character longer than kPopulationPathBytes, so it is
  // absolute and is refused for its length alone.
  const std::string long_path = "/" + std::string(kPopulationPathBytes, 'p');
  for (const std::string& path : {std::string("/"), std::string("/tmp/"), std::string("pop.json"),
                                  std::string("./pop.json"), long_path}) {
    SCOPED_TRACE(path.substr(0, 32));
    HeadlessPopulationWriter writer;
    EXPECT_EQ(headlessPopulationSnapshotWriterInitialize(&writer, path.c_str()), 0);
    EXPECT_FALSE(headlessPopulationSnapshotWriterIsEnabled(&writer));
  }
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    HeadlessPopulationWriter writer;
    // No path means that publishing is switched off, which is not an error: initialization returns
    // 1 but the writer stays disabled. A result of 1 therefore does not show that documents will
    // be written; that takes the enabled check.
    EXPECT_EQ(headlessPopulationSnapshotWriterInitialize(&writer, none), 1);
    EXPECT_FALSE(headlessPopulationSnapshotWriterIsEnabled(&writer));
    std::uint64_t sequence = 0;
    const HeadlessPopulationSnapshot empty = snapshot("local-headless", 0, 0, 12, 12);
    EXPECT_EQ(headlessPopulationSnapshotWriterSubmit(&writer, empty, 0, &sequence), 0);
  }
}

TEST(PopulationWriter, PublishesAtomicallyWithMode0600AndRemovesItsOwnLeftovers) {
  qorv_testing::ScratchDirectory dir;
  const std::string target = dir / "pop.json";
  // What killed processes left: its own temporary files go, anything else
  // stays.
  for (const char* name : {"pop.json.tmp.a1B2c3", "pop.json.tmp.zzzzzz", "pop.json.tmp.1234567", "pop.json.tmp.abc",
                           "other.json.tmp.a1B2c3", "pop.json.tmp-a1B2c3"}) {
    // Only a regular file whose suffix is exactly six letters or digits counts as the writer's
    // own. The names ending in a1B2c3 and zzzzzz after "pop.json.tmp." go; seven or three
    // characters, another target's name or a dash in place of the dot stay.
    qorv_testing::write_text(dir / name, "{\"partial");
  }
  // The suffix dir123 has the right shape, but this is a directory, so it has to stay.
  fs::create_directory(dir / "pop.json.tmp.dir123");

  HeadlessPopulationWriter writer;
  ASSERT_EQ(headlessPopulationSnapshotWriterInitialize(&writer, target.c_str()), 1);
  std::uint64_t first = 0;
  ASSERT_EQ(headlessPopulationSnapshotWriterSubmit(&writer, snapshot("local-headless", 3, 2, 9, 12), 1000, &first), 1);
  // Sequences start at 1, which leaves 0 free as the value of a variable that no submission has
  // set.
  EXPECT_EQ(first, 1u);
  // Submission only hands the snapshot to the writer's thread. Without this wait the file might
  // not exist yet when it is read below.
  ASSERT_EQ(headlessPopulationSnapshotWriterWaitUntilPublished(&writer, first), 1);
  EXPECT_TRUE(std::regex_match(qorv_testing::read_text(target),
                               document_pattern("\"activeHumanSessions\":3,\"reconnectableHumanSessions\":2,"
                                                "\"botSlots\":9,\"maximumPlayers\":12")))
      << qorv_testing::read_text(target);
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // The list is in byte order, in which the dash sorts before the dot, so the dashed name comes
  // ahead of the other temporary names.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"other.json.tmp.a1B2c3", "pop.json", "pop.json.tmp-a1B2c3",
                                      "pop.json.tmp.1234567", "pop.json.tmp.abc", "pop.json.tmp.dir123"}));

  // A later submission replaces the document; each gets the next sequence.
  std::uint64_t second = 0;
  const HeadlessPopulationSnapshot one = snapshot("local-headless", 1, 0, 11, 12);
  ASSERT_EQ(headlessPopulationSnapshotWriterSubmit(&writer, one, 2000, &second), 1);
  EXPECT_EQ(second, 2u);
  ASSERT_EQ(headlessPopulationSnapshotWriterWaitUntilPublished(&writer, second), 1);
  EXPECT_TRUE(std::regex_match(qorv_testing::read_text(target),
                               document_pattern("\"activeHumanSessions\":1,\"reconnectableHumanSessions\":0,"
                                                "\"botSlots\":11,\"maximumPlayers\":12")));
  // An invalid snapshot is refused at submission.
  std::uint64_t refused = 0;
  // 3 active plus 10 reconnectable exceed the 12 seats. The refusal is immediate and does not
  // disable the writer, which is still shut down normally afterwards.
  const HeadlessPopulationSnapshot overfull = snapshot("local-headless", 3, 10, 9, 12);
  EXPECT_EQ(headlessPopulationSnapshotWriterSubmit(&writer, overfull, 3000, &refused), 0);
  headlessPopulationSnapshotWriterShutdown(&writer);
  EXPECT_FALSE(headlessPopulationSnapshotWriterIsEnabled(&writer));
}

TEST(PopulationWriter, IsDueEveryTwoSecondsOfTheLoopClock) {
  qorv_testing::ScratchDirectory dir;
  const std::string target = dir / "pop.json";
  HeadlessPopulationWriter writer;
  ASSERT_EQ(headlessPopulationSnapshotWriterInitialize(&writer, target.c_str()), 1);
  // Before the first submission the writer is due at any time, even 0, so a start does not have to
  // wait out an interval.
  EXPECT_TRUE(headlessPopulationSnapshotWriterIsDue(&writer, 0));
  std::uint64_t sequence = 0;
  const std::uint64_t t = 10'000'000'000;
  ASSERT_EQ(headlessPopulationSnapshotWriterSubmit(&writer, snapshot("local-headless", 0, 0, 12, 12), t, &sequence), 1);
  EXPECT_FALSE(headlessPopulationSnapshotWriterIsDue(&writer, t));
  // The interval runs from the time given with the submission, not from the end of the write: one
  // nanosecond short of 2 s is not due, exactly 2 s is.
  EXPECT_FALSE(headlessPopulationSnapshotWriterIsDue(&writer, t + 1'999'999'999));
  EXPECT_TRUE(headlessPopulationSnapshotWriterIsDue(&writer, t + 2'000'000'000));
  // A reading before the last submission is due at once; otherwise publishing would pause until
  // the clock had caught up.
  EXPECT_TRUE(headlessPopulationSnapshotWriterIsDue(&writer, t - 1));  // the clock went back
  headlessPopulationSnapshotWriterShutdown(&writer);
}

// A publication the test holds until it lets it go, or fails.
struct HeldPublication {
  // Guards the fields below, which the test's thread and the writer's thread both use.
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;
  bool fail = false;
  // Counts calls that have begun, including those still held and those that fail.
  int entered = 0;
  std::string last_document;
};
// held_publish receives no context argument, so what it shares with the tests has to be global,
// and SetUp has to reset it each time.
HeldPublication held;

// Runs on the writer's thread in place of the real publication. It reports its arrival, waits
// while it is held, and then either fails without touching the file system or goes on to the real
// function.
bool held_publish(const char* directory, const char* target, std::string_view document) {
  {
    std::unique_lock lock(held.mutex);
    // The count is raised and announced before the wait, so wait_entered can see a publication
    // that is still being held.
    ++held.entered;
    held.changed.notify_all();
    held.changed.wait(lock, [] { return !held.hold; });
    // `fail` is looked at only after the hold ends, so a test can decide the outcome while the
    // thread is waiting.
    if (held.fail) return false;
    held.last_document = std::string(document);
  }
  // The lock is released by now, so slow file system work does not block a test that wants to read
  // or change the shared state.
  return publishPopulationDocument(directory, target, document);
}

class HeldWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(held.mutex);
    held.hold = false;
    held.fail = false;
    held.entered = 0;
    held.last_document.clear();
  }
  // Lets go of a thread that is still held when a test ended early on a failed assertion.
  void TearDown() override { release(); }

  void set_hold(bool hold) {
    std::lock_guard lock(held.mutex);
    // Waiting threads are not woken here, so this serves to begin a hold; ending one goes through
    // release(), which notifies them.
    held.hold = hold;
  }
  void release() {
    {
      std::lock_guard lock(held.mutex);
      held.hold = false;
    }
    held.changed.notify_all();
  }
  // Lets a given-up thread go without touching the directory, and gives it
  // the time to end on its own.
  void let_go_failing() {
    {
      std::lock_guard lock(held.mutex);
      // `fail` has to be set before the hold is lifted. The other way round, the woken thread
      // could see it still false and write into a directory that is being removed.
      held.fail = true;
    }
    release();
    std::this_thread::sleep_for(50ms);
  }
  void wait_entered(int count) {
    std::unique_lock lock(held.mutex);
    // `count` is the total since SetUp, not the number of new arrivals. A failed ASSERT leaves
    // only this helper, and the test that called it goes on.
    ASSERT_TRUE(held.changed.wait_for(lock, 5s, [&] { return held.entered >= count; }));
  }

  qorv_testing::ScratchDirectory dir_;
  // Built from `dir_`, which therefore has to be declared, and so constructed, before it.
  std::string target_ = dir_ / "pop.json";
};

TEST_F(HeldWriter, OnePendingSlotKeepsTheNewestSubmission) {
  HeadlessPopulationWriter writer;
  ASSERT_EQ(headlessPopulationSnapshotWriterInitialize(&writer, target_.c_str(), &held_publish), 1);
  set_hold(true);
  std::uint64_t s1 = 0, s2 = 0, s3 = 0;
  ASSERT_EQ(headlessPopulationSnapshotWriterSubmit(&writer, snapshot("local-headless", 1, 0, 11, 12), 1, &s1), 1);
  // The first snapshot has to have left the pending slot before the next is submitted. Without
  // this wait the second could replace the first, and only one publication would be seen.
  wait_entered(1);
  // While the first is being written, two more arrive: the second is
  // replaced by the third, which is written next.
  ASSERT_EQ(headlessPopulationSnapshotWriterSubmit(&writer, snapshot("local-headless", 2, 0, 10, 12), 2, &s2), 1);
  ASSERT_EQ(headlessPopulationSnapshotWriterSubmit(&writer, snapshot("local-headless", 3, 0, 9, 12), 3, &s3), 1);
  release();
  ASSERT_EQ(headlessPopulationSnapshotWriterWaitUntilPublished(&writer, s3), 1);
  // Two publications for three submissions: the first and the third. The second was accepted with
  // a sequence of its own but never written.
  EXPECT_EQ(held.entered, 2);
  EXPECT_NE(qorv_testing::read_text(target_).find("\"activeHumanSessions\":3,"), std::string::npos);
  headlessPopulationSnapshotWriterShutdown(&writer);
}

TEST_F(HeldWriter, AStalledPublicationMissesItsDeadlineOnTheLoopClock) {
  HeadlessPopulationWriter writer;
  ASSERT_EQ(headlessPopulationSnapshotWriterInitialize(&writer, target_.c_str(), &held_publish), 1);
  std::uint64_t first = 0;
  ASSERT_EQ(headlessPopulationSnapshotWriterSubmit(&writer, snapshot("local-headless", 0, 0, 12, 12), 0, &first), 1);
  ASSERT_EQ(headlessPopulationSnapshotWriterWaitUntilPublished(&writer, first), 1);
  // Both sequences name the publication just finished and the time is 0, so nothing is outstanding
  // when the checks begin.
  HeadlessPopulationProgress progress{first, first, 0};

  // Written in time: progress.
  const std::uint64_t t = 2'000'000'000;
  std::uint64_t second = 0;
  ASSERT_EQ(headlessPopulationSnapshotWriterSubmit(&writer, snapshot("local-headless", 1, 0, 11, 12), t, &second), 1);
  // The submission does not touch `progress` itself; the caller has to record the sequence and its
  // time, as the deadline is counted from them.
  headlessPopulationProgressSubmitted(&progress, second, t);
  ASSERT_EQ(headlessPopulationSnapshotWriterWaitUntilPublished(&writer, second), 1);
  EXPECT_EQ(headlessPopulationSnapshotWriterCheckProgress(&writer, &progress, t + 100), 1);
  EXPECT_EQ(progress.last_published, second);

  // A stall: the deadline counts from the submission, 5 s of the loop's
  // clock; a clock that goes back only restarts it.
  set_hold(true);
  const std::uint64_t u = 4'000'000'000;
  std::uint64_t third = 0;
  ASSERT_EQ(headlessPopulationSnapshotWriterSubmit(&writer, snapshot("local-headless", 2, 0, 10, 12), u, &third), 1);
  headlessPopulationProgressSubmitted(&progress, third, u);
  // The count includes the two publications already finished, so the third arrival is the one that
  // stalls.
  wait_entered(3);
  EXPECT_EQ(headlessPopulationSnapshotWriterCheckProgress(&writer, &progress, u + 4'999'999'999), 1);
  // One nanosecond back, the reading lies before the submission: no failure, but the five seconds
  // now run from u - 1.
  EXPECT_EQ(headlessPopulationSnapshotWriterCheckProgress(&writer, &progress, u - 1), 1);
  // Measured from u - 1 this is 4'999'999'999 ns, one short of the limit. The next check is
  // exactly 5'000'000'000 ns after u - 1 and fails.
  EXPECT_EQ(headlessPopulationSnapshotWriterCheckProgress(&writer, &progress, u + 4'999'999'998), 1);
  EXPECT_EQ(headlessPopulationSnapshotWriterCheckProgress(&writer, &progress, u - 1 + 5'000'000'000), 0);
  // Given up: no further submission, and shutdown does not wait for it.
  std::uint64_t refused = 0;
  EXPECT_EQ(headlessPopulationSnapshotWriterSubmit(&writer, snapshot("local-headless", 0, 0, 12, 12), u, &refused), 0);
  const auto before = std::chrono::steady_clock::now();
  headlessPopulationSnapshotWriterShutdown(&writer);
  // The publishing thread is still held at this point, so a shutdown that waited for it would not
  // return.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  let_go_failing();
}

TEST_F(HeldWriter, TheStartUpWaitEndsAfterFiveSecondsOfTheMonotonicClock) {
  HeadlessPopulationWriter writer;
  ASSERT_EQ(headlessPopulationSnapshotWriterInitialize(&writer, target_.c_str(), &held_publish), 1);
  set_hold(true);
  std::uint64_t first = 0;
  ASSERT_EQ(headlessPopulationSnapshotWriterSubmit(&writer, snapshot("local-headless", 0, 0, 12, 12), 0, &first), 1);
  const auto before = std::chrono::steady_clock::now();
  // No test code moves a loop clock here; the call blocks and has to time the five seconds by
  // itself. It returns 0 because the publication is still held.
  EXPECT_EQ(headlessPopulationSnapshotWriterWaitUntilPublished(&writer, first), 0);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 5s);
  EXPECT_LT(waited, 7s);
  headlessPopulationSnapshotWriterShutdown(&writer);
  let_go_failing();
  // The held call was let go with `fail` set, so nothing may have been written after the writer
  // gave up.
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(HeldWriter, AFailedWriteFailsTheWriterAndLeavesNoTemporaryFile) {
  HeadlessPopulationWriter writer;
  ASSERT_EQ(headlessPopulationSnapshotWriterInitialize(&writer, target_.c_str(), &held_publish), 1);
  HeadlessPopulationProgress progress;
  {
    std::lock_guard lock(held.mutex);
    held.fail = true;
  }
  std::uint64_t first = 0;
  ASSERT_EQ(headlessPopulationSnapshotWriterSubmit(&writer, snapshot("local-headless", 0, 0, 12, 12), 0, &first), 1);
  headlessPopulationProgressSubmitted(&progress, first, 0);
  // The failed write itself ends this wait with 0, as the publication is not held.
  EXPECT_EQ(headlessPopulationSnapshotWriterWaitUntilPublished(&writer, first), 0);
  // Only one nanosecond has passed since the submission, so the result comes from the failed write
  // and not from the five-second deadline.
  EXPECT_EQ(headlessPopulationSnapshotWriterCheckProgress(&writer, &progress, 1), 0);
  headlessPopulationSnapshotWriterShutdown(&writer);

  // The real publication into a directory that is gone.
  EXPECT_FALSE(publishPopulationDocument((dir_ / "gone").c_str(), (dir_ / "gone/pop.json").c_str(), "{}"));
  // A target that cannot be replaced (a directory): the temporary file goes.
  fs::create_directory(target_);
  // A file cannot be renamed over a directory, so this fails at the last step, when the temporary
  // file already exists. The listing below shows that it was removed.
  EXPECT_FALSE(publishPopulationDocument(dir_.path().c_str(), target_.c_str(), "{}"));
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"pop.json"});
}

TEST_F(HeldWriter, ShutdownFinishesAPendingPublicationAndTakesNoNewOne) {
  HeadlessPopulationWriter writer;
  ASSERT_EQ(headlessPopulationSnapshotWriterInitialize(&writer, target_.c_str(), &held_publish), 1);
  set_hold(true);
  std::uint64_t sequence = 0;
  ASSERT_EQ(headlessPopulationSnapshotWriterSubmit(&writer, snapshot("local-headless", 4, 1, 8, 12), 0, &sequence), 1);
  // Makes sure that the publication is under way when shutdown begins, so that there is something
  // for it to finish.
  wait_entered(1);
  // Shutdown blocks this thread until the publication ends, so the release has to come from
  // another one.
  std::thread letting_go([this] {
    std::this_thread::sleep_for(100ms);
    release();
  });
  headlessPopulationSnapshotWriterShutdown(&writer);
  letting_go.join();
  EXPECT_EQ(held.entered, 1);
  // The file is read straight after shutdown and already has the new counts, so shutdown returned
  // only after the document was in place.
  EXPECT_NE(qorv_testing::read_text(target_).find("\"activeHumanSessions\":4,\"reconnectableHumanSessions\":1,"),
            std::string::npos);
}

// Waits until the monitor reads `draining` (or fails to read, when
// `expect_error`); false after 2 s.
bool monitor_settles(HeadlessLifecycleMonitor& monitor, bool draining, bool expect_error = false) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Starts as the opposite of what is expected, so a read that reports success without setting
    // the value cannot pass.
    bool now = !draining;
    const int read = headlessLifecycleMonitorRead(&monitor, &now);
    // When an error is expected, only the result 0 counts and `draining` plays no part.
    if (expect_error ? read == 0 : (read == 1 && now == draining)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(LifecycleMonitor, FollowsTheMarkerAndStopsOnAnythingButARegularFile) {
  qorv_testing::ScratchDirectory dir;
  const std::string marker = dir / "drain";
  HeadlessLifecycleMonitor monitor;
  ASSERT_EQ(headlessLifecycleMonitorInitialize(&monitor, marker.c_str()), 1);
  // The changes are noticed on the monitor's own thread, so each state is polled for instead of
  // being read once.
  EXPECT_TRUE(monitor_settles(monitor, false));
  qorv_testing::write_text(marker, "");
  EXPECT_TRUE(monitor_settles(monitor, true));
  fs::remove(marker);
  EXPECT_TRUE(monitor_settles(monitor, false));
  fs::create_directory(marker);
  // The marker was absent just before, so this failure comes from the directory that has now
  // appeared, not from the start.
  EXPECT_TRUE(monitor_settles(monitor, true, true));
  headlessLifecycleMonitorShutdown(&monitor);
}

TEST(LifecycleMonitor, StartsOnlyOnAnAbsentMarkerOrARegularFile) {
  qorv_testing::ScratchDirectory dir;
  qorv_testing::write_text(dir / "file", "");
  fs::create_directory(dir / "directory");
  fs::create_symlink(dir / "file", dir / "link");
  qorv_testing::write_text(dir / "not-a-directory", "");
  // One character longer than kDrainPathBytes and absolute, so its length is the only reason for
  // the refusal.
  const std::string long_path = "/" + std::string(kDrainPathBytes, 'd');
  const struct {
    std::string path;
    int started;
    bool draining;
  } rows[] = {
      {dir / "absent", 1, false},
      {dir / "file", 1, true},
      {dir / "directory", 0, false},
      {dir / "link", 0, false},
      {dir / "not-a-directory/drain", 0, false},
      {"relative/drain", 0, false},
      {long_path, 0, false},
      {"", 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.substr(0, 64));
    HeadlessLifecycleMonitor monitor;
    ASSERT_EQ(headlessLifecycleMonitorInitialize(&monitor, row.path.c_str()), row.started);
    if (row.started == 1) {
      bool draining = !row.draining;
      // Read once without polling: the state has to be known as soon as the initialization
      // returns, so a server started under a marker is drained from its first moment.
      EXPECT_EQ(headlessLifecycleMonitorRead(&monitor, &draining), 1);
      EXPECT_EQ(draining, row.draining);
    }
    // Also called after a refused start, so shutdown has to cope with a monitor that never began
    // to watch.
    headlessLifecycleMonitorShutdown(&monitor);
  }
}

}  // namespace
}  // namespace worker_files_test
}  // namespace qorv_headless
