#pragma once
// The residency broker of one session: one node per distinct resource key,
// the demand on each node by priority, its state, its prepared value and its
// device entry; the request and lease slots of the session; and the budgets
// that the broker shares with the workers and source-memory holders. Demand
// always covers a node's whole dependency closure. Main thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "qorv_residency/budget.h"
#include "qorv_residency/device_entry.h"
#include "qorv_residency/prepared_value.h"
#include "qorv_residency/residency_limits.h"
#include "qorv_residency/resource_error.h"
#include "qorv_residency/resource_manifest.h"
#include "qorv_residency/resource_session.h"
#include "qorv_residency/source_memory.h"
#include "qorv_residency/work_event.h"
#include "qorv_residency/worker_pool.h"

namespace qorv_residency {

inline constexpr std::size_t kPriorityLevels = 256;

struct BrokerNode {
  std::vector<std::uint32_t> dependencies;  // direct, in the entry's dependency order
  std::vector<std::uint32_t> closure;       // itself and every dependency, ascending; itself last
  std::optional<DeviceEntry> device;
  std::shared_ptr<const ResourceSpec> entry;
  ResourceKey key;
  std::array<std::uint32_t, kPriorityLevels> demand{};
  std::uint64_t job_ticket = 0;  // of the job in flight; events with another ticket are stale
  CancelFlag job_cancel;         // present exactly while a job is in flight
  std::shared_ptr<const Prepared> prepared;
  std::uint64_t last_used = 0;  // broker clock at the latest demand change or promotion
  std::uint32_t total_demand = 0;
  ResidencyState state = ResidencyState::Evicted;
  std::optional<ResourceError> error;
  std::uint8_t top_priority = 0;

  bool job_in_flight() const { return job_cancel != nullptr; }
  bool uploading() const { return device && device->uploading(); }
};

struct RequestSlot {
  bool occupied = false;
  RequestOptions options;
  std::uint32_t node = 0;
  bool holds_demand = false;
  bool deadline_missed = false;
  std::optional<RequestStatus> final_status;
  std::uint32_t generation = 0;  // slots at the largest value are never reused
};

struct LeaseSlot {
  bool occupied = false;
  std::uint32_t node = 0;
  std::uint8_t priority = 0;
  std::uint32_t generation = 0;
};

// One pinned dependency of a resident graph.
struct DependencyPin {
  std::shared_ptr<const Prepared> prepared;
  std::shared_ptr<DeviceAllocation> allocation;
};

// What a pin keeps alive: while it exists none of these values or device
// allocations can be freed, whatever the broker does with its own references.
struct PinBundle {
  std::vector<DependencyPin> dependencies;
  std::shared_ptr<DeviceAllocation> allocation;
  std::shared_ptr<const Prepared> prepared;
  Reservation count;  // one place on the pin count budget
};

// A resident graph pinned for the renderer or the audio engine, with the
// bytes its record takes reserved on the source-bytes budget.
struct AdapterPin {
  std::shared_ptr<PinBundle> bundle;
  Reservation bytes_reservation;
  std::uint64_t bytes = 0;
};

class Residency {
 public:
  // A broker with no nodes and the given slot counts and budgets. The
  // source-bytes budget is the one `source_memory` accounts on.
  Residency(std::uint64_t scope, const ResidencyLimits& limits, ResourceManifest manifest,
            std::shared_ptr<SourceMemoryOwner> source_memory);

  // Raises (or lowers) one unit of demand at `priority` on every member of
  // the node's closure. A raise re-queues an Evicted or Cancelled member, or
  // a Failed one with `retry`; a lowering to zero cancels the member's job
  // and abandons its upload.
  void demand(std::uint32_t node, std::uint8_t priority, bool raise, bool retry);
  // Evicts the least recently used idle node whose prepared value only the
  // broker holds; ties go to the lower index. False when there is none.
  bool evict_one();
  // StaleHandle, a stored final status, or the live resolution.
  std::expected<RequestStatus, ResourceError> poll(const RequestHandle& handle) const;
  // Marks missed deadlines and stores the final status of every request whose
  // closure is Resident or Failed (a Failed one gives its demand back).
  void refresh_requests();
  // Pins the resident graph of a lease for a device factory.
  std::expected<AdapterPin, ResourceError> pin_adapter(const LeaseHandle& handle, std::uint64_t bytes);

  // The combined status of a node's closure.
  RequestStatus resolve(std::uint32_t node) const;
  // The live request slot of `handle`, or null.
  RequestSlot* live_request(const RequestHandle& handle);
  const RequestSlot* live_request(const RequestHandle& handle) const;
  LeaseSlot* live_lease(const LeaseHandle& handle);

  std::uint64_t scope;
  // Declared before the nodes so that it outlives their device entries.
  std::shared_ptr<const HostPromotionBackend> promotion;  // absent: nothing is promoted
  std::vector<BrokerNode> nodes;
  std::vector<RequestSlot> requests;
  std::vector<LeaseSlot> leases;
  std::unique_ptr<WorkerPool> pool;  // absent only in broker-level tests
  std::vector<std::uint32_t> scratch;
  std::shared_ptr<SourceMemoryOwner> source_memory;
  ResourceManifest manifest;
  std::shared_ptr<Budget> device_budget;
  std::shared_ptr<Budget> pin_budget;
  std::map<ResourceId, std::uint32_t> ids;
  ResidencyLimits limits;
  std::uint64_t clock = 0;
  ResidencyMetrics counters;  // the budget fields are read when metrics are asked for

  const std::shared_ptr<Budget>& source_budget() const { return source_memory->bytes_budget(); }
};

// Builds the nodes of `manifest` into `broker` in manifest order: resources
// of one key share a node. InvalidRequest beyond 1,024 resources, for an
// unmapped dependency or a closure error.
std::expected<void, ResourceError> build_nodes(Residency& broker, const ResourceManifest& manifest);

}  // namespace qorv_residency
