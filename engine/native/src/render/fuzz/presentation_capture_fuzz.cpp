// Arbitrary bytes as what an application's presentation callbacks write:
// each callback, in the capture's order, takes its status and its record's
// bytes from the input, and list callbacks fill their items from it too. A
// first byte says whether the records' own storage pointers are kept (an
// application that overwrites them is refused). Counts and capacities come
// from the input as they are, but items are written only into the storage
// the capture lent, up to the capacity it gave. Terrain geometry pointers
// are the application's promise and are pointed at a zeroed block large
// enough for any grid the records may describe. The capture must refuse or
// accept the frame without reading past what it owns; an accepted frame's
// views stay within their capacities. The bridge runs on the CPU (no
// device); its scene persists across inputs, as it does across frames.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/callback_tables.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/presentation_records.h"
#include "qorv_native/application_frame.h"
#include "qorv_native/presentation_bridge.h"

namespace {

using namespace qorv_native;
namespace r = qorv_entry_abi::records;
namespace b = qorv_entry_abi::bytes;
namespace pt = qorv_entry_abi::presentation_table;

struct Input {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  bool keepPointers = true;

  std::size_t take(void* out, std::size_t wanted) {
    const std::size_t n = std::min(wanted, size);
    if (n == 0) return 0;  // `out` may be null then
    std::memcpy(out, data, n);
    data += n;
    size -= n;
    return n;
  }
  std::uint32_t status() {
    std::uint8_t byte = 0;
    take(&byte, 1);
    return byte < 200 ? 0 : byte % 8;
  }
};

Input g_input;

// A zeroed block that any valid grid's arrays fit in.
const void* terrain_block() {
  static void* block = std::calloc(262'144 * 6 * 4 + 64, 1);
  return block;
}

// Replaces the record with input bytes, keeping its storage pointers when
// asked; returns the record as the capture handed it over.
template <typename Record>
Record overwrite(void* record, std::initializer_list<std::size_t> pointerOffsets) {
  Record given;
  std::memcpy(&given, record, sizeof given);
  g_input.take(record, sizeof(Record));
  if (g_input.keepPointers) {
    for (const std::size_t offset : pointerOffsets) {
      std::memcpy(static_cast<std::uint8_t*>(record) + offset, reinterpret_cast<const std::uint8_t*>(&given) + offset,
                  8);
    }
  }
  return given;
}

// How many items the callback may write for a list that claims `count`:
// none unless the list still points at the storage the capture lent, and
// never more than the capacity the capture gave with it.
std::uint32_t writable(const void* data, std::uint32_t count, const void* lent, std::uint32_t lentCapacity) {
  if (data == nullptr || data != lent) return 0;
  return std::min(count, lentCapacity);
}

std::uint32_t frame_callback(void*, void* record) {
  const std::uint32_t status = g_input.status();
  const auto given = overwrite<r::PresentationFrameRecordV1>(record, {64, 88, 112, 136});
  auto* f = static_cast<r::PresentationFrameRecordV1*>(record);
  const struct {
    r::EmbeddedList* list;
    const r::EmbeddedList& lent;
    std::size_t item;
  } lists[] = {{&f->meshes, given.meshes, sizeof(r::MeshRecord)},
               {&f->paints, given.paints, sizeof(r::PaintCommandRecord)},
               {&f->texts, given.texts, sizeof(r::TextRecord)},
               {&f->images, given.images, sizeof(r::InlineLabelRecord)}};
  for (const auto& [list, lent, item] : lists) {
    g_input.take(list->data, writable(list->data, list->count, lent.data, lent.capacity) * item);
  }
  return status;
}

// A record without pointers, wholly from the input.
template <std::size_t Size>
std::uint32_t plain(void*, void* record) {
  const std::uint32_t status = g_input.status();
  g_input.take(record, Size);
  return status;
}

template <typename Item>
std::uint32_t list(void*, void* record) {
  const std::uint32_t status = g_input.status();
  const auto given = overwrite<r::PresentationListV1>(record, {16});
  const auto* l = static_cast<const r::PresentationListV1*>(record);
  const std::uint32_t items = writable(l->data, l->count, given.data, given.capacity);
  if (items > 0) {
    g_input.take(l->data, std::size_t{items} * sizeof(Item));
    if constexpr (std::is_same_v<Item, r::BakedTerrainRecord>) {
      auto* terrain = static_cast<r::BakedTerrainRecord*>(l->data);
      const auto* block = static_cast<const std::uint8_t*>(terrain_block());
      for (std::uint32_t i = 0; i < items; ++i) {
        r::BakedTerrainRecord& t = terrain[i];
        t.heights = reinterpret_cast<const std::int32_t*>(block);
        t.normalX = t.normalY = t.normalZ = reinterpret_cast<const std::int16_t*>(block);
        t.indices = reinterpret_cast<const std::uint32_t*>(block);
        t.source = t.detail = block;
      }
    }
  }
  return status;
}

std::uint32_t world_ui(void* handle, void* record) {
  const std::uint32_t status = g_input.status();
  (void)handle;
  overwrite<r::WorldUiRecordV1>(record, {16, 40, 64});
  return status;
}

struct Fixture {
  alignas(8) std::uint8_t presentation[pt::kSize] = {};
  alignas(8) std::uint8_t entry[qorv_entry_abi::entry_table::kSize] = {};
  PresentationBridge* bridge = nullptr;
  ApplicationFrame frame;
  PresentationApplicationHost host;
  int application = 0;

  Fixture() {
    b::store_u32(presentation, 0, 1);
    b::store_u32(presentation, 4, pt::kSize);
    b::store_function(presentation, pt::kFrame, &frame_callback);
    b::store_function(presentation, pt::kCameraClip, &plain<sizeof(r::CameraClipRecordV1)>);
    b::store_function(presentation, pt::kCameraProjection, &plain<sizeof(r::CameraProjectionRecordV1)>);
    b::store_function(presentation, pt::kCameraUp, &plain<sizeof(r::CameraUpRecordV1)>);
    b::store_function(presentation, pt::kWorldUi, &world_ui);
    b::store_function(presentation, pt::kShadowFocus, &plain<sizeof(r::ShadowFocusRecordV1)>);
    b::store_function(presentation, pt::kLights, &list<r::LightRecord>);
    b::store_function(presentation, pt::kMaterials, &list<r::MaterialRecord>);
    b::store_function(presentation, pt::kResources, &list<r::MeshResourceRecord>);
    b::store_function(presentation, pt::kParticles, &list<r::ParticleEmitterRecord>);
    b::store_function(presentation, pt::kTerrain, &list<r::BakedTerrainRecord>);
    b::store_function(presentation, pt::kMeshResidency, &list<r::MeshResidencyRecord>);
    b::store_function(presentation, pt::kMeshLodDither, &list<r::LodDitherRecord>);
    b::store_function(presentation, pt::kMeshMorph, &list<r::MeshMorphRecord>);
    b::store_u32(entry, 0, 1);
    b::store_u32(entry, 4, qorv_entry_abi::entry_table::kSize);
    b::store_pointer(entry, qorv_entry_abi::entry_table::kPresentation, presentation);
    bridge = qorvApplicationPresentationInitialize(nullptr);
    applicationFrameInitialize(&frame, nullptr);
    host.application = &application;
    host.entry = entry;
    host.capabilities = 0x400000;
  }
};

// The capture's refusal lines would drown the fuzzer's own output, so its
// stdio stream `stderr` points at /dev/null while it runs. Descriptor 2 is
// left alone: the sanitizers write their reports there, and libFuzzer keeps
// its own handle on the stream it started with.
struct QuietStderr {
  std::FILE* saved = stderr;
  QuietStderr() {
    static std::FILE* const sink = std::fopen("/dev/null", "w");
    if (sink != nullptr) stderr = sink;
  }
  ~QuietStderr() { stderr = saved; }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (fixture.bridge == nullptr || size == 0) return 0;
  g_input = Input{data + 1, size - 1, (data[0] & 1) == 0};
  if (!applicationFrameCapture(&fixture.frame)) std::abort();
  bool captured = false;
  {
    const QuietStderr quiet;
    captured = qorvApplicationPresentationCapture(fixture.bridge, &fixture.host, &fixture.frame, 640, 360);
  }
  if (captured) {
    const ApplicationFrame& f = fixture.frame;
    if (f.entities.count < 0 || f.entities.count > f.entities.capacity || f.lights.count > f.lights.capacity ||
        f.uiCommands.count > f.uiCommands.capacity || f.uiText.count > f.uiText.capacity) {
      std::abort();
    }
  }
  return 0;
}
