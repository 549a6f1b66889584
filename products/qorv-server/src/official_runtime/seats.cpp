// The official runtime's seats: lobby commands with team switches, ship
// choices and the players' controls.
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/community_security.h"
#include "qorv_server/official_runtime.h"
#include "qorv_server/server_admission.h"

namespace qorv_server::official_runtime {

std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::apply_lobby_commands(
    qorv_host_api::ProductHost&, community_security::OfficialCommunityServerSecurity&,
    const server_admission::ServerConfigurationPolicy&) {
  return {};
}

void OfficialServerRuntime::accept_ship_choices(const community_security::OfficialCommunityServerSecurity&,
                                                const qorv_runtime::QorvRuntime&) {}

std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::apply_player_controls(
    qorv_runtime::QorvRuntime&, std::uint8_t) {
  return {};
}

}  // namespace qorv_server::official_runtime
