/*
 * Encodes and decodes the client's control messages: map status, heartbeat, lobby command and
 * elimination acknowledgement, which share one header and differ in their body. Decoding finds the
 * kind, collects the known keys into one set of optional slots, and then lets the kind decide
 * which slots are required, checked or ignored; the end of the message is checked last. Encoding
 * runs the other way: the body's variant alternative selects the kind text, the header pairs
 * follow, and a visitor adds the body's own pairs. Both directions use the same key constants, so
 * a key changed there changes for reading and writing alike.
 */
#include "qorv_protocol/client_control_packet.h"

#include <limits>
#include <string_view>

#include "qorv_protocol/client_packet_kind.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/pair_writers.h"

namespace qorv_protocol {

namespace {

using Packet = ClientControlPacket;
using Error = ProtocolCodecError;

// Wire keys; they are also the field names the errors carry.
constexpr std::string_view kSequence = "sequence";
constexpr std::string_view kClientId = "clientId";
constexpr std::string_view kSessionToken = "st";
constexpr std::string_view kReady = "ready";
constexpr std::string_view kPreferredTeam = "preferredTeam";
constexpr std::string_view kPreferredShipFrame = "preferredShipFrame";
constexpr std::string_view kEpoch = "e";
constexpr std::string_view kEventSequence = "q";
constexpr std::string_view kGameplayDigest = "gameplaySha256";
constexpr std::string_view kArtifactDigest = "artifactSha256";
constexpr std::string_view kStatus = "status";
constexpr std::string_view kReason = "reason";

// Every known key of every control kind, borrowed from the packet for the
// length of one decode. Each key is read and type-checked whatever the kind;
// the kind then ignores the keys that are not its own.
struct ControlFields {
  std::optional<std::uint64_t> sequence;
  // Epoch and event sequence are read signed, so a negative number gets through the read and is
  // refused by check_elimination_ack under its own key; for the other kinds it is ignored.
  std::optional<std::int64_t> epoch;
  std::optional<std::int64_t> event_sequence;
  std::optional<std::string_view> client_id;
  std::optional<std::string_view> session_token;
  std::optional<std::string_view> gameplay_digest;
  std::optional<std::string_view> artifact_digest;
  std::optional<std::string_view> status;
  std::optional<std::string_view> reason;
  std::optional<std::string_view> preferred_team;
  // Optional, because a lobby command that leaves out "ready" differs from one that sends false.
  std::optional<bool> ready;
  // Needs no optional: the only value accepted on the wire is 1, so an absent key and false mean
  // the same.
  bool preferred_ship_frame = false;

