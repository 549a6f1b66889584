// What the host's control exports reach: runtime ownership, the transport,
// admission and suspension switches and the debug commands. Each needs a
// lane of its own; the offline authority has none.
#include <algorithm>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/server_application.h"
#include "qorv_server/headless_client/discovery.h"
#include "qorv_server/headless_client/official.h"
#include "qorv_server/headless_client/trusted_client.h"
#include "veva_varu/utf8.h"

namespace qorv_server {

// Before a successful start no lane and no launch record is set, so the answer is false. The
// offline authority has no lane object and is recognised by its launch mode instead.
bool ServerApplication::owns_runtime() const {
  if (official || trusted_lan || trusted_client || official_client || discovery) return true;
  return launch && launch->mode == launch::HeadlessLaunchMode::Offline;
}

std::uint32_t ServerApplication::activate_transport(qorv_host_api::ProductHost& host) {
  // Repeated calls succeed without reaching the host again. The flag is set only once the host has
  // accepted the transport, so a refused attempt can be repeated.
  if (transport_active) return control_status::kOk;
  // A client or the discovery probe binds no address and lets the system
  // choose its port.
  if (trusted_client || official_client || discovery) {
    if (!host.initialize_transport(qorv_host_api::TransportConfiguration{})) return control_status::kRefused;
    transport_active = true;
    return control_status::kOk;
  }
  // A server lane binds the port it advertises.
  if ((!official && !trusted_lan) || !launch) return control_status::kRefused;
  qorv_host_api::TransportConfiguration bind;
  // A configuration's bind address takes precedence over the launch record's, even when it is
  // empty. The view borrows text held by this application.
  const std::string_view address =
      configuration ? std::string_view(configuration->document.network.bind_address) : launch->listen_address;
  // An empty address leaves the default of TransportConfiguration in place.
  if (!address.empty()) bind.bind_address = address;
  // The official lane exists only with a configuration, whose UDP port it
  // binds as given.
  bind.bind_port = official ? configuration->document.network.udp_port : trusted_lan->join_port;
  if (!host.initialize_transport(bind)) return control_status::kRefused;
  transport_active = true;
  return control_status::kOk;
}

// The official lane keeps this switch in its session store, the trusted-LAN lane in a flag of its
// own. An official lane without official security falls through to the second test.
std::uint32_t ServerApplication::set_fresh_admission_open(bool open) {
  if (official && security && security->is_official()) {
    security->official()->sessions.set_fresh_admission_open(open);
    return control_status::kOk;
  }
  if (!trusted_lan) return control_status::kRefused;
  trusted_lan->fresh_admission_open = open;
  return control_status::kOk;
}

// The server lane is looked at before the client; the official lane, the official client and
// discovery have no such switch and are refused.
std::uint32_t ServerApplication::set_network_suspended(bool suspended) {
  if (trusted_lan) {
    trusted_lan->network_suspended = suspended;
    return control_status::kOk;
  }
  if (!trusted_client) return control_status::kRefused;
  trusted_client->set_suspended(suspended);
  return control_status::kOk;
}

std::uint32_t ServerApplication::debug_kill_player(std::uint32_t player_id, std::int32_t& destroyed) {
  qorv_runtime::QorvRuntime* authority = runtime ? runtime->authority() : nullptr;
  // Limits the id to the 24 possible slots before it is narrowed to 8 bits, where 256 would become
  // slot 0.
  if (!trusted_lan || authority == nullptr || player_id > 23) return control_status::kRefused;
  // The roster narrows the range further: with 5 players per team only ids 0 to 9 are accepted.
  if (player_id >= 2u * trusted_lan->configuration.players_per_team) return control_status::kRefused;
  const auto result = authority->debug_destroy_physical_ship(static_cast<std::uint8_t>(player_id));
  if (!result) return control_status::kRefused;
  // Written only on success. A kOk with 0 means the runtime accepted the request but reported no
  // ship destroyed.
  destroyed = *result ? 1 : 0;
  return control_status::kOk;
}

// Stops at the first slot the runtime refuses. Ships destroyed before that stay destroyed, and
// ship_count is left as the caller had it.
std::uint32_t ServerApplication::debug_kill_all(std::int32_t& ship_count) {
  qorv_runtime::QorvRuntime* authority = runtime ? runtime->authority() : nullptr;
  if (!trusted_lan || authority == nullptr) return control_status::kRefused;
  std::int32_t count = 0;
  const unsigned slots = 2u * trusted_lan->configuration.players_per_team;
  for (unsigned slot = 0; slot < slots && slot < 24; ++slot) {
    const auto result = authority->debug_destroy_physical_ship(static_cast<std::uint8_t>(slot));
    if (!result) return control_status::kRefused;
    // Slots where the runtime reports nothing destroyed are skipped, so the count can be lower
    // than the roster.
    if (*result && count < 255) ++count;
  }
  ship_count = count;
  return control_status::kOk;
}

// Malformed text is reported as kBadArgument before the lane is looked at, so it gets that code
// even when there is no trusted client.
std::uint32_t ServerApplication::debug_request_handshake(qorv_host_api::ProductHost& host, std::string_view address,
                                                         std::uint16_t port, std::string_view client_name) {
  // The name is checked, never sent: the handshake carries the client's own.
  if (!valid_control_text(address, 1, kMaxDebugAddressBytes) ||
      !valid_control_text(client_name, 1, kMaxDebugClientTextBytes)) {
    return control_status::kBadArgument;
  }
  if (!trusted_client) return control_status::kRefused;
  // The address must parse and, with the port, match the server this client already has, so the
  // call cannot direct a handshake elsewhere.
  if (port == 0 || !qorv_host_api::NetworkAddress::try_new(address) || !trusted_client->is_server(address, port)) {
    return control_status::kRefused;
  }
  return trusted_client->send_handshake(host) ? control_status::kOk : control_status::kRefused;
}

std::uint32_t ServerApplication::debug_submit_client_input(qorv_host_api::ProductHost& host, std::string_view address,
                                                           std::uint16_t port, std::string_view client_id,
                                                           std::string_view control) {
  // One code covers both a missing client and a refused input; the arguments go to the client as
  // they came.
  if (!trusted_client || !trusted_client->debug_submit_input(host, address, port, client_id, control)) {
    return control_status::kInputNotSent;
  }
  return control_status::kOk;
}

// Both limits count bytes, not characters, so a two-byte UTF-8 letter uses up two of the maximum.
bool valid_control_text(std::string_view text, std::size_t minimum, std::size_t maximum) {
  if (text.size() < minimum || text.size() > maximum || !veva_varu::utf8::is_valid(text)) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Plain char may be signed: the byte 0xC3 would then read as -61 and be taken for a control
    // character. As unsigned it is 195 and passes.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace qorv_server
