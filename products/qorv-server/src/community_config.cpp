/*
 * Holds a decoded community configuration to the single set of values this server is built for,
 * and words the policy errors. validate compares field by field against the policy's constants and
 * stops at the first difference, returning the path of that field. It changes nothing, so it can
 * run before any other use of the configuration.
 */
#include "qorv_server/community_config.h"

#include "qorv_protocol/discovery_packet.h"

namespace qorv_server::community_config {

static_assert(CommunityServerShippingPolicy::kLanDiscoveryPort == qorv_protocol::kDiscoveryPort,
              "a server with LAN discovery on listens on the port clients query");

// Only the first difference is reported: a document with both a wrong build id and a wrong tick
// rate yields network.buildId, and the tick rate shows up once that is corrected.
std::expected<void, UnshippedField> CommunityServerShippingPolicy::validate(
    const qorv_community_contract::server_config::DecodedCommunityServerConfig& configuration) {
  using qorv_community_contract::server_config::kCompiledSafetyLimits;
  const auto& document = configuration.document;
  const auto& network = document.network;
  const auto unshipped = [](std::string_view path) { return std::unexpected(UnshippedField{path}); };
  if (document.gameplay.ruleset_id != kRulesetId) return unshipped("gameplay.rulesetId");
  if (document.gameplay.ruleset_version != kRulesetVersion) return unshipped("gameplay.rulesetVersion");
  if (document.gameplay.ruleset_sha256 != kRulesetSha256) return unshipped("gameplay.rulesetSha256");
  if (network.protocol_version != kProtocolVersion) return unshipped("network.protocolVersion");
  if (network.build_id != kBuildId) return unshipped("network.buildId");
  if (network.tick_rate != kTickRate) return unshipped("network.tickRate");
  if (network.snapshot_rate != kSnapshotRate) return unshipped("network.snapshotRate");
  // The port is bound to the discovery port only while LAN discovery is on; with it off, any
  // udp_port passes this check. The reported path names the rule, while the value compared is
  // udp_port.
  if (network.lan_discovery && network.udp_port != kLanDiscoveryPort) return unshipped("network.lanDiscoveryPort");
  if (document.lifecycle.lobby_seconds != kLobbySeconds) return unshipped("lifecycle.lobbySeconds");
  if (document.lifecycle.intermission_seconds != kIntermissionSeconds) return unshipped("lifecycle.intermissionSeconds");
  // The limits must equal the compiled ones exactly, so stricter values are refused as well as
  // looser ones.
  if (document.safety.limits != kCompiledSafetyLimits) return unshipped("safety.compiledLimits");
  if (document.safety.rejection_logging_policy != kRejectionLoggingPolicy) {
    return unshipped("safety.rejectionLoggingPolicy");
  }
  return {};
}

std::string_view message(const ServerConfigurationPolicyError& error) {
  using K = ServerConfigurationPolicyErrorKind;
  switch (error.kind) {
    case K::ServerConfiguration: return qorv_protocol::message(error.server_configuration);
    case K::ConfigurationAndMapDiffer: return "Community configuration and map admission differ";
    case K::TickRateNotRepresentable: return "Community tick rate is not representable";
    case K::SnapshotRateNotRepresentable: return "Community snapshot rate is not representable";
    case K::RosterNotRepresentable: return "server roster is not representable";
    case K::ServerNameNotRepresentable: return "Community server name is not representable";
    case K::PhaseNotRepresentable: return "server lifecycle phase is not representable";
  }
  // Reached only when kind matches none of the cases above.
  return "server configuration is invalid";
}

}  // namespace qorv_server::community_config
