/*
 * Turns a ServerConfig into a server-config message and back, and holds the rules a configuration
 * must meet. Encoding writes the pairs in a fixed order and leaves out several values that equal
 * their default. Decoding first gathers raw values by key into a ConfigFields, then check_fields
 * narrows and validates them and passes them to ServerConfig::try_new, where the rules that span
 * several fields are checked. The defaults skipped by the writer and those filled in by the reader
 * have to agree, or a round trip would change the configuration.
 */
#include "qorv_protocol/server_config.h"

#include <array>

#include "message_fields.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/pair_writers.h"
#include "qorv_protocol/protocol_version.h"
#include "wire_names.h"

namespace qorv_protocol {

namespace {

using Error = ProtocolCodecError;
using Out = Encoder<kMessageCapacity>;
using namespace message_fields;

constexpr std::string_view kKind = "server-config";
// The decoder reads the kind with at most 16 bytes; the kind check reads 32.
constexpr std::size_t kKindBytes = 16;

// Indexed by the numeric value of MapAdmission, so the texts must stay in enumerator order. One
// table serves both directions, so a text changed here changes what is written and what is
// accepted.
constexpr std::array<std::string_view, 3> kAdmissionTexts = {"pending", "admitted", "rejected"};

constexpr std::string_view kShipCatalogue = "sc";
constexpr std::string_view kSequence = "sequence";
constexpr std::string_view kTickRate = "tickRate";
constexpr std::string_view kSnapshotRate = "snapshotRate";
constexpr std::string_view kPlayersPerTeam = "playersPerTeam";
constexpr std::string_view kClientId = "clientId";
constexpr std::string_view kSessionToken = "sessionToken";
constexpr std::string_view kAssignedPlayerId = "assignedPlayerId";
constexpr std::string_view kServerName = "serverName";
constexpr std::string_view kPhase = "phase";
constexpr std::string_view kMapOffer = "mapOffer";
constexpr std::string_view kMapAdmission = "mapAdmission";
constexpr std::string_view kMapAdmissionReason = "mapAdmissionReason";
constexpr std::string_view kEliminationEpoch = "ee";
constexpr std::string_view kEliminationCursor = "ec";
constexpr std::string_view kNonce = "hn";

// Field names the errors carry.
constexpr std::string_view kAssignedPlayerField = "assigned player id";
constexpr std::string_view kSequenceField = "sequence";
constexpr std::string_view kTickRateField = "tick rate";
constexpr std::string_view kSnapshotRateField = "snapshot rate";
constexpr std::string_view kPlayersPerTeamField = "players per team";
constexpr std::string_view kClientIdField = "client id";
constexpr std::string_view kSessionTokenField = "session token";
constexpr std::string_view kServerNameField = "server name";
constexpr std::string_view kPhaseField = "phase";
constexpr std::string_view kEpochField = "elimination epoch";
constexpr std::string_view kCursorField = "elimination cursor";
constexpr std::string_view kNonceField = "handshake nonce";
constexpr std::string_view kAdmissionField = "map admission";
constexpr std::string_view kAdmissionReasonField = "map admission reason";
constexpr std::string_view kConfigurationField = "server configuration";

// Player slots of a whole match: the highest assigned id a decoder takes is
// one below.
constexpr std::int64_t kPlayerSlots = 2 * kMaxPlayersPerTeam;

constexpr std::size_t kShortTextBytes = 32;
constexpr std::size_t kLongTextBytes = 128;

// A text of at most 32 bytes that `from_wire` knows; any other text is
// InvalidField naming `field` at once.
template <typename Enum>
CodecResult<Enum> read_wire_text(Decoder& decoder, std::optional<Enum> (*from_wire)(std::string_view),
                                 std::string_view field) {
  const auto text = decoder.text(kShortTextBytes);
  if (!text) return std::unexpected(text.error());
  const auto value = from_wire(*text);
  if (!value) return std::unexpected(Error::invalid_field(field));
  return *value;
}

// Everything the body map held, borrowed from the packet for one decode.
struct ConfigFields {
  std::optional<ShipCatalogueIdentity> ship_catalogue;
  std::optional<std::int64_t> epoch, cursor, tick_rate, snapshot_rate, assigned_player;
  // Fields with a plain default need no presence check: if the key is absent, the default simply
  // stays. The optional ones let check_fields tell an absent value from a received one.
  std::int64_t players_per_team = kDefaultPlayersPerTeam;
  std::optional<std::uint64_t> sequence;
  std::optional<std::string_view> nonce, phase, client_id, server_name, session_token;
  std::optional<MapOffer> map_offer;
  MapAdmission admission = MapAdmission::Pending;
  MapStatusReason admission_reason = MapStatusReason::None;
};

// Returns true once a key's value has been consumed and stored, false for a key this message does
// not define, and an error if the value cannot be read. Only the reading happens here; ranges and
// required fields wait for check_fields, so the order of the keys does not decide which of those
// errors is reported.
CodecResult<bool> read_key(ConfigFields& f, std::string_view key, Decoder& d) {
  if (key == kShipCatalogue) {
    if (auto r = ship_catalogue_identity::decode(d, f.ship_catalogue); !r) return std::unexpected(r.error());
    return true;
  }
  // Read as a signed number into 64 bits, so that a negative value reaches check_fields and is
  // refused there under the field's own name.
  if (key == kEliminationEpoch) return assign(f.epoch, d.integer());
  if (key == kEliminationCursor) return assign(f.cursor, d.integer());
  if (key == kNonce) return assign(f.nonce, d.text(HandshakeNonce::kChars));
  if (key == kPhase) return assign(f.phase, d.text(kShortTextBytes));
  if (key == kSequence) return assign(f.sequence, d.unsigned_integer());
  if (key == kTickRate) return assign(f.tick_rate, d.integer());
  if (key == kClientId) return assign(f.client_id, d.text(ClientId::kMaxBytes));
  if (key == kMapOffer) return assign_or_null(f.map_offer, d, [&d] { return decode_map_offer(d); });
  if (key == kServerName) return assign(f.server_name, d.text(kLongTextBytes));
  if (key == kSnapshotRate) return assign(f.snapshot_rate, d.integer());
  if (key == kSessionToken) return assign(f.session_token, d.text(SessionToken::kChars));
  // Unlike the phase, which is kept as raw text until the frame has closed, an unknown admission
  // text fails here, in the middle of the map.
  if (key == kMapAdmission) return assign(f.admission, read_wire_text(d, map_admission_from_wire, kAdmissionField));
  if (key == kPlayersPerTeam) return assign(f.players_per_team, d.integer());
  if (key == kAssignedPlayerId) return assign_or_null(f.assigned_player, d, [&d] { return d.integer(); });
  if (key == kMapAdmissionReason) {
    return assign(f.admission_reason, read_wire_text(d, map_status_reason_from_wire, kAdmissionReasonField));
  }
  return false;
}

// The checks after the frame has closed, in their fixed order.
CodecResult<ServerConfig> check_fields(const ConfigFields& f) {
  // This bound uses the largest possible roster, since players_per_team has not been checked yet;
  // try_new applies the tighter bound of the advertised roster. It also makes the later cast to 8
  // bits lossless, where an unchecked 256 would turn into player 0.
  if (f.assigned_player && (*f.assigned_player < 0 || *f.assigned_player >= kPlayerSlots)) {
    return std::unexpected(Error::invalid_field(kAssignedPlayerField));
  }
  const auto sequence = check_sequence(f.sequence, kSequenceField);
  if (!sequence) return std::unexpected(sequence.error());
  const auto tick_rate = check_range<std::uint16_t>(f.tick_rate, kTickRateField);
  if (!tick_rate) return std::unexpected(tick_rate.error());
  const auto snapshot_rate = check_range<std::uint16_t>(f.snapshot_rate, kSnapshotRateField);
  if (!snapshot_rate) return std::unexpected(snapshot_rate.error());
  const auto players = check_range<std::uint8_t>(f.players_per_team, kPlayersPerTeamField);
  if (!players) return std::unexpected(players.error());
  const auto client_id = check_required<ClientId>(f.client_id, kClientIdField);
  if (!client_id) return std::unexpected(client_id.error());
  const auto token = check_required<SessionToken>(f.session_token, kSessionTokenField);
  if (!token) return std::unexpected(token.error());
  // The default text is built on each call, even when a name was received. Dereferencing it
  // without a test requires kDefaultServerName to be a valid ProtocolText of at most 128 bytes;
  // the phase below relies on the same for its 32 bytes.
  const auto name = check_or_default(f.server_name, *ProtocolText<128>::try_new(kDefaultServerName), kServerNameField);
  if (!name) return std::unexpected(name.error());
  const auto phase = check_or_default(f.phase, *ProtocolText<32>::try_new(kDefaultPhase), kPhaseField);
  if (!phase) return std::unexpected(phase.error());
  // An absent epoch means 1, the value write_pairs leaves out. A received 0 passes the test below
  // and is refused only by try_new, so it is reported as the server configuration, while -1 is
  // reported as the elimination epoch.
  const std::int64_t epoch = f.epoch.value_or(1);
  if (epoch < 0) return std::unexpected(Error::invalid_field(kEpochField));
  const std::int64_t cursor = f.cursor.value_or(0);
  if (cursor < 0) return std::unexpected(Error::invalid_field(kCursorField));
  const auto nonce = check_required<HandshakeNonce>(f.nonce, kNonceField);
  if (!nonce) return std::unexpected(nonce.error());

  std::optional<std::uint8_t> assigned;
  if (f.assigned_player) assigned = static_cast<std::uint8_t>(*f.assigned_player);
  // Designated initializers must follow the declaration order of ServerConfigFields, so a member
  // moved in the struct has to be moved here too.
  const auto config = ServerConfig::try_new(ServerConfigFields{
      .session_token = *token,
      .nonce = *nonce,
      .client_id = *client_id,
      .sequence = *sequence,
      .tick_rate = *tick_rate,
      .snapshot_rate = *snapshot_rate,
      .players_per_team = *players,
      .elimination_epoch = epoch,
      .elimination_cursor = cursor,
      .map_offer = f.map_offer,
      .server_name = *name,
      .phase = *phase,
      .map_admission = f.admission,
      .map_admission_reason = f.admission_reason,
      .ship_catalogue = f.ship_catalogue,
      .assigned_player_id = assigned,
  });
  // The particular ServerConfigError is dropped: a zero tick rate that gets this far and a player
  // outside the roster both surface as the same invalid field.
  if (!config) return std::unexpected(Error::invalid_field(kConfigurationField));
  return *config;
}

// Writes the body pairs in a fixed order and stops at the first one that fails. A skipped pair is
// one the decoder can restore by itself, either as an empty optional or as a default.
CodecResult<void> write_pairs(Out& out, const ServerConfigFields& f) {
  if (f.ship_catalogue) {
    if (auto r = pair_bytes(out, kShipCatalogue, *f.ship_catalogue); !r) return r;
  }
  if (auto r = pair_unsigned(out, kSequence, f.sequence); !r) return r;
  if (auto r = pair_unsigned(out, kTickRate, f.tick_rate); !r) return r;
  if (auto r = pair_unsigned(out, kSnapshotRate, f.snapshot_rate); !r) return r;
  if (auto r = pair_unsigned(out, kPlayersPerTeam, f.players_per_team); !r) return r;
  if (auto r = pair_text(out, kClientId, f.client_id.as_str()); !r) return r;
  if (auto r = pair_text(out, kSessionToken, f.session_token.as_str()); !r) return r;
  if (f.assigned_player_id) {
    if (auto r = pair_unsigned(out, kAssignedPlayerId, *f.assigned_player_id); !r) return r;
  }
  // Must be the same default that check_fields fills in for an absent name. Were the two to
  // differ, a server using the default name would be decoded under another one.
  if (f.server_name.as_str() != kDefaultServerName) {
    if (auto r = pair_text(out, kServerName, f.server_name.as_str()); !r) return r;
  }
  if (f.phase.as_str() != kDefaultPhase) {
    if (auto r = pair_text(out, kPhase, f.phase.as_str()); !r) return r;
  }
  if (f.map_offer) {
    // The key is written by hand because encode_map_offer produces the value alone, as a nested
    // structure that none of the pair writers used here covers.
    if (auto r = out.text(kMapOffer); !r) return r;
    if (auto r = encode_map_offer(out, *f.map_offer); !r) return r;
  }
  if (f.map_admission != MapAdmission::Pending) {
    if (auto r = pair_text(out, kMapAdmission, wire_text(f.map_admission)); !r) return r;
  }
  if (f.map_admission_reason != MapStatusReason::None) {
    if (auto r = pair_text(out, kMapAdmissionReason, wire_text(f.map_admission_reason)); !r) return r;
  }
  if (f.elimination_epoch != 1) {
    // The cast keeps the value because try_new refuses an epoch below 1 and a cursor below 0. A
    // negative number would wrap to a huge unsigned one.
    if (auto r = pair_unsigned(out, kEliminationEpoch, static_cast<std::uint64_t>(f.elimination_epoch)); !r) return r;
  }
  if (f.elimination_cursor != 0) {
    if (auto r = pair_unsigned(out, kEliminationCursor, static_cast<std::uint64_t>(f.elimination_cursor)); !r) return r;
  }
  // Written unconditionally, since check_fields treats the nonce as required and has no default
  // for it.
  return pair_text(out, kNonce, f.nonce.as_str());
}

}  // namespace

std::string_view wire_text(MapAdmission admission) { return kAdmissionTexts[static_cast<std::size_t>(admission)]; }

// Yields an empty optional for a text outside the table, which read_wire_text turns into an
// invalid field error.
std::optional<MapAdmission> map_admission_from_wire(std::string_view text) {
  return from_wire_name<MapAdmission>(kAdmissionTexts, text);
}

// Checks the rules in order and returns the first one broken, so a caller sees one error even if
// several fields are wrong. The decoder goes through here as well, which gives built and received
// configurations the same rules.
std::expected<ServerConfig, ServerConfigError> ServerConfig::try_new(const ServerConfigFields& c) {
  if (c.tick_rate == 0) return std::unexpected(ServerConfigError::TickRate);
  if (c.snapshot_rate == 0) return std::unexpected(ServerConfigError::SnapshotRate);
  if (c.players_per_team < 1 || c.players_per_team > kMaxPlayersPerTeam) {
    return std::unexpected(ServerConfigError::PlayersPerTeam);
  }
  // Two teams share one range of ids starting at 0. With 5 players per team, ids 0 to 9 pass and
  // 10 is refused. The product is computed as int, so it cannot overflow the 8-bit field type.
  if (c.assigned_player_id && *c.assigned_player_id >= 2 * c.players_per_team) {
    return std::unexpected(ServerConfigError::AssignedPlayer);
  }
  if (c.elimination_epoch <= 0 || c.elimination_cursor < 0) {
    return std::unexpected(ServerConfigError::EliminationEventPosition);
  }
  // A map offer holds its rules by construction (MapOffer::try_new is where
  // ServerConfigError::MapOffer comes from).
  return ServerConfig(c);
}

// Compares just the ship catalogue, session token, map offer and elimination epoch. Two
// configurations that differ in sequence, nonce, rates, phase or elimination cursor still share an
// epoch, whereas a map offer present on one side only separates them.
bool ServerConfig::shares_replication_epoch_with(const ServerConfig& other) const {
  const auto& a = fields_;
  const auto& b = other.fields_;
  return a.ship_catalogue == b.ship_catalogue && a.session_token == b.session_token && a.map_offer == b.map_offer &&
         a.elimination_epoch == b.elimination_epoch;
}

CodecResult<Out> ServerConfigPacketCodec::encode(const ServerConfig& config) {
  Out out;
  if (auto r = write_message_start(out, kKind); !r) return std::unexpected(r.error());
  if (auto r = write_pairs(out, config.fields()); !r) return std::unexpected(r.error());
  if (auto r = write_message_end(out); !r) return std::unexpected(r.error());
  return out;
}

CodecResult<ServerConfig> ServerConfigPacketCodec::decode(std::span<const std::uint8_t> packet) {
  ConfigFields fields;
  auto on_key = [&fields](std::string_view key, Decoder& d) { return read_key(fields, key, d); };
  const MessageBounds bounds{.datagram = kMessageCapacity, .kind_text = kKindBytes};
  if (auto r = decode_message(packet, kKind, bounds, on_key); !r) return std::unexpected(r.error());
  // Runs only after the whole message was read without error, so a missing field is reported for a
  // complete frame and not for a truncated one.
  return check_fields(fields);
}

// Reads no further than the kind, so true says nothing about the body, which decode may still
// refuse. A different kind is a plain false; errors are kept for packets whose opening cannot be
// read.
CodecResult<bool> ServerConfigPacketCodec::has_message_kind(std::span<const std::uint8_t> packet) {
  auto reader = open_message(packet, kMessageCapacity);
  if (!reader) return std::unexpected(reader.error());
  const auto has_kind = reader->decoder.next_element(reader->outer);
  if (!has_kind) return std::unexpected(has_kind.error());
  // A message without a kind is an error here, where decode_kind of the replication framing
  // reports it as a wrong kind.
  if (!*has_kind) return std::unexpected(Error::missing_field("message kind"));
  const auto text = reader->decoder.text(kKindTextBytes);
  if (!text) return std::unexpected(text.error());
  return *text == kKind;
}

// A configuration without an assigned player is logged as player=0. The 8-bit numbers go through
// std::to_string, which prints them as digits and not as characters.
std::string client_connected_line(const ServerConfigFields& fields) {
  return "[network] client connected id=" + std::string(fields.client_id.as_str()) +
         " player=" + std::to_string(fields.assigned_player_id.value_or(0)) +
         " tickRate=" + std::to_string(fields.tick_rate) + " snapshotRate=" + std::to_string(fields.snapshot_rate) +
         " playersPerTeam=" + std::to_string(fields.players_per_team) + " phase=" + std::string(fields.phase.as_str()) +
         " protocol=" + std::to_string(kProtocolVersion);
}

}  // namespace qorv_protocol
