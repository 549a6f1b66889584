#pragma once
// "server-config": the server's answer to an accepted handshake, repeated
// whenever the session's configuration changes. Plain CBOR on a trusted LAN;
// sealed in official play (the first one as a bootstrap packet). 1,120-byte
// encoder.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/encoder.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/map_status.h"
#include "qorv_protocol/protocol_text.h"
#include "qorv_protocol/server_config_error.h"
#include "qorv_protocol/ship_catalogue_identity.h"

namespace qorv_protocol {

// The client's standing with the offered map. The value is the wire order.
enum class MapAdmission : std::uint8_t {
  Pending = 0,   // "pending"
  Admitted = 1,  // "admitted"
  Rejected = 2,  // "rejected"
};

std::string_view wire_text(MapAdmission admission);
// Exact, case-sensitive match; none for any other text.
std::optional<MapAdmission> map_admission_from_wire(std::string_view text);

// Defaults of the fields the encoder leaves out.
inline constexpr std::string_view kDefaultServerName = "Vortanis War";
inline constexpr std::string_view kDefaultPhase = "active";
// The most players a team can field, and the players per team a
// configuration without "playersPerTeam" announces.
inline constexpr std::uint8_t kMaxPlayersPerTeam = 12;
inline constexpr std::uint8_t kDefaultPlayersPerTeam = 6;

// Every field of a configuration, before its rules are checked.
struct ServerConfigFields {
  SessionToken session_token;                              // "sessionToken"
  HandshakeNonce nonce;                                    // "hn": the nonce of the handshake answered
  ClientId client_id;                                      // "clientId"
  std::uint32_t sequence = 1;                              // "sequence", 1..4,294,967,295
  std::uint16_t tick_rate = 30;                            // "tickRate", advertised ticks per second, 1..65,535
  std::uint16_t snapshot_rate = 20;                        // "snapshotRate", snapshots per second, 1..65,535
  std::uint8_t players_per_team = kDefaultPlayersPerTeam;  // "playersPerTeam", 1..12
  std::int64_t elimination_epoch = 1;                      // "ee", above 0
  std::int64_t elimination_cursor = 0;                     // "ec", 0 or more
  std::optional<MapOffer> map_offer{};                     // "mapOffer"
  ProtocolText<128> server_name = *ProtocolText<128>::try_new(kDefaultServerName);  // "serverName"
  ProtocolText<32> phase = *ProtocolText<32>::try_new(kDefaultPhase);               // "phase"
  MapAdmission map_admission = MapAdmission::Pending;                               // "mapAdmission"
  MapStatusReason map_admission_reason = MapStatusReason::None;                     // "mapAdmissionReason"
  std::optional<ShipCatalogueIdentity> ship_catalogue{};                            // "sc"
  std::optional<std::uint8_t> assigned_player_id{};  // "assignedPlayerId", below twice the players per team
  bool operator==(const ServerConfigFields&) const = default;
};

// What a client logs once it is connected with an assigned player:
// "[network] client connected id=... player=... tickRate=... snapshotRate=...
// playersPerTeam=... phase=... protocol=19" (player 0 when none is assigned).
std::string client_connected_line(const ServerConfigFields& fields);

// A configuration whose fields keep the rules.
class ServerConfig {
 public:
  // Checks in this order: tick rate 0 (TickRate), snapshot rate 0
  // (SnapshotRate), players per team outside 1..12 (PlayersPerTeam), an
  // assigned player id of twice the players per team or more
  // (AssignedPlayer), an elimination epoch below 1 or a negative cursor
  // (EliminationEventPosition). The map offer already keeps its rules: an
  // offer MapOffer::try_new refuses (ServerConfigError::MapOffer) never
  // exists.
  static std::expected<ServerConfig, ServerConfigError> try_new(const ServerConfigFields& candidate);

  const ServerConfigFields& fields() const { return fields_; }

  // Whether a newly received configuration lets the client keep its
  // replication state: the same ship catalogue identity (or none in both),
  // session token, map offer (every field, or none in both) and elimination
  // epoch. Sequence, rates, names, phase and admission may differ.
  bool shares_replication_epoch_with(const ServerConfig& other) const;

  bool operator==(const ServerConfig&) const = default;

 private:
  explicit ServerConfig(const ServerConfigFields& fields) : fields_(fields) {}
  ServerConfigFields fields_;
};

struct ServerConfigPacketCodec {
  // The indefinite frame of "server-config": "sc" (when held), "sequence",
  // "tickRate", "snapshotRate", "playersPerTeam", "clientId", "sessionToken",
  // "assignedPlayerId" (when held), "serverName" and "phase" (unless the
  // defaults), "mapOffer" (when held), "mapAdmission" (unless pending),
  // "mapAdmissionReason" (unless none), "ee" (unless 1), "ec" (unless 0),
  // "hn". Capacity when it passes 1,120 bytes.
  static CodecResult<Encoder<kMessageCapacity>> encode(const ServerConfig& config);

  // Reads a configuration of at most 1,120 bytes whose kind is a text of at
  // most 16 bytes. Inside the body a repeated "sc", an unknown map admission
  // or admission reason and any error of the map offer are reported at once;
  // the other fields are checked after the frame is closed, and last
  // ServerConfig::try_new (InvalidField "server configuration"). A missing
  // "playersPerTeam" is 6.
  static CodecResult<ServerConfig> decode(std::span<const std::uint8_t> packet);

  // Whether a datagram of at most 1,120 bytes is a "server-config", from its
  // array head and kind text (at most 32 bytes) alone; the framing errors of
  // those two otherwise.
  static CodecResult<bool> has_message_kind(std::span<const std::uint8_t> packet);
};

}  // namespace qorv_protocol
