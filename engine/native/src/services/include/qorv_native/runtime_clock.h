#pragma once
// The process clocks, in nanoseconds.
#include <cstdint>

namespace qorv_native::clock_kind {
inline constexpr std::uint32_t kMonotonic = 0;
inline constexpr std::uint32_t kThreadCpu = 1;
inline constexpr std::uint32_t kProcessCpu = 2;
inline constexpr std::uint32_t kMonotonicRaw = 3;
}  // namespace qorv_native::clock_kind

extern "C" {
// Reads clock `kind` (0 to 3). `*error` (when not null) becomes 0, 1 when the
// clock cannot be read, 2 for a kind above 3, or 3 when the value overflows 64
// bits; the result is 0 on every error.
std::uint64_t runtimeClockRead(std::uint32_t kind, std::uint32_t* error);
}
