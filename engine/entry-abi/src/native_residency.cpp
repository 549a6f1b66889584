/*
 * Runs at most one residency session for the host and changes its set of resources while it is
 * live. The order is create, then the optional audio installs, then open, which uses up the
 * devices and builds the broker; advance then drives the session frame by frame.
 * extend_with_grants and retire work out a new source and new node tables on the side, and touch
 * the broker once their checks have passed. Both take the source's write guard first and the
 * session hold second. holds_resident and pin_adapter look up single leases by key.
 */
#include "qorv_entry_abi/native_residency.h"

#include "qorv_entry_abi/native_preparation.h"

#include <atomic>
#include <limits>
#include <map>
#include <new>

#include "qorv_residency/closure_builder.h"
#include "qorv_residency/granted_model_source.h"
#include "qorv_residency/worker_pool.h"

namespace qorv_entry_abi::residency {

namespace {

using qorv_residency::BrokerNode;
using qorv_residency::ResidencyLimits;
using qorv_residency::ResourceManifest;
using qorv_residency::ResourceSpec;
namespace kind = qorv_residency::resource_kind;

bool sound_format(std::uint32_t format) {
  return format == 0x010101 || format == 0x010102 || format == 0x010201 || format == 0x010202;
}

// Raw bytes are kept as read; nothing else is prepared here.
class CopyingLoader final : public qorv_residency::ResourceLoader {
 public:
  explicit CopyingLoader(std::shared_ptr<const qorv_residency::ModelSourceOwner> source) : source_(std::move(source)) {}
  const qorv_residency::ModelSourceOwner& source_owner() const override { return *source_; }
  bool prepares_sounds() const override { return false; }
  // Cancellation and a failed source snapshot are reported before the entry itself is judged. The
  // loaded value is charged at its exact length, so 10 bytes count as 10 against the prepared
  // limit.
  std::expected<qorv_residency::LoadedValue, ResourceError> prepare(
      const ResourceSpec& entry, std::span<const std::uint8_t> bytes,
      std::span<const qorv_residency::Dependency> dependencies, const std::atomic<bool>& cancel) const override {
    if (cancel.load(std::memory_order_acquire)) return refuse(ResourceError::Cancelled);
    if (const auto snapshot = source_->worker_snapshot(); !snapshot) return refuse(snapshot.error());
    if (entry.kind != kind::kRawBytes) return refuse(ResourceError::Unavailable);
    if (!dependencies.empty()) return refuse(ResourceError::InvalidRequest);
    if (bytes.size() > entry.limits.prepared_bytes) return refuse(ResourceError::Budget);
    return qorv_residency::LoadedValue{qorv_residency::RawBytes{{bytes.begin(), bytes.end()}}, bytes.size()};
  }

 private:
  std::shared_ptr<const qorv_residency::ModelSourceOwner> source_;
};

// Holds the session state exclusively until it leaves scope.
class ExclusiveHold {
 public:
  // The borrow can fail, which leaves state() null, so callers must test it before use.
  explicit ExclusiveHold(qorv_residency::SessionCell& cell) : cell_(&cell), state_(cell.borrow_mut()) {}
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;
  ~ExclusiveHold() { release(); }
  qorv_residency::SessionState* state() const { return state_; }
  // Clearing the pointer makes a second call harmless, which matters because the destructor runs
  // after an early release by extend_with_grants or retire.
  void release() {
    if (state_ != nullptr) cell_->release();
    state_ = nullptr;
  }

