/*
 * Reads one of four system clocks as 64-bit nanoseconds and does arithmetic on such readings. A
 * reading pairs a value with a status, and the later functions take both, so a failed read travels
 * through subtraction and addition to the conversions, which turn it into 0.0.
 */
#include "qorv_native/runtime_clock.h"

#include <time.h>

#include "veva_varu/numeric.h"

namespace {

namespace cs = qorv_native::clock_status;

constexpr RuntimeClockReading fail(std::uint32_t status) { return {0, status}; }

// The largest whole second count whose nanoseconds fit 64 bits.
constexpr std::uint64_t kMaxSeconds = 18446744073ull;

// 0.0 stands for both a failure and a true zero, so only the status tells them apart.
// 1,500,000,000 ns divided by 1,000,000,000 gives 1.5.
double to_unit(std::uint64_t nanoseconds, std::uint32_t status, double per_unit) {
  if (status != cs::kOk) return 0.0;
  return veva_varu::numeric::usize_to_f64(nanoseconds) / per_unit;
}

}  // namespace

extern "C" RuntimeClockReading runtimeClockRead(std::uint32_t source) noexcept {
  // The source number is the index, so the order here is part of the interface, and the bound of 3
  // below must follow the table's length.
  static constexpr clockid_t kClocks[] = {CLOCK_MONOTONIC, CLOCK_THREAD_CPUTIME_ID, CLOCK_PROCESS_CPUTIME_ID,
                                          CLOCK_MONOTONIC_RAW};
  if (source > 3) return fail(cs::kInvalidSample);
  timespec ts{};
  if (clock_gettime(kClocks[source], &ts) != 0) return fail(cs::kReadFailed);
  if (ts.tv_sec < 0 || ts.tv_nsec < 0 || ts.tv_nsec >= 1000000000) return fail(cs::kInvalidSample);
  const auto seconds = static_cast<std::uint64_t>(ts.tv_sec);
  std::uint64_t total = 0;
  // 18,446,744,073 whole seconds pass the first test, but only with up to 709,551,615 ns beside
  // them; one more and the addition overflows.
  if (seconds > kMaxSeconds || __builtin_mul_overflow(seconds, std::uint64_t{1000000000}, &total) ||
      __builtin_add_overflow(total, static_cast<std::uint64_t>(ts.tv_nsec), &total)) {
    return fail(cs::kOverflow);
  }
  return {total, cs::kOk};
}

extern "C" RuntimeClockReading runtimeClockReadFromSource(RuntimeClockReader reader, void* context,
                                                          std::uint32_t source) noexcept {
  // A given reader's answer is returned as it is, without the range checks of runtimeClockRead.
  return reader != nullptr ? reader(context, source) : runtimeClockRead(source);
}

extern "C" RuntimeClockReading runtimeClockDurationBetween(std::uint64_t start, std::uint32_t start_status,
                                                           std::uint64_t end, std::uint32_t end_status) noexcept {
  if (start_status != cs::kOk) return fail(start_status);
  if (end_status != cs::kOk) return fail(end_status);
  // Start 500 and end 200 would wrap to a huge unsigned number; equal times give 0.
  if (end < start) return fail(cs::kBackward);
  return {end - start, cs::kOk};
}

extern "C" RuntimeClockReading runtimeClockDurationAdd(std::uint64_t first, std::uint32_t first_status,
                                                       std::uint64_t second, std::uint32_t second_status) noexcept {
  // Unlike in the difference, a failed operand comes back with its value as well as its status.
  if (first_status != cs::kOk) return {first, first_status};
  if (second_status != cs::kOk) return {second, second_status};
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(first, second, &sum)) return fail(cs::kOverflow);
  return {sum, cs::kOk};
}

extern "C" double runtimeClockDurationSeconds(std::uint64_t nanoseconds, std::uint32_t status) noexcept {
  return to_unit(nanoseconds, status, 1000000000.0);
}

extern "C" double runtimeClockDurationMilliseconds(std::uint64_t nanoseconds, std::uint32_t status) noexcept {
  return to_unit(nanoseconds, status, 1000000.0);
}

extern "C" const char* runtimeClockStatusName(std::uint32_t status) noexcept {
  switch (status) {
    case cs::kOk: return "ok";
    case cs::kReadFailed: return "read-failed";
    case cs::kInvalidSample: return "invalid-sample";
    case cs::kOverflow: return "overflow";
    case cs::kBackward: return "backward";
    default: return "invalid-status";
  }
}
