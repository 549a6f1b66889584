/*
 * Tracks how far each resource node is from being resident and how much demand it has. Resources
 * with equal keys share one node, and each node's closure lists itself and its dependencies, so
 * raising or lowering demand reaches all of them. Requests read their status from that closure
 * until an end state is frozen into the slot. Demand decides whether idle nodes are queued again,
 * running work is cancelled and finished values may be evicted, while pins hold extra references
 * that keep values from eviction. None of this locks, so access must be serialised by the caller.
 */
#include "qorv_residency/residency.h"

#include <algorithm>

#include "qorv_residency/closure_builder.h"
#include "veva_varu/panic.h"

namespace qorv_residency {

Residency::Residency(std::uint64_t scope_, const ResidencyLimits& limits_, ResourceManifest manifest_,
                     std::shared_ptr<SourceMemoryOwner> source_memory_)
    : scope(scope_),
      requests(limits_.request_slots),
      leases(limits_.lease_slots),
      source_memory(std::move(source_memory_)),
      manifest(std::move(manifest_)),
      device_budget(Budget::create(limits_.device_bytes)),
      pin_budget(Budget::create(limits_.lease_slots)),
      limits(limits_) {}

void Residency::demand(std::uint32_t node, std::uint8_t priority, bool raise, bool retry) {
  if (node >= nodes.size()) veva_varu::panic("demand for a node outside the broker");
  for (const std::uint32_t index : nodes[node].closure) {
    if (index >= nodes.size()) veva_varu::panic("a closure names a node outside the broker");
    BrokerNode& member = nodes[index];
    std::uint32_t& counter = member.demand[priority];
    if (raise) {
      ++counter;
      ++member.total_demand;
      member.top_priority = std::max(member.top_priority, priority);
      // Cancelled and evicted members restart on any new demand, a failed one only with retry.
      const bool idle = member.state == ResidencyState::Cancelled || member.state == ResidencyState::Evicted ||
                        (member.state == ResidencyState::Failed && retry);
      if (!member.job_in_flight() && idle) {
        // A member that still has its prepared value skips the queue and waits for promotion.
        member.state = member.prepared ? ResidencyState::AwaitingPromotion : ResidencyState::Queued;
        member.error.reset();
      }
    } else {
      if (counter == 0) veva_varu::panic("demand lowered below zero");
      --counter;
      --member.total_demand;
      // The top level changes only when its own count reaches zero. The scan then goes down to 1;
      // if level 2 empties while level 1 still has demand, the result is 1, and with none left it
      // stays 0.
      if (counter == 0 && priority == member.top_priority) {
        member.top_priority = 0;
        for (std::size_t p = kPriorityLevels; p-- > 1;) {
          if (member.demand[p] != 0) {
            member.top_priority = static_cast<std::uint8_t>(p);
            break;
          }
        }
      }
      // With no demand left, an upload is marked abandoned and a running job is asked to stop
      // through its flag; neither is torn down here, and the prepared value is kept.
      if (member.total_demand == 0) {
        if (member.uploading()) {
          member.device->abandon = true;
          member.state = ResidencyState::AwaitingPromotion;
        }
        if (member.job_in_flight()) member.job_cancel->store(true, std::memory_order_release);
      }
    }
    // Lowering also counts as use, so a node's age for eviction runs from its last release as
    // well.
    member.last_used = clock;
  }
}

bool Residency::evict_one() {
  std::optional<std::uint32_t> chosen;
  for (std::uint32_t index = 0; index < nodes.size(); ++index) {
    const BrokerNode& node = nodes[index];
    // A use count of 1 means that only the node itself holds the prepared value; a pin bundle
    // holds a copy and so blocks eviction. Equal ages leave the lowest index chosen.
    const bool candidate = node.total_demand == 0 && !node.job_in_flight() && !node.uploading() && node.prepared &&
                           node.prepared.use_count() == 1;
    if (candidate && (!chosen || node.last_used < nodes[*chosen].last_used)) chosen = index;
  }
  if (!chosen) return false;
  BrokerNode& node = nodes[*chosen];
  node.device.reset();
  node.prepared.reset();
  node.state = ResidencyState::Evicted;
  ++counters.evictions;
  return true;
}

RequestStatus Residency::resolve(std::uint32_t node) const {
  const std::vector<std::uint32_t>& closure = nodes[node].closure;
  // Failure anywhere in the closure wins over any pending state, hence a first pass of its own;
  // otherwise the first member not yet resident supplies the status.
  for (const std::uint32_t index : closure) {
    if (nodes[index].state == ResidencyState::Failed) return RequestStatus{ResidencyState::Failed, nodes[index].error};
  }
  for (const std::uint32_t index : closure) {
    if (nodes[index].state != ResidencyState::Resident) return RequestStatus{nodes[index].state, nodes[index].error};
  }
  return RequestStatus{ResidencyState::Resident, std::nullopt};
}

const RequestSlot* Residency::live_request(const RequestHandle& handle) const {
  if (handle.scope != scope || handle.slot >= requests.size()) return nullptr;
  const RequestSlot& slot = requests[handle.slot];
  // An occupied slot is not enough: a handle of generation 4 is stale when the slot stands at 5.
  return slot.occupied && slot.generation == handle.generation ? &slot : nullptr;
}

RequestSlot* Residency::live_request(const RequestHandle& handle) {
  return const_cast<RequestSlot*>(std::as_const(*this).live_request(handle));
}

LeaseSlot* Residency::live_lease(const LeaseHandle& handle) {
  if (handle.scope != scope || handle.slot >= leases.size()) return nullptr;
  LeaseSlot& slot = leases[handle.slot];
  return slot.occupied && slot.generation == handle.generation ? &slot : nullptr;
}

std::expected<RequestStatus, ResourceError> Residency::poll(const RequestHandle& handle) const {
  const RequestSlot* slot = live_request(handle);
  if (slot == nullptr) return refuse(ResourceError::StaleHandle);
  if (slot->final_status) return *slot->final_status;
  RequestStatus status = resolve(slot->node);
  status.deadline_missed = slot->deadline_missed;
  return status;
}

void Residency::refresh_requests() {
  for (RequestSlot& slot : requests) {
    if (!slot.occupied || slot.final_status) continue;
    // A deadline equal to the clock is still met; a miss is counted once per request because the
    // flag stays set.
    if (!slot.deadline_missed && slot.options.deadline && *slot.options.deadline < clock) {
      slot.deadline_missed = true;
      ++counters.deadline_misses;
    }
    RequestStatus status = resolve(slot.node);
    if (status.state != ResidencyState::Resident && status.state != ResidencyState::Failed) continue;
    status.deadline_missed = slot.deadline_missed;
    slot.final_status = status;
    // A failed request gives up its demand at once, and clearing holds_demand records that; a
    // resident one keeps its demand.
    if (status.state == ResidencyState::Failed && slot.holds_demand) {
      demand(slot.node, slot.options.priority, false, false);
      slot.holds_demand = false;
    }
  }
}

std::expected<AdapterPin, ResourceError> Residency::pin_adapter(const LeaseHandle& handle, std::uint64_t bytes) {
  if (bytes == 0) return refuse(ResourceError::InvalidRequest);
  const LeaseSlot* lease = live_lease(handle);
  if (lease == nullptr) return refuse(ResourceError::StaleHandle);
  const BrokerNode& root = nodes[lease->node];
  if (!root.device || !root.device->allocation || !root.prepared) return refuse(ResourceError::NotResident);
  // Every later refusal returns this count through the reservation's destructor.
  std::optional<Reservation> count = Reservation::reserve(pin_budget, 1);
  if (!count) return refuse(ResourceError::Budget);
  std::vector<DependencyPin> pins;
  pins.reserve(root.closure.size());
  // The closure ascends with dependencies first, so the reverse walk lists dependents before what
  // they need. The root is skipped as the bundle holds it separately.
  for (auto member = root.closure.rbegin(); member != root.closure.rend(); ++member) {
    if (*member == lease->node) continue;
    const BrokerNode& dependency = nodes[*member];
    if (dependency.state != ResidencyState::Resident || !dependency.prepared) {
      return refuse(ResourceError::NotResident);
    }
    pins.push_back({dependency.prepared, dependency.device ? dependency.device->allocation : nullptr});
  }
  auto bundle = std::make_shared<PinBundle>(PinBundle{std::move(pins), root.device->allocation, root.prepared,
                                                      std::move(*count)});
  std::optional<Reservation> held = Reservation::reserve(source_budget(), bytes);
  if (!held) return refuse(ResourceError::Budget);
  return AdapterPin{std::move(bundle), std::move(*held), bytes};
}

std::expected<void, ResourceError> build_nodes(Residency& broker, const ResourceManifest& manifest) {
  if (manifest.size() > kMaxBrokerNodes) return refuse(ResourceError::InvalidRequest);
  ClosureBuilder builder(static_cast<std::uint32_t>(manifest.size()));
  std::map<ResourceKey, std::uint32_t> keys;
  for (const ResourceId id : manifest.order()) {
    const std::optional<ResourceKey> key = manifest.key(id);
    std::shared_ptr<const ResourceSpec> entry = manifest.shared_resource(id);
    if (!key || !entry) return refuse(ResourceError::InvalidRequest);
    // A second id with the same key maps to the existing node and adds none.
    if (const auto shared = keys.find(*key); shared != keys.end()) {
      broker.ids[id] = shared->second;
      continue;
    }
    BrokerNode node;
    node.dependencies.reserve(entry->dependencies.size());
    for (const ResourceId dependency : entry->dependencies) {
      const auto mapped = broker.ids.find(dependency);
      if (mapped == broker.ids.end()) return refuse(ResourceError::InvalidRequest);
      node.dependencies.push_back(mapped->second);
    }
    // The builder numbers nodes by its own count, which matches broker.nodes only if that list
    // starts empty.
    auto closure = builder.append(node.dependencies);
    if (!closure) return refuse(closure.error());
    node.closure = std::move(*closure);
    node.key = *key;
    node.entry = std::move(entry);
    const auto index = static_cast<std::uint32_t>(broker.nodes.size());
    broker.nodes.push_back(std::move(node));
    broker.ids[id] = index;
    keys.emplace(*key, index);
  }
  broker.scratch.reserve(broker.nodes.size());
  return {};
}

}  // namespace qorv_residency
