/*
 * Moves integer arrays between typed lists and bytes through little_endian. Reader consumes rest_
 * from the front into shared lists, while write_array appends to a bounded sink. Both sides poll
 * the Cancellation as they work, and failures come back as a status: Cancelled, Invalid for input
 * that is too short, Limit for storage that runs out.
 */
#include "qorv_presentation/residency_bytes.h"

#include <array>
#include <cstring>
#include <new>
#include <type_traits>

#include "little_endian.h"

namespace qorv_presentation {

std::string_view message(ResidencyStatus status) {
  switch (status) {
    case ResidencyStatus::Limit: return "resource bytes exceed a size limit or could not be allocated";
    case ResidencyStatus::Invalid: return "resource bytes are invalid";
    case ResidencyStatus::Cancelled: return "resource preparation was cancelled";
  }
  return "resource bytes are invalid";
}

namespace {

template <typename T>
std::expected<void, ResidencyStatus> write_elements(std::span<const T> values, veva_varu::BoundedVec<std::uint8_t>& sink,
                                                    Cancellation cancel) {
  // Four bytes per element is enough for the two types write_array passes in; a wider type would
  // overrun the buffer.
  std::array<std::uint8_t, kCancellationStride * 4> scratch;
  for (std::size_t start = 0; start < values.size(); start += kCancellationStride) {
    const std::size_t n = std::min(kCancellationStride, values.size() - start);
    for (std::size_t i = 0; i < n; ++i) little_endian::store(values[start + i], scratch.data() + i * sizeof(T));
    // Asked once per chunk, before its bytes reach the sink. Earlier chunks stay there on
    // cancellation, so a failed write leaves partial output.
    if (cancel.should_stop()) return std::unexpected(ResidencyStatus::Cancelled);
    for (std::size_t i = 0; i < n * sizeof(T); ++i) {
      if (!sink.push(scratch[i])) return std::unexpected(ResidencyStatus::Limit);
    }
  }
  return {};
}

}  // namespace

template <typename T>
std::expected<SharedList<T>, ResidencyStatus> Reader::array(std::uint64_t count) {
  std::shared_ptr<std::vector<T>> list;
  // A count too large to reserve raises one of the two exceptions below and comes back as Limit,
  // with rest_ untouched.
  try {
    list = std::make_shared<std::vector<T>>();
    list->reserve(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return std::unexpected(ResidencyStatus::Limit);
  } catch (const std::length_error&) {
    return std::unexpected(ResidencyStatus::Limit);
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i % kCancellationStride == 0 && cancel_.should_stop()) return std::unexpected(ResidencyStatus::Cancelled);
    if (rest_.size() < sizeof(T)) return std::unexpected(ResidencyStatus::Invalid);
    list->push_back(little_endian::load<T>(rest_.data()));
    // rest_ advances with each element, so an Invalid or Cancelled result midway leaves the reader
    // past the elements it has taken.
    rest_ = rest_.subspan(sizeof(T));
  }
  return SharedList<T>(std::move(list));
}

// The template body lives here, so an element type used from another source file needs its own
// line in this list to link.
template std::expected<SharedList<std::int32_t>, ResidencyStatus> Reader::array<std::int32_t>(std::uint64_t);
template std::expected<SharedList<std::uint32_t>, ResidencyStatus> Reader::array<std::uint32_t>(std::uint64_t);
template std::expected<SharedList<std::int16_t>, ResidencyStatus> Reader::array<std::int16_t>(std::uint64_t);

std::expected<SharedList<std::uint8_t>, ResidencyStatus> Reader::bytes(std::uint64_t count) {
  if (cancel_.should_stop()) return std::unexpected(ResidencyStatus::Cancelled);
  // Compared before the cast to size_t, so an oversized count is refused and not truncated.
  // Nothing is consumed until the copy has succeeded.
  if (rest_.size() < count) return std::unexpected(ResidencyStatus::Invalid);
  const std::size_t n = static_cast<std::size_t>(count);
  std::shared_ptr<std::vector<std::uint8_t>> list;
  try {
    list = std::make_shared<std::vector<std::uint8_t>>(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(n));
  } catch (const std::bad_alloc&) {
    return std::unexpected(ResidencyStatus::Limit);
  }
  rest_ = rest_.subspan(n);
  return SharedList<std::uint8_t>(std::move(list));
}

std::expected<void, ResidencyStatus> write_array(std::span<const std::int32_t> values,
                                                 veva_varu::BoundedVec<std::uint8_t>& sink, Cancellation cancel) {
  return write_elements(values, sink, cancel);
}

std::expected<void, ResidencyStatus> write_array(std::span<const std::int16_t> values,
                                                 veva_varu::BoundedVec<std::uint8_t>& sink, Cancellation cancel) {
  return write_elements(values, sink, cancel);
}

}  // namespace qorv_presentation
