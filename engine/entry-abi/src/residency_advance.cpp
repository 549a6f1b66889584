// The per-frame advance of a residency session: worker events, dispatch of
// new jobs and the promotion pass, and the promotion back-end that talks to
// the lent model and audio promotion tables.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/native_preparation.h"
#include "qorv_entry_abi/native_residency.h"
#include "qorv_residency/session_driver.h"
#include "qorv_residency/worker_pool.h"

namespace qorv_entry_abi::residency {

namespace {

using qorv_residency::BrokerNode;
using qorv_residency::Reservation;
using qorv_residency::ResidencyState;
using qorv_residency::Residency;
namespace kind = qorv_residency::resource_kind;

using ModelBegin = std::uint32_t (*)(void* device, void* preparation, std::uint64_t device_bytes,
                                     std::uint64_t first_upload, std::uint64_t second_upload, void** out);
using AudioBegin = std::uint32_t (*)(void* device, const AudioPcmView* view, std::uint32_t buffering,
                                     std::uint64_t device_bytes, std::uint64_t record_bytes,
                                     std::uint64_t chunk_limit, void** out);
using Step = std::uint32_t (*)(void* device, void* promotion, std::uint64_t budget, std::uint64_t* uploaded);
using Cancel = std::uint32_t (*)(void* device, void* promotion);
using Destroy = void (*)(void* device, void* promotion);
using ResidentBytes = std::uint64_t (*)(void* device, void* promotion);

// Reads a function from the device's own copy of its table at a byte offset. The caller must name
// the type that belongs to that slot, since nothing here can check it.
template <typename F>
F slot(const PromotionDevice& device, std::size_t offset) {
  return bytes::load_function<F>(device.table().bytes.data(), offset);
}

// Accepts a null device or handle, so destructors and failed begins can call it without testing
// first.
void destroy_on(const std::shared_ptr<PromotionDevice>& device, void* handle) {
  if (device == nullptr || handle == nullptr) return;
  const std::size_t offset = model_promotion::kDestroy;  // the same slot in both tables
  if (const auto destroy = slot<Destroy>(*device, offset); destroy != nullptr) destroy(device->device(), handle);
}

// Tests against max - b because a + b itself would wrap. With b = 1, a counter already at the
// maximum stays there instead of restarting at 0.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Holds the session state exclusively until it leaves scope.
class Hold {
 public:
  // borrow_mut gives null when the state is already held elsewhere; the holder must test state()
  // before using it.
  explicit Hold(qorv_residency::SessionCell& cell) : cell_(cell), state_(cell.borrow_mut()) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() {
    // Released only if this object obtained the state, so a failed attempt does not end someone
    // else's hold.
    if (state_ != nullptr) cell_.release();
  }
  qorv_residency::SessionState* state() const { return state_; }

