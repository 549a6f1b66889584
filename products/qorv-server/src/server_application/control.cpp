// What the host's control exports reach: runtime ownership, the transport,
// admission and suspension switches and the debug commands. Each needs a
// lane of its own; the offline authority has none.
#include "qorv_host_api/product_host.h"
#include "qorv_server/server_application.h"

namespace qorv_server {

bool ServerApplication::owns_runtime() const {
  return launch.has_value() && launch->mode == launch::HeadlessLaunchMode::Offline;
}

std::uint32_t ServerApplication::activate_transport(qorv_host_api::ProductHost&) {
  if (transport_active) return control_status::kOk;
  // Only a lane binds the transport.
  return control_status::kRefused;
}

std::uint32_t ServerApplication::set_fresh_admission_open(bool) { return control_status::kRefused; }

std::uint32_t ServerApplication::set_network_suspended(bool) { return control_status::kRefused; }

std::uint32_t ServerApplication::debug_kill_player(std::uint32_t, std::int32_t&) { return control_status::kRefused; }

std::uint32_t ServerApplication::debug_kill_all(std::int32_t&) { return control_status::kRefused; }

std::uint32_t ServerApplication::debug_request_handshake(std::string_view, std::uint16_t, std::string_view) {
  return control_status::kRefused;
}

std::uint32_t ServerApplication::debug_submit_client_input(std::string_view, std::uint16_t, std::string_view,
                                                           std::string_view) {
  return control_status::kRefused;
}

}  // namespace qorv_server
