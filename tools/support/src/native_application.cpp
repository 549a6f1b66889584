/*
 * Runs one application on the native host from start to stop, with the caller's callback doing the
 * work in between. The run function owns the host and its bindings, and lends the host to the
 * callback by reference, so the callback must not keep it. The update function is meant to be
 * called from inside that callback, while the host is running.
 */
#include "qorv_tool/native_application.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

namespace qorv_tool {

namespace {
constexpr const char* kShipPath = "assets/models/ship/re-d2-erozivadev/ship.runtime.json";
constexpr const char* kShipParentPath = "../assets/models/ship/re-d2-erozivadev/ship.runtime.json";
}  // namespace

// An error while checking counts as not found, and the fallback path is returned without being
// checked.
const char* ship_manifest_path() {
  std::error_code missing;
  return std::filesystem::exists(kShipPath, missing) ? kShipPath : kShipParentPath;
}

int run_native_application(std::string_view application, const void* descriptor, const void* entry,
                           const qorv_native::ContentBindingsLaunchConfig& content,
                           const std::function<int(qorv_native::ApplicationHostContext&)>& drive) {
  // Both records are large; they live on the heap for the run.
  std::unique_ptr<qorv_native::ApplicationHostContext> host(new (std::nothrow) qorv_native::ApplicationHostContext());
  std::unique_ptr<qorv_native::ContentBindings> bindings(new (std::nothrow) qorv_native::ContentBindings());
  if (host == nullptr || bindings == nullptr) return 2;
  // The view need not end in a null character, which %s requires.
  const std::string name(application);
  // Stays 1 unless the start succeeds and drive supplies its own status.
  int status = 1;
  qorvApplicationHostReset(host.get());
  if (!qorvApplicationHostReserveRuntime(host.get())) return status;
  std::memset(static_cast<void*>(bindings.get()), 0, sizeof *bindings);
  alignas(8) std::uint8_t table[qorv_native::content_bindings::kSize];
  // Each step needs the one before it, and a failure in any of them skips drive.
  if (qorvContentBindingsInitialize(bindings.get(), &content) && qorvContentBindingsTable(table, bindings.get()) != nullptr &&
      qorvApplicationHostStart(host.get(), descriptor, entry, table, nullptr, 0)) {
    status = drive(*host);
  } else {
    std::fprintf(stderr, "[application-error] phase=start application=%s status=%d\n", name.c_str(),
                 static_cast<int>(host->last_status));
  }
  // Stop and release also follow a failed start. A failed stop replaces whatever drive returned,
  // even 0.
  if (!qorvApplicationHostStop(host.get())) status = 1;
  qorvApplicationHostReleaseRuntime(host.get());
  return status;
}

bool update_native_application(qorv_native::ApplicationHostContext& host, std::string_view application, double now,
                               float seconds) {
  if (qorvApplicationHostUpdate(&host, now, seconds)) return true;
  const std::string name(application);
  std::fprintf(stderr, "[application-error] phase=update application=%s status=%u\n", name.c_str(),
               static_cast<unsigned>(host.last_status));
  return false;
}

}  // namespace qorv_tool
