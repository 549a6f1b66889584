#pragma once
// The population snapshot writer: a thread that replaces the population
// document at its target path atomically (a temporary file of mode 0600
// created exclusively beside it, written whole, flushed to disk, renamed over
// the target, the directory flushed). The main thread only copies a snapshot
// into the one pending slot; a newer submission replaces a pending one. The
// writer shares its state with the main thread under one mutex and one
// condition variable; its waits run on the monotonic clock, so a step of the
// wall clock neither fails them nor stretches them.
//
// A process killed between creating and renaming its temporary file leaves it
// behind; the writer removes such files of its own target when it starts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace qorv_headless {

inline constexpr std::size_t kPopulationPathBytes = 4095;
inline constexpr std::size_t kPopulationWorkerIdBytes = 64;
// The document is at most this many bytes.
inline constexpr std::size_t kPopulationDocumentBytes = 511;
// "YYYY-MM-DDTHH:MM:SSZ"
inline constexpr std::size_t kObservedAtBytes = 20;
// Snapshots are due this long after the previous submission.
inline constexpr std::uint64_t kPopulationIntervalNanoseconds = 2'000'000'000;
// How long a publication may take before the writer is given up (the
// start-up publication, each later one, and the shutdown wait).
inline constexpr std::uint64_t kPopulationDeadlineNanoseconds = 5'000'000'000;

// The host's copy of one population reading.
struct HeadlessPopulationSnapshot {
  char worker_id[kPopulationWorkerIdBytes + 1] = {};  // NUL-terminated
  std::int32_t active_human_sessions = 0;
  std::int32_t reconnectable_human_sessions = 0;
  std::int32_t bot_slots = 0;
  std::int32_t maximum_players = 0;
};

// Writes `document` to `target` atomically, `directory` being the target's
// directory; true when the target holds it and both are flushed to disk. The
// temporary file is removed on every failure before the rename.
using HeadlessPopulationPublish = bool (*)(const char* directory, const char* target, std::string_view document);
bool publishPopulationDocument(const char* directory, const char* target, std::string_view document);

// Removes the regular files named "<target>.tmp.XXXXXX" (six characters) in
// `directory`; the count removed.
std::size_t removePopulationLeftovers(const char* directory, const char* target);

struct PopulationWriterShared;

struct HeadlessPopulationWriter {
  bool enabled = false;
  std::string target;
  std::string directory;
  std::uint64_t last_submission = 0;  // ns of the loop's clock
  bool submitted = false;
  // Shared with the thread, which keeps it alive when it is abandoned.
  std::shared_ptr<PopulationWriterShared> shared;
  std::thread thread;
};

// The document of `snapshot` observed at `observed_at`; its length, 0 when
// it does not fit `capacity` bytes or the snapshot or time text is refused.
std::size_t formatPopulationDocument(const HeadlessPopulationSnapshot& snapshot, const char* observed_at,
                                     char* output, std::size_t capacity);

// The validity rule of the published population (qorv_server::population).
bool isValidSnapshot(const HeadlessPopulationSnapshot& snapshot);

// A null or empty path leaves the writer disabled (1). Otherwise 1 once the
// thread runs, 0 for a path that is not absolute, is longer than 4,095
// bytes, or ends with "/" (the root alone included), or when the thread
// cannot start. `publish` is the publication the thread runs.
int headlessPopulationSnapshotWriterInitialize(HeadlessPopulationWriter* writer, const char* path,
                                               HeadlessPopulationPublish publish = &publishPopulationDocument);
bool headlessPopulationSnapshotWriterIsEnabled(const HeadlessPopulationWriter* writer);
// Due before the first submission, then when more than 1,999,999,999 ns of
// the loop's clock passed since the last one or the clock went back.
bool headlessPopulationSnapshotWriterIsDue(const HeadlessPopulationWriter* writer, std::uint64_t now);
// Puts `snapshot`, observed now (UTC), into the pending slot: 1 with its
// sequence, 0 for a disabled, failed or stopping writer or an invalid
// snapshot.
int headlessPopulationSnapshotWriterSubmit(HeadlessPopulationWriter* writer, const HeadlessPopulationSnapshot& snapshot,
                                           std::uint64_t now, std::uint64_t* out_sequence);
// Waits at most 5 s (monotonic) until `sequence` is published: 1 then; on
// time-out the writer is failed and abandoned, 0; 0 also when it failed.
int headlessPopulationSnapshotWriterWaitUntilPublished(HeadlessPopulationWriter* writer, std::uint64_t sequence);

// The main loop's view of the writer's progress.
struct HeadlessPopulationProgress {
  std::uint64_t last_submitted = 0;  // sequence
  std::uint64_t last_published = 0;  // sequence
  std::uint64_t progress_time = 0;   // ns of the loop's clock
};
// Records a submission of `sequence` at `now`. A submission while nothing
// was outstanding starts the publication deadline afresh.
void headlessPopulationProgressSubmitted(HeadlessPopulationProgress* progress, std::uint64_t sequence,
                                         std::uint64_t now);
// 0 when the writer failed, or when the newest submission has been
// unpublished for 5 s or more of the loop's clock since the last progress
// (the writer is then failed and abandoned); else 1. Advances of the
// published sequence count as progress; a clock that went back only resets
// the progress time.
int headlessPopulationSnapshotWriterCheckProgress(HeadlessPopulationWriter* writer,
                                                  HeadlessPopulationProgress* progress, std::uint64_t now);
// Asks the thread to stop after a publication it is doing or has pending and
// waits at most 5 s (monotonic) for it; joins it then, else (or when it was
// abandoned) gives it up and detaches it. The writer is disabled afterwards.
void headlessPopulationSnapshotWriterShutdown(HeadlessPopulationWriter* writer);

}  // namespace qorv_headless
