/*
 * Passes requests from the headless runtime to the hosted application through the kControlExports
 * function table. Each wrapper first makes sure that the application is running, the arguments are
 * usable and the table entry is set, then makes the call and stores its status in the host. The
 * wrappers return 1 for success and 0 for any failure. A request stopped by the early checks
 * leaves last_status as it was, so that field always describes the last call that was actually
 * made.
 */
#include "qorv_headless/control.h"

#include <cstring>
#include <limits>

namespace qorv_headless {

// Yields the application only while the host is in the running state, so a pointer left in a host
// that has not started or has stopped is not used.
void* started_application(ApplicationHostContext* host) {
  if (host == nullptr || host->application == nullptr || host->state != qorv_native::kHostRunning) return nullptr;
  return host->application;
}

namespace {

// The length of a text that crosses as pointer and length; false at 2^32
// bytes or more.
bool text_length(const char* text, std::uint32_t& length) {
  // A null text is refused, while an empty one passes with length 0.
  if (text == nullptr) return false;
  const std::size_t n = std::strlen(text);
  if (n > std::numeric_limits<std::uint32_t>::max()) return false;
  length = static_cast<std::uint32_t>(n);
  return true;
}

// Turns the application's convention, where 0 is success, into the 1 or 0 returned here.
int keep(ApplicationHostContext* host, std::uint32_t status) {
  host->last_status = status;
  return status == 0 ? 1 : 0;
}

// Values other than 0 and 1 are refused before the cast to unsigned, which would turn -1 into
// 4294967295.
bool flag(std::int32_t value) { return value == 0 || value == 1; }

}  // namespace

int headlessApplicationOwnsRuntime(ApplicationHostContext* host, std::int32_t* out_owns) {
  // Set before any check, so the caller reads -1 after every kind of failure.
  if (out_owns != nullptr) *out_owns = -1;
  void* application = started_application(host);
  if (application == nullptr || out_owns == nullptr || kControlExports.owns_runtime == nullptr) return 0;
  // Starts out of range, so a call that reports success without writing an answer is caught by the
  // test below. The function then returns 0 although last_status holds 0.
  std::uint32_t owns = std::numeric_limits<std::uint32_t>::max();
  if (keep(host, kControlExports.owns_runtime(application, &owns)) == 0) return 0;
  if (owns > 1) return 0;
  *out_owns = static_cast<std::int32_t>(owns);
  return 1;
}

int headlessApplicationActivateTransport(ApplicationHostContext* host) {
  void* application = started_application(host);
  if (application == nullptr || kControlExports.activate_transport == nullptr) return 0;
  return keep(host, kControlExports.activate_transport(application));
}

int headlessApplicationSetFreshAdmissionOpen(ApplicationHostContext* host, std::int32_t open) {
  void* application = started_application(host);
  if (application == nullptr || !flag(open) || kControlExports.set_fresh_admission_open == nullptr) return 0;
  return keep(host, kControlExports.set_fresh_admission_open(application, static_cast<std::uint32_t>(open)));
}

int headlessApplicationSetNetworkSuspended(ApplicationHostContext* host, std::int32_t suspended) {
  void* application = started_application(host);
  if (application == nullptr || !flag(suspended) || kControlExports.set_network_suspended == nullptr) return 0;
  return keep(host, kControlExports.set_network_suspended(application, static_cast<std::uint32_t>(suspended)));
}

int headlessApplicationDebugKillAll(ApplicationHostContext* host, std::int32_t* out_ship_count) {
  if (out_ship_count != nullptr) *out_ship_count = -1;
  void* application = started_application(host);
  if (application == nullptr || out_ship_count == nullptr || kControlExports.debug_kill_all == nullptr) return 0;
  // The result goes into a local first, and the caller's value changes only after both the status
  // and the count have passed.
  std::int32_t count = -1;
  if (keep(host, kControlExports.debug_kill_all(application, &count)) == 0) return 0;
  if (count < 0) return 0;
  *out_ship_count = count;
  return 1;
}

int headlessApplicationDebugKillPlayer(ApplicationHostContext* host, std::uint32_t player_id,
                                       std::int32_t* out_destroyed) {
  if (out_destroyed != nullptr) *out_destroyed = -1;
  void* application = started_application(host);
  if (application == nullptr || out_destroyed == nullptr || kControlExports.debug_kill_player == nullptr) return 0;
  std::int32_t destroyed = -1;
  if (keep(host, kControlExports.debug_kill_player(application, player_id, &destroyed)) == 0) return 0;
  // Success here means the call gave a valid answer, and that answer may be 0; callers must read
  // out_destroyed to learn whether anything was destroyed.
  if (destroyed != 0 && destroyed != 1) return 0;
  *out_destroyed = destroyed;
  return 1;
}

int headlessApplicationDebugRequestHandshake(ApplicationHostContext* host, const char* address, std::uint16_t port,
                                             const char* client_name) {
  void* application = started_application(host);
  std::uint32_t address_length = 0, name_length = 0;
  if (application == nullptr || !text_length(address, address_length) || !text_length(client_name, name_length) ||
      kControlExports.debug_request_handshake == nullptr) {
    return 0;
  }
  // The texts cross as pointer and length without being copied here, so they must stay valid until
  // the call returns.
  return keep(host, kControlExports.debug_request_handshake(application, address, address_length, port, client_name,
                                                            name_length));
}

int headlessApplicationDebugSubmitInput(ApplicationHostContext* host, const char* address, std::uint16_t port,
                                        const char* client_id, const char* controls) {
  void* application = started_application(host);
  std::uint32_t address_length = 0, id_length = 0, controls_length = 0;
  if (application == nullptr || !text_length(address, address_length) || !text_length(client_id, id_length) ||
      !text_length(controls, controls_length) || kControlExports.debug_submit_input == nullptr) {
    return 0;
  }
  return keep(host, kControlExports.debug_submit_input(application, address, address_length, port, client_id,
                                                       id_length, controls, controls_length));
}

}  // namespace qorv_headless
