// The official runtime's record, errors, log writer and per-frame update.
#include "qorv_server/official_runtime.h"

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/community_security.h"
#include "qorv_server/server_admission.h"

namespace qorv_server::official_runtime {

OfficialServerRuntime::OfficialServerRuntime(std::unique_ptr<session::OfficialReceivePump> receive_pump,
                                             battle_result_round::OfficialBattleResultAuthority authority,
                                             OfficialRuntimeSetup setup)
    : pump(std::move(receive_pump)),
      results(std::move(authority)),
      quick_rotation_state(setup.quick_rotation ? 1u : 0u),
      pilot_progress_enabled(setup.pilot_progress) {}
OfficialServerRuntime::OfficialServerRuntime(OfficialServerRuntime&&) noexcept = default;
OfficialServerRuntime& OfficialServerRuntime::operator=(OfficialServerRuntime&&) noexcept = default;
OfficialServerRuntime::~OfficialServerRuntime() = default;

std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::update(
    qorv_host_api::ProductHost& host, community_security::OfficialCommunityServerSecurity& admission, qorv_runtime::QorvRuntime&,
    float, community_maps::VerifiedCommunityServerMaps&, server_admission::ServerConfigurationPolicy&) {
  (void)pump->pump(host, admission, {});
  return {};
}

void OfficialServerRuntime::retire(qorv_host_api::ProductHost&) {}

}  // namespace qorv_server::official_runtime
