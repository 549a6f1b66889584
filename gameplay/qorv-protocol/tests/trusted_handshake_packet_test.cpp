// The trusted LAN handshake: golden bytes, the profile-violation table, the
// decoder's other rows in check order.
#include "qorv_protocol/trusted_handshake_packet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lan_fixtures.h"

namespace trusted_handshake_packet_test {
namespace {

using namespace lan_fixtures;
using Error = ProtocolCodecError;

// The parentheses matter: with braces, 64 and 'd' would be taken as two characters.
const std::string kHex64(64, 'd');

// The minimal handshake's pairs in the encoder's order.
Pairs minimal_pairs() {
  // The three required fields. The tables below change copies of this list: with() sets a value,
  // also() adds a further pair even for a key already present, and without() drops one, which is
  // how missing and repeated keys are made.
  return {{"sequence", cbor_uint(1)}, {"buildId", cbor_text("qorv-alpha-0.1.7-p18")}, {"hn", cbor_text(kNonce)}};
}

// The expected bytes are put together from CBOR helpers and not by the codec, so a mistake shared
// by encode and decode still shows. Comparing them as hex makes a failure readable.
TEST(TrustedHandshake, GoldenBytesDecodeBack) {
  const TrustedHandshakePacket minimal = handshake();
  const Bytes minimal_golden = minimal_pairs().message("handshake");
  EXPECT_EQ(hex_of(TrustedHandshakePacketCodec::encode(minimal)->bytes()), hex_of(minimal_golden));
  EXPECT_EQ(TrustedHandshakePacketCodec::decode(minimal_golden), minimal);

  // Every optional value, in the written order; no "pp".
  auto full = handshake();
  // 300 needs two bytes after the CBOR initial byte (19 01 2C), where the minimal handshake's 1
  // fits in that byte.
  full.sequence = 300;
  full.ship_catalogue = ShipCatalogueIdentity{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  full.requested_session = RequestedSession::try_new("room 7");
  full.protocol_version = 18;
  full.reconnect_token = value_of<SessionToken>(kToken);
  full.preferred_team = value_of<ProtocolText<32>>("CROWN");
  // The order is part of the expected output: "sc" stands between the build id and the nonce,
  // although it is optional and they are not.
  const Bytes full_golden =
      message("handshake",
              concat({pair("sequence", cbor_uint(300)), pair("buildId", cbor_text("qorv-alpha-0.1.7-p18")),
                      pair("sc", cbor_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})), pair("hn", cbor_text(kNonce)),
                      pair("requestedSession", cbor_text("room 7")), pair("protocolVersion", cbor_uint(18)),
                      pair("reconnectToken", cbor_text(kToken)), pair("preferredTeam", cbor_text("CROWN"))}));
  EXPECT_EQ(hex_of(TrustedHandshakePacketCodec::encode(full)->bytes()), hex_of(full_golden));
  EXPECT_EQ(TrustedHandshakePacketCodec::decode(full_golden), full);