  static CodecResult<ControlFields> decode(Decoder& decoder);
};

// Reads a known key's value into its slot; a key seen before is refused
// before its value is read.
template <typename T, typename Read>
CodecResult<bool> read_once(std::optional<T>& slot, std::string_view key, Read read) {
  // The value is passed as a callable, not as a result, so that this test runs while the value is
  // still unread. A second "q", for example, ends the decode as an invalid field "q", even in a
  // heartbeat, which has no use for it.
  if (slot) return std::unexpected(Error::invalid_field(key));
  const auto value = read();
  if (!value) return std::unexpected(value.error());
  slot = *value;
  return true;
}

// Checks only what can be told without the kind: value types, text lengths, repeats, and the
// single allowed value of the ship frame key. Missing keys are no error here; their slots stay
// empty for check_packet to judge.
CodecResult<ControlFields> ControlFields::decode(Decoder& decoder) {
  ControlFields fields;
  // Only whether this holds a value matters, not the bool inside; it marks that the key has been
  // read.
  std::optional<bool> ship_frame_seen;
  // Makes a reader for a text of at most max bytes. The reader refers to the decoder, so it may
  // only be used while this call runs.
  auto text = [&decoder](std::size_t max) { return [&decoder, max] { return decoder.text(max); }; };
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == kSequence) return read_once(fields.sequence, key, [&d] { return d.unsigned_integer(); });
    if (key == kClientId) return read_once(fields.client_id, key, text(ClientId::kMaxBytes));
    if (key == kSessionToken) return read_once(fields.session_token, key, text(SessionToken::kChars));
    if (key == kReady) return read_once(fields.ready, key, [&d] { return d.boolean(); });
    if (key == kPreferredTeam) return read_once(fields.preferred_team, key, text(ProtocolText<32>::kMaxBytes));
    if (key == kPreferredShipFrame) {
      if (ship_frame_seen) return std::unexpected(Error::invalid_field(key));
      const auto value = d.unsigned_integer();
      if (!value) return std::unexpected(value.error());
      // A 0 is refused rather than taken as "no preference"; a sender without the preference
      // leaves the key out, as BodyWriter does.
      if (*value != 1) return std::unexpected(Error::invalid_field(key));
      ship_frame_seen = true;
      fields.preferred_ship_frame = true;
      return true;
    }
    if (key == kEpoch) return read_once(fields.epoch, key, [&d] { return d.integer(); });
    if (key == kEventSequence) return read_once(fields.event_sequence, key, [&d] { return d.integer(); });
    if (key == kGameplayDigest) return read_once(fields.gameplay_digest, key, text(Sha256Digest::kChars));
    if (key == kArtifactDigest) return read_once(fields.artifact_digest, key, text(Sha256Digest::kChars));
    // The bounds limit only the length. Whether the word is a known status or reason is decided in
    // check_map_status, so an unknown short word passes in the other kinds, while one that is too
    // long fails in all of them.
    if (key == kStatus) return read_once(fields.status, key, text(16));
    if (key == kReason) return read_once(fields.reason, key, text(32));
    return false;
  };
  if (auto r = read_map(decoder, kMessageKeyBytes, on_key); !r) return std::unexpected(r.error());
  return fields;
}

// Header checks run in the order sequence, client id, session token, each one first for presence
// and then for value.
CodecResult<ControlHeader> check_header(const ControlFields& fields) {
  if (!fields.sequence) return std::unexpected(Error::missing_field(kSequence));
  // The range test must come before the cast to 32 bits below: 4,294,967,296 would otherwise
  // become 0, which is itself outside the allowed range.
  if (*fields.sequence == 0 || *fields.sequence > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error::invalid_field(kSequence));
  }
  if (!fields.client_id) return std::unexpected(Error::missing_field(kClientId));
  const auto client_id = ClientId::try_new(*fields.client_id);
  if (!client_id) return std::unexpected(Error::invalid_field(kClientId));
  if (!fields.session_token) return std::unexpected(Error::missing_field(kSessionToken));
  const auto token = SessionToken::try_new(*fields.session_token);
  if (!token) return std::unexpected(Error::invalid_field(kSessionToken));
  return ControlHeader{static_cast<std::uint32_t>(*fields.sequence), *client_id, *token};
}

// The key is passed in so that both digests share these checks and the error still names the one
// at fault.
CodecResult<Sha256Digest> check_digest(const std::optional<std::string_view>& text, std::string_view key) {
  if (!text) return std::unexpected(Error::missing_field(key));
  const auto digest = Sha256Digest::try_new(*text);
  if (!digest) return std::unexpected(Error::invalid_field(key));
  return *digest;
}

CodecResult<Packet::Body> check_map_status(const ControlFields& fields) {
  const auto gameplay = check_digest(fields.gameplay_digest, kGameplayDigest);
  if (!gameplay) return std::unexpected(gameplay.error());
  const auto artifact = check_digest(fields.artifact_digest, kArtifactDigest);
  if (!artifact) return std::unexpected(artifact.error());
  if (!fields.status) return std::unexpected(Error::missing_field(kStatus));
  const auto status = map_status_kind_from_wire(*fields.status);
  if (!status) return std::unexpected(Error::invalid_field(kStatus));
  // An absent reason becomes None, matching the encoder, which leaves the key out for None. A
  // reason that is present must parse.
  auto reason = MapStatusReason::None;
  if (fields.reason) {
    const auto parsed = map_status_reason_from_wire(*fields.reason);
    if (!parsed) return std::unexpected(Error::invalid_field(kReason));
    reason = *parsed;
  }
  return Packet::MapStatus{*gameplay, *artifact, *status, reason};
}

