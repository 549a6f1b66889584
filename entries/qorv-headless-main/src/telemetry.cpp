/*
 * Samples the process's CPU time, memory and transport counters and hands them to the application
 * through its telemetry export. Initialization takes the baselines and creates a random boot id;
 * the loop observer then publishes a periodic sample once the health interval has passed, and the
 * final publish sends one last sample and turns telemetry off. CPU utilisation is measured between
 * samples, so each sample that is taken becomes the baseline for the next.
 */
#include "qorv_headless/telemetry.h"

#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qorv_headless/control.h"
#include "qorv_native/udp_transport.h"
#include "veva_varu/int_math.h"

namespace qorv_headless {
namespace {

namespace cs = qorv_native::clock_status;
using veva_varu::saturating_add;
using veva_varu::saturating_mul;

constexpr std::uint64_t kIntervalNs = kHealthIntervalMs * 1'000'000;
constexpr std::size_t kBootIdRandomBytes = 16;

RuntimeClockReading monotonic(const HeadlessTelemetry& t) {
  return runtimeClockReadFromSource(t.clock_reader, t.clock_context, qorv_native::clock_kind::kMonotonic);
}

std::uint64_t timeval_ns(const timeval& tv) {
  // A negative part would turn into a huge unsigned number, so it counts as no time.
  if (tv.tv_sec < 0 || tv.tv_usec < 0) return 0;
  return saturating_add(saturating_mul(static_cast<std::uint64_t>(tv.tv_sec), std::uint64_t{1'000'000'000}),
                        saturating_mul(static_cast<std::uint64_t>(tv.tv_usec), std::uint64_t{1'000}));
}

// The resident page count of /proc/self/statm times the page size.
bool statm_resident_bytes(std::uint64_t& out) {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The read leaves one byte free for the terminator, which the digit loops below rely on to stop.
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  // "size resident shared text lib data dt": the second field.
  const char* c = text;
  while (*c >= '0' && *c <= '9') ++c;
  if (c == text || *c != ' ') return false;
  ++c;
  const char* digits = c;
  std::uint64_t pages = 0;
  // Saturates on overlong digits, so a huge count stays huge instead of wrapping to a small one.
  for (; *c >= '0' && *c <= '9'; ++c) pages = saturating_add(saturating_mul(pages, std::uint64_t{10}), std::uint64_t(*c - '0'));
  if (c == digits) return false;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return false;
  out = saturating_mul(pages, static_cast<std::uint64_t>(page));
  return true;
}

void hex_boot_id(const unsigned char (&bytes)[kBootIdRandomBytes], char (&out)[33]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < kBootIdRandomBytes; ++i) {
    // The high half comes first, so byte 0xaf becomes "af"; 16 bytes fill 32 characters plus the
    // terminator.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  out[32] = '\0';
}

}  // namespace

bool headlessProcessUsage(HeadlessProcessUsage* out) {
  if (out == nullptr) return false;
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return false;
  // Linux gives ru_maxrss in units of 1024 bytes.
  const std::uint64_t peak =
      usage.ru_maxrss > 0 ? saturating_mul(static_cast<std::uint64_t>(usage.ru_maxrss), std::uint64_t{1024}) : 0;
  std::uint64_t resident = 0;
  // If the current size cannot be read, the peak stands in for it, so the call still succeeds.
  if (!statm_resident_bytes(resident)) resident = peak;
  out->cpu_ns = saturating_add(timeval_ns(usage.ru_utime), timeval_ns(usage.ru_stime));
  out->resident_bytes = resident;
  // The two figures come from separate sources read at different moments; taking the larger keeps
  // the peak from falling below the resident size.
  out->peak_resident_bytes = std::max(peak, resident);
  return true;
}

// CPU time is summed over all threads, so the result can pass 1000: 1.5 s of CPU time in 1 s gives
// 1500. It is 0 when no time has passed or when either value went backwards.
std::uint64_t headlessCpuUtilisationPermille(std::uint64_t cpu_ns, std::uint64_t last_cpu_ns, std::uint64_t now_ns,
                                             std::uint64_t last_sample_ns) {
  if (cpu_ns < last_cpu_ns || now_ns <= last_sample_ns) return 0;
  using Wide = unsigned __int128;
  // In 64 bits the product would overflow after about 213 days of CPU time between samples, so it
  // is computed in 128.
  const Wide permille = Wide{cpu_ns - last_cpu_ns} * 1000 / Wide{now_ns - last_sample_ns};
  return permille > Wide{UINT64_MAX} ? UINT64_MAX : static_cast<std::uint64_t>(permille);
}

// Keeps the clock reader and context through the reset, so they have to be set before the call. On
// failure telemetry stays inactive and the boot id is wiped.
int headlessTelemetryInitialize(HeadlessTelemetry* telemetry) {
  if (telemetry == nullptr) return 0;
  const RuntimeClockReader reader = telemetry->clock_reader;
  void* const context = telemetry->clock_context;
  *telemetry = HeadlessTelemetry{};
  telemetry->clock_reader = reader;
  telemetry->clock_context = context;

  const RuntimeClockReading start = monotonic(*telemetry);
  unsigned char random[kBootIdRandomBytes] = {};
  const bool random_ok = networkSecureRandom(random, sizeof random) == 0;
  if (random_ok) hex_boot_id(random, telemetry->boot_id);
  ::explicit_bzero(random, sizeof random);
  HeadlessProcessUsage usage;
  if (start.status != cs::kOk || !random_ok || !headlessProcessUsage(&usage)) {
    ::explicit_bzero(telemetry->boot_id, sizeof telemetry->boot_id);
    return 0;
  }
  telemetry->start_ns = start.nanoseconds;
  telemetry->last_sample_ns = start.nanoseconds;
  telemetry->last_cpu_ns = usage.cpu_ns;
  // Zeroes the transport counters so that the samples count from this start.
  networkResetTransportTelemetry();
  telemetry->active = true;
  std::printf("[server-runtime-v1] phase=startup boot_id=%s health_interval_ms=%llu\n", telemetry->boot_id,
              static_cast<unsigned long long>(kHealthIntervalMs));
  std::fflush(stdout);
  return 1;
}

void headlessTelemetryObserveLoop(HeadlessTelemetry* telemetry, qorv_native::ApplicationHostContext* host) {
  if (telemetry == nullptr || !telemetry->active) return;
  // Counted before the clock is read, so iterations with a failed reading are included.
  telemetry->outer_loop_count = saturating_add(telemetry->outer_loop_count, std::uint64_t{1});
  const RuntimeClockReading now = monotonic(*telemetry);
  if (now.status != cs::kOk || now.nanoseconds < telemetry->last_sample_ns) return;
  if (now.nanoseconds - telemetry->last_sample_ns > kIntervalNs - 1) {
    headlessTelemetryPublishSnapshot(telemetry, qorv_server::operational_sample::kPeriodic, now.nanoseconds, host);
  }
}

// Does not check active; its callers here do. A process sample that cannot be taken is reported
// and skipped.
void headlessTelemetryPublishSnapshot(HeadlessTelemetry* telemetry, std::uint32_t kind, std::uint64_t now_ns,
                                      qorv_native::ApplicationHostContext* host) {
  if (telemetry == nullptr) return;
  HeadlessTelemetry& t = *telemetry;
  HeadlessProcessUsage usage;
  if (!headlessProcessUsage(&usage)) {
    std::fputs("[server-telemetry-error] reason=process-sample-unavailable\n", stderr);
    // Moving the time on makes the next attempt wait a full interval instead of repeating the
    // error on every iteration.
    t.last_sample_ns = now_ns;
    return;
  }
  HeadlessOperationalSampleV1 sample{};
  sample.version = qorv_server::operational_sample::kVersion;
  sample.size = qorv_server::operational_sample::kSize;
  sample.kind = kind;
  sample.transport_initialized = networkIsInitialized() != 0 ? 1 : 0;
  std::memcpy(sample.boot_id, t.boot_id, sizeof sample.boot_id);
  sample.uptime_ms = now_ns >= t.start_ns ? (now_ns - t.start_ns) / 1'000'000 : 0;
  sample.outer_loop_count = t.outer_loop_count;
  sample.process_cpu_ns = usage.cpu_ns;
  sample.cpu_utilisation_permille = headlessCpuUtilisationPermille(usage.cpu_ns, t.last_cpu_ns, now_ns, t.last_sample_ns);
  sample.resident_bytes = usage.resident_bytes;
  sample.peak_resident_bytes = usage.peak_resident_bytes;
  qorv_native::NetworkTransportTelemetry transport;
  networkGetTransportTelemetry(&transport);
  // The position is what identifies a counter in the sample, so the order matters; the assertion
  // below catches a wrong count but not a swap.
  const std::uint64_t counters[] = {transport.receive_packets,        transport.receive_bytes,
                                    transport.receive_no_data,        transport.receive_errors,
                                    transport.receive_address_errors, transport.send_packets,
                                    transport.send_bytes,             transport.send_errors,
                                    transport.injected_drops,         transport.injected_reorder_holds,
                                    transport.injected_reorder_releases};
  static_assert(std::size(counters) == qorv_server::operational_sample::kTransportCounters);
  std::copy(std::begin(counters), std::end(counters), sample.transport);
  sample.held_datagrams = static_cast<std::uint64_t>(std::max(getNetworkHeldDatagramCount(), 0));
  if (!headlessApplicationPublishOperationalTelemetry(host, &sample)) {
    std::fputs("[server-telemetry-error] reason=publisher-rejected\n", stderr);
  }
  std::fflush(stdout);
  // The baselines advance even when the publisher rejected the sample, so the next utilisation
  // covers its own interval alone.
  t.last_cpu_ns = usage.cpu_ns;
  t.last_sample_ns = now_ns;
}

void headlessTelemetryPublishFinal(HeadlessTelemetry* telemetry, qorv_native::ApplicationHostContext* host) {
  if (telemetry == nullptr || !telemetry->active) return;
  const RuntimeClockReading now = monotonic(*telemetry);
  std::uint64_t at = now.nanoseconds;
  if (now.status != cs::kOk) {
    std::fputs("[server-telemetry-error] reason=monotonic-clock-unavailable\n", stderr);
    // With no newer time than the last sample, the elapsed time is 0 and the final utilisation is
    // reported as 0.
    at = telemetry->last_sample_ns;
  }
  headlessTelemetryPublishSnapshot(telemetry, qorv_server::operational_sample::kFinal, at, host);
  // A second final call, or a later loop observation, then does nothing.
  telemetry->active = false;
}

int headlessApplicationPublishOperationalTelemetry(qorv_native::ApplicationHostContext* host,
                                                   const HeadlessOperationalSampleV1* sample) {
  void* application = started_application(host);
  if (application == nullptr || sample == nullptr || kTelemetryExports.publish_operational_telemetry == nullptr) {
    return 0;
  }
  // The export's status stays in the host for the caller to inspect; 0 means success.
  host->last_status = kTelemetryExports.publish_operational_telemetry(application, sample);
  return host->last_status == 0 ? 1 : 0;
}

}  // namespace qorv_headless
