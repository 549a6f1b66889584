#pragma once
// The application host: the native side of the entry boundary. One context per
// host; at most one context per process holds the runtime slot. Through it the
// native host configures storage, starts the workers an application needs,
// builds the host-services table, runs the application session and retires
// every native service it started. Main thread only; the runtime slot is the
// one cross-thread guard.
//
// Calling order: reset; reserve (optional); configure storage (optional); set
// the residency descriptor and the presentation providers (desktop only);
// start; once per frame the session's advance-residency, the input,
// surface and telemetry captures (desktop only) and update; stop and release.
// The graphics and recorder providers may be set whenever the desktop host
// has them.
#include <array>
#include <atomic>
#include <cstdint>

#include "qorv_entry_abi/host_services_table.h"
#include "qorv_native/host_context.h"
#include "qorv_native/service_groups.h"

namespace qorv_native {

// The capabilities a host of this build can offer (bits 0 to 22).
inline constexpr std::uint64_t kHostCapabilities = 0x7FFFFF;
// The largest launch record or launch plan handed to an application.
inline constexpr std::uint32_t kMaxLaunchBytes = 4096;

// The context that holds the runtime slot, or null.
const ApplicationHostContext* active_runtime_host();

}  // namespace qorv_native

// The host's side of the boundary. All noexcept: nothing unwinds into the
// native host; an exception that reaches one of them (running out of memory
// outside the application) ends the process.
extern "C" {
// Zeroes the context, sets it idle and writes the input snapshot header.
void qorvApplicationHostReset(qorv_native::ApplicationHostContext* context) noexcept;
// Configures the storage layout from the bindings' storage record, or the
// defaults for the descriptor's identity. Refused unless idle, without an
// application and without workers.
bool qorvApplicationHostConfigureStorage(qorv_native::ApplicationHostContext* context, const void* descriptor,
                                         const void* content_bindings) noexcept;
// Takes the process's runtime slot.
bool qorvApplicationHostReserveRuntime(qorv_native::ApplicationHostContext* context) noexcept;
// Gives the slot back when nothing of the application remains.
void qorvApplicationHostReleaseRuntime(qorv_native::ApplicationHostContext* context) noexcept;
// Starts the application; the detailed status is left in last_status. The
// launch data is offered to the application only during this call.
bool qorvApplicationHostStart(qorv_native::ApplicationHostContext* context, const void* descriptor, const void* entry,
                              const void* content_bindings, const std::uint8_t* launch_data,
                              std::uint32_t launch_length) noexcept;
bool qorvApplicationHostUpdate(qorv_native::ApplicationHostContext* context, double time_seconds,
                               float delta_seconds) noexcept;
// Stops the application and retires the native services; true when the
// application is gone.
bool qorvApplicationHostStop(qorv_native::ApplicationHostContext* context) noexcept;
// The monotonic clock of the host-services table (raw monotonic, in
// nanoseconds; 0 when it cannot be read). The context is ignored.
std::uint64_t readMonotonicNanoseconds(void* context) noexcept;
}

namespace qorv_native {
// Destroys the physics world and workers, stops the process-wide services the
// application used (when this context holds the slot), clears what start set
// and releases a slot that start claimed.
void retireNativeServices(ApplicationHostContext* context);
// Builds the host-services table for `context` and `capabilities` into `table`.
void build_host_services_table(const ApplicationHostContext& context, std::uint64_t capabilities,
                               qorv_entry_abi::HostServicesTableV1& table);
}  // namespace qorv_native