CodecResult<Packet::Body> check_elimination_ack(const ControlFields& fields) {
  if (!fields.epoch) return std::unexpected(Error::missing_field(kEpoch));
  // Epochs start at 1 while event sequences start at 0, so "e" 1 with "q" 0 is the lowest pair
  // accepted. These tests also make the casts to unsigned below keep the value; -1 would turn into
  // 2^64 - 1.
  if (*fields.epoch < 1) return std::unexpected(Error::invalid_field(kEpoch));
  if (!fields.event_sequence) return std::unexpected(Error::missing_field(kEventSequence));
  if (*fields.event_sequence < 0) return std::unexpected(Error::invalid_field(kEventSequence));
  return Packet::EliminationAcknowledgement{static_cast<std::uint64_t>(*fields.epoch),
                                            static_cast<std::uint64_t>(*fields.event_sequence)};
}

// The kind's checks in its own order; the first failure is reported.
CodecResult<Packet> check_packet(ClientPacketKind kind, const ControlFields& fields) {
  // The lobby command has its own branch because of its check order: with a bad team text and no
  // sequence, the error names "preferredTeam", not "sequence". All its body fields are optional.
  if (kind == ClientPacketKind::LobbyCommand) {
    // The team text is checked before the header.
    std::optional<ProtocolText<32>> team;
    if (fields.preferred_team) {
      team = ProtocolText<32>::try_new(*fields.preferred_team);
      if (!team) return std::unexpected(Error::invalid_field(kPreferredTeam));
    }
    const auto header = check_header(fields);
    if (!header) return std::unexpected(header.error());
    return Packet{*header, Packet::LobbyCommand{fields.ready, team, fields.preferred_ship_frame}};
  }
  const auto header = check_header(fields);
  if (!header) return std::unexpected(header.error());
  // Starts as a heartbeat, which has no fields to check; the two kinds below replace it with their
  // checked body or with an error.
  CodecResult<Packet::Body> body = Packet::Heartbeat{};
  if (kind == ClientPacketKind::MapStatus) body = check_map_status(fields);
  if (kind == ClientPacketKind::EliminationAcknowledgement) body = check_elimination_ack(fields);
  if (!body) return std::unexpected(body.error());
  return Packet{*header, *body};
}

// Derives the kind from the body held, so the two cannot disagree in an encoded packet. A new body
// alternative needs an overload here and in BodyWriter, or std::visit does not compile.
ClientPacketKind kind_of(const Packet::Body& body) {
  struct Kinds {
    ClientPacketKind operator()(const Packet::MapStatus&) const { return ClientPacketKind::MapStatus; }
    ClientPacketKind operator()(const Packet::Heartbeat&) const { return ClientPacketKind::Heartbeat; }
    ClientPacketKind operator()(const Packet::LobbyCommand&) const { return ClientPacketKind::LobbyCommand; }
    ClientPacketKind operator()(const Packet::EliminationAcknowledgement&) const {
      return ClientPacketKind::EliminationAcknowledgement;
    }
  };
  return std::visit(Kinds{}, body);
}

using PacketEncoder = Encoder<kMessageCapacity>;

// Writes the pairs that follow the header, into an encoder it only refers to and which must
// outlive it. Optional values that are not set leave no pair behind, so decoding gives back the
// same unset state.
struct BodyWriter {
  PacketEncoder& out;

  CodecResult<void> operator()(const Packet::Heartbeat&) const { return {}; }

