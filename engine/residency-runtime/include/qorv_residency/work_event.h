#pragma once
// The records that pass between the main thread and the preparation workers:
// a job sent to one worker, and the events every worker reports on the shared
// event channel.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "qorv_residency/budget.h"
#include "qorv_residency/prepared_value.h"
#include "qorv_residency/resource_error.h"
#include "qorv_residency/resource_id.h"
#include "qorv_residency/resource_spec.h"

namespace qorv_residency {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The prepared value of one direct dependency of a job.
struct Dependency {
  std::shared_ptr<const Prepared> prepared;
  ResourceId id;
};

// One preparation job. The dispatcher lists the dependencies in the entry's
// dependency order, on which the prepared identity relies.
struct Job {
  std::vector<Dependency> dependencies;
  std::chrono::steady_clock::time_point enqueued;
  std::shared_ptr<const ResourceSpec> entry;
  // Set by the main thread when the resource loses all demand or the pool
  // shuts down; read by the worker, the source and the loader.
  CancelFlag cancel;
  // Input plus prepared bytes on the source-bytes budget, taken before the
  // job was sent.
  Reservation reservation;
  std::uint64_t ticket = 0;  // echoed by every event, so superseded results can be dropped
  ResourceId id;
};

// Durations are whole nanoseconds of the monotonic clock: 0 when the clock
// went backwards, the largest 64-bit value on overflow. Bytes read count the
// source bytes hashed, 0 when the job did not get that far or has no source.

// A worker began the job (never sent for dependency groups).
struct WorkStarted {
  std::uint64_t queue_nanoseconds = 0;
};
// The bytes were read and their digest matched.
struct WorkRead {
  std::uint64_t read_nanoseconds = 0;
  std::uint64_t queue_nanoseconds = 0;  // dependency groups only; 0 otherwise
};
struct WorkPrepared {
  std::shared_ptr<const Prepared> prepared;
  std::uint64_t read_nanoseconds = 0;
  std::uint64_t prepare_nanoseconds = 0;
  std::uint64_t bytes_read = 0;
};
struct WorkFailed {
  ResourceError error = ResourceError::InvalidData;
  std::uint64_t read_nanoseconds = 0;
  std::uint64_t prepare_nanoseconds = 0;
  std::uint64_t bytes_read = 0;
};

struct WorkEvent {
  std::uint64_t ticket = 0;
  ResourceId id;
  std::variant<WorkStarted, WorkRead, WorkPrepared, WorkFailed> kind;
};

// Nanoseconds from `from` to `to` on the monotonic clock, by the rule above.
std::uint64_t elapsed_nanoseconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

}  // namespace qorv_residency
