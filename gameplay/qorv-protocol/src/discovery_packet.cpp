/*
 * Encodes and decodes the discovery query and the advertisement, two messages that share a framing
 * and a sequence and nonce pair. Encoding writes a message start, the key and value pairs, and a
 * message end into a fixed-capacity buffer. Decoding runs in two passes: a key callback first
 * collects raw optional values while the body map is read, then the fields are checked in a fixed
 * order and the result is built. Structural errors are therefore reported before field errors, and
 * the order of keys in the packet does not decide which field error is returned.
 */
#include "qorv_protocol/discovery_packet.h"

#include <limits>

#include "message_fields.h"
#include "qorv_protocol/pair_writers.h"

namespace qorv_protocol {

namespace {

using Error = ProtocolCodecError;
using Out = Encoder<kMessageCapacity>;
using namespace message_fields;

constexpr std::string_view kQueryKind = "discovery-query";
constexpr std::string_view kAdvertisementKind = "discovery-advertisement";

// These keys are the wire format, shared by the encoders and decoders below. They are kept apart
// from the error names because the spellings differ, as in "protocolVersion" and "protocol
// version".
constexpr std::string_view kSequence = "sequence";
constexpr std::string_view kNonce = "nonce";
constexpr std::string_view kProtocolVersionKey = "protocolVersion";
constexpr std::string_view kBuildId = "buildId";
constexpr std::string_view kServerId = "serverId";
constexpr std::string_view kServerName = "serverName";
constexpr std::string_view kJoinPort = "joinPort";
constexpr std::string_view kPhase = "phase";
constexpr std::string_view kArenaId = "arenaId";
constexpr std::string_view kArenaGameplayDigest = "arenaGameplaySha256";
constexpr std::string_view kHumanPlayers = "humanPlayers";
constexpr std::string_view kMaxPlayers = "maxPlayers";
constexpr std::string_view kMapOffer = "mapOffer";

// Field names the errors carry.
constexpr std::string_view kSequenceField = "sequence";
constexpr std::string_view kNonceField = "nonce";
constexpr std::string_view kProtocolVersionField = "protocol version";
constexpr std::string_view kBuildIdField = "build id";
constexpr std::string_view kServerIdField = "server id";
constexpr std::string_view kServerNameField = "server name";
constexpr std::string_view kJoinPortField = "join port";
constexpr std::string_view kPhaseField = "phase";
constexpr std::string_view kArenaIdField = "arena id";
constexpr std::string_view kArenaDigestField = "arena gameplay sha256";
constexpr std::string_view kHumanPlayersField = "human players";
constexpr std::string_view kMaxPlayersField = "max players";
constexpr std::string_view kAdvertisementField = "discovery advertisement";

// Byte limits handed to Decoder::text(), so a longer value fails with a capacity error while the
// map is being read. They match the ProtocolText sizes used in the later checks and must change
// together with them.
constexpr std::size_t kShortTextBytes = 32;
constexpr std::size_t kMediumTextBytes = 64;
constexpr std::size_t kLongTextBytes = 128;

// A nonce: missing is MissingField, above 32 bits InvalidField.
CodecResult<std::uint32_t> check_nonce(const std::optional<std::uint64_t>& nonce) {
  if (!nonce) return std::unexpected(Error::missing_field(kNonceField));
  // The nonce is read as 64 bits so that 4294967296 is refused here under its own name instead of
  // being cut to 0 by the cast.
  if (*nonce > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(Error::invalid_field(kNonceField));
  return static_cast<std::uint32_t>(*nonce);
}

// Reads the body map with keys of at most 32 bytes, then closes the frame.
template <typename OnKey>
CodecResult<void> read_body(std::span<const std::uint8_t> packet, std::string_view kind, OnKey&& on_key) {
  // The kind is handed over with the packet, so a query and an advertisement cannot be mistaken
  // for each other before their keys are read.
  auto reader = DiscoveryPacketCodec::begin_decode(packet, kind);
  if (!reader) return std::unexpected(reader.error());
  if (auto body = read_map(reader->decoder, kMessageKeyBytes, on_key); !body) return body;
  // Must come last, once the body map has been read to its end, because it works on the same
  // reader and its cursor.
  return finish_message(*reader);
}

}  // namespace

CodecResult<MessageReader> DiscoveryPacketCodec::begin_decode(std::span<const std::uint8_t> packet,
                                                              std::string_view kind) {
  // The datagram bound is the capacity of the Out encoder, so both directions keep to the same
  // size limit.
  return begin_message(packet, kind, MessageBounds{.datagram = kMessageCapacity, .kind_text = kKindTextBytes});
}

CodecResult<Out> DiscoveryPacketCodec::encode_query(const DiscoveryQuery& query) {
  Out out;
  if (auto r = write_message_start(out, kQueryKind); !r) return std::unexpected(r.error());
  if (auto r = pair_unsigned(out, kSequence, query.sequence); !r) return std::unexpected(r.error());
  if (auto r = pair_unsigned(out, kNonce, query.nonce); !r) return std::unexpected(r.error());
  // The version is left out when it equals kProtocolVersion, and decode_query() fills in that
  // constant when the key is absent. Changing the constant therefore changes what a query without
  // the key means, so both ends must agree on it.
  if (query.protocol_version != kProtocolVersion) {
    if (auto r = pair_integer(out, kProtocolVersionKey, query.protocol_version); !r) return std::unexpected(r.error());
  }
  // The same shortening for the build id. For a round trip, the build_id of a default-constructed
  // DiscoveryQuery has to equal kShippingBuildId, because decode_query() falls back on that
  // member.
  if (query.build_id.as_str() != kShippingBuildId) {
    if (auto r = pair_text(out, kBuildId, query.build_id.as_str()); !r) return std::unexpected(r.error());
  }
  if (auto r = write_message_end(out); !r) return std::unexpected(r.error());
  return out;
}

CodecResult<DiscoveryQuery> DiscoveryPacketCodec::decode_query(std::span<const std::uint8_t> packet) {
  // Optionals keep a key that never came apart from a value of 0, so the checks below can report a
  // missing field.
  std::optional<std::uint64_t> sequence, nonce;
  // Starts at the value the encoder omits, so an absent key needs no later check. For that reason
  // it is read straight into 32 bits, while the advertisement collects 64 bits and narrows
  // afterwards.
  std::int32_t protocol_version = kProtocolVersion;
  std::optional<std::string_view> build_id;
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == kSequence) return assign(sequence, d.unsigned_integer());
    if (key == kNonce) return assign(nonce, d.unsigned_integer());
    if (key == kProtocolVersionKey) return assign(protocol_version, read_i32(d, kProtocolVersionField));
    if (key == kBuildId) return assign(build_id, d.text(kMediumTextBytes));
    // False marks a key this message does not know, as opposed to an error, which would end the
    // decode.
    return false;
  };
  if (auto r = read_body(packet, kQueryKind, on_key); !r) return std::unexpected(r.error());

