#pragma once
// The stub application's telemetry exports: the operational sample is
// recorded and announced on standard output ("[stub-telemetry] kind=<1|2>
// boot_id=<id> uptime_ms=<ms> outer_loop_count=<n>"), then answered with
// `sample_status`; loop gaps go to the real logic unless `gap_status`
// overrides its answer.
//
// In a separate process HEADLESS_STUB_BEHAVIOUR "refuse-telemetry" makes
// the sample export answer 4 and "refuse-loop-gap" the gap export answer 1
// (configure_telemetry_from_environment).
#include <cstdint>
#include <optional>
#include <vector>

#include "qorv_headless/telemetry.h"

namespace qorv_headless_testing {

struct StubTelemetryJournal {
  std::uint32_t sample_status = 0;
  std::optional<std::uint32_t> gap_status;
  std::vector<HeadlessOperationalSampleV1> samples;
  std::vector<HeadlessLoopGapV1> gaps;

  void reset() { *this = StubTelemetryJournal{}; }
};

inline StubTelemetryJournal telemetry_journal;

void configure_telemetry_from_environment();

// The exports the stub binds (stub_server_application.cpp).
std::uint32_t publish_operational_telemetry(void* application, const HeadlessOperationalSampleV1* sample);
std::uint32_t publish_loop_gap(HeadlessLoopGapV1 gap);

}  // namespace qorv_headless_testing
