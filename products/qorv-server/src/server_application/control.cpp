// What the host's control exports reach: runtime ownership, the transport,
// admission and suspension switches and the debug commands. Each needs a
// lane of its own; the offline authority has none.
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/server_application.h"
#include "qorv_server/headless_client/discovery.h"
#include "qorv_server/headless_client/trusted_client.h"

namespace qorv_server {

bool ServerApplication::owns_runtime() const {
  if (!launch) return false;
  return launch->mode == launch::HeadlessLaunchMode::Offline || official.has_value() || trusted_lan.has_value();
}

std::uint32_t ServerApplication::activate_transport(qorv_host_api::ProductHost& host) {
  if (transport_active) return control_status::kOk;
  // Only a lane binds the transport, on the port it advertises.
  if ((!official && !trusted_lan) || !launch) return control_status::kRefused;
  qorv_host_api::TransportConfiguration bind;
  const std::string_view address =
      configuration ? std::string_view(configuration->document.network.bind_address) : launch->listen_address;
  if (!address.empty()) bind.bind_address = address;
  // The official lane exists only with a configuration, whose UDP port it
  // binds as given.
  bind.bind_port = official ? configuration->document.network.udp_port : trusted_lan->join_port;
  if (!host.initialize_transport(bind)) return control_status::kRefused;
  transport_active = true;
  return control_status::kOk;
}

std::uint32_t ServerApplication::set_fresh_admission_open(bool open) {
  if (official && security && security->is_official()) {
    security->official()->sessions.set_fresh_admission_open(open);
    return control_status::kOk;
  }
  if (!trusted_lan) return control_status::kRefused;
  trusted_lan->fresh_admission_open = open;
  return control_status::kOk;
}

std::uint32_t ServerApplication::set_network_suspended(bool suspended) {
  if (!trusted_lan) return control_status::kRefused;
  trusted_lan->network_suspended = suspended;
  return control_status::kOk;
}

std::uint32_t ServerApplication::debug_kill_player(std::uint32_t player_id, std::int32_t& destroyed) {
  qorv_runtime::QorvRuntime* authority = runtime ? runtime->authority() : nullptr;
  if (!trusted_lan || authority == nullptr || player_id > 23) return control_status::kRefused;
  if (player_id >= 2u * trusted_lan->configuration.players_per_team) return control_status::kRefused;
  const auto result = authority->debug_destroy_physical_ship(static_cast<std::uint8_t>(player_id));
  if (!result) return control_status::kRefused;
  destroyed = *result ? 1 : 0;
  return control_status::kOk;
}

std::uint32_t ServerApplication::debug_kill_all(std::int32_t& ship_count) {
  qorv_runtime::QorvRuntime* authority = runtime ? runtime->authority() : nullptr;
  if (!trusted_lan || authority == nullptr) return control_status::kRefused;
  std::int32_t count = 0;
  const unsigned slots = 2u * trusted_lan->configuration.players_per_team;
  for (unsigned slot = 0; slot < slots && slot < 24; ++slot) {
    const auto result = authority->debug_destroy_physical_ship(static_cast<std::uint8_t>(slot));
    if (!result) return control_status::kRefused;
    if (*result && count < 255) ++count;
  }
  ship_count = count;
  return control_status::kOk;
}

std::uint32_t ServerApplication::debug_request_handshake(std::string_view, std::uint16_t, std::string_view) {
  return control_status::kRefused;
}

std::uint32_t ServerApplication::debug_submit_client_input(std::string_view, std::uint16_t, std::string_view,
                                                           std::string_view) {
  return control_status::kRefused;
}

}  // namespace qorv_server
