// The device factories over a pinned resident graph, and the holder count
// the native side keeps on it through retain_graph and release_graph.
#include <limits>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/native_preparation.h"
#include "qorv_entry_abi/native_residency.h"
#include "veva_varu/panic.h"

namespace qorv_entry_abi::residency {

namespace {

// The record the native side holds: a count of holders and the pin.
struct GraphRecord {
  // Starts at one for the factory's own hold, which keeps the record alive while the native create
  // call runs.
  std::uint64_t holders = 1;
  std::shared_ptr<PinnedGraph> graph;
};

std::uint64_t g_live_records = 0;  // main thread only

using OwnerFunction = void (*)(void* owner);
using CreateResident = std::uint32_t (*)(void* device, void* promotion, std::uint64_t reserved_bytes, void* owner,
                                         OwnerFunction retain, OwnerFunction release, void** out);
using ReleaseResident = void (*)(void* resident);

// Filled in by the native view call. The defaults describe no buffers, so a view that reports
// success but writes nothing fails the list check in the audio factory.
struct AudioPromotionView {
  const std::uint32_t* buffers = nullptr;
  std::uint64_t count = 0;
  std::uint32_t mode = 0;
};
using ViewPromotion = std::uint32_t (*)(void* device, void* promotion, AudioPromotionView* out);

// Whether a resident table lent by the native side has the three slots the
// factory and the graph callbacks rely on.
bool has_slots(const void* table, std::size_t create, std::size_t retain, std::size_t release) {
  return bytes::load_u64(table, create) != 0 && bytes::load_u64(table, retain) != 0 &&
         bytes::load_u64(table, release) != 0;
}

// Moves the graph out and leaves pinned.graph null, so callers take their resident reference
// beforehand. That reference stays good because the record now owns the same PinnedGraph. There is
// no failing return, which is why callers dereference the result unchecked.
std::expected<GraphRecord*, ResourceError> make_record(PinnedResidency& pinned) {
  auto* record = new GraphRecord{1, std::move(pinned.graph)};
  ++g_live_records;
  return record;
}

}  // namespace

// Handed to the native side as its retain callback, with the record as owner. The count is a plain
// integer, so retains and releases must not run concurrently.
void render::retain_graph(void* context) {
  auto* record = static_cast<GraphRecord*>(context);
  // Tested before the increment: a count wrapped to zero would lose track of its holders, and a
  // later release could free the record while others still use it.
  if (record->holders == std::numeric_limits<std::uint64_t>::max()) {
    veva_varu::panic("residency: pinned graph holder count overflow");
  }
  ++record->holders;
}

void render::release_graph(void* context) {
  auto* record = static_cast<GraphRecord*>(context);
  // With one native retain during create, the count goes from 1 to 2, back to 1 when the factory
  // lets go, and to 0 on the native release, which frees the record.
  if (--record->holders != 0) return;
  --g_live_records;
  delete record;  // the pin bundle and its lease reservation go with it
}

std::uint64_t render::live_graph_records() { return g_live_records; }

std::expected<void*, ResourceError> NativeRenderResourcesFactory::create(const void* render_table,
                                                                         std::uint64_t allocation_bytes,
                                                                         PinnedResidency pinned) {
  namespace rt = resident_render_table;
  // The header test runs first and short-circuits, so slots are not read from a null, misaligned
  // or wrongly sized table.
  if (!table_header_is(render_table, rt::kSize) || !has_slots(render_table, rt::kCreate, rt::kRetain, rt::kRelease)) {
    return refuse(ResourceError::InvalidRequest);
  }
  // The reservation must cover the planned allocation: 100 reserved against 120 wanted is refused,
  // equal amounts pass. The pin was taken by value, so a refusal gives it up.
  if (pinned.reserved_bytes < allocation_bytes) return refuse(ResourceError::Budget);
  if (!pinned.graph || pinned.graph->resident == nullptr ||
      pinned.graph->resident->kind() != PromotionUpload::Kind::Model) {
    return refuse(ResourceError::InvalidRequest);
  }
  const PromotionResident& resident = *pinned.graph->resident;
  const std::uint64_t reserved = pinned.reserved_bytes;
  GraphRecord* record = *make_record(pinned);
  void* handle = nullptr;
  const auto create = bytes::load_function<CreateResident>(render_table, rt::kCreate);
  const std::uint32_t status = create(resident.device()->device(), resident.handle(), reserved, record,
                                      &render::retain_graph, &render::release_graph, &handle);
  // Runs before the status is examined, so success and failure both drop the factory's hold. If
  // the native side retained nothing, this frees the record, and resident must not be touched
  // afterwards.
  render::release_graph(record);  // the native side holds its own references from here on
  if (status == 2) return refuse(ResourceError::Budget);
  // A success status without a handle still counts as failure.
  if (status != 0 || handle == nullptr) return refuse(ResourceError::InvalidData);
  return handle;
}

std::expected<void*, ResourceError> NativeAudioResourcesFactory::create(const void* audio_table,
                                                                        std::uint64_t allocation_bytes,
                                                                        PinnedResidency pinned) {
  namespace at = resident_audio_table;
  if (!table_header_is(audio_table, at::kSize) || !has_slots(audio_table, at::kCreate, at::kRetain, at::kRelease)) {
    return refuse(ResourceError::InvalidRequest);
  }
  if (pinned.reserved_bytes < allocation_bytes) return refuse(ResourceError::Budget);
  if (!pinned.graph || pinned.graph->resident == nullptr ||
      pinned.graph->resident->kind() != PromotionUpload::Kind::Sound) {
    return refuse(ResourceError::InvalidRequest);
  }
  const PromotionResident& resident = *pinned.graph->resident;
  // The view function comes from the promotion device's table, whereas create comes from
  // audio_table. The slot check above does not cover it, hence the null test.
  const auto view = bytes::load_function<ViewPromotion>(resident.device()->table().bytes.data(), audio_promotion::kView);
  if (view == nullptr) return refuse(ResourceError::Unavailable);
  AudioPromotionView buffers;
  // Translates the native status; codes without a case of their own, such as 1 or 3, become
  // InvalidData.
  switch (view(resident.device()->device(), resident.handle(), &buffers)) {
    case 0: break;
    case 2: return refuse(ResourceError::Budget);
    case 4: return refuse(ResourceError::Unavailable);
    case 5: return refuse(ResourceError::InvalidRequest);
    default: return refuse(ResourceError::InvalidData);
  }
  // The pointer must be aligned for 32-bit entries and the mode must match the resident's
  // buffering. Buffering 1 allows exactly one buffer, so a count of 3 fails there but passes under
  // another matching mode. The entries themselves are not read here.
  const bool list = buffers.buffers != nullptr && reinterpret_cast<std::uintptr_t>(buffers.buffers) % 4 == 0 &&
                    buffers.count >= 1 && buffers.count <= 16384 && buffers.mode == resident.buffering() &&
                    (resident.buffering() != 1 || buffers.count == 1);
  if (!list) return refuse(ResourceError::InvalidData);
  const std::uint64_t reserved = pinned.reserved_bytes;
  GraphRecord* record = *make_record(pinned);
  void* handle = nullptr;
  const auto create = bytes::load_function<CreateResident>(audio_table, at::kCreate);
  const std::uint32_t status = create(resident.device()->device(), resident.handle(), reserved, record,
                                      &render::retain_graph, &render::release_graph, &handle);
  render::release_graph(record);
  if (status != 0 || handle == nullptr) {
    // A handle returned along with a failing status is released here, because the caller gets only
    // the error. has_slots has already shown that this slot is not null.
    if (handle != nullptr) bytes::load_function<ReleaseResident>(audio_table, at::kRelease)(handle);
    return refuse(status == 2 ? ResourceError::Budget : ResourceError::InvalidData);
  }
  return handle;
}

}  // namespace qorv_entry_abi::residency
