#pragma once
// The little-endian array routines of resource bytes: `Reader` takes lists
// out of bytes on a residency worker, `write_array` appends them to a bounded
// buffer. Both poll the job's cancellation callback once per 1,024 elements.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "qorv_presentation/baked_terrain.h"
#include "qorv_presentation/residency_status.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_presentation {

// Elements between two polls of the cancellation callback.
inline constexpr std::size_t kCancellationStride = 1024;

class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, Cancellation cancel) : rest_(bytes), cancel_(cancel) {}

  // `count` little-endian elements into a new shared list. Polls before
  // element 0 and every 1,024th element (Cancelled); too few bytes: Invalid;
  // the list cannot be allocated: Limit.
  template <typename T>
  std::expected<SharedList<T>, ResidencyStatus> array(std::uint64_t count);
  // `count` bytes into a new shared list, after one poll.
  std::expected<SharedList<std::uint8_t>, ResidencyStatus> bytes(std::uint64_t count);

  std::size_t remaining() const { return rest_.size(); }

 private:
  std::span<const std::uint8_t> rest_;
  Cancellation cancel_;
};

extern template std::expected<SharedList<std::int32_t>, ResidencyStatus> Reader::array<std::int32_t>(std::uint64_t);
extern template std::expected<SharedList<std::uint32_t>, ResidencyStatus> Reader::array<std::uint32_t>(std::uint64_t);
extern template std::expected<SharedList<std::int16_t>, ResidencyStatus> Reader::array<std::int16_t>(std::uint64_t);

// Appends `values` little-endian to `sink`, chunk by chunk of 1,024: each
// chunk is encoded, the callback polled (Cancelled), then its bytes appended
// (a full sink: Limit, keeping the bytes appended so far).
std::expected<void, ResidencyStatus> write_array(std::span<const std::int32_t> values,
                                                 veva_varu::BoundedVec<std::uint8_t>& sink, Cancellation cancel);
std::expected<void, ResidencyStatus> write_array(std::span<const std::int16_t> values,
                                                 veva_varu::BoundedVec<std::uint8_t>& sink, Cancellation cancel);

}  // namespace qorv_presentation
