#pragma once
// Statuses returned by every entry, session and callback function.
#include <cstdint>

namespace qorv_entry_abi::status {

inline constexpr std::uint32_t kOk = 0;
// A null or misaligned pointer, a wrong version or size in a caller's buffer
// header, a non-finite time or a zero identifier.
inline constexpr std::uint32_t kInvalidArgument = 1;
// A record or table of a version or size that is not accepted.
inline constexpr std::uint32_t kUnsupported = 2;
inline constexpr std::uint32_t kWrongState = 3;
// The application or its residency reported an error.
inline constexpr std::uint32_t kApplicationError = 4;
// The application failed inside the call; the failure stopped at the boundary.
inline constexpr std::uint32_t kApplicationFailed = 5;
// The caller's buffer is too small; the needed counts were written back.
inline constexpr std::uint32_t kBufferTooSmall = 6;

}  // namespace qorv_entry_abi::status
