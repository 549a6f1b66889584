/*
 * Records telemetry calls in a shared journal and answers them with statuses that a test or the
 * environment chose beforehand. Both exports record before they answer, so a refused sample or gap
 * still shows up in the journal.
 */
#include "stub_telemetry.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "qorv_headless_ffi/telemetry.h"

namespace qorv_headless_testing {

std::uint32_t publish_operational_telemetry(void* application, const HeadlessOperationalSampleV1* sample) {
  if (application == nullptr || sample == nullptr) return 1;
  telemetry_journal.samples.push_back(*sample);
  // The precision stops the read of boot_id after 32 characters, so an id of that length needs no
  // terminator.
  std::printf("[stub-telemetry] kind=%u boot_id=%.32s uptime_ms=%llu outer_loop_count=%llu\n", sample->kind,
              sample->boot_id, static_cast<unsigned long long>(sample->uptime_ms),
              static_cast<unsigned long long>(sample->outer_loop_count));
  return telemetry_journal.sample_status;
}

std::uint32_t publish_loop_gap(HeadlessLoopGapV1 gap) {
  telemetry_journal.gaps.push_back(gap);
  // An override skips the real logic altogether, even when its value is 0.
  if (telemetry_journal.gap_status) return *telemetry_journal.gap_status;
  return qorvHeadlessPublishLoopGapV1(gap);
}

void configure_telemetry_from_environment() {
  const char* behaviour = std::getenv("HEADLESS_STUB_BEHAVIOUR");
  const std::string_view b = behaviour != nullptr ? behaviour : "";
  if (b == "refuse-telemetry") telemetry_journal.sample_status = 4;
  if (b == "refuse-loop-gap") telemetry_journal.gap_status = 1;
}

}  // namespace qorv_headless_testing
