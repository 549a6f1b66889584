/*
 * Gives clients access to one shared session through a cell that is borrowed for the length of
 * each call. Reading calls take a shared view, while mutating calls take the broker exclusively
 * and first move its clock forward. A request passes the budget check, takes a slot and adds
 * demand on its node; once the node is resident, retain() turns the request into a lease with
 * demand of its own. Handles carry a scope, a slot and a generation. Demand has to be given back
 * exactly once, through cancel() or forget() for a request and release() for a lease.
 */
#include "qorv_residency/session_driver.h"

#include <limits>

#include "veva_varu/int_math.h"

namespace qorv_residency {

namespace {

using veva_varu::saturating_add;

constexpr std::uint32_t kLastGeneration = std::numeric_limits<std::uint32_t>::max();

// Ends a borrow of the cell when it leaves scope.
class Hold {
 public:
  // Make one only after borrow() or borrow_mut() has returned a state, because the destructor
  // releases the cell unconditionally.
  explicit Hold(SessionCell& cell) : cell_(&cell) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { cell_->release(); }

 private:
  SessionCell* cell_;
};

// Whether the closure of `node` fits the session's budgets when everything
// in it is prepared at once: prepared bytes, staging of promotions and the
// input buffers of the workers against the source bytes, device bytes
// against the device budget.
bool admits(const Residency& broker, std::uint32_t node) {
  std::uint64_t source = 0;
  std::uint64_t device = 0;
  std::uint64_t largest = 0;
  std::uint64_t second = 0;
  const bool model_device = broker.promotion && broker.promotion->has_model_device();
  for (const std::uint32_t index : broker.nodes[node].closure) {
    const ResourceSpec& entry = *broker.nodes[index].entry;
    const ResourceLimits& l = entry.limits;
    // Both sums are tested before either addition, since a wrapped total would look small and pass
    // the budget comparison at the end.
    if (source > std::numeric_limits<std::uint64_t>::max() - l.prepared_bytes) return false;
    if (device > std::numeric_limits<std::uint64_t>::max() - l.device_bytes) return false;
    source += l.prepared_bytes;
    device += l.device_bytes;
    if (model_device && l.device_bytes != 0) {
      std::uint64_t staging = broker.promotion->model_staging_bytes();
      // A sound replaces the model staging size with its own fixed one, or with nothing when there
      // is no audio device.
      if (entry.kind == resource_kind::kSound) staging = broker.promotion->has_audio_device() ? kSoundStagingBytes : 0;
      if (source > std::numeric_limits<std::uint64_t>::max() - staging) return false;
      source += staging;
    }
    // Tracks the two largest input buffers in one pass. Inputs of 30, 50 and 40 leave largest at
    // 50 and second at 40, so one worker counts 50 and two or more count 90.
    if (l.input_bytes > largest) {
      second = largest;
      largest = l.input_bytes;
    } else if (l.input_bytes > second) {
      second = l.input_bytes;
    }
  }
  std::uint64_t inputs = largest;
  if (broker.limits.workers >= 2) inputs = saturating_add(inputs, second);
  // A saturated sum is treated as too large, because the true value may lie beyond 64 bits.
  if (inputs == std::numeric_limits<std::uint64_t>::max() ||
      source > std::numeric_limits<std::uint64_t>::max() - inputs) {
    return false;
  }
  return source + inputs <= broker.source_budget()->limit() && device <= broker.device_budget->limit();
}

// The first reusable vacant slot of `slots`.
template <typename Slot>
std::expected<std::uint32_t, ResourceError> vacant_slot(const std::vector<Slot>& slots) {
  for (std::size_t index = 0; index < slots.size(); ++index) {
    // A slot that has reached the last generation is skipped for good: raising it once more would
    // wrap, and an old handle could then match a new occupant. The vector is not grown here, so
    // having no usable slot means Busy.
    if (slots[index].occupied || slots[index].generation == kLastGeneration) continue;
    if (index > std::numeric_limits<std::uint32_t>::max()) return refuse(ResourceError::GenerationExhausted);
    return static_cast<std::uint32_t>(index);
  }
  return refuse(ResourceError::Busy);
}

class Client final : public ResourceSession {
 public:
  explicit Client(std::weak_ptr<SessionCell> cell) : cell_(std::move(cell)) {}

