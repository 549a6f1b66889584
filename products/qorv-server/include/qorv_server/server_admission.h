#pragma once
// What a server advertises to the clients it admits: the initial map's offer,
// the announced rates, the roster size, its name, the lobby phase and the
// ship catalogue's profile key; and, for a configured server, the join-ticket
// security that goes with it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_community_contract/package_catalogue/types.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/protocol_text.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/ship_catalogue_identity.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/community_security.h"
#include "qorv_server/launch.h"

namespace qorv_host_api {
class ProductHost;
}

namespace qorv_server::server_admission {

// Rates a server without a configuration announces, per second.
inline constexpr std::uint16_t kLocalTickRate = 30;
inline constexpr std::uint16_t kLocalSnapshotRate = 20;
// The phase every admission starts in.
inline constexpr std::string_view kLobbyPhase = "lobby";
// The start-up code of admission inputs that disagree.
inline constexpr std::uint32_t kInputsDisagree = 40;

// Why a server configuration policy was refused: kinds 0..5 the server
// configuration's own rules, 6..11 what a configuration could not represent.
enum class ServerConfigurationPolicyError : std::uint8_t {
  TickRate,                // "server tick rate must be 1..65535"
  SnapshotRate,            // "server snapshot rate must be 1..65535"
  PlayersPerTeam,          // "server roster must contain 1..12 players per team"
  AssignedPlayer,          // "assigned player must belong to the advertised roster"
  EliminationPosition,     // "elimination event position is invalid"
  MapOffer,                // "server map offer is invalid"
  MapAdmissionMismatch,    // "Community configuration and map admission differ"
  TickRateRange,           // "Community tick rate is not representable"
  SnapshotRateRange,       // "Community snapshot rate is not representable"
  RosterRange,             // "server roster is not representable"
  ServerNameRange,         // "Community server name is not representable"
  PhaseRange,              // "server lifecycle phase is not representable"
};
std::string_view message(ServerConfigurationPolicyError error);

struct ServerConfigurationPolicy {
  // The policy of a server without a configuration (the client's own
  // authority): players per team 1..12 (RosterRange), the name as 1..128
  // bytes of protocol text (ServerNameRange), the phase "lobby"
  // (PhaseRange), then 30 ticks and 20 snapshots per second and `offer`.
  static std::expected<ServerConfigurationPolicy, ServerConfigurationPolicyError> try_local(
      std::string_view server_name, std::uint8_t players_per_team, const qorv_protocol::MapOffer& offer);

  qorv_protocol::MapOffer map_offer;
  std::uint16_t tick_rate = kLocalTickRate;
  std::uint16_t snapshot_rate = kLocalSnapshotRate;
  std::uint8_t players_per_team = 0;
  qorv_protocol::ProtocolText<128> server_name;
  qorv_protocol::ProtocolText<32> phase;
  std::optional<qorv_protocol::ShipCatalogueIdentity> profile_key;
};

struct ServerAdmission {
  std::optional<ServerConfigurationPolicy> policy;
  // A configured server's security: disabled for "private-lan", official for
  // "invited-alpha". The official form must be retired.
  std::optional<community_security::CommunityServerSecurity> security;
};

// A refused admission: its start-up code and, for a refused security, the
// reason start-up logs before it.
struct ServerAdmissionFailure {
  std::uint32_t code = kInputsDisagree;
  std::optional<std::string> reason;
};

// What every newly admitted official session starts from: the policy's map
// offer, tick and snapshot rates, players per team, server name, phase and
// ship catalogue identity. Token, nonce and client id are placeholders that
// each admission replaces with the session's own.
qorv_protocol::ServerConfigFields official_configuration_template(const ServerConfigurationPolicy& policy);

// With a configuration: its maps (no local arena), rates, display name and
// roster, the initial map's offer; then the security admitted for it
// (CommunityServerSecurity::admit with `package` and `profile_key`), whose
// failure is 30 plus its ordinal with its message. Without one: no maps;
// only listen mode with a local arena (its `local_offer`) advertises, at 30
// and 20 per second with the launch's players per team (1..12) and server
// name, without security. Disagreeing inputs are 40.
std::expected<ServerAdmission, ServerAdmissionFailure> prepare_server_admission(
    qorv_host_api::ProductHost& host, const launch::HeadlessLaunchSpec& launch,
    const qorv_community_contract::server_config::DecodedCommunityServerConfig* configuration,
    const qorv_community_contract::package_catalogue::DecodedCommunityPackageCatalogue* package,
    const community_maps::VerifiedCommunityServerMaps* maps, const qorv_protocol::MapOffer* local_offer,
    const std::optional<qorv_protocol::ShipCatalogueIdentity>& profile_key);

}  // namespace qorv_server::server_admission
