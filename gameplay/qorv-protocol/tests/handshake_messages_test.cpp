// The official handshake, address challenge and session reset messages:
// golden bytes built by hand from the key tables, the handshake's optional
// keys and their order, and the decoders' rows in their check order.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "packet_bytes.h"
#include "official_hello_samples.h"
#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_protocol/session_reset_packet.h"

namespace handshake_messages_test {
namespace {

using namespace qorv_protocol;
using namespace qorv_protocol_test;
using Error = ProtocolCodecError;

// The nonce is 32 characters long: the rows below get 31 by dropping one and 33 by adding one, and
// expect both to be refused.
const std::string& kNonce = kSampleNonce;
const std::string& kToken = kSampleToken;
// The key share is separate from the shared samples and is handed to the sample builder, so the
// expected bytes below can name the same string.
const std::string kKeyShare(64, 'a');
// The proof is 64 characters long, and the address challenge and session reset rows shorten or
// extend it by one to reach each side of that length.
const std::string& kProof = kSampleProof;
const std::string& kCookie = kSampleCookie;
const std::string& kTicket = kSampleTicket;

OfficialHandshakePacket hello(const HandshakeIdentity& identity) { return sample_official_hello(identity, kKeyShare); }
// A hello is identified by an admission ticket or by a reconnect token, and the two helpers cover
// one each. The dereference relies on the sample text being valid.
OfficialHandshakePacket ticket_hello() { return hello(*HandshakeIdentity::try_admission_ticket(kTicket)); }
OfficialHandshakePacket reconnect_hello() { return hello(*HandshakeIdentity::try_reconnect_token(kToken)); }

// The tail every hello ends with, before the cookie.
Bytes hello_tail() {
  // These three pairs keep their order in each row below. The address cookie, if present, comes
  // after them, which is why it is not part of the tail.
  return concat({pair("pp", cbor_text("official-aead-v1")), pair("ck", cbor_text(kKeyShare)),
                 pair("ap", cbor_text(kProof))});
}

// The rows check encoding alone: each packet must give exactly the hand-built bytes, so both a
// moved key and an optional key written when unset would fail.
TEST(OfficialHandshakePacket, KeysInOrderWithTheOptionalOnesLeftOut) {
  struct Row {
    const char* name;
    OfficialHandshakePacket packet;
    Bytes pairs;
  };
  // This packet sets each optional field the rows use, so its row fixes their positions relative
  // to one another.
  OfficialHandshakePacket everything = reconnect_hello();
  everything.ship_catalogue = ShipCatalogueIdentity{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  everything.requested_session = RequestedSession::try_new("arena-07");
  everything.protocol_version = 18;
  everything.preferred_team = ProtocolText<32>::try_new("CROWN");
  everything.address_cookie = AddressCookieText::try_new(kCookie);
  OfficialHandshakePacket ticket_team = ticket_hello();
  ticket_team.preferred_team = ProtocolText<32>::try_new("ROOTS");
  OfficialHandshakePacket negative = ticket_hello();
  // The version is signed. -3 is written as major type 1 with -1 - (-3) = 2, which gives the
  // single byte 0x22 in the row below.
  negative.protocol_version = -3;
  // The sequence and build id open each hello here. The nonce is not included because the ship
  // catalogue, when present, comes between them.
  const Bytes head = concat({pair("sequence", cbor_uint(7)), pair("buildId", cbor_text("build-1"))});
  // The two identities do not share a position: the reconnect token comes before the preferred
  // team and the ticket after it. A single identity slot in the encoder would break one of these
  // rows.
  const Row rows[] = {
      {"an admission ticket, nothing optional", ticket_hello(),
       concat({head, pair("hn", cbor_text(kNonce)), pair("jt", cbor_text(kTicket)), hello_tail()})},
      {"a reconnect with every optional key", everything,
       concat({head, pair("sc", cbor_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})), pair("hn", cbor_text(kNonce)),
               pair("requestedSession", cbor_text("arena-07")), pair("protocolVersion", cbor_uint(18)),
               pair("reconnectToken", cbor_text(kToken)), pair("preferredTeam", cbor_text("CROWN")), hello_tail(),
               pair("ac", cbor_text(kCookie))})},
      {"a ticket comes after the team", ticket_team,
       concat({head, pair("hn", cbor_text(kNonce)), pair("preferredTeam", cbor_text("ROOTS")),
               pair("jt", cbor_text(kTicket)), hello_tail()})},
      {"a negative protocol version", negative,
       concat({head, pair("hn", cbor_text(kNonce)), pair("protocolVersion", Bytes{0x22}),
               pair("jt", cbor_text(kTicket)), hello_tail()})},
  };
  for (const Row& row : rows) {
    const auto encoded = OfficialHandshakePacketCodec::encode(row.packet);
    ASSERT_TRUE(encoded) << row.name;
    EXPECT_EQ(hex_of(encoded->bytes()), hex_of(message("handshake", row.pairs))) << row.name;
  }
}

// Values that are valid one by one may still not fit together, so the caller has to expect a
// capacity error from encode even for a packet built from checked fields.
TEST(OfficialHandshakePacket, LongValuesTogetherPassTheDatagram) {
  OfficialHandshakePacket packet = hello(*HandshakeIdentity::try_admission_ticket(std::string(768, 't')));
  packet.address_cookie = AddressCookieText::try_new(kCookie);
  const auto longest_ticket = OfficialHandshakePacketCodec::encode(packet);
  ASSERT_TRUE(longest_ticket);
  // The exact size is pinned so that growth of the longest ticket hello with a cookie is noticed
  // before it reaches the datagram limit.
  EXPECT_EQ(longest_ticket->size(), 1078u);
  // The session adds 147 bytes, 17 for its key and 130 for its text, which already makes 1,225.
  // The longer build id adds 58 and the team 48, for 1,331 in total, so encode must fail rather
  // than shorten a value.
  packet.requested_session = RequestedSession::try_new(std::string(128, 'r'));
  packet.build_id = *ProtocolText<64>::try_new(std::string(64, 'b'));
  packet.preferred_team = ProtocolText<32>::try_new(std::string(32, 'p'));
  EXPECT_EQ(OfficialHandshakePacketCodec::encode(packet).error(), Error::capacity());
}

// An address challenge's pairs with one key replaced (or removed when the
// value is empty).
Bytes challenge_pairs(std::string_view key = "", const Bytes& value = {}, bool present = true) {
  // The replaced key keeps its place in the list. The default key "" matches none of the four
  // names, so a call without arguments gives the valid challenge. Leaving a key out is decided by
  // `present` being false.
  const std::pair<std::string_view, Bytes> fields[] = {
      {"sequence", cbor_uint(4)}, {"hn", cbor_text(kNonce)}, {"ac", cbor_text(kCookie)}, {"sp", cbor_text(kProof)}};
  Bytes out;
  for (const auto& [name, encoded] : fields) {
    if (name != key) {
      out = concat({out, pair(name, encoded)});
    } else if (present) {
      out = concat({out, pair(name, value)});
    }
  }
  return out;
}

TEST(AddressChallengePacket, DecodesTheFourFields) {
  // The decoded fields are compared one by one below. Cookie and proof have the same format, so a
  // decoder that swapped them would be caught only by their values.
  const auto decoded = AddressChallengePacketCodec::decode(message("address-challenge", challenge_pairs()));
  ASSERT_TRUE(decoded) << debug_string(decoded.error());
  EXPECT_EQ(decoded->sequence, 4u);
  EXPECT_EQ(decoded->nonce.as_str(), kNonce);
  EXPECT_EQ(decoded->address_cookie.as_str(), kCookie);
  EXPECT_EQ(decoded->server_proof.as_str(), kProof);

  // Definite forms, an unknown key and a repeated one (the last counts).
  const Bytes definite = concat({Bytes{0x82}, cbor_text("address-challenge"), Bytes{0xA6}, challenge_pairs(),
                                 pair("note", map_of(pair("x", cbor_uint(1)))), pair("sequence", cbor_uint(9))});
  // 0x82 announces an array of two and 0xA6 a map of six pairs: the four fields, the unknown note
  // and the second sequence. A wrong count would make the packet malformed. The first sequence is
  // 4 and the repeated one 9, so reading 9 shows that the later one replaced it.
  const auto again = AddressChallengePacketCodec::decode(definite);
  ASSERT_TRUE(again) << debug_string(again.error());
  EXPECT_EQ(again->sequence, 9u);
}

TEST(AddressChallengePacket, RefusalsInCheckOrder) {
  struct Row {
    const char* name;
    Bytes packet;
    Error error;
  };
  // The text has the proper length of 64 characters, so it is refused for its upper case and not
  // for its length.
  const std::string upper(64, 'C');
  // A text that is too short is an invalid field, while one longer than its fixed storage is a
  // capacity error. A negative sequence or a proof of the wrong type is malformed, whereas a
  // number beyond 32 bits is an invalid field. In the order row the cookie is also bad, yet the
  // absent sequence is reported. A packet of 1,201 bytes is refused for its size, whatever it
  // contains.
  const Row rows[] = {
      {"no sequence", message("address-challenge", challenge_pairs("sequence", {}, false)),
       Error::missing_field("sequence")},
      {"sequence 0", message("address-challenge", challenge_pairs("sequence", cbor_uint(0))),
       Error::invalid_field("sequence")},
      {"sequence above 32 bits", message("address-challenge", challenge_pairs("sequence", cbor_uint(1ull << 32))),
       Error::invalid_field("sequence")},
      {"a negative sequence", message("address-challenge", challenge_pairs("sequence", cbor_int(-1))),
       Error::malformed()},
      {"no nonce", message("address-challenge", challenge_pairs("hn", {}, false)),
       Error::missing_field("handshake nonce")},
      {"a nonce of 31 characters", message("address-challenge", challenge_pairs("hn", cbor_text(kNonce.substr(1)))),
       Error::invalid_field("handshake nonce")},
      {"a nonce of 33 characters", message("address-challenge", challenge_pairs("hn", cbor_text(kNonce + "0"))),
       Error::capacity()},
      {"no cookie", message("address-challenge", challenge_pairs("ac", {}, false)),
       Error::missing_field("address cookie")},
      {"an upper-case cookie", message("address-challenge", challenge_pairs("ac", cbor_text(upper))),
       Error::invalid_field("address cookie")},
      {"no server proof", message("address-challenge", challenge_pairs("sp", {}, false)),
       Error::missing_field("server proof")},
      {"a proof of 63 characters", message("address-challenge", challenge_pairs("sp", cbor_text(kProof.substr(1)))),
       Error::invalid_field("server proof")},
      {"a proof of 65 characters", message("address-challenge", challenge_pairs("sp", cbor_text(kProof + "b"))),
       Error::capacity()},
      {"a proof given as bytes", message("address-challenge", challenge_pairs("sp", cbor_bytes(Bytes(64, 'b')))),
       Error::malformed()},
      {"the sequence is checked before the cookie",
       message("address-challenge", concat({pair("hn", cbor_text(kNonce)), pair("ac", cbor_text(upper))})),
       Error::missing_field("sequence")},
      {"a session reset", message("session-reset", challenge_pairs()), Error::wrong_message_kind()},
      {"a trailing byte", concat({message("address-challenge", challenge_pairs()), Bytes{0x00}}), Error::malformed()},
      {"1,201 bytes", Bytes(1201, 0x80), Error::capacity()},
  };
  for (const Row& row : rows) {
    const auto decoded = AddressChallengePacketCodec::decode(row.packet);
    // The error may be read only from a refused packet, so an accepted one has to end the test
    // here.
    ASSERT_FALSE(decoded) << row.name;
    EXPECT_EQ(decoded.error(), row.error) << row.name << ": " << debug_string(decoded.error());
  }
}

SessionResetPacket reset(SessionResetReason reason) {
  // The values follow the member order: sequence 3, nonce, reason, then no server proof and no
  // recovery. The tests fill in the last two as they need them.
  return {3, *HandshakeNonce::try_new(kNonce), reason, std::nullopt, std::nullopt};
}

TEST(SessionResetPacket, GoldenBytesEncodeAndDecodeBack) {
  struct Row {
    const char* name;
    SessionResetPacket packet;
    Bytes pairs;
  };
  // The packets below cover the combinations of the two optional parts: server proof alone, both,
  // and a recovery without a server proof. The plain reset covers neither.
  SessionResetPacket proved = reset(SessionResetReason::BuildMismatch);
  proved.server_proof = PacketProofText::try_new(kProof);
  SessionResetPacket recovered = reset(SessionResetReason::ServerFull);
  recovered.server_proof = PacketProofText::try_new(kProof);
  // The cookie text serves as the recovery proof because it has the form of a proof but is a
  // different sample from the server proof, which helps to tell sp and rp apart in the bytes.
  recovered.recovery = SessionRecovery{SessionRecoveryHint::OperatorReconnectLeaseActive,
                                       PacketProofText::try_new(kCookie)};
  SessionResetPacket hinted = reset(SessionResetReason::JoinTicketRejected);
  // A hint may stand without a proof. The reverse is refused by the decoder, so the hint is what
  // makes a recovery.
  hinted.recovery = SessionRecovery{SessionRecoveryHint::OperatorSessionActive, std::nullopt};
  const Bytes head = concat({pair("sequence", cbor_uint(3)), pair("hn", cbor_text(kNonce))});
  // The keys come in the order sp, rh, rp after the reason, and an absent part leaves no key
  // behind. The encoder writes no null for it, although the decoder accepts one.
  const Row rows[] = {
      {"reason only", reset(SessionResetReason::UnknownOrExpiredIdentity),
       concat({head, pair("reason", cbor_text("UNKNOWN_OR_EXPIRED_IDENTITY"))})},
      {"with the server's proof", proved,
       concat({head, pair("reason", cbor_text("BUILD_MISMATCH")), pair("sp", cbor_text(kProof))})},
      {"with a recovery and its proof", recovered,
       concat({head, pair("reason", cbor_text("SERVER_FULL")), pair("sp", cbor_text(kProof)),
               pair("rh", cbor_text("OPERATOR_RECONNECT_LEASE_ACTIVE")), pair("rp", cbor_text(kCookie))})},
      {"a hint without a proof", hinted,
       concat({head, pair("reason", cbor_text("JOIN_TICKET_REJECTED")), pair("rh", cbor_text("OPERATOR_SESSION_ACTIVE"))})},
  };
  for (const Row& row : rows) {
    // The same hand-built bytes are the encoder's target and the decoder's input, so a mistake
    // shared by both would not cancel out.
    const Bytes golden = message("session-reset", row.pairs);
    const auto encoded = SessionResetPacketCodec::encode(row.packet);
    ASSERT_TRUE(encoded) << row.name;
    EXPECT_EQ(hex_of(encoded->bytes()), hex_of(golden)) << row.name;
    const auto decoded = SessionResetPacketCodec::decode(golden);
    ASSERT_TRUE(decoded) << row.name << ": " << debug_string(decoded.error());
    // Comparing whole packets also checks that absent parts come back absent and not as empty
    // values.
    EXPECT_EQ(*decoded, row.packet) << row.name;
  }
}

TEST(SessionResetPacket, DecoderRows) {
  const Bytes head = concat({pair("sequence", cbor_uint(3)), pair("hn", cbor_text(kNonce))});
  const Bytes reason = pair("reason", cbor_text("SERVER_FULL"));
  // 0xF6 is the CBOR null. For sp, rh and rp it means the same as leaving the key out.
  const Bytes null{0xF6};
  struct Row {
    const char* name;
    Bytes pairs;
    std::optional<Error> error;  // none: accepted
  };
  // A repeated key counts in its last form, so a proof followed by null ends up absent. A recovery
  // proof without a hint is refused for the reset as a whole, after the proof itself was checked:
  // the text "x" alone gives the recovery proof error instead. Hints and reasons must match
  // exactly, so a trailing space or lower case is refused. With only a sequence, the nonce is
  // reported before the reason.
  const Row rows[] = {
      {"a null server proof is absent", concat({head, reason, pair("sp", null)}), std::nullopt},
      {"every optional key null", concat({head, reason, pair("sp", null), pair("rh", null), pair("rp", null)}),
       std::nullopt},
      {"a proof replaced by null", concat({head, reason, pair("sp", cbor_text(kProof)), pair("sp", null)}),
       std::nullopt},
      {"a hint without a proof", concat({head, reason, pair("rh", cbor_text("OPERATOR_SESSION_ACTIVE"))}),
       std::nullopt},
      {"a recovery proof alone", concat({head, reason, pair("rp", cbor_text(kProof))}),
       Error::invalid_field("session reset")},
      {"no reason", head, Error::missing_field("reset reason")},
      {"a reason and a space", concat({head, pair("reason", cbor_text("SERVER_FULL "))}),
       Error::invalid_field("reset reason")},
      {"a reason in lower case", concat({head, pair("reason", cbor_text("server_full"))}),
       Error::invalid_field("reset reason")},
      {"a reason of 65 bytes", concat({head, pair("reason", cbor_text(std::string(65, 'R')))}), Error::capacity()},
      {"a server proof of 63 characters", concat({head, reason, pair("sp", cbor_text(kProof.substr(1)))}),
       Error::invalid_field("server proof")},
      {"an upper-case server proof", concat({head, reason, pair("sp", cbor_text(std::string(64, 'B')))}),
       Error::invalid_field("server proof")},
      {"an unknown hint", concat({head, reason, pair("rh", cbor_text("OPERATOR_AWAY"))}),
       Error::invalid_field("recovery hint")},
      {"a bad recovery proof", concat({head, reason, pair("rh", cbor_text("OPERATOR_SESSION_ACTIVE")),
                                       pair("rp", cbor_text("xyz"))}),
       Error::invalid_field("recovery proof")},
      {"the server proof is checked before the hint",
       concat({head, reason, pair("sp", cbor_text("x")), pair("rh", cbor_text("x"))}), Error::invalid_field("server proof")},
      {"the recovery proof is checked before its hint's absence", concat({head, reason, pair("rp", cbor_text("x"))}),
       Error::invalid_field("recovery proof")},
      {"a hint given as a number", concat({head, reason, pair("rh", cbor_uint(0))}), Error::malformed()},
      {"no nonce", concat({pair("sequence", cbor_uint(3)), reason}), Error::missing_field("handshake nonce")},
      {"the nonce is checked before the reason", pair("sequence", cbor_uint(3)),
       Error::missing_field("handshake nonce")},
      {"sequence 0", concat({pair("sequence", cbor_uint(0)), pair("hn", cbor_text(kNonce)), reason}),
       Error::invalid_field("sequence")},
  };
  for (const Row& row : rows) {
    // The rows hold just the map's pairs, and message() adds the kind, so a refusal here comes
    // from the fields and not from the envelope.
    const auto decoded = SessionResetPacketCodec::decode(message("session-reset", row.pairs));
    if (!row.error) {
      EXPECT_TRUE(decoded) << row.name << ": " << debug_string(decoded.error());
      // Accepted rows end here, since they have no error to compare. Their content is not looked
      // at in this loop; the check after it does that for the hint.
      continue;
    }
    ASSERT_FALSE(decoded) << row.name;
    EXPECT_EQ(decoded.error(), *row.error) << row.name << ": " << debug_string(decoded.error());
  }
  // This repeats the row with a hint and no proof to look at the result: the hint must arrive in
  // the recovery, with both proofs absent.
  const auto hinted =
      SessionResetPacketCodec::decode(message("session-reset", concat({head, reason, pair("rh", cbor_text("OPERATOR_SESSION_ACTIVE"))})));
  ASSERT_TRUE(hinted);
  // The recovery is optional itself, so it must be present before the hint and proof inside it can
  // be read.
  ASSERT_TRUE(hinted->recovery);
  EXPECT_EQ(hinted->recovery->hint, SessionRecoveryHint::OperatorSessionActive);
  EXPECT_FALSE(hinted->recovery->proof);
  EXPECT_FALSE(hinted->server_proof);
}

}  // namespace

}  // namespace handshake_messages_test