 private:
  qorv_residency::SessionCell& cell_;
  qorv_residency::SessionState* state_;
};

// Marks the node Failed, which also keeps dispatch from picking it again. `count` is false where
// the failure should not show in the failures counter.
void fail(Residency& broker, BrokerNode& node, ResourceError error, bool count = true) {
  node.state = ResidencyState::Failed;
  node.error = error;
  if (count) broker.counters.failures = add_saturating(broker.counters.failures, 1);
}

// For failures once a device entry may exist. The entry is only marked here; a later promotion
// pass takes it down, and until then its reservations stay charged.
void fail_promotion(Residency& broker, BrokerNode& node, ResourceError error) {
  fail(broker, node, error);
  if (node.device) node.device->abandon = true;
}

// Matches ticket and resource together, so a late event from an older job cannot free a worker
// that has since been given another one. Resource 0 marks an idle slot.
void free_worker(AdvanceState& state, std::uint64_t ticket, std::uint32_t resource) {
  for (std::size_t worker = 0; worker < state.workers.size(); ++worker) {
    auto& job = state.workers[worker];
    if (job.resource != 0 && job.ticket == ticket && job.resource == resource) {
      job = {};
      return;
    }
  }
}

// Moves a node along as its job reports. A start or a read changes only the state and the queue
// time, while a finished or failed job also frees the worker and settles the outcome.
void apply_event(Residency& broker, AdvanceState& state, qorv_residency::WorkEvent& event, std::uint64_t now) {
  auto& counters = broker.counters;
  const bool ends = std::holds_alternative<qorv_residency::WorkPrepared>(event.kind) ||
                    std::holds_alternative<qorv_residency::WorkFailed>(event.kind);
  // Done before the node is looked up: the worker is idle again even if its resource has left the
  // broker or the event is stale.
  if (ends) free_worker(state, event.ticket, event.id.get());
  const auto found = broker.ids.find(event.id);
  BrokerNode* node = found == broker.ids.end() ? nullptr : &broker.nodes[found->second];
  // An event counts only for the job the node is waiting on. If a node was dispatched again under
  // ticket 8, an event still carrying ticket 7 is counted as discarded and changes nothing.
  if (node == nullptr || node->job_ticket != event.ticket || !node->job_in_flight()) {
    counters.discarded_events = add_saturating(counters.discarded_events, 1);
    return;
  }
  if (const auto* started = std::get_if<qorv_residency::WorkStarted>(&event.kind)) {
    node->state = ResidencyState::Reading;
    counters.queue_nanoseconds = add_saturating(counters.queue_nanoseconds, started->queue_nanoseconds);
    return;
  }
  if (const auto* read = std::get_if<qorv_residency::WorkRead>(&event.kind)) {
    node->state = ResidencyState::Preparing;
    counters.queue_nanoseconds = add_saturating(counters.queue_nanoseconds, read->queue_nanoseconds);
    return;
  }
  auto* prepared = std::get_if<qorv_residency::WorkPrepared>(&event.kind);
  auto* failed = std::get_if<qorv_residency::WorkFailed>(&event.kind);
  // Only the prepared and failed kinds reach this point, so exactly one of the two pointers is
  // set.
  counters.read_nanoseconds =
      add_saturating(counters.read_nanoseconds, prepared ? prepared->read_nanoseconds : failed->read_nanoseconds);
  counters.prepare_nanoseconds = add_saturating(counters.prepare_nanoseconds,
                                                prepared ? prepared->prepare_nanoseconds : failed->prepare_nanoseconds);
  // Taken out of the node before any of the exits below, so the node no longer holds the finished
  // job's flag whichever way this ends.
  const qorv_residency::CancelFlag flag = std::move(node->job_cancel);
  node->job_cancel.reset();
  if (flag->load(std::memory_order_acquire)) {
    // The job was cancelled, but someone wants the resource again. Its result is dropped and the
    // node goes back to Queued, where dispatch can start a fresh job.
    if (node->total_demand != 0) {
      node->state = ResidencyState::Queued;
      counters.discarded_events = add_saturating(counters.discarded_events, 1);
    } else {
      node->state = ResidencyState::Cancelled;
    }
    return;
  }
  // Nobody wants the resource any more, so even a good result is dropped, and a failed job is
  // recorded as Cancelled, not Failed.
  if (node->total_demand == 0) {
    node->state = ResidencyState::Cancelled;
    return;
  }
  if (failed != nullptr) {
    fail(broker, *node, failed->error);
    return;
  }
  // The prepared data must carry the identity of the node's key, so that content made for another
  // resource is not stored under this one.
  if (!prepared->prepared || prepared->prepared->identity != node->key.bytes) {
    fail(broker, *node, ResourceError::InvalidData);
    return;
  }
  node->prepared = std::move(prepared->prepared);
  node->error.reset();
  node->last_used = now;
  // A resource with no device bytes has nothing to upload and is usable at once; the others wait
  // for the promotion pass.
  node->state = node->entry->limits.device_bytes != 0 ? ResidencyState::AwaitingPromotion : ResidencyState::Resident;
}

// Collects the nodes that are wanted and can start, sorts them by priority and gives each an idle
// worker, until the workers or the candidates run out.
void dispatch(Residency& broker, AdvanceState& state) {
  auto& scratch = broker.scratch;
  scratch.clear();
  for (std::uint32_t index = 0; index < broker.nodes.size(); ++index) {
    const BrokerNode& node = broker.nodes[index];
    if (node.total_demand == 0 || node.prepared || node.job_in_flight() || node.state == ResidencyState::Failed) {
      continue;
    }
    // Dependencies need only be prepared here, not resident on the device; promotion_pass asks for
    // the stronger condition. A node without dependencies is ready at once.
    const bool ready = std::all_of(node.dependencies.begin(), node.dependencies.end(),
                                   [&](std::uint32_t dependency) { return broker.nodes[dependency].prepared != nullptr; });
    if (ready) scratch.push_back(index);
  }
  // Highest priority first; the sort is stable, so equal priorities keep their index order and the
  // result is the same from run to run.
  std::stable_sort(scratch.begin(), scratch.end(), [&](std::uint32_t a, std::uint32_t b) {
    return broker.nodes[a].top_priority > broker.nodes[b].top_priority;
  });
  for (std::size_t position = 0; position < scratch.size(); ++position) {
    BrokerNode& node = broker.nodes[scratch[position]];
    // Tickets are not reused, since a repeated one could make an old event match a new job. At the
    // last value the node fails instead, without adding to the failures counter.
    if (state.ticket_counter == std::numeric_limits<std::uint64_t>::max()) {
      fail(broker, node, ResourceError::GenerationExhausted, false);
      continue;
    }
    const std::uint64_t ticket = state.ticket_counter + 1;
    const qorv_residency::ResourceSpec& entry = *node.entry;
    std::vector<qorv_residency::Dependency> dependencies;
    // Checks that the spec's list and the node's list name the same dependencies in the same
    // order, and collects their prepared data for the job. The first mismatch ends the loop and
    // fails the node.
    bool listed = entry.dependencies.size() <= kMostModelBindings &&
                  entry.dependencies.size() == node.dependencies.size();
    for (std::size_t at = 0; listed && at < entry.dependencies.size(); ++at) {
      const auto mapped = broker.ids.find(entry.dependencies[at]);
      listed = mapped != broker.ids.end() && mapped->second == node.dependencies[at] &&
               broker.nodes[mapped->second].prepared != nullptr;
      if (listed) dependencies.push_back({broker.nodes[mapped->second].prepared, entry.dependencies[at]});
    }
    if (!listed) {
      fail(broker, node, ResourceError::InvalidRequest);
      continue;
    }
    std::size_t worker = 0;
    while (worker < state.workers.size() && state.workers[worker].resource != 0) ++worker;
    if (worker == state.workers.size()) return;  // every worker is busy: later frames
    if (!entry.valid_storage()) {
      fail(broker, node, ResourceError::InvalidRequest);
      continue;
    }
    const std::uint64_t input = entry.limits.input_bytes;
    const std::uint64_t wanted = entry.limits.prepared_bytes;
    std::optional<Reservation> reservation;
    // The sum is tested before it is formed: a wrapped total would be a small number and reserve
    // far too little for the job.
    if (input <= std::numeric_limits<std::uint64_t>::max() - wanted) {
      reservation = Reservation::reserve(broker.source_budget(), input + wanted);
    }
    if (!reservation) {
      // Stepping back makes the loop return to this node after an eviction. At position 0 the
      // unsigned value wraps and the loop's increment brings it back to 0. When nothing can be
      // evicted, the node waits for a later frame.
      if (broker.evict_one()) --position;  // try this node again
      continue;
    }
    // Shared between the job and the node, so a cancellation made on the node's side is visible to
    // the worker.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    qorv_residency::Job job{std::move(dependencies), std::chrono::steady_clock::now(), node.entry, flag,
                            std::move(*reservation), ticket, entry.id};
    const qorv_residency::TrySend sent = broker.pool->send(worker, job);
    if (sent == qorv_residency::TrySend::Closed) {
      fail(broker, node, ResourceError::WorkerStopped);
      continue;
    }
    // A full queue is not a failure. No ticket has been spent and the node is unchanged, so a
    // later frame can pick it again.
    if (sent == qorv_residency::TrySend::Full) continue;
    // Worker slot, ticket counter and node are updated only once the job was accepted, so they
    // agree on which ticket is running where.
    state.workers[worker] = {ticket, entry.id.get()};
    state.ticket_counter = ticket;
    node.job_ticket = ticket;
    node.job_cancel = std::move(flag);
    node.state = ResidencyState::Reading;
  }
}

bool dependencies_resident(const Residency& broker, const BrokerNode& node) {
  return std::all_of(node.dependencies.begin(), node.dependencies.end(), [&](std::uint32_t dependency) {
    return broker.nodes[dependency].state == ResidencyState::Resident;
  });
}

// Takes an abandoned entry down as far as the device lets it this frame.
void take_down(const HostPromotion& promotion, BrokerNode& node) {
  qorv_residency::DeviceEntry& entry = *node.device;
  auto* upload = static_cast<PromotionUpload*>(entry.upload.get());
  // With no upload to cancel, or no device left to cancel it on, dropping the entry is all that
  // remains; that also frees its reservations.
  if (upload == nullptr || !promotion.has_model_device()) {
    node.device.reset();
    return;
  }
  if (upload->kind() == PromotionUpload::Kind::Sound && !promotion.has_audio_device()) {
    node.device.reset();
    return;
  }
  // Set before the cancel call, so that HostPromotion::step refuses this upload from now on, even
  // if the device is not ready to let it go.
  upload->poisoned = true;
  if (upload->handle() == nullptr) {
    node.device.reset();
    return;
  }
  const auto cancel = slot<Cancel>(*upload->device(), model_promotion::kCancel);  // same slot for sounds
  // A nonzero answer means the device still needs the upload: the entry stays marked, and a later
  // pass tries again. On 0 the entry goes, and the upload's destructor destroys the handle.
  if (cancel == nullptr || cancel(upload->device()->device(), upload->handle()) == 0) node.device.reset();
}

// Advances one upload by at most `bytes_left` and, once the device reports it finished, turns the
// entry from an upload into an allocation.
void step_upload(Residency& broker, const HostPromotion& promotion, BrokerNode& node, std::uint64_t& bytes_left,
                 std::uint64_t now) {
  auto& counters = broker.counters;
  qorv_residency::DeviceEntry& entry = *node.device;
  auto& upload = static_cast<PromotionUpload&>(*entry.upload);
  auto stepped = promotion.step(upload, bytes_left);
  if (!stepped) {
    fail_promotion(broker, node, stepped.error());
    return;
  }
  const std::uint64_t uploaded = stepped->uploaded;
  // The device claims more than it was allowed. The bytes are still counted, but the promotion
  // fails, and the check must precede the subtraction below, which would otherwise wrap.
  if (uploaded > bytes_left) {
    counters.promotion_overruns = add_saturating(counters.promotion_overruns, 1);
    counters.promoted_bytes = add_saturating(counters.promoted_bytes, uploaded);
    stepped->resident.reset();
    fail_promotion(broker, node, ResourceError::InvalidData);
    return;
  }
  bytes_left -= uploaded;
  counters.promoted_bytes = add_saturating(counters.promoted_bytes, uploaded);
  // Still uploading: the entry stays as it is and continues in a later frame.
  if (!stepped->resident) return;
  const bool sound = upload.kind() == PromotionUpload::Kind::Sound;
  // A sound keeps its staging charge while it is resident; a model gives it back, since the amount
  // kept is then 0.
  const std::uint64_t staging = sound && promotion.has_model_device() && promotion.has_audio_device()
                                    ? qorv_residency::kSoundStagingBytes
                                    : 0;
  const std::uint64_t staged = entry.staging_reservation ? entry.staging_reservation->amount() : 0;
  const std::uint64_t reserved = entry.device_reservation ? entry.device_reservation->amount() : 0;
  const std::uint64_t resident_size =
      sound ? node.entry->limits.device_bytes : promotion.resident_bytes(*stepped->resident);
  // Reservations can only be lowered below, so the resident must fit what was set aside at the
  // start. With 1000 bytes reserved, 900 passes and leaves 100 free, while 1100 fails the node.
  if (staged < staging || resident_size > reserved) {
    // Destroys the device's resident handle now. The upload gave that handle up when it finished,
    // so take_down later finds none and drops the entry without a cancel call.
    stepped->resident.reset();
    fail_promotion(broker, node, ResourceError::Budget);
    return;
  }
  if (entry.staging_reservation) entry.staging_reservation->lower_to(staging);
  if (entry.device_reservation) entry.device_reservation->lower_to(resident_size);
  auto allocation = std::make_shared<qorv_residency::DeviceAllocation>();
  allocation->resident = std::move(stepped->resident);
  allocation->device_reservation = std::move(entry.device_reservation);
  allocation->staging_reservation = std::move(entry.staging_reservation);
  // A moved-from optional still counts as holding a value, so both are reset explicitly to show
  // that the entry no longer owns a reservation.
  entry.device_reservation.reset();
  entry.staging_reservation.reset();
  // Destroys no device object: the handle has passed to the resident, and the upload's own is
  // null.
  entry.upload.reset();
  entry.allocation = std::move(allocation);
  node.state = ResidencyState::Resident;
  node.last_used = now;
  counters.promotions = add_saturating(counters.promotions, 1);
}

// Reserves device memory, then staging memory, and only then asks the device to begin. No bytes
// are sent here; the first step comes in a later pass.
void begin_upload(Residency& broker, const HostPromotion& promotion, BrokerNode& node) {
  const qorv_residency::ResourceSpec& resource = *node.entry;
  auto device = Reservation::reserve(broker.device_budget, resource.limits.device_bytes);
  if (!device) {
    // Makes room but does not retry in this pass. The node stays AwaitingPromotion and comes up
    // again next frame.
    broker.evict_one();
    return;
  }
  std::uint64_t staging_bytes = 0;
  if (promotion.has_model_device()) {
    if (resource.kind == kind::kSound) {
      staging_bytes = promotion.has_audio_device() ? qorv_residency::kSoundStagingBytes : 0;
    } else {
      staging_bytes = promotion.model_staging_bytes();
    }
  }
  auto staging = Reservation::reserve(broker.source_budget(), staging_bytes);
  if (!staging) {
    // The device reservation is given back before the eviction, so a node that cannot start does
    // not keep memory from others.
    device.reset();
    broker.evict_one();
    return;
  }
  auto upload = promotion.begin(resource, *node.prepared);
  if (!upload) {
    device.reset();
    staging.reset();
    // Busy and Budget are taken as passing conditions: one resource is evicted and the node keeps
    // waiting. Any other error is final.
    if (upload.error() == ResourceError::Busy || upload.error() == ResourceError::Budget) {
      broker.evict_one();
    } else {
      // Plain fail is enough, because no device entry has been stored on the node yet.
      fail(broker, node, upload.error());
    }
    return;
  }
  qorv_residency::DeviceEntry entry;
  entry.upload = std::move(*upload);
  entry.device_reservation = std::move(device);
  entry.staging_reservation = std::move(staging);
  node.device = std::move(entry);
}

std::uint64_t since(std::chrono::steady_clock::time_point start) {
  return qorv_residency::elapsed_nanoseconds(start, std::chrono::steady_clock::now());
}

// Returns the steps used.
std::uint32_t promotion_pass(Residency& broker, std::uint64_t now, std::chrono::steady_clock::time_point start) {
  const auto* promotion = static_cast<const HostPromotion*>(broker.promotion.get());
  std::uint32_t steps_left = broker.limits.promotions_per_frame;
  std::uint64_t bytes_left = broker.limits.promotion_bytes_per_frame;
  const std::uint32_t steps = steps_left;
  auto& scratch = broker.scratch;
  scratch.clear();
  for (std::uint32_t index = 0; index < broker.nodes.size(); ++index) {
    const BrokerNode& node = broker.nodes[index];
    const bool abandoned = node.device && node.device->abandon;
    // Dependencies must be resident, not just prepared, so a resource is not uploaded before the
    // ones it refers to. Abandoned entries need no demand; they must be cleaned up regardless.
    const bool waiting = node.total_demand != 0 && node.state == ResidencyState::AwaitingPromotion && node.prepared &&
                         dependencies_resident(broker, node);
    if (abandoned || waiting) scratch.push_back(index);
  }
  std::stable_sort(scratch.begin(), scratch.end(), [&](std::uint32_t a, std::uint32_t b) {
    const BrokerNode& x = broker.nodes[a];
    const BrokerNode& y = broker.nodes[b];
    const auto key = [](const BrokerNode& n) {
      // Sorts ascending with false before true: abandoned entries first, since they free memory,
      // then uploads under way, then new ones. An upload of priority 10 has the key (true, false,
      // 245) and precedes a new node of priority 200 with (true, true, 55).
      return std::tuple(!(n.device && n.device->abandon), !n.device.has_value(), 255 - n.top_priority);
    };
    return key(x) < key(y);
  });
  for (const std::uint32_t index : scratch) {
    // Tested before each step and not during one, so a single slow device call can still exceed
    // the time limit; advance_session counts that as an overrun.
    if (bytes_left == 0 || steps_left == 0 || since(start) >= broker.limits.promotion_nanoseconds_per_frame) break;
    --steps_left;
    BrokerNode& node = broker.nodes[index];
    if (promotion == nullptr) {
      fail(broker, node, ResourceError::Unavailable);
      continue;
    }
    if (node.device && node.device->abandon) {
      take_down(*promotion, node);
    } else if (node.device && node.device->uploading()) {
      step_upload(broker, *promotion, node, bytes_left, now);
    } else {
      begin_upload(broker, *promotion, node);
    }
  }
  return steps - steps_left;
}

}  // namespace

