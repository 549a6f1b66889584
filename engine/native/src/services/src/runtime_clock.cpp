#include "qorv_native/runtime_clock.h"

#include <time.h>

extern "C" std::uint64_t runtimeClockRead(std::uint32_t kind, std::uint32_t* error) {
  std::uint32_t ignored = 0;
  std::uint32_t& e = error ? *error : ignored;
  static constexpr clockid_t kClocks[] = {CLOCK_MONOTONIC, CLOCK_THREAD_CPUTIME_ID, CLOCK_PROCESS_CPUTIME_ID,
                                          CLOCK_MONOTONIC_RAW};
  if (kind > 3) {
    e = 2;
    return 0;
  }
  timespec ts{};
  if (clock_gettime(kClocks[kind], &ts) != 0 || ts.tv_sec < 0 || ts.tv_nsec < 0) {
    e = 1;
    return 0;
  }
  std::uint64_t ns = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(ts.tv_sec), std::uint64_t{1000000000}, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::uint64_t>(ts.tv_nsec), &ns)) {
    e = 3;
    return 0;
  }
  e = 0;
  return ns;
}