  CodecResult<void> operator()(const Packet::LobbyCommand& command) const {
    if (command.ready) {
      if (auto r = pair_bool(out, kReady, *command.ready); !r) return r;
    }
    if (command.preferred_team) {
      if (auto r = pair_text(out, kPreferredTeam, command.preferred_team->as_str()); !r) return r;
    }
    // Written only when true and always as 1, since the decoder refuses any other number.
    if (command.preferred_ship_frame) return pair_unsigned(out, kPreferredShipFrame, 1);
    return {};
  }

  CodecResult<void> operator()(const Packet::EliminationAcknowledgement& ack) const {
    if (auto r = pair_unsigned(out, kEpoch, ack.epoch); !r) return r;
    return pair_unsigned(out, kEventSequence, ack.sequence);
  }

  CodecResult<void> operator()(const Packet::MapStatus& status) const {
    if (auto r = pair_text(out, kGameplayDigest, status.gameplay_digest.as_str()); !r) return r;
    if (auto r = pair_text(out, kArtifactDigest, status.artifact_digest.as_str()); !r) return r;
    if (auto r = pair_text(out, kStatus, wire_text(status.status)); !r) return r;
    if (status.reason != MapStatusReason::None) return pair_text(out, kReason, wire_text(status.reason));
    return {};
  }
};

}  // namespace

// The order of the writes is the order on the wire: start with the kind text, three header pairs,
// body pairs, end. The first failure is returned in place of the encoder.
CodecResult<PacketEncoder> ClientControlPacketCodec::encode(const Packet& packet) {
  PacketEncoder out;
  if (auto r = write_message_start(out, kind_text(kind_of(packet.body))); !r) return std::unexpected(r.error());
  if (auto r = pair_unsigned(out, kSequence, packet.header.sequence); !r) return std::unexpected(r.error());
  if (auto r = pair_text(out, kClientId, packet.header.client_id.as_str()); !r) return std::unexpected(r.error());
  if (auto r = pair_text(out, kSessionToken, packet.header.session_token.as_str()); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = std::visit(BodyWriter{out}, packet.body); !r) return std::unexpected(r.error());
  if (auto r = write_message_end(out); !r) return std::unexpected(r.error());
  return out;
}

CodecResult<Packet> ClientControlPacketCodec::decode(std::span<const std::uint8_t> packet) {
  auto reader = open_message(packet, kMessageCapacity);
  if (!reader) return std::unexpected(reader.error());
  Decoder& decoder = reader->decoder;
  // A missing kind or body is malformed here, not a missing field.
  const auto has_kind = decoder.next_element(reader->outer);
  if (!has_kind) return std::unexpected(has_kind.error());
  if (!*has_kind) return std::unexpected(Error::malformed());
  const auto text = decoder.text(kKindTextBytes);
  if (!text) return std::unexpected(text.error());
  const auto has_body = decoder.next_element(reader->outer);
  if (!has_body) return std::unexpected(has_body.error());
  if (!*has_body) return std::unexpected(Error::malformed());

  // Only the four control kinds are compared, so the text of any other client packet kind ends as
  // a wrong message kind before its body is read.
  std::optional<ClientPacketKind> kind;
  for (const auto candidate : {ClientPacketKind::MapStatus, ClientPacketKind::Heartbeat,
                               ClientPacketKind::LobbyCommand, ClientPacketKind::EliminationAcknowledgement}) {
    if (*text == kind_text(candidate)) kind = candidate;
  }
  if (!kind) return std::unexpected(Error::wrong_message_kind());

  const auto fields = ControlFields::decode(decoder);
  if (!fields) return std::unexpected(fields.error());
  // The result is kept until the message is closed: a field error is reported ahead of a fault in
  // the ending, and a packet with good fields is still refused when finish_message fails.
  auto result = check_packet(*kind, *fields);
  if (!result) return result;
  if (auto closed = finish_message(*reader); !closed) return std::unexpected(closed.error());
  return result;
}

}  // namespace qorv_protocol