// Both destructors free whatever handle they still hold. A finished upload has a null handle, so
// the device object is destroyed once, by the resident.
PromotionUpload::~PromotionUpload() { destroy_on(device_, handle_); }
PromotionResident::~PromotionResident() { destroy_on(device_, handle_); }

std::expected<std::unique_ptr<PromotionUpload>, ResourceError> HostPromotion::begin(
    const qorv_residency::ResourceSpec& entry, const qorv_residency::Prepared& prepared) const {
  // The model device is required for sounds too, so without it nothing is promoted.
  if (!model_) return refuse(ResourceError::Unavailable);
  if (const auto* held = std::get_if<std::shared_ptr<const qorv_residency::PreparedModel>>(&prepared.value)) {
    // The table's begin function expects a handle made by the native preparation, so any other
    // kind of prepared model is refused.
    auto model = std::dynamic_pointer_cast<const NativeModel>(*held);
    if (!model) return refuse(ResourceError::InvalidData);
    void* handle = nullptr;
    const auto begin = slot<ModelBegin>(*model_, model_promotion::kBegin);
    const std::uint32_t status =
        begin(model_->device(), model->handle(), entry.limits.device_bytes, first_upload_, second_upload_, &handle);
    if (status == 0 && handle != nullptr) {
      // The upload keeps a reference to the prepared model, so the data the device reads from
      // stays alive while the upload runs.
      return std::make_unique<PromotionUpload>(PromotionUpload::Kind::Model, handle, model_, std::move(model), 0);
    }
    // Reached on an error status, or on success without a handle. A device may have written a
    // handle and still failed, and that handle must not leak.
    destroy_on(model_, handle);
    if (status == 2) return refuse(ResourceError::Budget);
    if (status == 4) return refuse(ResourceError::Unavailable);
    return refuse(ResourceError::InvalidData);
  }
  if (std::holds_alternative<std::shared_ptr<const qorv_residency::PreparedSound>>(prepared.value) && audio_) {
    return begin_audio_promotion(audio_, audio_chunk_limit_, entry, prepared);
  }
  return refuse(ResourceError::Unavailable);
}

