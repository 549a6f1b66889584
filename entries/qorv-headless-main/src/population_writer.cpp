/*
 * Publishes population snapshots as a small JSON file from a background thread, so that disk
 * writes do not hold up the caller. Submitting puts a snapshot in a single pending slot under the
 * mutex; the thread takes it out, formats it, publishes it and records its sequence number. The
 * caller learns the outcome either by waiting for a sequence or by polling the progress check. One
 * failed write or missed deadline stops the writer for good, and later submissions are refused.
 * Initialize comes first and Shutdown last, since Shutdown settles what happens to the thread.
 */
#include "qorv_headless/population_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "qorv_server/population_snapshot.h"

namespace qorv_headless {

// What the main thread and the writer thread share, under `mutex`.
struct PopulationWriterShared {
  std::mutex mutex;
  std::condition_variable changed;  // pending, published, finished
  // One slot, not a queue: a newer submission overwrites a snapshot the thread has not taken yet.
  HeadlessPopulationSnapshot pending_snapshot;
  char pending_observed_at[kObservedAtBytes + 1] = {};
  bool pending = false;
  std::uint64_t pending_sequence = 0;
  // Sequences start at 1, so 0 means nothing has been published.
  std::uint64_t published_sequence = 0;
  std::uint64_t next_sequence = 1;
  bool shutdown_requested = false;
  bool failed = false;
  // Set when the caller's side gives up. It does not interrupt a write in progress; the thread
  // sees it once it holds the mutex again.
  bool abandoned = false;
  bool finished = false;
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::nanoseconds(kPopulationDeadlineNanoseconds);
constexpr const char* kTemporarySuffix = ".tmp.";
// mkostemp replaces the six X characters of the template, so a leftover's name is the prefix plus
// exactly this many characters.
constexpr std::size_t kRandomCharacters = 6;

// "YYYY-MM-DDTHH:MM:SSZ"
bool observed_at_shape(const char* text) {
  // Each 'd' stands for a digit and the rest must match literally. Values are not checked, so
  // month 13 would pass.
  static constexpr char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
  if (std::strlen(text) != kObservedAtBytes) return false;
  for (std::size_t i = 0; i < kObservedAtBytes; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

bool utc_now(char (&text)[kObservedAtBytes + 1]) {
  const std::time_t now = std::time(nullptr);
  struct tm utc {};
  if (now == static_cast<std::time_t>(-1) || ::gmtime_r(&now, &utc) == nullptr) return false;
  return std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == kObservedAtBytes;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes, so the loop continues with the rest. A result of 0
    // counts as failure, which keeps the loop from spinning.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The file name part of `target` (after its last "/").
std::string_view base_name(const char* target) {
  const std::string_view path(target);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  return path.substr(path.rfind('/') + 1);
}

// Takes its arguments by value because the thread may be detached and outlive the
// HeadlessPopulationWriter that started it. Leftovers are removed before the first publish, while
// this thread has no temporary file of its own.
void writer_main(std::shared_ptr<PopulationWriterShared> shared, std::string directory, std::string target,
                 HeadlessPopulationPublish publish) {
  removePopulationLeftovers(directory.c_str(), target.c_str());
  PopulationWriterShared& s = *shared;
  std::unique_lock lock(s.mutex);
  for (;;) {
    // Tested before shutdown_requested, so a snapshot submitted just before shutdown is still
    // written.
    if (s.pending) {
      if (s.abandoned) break;
      const HeadlessPopulationSnapshot snapshot = s.pending_snapshot;
      char observed_at[kObservedAtBytes + 1];
      std::memcpy(observed_at, s.pending_observed_at, sizeof observed_at);
      const std::uint64_t sequence = s.pending_sequence;
      // The slot is emptied before the lock is released, so a submission made during the write is
      // kept and picked up on the next pass.
      s.pending = false;
      lock.unlock();
      char document[kPopulationDocumentBytes + 1];
      const std::size_t length = formatPopulationDocument(snapshot, observed_at, document, sizeof document);
      const bool published =
          length != 0 && publish(directory.c_str(), target.c_str(), std::string_view(document, length));
      lock.lock();
      // After an abandon the caller has been told of failure, so a late success is not recorded.
      if (s.abandoned) break;
      if (published) {
        s.published_sequence = sequence;
        s.changed.notify_all();
        continue;
      }
      s.failed = true;
      s.pending = false;
      s.changed.notify_all();
      break;
    }
    if (s.abandoned || s.shutdown_requested) break;
    // Needs no predicate: the loop tests every condition again after a wakeup, spurious or not.
    s.changed.wait(lock);
  }
  s.finished = true;
  s.changed.notify_all();
}

// Marks the writer failed and given up; the caller holds the mutex.
void abandon(PopulationWriterShared& s) {
  s.failed = true;
  s.abandoned = true;
  s.changed.notify_all();
}

}  // namespace

// Writes a temporary file beside the target and renames it over the target, so a reader finds
// either the old document or the complete new one. The file is synced before the rename and the
// directory after it, so that both contents and name survive a crash.
bool publishPopulationDocument(const char* directory, const char* target, std::string_view document) {
  const int dir = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  char temporary[kPopulationPathBytes + 1];
  const int n = std::snprintf(temporary, sizeof temporary, "%s%sXXXXXX", target, kTemporarySuffix);
  bool ok = n > 0 && static_cast<std::size_t>(n) <= kPopulationPathBytes;
  const int fd = ok ? ::mkostemp(temporary, O_CLOEXEC) : -1;
  ok = fd >= 0;
  bool moved = false;
  if (ok) {
    ok = ::fchmod(fd, 0600) == 0 && write_all(fd, document) && sync(fd);
    // close comes first in the expression so that it runs even when an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    moved = ok && ::rename(temporary, target) == 0;
    // If this sync fails, the new document is already in place, but the result is still false
    // because the rename may not be durable.
    ok = moved && sync(dir);
    if (!moved) ::unlink(temporary);
  }
  ::close(dir);
  return ok;
}

std::size_t removePopulationLeftovers(const char* directory, const char* target) {
  DIR* dir = ::opendir(directory);
  if (dir == nullptr) return 0;
  const std::string prefix = std::string(base_name(target)) + kTemporarySuffix;
  std::size_t removed = 0;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    // For a target named p.json this matches p.json.tmp.a1B2c3 but not p.json.tmp.old, whose
    // suffix is too short.
    if (name.size() != prefix.size() + kRandomCharacters || !name.starts_with(prefix)) continue;
    struct stat status {};
    // Links are not followed, so a symbolic link with a matching name is not a regular file and
    // stays.
    if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

bool isValidSnapshot(const HeadlessPopulationSnapshot& snapshot) {
  qorv_server::population::Population reading;
  reading.worker_id = std::string_view(snapshot.worker_id, ::strnlen(snapshot.worker_id, sizeof snapshot.worker_id));
  reading.active_human_sessions = snapshot.active_human_sessions;
  reading.reconnectable_human_sessions = snapshot.reconnectable_human_sessions;
  reading.bot_slots = snapshot.bot_slots;
  reading.maximum_players = snapshot.maximum_players;
  return reading.worker_id.size() <= kPopulationWorkerIdBytes && qorv_server::population::valid(reading);
}

std::size_t formatPopulationDocument(const HeadlessPopulationSnapshot& snapshot, const char* observed_at,
                                     char* output, std::size_t capacity) {
  if (output == nullptr || observed_at == nullptr || !isValidSnapshot(snapshot) || !observed_at_shape(observed_at)) {
    return 0;
  }
  const int n = std::snprintf(output, capacity,
                              "{\"schemaVersion\":1,\"workerId\":\"%s\",\"observedAt\":\"%s\","
                              "\"activeHumanSessions\":%d,\"reconnectableHumanSessions\":%d,\"botSlots\":%d,"
                              "\"maximumPlayers\":%d}",
                              snapshot.worker_id, observed_at, snapshot.active_human_sessions,
                              snapshot.reconnectable_human_sessions, snapshot.bot_slots, snapshot.maximum_players);
  // snprintf returns the length it needed, so n >= capacity means the text was cut off. A
  // truncated document is reported as 0, like invalid input.
  if (n <= 0 || static_cast<std::size_t>(n) >= capacity || static_cast<std::size_t>(n) > kPopulationDocumentBytes) {
    return 0;
  }
  return static_cast<std::size_t>(n);
}

// A null or empty path is a success that leaves the writer disabled; a relative or overlong path,
// or one ending in a slash, is an error. The writer must not hold a running thread, because
// assigning over a joinable std::thread terminates the process.
int headlessPopulationSnapshotWriterInitialize(HeadlessPopulationWriter* writer, const char* path,
                                               HeadlessPopulationPublish publish) {
  if (writer == nullptr || publish == nullptr) return 0;
  *writer = HeadlessPopulationWriter{};
  if (path == nullptr || path[0] == '\0') return 1;
  const std::string_view target(path);
  if (target.front() != '/' || target.size() > kPopulationPathBytes || target.back() == '/') return 0;
  const std::size_t slash = target.rfind('/');
  writer->target = std::string(target);
  // For "/p.json" the part before the slash is empty, so the root is named explicitly.
  writer->directory = slash == 0 ? std::string("/") : std::string(target.substr(0, slash));
  try {
    writer->shared = std::make_shared<PopulationWriterShared>();
    writer->thread = std::thread(writer_main, writer->shared, writer->directory, writer->target, publish);
  } catch (...) {
    *writer = HeadlessPopulationWriter{};
    return 0;
  }
  writer->enabled = true;
  return 1;
}

bool headlessPopulationSnapshotWriterIsEnabled(const HeadlessPopulationWriter* writer) {
  return writer != nullptr && writer->enabled;
}

bool headlessPopulationSnapshotWriterIsDue(const HeadlessPopulationWriter* writer, std::uint64_t now) {
  if (writer == nullptr || !writer->submitted) return true;
  // A clock that went backwards counts as due, which also keeps the subtraction from wrapping.
  return now < writer->last_submission || now - writer->last_submission >= kPopulationIntervalNanoseconds;
}

int headlessPopulationSnapshotWriterSubmit(HeadlessPopulationWriter* writer, const HeadlessPopulationSnapshot& snapshot,
                                           std::uint64_t now, std::uint64_t* out_sequence) {
  if (writer == nullptr || !writer->enabled || out_sequence == nullptr || !isValidSnapshot(snapshot)) return 0;
  char observed_at[kObservedAtBytes + 1] = {};
  if (!utc_now(observed_at)) return 0;
  PopulationWriterShared& s = *writer->shared;
  {
    std::lock_guard lock(s.mutex);
    if (s.failed || s.shutdown_requested || s.finished) return 0;
    const std::uint64_t sequence = s.next_sequence++;
    s.pending_snapshot = snapshot;
    std::memcpy(s.pending_observed_at, observed_at, sizeof observed_at);
    s.pending_sequence = sequence;
    s.pending = true;
    *out_sequence = sequence;
    s.changed.notify_all();
  }
  writer->last_submission = now;
  writer->submitted = true;
  return 1;
}

int headlessPopulationSnapshotWriterWaitUntilPublished(HeadlessPopulationWriter* writer, std::uint64_t sequence) {
  if (writer == nullptr || !writer->enabled) return 0;
  PopulationWriterShared& s = *writer->shared;
  const auto deadline = Clock::now() + kDeadline;
  std::unique_lock lock(s.mutex);
  for (;;) {
    // Compares with >= because an overwritten snapshot is never published itself: if 5 replaced 4
    // in the slot, publishing 5 also satisfies a wait for 4.
    if (s.published_sequence >= sequence) return 1;
    if (s.failed || s.finished) return 0;
    if (s.changed.wait_until(lock, deadline) == std::cv_status::timeout && s.published_sequence < sequence) {
      abandon(s);
      return 0;
    }
  }
}

void headlessPopulationProgressSubmitted(HeadlessPopulationProgress* progress, std::uint64_t sequence,
                                         std::uint64_t now) {
  // The deadline starts when work first becomes outstanding. Restarting it on later submissions
  // would let steady submitting hide a stuck write.
  if (progress->last_submitted == progress->last_published) progress->progress_time = now;
  progress->last_submitted = sequence;
}

int headlessPopulationSnapshotWriterCheckProgress(HeadlessPopulationWriter* writer,
                                                  HeadlessPopulationProgress* progress, std::uint64_t now) {
  if (writer == nullptr || !writer->enabled) return 1;
  PopulationWriterShared& s = *writer->shared;
  std::lock_guard lock(s.mutex);
  if (s.failed) return 0;
  if (s.published_sequence > progress->last_published) {
    progress->last_published = s.published_sequence;
    progress->progress_time = now;
  }
  // If the clock went back, the wait restarts from now; otherwise the unsigned difference below
  // would wrap and look like a missed deadline.
  if (now < progress->progress_time) progress->progress_time = now;
  if (progress->last_submitted > progress->last_published &&
      now - progress->progress_time >= kPopulationDeadlineNanoseconds) {
    abandon(s);
    return 0;
  }
  return 1;
}

void headlessPopulationSnapshotWriterShutdown(HeadlessPopulationWriter* writer) {
  if (writer == nullptr || !writer->enabled) return;
  PopulationWriterShared& s = *writer->shared;
  bool finished = false;
  {
    std::unique_lock lock(s.mutex);
    s.shutdown_requested = true;
    s.changed.notify_all();
    // An abandoned writer may be stuck in a write, so it is not waited for.
    if (!s.abandoned) finished = s.changed.wait_until(lock, Clock::now() + kDeadline, [&] { return s.finished; });
    if (!finished) abandon(s);
  }
  if (finished) {
    // The thread has set finished, so join returns soon. Otherwise join could block on the disk
    // for as long as the write does, and the thread is left to run on its own copies and shared
    // state.
    writer->thread.join();
  } else {
    writer->thread.detach();
  }
  *writer = HeadlessPopulationWriter{};
}

}  // namespace qorv_headless