  // A negative version is a negative integer.
  auto negative = handshake();
  // CBOR stores a negative n as -1 - n under its own major type, so -1 has the argument 0 and
  // becomes the single byte 20.
  negative.protocol_version = -1;
  const Bytes negative_golden = minimal_pairs().also("protocolVersion", Bytes{0x20}).message("handshake");
  EXPECT_EQ(hex_of(TrustedHandshakePacketCodec::encode(negative)->bytes()), hex_of(negative_golden));
}

// A packet violates the profile when its final "pp" is a text other than "trusted-lan-v1", or when
// "ck", "ap", "ac" or "jt" has had a non-null value, whatever its type. Those four may be absent
// or null, but a null "pp" is malformed. Repeats differ too: a later "pp" replaces an earlier one,
// while a later null does not undo an earlier ticket.
TEST(TrustedHandshake, ProfileViolations) {
  const Pairs base = minimal_pairs();
  const auto handshake_with = [](const Pairs& pairs) { return pairs.message("handshake"); };
  // The profile is judged after the whole map has been read but before required fields are looked
  // for, so a violation hides a missing sequence or nonce. A protocol version out of range beats
  // both. Size and depth limits act while reading: 33 bytes of "pp" or eight nested arrays in "ck"
  // give capacity before any verdict on the profile.
  const DecodeRow rows[] = {
      {"pp official-aead-v1", handshake_with(base.with("pp", cbor_text("official-aead-v1"))),
       Error::invalid_field("packet profile")},
      {"pp trusted-lan-v1", handshake_with(base.with("pp", cbor_text("trusted-lan-v1"))), std::nullopt},
      {"pp in other case", handshake_with(base.with("pp", cbor_text("Trusted-lan-v1"))),
       Error::invalid_field("packet profile")},
      {"pp last value wins",
       handshake_with(base.with("pp", cbor_text("official-aead-v1")).also("pp", cbor_text("trusted-lan-v1"))),
       std::nullopt},
      {"pp null", handshake_with(base.with("pp", Bytes{0xF6})), Error::malformed()},
      {"pp of 33 bytes", handshake_with(base.with("pp", cbor_text(std::string(33, 'p')))), Error::capacity()},
      {"ck non-null without pp", handshake_with(base.with("ck", cbor_text(kHex64))),
       Error::invalid_field("packet profile")},
      {"jt null", handshake_with(base.with("jt", Bytes{0xF6})), std::nullopt},
      {"ck, ap and ac null",
       handshake_with(base.with("ck", Bytes{0xF6}).with("ap", Bytes{0xF6}).with("ac", Bytes{0xF6})), std::nullopt},
      {"ap an integer", handshake_with(base.with("ap", cbor_uint(0))), Error::invalid_field("packet profile")},
      {"ac false", handshake_with(base.with("ac", Bytes{0xF4})), Error::invalid_field("packet profile")},
      {"jt a ticket, then null",
       handshake_with(base.with("jt", cbor_text(std::string(40, 't'))).also("jt", Bytes{0xF6})),
       Error::invalid_field("packet profile")},
      {"ck holding a nested map", handshake_with(base.with("ck", map_of(pair("k", map_of({}))))),
       Error::invalid_field("packet profile")},
      {"ck too deep to skip",
       handshake_with(base.with("ck", Bytes{0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x00})), Error::capacity()},
      {"profile reported before a missing sequence",
       handshake_with(base.without("sequence").with("ck", cbor_text(kHex64))), Error::invalid_field("packet profile")},
      {"profile reported before a missing nonce", handshake_with(Pairs{}.with("pp", cbor_text("official-aead-v1"))),
       Error::invalid_field("packet profile")},
      {"protocol version 2^31 before the profile and missing fields",
       handshake_with(
           Pairs{}.with("pp", cbor_text("official-aead-v1")).with("protocolVersion", cbor_uint(2'147'483'648))),
       Error::invalid_field("protocol version")},
  };
  expect_rows(rows, TrustedHandshakePacketCodec::decode, [](const TrustedHandshakePacket& packet) {
    return bytes_of(TrustedHandshakePacketCodec::encode(packet));
  });
}

// Text fields have two kinds of refusal. Too long is capacity, as with a 65-byte build id or a
// 33-character nonce; content of an allowed length that breaks a rule is invalid_field with the
// field's name. Numbers are held to their ranges: 1 to 2^32 - 1 for the sequence, signed 32 bits
// for the protocol version.
TEST(TrustedHandshake, DecoderRows) {
  const Pairs base = minimal_pairs();
  // Rows with two faults fix the order in which fields are checked: a bad build id is reported
  // before an absent nonce, and a bad reconnect token before a bad team. Unlike "pp", a second
  // "sc" is refused even when its 12 bytes repeat the first.
  const DecodeRow rows[] = {
      {"protocol version 2^31, nothing else", Pairs{{"protocolVersion", cbor_uint(2'147'483'648)}}.message("handshake"),
       Error::invalid_field("protocol version")},
      {"protocol version -2^31 - 1", base.with("protocolVersion", cbor_int(-2'147'483'649)).message("handshake"),
       Error::invalid_field("protocol version")},
      {"protocol version 2^31 - 1", base.with("protocolVersion", cbor_uint(2'147'483'647)).message("handshake"),
       std::nullopt},
      {"protocol version as a text", base.with("protocolVersion", cbor_text("19")).message("handshake"),
       Error::malformed()},
      {"reconnect token and team null",
       base.with("reconnectToken", Bytes{0xF6}).with("preferredTeam", Bytes{0xF6}).message("handshake"), std::nullopt},
      {"empty requested session", base.with("requestedSession", cbor_text("")).message("handshake"), std::nullopt},
      {"requested session with spaces and a tab kept",
       base.with("requestedSession", cbor_text(" room\t7 ")).message("handshake"), std::nullopt},
      {"requested session of 129 bytes",
       base.with("requestedSession", cbor_text(std::string(129, 'r'))).message("handshake"), Error::capacity()},
      {"build id with a trailing space", base.with("buildId", cbor_text("qorv-alpha-0.1.7-p18 ")).message("handshake"),
       Error::invalid_field("build id")},
      {"build id of 65 bytes", base.with("buildId", cbor_text(std::string(65, 'b'))).message("handshake"),
       Error::capacity()},
      {"team of 33 bytes", base.with("preferredTeam", cbor_text(std::string(33, 't'))).message("handshake"),
       Error::capacity()},
      {"team with a control character", base.with("preferredTeam", cbor_text("CR\x01WN")).message("handshake"),
       Error::invalid_field("preferred team")},
      {"upper-case reconnect token",
       base.with("reconnectToken", cbor_text("0123456789ABCDEF0123456789abcdef")).message("handshake"),
       Error::invalid_field("reconnect token")},
      {"reconnect token of 31 characters",
       base.with("reconnectToken", cbor_text(kToken.substr(1))).message("handshake"),
       Error::invalid_field("reconnect token")},
      {"no sequence", base.without("sequence").message("handshake"), Error::missing_field("sequence")},
      {"sequence 0", base.with("sequence", cbor_uint(0)).message("handshake"), Error::invalid_field("sequence")},
      {"sequence 2^32", base.with("sequence", cbor_uint(4'294'967'296)).message("handshake"),
       Error::invalid_field("sequence")},
      {"no build id", base.without("buildId").message("handshake"), Error::missing_field("build id")},
      {"no nonce", base.without("hn").message("handshake"), Error::missing_field("handshake nonce")},
      {"nonce of 33 characters", base.with("hn", cbor_text(kNonce + "0")).message("handshake"), Error::capacity()},
      {"upper-case nonce", base.with("hn", cbor_text("FEDCBA9876543210fedcba9876543210")).message("handshake"),
       Error::invalid_field("handshake nonce")},
      {"order: build id before nonce", base.without("hn").with("buildId", cbor_text(" ")).message("handshake"),
       Error::invalid_field("build id")},
      {"order: session before token and team",
       base.with("reconnectToken", cbor_text("x")).with("preferredTeam", cbor_text(" ")).message("handshake"),
       Error::invalid_field("reconnect token")},
      {"a second ship catalogue",
       base.with("sc", cbor_bytes(Bytes(12, 7))).also("sc", cbor_bytes(Bytes(12, 7))).message("handshake"),
       Error::invalid_field("ship catalogue")},
      {"a ship catalogue of 11 bytes", base.with("sc", cbor_bytes(Bytes(11, 7))).message("handshake"),
       Error::invalid_field("ship catalogue")},
      {"another kind", base.message("heartbeat"), Error::wrong_message_kind()},
  };
  expect_rows(rows, TrustedHandshakePacketCodec::decode, [](const TrustedHandshakePacket& packet) {
    return bytes_of(TrustedHandshakePacketCodec::encode(packet));
  });
  // The datagram bound: 1,200 bytes decode, 1,201 do not.
  const Bytes largest = base.with("motd", cbor_text(std::string(1102, 'm'))).message("handshake");
  // The text has 1102 characters and everything else takes 98 bytes. "motd" is a key the decoder
  // skips, which makes it usable as padding.
  ASSERT_EQ(largest.size(), 1200u);
  EXPECT_TRUE(TrustedHandshakePacketCodec::decode(largest));
  // CBOR text lengths from 256 to 65535 use the same three-byte header, so one more character adds
  // exactly one byte to the packet.
  const Bytes over = base.with("motd", cbor_text(std::string(1103, 'm'))).message("handshake");
  EXPECT_EQ(TrustedHandshakePacketCodec::decode(over).error(), Error::capacity());

  // Absent and null optional values are the same; an empty requested session
  // is present and empty, a spaced one kept unchanged.
  const auto nulls = TrustedHandshakePacketCodec::decode(
      base.with("reconnectToken", Bytes{0xF6}).with("preferredTeam", Bytes{0xF6}).message("handshake"));
  ASSERT_TRUE(nulls);
  // handshake() encodes to the three required pairs alone, so a null does not survive decoding and
  // encoding again.
  EXPECT_EQ(*nulls, handshake());
  const auto empty =
      TrustedHandshakePacketCodec::decode(base.with("requestedSession", cbor_text("")).message("handshake"));
  // Both conditions are needed before the next line: the decode may fail, and the optional may be
  // empty.
  ASSERT_TRUE(empty && empty->requested_session);
  EXPECT_EQ(empty->requested_session->as_str(), "");
  const auto spaced =
      TrustedHandshakePacketCodec::decode(base.with("requestedSession", cbor_text(" room\t7 ")).message("handshake"));
  ASSERT_TRUE(spaced && spaced->requested_session);
  // No trimming takes place, in contrast to the build id, where one trailing space is refused.
  EXPECT_EQ(spaced->requested_session->as_str(), " room\t7 ");
}

}  // namespace

}  // namespace trusted_handshake_packet_test
