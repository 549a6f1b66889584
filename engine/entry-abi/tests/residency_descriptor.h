#pragma once
// A well-formed residency descriptor {1, 120} over dummy native tables: every
// slot of the model promotion table is filled, its releaseDevice counts the
// releases of the device; the model preparation table has no slots (it
// prepares nothing).
#include <array>
#include <cstdint>

#include "qorv_entry_abi/boundary_bytes.h"

namespace toy {

inline void dummy_promotion_slot() {}

struct ResidencyDescriptor {
  alignas(8) std::array<std::uint8_t, 120> bytes{};
  alignas(8) std::array<std::uint8_t, 120> preparation{};
  alignas(8) std::array<std::uint8_t, 56> promotion{};
  int device = 0;  // counts releases through the promotion table

  static void release_device(void* device) { ++*static_cast<int*>(device); }

  ResidencyDescriptor() {
    namespace b = qorv_entry_abi::bytes;
    b::store_u32(preparation.data(), 0, 1);
    b::store_u32(preparation.data(), 4, 120);
    b::store_u32(promotion.data(), 0, 1);
    b::store_u32(promotion.data(), 4, 56);
    for (std::size_t slot = 8; slot < 56; slot += 8) b::store_function(promotion.data(), slot, &dummy_promotion_slot);
    b::store_function(promotion.data(), 40, &release_device);
    void* d = bytes.data();
    b::store_u32(d, 0, 1);
    b::store_u32(d, 4, 120);
    b::store_pointer(d, 8, preparation.data());
    b::store_pointer(d, 16, promotion.data());
    b::store_pointer(d, 24, &device);
    b::store_u32(d, 32, 2);
    b::store_u32(d, 36, 2048);
    b::store_u32(d, 40, 2048);
    b::store_u32(d, 44, 16);
    b::store_u64(d, 48, 805306368);
    b::store_u64(d, 56, 536870912);
    b::store_u64(d, 64, 4194304);
    b::store_u64(d, 72, 1000000);
    b::store_u64(d, 80, 1048576);
    b::store_u64(d, 88, 262144);
  }
  ResidencyDescriptor(const ResidencyDescriptor&) = delete;
  void* data() { return bytes.data(); }
};

}  // namespace toy

namespace toy {

inline void dummy_callback() {}

// Presentation and audio callback tables whose slots are all filled with a
// function that is never called: enough for a windowed client to validate.
struct CallbackTables {
  alignas(8) std::array<std::uint8_t, 136> presentation{};
  alignas(8) std::array<std::uint8_t, 40> audio{};

  CallbackTables() {
    namespace b = qorv_entry_abi::bytes;
    b::store_u32(presentation.data(), 0, 1);
    b::store_u32(presentation.data(), 4, 136);
    for (std::size_t slot = 8; slot < 136; slot += 8) {
      if (slot != 64) b::store_function(presentation.data(), slot, &dummy_callback);
    }
    b::store_u32(audio.data(), 0, 1);
    b::store_u32(audio.data(), 4, 40);
    for (std::size_t slot = 8; slot < 40; slot += 8) b::store_function(audio.data(), slot, &dummy_callback);
  }
};

}  // namespace toy
