#pragma once
// The two-call read of a variable-length host value into a caller's bounded
// buffer: first without a buffer to learn the size (refused when it exceeds
// the buffer's capacity), then into a zero-filled buffer of exactly that size.
// Each service maps the error into its own.
#include <cstdint>
#include <expected>

#include "qorv_host_api/host_resource_error.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_entry_abi {

enum class SizedRead : std::uint8_t { Absent, Found };

struct SizedReadError {
  enum class Kind : std::uint8_t { Capacity, HostRejected, InvalidHostResponse };
  Kind kind;
  std::uint64_t capacity = 0;  // Capacity: the buffer's maximum
  std::uint64_t required = 0;  // Capacity: the size the host reported
  std::uint32_t status = 0;    // HostRejected: the host's status
  friend bool operator==(const SizedReadError&, const SizedReadError&) = default;
};

// `call(data, capacity, out_length)` makes one host call and returns its
// status (0 the value, 1 absent, anything else a rejection). The buffer ends
// empty on every outcome but Found; bytes the host may have written are
// zeroed before that.
template <typename Call>
std::expected<SizedRead, SizedReadError> sized_read(veva_varu::BoundedVec<std::uint8_t>& buffer, Call&& call) {
  using Kind = SizedReadError::Kind;
  buffer.clear();
  std::uint64_t required = 0;
  const std::uint32_t asked = call(nullptr, std::uint64_t{0}, &required);
  if (asked == 1) return SizedRead::Absent;
  if (asked != 0) return std::unexpected(SizedReadError{Kind::HostRejected, 0, 0, asked});
  if (required > buffer.capacity()) return std::unexpected(SizedReadError{Kind::Capacity, buffer.capacity(), required});
  const auto n = static_cast<std::size_t>(required);
  (void)buffer.try_resize(n);  // within the capacity: cannot fail; zero-filled
  std::uint64_t length = 0;
  const std::uint32_t read = call(n == 0 ? nullptr : buffer.data(), std::uint64_t{n}, &length);
  if (read != 0 || length > n) {
    for (std::uint8_t& byte : buffer) byte = 0;
    buffer.clear();
    if (read != 0) return std::unexpected(SizedReadError{Kind::HostRejected, 0, 0, read});
    return std::unexpected(SizedReadError{Kind::InvalidHostResponse});
  }
  (void)buffer.try_resize(static_cast<std::size_t>(length));
  return SizedRead::Found;
}

// The same error as a HostResourceError.
qorv_host_api::HostResourceError resource_error(const SizedReadError& error);

}  // namespace qorv_entry_abi
