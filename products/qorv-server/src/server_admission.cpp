#include "qorv_server/server_admission.h"

#include "qorv_protocol/server_config.h"

namespace qorv_server::server_admission {

namespace server_config = qorv_community_contract::server_config;

std::expected<ServerAdmission, std::uint32_t> prepare_server_admission(
    const launch::HeadlessLaunchSpec& launch, const server_config::DecodedCommunityServerConfig* configuration,
    const community_maps::VerifiedCommunityServerMaps* maps, const qorv_protocol::MapOffer* local_offer,
    const std::optional<qorv_protocol::ShipCatalogueIdentity>& profile_key) {
  const auto disagree = std::unexpected(kInputsDisagree);
  const auto phase = qorv_protocol::ProtocolText<32>::try_new(kLobbyPhase);
  if (!phase) return disagree;

  if (configuration != nullptr) {
    if (maps == nullptr || local_offer != nullptr || maps->initial >= maps->maps.size()) return disagree;
    const auto& network = configuration->document.network;
    if (network.tick_rate < 1 || network.tick_rate > 65'535) return disagree;
    if (network.snapshot_rate < 1 || network.snapshot_rate > 65'535) return disagree;
    const auto name = qorv_protocol::ProtocolText<128>::try_new(configuration->document.identity.display_name);
    if (!name) return disagree;
    ServerAdmission admission;
    admission.policy = ServerConfigurationPolicy{
        .map_offer = maps->maps[maps->initial].offer,
        .tick_rate = static_cast<std::uint16_t>(network.tick_rate),
        .snapshot_rate = static_cast<std::uint16_t>(network.snapshot_rate),
        .players_per_team = configuration->document.roster.players_per_team,
        .server_name = *name,
        .phase = *phase,
        .profile_key = profile_key,
    };
    if (configuration->document.identity.environment == server_config::CommunityEnvironment::PrivateLan) {
      admission.security = DisabledServerSecurity{configuration->document.safety.max_active_sessions};
    }
    return admission;
  }

  if (maps != nullptr) return disagree;
  if (launch.mode != launch::HeadlessLaunchMode::Listen || local_offer == nullptr) return ServerAdmission{};
  if (launch.players_per_team < 1 || launch.players_per_team > qorv_protocol::kMaxPlayersPerTeam) return disagree;
  const auto name = qorv_protocol::ProtocolText<128>::try_new(launch.server_name);
  if (!name) return disagree;
  return ServerAdmission{
      .policy =
          ServerConfigurationPolicy{
              .map_offer = *local_offer,
              .tick_rate = kLocalTickRate,
              .snapshot_rate = kLocalSnapshotRate,
              .players_per_team = launch.players_per_team,
              .server_name = *name,
              .phase = *phase,
              .profile_key = profile_key,
          },
      .security = std::nullopt,
  };
}

}  // namespace qorv_server::server_admission
