#pragma once
// What this build of the server runs of a community configuration: the
// shipping policy that pins values of a decoded configuration, and the error
// of turning a configuration into what the server advertises.
#include <cstdint>
#include <expected>
#include <string_view>

#include "qorv_community_contract/server_config/codec.h"
#include "qorv_protocol/protocol_version.h"
#include "qorv_protocol/server_config_error.h"
#include "qorv_protocol/shipping_build.h"

namespace qorv_server::community_config {

// The first pinned value a configuration does not hold.
struct UnshippedField {
  // Static path of the pinned row: "gameplay.rulesetId", ...,
  // "network.lanDiscoveryPort", "safety.compiledLimits", ...
  std::string_view path;
  bool operator==(const UnshippedField&) const = default;
};

struct CommunityServerShippingPolicy {
  // The values this build was made for.
  static constexpr std::string_view kRulesetId = "power-grid";
  static constexpr std::string_view kRulesetVersion = "power-grid-v1";
  static constexpr std::string_view kRulesetSha256 =
      "96214816b61d7bcc603234e73685fdd90781214c9406565f68190c5889678d65";
  static constexpr std::uint32_t kProtocolVersion = static_cast<std::uint32_t>(qorv_protocol::kProtocolVersion);
  static constexpr std::string_view kBuildId = qorv_protocol::kShippingBuildId;
  static constexpr std::uint32_t kTickRate = 30;                 // per second
  static constexpr std::uint32_t kSnapshotRate = 20;             // per second
  static constexpr std::uint16_t kLanDiscoveryPort = 47070;      // only with LAN discovery on
  static constexpr std::uint32_t kLobbySeconds = 10;
  static constexpr std::uint32_t kIntermissionSeconds = 10;
  static constexpr std::string_view kRejectionLoggingPolicy = "power-of-two";

  // Checks the twelve pinned rows in order (texts byte for byte, numbers by
  // value, the safety limits against the compiled ones as one row) and names
  // the first that differs. Never fails otherwise.
  static std::expected<void, UnshippedField> validate(
      const qorv_community_contract::server_config::DecodedCommunityServerConfig& configuration);
};

// Why a configuration and its admitted map cannot become the configuration
// the server advertises.
enum class ServerConfigurationPolicyErrorKind : std::uint8_t {
  ServerConfiguration,  // the protocol refused the server configuration
  ConfigurationAndMapDiffer,
  TickRateNotRepresentable,
  SnapshotRateNotRepresentable,
  RosterNotRepresentable,
  ServerNameNotRepresentable,
  PhaseNotRepresentable,
};

struct ServerConfigurationPolicyError {
  ServerConfigurationPolicyErrorKind kind = ServerConfigurationPolicyErrorKind::ServerConfiguration;
  // The protocol's own refusal; meaningful with ServerConfiguration only.
  qorv_protocol::ServerConfigError server_configuration = qorv_protocol::ServerConfigError::TickRate;

  static ServerConfigurationPolicyError of(ServerConfigurationPolicyErrorKind kind) { return {kind, {}}; }
  static ServerConfigurationPolicyError from(qorv_protocol::ServerConfigError error) {
    return {ServerConfigurationPolicyErrorKind::ServerConfiguration, error};
  }
  bool operator==(const ServerConfigurationPolicyError&) const = default;
};

// The fixed text: the protocol's own for a refused server configuration
// ("server tick rate must be 1..65535", ...), else "Community configuration
// and map admission differ", ..., "server lifecycle phase is not
// representable".
std::string_view message(const ServerConfigurationPolicyError& error);

}  // namespace qorv_server::community_config