  const auto checked_sequence = check_sequence(sequence, kSequenceField);
  if (!checked_sequence) return std::unexpected(checked_sequence.error());
  const auto checked_nonce = check_nonce(nonce);
  if (!checked_nonce) return std::unexpected(checked_nonce.error());
  // Created before the build id check because its default build_id is the fallback passed to
  // check_or_default().
  DiscoveryQuery query;
  const auto build = check_or_default<ProtocolText<64>>(build_id, query.build_id, kBuildIdField);
  if (!build) return std::unexpected(build.error());
  query.sequence = *checked_sequence;
  query.nonce = *checked_nonce;
  query.protocol_version = protocol_version;
  query.build_id = *build;
  return query;
}

// Writes the version and build id even when they equal the defaults, unlike encode_query(),
// because decode_advertisement() requires them. The caller must supply a nonzero join_port and
// max_players, and human_players no larger than max_players: the decoder refuses anything else.
CodecResult<Out> DiscoveryPacketCodec::encode_advertisement(const DiscoveryAdvertisement& a) {
  Out out;
  // The steps share one result type inside the lambda, so an error can be returned as it is and is
  // converted once below.
  auto write = [&]() -> CodecResult<void> {
    if (auto r = write_message_start(out, kAdvertisementKind); !r) return r;
    if (auto r = pair_unsigned(out, kSequence, a.sequence); !r) return r;
    if (auto r = pair_unsigned(out, kNonce, a.nonce); !r) return r;
    if (auto r = pair_integer(out, kProtocolVersionKey, a.protocol_version); !r) return r;
    if (auto r = pair_text(out, kBuildId, a.build_id.as_str()); !r) return r;
    if (auto r = pair_text(out, kServerId, a.server_id.as_str()); !r) return r;
    if (auto r = pair_text(out, kServerName, a.server_name.as_str()); !r) return r;
    if (auto r = pair_unsigned(out, kJoinPort, a.join_port); !r) return r;
    if (auto r = pair_text(out, kPhase, a.phase.as_str()); !r) return r;
    if (auto r = pair_text(out, kArenaId, a.arena_id.as_str()); !r) return r;
    if (auto r = pair_text(out, kArenaGameplayDigest, a.arena_gameplay_digest.as_str()); !r) return r;
    if (auto r = pair_unsigned(out, kHumanPlayers, a.human_players); !r) return r;
    if (auto r = pair_unsigned(out, kMaxPlayers, a.max_players); !r) return r;
    // Without an offer the key is not written at all, and the decoder then leaves its optional
    // empty. The key is written by hand here because encode_map_offer() writes the value itself.
    if (a.map_offer) {
      if (auto r = out.text(kMapOffer); !r) return r;
      if (auto r = encode_map_offer(out, *a.map_offer); !r) return r;
    }
    return write_message_end(out);
  };
  if (auto r = write(); !r) return std::unexpected(r.error());
  return out;
}

