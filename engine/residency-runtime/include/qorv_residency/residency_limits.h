#pragma once
// The budgets and slot counts an application asks for when it opens residency;
// the host holds its own maxima of the same shape.
#include <cstdint>

namespace qorv_residency {

struct ResidencyLimits {
  std::uint64_t source_bytes = 0;  // source-memory budget; non-zero
  // Bytes resident in the renderer and the audio engine; 0 turns promotion
  // off, and then the promotion allowances may be 0 too.
  std::uint64_t device_bytes = 0;
  std::uint64_t promotion_bytes_per_frame = 0;
  std::uint64_t promotion_nanoseconds_per_frame = 0;
  std::uint32_t request_slots = 0;  // 1 to 65,536
  std::uint32_t lease_slots = 0;    // 1 to 65,536
  std::uint32_t promotions_per_frame = 0;
  std::uint8_t workers = 0;  // preparation threads, 1 or 2
  friend bool operator==(const ResidencyLimits&, const ResidencyLimits&) = default;
};

}  // namespace qorv_residency