std::expected<std::unique_ptr<PromotionUpload>, ResourceError> begin_audio_promotion(
    const std::shared_ptr<PromotionDevice>& device, std::uint64_t chunk_limit,
    const qorv_residency::ResourceSpec& entry, const qorv_residency::Prepared& prepared) {
  const auto* held = std::get_if<std::shared_ptr<const qorv_residency::PreparedSound>>(&prepared.value);
  auto sound = held ? std::dynamic_pointer_cast<const NativeAudio>(*held) : nullptr;
  // The format must agree with the sound that was prepared: bits 8 to 15 hold the codec and bits 0
  // to 7 the buffering. Low bits of 0x0201 require codec 2 and buffering 1.
  if (!sound || !is_sound_format(entry.format) || sound->codec() != ((entry.format >> 8) & 0xFFu) ||
      sound->buffering() != (entry.format & 0xFFu)) {
    return refuse(ResourceError::InvalidRequest);
  }
  void* handle = nullptr;
  const auto begin = slot<AudioBegin>(*device, audio_promotion::kBegin);
  const std::uint32_t status = begin(device->device(), &sound->view(), sound->buffering(), entry.limits.device_bytes,
                                     kAudioPromotionRecordBytes, chunk_limit, &handle);
  if (status == 0 && handle != nullptr) {
    const std::uint8_t buffering = sound->buffering();
    return std::make_unique<PromotionUpload>(PromotionUpload::Kind::Sound, handle, device, std::move(sound),
                                             buffering);
  }
  destroy_on(device, handle);
  switch (status) {
    case 2: return refuse(ResourceError::Budget);
    case 4: return refuse(ResourceError::Unavailable);
    case 5: return refuse(ResourceError::InvalidRequest);
    default: return refuse(ResourceError::InvalidData);
  }
}

