/*
 * Checks telemetry records from the native host and passes them on by two separate paths. The
 * operational sample goes through the application and its host, while a loop gap needs no
 * application and is written straight to standard output.
 */
#include "qorv_headless_ffi/telemetry.h"

#include <cstdio>
#include <string>

#include "qorv_headless_ffi/control.h"

namespace {

using qorv_headless_ffi::control::application_of;
using qorv_headless_ffi::control::guarded;
using qorv_headless_ffi::control::host_of;
namespace status = qorv_server::control_status;
namespace telemetry = qorv_server::headless_operational_telemetry;

}  // namespace

extern "C" std::uint32_t qorvHeadlessPublishOperationalTelemetryV1(void* application,
                                                                   const HeadlessOperationalSampleV1* sample) noexcept {
  return guarded([&]() -> std::uint32_t {
    // The sample must be well formed before boot_id_of reads from it on the next line.
    if (application == nullptr || sample == nullptr || !telemetry::well_formed(*sample)) return status::kBadArgument;
    const auto published = qorv_server::publish_headless_telemetry(application_of(application), host_of(application),
                                                                   telemetry::boot_id_of(*sample), *sample);
    return published ? status::kOk : status::kRefused;
  });
}

extern "C" std::uint32_t qorvHeadlessPublishLoopGapV1(HeadlessLoopGapV1 gap) noexcept {
  return guarded([&]() -> std::uint32_t {
    const auto checked = qorv_server::HeadlessLoopGap::try_new(gap);
    if (!checked) return status::kBadArgument;
    std::string line = checked->telemetry_line();
    // The newline joins the text first so that the line and its end go out in one write.
    line += '\n';
    // Buffered output may fail only when it is flushed, so without the flush a 0 could be returned
    // for a line that was never written.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
      return status::kFailed;
    }
    return status::kOk;
  });
}
