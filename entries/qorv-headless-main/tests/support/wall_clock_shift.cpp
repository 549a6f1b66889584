// Preloaded into a test's child process: its wall clock reads
// WALL_CLOCK_SHIFT_SECONDS off (CLOCK_REALTIME and its coarse form, and
// time()), every other clock reads true. To the process this is the system
// clock having been stepped just before it started, while the kernel's own
// wall clock, against which absolute wall-clock timeouts expire, is not: a
// wait whose deadline was taken from the wall clock ends at once (a step
// back) or an hour late (a step forward). The machine's clock is not touched.
#include <dlfcn.h>
#include <time.h>

#include <cstdlib>

namespace {

long shift_seconds() {
  const char* value = std::getenv("WALL_CLOCK_SHIFT_SECONDS");
  return value != nullptr ? std::strtol(value, nullptr, 10) : 0;
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* out) {
  using Real = int (*)(clockid_t, struct timespec*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "clock_gettime"));
  const int result = real(clock, out);
  if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) out->tv_sec += shift_seconds();
  return result;
}

extern "C" time_t time(time_t* out) {
  struct timespec now {};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return static_cast<time_t>(-1);
  if (out != nullptr) *out = now.tv_sec;
  return now.tv_sec;
}
