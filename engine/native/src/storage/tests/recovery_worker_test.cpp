// The recovery worker on real files: a write's life from start to the poll
// that collects it, modes and read-back, the refusals as rows, discards,
// grants, roots the worker refuses, and writes killed at random moments.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/recovery_functions.h"
#include "qorv_native/file_reads.h"
#include "qorv_native/recovery_documents.h"
#include "qorv_testing/crash_harness.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"

namespace recovery_worker_test {
namespace {

namespace b = qorv_entry_abi::bytes;
namespace r = qorv_entry_abi::recovery;
namespace fs = std::filesystem;
using qorv_native::RecoveryWorker;

// The bytes span 19 values from the seed. Seed 'a' gives 97 to 115 and seed 'M' gives 77 to 95, so
// two such documents share no byte value. Seed 'q' goes up to 131, beyond ASCII.
std::string pattern(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i * 11) % 19);
  return s;
}

mode_t mode_of(const fs::path& path) {
  // Zeroed, so that a failed stat yields mode 0, which matches none of the modes the tests expect.
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

struct Poll {
  int status = 0;
  std::string key;
  std::uint64_t token = 0;
  std::uint32_t operation = 0;
  std::int32_t result = 0;
  std::uint32_t state = 0;
};

// A poll is more than a question: the one that reports a finished job also collects it and frees
// the slot. Tests that need the slot to stay held must not call it.
Poll poll(RecoveryWorker* worker) {
  // 32 bytes is both the longest key and the smallest buffer a poll accepts. The key's end is
  // given by length, not by a terminator.
  std::array<char, 32> key{};
  std::uint64_t length = 0;
  Poll p;
  p.status = qorvApplicationHostPollRecoveryV1(worker, key.data(), key.size(), &length, &p.token, &p.operation,
                                               &p.result, &p.state);
  p.key.assign(key.data(), length);
  return p;
}

// Polls until the job has finished (at most ten seconds).
Poll finished(RecoveryWorker* worker) {
  for (int i = 0; i < 10000; ++i) {
    const Poll p = poll(worker);
    // Also returns when the poll itself is refused, since waiting longer would not help. For a
    // finished job this is the poll that collects the result.
    if (p.status != r::kDone || p.state != r::kRunning) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Time ran out: an empty Poll with no key and token 0.
  return {};
}

// Callers often pass a temporary string, which is gone when this returns while the job may not
// have run yet. The tests therefore rely on the bytes being taken over before the start call
// returns.
int start_write(RecoveryWorker* worker, std::string_view key, const std::string& bytes, std::uint64_t token = 7) {
  return qorvApplicationHostStartRecoveryWriteV1(worker, key.data(), static_cast<std::uint32_t>(key.size()), token,
                                                 bytes.data(), bytes.size());
}

// The default token differs from that of a write, and neither is 0, which is refused.
int start_discard(RecoveryWorker* worker, std::string_view key, std::uint64_t token = 8) {
  return qorvApplicationHostStartRecoveryDiscardV1(worker, key.data(), static_cast<std::uint32_t>(key.size()), token);
}

struct Read {
  int status = 0;
  std::uint64_t size = 0;
  std::string bytes;
};

// By default there is room for the largest document, so kTooSmall appears only when a test passes
// a smaller capacity.
Read read(RecoveryWorker* worker, std::string_view key, std::uint64_t capacity = r::kMaxDocumentBytes) {
  Read result;
  std::vector<char> buffer(capacity);
  result.status = qorvApplicationHostReadRecoveryV1(worker, key.data(), static_cast<std::uint32_t>(key.size()),
                                                    buffer.data(), capacity, &result.size);
  // On kTooSmall, size is the document's full size and lies beyond the buffer: a 10-byte document
  // read with capacity 9 would copy one byte too many.
  if (result.status == r::kDone) result.bytes.assign(buffer.data(), result.size);
  return result;
}

// A worker over a scratch root, destroyed with the scope.
struct Worker {
  // Declared before the worker because members are set up in this order and the worker's root lies
  // inside it. On the way out the destructor body stops the worker first, and only then is the
  // directory destroyed.
  qorv_testing::ScratchDirectory dir;
  RecoveryWorker* worker = qorvApplicationRecoveryWorkerCreate((dir / "ForgeRecovery").c_str());
  ~Worker() { qorvApplicationRecoveryWorkerDestroy(worker); }
  fs::path document(const std::string& key) const {
    // Spells out the name on disk, so that tests can inspect a document, or put something else in
    // its place, without going through the worker.
    return dir.path() / "ForgeRecovery" / "Documents" / ("latest." + key + "-recovery.json");
  }
};

TEST(RecoveryWorker, AWriteRunsReportsOnceAndReadsBackEqual) {
  Worker w;
  ASSERT_NE(w.worker, nullptr);
  // The largest size allowed, 1,310,720 bytes; RefusalRows tries one byte more.
  const std::string bytes = pattern(r::kMaxDocumentBytes, 'a');
  // All the set bits of this token lie above the low 32, so a token cut to 32 bits would come back
  // as 0.
  ASSERT_EQ(start_write(w.worker, "arena-7", bytes, 0xfeedULL << 32), r::kDone);
  // This poll counts on the job still being under way. A smaller document would make it likelier
  // that the write had already finished.
  const Poll running = poll(w.worker);
  ASSERT_EQ(running.status, r::kDone);
  EXPECT_EQ(running.state, r::kRunning);
  EXPECT_EQ(running.key, "arena-7");
  EXPECT_EQ(running.token, 0xfeedULL << 32);
  EXPECT_EQ(running.operation, r::kWrite);
  const Poll done = finished(w.worker);
  ASSERT_EQ(done.state, r::kFinished);
  EXPECT_EQ(done.key, "arena-7");
  EXPECT_EQ(done.token, 0xfeedULL << 32);
  EXPECT_EQ(done.operation, r::kWrite);
  EXPECT_EQ(done.result, r::kDone);
  const Poll after = poll(w.worker);
  EXPECT_EQ(after.state, r::kIdle) << "the result is reported once";
  EXPECT_EQ(after.key, "");
  EXPECT_EQ(after.token, 0u);

  EXPECT_EQ(qorv_testing::read_text(w.document("arena-7")), bytes);
  EXPECT_EQ(mode_of(w.document("arena-7")), 0600u);
  EXPECT_EQ(mode_of(w.dir.path() / "ForgeRecovery" / "Documents"), 0700u);
  const Read back = read(w.worker, "arena-7");
  EXPECT_EQ(back.status, r::kDone);
  EXPECT_EQ(back.bytes, bytes);
  // The write goes through a temporary name in the same directory, and none may remain once the
  // job is reported.
  for (const auto& entry : fs::directory_iterator(w.dir.path() / "ForgeRecovery" / "Documents")) {
    EXPECT_EQ(entry.path().filename().string().find(".qorv-tmp."), std::string::npos) << entry.path();
  }
}

TEST(RecoveryWorker, ReadSizesAndAbsentKeys) {
  Worker w;
  const Read never = read(w.worker, "never-written");
  EXPECT_EQ(never.status, r::kAbsent);
  EXPECT_EQ(never.size, 0u);
  ASSERT_EQ(start_write(w.worker, "ship", "{\"hull\":3}"), r::kDone);
  ASSERT_EQ(finished(w.worker).result, r::kDone);
  std::uint64_t size = 0;
  EXPECT_EQ(qorvApplicationHostReadRecoveryV1(w.worker, "ship", 4, nullptr, 0, &size), r::kDone);
  // The text {"hull":3} is 10 bytes long.
  EXPECT_EQ(size, 10u) << "a null buffer with capacity 0 asks for the size";
  // With a capacity other than 0 a null buffer is an invalid argument, even if the capacity would
  // be enough.
  EXPECT_EQ(qorvApplicationHostReadRecoveryV1(w.worker, "ship", 4, nullptr, 10, &size), r::kInvalid);
  // One byte short of the document; the full size is still reported.
  const Read small = read(w.worker, "ship", 9);
  EXPECT_EQ(small.status, r::kTooSmall);
  EXPECT_EQ(small.size, 10u);
  // Something other than a regular file, or an empty one, is not a document.
  fs::create_directory(w.document("folder"));
  EXPECT_EQ(read(w.worker, "folder").status, r::kFailed);
  qorv_testing::write_text(w.document("empty"), "");
  EXPECT_EQ(read(w.worker, "empty").status, r::kFailed);
  // The link leads to a good document in the same directory, so only its being a link can cause
  // the failure.
  fs::create_symlink(w.document("ship"), w.document("linked"));
  EXPECT_EQ(read(w.worker, "linked").status, r::kFailed) << "links are not followed";
}

TEST(RecoveryWorker, RefusalRows) {
  Worker w;
  const std::string upper = "Arena";
  // One byte more than the longest key.
  const std::string long_key(33, 'k');
  const std::string big(r::kMaxDocumentBytes + 1, 'x');
  struct Row {
    const char* name;
    int status;
    int expected;
  };
  std::uint64_t size = 0;
  alignas(8) std::array<std::uint8_t, 32> grant{};
  // The calls run in order while this array is being built, and the loop below only compares. No
  // row may start a job, or the later starts would answer kBusy instead of kInvalid.
  const Row rows[] = {
      {"an empty document", start_write(w.worker, "a", ""), r::kInvalid},
      {"a document of 1,310,721 bytes", start_write(w.worker, "a", big), r::kInvalid},
      {"a zero token", start_write(w.worker, "a", "{}", 0), r::kInvalid},
      {"upper case: write", start_write(w.worker, upper, "{}"), r::kInvalid},
      {"upper case: discard", start_discard(w.worker, upper), r::kInvalid},
      {"upper case: read", read(w.worker, upper).status, r::kInvalid},
      {"upper case: grant", qorvApplicationHostGrantRecoveryReadV1(w.worker, upper.data(), 5, grant.data()),
       r::kInvalid},
      {"33 bytes: write", start_write(w.worker, long_key, "{}"), r::kInvalid},
      {"33 bytes: discard", start_discard(w.worker, long_key), r::kInvalid},
      {"33 bytes: read", read(w.worker, long_key).status, r::kInvalid},
      {"33 bytes: grant", qorvApplicationHostGrantRecoveryReadV1(w.worker, long_key.data(), 33, grant.data()),
       r::kInvalid},
      {"an empty key", start_discard(w.worker, ""), r::kInvalid},
      {"a null out size", qorvApplicationHostReadRecoveryV1(w.worker, "a", 1, nullptr, 0, nullptr), r::kInvalid},
      {"no worker", qorvApplicationHostReadRecoveryV1(nullptr, "a", 1, nullptr, 0, &size), r::kInvalid},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.status, row.expected);
  }
  // One byte short of the 32 that a poll requires, although the slot is idle and there is no key
  // to store.
  std::array<char, 31> small_key{};
  std::uint64_t length = 0, token = 0;
  std::uint32_t operation = 0, state = 0;
  std::int32_t result = 0;
  EXPECT_EQ(qorvApplicationHostPollRecoveryV1(w.worker, small_key.data(), small_key.size(), &length, &token,
                                              &operation, &result, &state),
            r::kInvalid)
      << "the key buffer holds at least 32 bytes";
  EXPECT_EQ(poll(w.worker).state, r::kIdle) << "no refused start queued a job";
}

TEST(RecoveryWorker, OneJobUntilItsResultIsCollected) {
  Worker w;
  ASSERT_EQ(start_write(w.worker, "first", "{\"n\":1}"), r::kDone);
  // The refused start must leave the first job alone and must not be queued behind it; the key
  // collected below is still "first".
  EXPECT_EQ(start_write(w.worker, "second", "{\"n\":2}"), r::kBusy);
  EXPECT_EQ(start_discard(w.worker, "second"), r::kBusy);
  // Wait for the job without collecting it: it finishes, and the slot stays
  // held until a poll reports it.
  for (int i = 0; i < 10000 && !fs::exists(w.document("first")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The document can appear shortly before the worker marks the job finished, so a little more
  // time is allowed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(start_write(w.worker, "second", "{\"n\":2}"), r::kBusy) << "even after the first finished";
  EXPECT_EQ(finished(w.worker).key, "first");
  // Accepted now, because the poll inside finished() has collected the first result.
  EXPECT_EQ(start_write(w.worker, "second", "{\"n\":2}"), r::kDone);
  EXPECT_EQ(finished(w.worker).result, r::kDone);
}

TEST(RecoveryWorker, DiscardsAndFailedJobs) {
  Worker w;
  // A token other than the helper's default, so the value reported below must come from this call.
  ASSERT_EQ(start_discard(w.worker, "absent", 11), r::kDone);
  const Poll absent = finished(w.worker);
  EXPECT_EQ(absent.operation, r::kDiscard);
  EXPECT_EQ(absent.token, 11u);
  EXPECT_EQ(absent.result, r::kDone) << "discarding an absent document is fine";

  ASSERT_EQ(start_write(w.worker, "kept", "{}"), r::kDone);
  ASSERT_EQ(finished(w.worker).result, r::kDone);
  ASSERT_EQ(start_discard(w.worker, "kept"), r::kDone);
  ASSERT_EQ(finished(w.worker).result, r::kDone);
  // The file itself is checked as well as the read status, so a document that was merely hidden
  // would be noticed.
  EXPECT_FALSE(fs::exists(w.document("kept")));
  EXPECT_EQ(read(w.worker, "kept").status, r::kAbsent);

  // A directory where the document belongs: the rename fails, the job reports
  // it, nothing temporary stays and the worker goes on.
  fs::create_directories(w.document("blocked") / "inside");
  // The start succeeds although the job is bound to fail: its status says only that the job was
  // accepted, and the outcome comes with the poll.
  ASSERT_EQ(start_write(w.worker, "blocked", "{}"), r::kDone);
  EXPECT_EQ(finished(w.worker).result, r::kFailed);
  for (const auto& entry : fs::directory_iterator(w.dir.path() / "ForgeRecovery" / "Documents")) {
    EXPECT_EQ(entry.path().filename().string().find(".qorv-tmp."), std::string::npos) << entry.path();
  }
  // A failed job must leave the slot and the thread fit for the next one.
  ASSERT_EQ(start_write(w.worker, "after", "{}"), r::kDone);
  EXPECT_EQ(finished(w.worker).result, r::kDone);
}

TEST(RecoveryWorker, ReadGrantOfADocument) {
  Worker w;
  ASSERT_EQ(start_write(w.worker, "granted", "{\"g\":1}"), r::kDone);
  ASSERT_EQ(finished(w.worker).result, r::kDone);
  namespace fg = qorv_native::file_grant;
  // The record has the layout of a file read grant, so the same offsets and function types are
  // used to read it.
  alignas(8) std::array<std::uint8_t, 32> grant{};
  ASSERT_EQ(qorvApplicationHostGrantRecoveryReadV1(w.worker, "granted", 7, grant.data()), r::kDone);
  void* const context = b::load_pointer(grant.data(), fg::kContext);
  char buffer[32] = {};
  std::uint64_t size = 0;
  EXPECT_EQ(b::load_function<fg::ReadFunction>(grant.data(), fg::kRead)(context, buffer, sizeof buffer, &size, nullptr,
                                                                        nullptr),
            fg::kOk);
  EXPECT_EQ(std::string(buffer, size), "{\"g\":1}");
  // No Grant object owns this record, so the test destroys the context itself, after the last use.
  b::load_function<fg::DestroyFunction>(grant.data(), fg::kDestroy)(context);
  EXPECT_EQ(qorvApplicationHostGrantRecoveryReadV1(w.worker, "granted", 7, nullptr), r::kInvalid);
}

TEST(RecoveryWorker, RootsTheWorkerTakesAndRefuses) {
  qorv_testing::ScratchDirectory dir;
  EXPECT_EQ(qorvApplicationRecoveryWorkerCreate("relative/recovery"), nullptr);
  EXPECT_EQ(qorvApplicationRecoveryWorkerCreate("C:/Recovery"), nullptr) << "a drive prefix is a relative name here";
  // White space alone is refused, unlike an empty string, which below means a worker without a
  // root.
  EXPECT_EQ(qorvApplicationRecoveryWorkerCreate("   "), nullptr);

  // Surrounding white space, backslashes and trailing separators are tidied.
  std::string messy = "  " + (dir / "Forge") + "\\\\ \n";
  // The leading slash becomes a backslash too. The name can only count as absolute if white space
  // and backslashes are dealt with before that check.
  for (char& c : messy) c = c == '/' ? '\\' : c;
  RecoveryWorker* tidy = qorvApplicationRecoveryWorkerCreate(messy.c_str());
  ASSERT_NE(tidy, nullptr);
  ASSERT_EQ(start_write(tidy, "tidy", "{}"), r::kDone);
  EXPECT_EQ(finished(tidy).result, r::kDone);
  EXPECT_TRUE(fs::exists(dir.path() / "Forge" / "Documents" / "latest.tidy-recovery.json"));
  qorvApplicationRecoveryWorkerDestroy(tidy);

  // Without a root the worker runs and every operation answers -1.
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    RecoveryWorker* unrooted = qorvApplicationRecoveryWorkerCreate(none);
    ASSERT_NE(unrooted, nullptr);
    alignas(8) std::array<std::uint8_t, 32> grant{};
    EXPECT_EQ(read(unrooted, "a").status, r::kNoRoot);
    EXPECT_EQ(start_write(unrooted, "a", "{}"), r::kNoRoot);
    EXPECT_EQ(start_discard(unrooted, "a"), r::kNoRoot);
    EXPECT_EQ(qorvApplicationHostGrantRecoveryReadV1(unrooted, "a", 1, grant.data()), r::kNoRoot);
    // Refused starts leave no job behind here either.
    EXPECT_EQ(poll(unrooted).state, r::kIdle);
    qorvApplicationRecoveryWorkerDestroy(unrooted);
  }
  // For a null worker, granting answers kNoRoot, while reading answers kInvalid. The temporary
  // array lives until the whole statement ends, so the pointer is good during the call.
  EXPECT_EQ(qorvApplicationHostGrantRecoveryReadV1(nullptr, "a", 1, std::array<std::uint8_t, 32>{}.data()),
            r::kNoRoot);
}

TEST(RecoveryWorker, AQueuedJobRunsBeforeTheWorkerStops) {
  qorv_testing::ScratchDirectory dir;
  RecoveryWorker* worker = qorvApplicationRecoveryWorkerCreate((dir / "root").c_str());
  ASSERT_NE(worker, nullptr);
  ASSERT_EQ(start_write(worker, "last-words", pattern(500000, 'q')), r::kDone);
  // Called straight after the start and without a poll. It must not return before the queued write
  // is done, because the document is read on the next line.
  qorvApplicationRecoveryWorkerDestroy(worker);
  EXPECT_EQ(qorv_testing::read_text(dir.path() / "root/Documents/latest.last-words-recovery.json"),
            pattern(500000, 'q'));
}

// Two documents written in turn, the process killed at random moments: the
// document is always one whole version.
TEST(RecoveryWorker, WritesKilledAtRandomMomentsLeaveOneWholeDocument) {
  qorv_testing::ScratchDirectory dir;
  const std::string root = dir / "ForgeRecovery";
  // The two versions differ in length and share no byte value, so a mixture, a cut document or a
  // short one with the tail of the long one equals neither.
  const std::string first = pattern(400000, 'a');
  const std::string second = pattern(250000, 'M');
  const fs::path document = dir.path() / "ForgeRecovery/Documents/latest.autosave-recovery.json";
  // The delays reach over several writes on this disk.
  const auto start = std::chrono::steady_clock::now();
  {
    // The probe writes below its own scratch directory, so it leaves nothing under the root that
    // the rounds check.
    Worker probe;
    ASSERT_EQ(start_write(probe.worker, "probe", first), r::kDone);
    ASSERT_EQ(finished(probe.worker).result, r::kDone);
  }
  // The time covers creating and destroying the worker as well as the write, so it is rather more
  // than one write takes.
  const auto one = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  const int killed = qorv_testing::run_crash_rounds(
      40, 0x7ec0, one * 4,
      [&](int round) {
        // Each round makes a new worker over the same root, so it has to cope with whatever the
        // previous kill left there.
        RecoveryWorker* worker = qorvApplicationRecoveryWorkerCreate(root.c_str());
        for (long i = round;; ++i) {
          // Waiting for the result also collects it; without that the next start would answer
          // kBusy. The two versions alternate, so each write replaces a document of a different
          // length.
          if (start_write(worker, "autosave", i % 2 == 0 ? second : first) == r::kDone) finished(worker);
        }
      },
      [&](const qorv_testing::CrashRound& round) {
        SCOPED_TRACE(round.round);
        if (!fs::exists(document)) return;  // killed before the first rename
        const std::string now = qorv_testing::read_text(document);
        EXPECT_TRUE(now == first || now == second) << "a document of " << now.size() << " bytes";
        // The mode is checked too, since a kill must not expose a document before it has its
        // owner-only mode.
        EXPECT_EQ(mode_of(document), 0600u);
      });
  EXPECT_GT(killed, 30);
  // The check after a round returns early while no document exists. Without this line the test
  // could pass with nothing ever written.
  EXPECT_TRUE(fs::exists(document)) << "some writes were finished";
}

}  // namespace

}  // namespace recovery_worker_test