// Makes one device call and translates its status. A null resident in the result means that the
// upload is not finished.
std::expected<PromotionStep, ResourceError> HostPromotion::step(PromotionUpload& upload, std::uint64_t budget) const {
  const bool sound = upload.kind() == PromotionUpload::Kind::Sound;
  if (!model_ || (sound && !audio_)) return refuse(ResourceError::Unavailable);
  if (upload.poisoned) return refuse(ResourceError::Cancelled);
  // The handle is null once an upload has completed, so stepping it again is refused here instead
  // of passing null to the device.
  if (upload.handle_ == nullptr) return refuse(ResourceError::StaleHandle);
  std::uint64_t uploaded = 0;
  const auto step = slot<Step>(*upload.device_, model_promotion::kStep);  // same slot for sounds
  const std::uint32_t status = step(upload.device_->device(), upload.handle_, budget, &uploaded);
  // Comes before the switch so that an overrun with status 0 creates no resident: the upload keeps
  // its handle, and step_upload sees the excess and fails the node.
  if (uploaded > budget && status <= 1) return PromotionStep{nullptr, uploaded};  // the caller's overrun
  switch (status) {
    case 0: {
      PromotionStep done{std::make_unique<PromotionResident>(upload.kind_, upload.handle_, upload.device_,
                                                             upload.prepared_, upload.buffering_),
                         uploaded};
      upload.handle_ = nullptr;  // the promotion moved into the resident handle
      return done;
    }
    case 1: return PromotionStep{nullptr, uploaded};
    case 2: return refuse(ResourceError::Budget);
    case 4: return refuse(ResourceError::Unavailable);
    // The same status has a different meaning in the two tables, so the error depends on the kind
    // of upload.
    case 5: return refuse(sound ? ResourceError::InvalidRequest : ResourceError::InvalidData);
    default: return refuse(ResourceError::InvalidData);
  }
}

