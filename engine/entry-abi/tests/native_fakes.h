/*
 * Stands in for the engine with plain functions whose addresses the table constructors write into
 * byte arrays at fixed offsets, so a test can lend the host a working table and then read what was
 * called. A create call records its attempt in the shared world and hands back a heap object,
 * which the matching destroy function frees. Promotion calls keep their counts in the Device that
 * the test passes as the device pointer, while resident records hold their owner through the
 * callbacks given at creation. The world and the count of live residents last as long as the
 * process, so a test that reads the world's counters should call reset_world first.
 */
#pragma once
// Native tables of a small in-memory renderer and audio engine for the
// residency tests: a model preparation that needs a set number of bytes, a
// promotion that uploads a set number of bytes in steps, resident records
// that count their holders, and a sound "decoder" that takes the source bytes
// as 16-bit samples. Every table is a real byte table as the host lends it.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/native_preparation.h"
#include "qorv_entry_abi/native_residency.h"

namespace native_fakes {

namespace b = qorv_entry_abi::bytes;
using qorv_entry_abi::residency::AudioPcmView;

// What the preparations of every test share (workers call them).
struct PreparationWorld {
  std::atomic<std::uint64_t> needed{1000};  // bytes a model preparation holds
  std::atomic<std::uint32_t> status{0};     // forced create status when not 0
  std::atomic<int> creates{0};
  // Counts model preparations and sounds together, so it returns to its earlier value once the
  // handles of both kinds have been destroyed.
  std::atomic<int> live{0};
  // Guards the two vectors below; the atomics above are read and written without it.
  std::mutex mutex;
  std::vector<std::uint64_t> capacities;  // every capacity offered
  std::vector<std::string> binding_names;  // of the latest glTF create
};
inline PreparationWorld& world() {
  static PreparationWorld w;
  return w;
}
// Leaves `live` alone, because a handle still open from before would take a cleared count below
// zero when destroyed. The channel count for sounds keeps its value too.
inline void reset_world() {
  PreparationWorld& w = world();
  w.needed = 1000;
  w.status = 0;
  w.creates = 0;
  std::lock_guard lock(w.mutex);
  w.capacities.clear();
  w.binding_names.clear();
}

struct Preparation {
  // What the preparation holds, which is `needed` at creation and not the capacity offered: with
  // 1000 needed and 4096 offered it is 1000.
  std::uint64_t capacity = 0;
};

// The common end of the three create functions. The attempt and its capacity are recorded before
// either refusal, so failed calls can be seen as well. A forced status wins over the capacity
// check; after that, with 1000 needed, an offer of 999 gives 2 and an offer of 1000 gives 0. A
// refusal leaves `*out` null.
inline std::uint32_t answer(std::uint64_t capacity, void** out) {
  PreparationWorld& w = world();
  ++w.creates;
  {
    std::lock_guard lock(w.mutex);
    w.capacities.push_back(capacity);
  }
  *out = nullptr;
  if (w.status != 0) return w.status;
  if (capacity < w.needed) return 2;
  ++w.live;
  *out = new Preparation{w.needed};
  return 0;
}
// Names are copied by length into strings of their own, so they can be read after the caller's
// bindings are gone. They are recorded even when the create is then refused.
inline std::uint32_t create_model(const std::uint8_t*, std::uint64_t, const qorv_entry_abi::residency::ModelBinding* bindings,
                                  std::uint64_t count, std::uint64_t capacity, void** out) {
  {
    // This lock must end with its block, since answer takes the same non-recursive mutex.
    std::lock_guard lock(world().mutex);
    world().binding_names.clear();
    for (std::uint64_t i = 0; i < count; ++i) world().binding_names.emplace_back(bindings[i].name, bindings[i].name_length);
  }
  return answer(capacity, out);
}
inline std::uint32_t create_terrain(const qorv_entry_abi::residency::TerrainPreparationInput*, std::uint64_t capacity,
                                    void** out) {
  return answer(capacity, out);
}
inline std::uint32_t create_compiled(const std::uint8_t*, std::uint64_t, const qorv_entry_abi::residency::CompiledTextureEntry*,
                                     std::uint64_t, std::uint64_t capacity, void** out) {
  return answer(capacity, out);
}
inline std::uint64_t capacity_of(void* handle) { return static_cast<Preparation*>(handle)->capacity; }
inline void destroy_preparation(void* handle) {
  --world().live;
  delete static_cast<Preparation*>(handle);
}

struct ModelPreparationTable {
  // Slots that the constructor does not store, such as 24 to 48 and 64 to 96, stay zero from the
  // initializer.
  alignas(8) std::array<std::uint8_t, 120> bytes{};
  ModelPreparationTable() {
    b::store_u32(bytes.data(), 0, 1);
    b::store_u32(bytes.data(), 4, 120);
    b::store_function(bytes.data(), 8, &create_model);
    b::store_function(bytes.data(), 16, &capacity_of);
    b::store_function(bytes.data(), 56, &destroy_preparation);
    b::store_function(bytes.data(), 104, &create_terrain);
    b::store_function(bytes.data(), 112, &create_compiled);
  }
  qorv_entry_abi::residency::ModelPreparationTable copy() const {
    return qorv_entry_abi::residency::ModelPreparationTable::from(bytes.data());
  }
};

// --- sounds -------------------------------------------------------------

struct SoundPreparation {
  std::vector<std::int16_t> samples;
  std::uint32_t channels = 1;
};
// Read once by each create_sound, so a change affects later sounds and leaves existing ones as
// they were. It is atomic because workers may be creating sounds while a test sets it.
inline std::atomic<std::uint32_t>& sound_channels() {
  static std::atomic<std::uint32_t> c{1};
  return c;
}
// Cancellation is asked before the budget, so a cancelled call answers 3 even when the budget is
// also too small. An odd last byte is dropped: 5 bytes give 2 samples and a need of 4 + 104 = 108,
// the same sum that view_sound reports.
inline std::uint32_t create_sound(const std::uint8_t* bytes, std::uint64_t length, std::uint32_t, std::uint64_t budget,
                                  int (*cancel)(void*), void* context, void** out) {
  *out = nullptr;
  if (cancel != nullptr && cancel(context) != 0) return 3;
  const std::uint64_t needed = (length / 2) * 2 + 104;
  if (needed > budget) return 2;
  auto* sound = new SoundPreparation;
  sound->samples.resize(length / 2);
  // Copied as bytes because the source need not be aligned for 16-bit access.
  std::memcpy(sound->samples.data(), bytes, sound->samples.size() * 2);
  sound->channels = sound_channels();
  ++world().live;
  *out = sound;
  return 0;
}
// The view borrows the sample storage, so it must not be used after destroy_sound.
inline std::uint32_t view_sound(void* handle, AudioPcmView* out) {
  auto* sound = static_cast<SoundPreparation*>(handle);
  const std::uint64_t bytes = sound->samples.size() * 2 + 104;
  *out = {sound->samples.data(), sound->samples.size(), sound->channels, 22050, bytes, bytes};
  return 0;
}
inline void destroy_sound(void* handle) {
  --world().live;
  delete static_cast<SoundPreparation*>(handle);
}
struct AudioPreparationTable {
  alignas(8) std::array<std::uint8_t, 32> bytes{};
  AudioPreparationTable() {
    b::store_u32(bytes.data(), 0, 1);
    b::store_u32(bytes.data(), 4, 32);
    b::store_function(bytes.data(), 8, &create_sound);
    b::store_function(bytes.data(), 16, &view_sound);
    b::store_function(bytes.data(), 24, &destroy_sound);
  }
};

// --- promotion ----------------------------------------------------------

// A device: its promotions upload `total` bytes each, `chunk` at most per
// step; a step may be told to report more than it was allowed.
struct Device {
  // The counters and vectors have no lock, so calls on one device must not overlap between
  // threads.
  std::uint64_t total = 10000;
  std::uint64_t chunk = 4096;
  std::uint64_t resident_bytes = 5000;
  // Added to the reported figure alone; `uploads` and the promotion's progress keep the true
  // amount.
  std::uint64_t overreport = 0;
  int begins = 0;
  int steps = 0;
  int cancels = 0;
  int destroys = 0;
  int live = 0;
  int released = 0;   // releaseDevice calls
  std::uint32_t buffers[2] = {7, 8};
  std::vector<std::uint64_t> budgets;  // each step's allowance, in order
  std::vector<std::uint64_t> uploads;  // what each step uploaded
};
struct Promotion {
  std::uint64_t done = 0;
  std::uint32_t mode = 1;
};
// Counts the attempt before the null check, so `begins` can exceed `live` plus `destroys`.
inline std::uint32_t begin_model(void* device, void* preparation, std::uint64_t, std::uint64_t, std::uint64_t,
                                 void** out) {
  auto* d = static_cast<Device*>(device);
  ++d->begins;
  *out = nullptr;
  if (preparation == nullptr) return 3;
  ++d->live;
  *out = new Promotion;
  return 0;
}
inline std::uint32_t begin_sound(void* device, const AudioPcmView* view, std::uint32_t mode, std::uint64_t,
                                 std::uint64_t, std::uint64_t, void** out) {
  auto* d = static_cast<Device*>(device);
  ++d->begins;
  *out = nullptr;
  if (view == nullptr || view->samples == nullptr) return 3;
  ++d->live;
  *out = new Promotion{0, mode};
  return 0;
}
// Uploads the least of the chunk, the allowance and what is left, and answers 1 while bytes
// remain. With the defaults and ample allowances the steps upload 4096, 4096 and 1808, and the
// third answers 0. An allowance of 0 makes no progress.
inline std::uint32_t step(void* device, void* promotion, std::uint64_t budget, std::uint64_t* uploaded) {
  auto* d = static_cast<Device*>(device);
  auto* p = static_cast<Promotion*>(promotion);
  ++d->steps;
  const std::uint64_t now = std::min({d->chunk, budget, d->total - p->done});
  p->done += now;
  d->budgets.push_back(budget);
  d->uploads.push_back(now);
  *uploaded = now + d->overreport;
  return p->done == d->total ? 0 : 1;
}
// Counts the call but frees nothing; the promotion still has to go through destroy.
inline std::uint32_t cancel(void* device, void*) {
  ++static_cast<Device*>(device)->cancels;
  return 0;
}
inline void destroy(void* device, void* promotion) {
  auto* d = static_cast<Device*>(device);
  ++d->destroys;
  --d->live;
  delete static_cast<Promotion*>(promotion);
}
inline void release_device(void* device) { ++static_cast<Device*>(device)->released; }
inline std::uint64_t resident_bytes(void* device, void*) { return static_cast<Device*>(device)->resident_bytes; }
struct AudioView {
  const std::uint32_t* buffers;
  std::uint64_t count;
  std::uint32_t mode;
};
// Mode 1 shows one buffer and other modes show two. The pointer leads into the Device, which must
// outlive the view.
inline std::uint32_t view_promotion(void* device, void* promotion, void* out) {
  auto* d = static_cast<Device*>(device);
  auto* v = static_cast<AudioView*>(out);
  const std::uint32_t mode = static_cast<Promotion*>(promotion)->mode;
  *v = {d->buffers, mode == 1 ? 1u : 2u, mode};
  return 0;
}

// Slots 8 and 48 have different signatures for sounds and models, so the flag must match the kind
// of table the host reads it as.
struct PromotionTable {
  alignas(8) std::array<std::uint8_t, 56> bytes{};
  explicit PromotionTable(bool sound) {
    b::store_u32(bytes.data(), 0, 1);
    b::store_u32(bytes.data(), 4, 56);
    if (sound) {
      b::store_function(bytes.data(), 8, &begin_sound);
      b::store_function(bytes.data(), 48, &view_promotion);
    } else {
      b::store_function(bytes.data(), 8, &begin_model);
      b::store_function(bytes.data(), 48, &resident_bytes);
    }
    b::store_function(bytes.data(), 16, &step);
    b::store_function(bytes.data(), 24, &cancel);
    b::store_function(bytes.data(), 32, &destroy);
    b::store_function(bytes.data(), 40, &release_device);
  }
};

// --- resident records ---------------------------------------------------

using OwnerFunction = void (*)(void*);
struct Resident {
  void* owner;
  OwnerFunction retain;
  OwnerFunction release;
};
inline std::atomic<int>& live_residents() {
  static std::atomic<int> n{0};
  return n;
}
inline std::uint64_t allocation_bytes() { return 464; }
// Takes one hold on the owner for the life of the record; release_resident gives it back.
inline std::uint32_t create_resident(void*, void*, std::uint64_t, void* owner, OwnerFunction retain,
                                     OwnerFunction release, void** out) {
  retain(owner);
  ++live_residents();
  *out = new Resident{owner, retain, release};
  return 0;
}
inline std::uint32_t retain_resident(void*) { return 0; }
// The owner is released before the record is deleted, as both the callback and its argument are
// read from the record.
inline void release_resident(void* record) {
  auto* r = static_cast<Resident*>(record);
  r->release(r->owner);
  --live_residents();
  delete r;
}
// The resident-render table ({1, 48}) or the resident-audio table ({1, 40}).
struct ResidentTable {
  // Large enough for both sizes; with 40 the last eight bytes stay zero and lie beyond the
  // declared size.
  alignas(8) std::array<std::uint8_t, 48> bytes{};
  explicit ResidentTable(std::uint32_t size) {
    b::store_u32(bytes.data(), 0, 1);
    b::store_u32(bytes.data(), 4, size);
    b::store_function(bytes.data(), 8, &allocation_bytes);
    b::store_function(bytes.data(), 16, &create_resident);
    b::store_function(bytes.data(), 24, &retain_resident);
    b::store_function(bytes.data(), 32, &release_resident);
    if (size == 48) b::store_function(bytes.data(), 40, &retain_resident);
  }
};

}  // namespace native_fakes