  std::expected<std::shared_ptr<SourceMemoryBudget>, ResourceError> source_memory_budget() override {
    return reading([](const SessionState& s) -> std::expected<std::shared_ptr<SourceMemoryBudget>, ResourceError> {
      return std::shared_ptr<SourceMemoryBudget>(s.broker.source_memory->handle());
    });
  }

  std::expected<RequestHandle, ResourceError> request(ResourceId id, const RequestOptions& options) override {
    return mutating([&](Residency& broker) -> std::expected<RequestHandle, ResourceError> {
      const auto found = broker.ids.find(id);
      if (found == broker.ids.end()) return refuse(ResourceError::InvalidRequest);
      const std::uint32_t node = found->second;
      // A closure that cannot fit is refused before a slot, a counter or any demand is touched.
      if (!admits(broker, node)) return refuse(ResourceError::Budget);
      const auto index = vacant_slot(broker.requests);
      if (!index) return refuse(index.error());
      RequestSlot& slot = broker.requests[*index];
      // The new value is built before it is assigned, so slot.generation still reads the old
      // number: 4 becomes 5, and the handle returned below carries 5. vacant_slot() has ruled out
      // a wrap.
      slot = RequestSlot{true, options, node, true, false, std::nullopt, slot.generation + 1};
      if (broker.resolve(node).state == ResidencyState::Resident) {
        ++broker.counters.resident_hits;
      } else if (broker.nodes[node].total_demand != 0) {
        // Tested before demand() is called below, so this request's own demand cannot make it look
        // coalesced.
        ++broker.counters.coalesced_requests;
      }
      ++broker.counters.requests;
      broker.demand(node, options.priority, true, options.retry_failed);
      broker.refresh_requests();
      return RequestHandle{broker.scope, slot.generation, *index};
    });
  }

  std::expected<RequestHandle, ResourceError> prefetch(ResourceId id, std::uint8_t priority) override {
    // A prefetch takes a slot and demand like any other request, so its handle needs the same
    // cancel() or forget().
    return request(id, RequestOptions{std::nullopt, false, priority});
  }

  std::expected<RequestStatus, ResourceError> poll(const RequestHandle& handle) override {
    return reading([&](const SessionState& s) { return s.broker.poll(handle); });
  }

  std::expected<void, ResourceError> cancel(const RequestHandle& handle) override {
    return mutating([&](Residency& broker) -> std::expected<void, ResourceError> {
      RequestSlot* slot = broker.live_request(handle);
      if (slot == nullptr) return refuse(ResourceError::StaleHandle);
      // The flag keeps a repeated cancel() or a later forget() from taking the same demand away
      // twice. The slot stays occupied here; forget() is what frees it.
      if (slot->holds_demand) {
        broker.demand(slot->node, slot->options.priority, false, false);
        slot->holds_demand = false;
        ++broker.counters.cancellations;
      }
      slot->final_status = RequestStatus{ResidencyState::Cancelled, ResourceError::Cancelled, slot->deadline_missed};
      return {};
    });
  }

  std::expected<void, ResourceError> forget(const RequestHandle& handle) override {
    return mutating([&](Residency& broker) -> std::expected<void, ResourceError> {
      RequestSlot* slot = broker.live_request(handle);
      if (slot == nullptr) return refuse(ResourceError::StaleHandle);
      // The generation is left as it is, so that the next request in this slot can count on from
      // it.
      slot->occupied = false;
      slot->final_status.reset();
      if (slot->holds_demand) {
        slot->holds_demand = false;
        broker.demand(slot->node, slot->options.priority, false, false);
      }
      return {};
    });
  }

  std::expected<LeaseHandle, ResourceError> retain(const RequestHandle& handle) override {
    return mutating([&](Residency& broker) -> std::expected<LeaseHandle, ResourceError> {
      const auto status = broker.poll(handle);
      if (!status) return refuse(status.error());
      // A lease is granted only on a resident node, so the caller has to wait for residency before
      // retaining.
      if (status->state != ResidencyState::Resident) return refuse(ResourceError::NotResident);
      const RequestSlot* request = broker.live_request(handle);
      if (request == nullptr) return refuse(ResourceError::StaleHandle);
      const auto index = vacant_slot(broker.leases);
      if (!index) return refuse(index.error());
      LeaseSlot& lease = broker.leases[*index];
      lease = LeaseSlot{true, request->node, request->options.priority, lease.generation + 1};
      // The lease adds demand at the request's priority, separate from the request's own, so
      // cancelling or forgetting the request afterwards does not take it away.
      broker.demand(lease.node, lease.priority, true, false);
      return LeaseHandle{broker.scope, lease.generation, *index};
    });
  }

