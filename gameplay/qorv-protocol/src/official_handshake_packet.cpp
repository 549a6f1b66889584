/*
 * Encodes and decodes the client's handshake message, a body map inside the common message frame.
 * Decoding goes through HelloFields: read_key stores each value as the map is read, and
 * check_fields then turns the collected values into a typed message in a fixed order, so framing
 * and read errors come before field errors. Encoding writes the pairs in a fixed order and leaves
 * out absent values. Both directions treat a missing protocol version as kProtocolVersion, and a
 * message carries either an admission ticket or a reconnect token as its identity.
 */
#include "qorv_protocol/official_handshake_packet.h"

#include "message_fields.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/pair_writers.h"

namespace qorv_protocol {

namespace {

using Error = ProtocolCodecError;
using Out = Encoder<kDatagramCapacity>;
using Packet = OfficialHandshakePacket;
using Message = OfficialHandshakeMessage;
using namespace message_fields;

// Decoding demands this kind; encode passes the same text as a literal, so the two must change
// together.
constexpr std::string_view kKind = "handshake";

// Field names the errors carry.
constexpr std::string_view kProfileField = "packet profile";
constexpr std::string_view kIdentityField = "handshake identity";
constexpr std::string_view kSequenceField = "sequence";
constexpr std::string_view kBuildIdField = "build id";
constexpr std::string_view kNonceField = "handshake nonce";
constexpr std::string_view kRequestedSessionField = "requested session";
constexpr std::string_view kProtocolVersionField = "protocol version";
constexpr std::string_view kPreferredTeamField = "preferred team";
constexpr std::string_view kKeyShareField = "client key share";
constexpr std::string_view kProofField = "admission proof";
constexpr std::string_view kCookieField = "address cookie";

// Limits in bytes, applied while a text is read, before its typed value is built.
constexpr std::size_t kShortTextBytes = 32;
constexpr std::size_t kHexTextBytes = 64;
constexpr std::size_t kBuildIdBytes = 64;

// Everything the body map held, borrowed from the datagram for one decode.
// An absent profile stands for the trusted one, so the checks refuse it too.
struct HelloFields {
  // Filled in place by ship_catalogue_identity::decode instead of through assign.
  std::optional<ShipCatalogueIdentity> ship_catalogue;
  std::optional<std::string_view> nonce, ticket, client_key_share, proof, cookie, build_id, preferred_team,
      reconnect_token, requested_session;
  std::optional<std::string_view> profile;
  std::optional<std::uint64_t> sequence;
  // Starts at the current version, so an absent key means that version; write_pairs relies on this
  // when it leaves the key out.
  std::int32_t protocol_version = kProtocolVersion;
};

// An empty text is no text, for the fields where it means nothing.
std::optional<std::string_view> present(const std::optional<std::string_view>& text) {
  // Turns an empty text into an absent one, so a required field reports it as missing and an
  // optional field accepts it.
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Keys read through assign_text_or_null accept a null as absent, and a later null clears a value
// stored earlier. The texts read through plain assign have no such null handling.
CodecResult<bool> read_key(HelloFields& f, std::string_view key, Decoder& d) {
  if (key == "sc") {
    if (auto r = ship_catalogue_identity::decode(d, f.ship_catalogue); !r) return std::unexpected(r.error());
    return true;
  }
  if (key == "hn") return assign(f.nonce, d.text(HandshakeNonce::kChars));
  if (key == "jt") return assign_text_or_null(f.ticket, d, HandshakeIdentity::kMaxBytes);
  if (key == "pp") return assign(f.profile, d.text(kShortTextBytes));
  if (key == "ck") return assign_text_or_null(f.client_key_share, d, kHexTextBytes);
  if (key == "ap") return assign_text_or_null(f.proof, d, kHexTextBytes);
  if (key == "ac") return assign_text_or_null(f.cookie, d, kHexTextBytes);
  if (key == "buildId") return assign(f.build_id, d.text(kBuildIdBytes));
  // Read as 64 bits and narrowed in check_sequence, so 4294967296 is reported as an invalid
  // "sequence" instead of wrapping to 0.
  if (key == "sequence") return assign(f.sequence, d.unsigned_integer());
  if (key == "preferredTeam") return assign_text_or_null(f.preferred_team, d, kShortTextBytes);
  if (key == "reconnectToken") return assign_text_or_null(f.reconnect_token, d, SessionToken::kChars);
  // Any signed 32-bit version is accepted and handed on in the message; nothing here compares it
  // with kProtocolVersion, so that decision stays with the caller.
  if (key == "protocolVersion") return assign(f.protocol_version, read_i32(d, kProtocolVersionField));
  if (key == "requestedSession") return assign_text_or_null(f.requested_session, d, RequestedSession::kMaxBytes);
  return false;
}

// Exactly one of "jt" and "reconnectToken", valid for its kind.
CodecResult<HandshakeIdentity> check_identity(const HelloFields& f) {
  const auto ticket = present(f.ticket);
  const auto token = present(f.reconnect_token);
  // Equal flags mean both or neither is present, and both cases are refused. Empty texts were
  // dropped first, so an empty "jt" beside a filled "reconnectToken" counts as a token alone.
  if (ticket.has_value() == token.has_value()) return std::unexpected(Error::invalid_field(kIdentityField));
  const auto identity =
      ticket ? HandshakeIdentity::try_admission_ticket(*ticket) : HandshakeIdentity::try_reconnect_token(*token);
  if (!identity) return std::unexpected(Error::invalid_field(kIdentityField));
  return *identity;
}

// The checks after the frame has closed, in their fixed order.
CodecResult<Message> check_fields(const HelloFields& f) {
  // Comes first, so a wrong profile is reported ahead of every other bad field. An absent optional
  // never equals a text, which is how a missing "pp" fails.
  if (f.profile != kOfficialPacketProfile) return std::unexpected(Error::invalid_field(kProfileField));
  const auto identity = check_identity(f);
  if (!identity) return std::unexpected(identity.error());
  const auto sequence = check_sequence(f.sequence, kSequenceField);
  if (!sequence) return std::unexpected(sequence.error());
  const auto build_id = check_required<ProtocolText<64>>(f.build_id, kBuildIdField);
  if (!build_id) return std::unexpected(build_id.error());
  // Not passed through present, so an empty nonce goes to HandshakeNonce::try_new, while an absent
  // one is a missing field.
  const auto nonce = check_required<HandshakeNonce>(f.nonce, kNonceField);
  if (!nonce) return std::unexpected(nonce.error());
  // Kept as received, empty included: 0..128 bytes of UTF-8. The text bound
  // refused anything longer while the map was read.
  const auto requested_session = check_optional<RequestedSession>(f.requested_session, kRequestedSessionField);
  if (!requested_session) return std::unexpected(requested_session.error());
  const auto preferred_team = handshake_codec::optional_protocol_text(present(f.preferred_team));
  if (!preferred_team) return std::unexpected(preferred_team.error());
  // An empty key share or proof is reported as missing, not invalid, because present drops it
  // before the check.
  const auto key_share = check_required<ClientKeyShareText>(present(f.client_key_share), kKeyShareField);
  if (!key_share) return std::unexpected(key_share.error());
  const auto proof = check_required<PacketProofText>(present(f.proof), kProofField);
  if (!proof) return std::unexpected(proof.error());
  // No cookie, or an empty one, is accepted as absent; a non-empty text that AddressCookieText
  // refuses fails the whole decode.
  const auto cookie = check_optional<AddressCookieText>(present(f.cookie), kCookieField);
  if (!cookie) return std::unexpected(cookie.error());
  return Message{
      .client_key_share = *key_share,
      .admission_proof = *proof,
      .nonce = *nonce,
      .identity = *identity,
      .protocol_version = f.protocol_version,
      .sequence = *sequence,
      .build_id = *build_id,
      .requested_session = *requested_session,
      .address_cookie = *cookie,
      .preferred_team = *preferred_team,
      .ship_catalogue = f.ship_catalogue,
  };
}

// The body pairs in wire order, each left out when its value is absent.
CodecResult<void> write_pairs(Out& out, const Packet& p) {
  // Chooses the identity key. The token and the ticket have different places in the wire order,
  // hence two separate tests below, of which exactly one writes.
  const bool reconnect = p.identity.kind() == HandshakeIdentity::Kind::ReconnectToken;
  if (auto r = pair_unsigned(out, "sequence", p.sequence); !r) return r;
  if (auto r = pair_text(out, "buildId", p.build_id.as_str()); !r) return r;
  if (p.ship_catalogue) {
    if (auto r = pair_bytes(out, "sc", *p.ship_catalogue); !r) return r;
  }
  if (auto r = pair_text(out, "hn", p.nonce.as_str()); !r) return r;
  if (p.requested_session) {
    if (auto r = pair_text(out, "requestedSession", p.requested_session->as_str()); !r) return r;
  }
  // Written only when it differs from the value decoding assumes.
  if (p.protocol_version != kProtocolVersion) {
    if (auto r = pair_integer(out, "protocolVersion", p.protocol_version); !r) return r;
  }
  if (reconnect) {
    if (auto r = pair_text(out, "reconnectToken", p.identity.as_str()); !r) return r;
  }
  if (p.preferred_team) {
    if (auto r = pair_text(out, "preferredTeam", p.preferred_team->as_str()); !r) return r;
  }
  if (!reconnect) {
    if (auto r = pair_text(out, "jt", p.identity.as_str()); !r) return r;
  }
  if (auto r = pair_text(out, "pp", kOfficialPacketProfile); !r) return r;
  if (auto r = pair_text(out, "ck", p.client_key_share.as_str()); !r) return r;
  if (auto r = pair_text(out, "ap", p.proof.as_str()); !r) return r;
  // The last pair, so its result is the function's result; a pair added after it needs the usual
  // early return instead.
  if (p.address_cookie) return pair_text(out, "ac", p.address_cookie->as_str());
  return {};
}

}  // namespace

// Each step appends to the same encoder, and the first failure returns its error in place of the
// partly written output.
CodecResult<Out> OfficialHandshakePacketCodec::encode(const Packet& packet) {
  Out out;
  if (auto r = write_message_start(out, "handshake"); !r) return std::unexpected(r.error());
  if (auto r = write_pairs(out, packet); !r) return std::unexpected(r.error());
  if (auto r = write_message_end(out); !r) return std::unexpected(r.error());
  return out;
}

// The texts in fields are views into packet, so its bytes must stay unchanged until check_fields
// has run.
CodecResult<Message> OfficialHandshakePacketCodec::decode(std::span<const std::uint8_t> packet) {
  HelloFields fields;
  auto on_key = [&fields](std::string_view key, Decoder& d) { return read_key(fields, key, d); };
  if (auto r = decode_message(packet, kKind, MessageBounds{}, on_key); !r) return std::unexpected(r.error());
  return check_fields(fields);
}

namespace handshake_codec {

// The error always names the preferred team, despite the general function name. An empty text
// isn't dropped here; check_fields applies present before calling.
CodecResult<std::optional<ProtocolText<32>>> optional_protocol_text(std::optional<std::string_view> text) {
  return check_optional<ProtocolText<32>>(text, kPreferredTeamField);
}

}  // namespace handshake_codec

}  // namespace qorv_protocol
