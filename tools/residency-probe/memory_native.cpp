/*
 * Simulates asset preparation and upload entirely in heap memory, publishing the functions through
 * four byte tables that the constructor fills. A create function checks its input and byte limit,
 * then hands back an opaque handle. A begin function turns prepared data into an Upload, and
 * repeated calls to step advance its byte counter without moving any data. Models and sounds share
 * that Upload state along with step, cancel and destroy, so their promotion tables differ only in
 * the begin entry and the last one. Each handle must go back to the destroy function of its own
 * kind, because the void pointers carry no type.
 */
#include "memory_native.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/native_preparation.h"

namespace residency_probe {

namespace {

namespace bytes = qorv_entry_abi::bytes;
namespace rs = qorv_entry_abi::residency;

struct ModelPreparation {
  std::uint64_t capacity = 0;
};

// Records the needed size, not the limit, so capacity_of later reports what the preparation takes.
// A need equal to the limit still passes; one byte more returns 2 and leaves *out null.
std::uint32_t hold(std::uint64_t needed, std::uint64_t capacity, void** out) {
  *out = nullptr;
  if (needed > capacity) return 2;
  *out = new ModelPreparation{needed};
  return 0;
}
std::uint32_t create_model(const std::uint8_t* data, std::uint64_t length, const rs::ModelBinding*, std::uint64_t,
                           std::uint64_t capacity, void** out) {
  if (out == nullptr) return 1;
  *out = nullptr;
  if (data == nullptr || length == 0) return 1;
  return hold(length, capacity, out);
}
std::uint32_t create_terrain(const rs::TerrainPreparationInput* input, std::uint64_t capacity, void** out) {
  if (out == nullptr || input == nullptr) return 1;
  // The count is widened to 64 bits before the multiplication, so it cannot overflow. Ten vertices
  // need 10 * 16 + 224 = 384 bytes.
  const std::uint64_t vertices = bytes::load_u32(input->bytes.data(), 212);
  return hold(vertices * 16 + 224, capacity, out);
}
std::uint32_t create_compiled(const std::uint8_t* data, std::uint64_t length, const rs::CompiledTextureEntry*,
                              std::uint64_t, std::uint64_t capacity, void** out) {
  return create_model(data, length, nullptr, 0, capacity, out);
}
std::uint64_t capacity_of(void* handle) { return handle == nullptr ? 0 : static_cast<ModelPreparation*>(handle)->capacity; }
void destroy_model(void* handle) { delete static_cast<ModelPreparation*>(handle); }

struct Upload {
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  // Upper bound on the bytes a single step may advance.
  std::uint64_t chunk = 0;
  std::uint32_t mode = 0;
  // Ids handed out by view_promotion; stays empty for models.
  std::vector<std::uint32_t> buffers;
};

// The preparation is only tested for null and not kept, so the upload does not depend on its
// lifetime. first_upload becomes the limit for every step, not just the first.
std::uint32_t begin_model(void*, void* preparation, std::uint64_t device_bytes, std::uint64_t first_upload,
                          std::uint64_t, void** out) {
  if (out == nullptr) return 3;
  *out = nullptr;
  if (preparation == nullptr || device_bytes == 0 || first_upload == 0) return 3;
  *out = new Upload{device_bytes, 0, first_upload, 0, {}};
  return 0;
}
std::uint32_t step(void*, void* promotion, std::uint64_t budget, std::uint64_t* uploaded) {
  if (promotion == nullptr || uploaded == nullptr) return 3;
  auto* upload = static_cast<Upload*>(promotion);
  // Taking the remainder into the minimum keeps done from passing total. With total 10, chunk 4
  // and a large budget, the steps move 4, 4 and 2 bytes and return 1, 1 and 0. A zero budget makes
  // no progress and returns 1 while bytes remain.
  const std::uint64_t now = std::min({upload->chunk, budget, upload->total - upload->done});
  upload->done += now;
  *uploaded = now;
  return upload->done == upload->total ? 0 : 1;
}
// Leaves the upload as it is, so the handle still has to be passed to destroy.
std::uint32_t cancel(void*, void*) { return 0; }
void destroy(void*, void* promotion) { delete static_cast<Upload*>(promotion); }
void release_device(void*) {}
// Reports all or nothing: a partly finished upload counts as 0 bytes.
std::uint64_t resident_bytes(void*, void* promotion) {
  const auto* upload = static_cast<const Upload*>(promotion);
  return upload != nullptr && upload->done == upload->total ? upload->total : 0;
}

struct Sound {
  std::vector<std::int16_t> samples;
};
constexpr std::uint64_t kSoundRecordBytes = 104;
std::uint32_t create_sound(const std::uint8_t* data, std::uint64_t length, std::uint32_t format, std::uint64_t budget,
                           int (*cancelled)(void*), void* context, void** out) {
  if (out == nullptr) return 1;
  *out = nullptr;
  if (data == nullptr || length < 2 || (format != 1 && format != 2)) return 1;
  // Polled once, before anything is allocated, so a cancelled call leaves nothing to free.
  if (cancelled != nullptr && cancelled(context) != 0) return 3;
  // Halving and doubling drops an odd trailing byte: 5 input bytes give 2 samples, charged as 4 +
  // 104 = 108 bytes.
  if ((length / 2) * 2 + kSoundRecordBytes > budget) return 2;
  auto* sound = new Sound;
  sound->samples.resize(length / 2);
  std::memcpy(sound->samples.data(), data, sound->samples.size() * 2);
  *out = sound;
  return 0;
}
// The view borrows the sample storage, so it is valid only until destroy_sound runs on the handle.
std::uint32_t view_sound(void* handle, rs::AudioPcmView* out) {
  if (handle == nullptr || out == nullptr) return 1;
  const auto* sound = static_cast<const Sound*>(handle);
  const std::uint64_t held = sound->samples.size() * 2 + kSoundRecordBytes;
  *out = {sound->samples.data(), sound->samples.size(), 1, 22050, held, held};
  return 0;
}
void destroy_sound(void* handle) { delete static_cast<Sound*>(handle); }

std::uint32_t begin_sound(void*, const rs::AudioPcmView* view, std::uint32_t mode, std::uint64_t, std::uint64_t,
                          std::uint64_t chunk, void** out) {
  if (out == nullptr) return 3;
  *out = nullptr;
  if (view == nullptr || view->samples == nullptr || (mode != 1 && mode != 2) || chunk == 0) return 3;
  const std::uint64_t total = view->sample_count * 2;
  // Mode 1 uses a single buffer whatever the size; mode 2 rounds up to one per chunk, so 10 bytes
  // in chunks of 4 need 3. Either way, step still advances by chunk.
  const std::uint64_t chunks = mode == 1 ? 1 : (total + chunk - 1) / chunk;
  auto* upload = new Upload{total, 0, chunk, mode, {}};
  for (std::uint64_t id = 1; id <= chunks; ++id) upload->buffers.push_back(static_cast<std::uint32_t>(id));
  *out = upload;
  return 0;
}
struct BufferView {
  const std::uint32_t* buffers;
  std::uint64_t count;
  std::uint32_t mode;
};
std::uint32_t view_promotion(void*, void* promotion, BufferView* out) {
  if (promotion == nullptr || out == nullptr) return 3;
  const auto* upload = static_cast<const Upload*>(promotion);
  // Buffers are exposed only once every byte is counted as uploaded. The returned pointer refers
  // to the Upload's own vector and dies with it.
  if (upload->done != upload->total) return 3;
  *out = {upload->buffers.data(), upload->buffers.size(), upload->mode};
  return 0;
}

void header(std::uint8_t* table, std::uint32_t size) {
  bytes::store_u32(table, 0, 1);
  bytes::store_u32(table, 4, size);
}

}  // namespace

// Offsets and signatures form a binary contract with whoever reads the tables. Each size passed to
// header equals the last slot's offset plus 8 bytes, so a slot added at the end must raise it too.
MemoryNative::MemoryNative() {
  header(model_preparation.data(), 120);
  bytes::store_function(model_preparation.data(), 8, &create_model);
  bytes::store_function(model_preparation.data(), 16, &capacity_of);
  bytes::store_function(model_preparation.data(), 56, &destroy_model);
  bytes::store_function(model_preparation.data(), 104, &create_terrain);
  bytes::store_function(model_preparation.data(), 112, &create_compiled);
  header(model_promotion.data(), 56);
  bytes::store_function(model_promotion.data(), 8, &begin_model);
  bytes::store_function(model_promotion.data(), 16, &step);
  bytes::store_function(model_promotion.data(), 24, &cancel);
  bytes::store_function(model_promotion.data(), 32, &destroy);
  bytes::store_function(model_promotion.data(), 40, &release_device);
  bytes::store_function(model_promotion.data(), 48, &resident_bytes);
  header(audio_preparation.data(), 32);
  bytes::store_function(audio_preparation.data(), 8, &create_sound);
  bytes::store_function(audio_preparation.data(), 16, &view_sound);
  bytes::store_function(audio_preparation.data(), 24, &destroy_sound);
  header(audio_promotion.data(), 56);
  bytes::store_function(audio_promotion.data(), 8, &begin_sound);
  bytes::store_function(audio_promotion.data(), 16, &step);
  bytes::store_function(audio_promotion.data(), 24, &cancel);
  bytes::store_function(audio_promotion.data(), 32, &destroy);
  bytes::store_function(audio_promotion.data(), 40, &release_device);
  bytes::store_function(audio_promotion.data(), 48, &view_promotion);
}

}  // namespace residency_probe