std::uint64_t HostPromotion::resident_bytes(const PromotionResident& resident) const {
  const auto bytes = slot<ResidentBytes>(*resident.device(), model_promotion::kResidentBytes);
  // A table without this function reports 0, which step_upload then uses as the resident's size.
  return bytes == nullptr ? 0 : bytes(resident.device()->device(), resident.handle());
}

// Runs one frame in a fixed order: worker events, dispatch, promotion. Events come first so that
// freed workers and newly prepared dependencies can be used by dispatch in the same call.
std::expected<void, ResourceError> advance_session(qorv_residency::SessionCell& cell, AdvanceState& state,
                                                   std::uint64_t now, std::uint64_t frame) {
  Hold hold(cell);
  if (hold.state() == nullptr) return refuse(ResourceError::Busy);
  qorv_residency::SessionState& session = *hold.state();
  Residency& broker = session.broker;
  // Time and frame may repeat but not go back. The refusal comes before any change to the session,
  // so a caller can go on with correct values.
  if (now < broker.clock || (state.previous_frame && frame < *state.previous_frame)) {
    char previous[32] = "None";
    if (state.previous_frame) {
      std::snprintf(previous, sizeof(previous), "Some(%llu)", static_cast<unsigned long long>(*state.previous_frame));
    }
    std::fprintf(stderr,
                 "[resource-residency-order] nowNanoseconds=%llu previousNanoseconds=%llu frame=%llu "
                 "previousFrame=%s\n",
                 static_cast<unsigned long long>(now), static_cast<unsigned long long>(broker.clock),
                 static_cast<unsigned long long>(frame), previous);
    return refuse(ResourceError::InvalidRequest);
  }
  broker.clock = now;
  if (broker.pool) {
    // Keeps one slot per worker; dispatch uses the slot's index as the worker's number when it
    // sends.
    if (state.workers.size() != broker.pool->worker_count()) state.workers.resize(broker.pool->worker_count());
    // A fixed ceiling on events per call, so workers that keep reporting cannot hold the frame in
    // this loop. What remains is read on the next call.
    const std::size_t most = qorv_residency::kEventsPerWorker * broker.pool->worker_count();
    for (std::size_t received = 0; received < most; ++received) {
      std::optional<qorv_residency::WorkEvent> event;
      if (broker.pool->try_receive(event) != qorv_residency::TryReceive::Received || !event) break;
      apply_event(broker, state, *event, now);
    }
  }
  broker.refresh_requests();
  if (broker.pool) dispatch(broker, state);
  // Repeated after each stage that can change node states, so requests reflect dispatch here and
  // promotion at the end.
  broker.refresh_requests();
  session.now = now;
  // A second call with the same frame number still handles events and dispatch but gets no further
  // promotion allowance. After frame 5 has run, another 5 returns here and 6 goes on.
  if (state.previous_frame && *state.previous_frame == frame) return {};
  state.previous_frame = frame;
  // Started after dispatch, so the time limit covers the promotion pass alone.
  const auto start = std::chrono::steady_clock::now();
  const std::uint32_t steps = promotion_pass(broker, now, start);
  const std::uint64_t elapsed = since(start);
  broker.counters.promotion_nanoseconds = add_saturating(broker.counters.promotion_nanoseconds, elapsed);
  // A pass that took no step is not counted, since the time then went into collecting and sorting
  // and not into device work.
  if (elapsed > broker.limits.promotion_nanoseconds_per_frame && steps != 0) {
    broker.counters.promotion_overruns = add_saturating(broker.counters.promotion_overruns, 1);
  }
  broker.refresh_requests();
  return {};
}

}  // namespace qorv_entry_abi::residency
