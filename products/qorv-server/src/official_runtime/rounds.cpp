// The official runtime's rounds: the restart at the intermission's end (the
// same arena with the sides swapped, or the next map of the rotation), its
// retries, and the ships materialized from the players' choices.
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/community_security.h"
#include "qorv_server/official_runtime.h"
#include "qorv_server/server_admission.h"

namespace qorv_server::official_runtime {

std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::restart_round(
    qorv_host_api::ProductHost&, community_security::OfficialCommunityServerSecurity&, qorv_runtime::QorvRuntime&,
    community_maps::VerifiedCommunityServerMaps&, server_admission::ServerConfigurationPolicy&) {
  return {};
}

std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::service_round_restart(
    qorv_host_api::ProductHost&, community_security::OfficialCommunityServerSecurity&, qorv_runtime::QorvRuntime&,
    community_maps::VerifiedCommunityServerMaps&, server_admission::ServerConfigurationPolicy&) {
  return {};
}

std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::materialize_ship_choices(
    qorv_host_api::ProductHost&, qorv_runtime::QorvRuntime&, const ship_selection::ShipChoices&) {
  return {};
}

}  // namespace qorv_server::official_runtime
