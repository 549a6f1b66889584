/*
 * Carries each control call of the native host to a method of ServerApplication, turning raw
 * pointers, lengths and flags into checked values on the way. Every export runs its body inside
 * guarded and rejects bad arguments before it follows the handle. The handle is the address of an
 * application inside an Owner block that also holds its host, so one pointer leads to both.
 * Nothing is remembered here between calls: whether a call is allowed in the present lane or state
 * is decided by the application.
 */
#include "qorv_headless_ffi/control.h"

#include <cstddef>
#include <new>
#include <string_view>

#include "qorv_entry_abi/product_entry.h"

namespace qorv_headless_ffi::control {

bool valid_text(const char* text, std::uint32_t length, std::uint32_t minimum, std::uint32_t maximum) {
  // The length is judged before the pointer is looked at. An address of length 0 fails here
  // because its minimum is 1, while a control of length 0 has minimum 0 and passes on the next
  // line, even with a null pointer.
  if (length < minimum || length > maximum) return false;
  if (length == 0) return true;
  if (text == nullptr) return false;
  // The view takes exactly `length` bytes, so the text needs no terminating zero.
  return qorv_server::valid_control_text(std::string_view(text, length), minimum, maximum);
}

using Block = qorv_entry_abi::Owner<qorv_server::ServerApplication>;
// Both casts below rest on this: application_of uses the handle as it is, and host_of counts the
// host's offset from it. Were another member placed first in the block, both would point to the
// wrong bytes.
static_assert(offsetof(Block, application_storage) == 0, "the handle is the application's address");

qorv_server::ServerApplication& application_of(void* handle) {
  // The application lives in raw storage of the block, and launder yields a pointer to the object
  // living there. Null is not checked, so the exports test the handle first.
  return *std::launder(static_cast<qorv_server::ServerApplication*>(handle));
}

// Works only for a handle that lies in an Owner block; an application created on its own has no
// host behind it at this offset.
qorv_host_api::ProductHost& host_of(void* handle) {
  auto* bytes = static_cast<unsigned char*>(handle) + offsetof(Block, host_storage);
  return *std::launder(reinterpret_cast<qorv_entry_abi::RawProductHost*>(bytes));
}

}  // namespace qorv_headless_ffi::control

namespace {

using qorv_headless_ffi::control::application_of;
using qorv_headless_ffi::control::guarded;
using qorv_headless_ffi::control::host_of;
using qorv_headless_ffi::control::valid_text;
namespace status = qorv_server::control_status;

// Address, client name and client id bounds of the debug commands.
constexpr std::uint32_t kMaxAddressBytes = qorv_server::kMaxDebugAddressBytes;
constexpr std::uint32_t kMaxClientTextBytes = qorv_server::kMaxDebugClientTextBytes;
constexpr std::uint32_t kMaxControlBytes = qorv_server::kMaxDebugControlBytes;

// An empty text becomes a default view, whatever pointer came with it. Other views borrow the
// caller's bytes, which must stay in place for the length of the call.
std::string_view view(const char* text, std::uint32_t length) {
  return length == 0 ? std::string_view() : std::string_view(text, length);
}

// A value such as 2 is refused instead of counting as true, so the later comparison with 1 leaves
// only 0 for false.
bool is_flag(std::uint32_t value) { return value <= 1; }

}  // namespace

extern "C" std::uint32_t qorvHeadlessOwnsRuntimeV1(void* application, std::uint32_t* out_owns) noexcept {
  return guarded([&]() -> std::uint32_t {
    // The output is written only after owns_runtime has answered, so a bad argument or an
    // exception leaves it as it was.
    if (application == nullptr || out_owns == nullptr) return status::kBadArgument;
    *out_owns = application_of(application).owns_runtime() ? 1 : 0;
    return status::kOk;
  });
}

extern "C" std::uint32_t qorvHeadlessActivateTransportV1(void* application) noexcept {
  return guarded([&]() -> std::uint32_t {
    if (application == nullptr) return status::kBadArgument;
    // The application is given the host from its own block. A repeated call is passed on like the
    // first, since no flag is kept here.
    return application_of(application).activate_transport(host_of(application));
  });
}

extern "C" std::uint32_t qorvHeadlessSetFreshAdmissionOpenV1(void* application, std::uint32_t open) noexcept {
  return guarded([&]() -> std::uint32_t {
    if (application == nullptr || !is_flag(open)) return status::kBadArgument;
    return application_of(application).set_fresh_admission_open(open == 1);
  });
}

extern "C" std::uint32_t qorvHeadlessSetNetworkSuspendedV1(void* application, std::uint32_t suspended) noexcept {
  return guarded([&]() -> std::uint32_t {
    if (application == nullptr || !is_flag(suspended)) return status::kBadArgument;
    return application_of(application).set_network_suspended(suspended == 1);
  });
}

extern "C" std::uint32_t qorvHeadlessDebugKillPlayerV1(void* application, std::uint32_t player_id,
                                                       std::int32_t* out_destroyed) noexcept {
  return guarded([&]() -> std::uint32_t {
    if (application == nullptr || out_destroyed == nullptr) return status::kBadArgument;
    // The player id is not range-checked at this level; the application's status is returned
    // unchanged.
    return application_of(application).debug_kill_player(player_id, *out_destroyed);
  });
}

extern "C" std::uint32_t qorvHeadlessDebugKillAllV1(void* application, std::int32_t* out_ship_count) noexcept {
  return guarded([&]() -> std::uint32_t {
    if (application == nullptr || out_ship_count == nullptr) return status::kBadArgument;
    return application_of(application).debug_kill_all(*out_ship_count);
  });
}

extern "C" std::uint32_t qorvHeadlessDebugRequestHandshakeV1(void* application, const char* address,
                                                             std::uint32_t address_length, std::uint16_t port,
                                                             const char* client_name,
                                                             std::uint32_t client_name_length) noexcept {
  return guarded([&]() -> std::uint32_t {
    // Both texts need at least one byte. These checks come before view and application_of, which
    // rely on them.
    if (application == nullptr || !valid_text(address, address_length, 1, kMaxAddressBytes) ||
        !valid_text(client_name, client_name_length, 1, kMaxClientTextBytes)) {
      return status::kBadArgument;
    }
    return application_of(application)
        .debug_request_handshake(host_of(application), view(address, address_length), port,
                                 view(client_name, client_name_length));
  });
}

extern "C" std::uint32_t qorvHeadlessDebugSubmitInputV1(void* application, const char* address,
                                                        std::uint32_t address_length, std::uint16_t port,
                                                        const char* client_id, std::uint32_t client_id_length,
                                                        const char* control, std::uint32_t control_length) noexcept {
  return guarded([&]() -> std::uint32_t {
    // Unlike the address and the client id, the control may be absent: null with length 0 passes
    // and reaches the application as an empty view.
    if (application == nullptr || !valid_text(address, address_length, 1, kMaxAddressBytes) ||
        !valid_text(client_id, client_id_length, 1, kMaxClientTextBytes) ||
        !valid_text(control, control_length, 0, kMaxControlBytes)) {
      return status::kBadArgument;
    }
    // Sent 0; any input the client did not send is 4.
    const std::uint32_t sent = application_of(application)
                                   .debug_submit_client_input(host_of(application), view(address, address_length),
                                                              port, view(client_id, client_id_length),
                                                              view(control, control_length));
    // Folds every other status the application returns into 4, a 1 or a 5 included. An exception
    // never gets this far and still gives 5 through guarded.
    return sent == status::kOk ? status::kOk : status::kRefused;
  });
}
