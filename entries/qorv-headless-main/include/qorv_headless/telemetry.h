#pragma once
// The server host's operational telemetry, in listen and client modes: a
// random boot id announced at start ("[server-runtime-v1] phase=startup
// ..."), then every ten seconds and once at shutdown a sample of the
// process (CPU time and utilisation, resident and peak resident memory, the
// datagram transport's counters) handed to the application, which writes
// its health, network and queue lines. Main thread only; failures print a
// "[server-telemetry-error]" line and never stop the server.
#include <cstdint>

#include "qorv_native/host_context.h"
#include "qorv_native/runtime_clock.h"
#include "qorv_server/headless_loop_gap.h"
#include "qorv_server/headless_operational_telemetry.h"

namespace qorv_headless {

// Time between two periodic samples (ms).
inline constexpr std::uint64_t kHealthIntervalMs = 10'000;

struct HeadlessTelemetry {
  std::uint64_t start_ns = 0;        // monotonic clock
  std::uint64_t last_sample_ns = 0;  // monotonic clock
  std::uint64_t last_cpu_ns = 0;     // process CPU time at the last sample
  std::uint64_t outer_loop_count = 0;
  char boot_id[33] = {};  // 32 lower-case hexadecimal characters
  bool active = false;    // from a successful start to the final sample
  // The monotonic clock is read through this reader when it is set
  // (tests), else from the system.
  RuntimeClockReader clock_reader = nullptr;
  void* clock_context = nullptr;
};

// What the process uses: CPU time (user plus system, ns), the resident size
// (from /proc/self/statm, else the peak) and the peak resident size (the
// larger of the peak the system reports and the resident size), in bytes.
struct HeadlessProcessUsage {
  std::uint64_t cpu_ns = 0;
  std::uint64_t resident_bytes = 0;
  std::uint64_t peak_resident_bytes = 0;
};
// False when the system cannot tell.
bool headlessProcessUsage(HeadlessProcessUsage* out);

// (cpu - last_cpu) x 1000 / (now - last_sample), truncated and saturating;
// 0 when the CPU time went back or no time passed.
std::uint64_t headlessCpuUtilisationPermille(std::uint64_t cpu_ns, std::uint64_t last_cpu_ns, std::uint64_t now_ns,
                                             std::uint64_t last_sample_ns);

// Starts telemetry (keeping an injected clock): a boot id from 16 secure
// random bytes (wiped afterwards), the transport counters reset, the
// start-up line printed. 1 when it runs; 0 when the clock, the random
// source or the process usage failed.
int headlessTelemetryInitialize(HeadlessTelemetry* telemetry);
// Once per drive-loop iteration: counts it and, more than ten seconds after
// the last sample, publishes a periodic one.
void headlessTelemetryObserveLoop(HeadlessTelemetry* telemetry, qorv_native::ApplicationHostContext* host);
// Samples the process at `now_ns` and hands the sample (`kind` 1 periodic,
// 2 final) to the application.
void headlessTelemetryPublishSnapshot(HeadlessTelemetry* telemetry, std::uint32_t kind, std::uint64_t now_ns,
                                      qorv_native::ApplicationHostContext* host);
// The final sample, while active; telemetry is inactive afterwards.
void headlessTelemetryPublishFinal(HeadlessTelemetry* telemetry, qorv_native::ApplicationHostContext* host);

// The application's telemetry exports the program binds (kTelemetryExports,
// defined once per program, beside kControlExports).
struct HeadlessTelemetryExports {
  std::uint32_t (*publish_operational_telemetry)(void* application, const HeadlessOperationalSampleV1* sample);
  std::uint32_t (*publish_loop_gap)(HeadlessLoopGapV1 gap);
};
extern const HeadlessTelemetryExports kTelemetryExports;

// The wrapper of the operational telemetry export: 1 published, 0 refused
// (the export's status kept as the host's last status) or no started
// application.
int headlessApplicationPublishOperationalTelemetry(qorv_native::ApplicationHostContext* host,
                                                   const HeadlessOperationalSampleV1* sample);

}  // namespace qorv_headless
