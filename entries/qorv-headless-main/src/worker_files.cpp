/*
 * Connects the worker to two files named by environment variables: a drain marker it reads and a
 * population snapshot it writes. Start applies the initial drain state and waits until the first
 * snapshot is published; Observe then runs from the loop, checking the writer, submitting when due
 * and passing drain changes to the application. A return of 0 means the failure has been printed,
 * and Shutdown releases both files' helpers.
 */
#include "qorv_headless/worker_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qorv_headless/control.h"
#include "qorv_headless/run_state.h"
#include "qorv_native/runtime_clock.h"

namespace qorv_headless {
namespace {

const char* listen_only(const HeadlessCommandLine& line, const char* variable) {
  // Outside listen mode the variables are ignored; for the population writer, a null path means
  // disabled.
  return line.mode == launch_mode::kListen ? std::getenv(variable) : nullptr;
}

void lifecycle_error(const char* reason) { std::fprintf(stderr, "[headless-lifecycle-error] reason=%s\n", reason); }
void population_error(const char* reason) { std::fprintf(stderr, "[headless-population-error] reason=%s\n", reason); }

// Reads the population and submits it: 1, or 0 after printing why not.
int submit_population(HeadlessWorkerFiles* files, qorv_native::ApplicationHostContext* host, std::uint64_t now,
                      std::uint64_t* out_sequence) {
  HeadlessPopulationSnapshot snapshot;
  if (!headlessApplicationReadPopulation(host, &snapshot)) {
    population_error("authoritative-source-rejected");
    return 0;
  }
  if (!headlessPopulationSnapshotWriterSubmit(&files->writer, snapshot, now, out_sequence)) {
    population_error("bounded-submit-failed");
    return 0;
  }
  headlessPopulationProgressSubmitted(&files->progress, *out_sequence, now);
  return 1;
}

}  // namespace

int headlessApplicationReadPopulation(qorv_native::ApplicationHostContext* host, HeadlessPopulationSnapshot* out) {
  if (host == nullptr || out == nullptr || host->application == nullptr || host->state != qorv_native::kHostRunning ||
      kPopulationExports.read_population == nullptr) {
    return 0;
  }
  HeadlessPopulationSnapshotV1 record{};
  // The record states its version and size before the call, so the export can tell which layout it
  // was given.
  record.version = qorv_server::population::kRecordVersion;
  record.size = qorv_server::population::kRecordSize;
  host->last_status = kPopulationExports.read_population(host->application, &record);
  if (host->last_status != 0) return 0;
  // The length is checked before the memcpy below uses it, and out is left untouched on rejection.
  if (record.worker_id_length < 1 || record.worker_id_length > kPopulationWorkerIdBytes ||
      record.active_human_sessions < 0 || record.reconnectable_human_sessions < 0 || record.bot_slots < 0 ||
      record.maximum_players < 0) {
    return 0;
  }
  *out = HeadlessPopulationSnapshot{};
  std::memcpy(out->worker_id, record.worker_id, record.worker_id_length);
  out->active_human_sessions = record.active_human_sessions;
  out->reconnectable_human_sessions = record.reconnectable_human_sessions;
  out->bot_slots = record.bot_slots;
  out->maximum_players = record.maximum_players;
  return 1;
}

int headlessWorkerFilesStart(HeadlessWorkerFiles* files, const HeadlessCommandLine& line,
                             qorv_native::ApplicationHostContext* host, HeadlessConsole* console) {
  files->listening = line.mode == launch_mode::kListen;
  if (!headlessLifecycleMonitorInitialize(&files->monitor, listen_only(line, "QORV_GAME_SERVER_DRAIN_REQUEST_PATH"))) {
    lifecycle_error("invalid-or-unreadable-drain-path");
    return 0;
  }
  if (files->listening) {
    bool draining = false;
    if (!headlessLifecycleMonitorRead(&files->monitor, &draining) ||
        !headlessApplicationSetFreshAdmissionOpen(host, draining ? 0 : 1)) {
      lifecycle_error("initial-drain-state-rejected");
      return 0;
    }
    files->drain_applied = draining;
  }
  if (!headlessPopulationSnapshotWriterInitialize(&files->writer,
                                                  listen_only(line, "COMMUNITY_WORKER_POPULATION_SNAPSHOT_PATH"))) {
    population_error("invalid-or-unsupported-path");
    return 0;
  }
  if (!headlessPopulationSnapshotWriterIsEnabled(&files->writer)) return 1;
  const RuntimeClockReading now = runtimeClockRead(qorv_native::clock_kind::kMonotonicRaw);
  HeadlessPopulationSnapshot snapshot;
  std::uint64_t sequence = 0;
  // The chain stops at the first failure. Startup blocks here until the snapshot is published, so
  // a path that cannot be written is found before the loop runs.
  if (now.status != qorv_native::clock_status::kOk || !headlessApplicationReadPopulation(host, &snapshot) ||
      !headlessPopulationSnapshotWriterSubmit(&files->writer, snapshot, now.nanoseconds, &sequence) ||
      !headlessPopulationSnapshotWriterWaitUntilPublished(&files->writer, sequence)) {
    population_error("initial-durable-publish-failed");
    return 0;
  }
  // Both sequences are set equal, so nothing counts as outstanding. Observe must be given times
  // from the same kMonotonicRaw clock, because it compares them with this one.
  files->progress = HeadlessPopulationProgress{sequence, sequence, now.nanoseconds};
  headlessConsoleWrite(console, "[headless] authoritative population snapshot active interval_ms=%llu\n",
                       static_cast<unsigned long long>(kPopulationIntervalNanoseconds / 1'000'000));
  return 1;
}

int headlessWorkerFilesObserve(HeadlessWorkerFiles* files, qorv_native::ApplicationHostContext* host,
                               std::uint64_t now, bool running) {
  if (!headlessPopulationSnapshotWriterCheckProgress(&files->writer, &files->progress, now)) {
    population_error("publication-deadline-or-write-failed");
    return 0;
  }
  // Once running is false no new snapshot is submitted, but outstanding writes and the drain
  // marker are still checked.
  if (running && headlessPopulationSnapshotWriterIsEnabled(&files->writer) &&
      headlessPopulationSnapshotWriterIsDue(&files->writer, now)) {
    std::uint64_t sequence = 0;
    if (!submit_population(files, host, now, &sequence)) return 0;
  }
  if (!files->listening) return 1;
  bool draining = false;
  if (!headlessLifecycleMonitorRead(&files->monitor, &draining)) {
    // When the marker cannot be read, admission is closed before the error is returned, in case a
    // drain was requested.
    headlessApplicationSetFreshAdmissionOpen(host, 0);
    lifecycle_error("asynchronous-marker-read-failed");
    return 0;
  }
  // The application is called only on a change, not on every pass.
  if (draining == files->drain_applied) return 1;
  if (!headlessApplicationSetFreshAdmissionOpen(host, draining ? 0 : 1)) {
    lifecycle_error("drain-state-rejected");
    return 0;
  }
  // Recorded after the application accepted the change, so drain_applied holds the state in force
  // and not merely the one requested.
  files->drain_applied = draining;
  std::fprintf(stdout, "[headless-lifecycle-v1] fresh_placement=%s reconnect=allowed\n", draining ? "closed" : "open");
  std::fflush(stdout);
  return 1;
}

void headlessWorkerFilesShutdown(HeadlessWorkerFiles* files) {
  headlessLifecycleMonitorShutdown(&files->monitor);
  // May wait up to the population deadline for the last write to finish.
  headlessPopulationSnapshotWriterShutdown(&files->writer);
}

}  // namespace qorv_headless
