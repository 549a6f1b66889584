#pragma once
// A product application run by a tool on Skelvarn's native host services (the
// headless host: transport, packet crypto, physics, resources, secrets),
// started without a launch record and driven by the tool itself, update by
// update, instead of by Skelvarn's drive loop.
#include <functional>
#include <string_view>

#include "qorv_native/application_host.h"
#include "qorv_native/content_bindings.h"

namespace qorv_tool {

// Skelvarn's ship manifest, from the working directory when it is there,
// else from the one above it.
const char* ship_manifest_path();

// Reserves the native host, binds `content`, starts the application of
// `descriptor` and `entry`, calls `drive` with the running host, then stops
// the host and releases it. The status is drive's; 1 when the host cannot be
// reserved, started ("[application-error] phase=start application=<name>
// status=<n>" on stderr) or stopped; 2 when the host's records cannot be
// allocated.
int run_native_application(std::string_view application, const void* descriptor, const void* entry,
                           const qorv_native::ContentBindingsLaunchConfig& content,
                           const std::function<int(qorv_native::ApplicationHostContext&)>& drive);

// One update of the running application at host time `now` with the frame's
// `seconds`; false after "[application-error] phase=update application=<name>
// status=<n>" on stderr.
bool update_native_application(qorv_native::ApplicationHostContext& host, std::string_view application, double now,
                               float seconds);

}  // namespace qorv_tool