  std::expected<void, ResourceError> release(const LeaseHandle& handle) override {
    return mutating([&](Residency& broker) -> std::expected<void, ResourceError> {
      LeaseSlot* lease = broker.live_lease(handle);
      if (lease == nullptr) return refuse(ResourceError::StaleHandle);
      lease->occupied = false;
      // Uses the node and priority that retain() stored in the slot, so the demand removed is the
      // same as the demand added.
      broker.demand(lease->node, lease->priority, false, false);
      return {};
    });
  }

  std::expected<void, ResourceError> visit_blob(const LeaseHandle& handle, BlobVisitor& visitor) override {
    return reading([&](const SessionState& s) -> std::expected<void, ResourceError> {
      const Residency& broker = s.broker;
      // The slot number is checked against the vector before it is used as an index, and the scope
      // keeps out handles that belong to another broker.
      if (handle.scope != broker.scope || handle.slot >= broker.leases.size()) {
        return refuse(ResourceError::StaleHandle);
      }
      const LeaseSlot& lease = broker.leases[handle.slot];
      // Once a slot has been reused, its generation has moved on: a handle with generation 4 is
      // stale when the slot holds 5.
      if (!lease.occupied || lease.generation != handle.generation) return refuse(ResourceError::StaleHandle);
      const BrokerNode& node = broker.nodes[lease.node];
      if (node.entry->kind != resource_kind::kRawBytes) return refuse(ResourceError::InvalidRequest);
      // A live lease does not by itself prove that a value is present, so the pointer is tested
      // before use.
      if (!node.prepared) return refuse(ResourceError::NotResident);
      const auto* raw = std::get_if<RawBytes>(&node.prepared->value);
      if (raw == nullptr) return refuse(ResourceError::Unavailable);
      const std::shared_ptr<const Prepared> held = node.prepared;  // the visitor cannot free it
      visitor.visit(raw->bytes);
      return {};
    });
  }

  std::expected<ResidencyMetrics, ResourceError> metrics() override {
    return reading([](const SessionState& s) -> std::expected<ResidencyMetrics, ResourceError> {
      // Works on a copy: the counters come from the broker, and the two usage figures are read
      // from the budgets at the time of the call.
      ResidencyMetrics out = s.broker.counters;
      out.source_bytes_in_use = s.broker.source_budget()->used();
      out.device_bytes_in_use = s.broker.device_budget->used();
      return out;
    });
  }

 private:
  // Runs `body` under a reading hold.
  template <typename F>
  auto reading(F&& body) -> decltype(body(std::declval<const SessionState&>())) {
    // Declared before the hold and therefore destroyed after it, so the cell is still alive when
    // the hold releases it, even if the driver goes away during the call.
    const std::shared_ptr<SessionCell> cell = cell_.lock();
    if (!cell) return refuse(ResourceError::Unavailable);
    const SessionState* state = cell->borrow();
    if (state == nullptr) return refuse(ResourceError::Busy);
    const Hold hold(*cell);
    return body(*state);
  }

  // Runs `body` under the exclusive hold, after the clock check.
  template <typename F>
  auto mutating(F&& body) -> decltype(body(std::declval<Residency&>())) {
    const std::shared_ptr<SessionCell> cell = cell_.lock();
    if (!cell) return refuse(ResourceError::Unavailable);
    SessionState* state = cell->borrow_mut();
    if (state == nullptr) return refuse(ResourceError::Busy);
    const Hold hold(*cell);
    // Time may stand still but not run backwards: with the clock at 50, a now of 50 passes and 40
    // is refused before the body runs. The hold already exists, so this return also releases the
    // cell.
    if (state->now < state->broker.clock) return refuse(ResourceError::InvalidRequest);
    state->broker.clock = state->now;
    return body(state->broker);
  }

  std::weak_ptr<SessionCell> cell_;
};

}  // namespace

SessionDriver::SessionDriver(Residency broker) : cell_(std::make_shared<SessionCell>(std::move(broker))) {}

// The client keeps only a weak pointer, so it does not prolong the session; calls made after the
// cell is gone return Unavailable.
std::unique_ptr<ResourceSession> SessionDriver::client() const { return std::make_unique<Client>(cell_); }

}  // namespace qorv_residency