 private:
  qorv_residency::SessionCell* cell_;
  qorv_residency::SessionState* state_;
};

// Every resource of `smaller` is in `larger` with an equal entry.
bool contains_unchanged(const ResourceManifest& larger, const ResourceManifest& smaller) {
  for (const qorv_residency::ResourceId id : smaller.order()) {
    const ResourceSpec* held = larger.resource(id);
    if (held == nullptr || *held != *smaller.resource(id)) return false;
  }
  return true;
}

}  // namespace

// Starts at 1 because next_scope treats 0 as exhausted. Sessions draw from this one counter, so
// scopes within a process differ.
std::atomic<std::uint64_t>& process_scope_counter() {
  static std::atomic<std::uint64_t> counter{1};
  return counter;
}

LoaderFactory copying_loader() {
  return [](std::shared_ptr<const qorv_residency::ModelSourceOwner> source, const ModelPreparationTable&,
            const std::optional<AudioPreparationTable>&) -> std::shared_ptr<const qorv_residency::ResourceLoader> {
    return std::make_shared<CopyingLoader>(std::move(source));
  };
}

// The per-frame promotion limits matter once device memory is allowed: device_bytes 0 with
// promotions_per_frame 0 passes, device_bytes 1 with promotions_per_frame 0 does not.
bool limits_hold(const ResidencyLimits& l) {
  const bool slots = l.request_slots >= 1 && l.request_slots <= 65536 && l.lease_slots >= 1 && l.lease_slots <= 65536;
  const bool promotion = l.device_bytes == 0 || (l.promotions_per_frame != 0 && l.promotion_bytes_per_frame != 0 &&
                                                 l.promotion_nanoseconds_per_frame != 0);
  return (l.workers == 1 || l.workers == 2) && slots && l.source_bytes != 0 && promotion;
}

// Hands out the counter's present value and moves it on by one, so a counter at 1 yields scope 1
// and becomes 2. The maximum is never handed out: once the counter gets there it stays put and
// further calls are refused. A plain fetch_add would wrap to 0 and start repeating scopes.
std::expected<std::uint64_t, ResourceError> next_scope(std::atomic<std::uint64_t>& counter) {
  std::uint64_t current = counter.load(std::memory_order_relaxed);
  for (;;) {
    if (current == 0 || current == std::numeric_limits<std::uint64_t>::max()) {
      return refuse(ResourceError::GenerationExhausted);
    }
    // A failed exchange reloads current, so the next turn of the loop checks the bounds again on
    // the fresh value.
    if (counter.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) return current;
  }
}

// The header is checked before the table's entries are read, and the device is wrapped in a
// PromotionDevice after the checks, so a refusal does nothing with the raw handle.
std::expected<NativeAudioPromotion, ResourceError> NativeAudioPromotion::from_raw(const void* table, void* device,
                                                                                 std::uint64_t chunk_limit) {
  if (device == nullptr || chunk_limit == 0 || !table_header_is(table, audio_promotion::kSize)) {
    return refuse(ResourceError::InvalidRequest);
  }
  return NativeAudioPromotion{std::make_shared<PromotionDevice>(device, PromotionTable::from(table)), chunk_limit};
}

// Does not check maxima; create does that before it gets here.
NativeResidency::NativeResidency(const ModelPreparationTable& model_preparation,
                                 std::shared_ptr<PromotionDevice> model_device, std::uint64_t first_upload,
                                 std::uint64_t second_upload, const ResidencyLimits& maxima)
    : model_device_(std::move(model_device)), first_upload_(first_upload), second_upload_(second_upload),
      model_preparation_(model_preparation), maxima_(maxima), loader_factory_(native_loader()),
      scope_counter_(&process_scope_counter()) {}

std::expected<std::unique_ptr<NativeResidency>, ResourceError> NativeResidency::create(
    const ModelPreparationTable& model_preparation, std::shared_ptr<PromotionDevice> model_device,
    std::uint64_t first_upload, std::uint64_t second_upload, const ResidencyLimits& maxima) {
  if (!limits_hold(maxima)) return refuse(ResourceError::Budget);  // the device handle goes with the argument
  return std::make_unique<NativeResidency>(model_preparation, std::move(model_device), first_upload, second_upload,
                                           maxima);
}

// Can succeed once, and before open, because open hands the table to the loader factory. It also
// needs a model table that can create preparations.
std::expected<void, ResourceError> NativeResidency::install_audio_preparation(const AudioPreparationTable& table) {
  if (session_ || audio_preparation_) return refuse(ResourceError::Busy);
  if (!model_preparation_.has(model_preparation::kCreatePreparation)) return refuse(ResourceError::Unavailable);
  audio_preparation_ = table;
  return {};
}

// Has to follow install_audio_preparation and come before open. After a successful open the answer
// is Busy; after an open that failed once the devices were taken it is Unavailable, since the
// state is no longer Admitted.
std::expected<void, ResourceError> NativeResidency::install_audio_promotion(NativeAudioPromotion promotion) {
  if (session_ || audio_promotion_installed_) return refuse(ResourceError::Busy);
  if (!audio_preparation_ || state_ != State::Admitted || !model_device_) return refuse(ResourceError::Unavailable);
  audio_device_ = std::move(promotion.device);
  audio_chunk_limit_ = promotion.chunk_limit;
  audio_promotion_installed_ = true;
  return {};
}

std::expected<void, ResourceError> NativeResidency::validate_preparation(bool model_preparation,
                                                                         bool audio_preparation,
                                                                         const ResourceManifest& manifest) {
  // This first pass makes sure each listed id resolves, which lets the later loops dereference the
  // lookup without testing it.
  for (const qorv_residency::ResourceId id : manifest.order()) {
    if (manifest.resource(id) == nullptr) return refuse(ResourceError::InvalidRequest);
  }
  for (const qorv_residency::ResourceId id : manifest.order()) {
    const ResourceSpec& entry = *manifest.resource(id);
    // Sounds need the audio table, no dependencies and one of the accepted formats. Other kinds
    // are left to the check further down.
    if (entry.kind != kind::kSound) continue;
    if (!audio_preparation) return refuse(ResourceError::Unavailable);
    if (!entry.dependencies.empty() || !sound_format(entry.format)) return refuse(ResourceError::InvalidRequest);
  }
  if (model_preparation) return {};
  // Without model preparation, what remains allowed is dependency groups and raw bytes without
  // dependencies, and neither may ask for device memory. A sound is refused here too, even when
  // the audio table is installed.
  for (const qorv_residency::ResourceId id : manifest.order()) {
    const ResourceSpec& entry = *manifest.resource(id);
    const bool group = entry.kind == kind::kDependencyGroup;
    const bool raw = entry.kind == kind::kRawBytes && entry.dependencies.empty();
    if (!(group || raw) || entry.limits.device_bytes != 0) return refuse(ResourceError::Unavailable);
  }
  return {};
}

// Before a session is open this succeeds without doing anything, so the host can call it each
// frame from the start.
std::expected<void, ResourceError> NativeResidency::advance(std::uint64_t now_nanoseconds, std::uint64_t frame_number) {
  if (!session_) return {};
  return advance_session(*session_->cell(), advance_, now_nanoseconds, frame_number);
}

// Checks and source admission come first and leave the state Admitted, so open can be tried again
// after a refusal there. Later failures are final for this object.
std::expected<std::unique_ptr<qorv_residency::ResourceSession>, ResourceError> NativeResidency::open(
    qorv_host_api::LogicalResourceSource& grant_source, const ResourceManifest& manifest,
    const ResidencyLimits& limits, std::vector<ModelUriBinding> bindings) {
  if (session_) return refuse(ResourceError::Busy);
  if (state_ != State::Admitted) return refuse(ResourceError::Unavailable);
  // The request must both be valid by itself and stay within the maxima given to create. Asking
  // for 2 workers under a maximum of 1 is refused with Budget, for example.
  const ResidencyLimits& m = maxima_;
  const bool within = limits.source_bytes <= m.source_bytes && limits.device_bytes <= m.device_bytes &&
                      limits.promotion_bytes_per_frame <= m.promotion_bytes_per_frame &&
                      limits.promotion_nanoseconds_per_frame <= m.promotion_nanoseconds_per_frame &&
                      limits.request_slots <= m.request_slots && limits.lease_slots <= m.lease_slots &&
                      limits.promotions_per_frame <= m.promotions_per_frame && limits.workers <= m.workers;
  if (!limits_hold(limits) || !within) return refuse(ResourceError::Budget);
  if (auto valid = validate_preparation(model_preparation_.has(model_preparation::kCreatePreparation),
                                        audio_preparation_.has_value(), manifest);
      !valid) {
    return refuse(valid.error());
  }
  auto source = qorv_residency::GrantedModelSource::admit_with_previous(grant_source, manifest, std::move(bindings),
                                                                       nullptr, {});
  if (!source) return refuse(source.error());

  // The loader and source_owner_ share this one owner, so a source that extend_with_grants or
  // retire puts in later reaches the loader through it.
  auto owner = std::make_shared<qorv_residency::ModelSourceOwner>(
      std::make_shared<const qorv_residency::GrantedModelSource>(std::move(*source)));
  std::shared_ptr<const qorv_residency::ResourceLoader> loader =
      loader_factory_(owner, model_preparation_, audio_preparation_);
  // With both devices present, the session's per-frame promotion bytes replace the chunk limit
  // given at install time.
  if (model_device_ && audio_device_) audio_chunk_limit_ = limits.promotion_bytes_per_frame;

  // From here on the devices belong to the session being built: a failure
  // releases them and leaves the host without residency.
  state_ = State::Consumed;
  auto promotion = std::make_shared<const HostPromotion>(std::move(model_device_), std::move(audio_device_),
                                                         first_upload_, second_upload_, audio_chunk_limit_);
  const auto scope = next_scope(*scope_counter_);
  if (!scope) return refuse(scope.error());
  // The same budget goes to the broker's source memory and to the worker pool, so both draw on
  // limits.source_bytes.
  auto source_budget = qorv_residency::Budget::create(limits.source_bytes);
  qorv_residency::Residency broker(*scope, limits, manifest, qorv_residency::SourceMemoryOwner::create(source_budget));
  broker.promotion = std::move(promotion);
  if (auto built = qorv_residency::build_nodes(broker, manifest); !built) return refuse(built.error());
  auto pool = qorv_residency::WorkerPool::create(limits.workers, std::move(loader), source_budget);
  if (!pool) return refuse(pool.error());
  broker.pool = std::move(*pool);
  // Set as the last step that matters, so a non-empty session_ means that the nodes and the pool
  // were built.
  session_.emplace(std::move(broker));
  source_owner_ = std::move(owner);
  return session_->client();
}

// The manifest is the complete new set, not just the additions. Until the reserve calls near the
// end, each refusal leaves the broker and the current source as they were.
std::expected<void, ResourceError> NativeResidency::extend_with_grants(qorv_host_api::LogicalResourceSource& grant_source,
                                                                       const ResourceManifest& manifest,
                                                                       std::vector<ModelUriBinding> bindings,
                                                                       ResidencyGrants grants) {
  if (auto valid = validate_preparation(model_preparation_.has(model_preparation::kCreatePreparation),
                                        audio_preparation_.has_value(), manifest);
      !valid) {
    return refuse(valid.error());
  }
  if (!source_owner_) return refuse(ResourceError::Unavailable);
  // The extended source is built from this snapshot before the write guard is taken, so the guard
  // is not held during that work.
  const auto snapshot = source_owner_->snapshot();
  if (!snapshot) return refuse(ResourceError::Busy);
  auto extended = (*snapshot)->extend_with_grants(grant_source, manifest, std::move(bindings), std::move(grants));
  if (!extended) return refuse(extended.error());
  if (!session_) return refuse(ResourceError::Unavailable);
  auto next = std::make_shared<const qorv_residency::GrantedModelSource>(std::move(*extended));
  auto guard = source_owner_->try_write();
  if (!guard) return refuse(ResourceError::Busy);
  // Another extend or retire may have replaced the source since the snapshot. Publishing now would
  // drop that change, so the call is refused and has to start over from a new snapshot.
  if (guard->current() != *snapshot) return refuse(ResourceError::StaleHandle);
  ExclusiveHold hold(*session_->cell());
  if (hold.state() == nullptr) return refuse(ResourceError::Busy);
  qorv_residency::Residency& broker = hold.state()->broker;

  // Resources already in the broker must all still be there with equal entries; removing them is
  // retire's job.
  if (!contains_unchanged(manifest, broker.manifest)) return refuse(ResourceError::InvalidRequest);
  if (manifest.size() > qorv_residency::kMaxBrokerNodes) return refuse(ResourceError::InvalidRequest);
  // Works on a copy, so a refusal halfway through leaves the broker's own map alone.
  std::map<qorv_residency::ResourceId, std::uint32_t> ids = broker.ids;
  // Maps a resource key to its node, so that ids with equal keys end up on one node.
  std::map<qorv_residency::ResourceKey, std::uint32_t> keys;
  qorv_residency::ClosureBuilder builder(static_cast<std::uint32_t>(manifest.size()));
  // Replays the existing nodes into the builder in index order, so that closures of new nodes can
  // refer to them by the same numbers.
  for (std::uint32_t index = 0; index < broker.nodes.size(); ++index) {
    keys.emplace(broker.nodes[index].key, index);
    const auto& closure = broker.nodes[index].closure;
    // The closure builder adds the node itself; a member beyond it is an error.
    std::vector<std::uint32_t> members(closure.begin(), closure.end());
    std::erase(members, index);
    if (!builder.append_closure(members)) return refuse(ResourceError::InvalidRequest);
  }
  std::vector<BrokerNode> added;
  // Order matters: a dependency must come before the resource that needs it, or the lookup in ids
  // fails and the manifest is refused.
  for (const qorv_residency::ResourceId id : manifest.order()) {
    if (ids.contains(id)) continue;
    const std::optional<qorv_residency::ResourceKey> key = manifest.key(id);
    if (!key) return refuse(ResourceError::InvalidRequest);
    // The key is already held, so the id becomes another name for that node. If node 1 has this
    // key, ids[id] becomes 1 and no node is added.
    if (const auto shared = keys.find(*key); shared != keys.end()) {
      ids[id] = shared->second;
      continue;
    }
    std::shared_ptr<const ResourceSpec> entry = manifest.shared_resource(id);
    if (!entry) return refuse(ResourceError::InvalidRequest);
    BrokerNode node;
    for (const qorv_residency::ResourceId dependency : entry->dependencies) {
      const auto mapped = ids.find(dependency);
      if (mapped == ids.end()) return refuse(ResourceError::InvalidRequest);
      node.dependencies.push_back(mapped->second);
    }
    auto closure = builder.append(node.dependencies);
    if (!closure) return refuse(closure.error());
    node.closure = std::move(*closure);
    node.key = *key;
    node.entry = std::move(entry);
    // Counts the waiting nodes too: with 5 nodes in the broker and 2 in added, the next one gets
    // index 7. This has to match the place it takes when added is appended below.
    const auto index = static_cast<std::uint32_t>(broker.nodes.size() + added.size());
    added.push_back(std::move(node));
    ids[id] = index;
    keys.emplace(*key, index);
  }
  // Takes the memory before anything is changed. Running out here still leaves the contents
  // intact, and the push_back calls afterwards have no need to reallocate.
  try {
    broker.nodes.reserve(broker.nodes.size() + added.size());
    broker.scratch.reserve(broker.nodes.size() + added.size());
  } catch (const std::bad_alloc&) {
    return refuse(ResourceError::Budget);
  }
  // New nodes go at the end, so existing indices stay valid and the request and lease slots need
  // no renumbering.
  for (BrokerNode& node : added) broker.nodes.push_back(std::move(node));
  broker.ids = std::move(ids);
  broker.manifest = manifest;
  // The session is let go first, but the write guard stays held until the new source is in place.
  hold.release();
  guard->replace(std::move(next));
  return {};
}

// The manifest lists what remains, not what goes. The call first checks that nothing leaving is in
// use, then plans new node numbers and entries, and changes the broker after the last refusal is
// behind it.
std::expected<void, ResourceError> NativeResidency::retire(const ResourceManifest& manifest) {
  if (!source_owner_) return refuse(ResourceError::Unavailable);
  const auto snapshot = source_owner_->snapshot();
  if (!snapshot) return refuse(ResourceError::Busy);
  auto retired_source = (*snapshot)->retire(manifest);
  if (!retired_source) return refuse(retired_source.error());
  if (!session_) return refuse(ResourceError::Unavailable);
  auto next = std::make_shared<const qorv_residency::GrantedModelSource>(std::move(*retired_source));
  auto guard = source_owner_->try_write();
  if (!guard) return refuse(ResourceError::Busy);
  if (guard->current() != *snapshot) return refuse(ResourceError::StaleHandle);
  ExclusiveHold hold(*session_->cell());
  if (hold.state() == nullptr) return refuse(ResourceError::Busy);
  qorv_residency::Residency& broker = hold.state()->broker;

  if (!contains_unchanged(broker.manifest, manifest)) return refuse(ResourceError::InvalidRequest);
  const std::size_t count = broker.nodes.size();
  // A node can be in both lists, because several ids may share it. If ids A and B both map to node
  // 2 and just A remains, node 2 is losing an id and is also kept.
  std::vector<bool> losing(count, false);
  std::vector<bool> kept(count, false);
  for (const auto& [id, node] : broker.ids) {
    (manifest.resource(id) != nullptr ? kept : losing)[node] = true;
  }
  for (std::uint32_t index = 0; index < count; ++index) {
    const BrokerNode& node = broker.nodes[index];
    if (!losing[index]) continue;
    // A running job or upload blocks the change even when the node survives under another id,
    // since its entry may be swapped below.
    if (node.job_in_flight() || node.uploading()) return refuse(ResourceError::Busy);
    // The demand and request checks apply to nodes that go away entirely; a node that stays can
    // keep serving its requests.
    if (kept[index]) continue;
    if (node.total_demand != 0) return refuse(ResourceError::Busy);
    for (const qorv_residency::RequestSlot& slot : broker.requests) {
      if (slot.occupied && slot.node == index) return refuse(ResourceError::Busy);
    }
  }

  constexpr std::uint32_t kGone = std::numeric_limits<std::uint32_t>::max();
  // Remembers, for each surviving node, the first remaining id in manifest order, in case the id
  // its entry was made from is retired.
  std::vector<std::optional<qorv_residency::ResourceId>> first_id(count);
  for (const qorv_residency::ResourceId id : manifest.order()) {
    const std::uint32_t node = broker.ids.at(id);
    if (!first_id[node]) first_id[node] = id;
  }
  // Closes the gaps while keeping the order: kept nodes 0, 2 and 3 out of four become 0, 1 and 2,
  // and node 1 is marked kGone.
  std::vector<std::uint32_t> renumber(count, kGone);
  std::uint32_t next_index = 0;
  for (std::uint32_t index = 0; index < count; ++index) {
    if (kept[index]) renumber[index] = next_index++;
  }
  std::map<qorv_residency::ResourceId, std::uint32_t> ids;
  for (const qorv_residency::ResourceId id : manifest.order()) ids[id] = renumber[broker.ids.at(id)];
  struct Plan {
    std::shared_ptr<const ResourceSpec> entry;
    std::vector<std::uint32_t> dependencies;
    std::vector<std::uint32_t> closure;
  };
  // Holds the new entry, dependencies and closure of each survivor, so that every lookup that can
  // refuse runs before the broker is touched.
  std::vector<Plan> plans;
  plans.reserve(next_index);
  for (std::uint32_t index = 0; index < count; ++index) {
    if (!kept[index]) continue;
    const BrokerNode& node = broker.nodes[index];
    Plan plan;
    // Keeps the present entry if its own id remains; otherwise takes the entry of the node's first
    // remaining id.
    plan.entry = manifest.resource(node.entry->id) != nullptr ? node.entry : manifest.shared_resource(*first_id[index]);
    if (!plan.entry) return refuse(ResourceError::InvalidRequest);
    for (const qorv_residency::ResourceId dependency : plan.entry->dependencies) {
      const auto mapped = ids.find(dependency);
      if (mapped == ids.end()) return refuse(ResourceError::InvalidRequest);
      plan.dependencies.push_back(mapped->second);
    }
    // A survivor whose closure reaches a node that is going cannot be kept whole, so the whole
    // request is refused.
    for (const std::uint32_t member : node.closure) {
      if (member >= count || renumber[member] == kGone) return refuse(ResourceError::InvalidRequest);
      plan.closure.push_back(renumber[member]);
    }
    plans.push_back(std::move(plan));
  }
  // This is the last check that can refuse. A lease on a departing node would have no valid number
  // after the renumbering.
  for (const qorv_residency::LeaseSlot& lease : broker.leases) {
    if (lease.occupied && renumber[lease.node] == kGone) return refuse(ResourceError::Busy);
  }

  // Commit.
  std::vector<BrokerNode> kept_nodes;
  std::vector<BrokerNode> retired;
  kept_nodes.reserve(next_index);
  for (std::uint32_t index = 0; index < count; ++index) {
    BrokerNode& node = broker.nodes[index];
    if (kept[index]) {
      kept_nodes.push_back(std::move(node));
    } else {
      // Counts as an eviction when the departing node still held a prepared value.
      if (node.prepared) ++broker.counters.evictions;
      retired.push_back(std::move(node));
    }
  }
  // Plans were added in ascending order of old index, the same order as kept_nodes, so equal
  // positions belong to the same node.
  for (std::size_t index = 0; index < kept_nodes.size(); ++index) {
    kept_nodes[index].entry = std::move(plans[index].entry);
    kept_nodes[index].dependencies = std::move(plans[index].dependencies);
    kept_nodes[index].closure = std::move(plans[index].closure);
  }
  broker.nodes = std::move(kept_nodes);
  // Slots store node numbers, so they must move to the new numbering along with the nodes. The
  // earlier checks made sure that no occupied slot points at a departing node.
  for (qorv_residency::RequestSlot& slot : broker.requests) {
    if (slot.occupied) slot.node = renumber[slot.node];
  }
  for (qorv_residency::LeaseSlot& lease : broker.leases) {
    if (lease.occupied) lease.node = renumber[lease.node];
  }
  broker.scratch.clear();
  broker.ids = std::move(ids);
  broker.manifest = manifest;
  hold.release();
  guard->replace(std::move(next));
  // The guard and the hold are both gone before the retired nodes are torn down, so that work
  // blocks neither the source nor the session.
  guard.reset();
  // Devices are released from the highest old index down. Nodes added by extend_with_grants come
  // after their dependencies, so a dependent lets go of its device before the nodes it relies on.
  for (auto node = retired.rbegin(); node != retired.rend(); ++node) node->device.reset();
  retired.clear();  // ascending old index
  return {};
}

// False can also mean that the session could not be borrowed just then, not just that the resource
// is absent.
bool NativeResidency::holds_resident(const ResidencyKey& key) const {
  if (!session_) return false;
  qorv_residency::SessionCell& cell = *session_->cell();
  const qorv_residency::SessionState* state = cell.borrow();
  if (state == nullptr) return false;
  const qorv_residency::Residency& broker = state->broker;
  bool resident = false;
  // The scope rejects keys from another session, the bounds test protects the slot lookup, and the
  // generation rejects a key whose slot has since been reused.
  if (key.identifier == broker.scope && key.slot < broker.leases.size()) {
    const qorv_residency::LeaseSlot& lease = broker.leases[key.slot];
    if (lease.occupied && lease.generation == key.generation) {
      const BrokerNode& node = broker.nodes[lease.node];
      resident = node.state == qorv_residency::ResidencyState::Resident && node.prepared != nullptr;
    }
  }
  // Pairs with the borrow above, so the code in between must not return early.
  cell.release();
  return resident;
}

// The session is held exclusively until the return, so the node cannot change between taking the
// pin and reading its bundle.
std::expected<PinnedResidency, ResourceError> NativeResidency::pin_adapter(const ResidencyKey& key,
                                                                           std::uint64_t allocation_bytes) {
  if (!session_) return refuse(ResourceError::NotResident);
  ExclusiveHold hold(*session_->cell());
  if (hold.state() == nullptr) return refuse(ResourceError::Busy);
  qorv_residency::Residency& broker = hold.state()->broker;
  auto pin = broker.pin_adapter(qorv_residency::LeaseHandle{key.identifier, key.generation, key.slot},
                                allocation_bytes);
  if (!pin) return refuse(pin.error());
  // Stays null when the bundle has no allocation or when its resident is of another type; the pin
  // is still returned in both cases.
  const auto* resident = pin->bundle->allocation ? dynamic_cast<const PromotionResident*>(
                                                       pin->bundle->allocation->resident.get())
                                                 : nullptr;
  // Read before the pin is moved into the graph on the next line. The graph keeps the pin next to
  // the raw resident pointer, which was reached through the pin's bundle.
  const std::uint64_t bytes = pin->bytes;
  auto graph = std::make_shared<PinnedGraph>(PinnedGraph{std::move(*pin), resident});
  return PinnedResidency{bytes, std::move(graph)};
}

}  // namespace qorv_entry_abi::residency
