#pragma once
// The residency session as the application sees it: requests and prefetches
// by resource id, their polling, leases that keep a resident resource resident,
// the raw bytes of a leased resource, and the session's metrics and
// source-memory budget. Opened through the product host; main thread only.
// Every operation fails with ResourceError; once the host has dropped the
// session every call is Unavailable.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "qorv_residency/resource_error.h"
#include "qorv_residency/resource_id.h"

namespace qorv_residency {

// How one request asks for its resource.
struct RequestOptions {
  // Monotonic nanoseconds on the session clock by which the request should
  // finish; a miss is counted, the request goes on.
  std::optional<std::uint64_t> deadline;
  // A failed resource is tried again when this request raises its demand.
  bool retry_failed = false;
  // 0 to 255; higher is more urgent.
  std::uint8_t priority = 0;
};

// Names one request slot of a session. Live while its scope is the session's
// and the slot is occupied with this generation.
struct RequestHandle {
  std::uint64_t scope = 0;
  std::uint32_t generation = 0;
  std::uint32_t slot = 0;
  friend bool operator==(const RequestHandle&, const RequestHandle&) = default;
};

// Names one lease slot of a session, live on the same rule.
struct LeaseHandle {
  std::uint64_t scope = 0;
  std::uint32_t generation = 0;
  std::uint32_t slot = 0;
  friend bool operator==(const LeaseHandle&, const LeaseHandle&) = default;
};

// Counters of one session. Times are nanoseconds; sums saturate.
struct ResidencyMetrics {
  std::uint64_t requests = 0;            // requests accepted
  std::uint64_t coalesced_requests = 0;  // accepted while the resource was already demanded
  std::uint64_t resident_hits = 0;       // accepted with the whole closure already resident
  std::uint64_t cancellations = 0;       // cancels of requests that still held demand
  std::uint64_t evictions = 0;
  std::uint64_t failures = 0;             // resources that entered Failed
  std::uint64_t discarded_events = 0;     // stale or cancelled worker results
  std::uint64_t deadline_misses = 0;
  std::uint64_t queue_nanoseconds = 0;    // jobs waiting for a worker
  std::uint64_t read_nanoseconds = 0;     // source reads on the workers
  std::uint64_t prepare_nanoseconds = 0;  // preparation on the workers
  std::uint64_t source_bytes_in_use = 0;
  std::uint64_t device_bytes_in_use = 0;
  std::uint64_t promotions = 0;
  std::uint64_t promoted_bytes = 0;
  std::uint64_t promotion_nanoseconds = 0;
  std::uint64_t promotion_overruns = 0;  // steps or passes beyond the frame's allowance
  friend bool operator==(const ResidencyMetrics&, const ResidencyMetrics&) = default;
};

// Bytes held against the session's source-memory budget; dropping it gives
// them back. Usable from any thread.
class SourceMemoryReservation {
 public:
  virtual ~SourceMemoryReservation() = default;
  virtual std::uint64_t bytes() const = 0;
};

// The session's source-memory budget, shared with readers of large sources so
// that the bytes they hold count against it. Usable from any thread.
class SourceMemoryBudget {
 public:
  virtual ~SourceMemoryBudget() = default;
  // Reserves `bytes` (non-zero): Unavailable once the session is gone,
  // InvalidRequest for 0, Budget when the bytes or the count of live
  // reservations do not fit.
  virtual std::expected<std::unique_ptr<SourceMemoryReservation>, ResourceError> reserve(std::uint64_t bytes) = 0;
};

// Receives the bytes of a leased raw-bytes resource; they are valid only
// during the call.
class BlobVisitor {
 public:
  virtual void visit(std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~BlobVisitor() = default;
};

class ResourceSession {
 public:
  virtual ~ResourceSession() = default;

  // A new shared reference to the session's source-memory budget.
  virtual std::expected<std::shared_ptr<SourceMemoryBudget>, ResourceError> source_memory_budget() = 0;
  // Demands `id` and its dependencies: InvalidRequest for an id outside the
  // manifest, Budget when the closure cannot fit the budgets, Busy when no
  // request slot is free.
  virtual std::expected<RequestHandle, ResourceError> request(ResourceId id, const RequestOptions& options) = 0;
  // A request with only a priority.
  virtual std::expected<RequestHandle, ResourceError> prefetch(ResourceId id, std::uint8_t priority) = 0;
  // The request's final or current status; StaleHandle for a dead handle.
  virtual std::expected<RequestStatus, ResourceError> poll(const RequestHandle& handle) = 0;
  // Lowers the request's demand and finishes it as Cancelled; the slot stays
  // occupied until forget.
  virtual std::expected<void, ResourceError> cancel(const RequestHandle& handle) = 0;
  // Frees the request slot.
  virtual std::expected<void, ResourceError> forget(const RequestHandle& handle) = 0;
  // A lease on a Resident request's resource, which then stays resident until
  // released, whatever becomes of the request. NotResident before that.
  virtual std::expected<LeaseHandle, ResourceError> retain(const RequestHandle& handle) = 0;
  virtual std::expected<void, ResourceError> release(const LeaseHandle& lease) = 0;
  // Hands the bytes of a leased raw-bytes resource (kind 1) to `visitor` once.
  virtual std::expected<void, ResourceError> visit_blob(const LeaseHandle& lease, BlobVisitor& visitor) = 0;
  virtual std::expected<ResidencyMetrics, ResourceError> metrics() = 0;
};

}  // namespace qorv_residency