CodecResult<DiscoveryAdvertisement> DiscoveryPacketCodec::decode_advertisement(std::span<const std::uint8_t> packet) {
  std::optional<std::uint64_t> sequence, nonce;
  // Collected as signed 64-bit numbers so that an out-of-range value survives reading and is
  // refused later under its field name. A join port of 70000 or -1 passes integer() and then fails
  // check_range<std::uint16_t>().
  std::optional<std::int64_t> protocol_version, join_port, human_players, max_players;
  // These views point into packet, which must stay alive until the checks below have used them.
  std::optional<std::string_view> build_id, server_id, server_name, phase, arena_id, arena_digest;
  std::optional<MapOffer> map_offer;
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == kSequence) return assign(sequence, d.unsigned_integer());
    if (key == kNonce) return assign(nonce, d.unsigned_integer());
    if (key == kProtocolVersionKey) return assign(protocol_version, d.integer());
    if (key == kJoinPort) return assign(join_port, d.integer());
    if (key == kHumanPlayers) return assign(human_players, d.integer());
    if (key == kMaxPlayers) return assign(max_players, d.integer());
    if (key == kBuildId) return assign(build_id, d.text(kMediumTextBytes));
    // A SHA-256 digest in hexadecimal is 64 characters, so it just fits this limit. Whether the
    // text is a proper digest is left to the Sha256Digest check.
    if (key == kArenaGameplayDigest) return assign(arena_digest, d.text(kMediumTextBytes));
    if (key == kServerId) return assign(server_id, d.text(kLongTextBytes));
    if (key == kServerName) return assign(server_name, d.text(kLongTextBytes));
    if (key == kArenaId) return assign(arena_id, d.text(kLongTextBytes));
    if (key == kPhase) return assign(phase, d.text(kShortTextBytes));
    // Passed as a callable, not as a finished result like the other keys, so assign_or_null()
    // decides whether the offer decoder runs.
    if (key == kMapOffer) return assign_or_null(map_offer, d, [&d] { return decode_map_offer(d); });
    return false;
  };
  if (auto r = read_body(packet, kAdvertisementKind, on_key); !r) return std::unexpected(r.error());

  // From here on the first failing check decides the error, so reordering these blocks changes
  // which error a packet with several bad fields gets.
  const auto checked_sequence = check_sequence(sequence, kSequenceField);
  if (!checked_sequence) return std::unexpected(checked_sequence.error());
  const auto checked_nonce = check_nonce(nonce);
  if (!checked_nonce) return std::unexpected(checked_nonce.error());
  const auto version = check_range<std::int32_t>(protocol_version, kProtocolVersionField);
  if (!version) return std::unexpected(version.error());
  const auto build = check_required<ProtocolText<64>>(build_id, kBuildIdField);
  if (!build) return std::unexpected(build.error());
  const auto id = check_required<ProtocolText<128>>(server_id, kServerIdField);
  if (!id) return std::unexpected(id.error());
  const auto name = check_required<ProtocolText<128>>(server_name, kServerNameField);
  if (!name) return std::unexpected(name.error());
  const auto port = check_range<std::uint16_t>(join_port, kJoinPortField);
  if (!port) return std::unexpected(port.error());
  const auto checked_phase = check_required<ProtocolText<32>>(phase, kPhaseField);
  if (!checked_phase) return std::unexpected(checked_phase.error());
  const auto arena = check_required<ProtocolText<128>>(arena_id, kArenaIdField);
  if (!arena) return std::unexpected(arena.error());
  const auto digest = check_required<Sha256Digest>(arena_digest, kArenaDigestField);
  if (!digest) return std::unexpected(digest.error());
  const auto humans = check_range<std::uint8_t>(human_players, kHumanPlayersField);
  if (!humans) return std::unexpected(humans.error());
  const auto maximum = check_range<std::uint8_t>(max_players, kMaxPlayersField);
  if (!maximum) return std::unexpected(maximum.error());
  // Rules that the single range checks cannot express. With a maximum of 4, 4 humans pass and 5
  // are refused. The error names the advertisement as a whole, since a mismatch between two counts
  // belongs to neither field alone.
  if (*port == 0 || *maximum == 0 || *humans > *maximum) {
    return std::unexpected(Error::invalid_field(kAdvertisementField));
  }
  return DiscoveryAdvertisement{
      .sequence = *checked_sequence,
      .nonce = *checked_nonce,
      .protocol_version = *version,
      .build_id = *build,
      .server_id = *id,
      .server_name = *name,
      .join_port = *port,
      .phase = *checked_phase,
      .arena_id = *arena,
      .arena_gameplay_digest = *digest,
      .human_players = *humans,
      .max_players = *maximum,
      .map_offer = map_offer,
  };
}

}  // namespace qorv_protocol
