#pragma once
// The control exports of the server application: plain functions of the
// application handle that the server's native host calls by name, besides
// the entry table. Each returns 0 ok, 1 bad argument (a null pointer, a
// value out of range, a text of the wrong length, not UTF-8 or holding a
// control character), 4 refused in the current lane or state, or 5 when the
// application failed inside the call; nothing thrown crosses them. Texts
// cross as pointer and length and stay the caller's.
#include <cstdint>
#include <exception>

#include "qorv_server/server_application.h"

extern "C" {
// Writes 1 to `out_owns` when the application runs the runtime (a lane, or
// the offline authority), else 0.
std::uint32_t qorvHeadlessOwnsRuntimeV1(void* application, std::uint32_t* out_owns) noexcept;
// Opens the host transport for the application's lane, once.
std::uint32_t qorvHeadlessActivateTransportV1(void* application) noexcept;
// `open` and `suspended` are 0 or 1.
std::uint32_t qorvHeadlessSetFreshAdmissionOpenV1(void* application, std::uint32_t open) noexcept;
std::uint32_t qorvHeadlessSetNetworkSuspendedV1(void* application, std::uint32_t suspended) noexcept;
// Destroys the physical ship of player `player_id`; `out_destroyed` 1 when
// one was destroyed, else 0.
std::uint32_t qorvHeadlessDebugKillPlayerV1(void* application, std::uint32_t player_id,
                                            std::int32_t* out_destroyed) noexcept;
// Destroys every player's physical ship; `out_ship_count` the ships destroyed.
std::uint32_t qorvHeadlessDebugKillAllV1(void* application, std::int32_t* out_ship_count) noexcept;
// Asks the trusted headless client to send its handshake again to its
// server: `address` 1..127 bytes, `client_name` 1..63 bytes.
std::uint32_t qorvHeadlessDebugRequestHandshakeV1(void* application, const char* address, std::uint32_t address_length,
                                                  std::uint16_t port, const char* client_name,
                                                  std::uint32_t client_name_length) noexcept;
// Submits a client input: `address` 1..127 bytes, `client_id` 1..63 bytes,
// `control` 0..255 bytes (null with length 0 for none).
std::uint32_t qorvHeadlessDebugSubmitInputV1(void* application, const char* address, std::uint32_t address_length,
                                             std::uint16_t port, const char* client_id, std::uint32_t client_id_length,
                                             const char* control, std::uint32_t control_length) noexcept;
}

namespace qorv_headless_ffi::control {

// The body's status, or 5 for anything it throws.
template <typename Body>
std::uint32_t guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return qorv_server::control_status::kFailed;
  }
}

// A text of `minimum` to `maximum` bytes of UTF-8 without a character below
// U+0020 or U+007F; null only when empty.
bool valid_text(const char* text, std::uint32_t length, std::uint32_t minimum, std::uint32_t maximum);

// The application behind a non-null handle, and the host its entry gave it.
qorv_server::ServerApplication& application_of(void* handle);
qorv_host_api::ProductHost& host_of(void* handle);

}  // namespace qorv_headless_ffi::control
