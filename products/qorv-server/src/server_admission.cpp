/*
 * Turns already decoded start-up inputs into the values a server advertises: map offer, tick and
 * snapshot rates, roster size, name, phase and ship profile key. Admission settles on one of three
 * outcomes: a policy with security for a configured server, a policy without security for a local
 * listening server, or an empty admission that is still a success. A narrower path builds the
 * local policy from a name, a roster size and an offer alone, and reports its own error for each
 * check. A finished policy is then copied into the handshake's configuration fields. Nothing is
 * shared between calls; each function works from its arguments.
 */
#include "qorv_server/server_admission.h"

#include <utility>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/server_config.h"

namespace qorv_server::server_admission {

namespace server_config = qorv_community_contract::server_config;

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out an error added without its text.
std::string_view message(ServerConfigurationPolicyError error) {
  switch (error) {
    case ServerConfigurationPolicyError::TickRate: return "server tick rate must be 1..65535";
    case ServerConfigurationPolicyError::SnapshotRate: return "server snapshot rate must be 1..65535";
    case ServerConfigurationPolicyError::PlayersPerTeam: return "server roster must contain 1..12 players per team";
    case ServerConfigurationPolicyError::AssignedPlayer: return "assigned player must belong to the advertised roster";
    case ServerConfigurationPolicyError::EliminationPosition: return "elimination event position is invalid";
    case ServerConfigurationPolicyError::MapOffer: return "server map offer is invalid";
    case ServerConfigurationPolicyError::MapAdmissionMismatch: return "Community configuration and map admission differ";
    case ServerConfigurationPolicyError::TickRateRange: return "Community tick rate is not representable";
    case ServerConfigurationPolicyError::SnapshotRateRange: return "Community snapshot rate is not representable";
    case ServerConfigurationPolicyError::RosterRange: return "server roster is not representable";
    case ServerConfigurationPolicyError::ServerNameRange: return "Community server name is not representable";
    case ServerConfigurationPolicyError::PhaseRange: return "server lifecycle phase is not representable";
  }
  // Reached only by a value outside the listed enumerators, for instance one made by a cast; it
  // gets the map offer text rather than running off the end of the function.
  return "server map offer is invalid";
}

// The checks run in the order roster, name, phase, and the first failure decides the error: zero
// players with an empty name reports RosterRange. The rates are the fixed local ones and the
// profile key stays empty.
std::expected<ServerConfigurationPolicy, ServerConfigurationPolicyError> ServerConfigurationPolicy::try_local(
    std::string_view server_name, std::uint8_t players_per_team, const qorv_protocol::MapOffer& offer) {
  if (players_per_team < 1 || players_per_team > qorv_protocol::kMaxPlayersPerTeam) {
    return std::unexpected(ServerConfigurationPolicyError::RosterRange);
  }
  const auto name = qorv_protocol::ProtocolText<128>::try_new(server_name);
  // Emptiness is tested separately, so an empty name is refused whatever ProtocolText makes of it.
  if (!name || server_name.empty()) return std::unexpected(ServerConfigurationPolicyError::ServerNameRange);
  const auto phase = qorv_protocol::ProtocolText<32>::try_new(kLobbyPhase);
  if (!phase) return std::unexpected(ServerConfigurationPolicyError::PhaseRange);
  return ServerConfigurationPolicy{.map_offer = offer,
                                   .tick_rate = kLocalTickRate,
                                   .snapshot_rate = kLocalSnapshotRate,
                                   .players_per_team = players_per_team,
                                   .server_name = *name,
                                   .phase = *phase,
                                   .profile_key = std::nullopt};
}

// Inputs that do not fit together share one code, kInputsDisagree, and carry no reason text. Only
// a refusal by the security step brings a code and a message of its own.
std::expected<ServerAdmission, ServerAdmissionFailure> prepare_server_admission(
    qorv_host_api::ProductHost& host, const launch::HeadlessLaunchSpec& launch,
    const server_config::DecodedCommunityServerConfig* configuration,
    const qorv_community_contract::package_catalogue::DecodedCommunityPackageCatalogue* package,
    const community_maps::VerifiedCommunityServerMaps* maps, const qorv_protocol::MapOffer* local_offer,
    const std::optional<qorv_protocol::ShipCatalogueIdentity>& profile_key) {
  const auto disagree = std::unexpected(ServerAdmissionFailure{kInputsDisagree, std::nullopt});
  const auto phase = qorv_protocol::ProtocolText<32>::try_new(kLobbyPhase);
  if (!phase) return disagree;

  if (configuration != nullptr) {
    // A configuration requires its verified maps and rules out a local offer. The index is checked
    // here because the policy below subscripts the maps with it unchecked; an empty list fails
    // too, since 0 >= 0.
    if (maps == nullptr || local_offer != nullptr || maps->initial >= maps->maps.size()) return disagree;
    const auto& network = configuration->document.network;
    // Both rates must pass their range checks before the casts to 16 bits below, where 65536 would
    // wrap to 0 and be advertised as such.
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
    // Security is admitted after the other checks of this branch, so a disagreement returns before
    // anything has been admitted that would have to be retired.
    auto security = community_security::CommunityServerSecurity::admit(host, *configuration, package, profile_key);
    if (!security) {
      return std::unexpected(
          ServerAdmissionFailure{security.error().startup_code(), community_security::message(security.error())});
    }
    admission.security = std::move(*security);
    return admission;
  }

  // Without a configuration there is nothing for verified maps to belong to, so their presence is
  // a disagreement.
  if (maps != nullptr) return disagree;
  // An empty admission is a success: the start simply advertises nothing. The caller has to test
  // the policy before it builds a lane from it.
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

// The three identity members have to be given when the fields are created; the policy supplies the
// seven values assigned afterwards.
qorv_protocol::ServerConfigFields official_configuration_template(const ServerConfigurationPolicy& policy) {
  const std::string zeros(32, '0');
  qorv_protocol::ServerConfigFields fields{.session_token = *qorv_protocol::SessionToken::try_new(zeros),
                                           .nonce = *qorv_protocol::HandshakeNonce::try_new(zeros),
                                           .client_id = *qorv_protocol::ClientId::try_new("lane")};
  // Each member of the policy is copied by hand from here on, so a member added to the policy
  // reaches the handshake only with an assignment of its own. The profile key may be empty and is
  // passed on that way.
  fields.tick_rate = policy.tick_rate;
  fields.snapshot_rate = policy.snapshot_rate;
  fields.players_per_team = policy.players_per_team;
  fields.server_name = policy.server_name;
  fields.phase = policy.phase;
  fields.map_offer = policy.map_offer;
  fields.ship_catalogue = policy.profile_key;
  return fields;
}

}  // namespace qorv_server::server_admission
