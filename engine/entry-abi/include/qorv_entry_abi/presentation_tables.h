#pragma once
// The presentation and audio callback tables a windowed product hands its
// host (layout in qorv_entry_abi/callback_tables.h). The product's frame
// records are not published through them yet: the composition callback is
// the product's own, and every other callback answers 2 (unsupported)
// without touching its arguments.
#include <array>
#include <cstdint>

#include "qorv_entry_abi/callback_tables.h"

namespace qorv_entry_abi {

// Fills the 1,996-byte RenderComposition record; an entry status.
using CompositionCallback = std::uint32_t (*)(void* record);

// The 136-byte presentation table.
class PresentationCallbacksV1 {
 public:
  explicit PresentationCallbacksV1(CompositionCallback composition);
  const void* data() const { return bytes_.data(); }

 private:
  alignas(8) std::array<std::uint8_t, presentation_table::kSize> bytes_{};
};

// The 16-byte audio table: its frame callback only.
class AudioCallbacksV1 {
 public:
  AudioCallbacksV1();
  const void* data() const { return bytes_.data(); }

 private:
  alignas(8) std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace qorv_entry_abi
