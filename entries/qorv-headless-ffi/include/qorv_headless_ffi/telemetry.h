#pragma once
// The server application's telemetry exports: the host's operational sample
// turned into the health, network and queue lines, and one drive-loop gap
// turned into its diagnostic line. Statuses as the control exports': 0 ok,
// 1 bad argument, 4 refused in the current lane or state, 5 the application
// failed inside the call; nothing thrown crosses them.
#include <cstdint>

#include "qorv_server/headless_loop_gap.h"
#include "qorv_server/headless_operational_telemetry.h"

extern "C" {
// Publishes `sample` (owned by the caller) through the application's lane:
// 1 for a null argument or a record that breaks its rules (version, size,
// kind, transport flag, a peak below the resident size, a boot id that is
// not UTF-8); 4 without a lane that publishes, for a boot id that is not 32
// lower-case hexadecimal characters, a line the log would refuse or a
// refused log write.
std::uint32_t qorvHeadlessPublishOperationalTelemetryV1(void* application,
                                                        const HeadlessOperationalSampleV1* sample) noexcept;
// Checks one loop gap and writes its line to standard output: 0 written, 1
// for a record the logic refuses (version, size, validity bits, or any
// inconsistency HeadlessLoopGap::try_new finds); 5 when the line could not
// be written.
std::uint32_t qorvHeadlessPublishLoopGapV1(HeadlessLoopGapV1 gap) noexcept;
}
