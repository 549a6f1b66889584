// The validated protocol values: bounded texts, hex texts, handshake
// identities, reset reasons and the ship catalogue identity.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "packet_bytes.h"
#include "qorv_protocol/handshake_identity.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/protocol_text.h"
#include "qorv_protocol/session_reset_reason.h"
#include "qorv_protocol/ship_catalogue_identity.h"

namespace protocol_values_test {
namespace {

using namespace qorv_protocol;
using qorv_protocol_test::Bytes;
using qorv_protocol_test::hex_bytes;

// Repeats a piece of several bytes, such as a two-byte character; the fill constructor of
// std::string can only repeat a single char.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Each text goes through both the bounded type and the free function, which must agree. White
// space is refused only at the ends, control characters anywhere.
TEST(ProtocolText, AcceptsOnlyBoundedTextWithoutSurroundingSpaceOrControls) {
  struct Row {
    std::string name;
    std::string text;
    bool accepted;
  };
  const std::string nbsp = "\xc2\xa0";
  // The limit counts bytes, not characters: sixteen two-byte characters are 32 bytes and fit,
  // seventeen are 34 and do not. The text with a NUL gives its length, 8, because a literal
  // without one would end at the NUL and leave a valid "red".
  const Row rows[] = {
      {"32 bytes", std::string(32, 'a'), true},
      {"33 bytes", std::string(33, 'a'), false},
      {"empty", "", false},
      {"inner space", "red team", true},
      {"inner no-break space", "red" + nbsp + "team", true},
      {"leading space", " red", false},
      {"trailing space", "red ", false},
      {"leading no-break space", nbsp + "red", false},
      {"trailing no-break space", "red" + nbsp, false},
      {"trailing ideographic space", "red\xe3\x80\x80", false},
      {"tab inside", "red\tteam", false},
      {"U+0085 inside", "red\xc2\x85team", false},
      {"U+009F inside", "red\xc2\x9fteam", false},
      {"DEL inside", "red\x7fteam", false},
      {"NUL inside", std::string("red\0team", 8), false},
      {"sixteen two-byte characters", repeat("\xc3\xa9", 16), true},
      {"seventeen two-byte characters", repeat("\xc3\xa9", 17), false},
      {"invalid UTF-8", "red\xc3", false},
  };
  for (const Row& row : rows) {
    const auto text = ProtocolText<32>::try_new(row.text);
    EXPECT_EQ(text.has_value(), row.accepted) << row.name;
    if (text) {
      EXPECT_EQ(text->as_str(), row.text) << row.name;
    }
    // Here the limit is an ordinary argument instead of part of the type, and the answer has to be
    // the same.
    EXPECT_EQ(is_protocol_text(row.text, 32), row.accepted) << row.name;
  }
  // The limit follows the template argument and is not fixed at 32.
  EXPECT_TRUE(ProtocolText<128>::try_new(std::string(128, 'z')));
  EXPECT_FALSE(ProtocolText<128>::try_new(std::string(129, 'z')));
}

// The space rule holds here too, with the limit at 64 bytes. The last line makes sure that two
// valid but different identifiers do not compare equal.
TEST(ProtocolText, ClientIdFollowsTheSixtyFourByteRule) {
  EXPECT_TRUE(ClientId::try_new(std::string(64, 'p')));
  EXPECT_FALSE(ClientId::try_new(std::string(65, 'p')));
  EXPECT_FALSE(ClientId::try_new(" pilot"));
  EXPECT_EQ(ClientId::try_new("pilot-1")->as_str(), "pilot-1");
  EXPECT_NE(ClientId::try_new("a"), ClientId::try_new("b"));
}

// Length and alphabet are both exact: 31 and 33 characters fail, upper case is refused rather than
// converted, and "g" is the first letter past the hex digits.
TEST(HexText, SessionTokensAreExactlyThirtyTwoLowerCaseHexCharacters) {
  const std::string valid = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(SessionToken::try_new(valid));
  EXPECT_FALSE(SessionToken::try_new(valid.substr(1)));
  EXPECT_FALSE(SessionToken::try_new(valid + "0"));
  EXPECT_FALSE(SessionToken::try_new("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(SessionToken::try_new("0123456789abcdeg0123456789abcdef"));
  EXPECT_TRUE(HandshakeNonce::try_new(valid));

  std::array<std::uint8_t, 16> ff{};
  ff.fill(0xFF);
  EXPECT_EQ(SessionToken::from_bytes(ff).as_str(), std::string(32, 'f'));
  // Bytes of all ones look the same however their digits are ordered. These do not: 0x01 must
  // become "01", high digit first and with its leading zero kept.
  const std::array<std::uint8_t, 16> counting = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                                 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_EQ(HandshakeNonce::from_bytes(counting).as_str(), valid);
}

TEST(HexText, DigestsRoundTripTheirBytes) {
  std::array<std::uint8_t, 32> bytes{};
  // 37 is odd, so the 32 values are all different modulo 256 and a swapped or lost byte would be
  // noticed. Small values occur too, such as 5 for index 0, which must keep its zero in the text.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 5);
  const auto digest = Sha256Digest::from_bytes(bytes);
  EXPECT_EQ(digest.to_bytes(), bytes);
  EXPECT_EQ(Sha256Digest::try_new(digest.as_str()), digest);
  EXPECT_FALSE(Sha256Digest::try_new(std::string(63, 'a')));
  EXPECT_FALSE(Sha256Digest::try_new(std::string(64, 'A')));
  // The other 64-digit texts accept the same form as the digest; digits alone or letters alone are
  // enough.
  EXPECT_TRUE(AddressCookieText::try_new(std::string(64, '0')));
  EXPECT_TRUE(ClientKeyShareText::try_new(std::string(64, '9')));
  EXPECT_TRUE(PacketProofText::try_new(std::string(64, 'f')));
}

// A ticket has 32 to 768 bytes and, unlike a protocol text, may not contain white space even in
// the middle.
TEST(HandshakeIdentity, AdmissionTicketsAreBoundedAndFreeOfSpaceAndControls) {
  struct Row {
    std::string name;
    std::string text;
    bool accepted;
  };
  // Forty bytes are long enough alone, and two of them with something in between stay far below
  // 768. The rows built from it are therefore refused for the inserted character and not for their
  // length.
  const std::string base(40, 't');
  const Row rows[] = {
      {"32 bytes", std::string(32, 't'), true},
      {"768 bytes", std::string(768, 't'), true},
      {"31 bytes", std::string(31, 't'), false},
      {"769 bytes", std::string(769, 't'), false},
      {"inner space", base + " " + base, false},
      {"no-break space", base + "\xc2\xa0" + base, false},
      {"ideographic space", base + "\xe3\x80\x80" + base, false},
      // Control characters that are not white space are refused as well.
      {"NUL", base + std::string(1, '\0') + base, false},
      {"ESC", base + "\x1b" + base, false},
      {"DEL", base + "\x7f" + base, false},
      {"U+0090", base + "\xc2\x90" + base, false},
      {"dotted ticket", base + "." + base, true},
      {"invalid UTF-8", base + "\xff", false},
  };
  for (const Row& row : rows) {
    const auto identity = HandshakeIdentity::try_admission_ticket(row.text);
    EXPECT_EQ(identity.has_value(), row.accepted) << row.name;
    if (identity) {
      // The identity has to remember which kind it was made as, since its text alone does not
      // always tell.
      EXPECT_EQ(identity->kind(), HandshakeIdentity::Kind::AdmissionTicket);
      EXPECT_EQ(identity->as_str(), row.text);
    }
  }
}

TEST(HandshakeIdentity, ReconnectTokensAreSessionTokens) {
  // One valid token, then one that is a character short, one in upper case and an empty one. The
  // expectation comes from SessionToken itself, so the two rules cannot drift apart unnoticed.
  for (const std::string text : {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcde",
                                 "0123456789ABCDEF0123456789abcdef", ""}) {
    const auto identity = HandshakeIdentity::try_reconnect_token(text);
    EXPECT_EQ(identity.has_value(), SessionToken::try_new(text).has_value()) << text;
    if (identity) {
      EXPECT_EQ(identity->kind(), HandshakeIdentity::Kind::ReconnectToken);
    }
  }
  // Same text, different kinds.
  const std::string token(32, 'a');
  // Thirty-two times "a" is both a valid token and a ticket of the minimum length. The two must
  // still differ, so equality takes the kind into account.
  EXPECT_NE(HandshakeIdentity::try_reconnect_token(token), HandshakeIdentity::try_admission_ticket(token));
}

// Only valid UTF-8 and the length matter here. Empty text, outer spaces and a tab are all accepted
// and returned unchanged, whereas a protocol text would be refused for each. The lone c3 fails
// because it begins a two-byte character that never ends.
TEST(RequestedSession, TakesAnyUtf8UpTo128Bytes) {
  EXPECT_EQ(RequestedSession::try_new("")->as_str(), "");
  EXPECT_EQ(RequestedSession::try_new(" lobby\t1 ")->as_str(), " lobby\t1 ");
  EXPECT_TRUE(RequestedSession::try_new(std::string(128, 's')));
  EXPECT_FALSE(RequestedSession::try_new(std::string(129, 's')));
  EXPECT_FALSE(RequestedSession::try_new("\xc3"));
}

TEST(SessionResetReason, MatchesWireTextsExactly) {
  for (const auto reason : {SessionResetReason::UnknownOrExpiredIdentity, SessionResetReason::ProtocolMismatch,
                            SessionResetReason::BuildMismatch, SessionResetReason::ServerFull,
                            SessionResetReason::JoinTicketRejected}) {
    // The trip to the wire text and back must return the same reason, so no two of these reasons
    // can share a text.
    EXPECT_EQ(session_reset_reason_from_wire(wire_text(reason)), reason);
  }
  // The round trip would also pass with a consistently wrong spelling, so one literal text is
  // pinned. Reading ignores neither case nor a trailing space.
  EXPECT_EQ(wire_text(SessionResetReason::ServerFull), "SERVER_FULL");
  EXPECT_EQ(session_reset_reason_from_wire("server_full"), std::nullopt);
  EXPECT_EQ(session_reset_reason_from_wire("SERVER_FULL "), std::nullopt);
  EXPECT_EQ(session_recovery_hint_from_wire("OPERATOR_RECONNECT_LEASE_ACTIVE"),
            SessionRecoveryHint::OperatorReconnectLeaseActive);
  EXPECT_EQ(wire_text(SessionRecoveryHint::OperatorSessionActive), "OPERATOR_SESSION_ACTIVE");
  EXPECT_EQ(session_recovery_hint_from_wire("operator_session_active"), std::nullopt);
}

// The slot shows whether the key has been read before: decoding fills an empty slot and refuses a
// filled one.
TEST(ShipCatalogueIdentity, ReadsTwelveBytesOnce) {
  std::optional<ShipCatalogueIdentity> slot;
  // The head 4c is CBOR major type 2, a byte string, with length 12: 0x40 + 12.
  const Bytes twelve_bytes = hex_bytes("4c 0102030405060708090a0b0c");
  Decoder twelve(twelve_bytes);
  ASSERT_TRUE(ship_catalogue_identity::decode(twelve, slot));
  // The slot must be filled before its first and last bytes are read below.
  ASSERT_TRUE(slot);
  EXPECT_EQ((*slot)[0], 0x01);
  EXPECT_EQ((*slot)[11], 0x0c);

  // The key again, even with the same value.
  const Bytes again_bytes = hex_bytes("4c 0102030405060708090a0b0c");
  // A new decoder over the same bytes, because the first has already consumed its input. What
  // causes the refusal is the slot, which is still filled.
  Decoder again(again_bytes);
  EXPECT_EQ(ship_catalogue_identity::decode(again, slot).error(), ProtocolCodecError::invalid_field("ship catalogue"));

  // A separate slot, so that the next three inputs are judged for their own form and not as
  // repeats.
  std::optional<ShipCatalogueIdentity> empty;
  // One byte too few is a wrong value for the field. One byte too many, below, is reported
  // differently, as exceeding the capacity.
  const Bytes eleven_bytes = hex_bytes("4b 0102030405060708090a0b");
  Decoder eleven(eleven_bytes);
  EXPECT_EQ(ship_catalogue_identity::decode(eleven, empty).error(),
            ProtocolCodecError::invalid_field("ship catalogue"));
  const Bytes thirteen_bytes = hex_bytes("4d 0102030405060708090a0b0c0d");
  Decoder thirteen(thirteen_bytes);
  EXPECT_EQ(ship_catalogue_identity::decode(thirteen, empty).error(), ProtocolCodecError::capacity());
  // The length is right, 12, but the head 6c marks a text string, so the type is wrong and the
  // input counts as malformed.
  const Bytes text_bytes = hex_bytes("6c 616161616161616161616161");
  Decoder text(text_bytes);
  EXPECT_EQ(ship_catalogue_identity::decode(text, empty).error(), ProtocolCodecError::malformed());
  // A refused read leaves the slot empty, so none of the three inputs above was taken for a
  // repeated key.
  EXPECT_FALSE(empty);
}

}  // namespace

}  // namespace protocol_values_test
