#pragma once
// The native timing functions: every reading and duration is an unsigned
// nanosecond count that travels with a status, so a failed or nonsensical
// reading is carried along instead of becoming a wrong duration. Pure apart
// from the clock call; any thread.
#include <cstdint>

namespace qorv_native {

// Clock sources.
namespace clock_kind {
inline constexpr std::uint32_t kMonotonic = 0;
inline constexpr std::uint32_t kThreadCpu = 1;
inline constexpr std::uint32_t kProcessCpu = 2;
inline constexpr std::uint32_t kMonotonicRaw = 3;  // not adjusted by time synchronisation
}  // namespace clock_kind

// Statuses of a reading or duration.
namespace clock_status {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kReadFailed = 1;     // the operating system's clock call failed
inline constexpr std::uint32_t kInvalidSample = 2;  // a source outside 0-3 or a malformed time
inline constexpr std::uint32_t kOverflow = 3;       // the value does not fit 64 bits
inline constexpr std::uint32_t kBackward = 4;       // a duration whose end lies before its start
}  // namespace clock_status

}  // namespace qorv_native

extern "C" {
// A reading or duration in nanoseconds; the value is 0 whenever the status is
// not 0.
struct RuntimeClockReading {
  std::uint64_t nanoseconds;
  std::uint32_t status;
};

// An injected clock: (context, source) -> reading.
using RuntimeClockReader = RuntimeClockReading (*)(void* context, std::uint32_t source);

// Reads clock `source` (0 to 3).
RuntimeClockReading runtimeClockRead(std::uint32_t source) noexcept;
// The reader's answer when one is given, else runtimeClockRead.
RuntimeClockReading runtimeClockReadFromSource(RuntimeClockReader reader, void* context, std::uint32_t source) noexcept;
// end - start; the first non-zero input status wins, then 4 when end < start.
RuntimeClockReading runtimeClockDurationBetween(std::uint64_t start, std::uint32_t start_status, std::uint64_t end,
                                                std::uint32_t end_status) noexcept;
// first + second; the first operand's non-zero status wins (with its value),
// then the second's, then 3 on overflow.
RuntimeClockReading runtimeClockDurationAdd(std::uint64_t first, std::uint32_t first_status, std::uint64_t second,
                                            std::uint32_t second_status) noexcept;
// The duration in seconds or milliseconds; 0.0 when the status is not 0.
double runtimeClockDurationSeconds(std::uint64_t nanoseconds, std::uint32_t status) noexcept;
double runtimeClockDurationMilliseconds(std::uint64_t nanoseconds, std::uint32_t status) noexcept;
// "ok", "read-failed", "invalid-sample", "overflow", "backward", or
// "invalid-status" for any other value.
const char* runtimeClockStatusName(std::uint32_t status) noexcept;
}
