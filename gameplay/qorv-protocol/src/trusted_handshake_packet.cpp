/*
 * Writes and reads the trusted form of the handshake message. Decoding runs in two stages:
 * read_key collects raw values into HandshakeFields as the frame is walked, and check_fields then
 * validates them together and builds the packet, so the order of keys on the wire does not affect
 * which field error is reported first. Encoding writes the pairs in one fixed order and leaves out
 * optional values that are absent.
 */
#include "qorv_protocol/trusted_handshake_packet.h"

#include "message_fields.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/pair_writers.h"

namespace qorv_protocol {

namespace {

using Error = ProtocolCodecError;
using Out = Encoder<kDatagramCapacity>;
using Packet = TrustedHandshakePacket;
using namespace message_fields;

constexpr std::string_view kKind = "handshake";

constexpr std::string_view kSequence = "sequence";
constexpr std::string_view kBuildId = "buildId";
constexpr std::string_view kShipCatalogue = "sc";
constexpr std::string_view kNonce = "hn";
constexpr std::string_view kRequestedSession = "requestedSession";
constexpr std::string_view kProtocolVersionKey = "protocolVersion";
constexpr std::string_view kReconnectToken = "reconnectToken";
constexpr std::string_view kPreferredTeam = "preferredTeam";
constexpr std::string_view kPacketProfile = "pp";
// Keys only an official handshake carries.
constexpr std::string_view kOfficialOnlyKeys[] = {"jt", "ck", "ap", "ac"};

// Field names the errors carry.
constexpr std::string_view kProfileField = "packet profile";
constexpr std::string_view kSequenceField = "sequence";
constexpr std::string_view kBuildIdField = "build id";
constexpr std::string_view kNonceField = "handshake nonce";
constexpr std::string_view kRequestedSessionField = "requested session";
constexpr std::string_view kProtocolVersionField = "protocol version";
constexpr std::string_view kReconnectTokenField = "reconnect token";
constexpr std::string_view kPreferredTeamField = "preferred team";

// These limits bound the raw text while it is read; check_fields then applies ProtocolText<32> to
// the preferred team and ProtocolText<64> to the build id. Change the matching numbers together,
// or one stage will refuse what the other accepts.
constexpr std::size_t kShortTextBytes = 32;
constexpr std::size_t kBuildIdBytes = 64;

// Everything the body map held, borrowed from the packet for one decode.
struct HandshakeFields {
  std::optional<ShipCatalogueIdentity> ship_catalogue;
  std::optional<std::string_view> nonce, build_id, preferred_team, reconnect_token, requested_session;
  // The default stands when the key is absent, so a packet without it passes the profile check.
  // The encoder relies on this, as it never writes that key.
  std::string_view profile = kTrustedPacketProfile;
  bool official_value = false;  // an official-only key carried something other than null
  std::optional<std::uint64_t> sequence;
  // Starts at the current version because write_pairs omits the key when the version equals it.
  std::int32_t protocol_version = kProtocolVersion;
};

bool is_official_only(std::string_view key) {
  for (const std::string_view official : kOfficialOnlyKeys) {
    if (key == official) return true;
  }
  return false;
}

// Consumes the value that belongs to the key and stores it without judging whether the handshake
// as a whole is valid. A result of false means the key is not known here and its value has not
// been read.
CodecResult<bool> read_key(HandshakeFields& f, std::string_view key, Decoder& d) {
  if (key == kShipCatalogue) {
    if (auto r = ship_catalogue_identity::decode(d, f.ship_catalogue); !r) return std::unexpected(r.error());
    return true;
  }
  if (key == kNonce) return assign(f.nonce, d.text(HandshakeNonce::kChars));
  if (key == kPacketProfile) return assign(f.profile, d.text(kShortTextBytes));
  if (is_official_only(key)) {
    // Null is accepted and ignored; any other value is skipped and marks
    // the handshake as breaking the profile.
    if (d.peek() != cbor::kNull) f.official_value = true;
    // Peeking leaves the value in place, so it has to be skipped even when it is null; otherwise
    // the decoder would take it for the next key.
    if (auto r = d.skip_at_depth(0); !r) return std::unexpected(r.error());
    return true;
  }
  if (key == kBuildId) return assign(f.build_id, d.text(kBuildIdBytes));
  if (key == kSequence) return assign(f.sequence, d.unsigned_integer());
  if (key == kPreferredTeam) return assign_text_or_null(f.preferred_team, d, kShortTextBytes);
  if (key == kReconnectToken) return assign_text_or_null(f.reconnect_token, d, SessionToken::kChars);
  if (key == kProtocolVersionKey) return assign(f.protocol_version, read_i32(d, kProtocolVersionField));
  if (key == kRequestedSession) return assign_text_or_null(f.requested_session, d, RequestedSession::kMaxBytes);
  return false;
}

// The checks after the frame has closed, in their fixed order.
CodecResult<Packet> check_fields(const HandshakeFields& f) {
  // The profile is judged before any other field, so a handshake with a non-null "jt" and no
  // sequence reports the packet profile, not the sequence. The ship catalogue has no check in this
  // function and is passed on as read_key stored it.
  if (f.profile != kTrustedPacketProfile || f.official_value) {
    return std::unexpected(Error::invalid_field(kProfileField));
  }
  const auto sequence = check_sequence(f.sequence, kSequenceField);
  if (!sequence) return std::unexpected(sequence.error());
  const auto build_id = check_required<ProtocolText<64>>(f.build_id, kBuildIdField);
  if (!build_id) return std::unexpected(build_id.error());
  const auto nonce = check_required<HandshakeNonce>(f.nonce, kNonceField);
  if (!nonce) return std::unexpected(nonce.error());
  // Kept as received: 0..128 bytes of UTF-8, no further rule.
  const auto requested_session = check_optional<RequestedSession>(f.requested_session, kRequestedSessionField);
  if (!requested_session) return std::unexpected(requested_session.error());
  const auto reconnect_token = check_optional<SessionToken>(f.reconnect_token, kReconnectTokenField);
  if (!reconnect_token) return std::unexpected(reconnect_token.error());
  const auto preferred_team = check_optional<ProtocolText<32>>(f.preferred_team, kPreferredTeamField);
  if (!preferred_team) return std::unexpected(preferred_team.error());
  return Packet{
      .sequence = *sequence,
      .build_id = *build_id,
      .ship_catalogue = f.ship_catalogue,
      .nonce = *nonce,
      .requested_session = *requested_session,
      .protocol_version = f.protocol_version,
      .reconnect_token = *reconnect_token,
      .preferred_team = *preferred_team,
  };
}

// Stops at the first pair that fails and returns its error. The sequence, build id and nonce are
// written unconditionally, matching the fields that check_fields treats as required.
CodecResult<void> write_pairs(Out& out, const Packet& p) {
  if (auto r = pair_unsigned(out, kSequence, p.sequence); !r) return r;
  if (auto r = pair_text(out, kBuildId, p.build_id.as_str()); !r) return r;
  if (p.ship_catalogue) {
    if (auto r = pair_bytes(out, kShipCatalogue, *p.ship_catalogue); !r) return r;
  }
  if (auto r = pair_text(out, kNonce, p.nonce.as_str()); !r) return r;
  if (p.requested_session) {
    if (auto r = pair_text(out, kRequestedSession, p.requested_session->as_str()); !r) return r;
  }
  // A version equal to kProtocolVersion is left out, and decoding restores it from the default.
  // Changing that constant therefore changes what an absent key means to the reader.
  if (p.protocol_version != kProtocolVersion) {
    if (auto r = pair_integer(out, kProtocolVersionKey, p.protocol_version); !r) return r;
  }
  if (p.reconnect_token) {
    if (auto r = pair_text(out, kReconnectToken, p.reconnect_token->as_str()); !r) return r;
  }
  if (p.preferred_team) return pair_text(out, kPreferredTeam, p.preferred_team->as_str());
  return {};
}

}  // namespace

// The start, the pairs and the end must be written in this order. If a step fails, the partly
// filled buffer is dropped and only the error is returned.
CodecResult<Out> TrustedHandshakePacketCodec::encode(const Packet& packet) {
  Out out;
  if (auto r = write_message_start(out, kKind); !r) return std::unexpected(r.error());
  if (auto r = write_pairs(out, packet); !r) return std::unexpected(r.error());
  if (auto r = write_message_end(out); !r) return std::unexpected(r.error());
  return out;
}

// The collected text views point into the packet, so its bytes must stay unchanged until
// check_fields has returned. Field checks run only after decode_message succeeds, so an error in
// the frame takes precedence over a missing or invalid field.
CodecResult<Packet> TrustedHandshakePacketCodec::decode(std::span<const std::uint8_t> packet) {
  HandshakeFields fields;
  auto on_key = [&fields](std::string_view key, Decoder& d) { return read_key(fields, key, d); };
  if (auto r = decode_message(packet, kKind, MessageBounds{}, on_key); !r) return std::unexpected(r.error());
  return check_fields(fields);
}

}  // namespace qorv_protocol
