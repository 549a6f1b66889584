// The length framing and the handshake proofs: framing bytes, answers checked
// against a second implementation (Python's hmac over the same framing), the
// size limit that never reaches the host, the proof variants and how a
// received proof is compared.
#include "qorv_session/handshake_auth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_test_support.h"

namespace handshake_auth_test {
namespace {

using namespace qorv_session;
using namespace session_test;
using qorv_protocol::AddressCookieText;
using qorv_protocol::ClientKeyShareText;
using qorv_protocol::HandshakeNonce;
using Kind = HandshakeCryptoError::Kind;

// This key serves the one test of the bare MAC function; the handshake proofs below use the packet
// key.
const Key kCountingKey = fixed<32>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const Key kPacketKey = fixed<32>("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
const std::string kIdentity = "ticket-0123456789-abcdefghijklmn";
const std::string kNonce = "00112233445566778899aabbccddeeff";
const std::string kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
// "c0" 32 times.
const std::string kCookie = [] {
  std::string text;
  for (int i = 0; i < 32; ++i) text += "c0";
  return text;
}();

// The buffer gets three spare bytes and is filled with 0xEE. This checks that `write` returns
// exactly the length `framed_size` promised and leaves the bytes after it alone.
std::string framed(std::string_view label, const std::vector<Bytes>& parts) {
  std::vector<FramePart> views(parts.begin(), parts.end());
  Bytes out(length_framing::framed_size(label, views) + 3, 0xEE);
  const auto length = length_framing::write(label, views, out);
  // This text can never equal a row's hex, so a failed write shows up as a readable mismatch in
  // the caller.
  if (!length) return "does not fit";
  EXPECT_EQ(*length, out.size() - 3);
  EXPECT_EQ(hex_of(std::span(out).subspan(*length)), "eeeeee") << "nothing is written past the message";
  return hex_of(std::span(out).first(*length));
}

// The label comes first, then for each part a zero byte, its length in ASCII decimal, another zero
// byte and the data. Ten bytes are thus announced as 00 31 30 00. Nothing follows the data, and a
// label without parts is just its own bytes. Because the length fixes where a part ends, zero
// bytes within it cause no ambiguity.
TEST(LengthFraming, FramesEachPartWithItsDecimalLength) {
  struct Row {
    const char* name;
    std::string label;
    std::vector<Bytes> parts;
    std::string bytes;
  };
  const Row rows[] = {
      // L 00 "2" 00 a b 00 "0" 00
      {"a part and an empty part", "L", {ascii("ab"), {}}, "4c00320061620030" "00"},
      {"ten bytes take two digits", "", {Bytes(10, 0x5A)}, "00313000" "5a5a5a5a5a5a5a5a5a5a"},
      {"a hundred bytes take three", "x", {Bytes(100, 0x01)}, "7800313030" "00" + hex_of(Bytes(100, 0x01))},
      {"zero bytes inside a part are data", "", {Bytes{0x00, 0x00}}, "0032000000"},
      {"a label alone", "label", {}, hex_of(ascii("label"))},
  };
  for (const Row& row : rows) EXPECT_EQ(framed(row.label, row.parts), row.bytes) << row.name;
}

TEST(LengthFraming, RefusesToPassTheBufferAndWritesNothing) {
  const std::array<FramePart, 1> parts = {text_part("abcd")};
  // One byte of label, three for 00 "4" 00 and four of data make 8.
  EXPECT_EQ(length_framing::framed_size("L", parts), 8u);
  // The buffer is a single byte short. Finding every 0xEE intact shows that the size is checked
  // before the first byte is written, not when space runs out.
  std::array<std::uint8_t, 7> small;
  small.fill(0xEE);
  EXPECT_FALSE(length_framing::write("L", parts, small));
  EXPECT_TRUE(std::ranges::all_of(small, [](std::uint8_t b) { return b == 0xEE; }));
  // A buffer of exactly the framed size is accepted, so the limit is inclusive.
  std::array<std::uint8_t, 8> exact{};
  EXPECT_EQ(length_framing::write("L", parts, exact), 8u);
}

class HandshakeProofs : public ::testing::Test {
 protected:
  // The recording host is built on this one, so it must be declared after it.
  qorv_entry_abi::RawProductHost real = real_host();
  RecordingCrypto host{real};

  ClientHelloValues hello(std::optional<std::string> cookie, bool catalogue) const {
    ClientHelloValues values{kIdentity, *HandshakeNonce::try_new(kNonce), *ClientKeyShareText::try_new(kAlicePublic),
                             std::nullopt, std::nullopt};
    if (cookie) values.address_cookie = AddressCookieText::try_new(*cookie);
    // The twelve numbers all differ, so exchanging two fields in the framed part would not go
    // unnoticed.
    if (catalogue) values.ship_catalogue = qorv_protocol::ShipCatalogueIdentity{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    return values;
  }
};

TEST_F(HandshakeProofs, AuthenticatedHexMatchesASecondImplementation) {
  const std::array<FramePart, 2> parts = {text_part("ab"), FramePart{}};
  const auto proof = handshake_auth::authenticated_hex(host, kCountingKey, "L", parts);
  ASSERT_TRUE(proof) << debug_string(proof.error());
  EXPECT_EQ(proof->as_str(), "b779a6d2fd4983c567e02838f72636fe643ae64f491198a972283c711ad1aa29");
  ASSERT_EQ(host.of("hmac").size(), 1u);
  // The label takes 1 byte, the part "ab" takes 5 (00 "2" 00 a b) and the empty part takes 3 (00
  // "0" 00), 9 in all.
  EXPECT_EQ(host.of("hmac")[0].buffer("message").size, 9u);
}

// The expected proofs are fixed strings from outside this code, so a change to a label, to the
// order of the parts or to the framing breaks them. Client and server must compute identical
// bytes, so such a change would also end their agreement.
TEST_F(HandshakeProofs, TheProofsOfTheHandshakeMatchASecondImplementation) {
  struct Row {
    const char* name;
    std::optional<std::string> cookie;
    bool catalogue;
    const char* proof;
  };
  // The hello without a cookie still frames a fourth, empty part; the ship
  // catalogue identity switches to the second label and adds a fifth.
  const Row rows[] = {
      {"no cookie", std::nullopt, false, "b5a4fcd3ae27d701a82871087e814906cca4a4fa51b041054480a5bc023d40d4"},
      {"with a cookie", kCookie, false, "a7dcdafdf1b5f14f399fe274844f1f025a31f8a88c1a30b7ce64bfb051abd549"},
      {"with a cookie and a ship catalogue", kCookie, true,
       "04e1847b3f0f56ad67dcf959f77a279d5b28c2a6bc71a715df74c627a2670e8d"},
  };
  for (const Row& row : rows) {
    const auto proof = ClientHelloProof::authenticate(host, kPacketKey, hello(row.cookie, row.catalogue));
    ASSERT_TRUE(proof) << row.name;
    EXPECT_EQ(proof->as_str(), row.proof) << row.name;
  }
  // Three parts are not the same message as three and an empty fourth.
  const std::array<FramePart, 3> three = {text_part(kIdentity), text_part(kNonce), text_part(kAlicePublic)};
  // The empty fourth part would have added the three bytes 00 "0" 00. Key, label and the other
  // parts are the same, so that alone must change the MAC.
  const auto shorter = handshake_auth::authenticated_hex(host, kPacketKey, kClientHelloLabel, three);
  ASSERT_TRUE(shorter);
  EXPECT_NE(shorter->as_str(), rows[0].proof);

  const auto recovery =
      SessionRecoveryProof::authenticate(host, kPacketKey, *HandshakeNonce::try_new(kNonce),
                                         qorv_protocol::SessionResetReason::ServerFull,
                                         qorv_protocol::SessionRecoveryHint::OperatorSessionActive);
  ASSERT_TRUE(recovery);
  EXPECT_EQ(recovery->as_str(), "7647cfe0d7e79f1b7ada934b161f36eab9d947a314cd50f9f1e8e4e603f1202f");
}

// Both labels are spelled out here instead of being taken from the library, so changing one there
// fails this test.
TEST_F(HandshakeProofs, ChallengeAndResetProofsFrameTheirPartsUnderTheirLabels) {
  const HandshakeNonce nonce = *HandshakeNonce::try_new(kNonce);
  // The proof is given a parsed key, but the expected MAC frames its hex text. What gets
  // authenticated is the wire form, not the 32 raw bytes.
  const X25519PublicKey client_key = *X25519PublicKey::try_from_wire(kAlicePublic);
  const auto challenge =
      ServerChallengeProof::authenticate(host, kPacketKey, nonce, client_key, *AddressCookieText::try_new(kCookie));
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->as_str(), reference_mac(kPacketKey, "kcat-nozlopvd-bsstmb-bfccxscds-q2",
                                               {kNonce, kAlicePublic, kCookie}));

  using qorv_protocol::SessionResetReason;
  struct Row {
    SessionResetReason reason;
    const char* wire;
  };
  // The proof frames the reason by its wire name, so renaming one of these strings would
  // invalidate the reset proofs for that reason.
  const Row rows[] = {
      {SessionResetReason::UnknownOrExpiredIdentity, "UNKNOWN_OR_EXPIRED_IDENTITY"},
      {SessionResetReason::ProtocolMismatch, "PROTOCOL_MISMATCH"},
      {SessionResetReason::BuildMismatch, "BUILD_MISMATCH"},
      {SessionResetReason::ServerFull, "SERVER_FULL"},
      {SessionResetReason::JoinTicketRejected, "JOIN_TICKET_REJECTED"},
  };
  for (const Row& row : rows) {
    const auto reset = SessionResetProof::authenticate(host, kPacketKey, nonce, row.reason);
    ASSERT_TRUE(reset) << row.wire;
    EXPECT_EQ(reset->as_str(), reference_mac(kPacketKey, "aabr-ipqunhrf-tvyouc-aimpn-x2", {kNonce, row.wire}))
        << row.wire;
  }

  host.fail_next = {"hmac", PacketCryptoError{PacketCryptoError::Kind::Unavailable}};
  EXPECT_EQ(SessionResetProof::authenticate(host, kPacketKey, nonce, SessionResetReason::ServerFull).error(),
            HandshakeCryptoError::from_host(PacketCryptoError{PacketCryptoError::Kind::Unavailable}));
  // The failure is set again so that the challenge proof meets it as well; the one above was for
  // the reset proof.
  host.fail_next = {"hmac", PacketCryptoError{PacketCryptoError::Kind::Unavailable}};
  EXPECT_FALSE(
      ServerChallengeProof::authenticate(host, kPacketKey, nonce, client_key, *AddressCookieText::try_new(kCookie)));
  // The working buffers are wiped on the failure path too.
  const auto failed = host.of("hmac").back();
  // The last recorded call is the challenge proof that just failed. The host records a call and
  // its buffers even when it makes that call fail.
  EXPECT_TRUE(host.was_cleansed(failed.buffer("message")));
  EXPECT_TRUE(host.was_cleansed(failed.buffer("out")));
}

TEST_F(HandshakeProofs, WipingAProofClearsItsOwnCharacters) {
  auto proof = SessionResetProof::authenticate(host, kPacketKey, *HandshakeNonce::try_new(kNonce),
                                               qorv_protocol::SessionResetReason::ServerFull);
  ASSERT_TRUE(proof);
  // One as_str serves every proof type through the shared base.
  const HandshakeProofText& base = *proof;
  // This view points into the proof's own storage. Taking it before the wipe gives the address
  // that the recorded range is compared with.
  const std::string_view text = base.as_str();
  ASSERT_EQ(text.size(), 64u);
  // Making the proof already wiped its working buffers. Clearing the record leaves only what
  // `wipe` itself does, which must be a single call.
  host.cleansed.clear();
  proof->wipe(host);
  ASSERT_EQ(host.cleansed.size(), 1u);
  EXPECT_EQ(host.cleansed[0], (Range{reinterpret_cast<const std::uint8_t*>(text.data()), 64}));
  // The length stays 64 after wiping and each character is a NUL, so a wiped proof does not read
  // as an empty string.
  EXPECT_EQ(proof->as_str(), std::string(64, '\0'));
}

// The limit covers the whole framed message and not just the part: 1,273 bytes of data reach 1,280
// with the framing, and 1,274 give 1,281, one too many.
TEST_F(HandshakeProofs, AnOversizedMessageFailsBeforeAnyHostCall) {
  struct Row {
    const char* name;
    std::size_t part_bytes;
    bool fits;
  };
  // Label "L" (1) + 00 "1273" 00 (6) + 1,273 bytes = 1,280 exactly.
  const Row rows[] = {
      {"a 1,300-byte part", 1300, false},
      {"the largest message", 1273, true},
      {"one byte more", 1274, false},
  };
  for (const Row& row : rows) {
    // The row that fits does reach the host, so its calls and wipes must be cleared before the
    // next refusal is checked.
    host.calls.clear();
    host.cleansed.clear();
    const Bytes part(row.part_bytes, 'p');
    const std::array<FramePart, 1> parts = {part};
    const auto proof = handshake_auth::authenticated_hex(host, kPacketKey, "L", parts);
    EXPECT_EQ(proof.has_value(), row.fits) << row.name;
    if (row.fits) continue;
    EXPECT_EQ(proof.error(), HandshakeCryptoError::of(Kind::MessageTooLarge)) << row.name;
    EXPECT_TRUE(host.calls.empty()) << row.name;
    // The size is worked out before the working buffer is filled, so a refusal leaves no copy of
    // the message behind.
    EXPECT_TRUE(host.cleansed.empty()) << row.name << ": nothing was written that needs wiping";
  }
}

TEST_F(HandshakeProofs, AReceivedProofIsComparedAsLowerCaseTextInConstantTime) {
  const auto proof = ClientHelloProof::authenticate(host, kPacketKey, hello(std::nullopt, false));
  ASSERT_TRUE(proof);
  std::string upper(proof->as_str());
  // The cast to unsigned char matters because `toupper` is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A proof made only of digits would be unchanged by upper-casing, and the comparison below would
  // then prove nothing.
  ASSERT_NE(upper, proof->as_str()) << "the proof holds letters";
  // The second operand is a copy in separate storage, so equality rests on content and not on the
  // address. The temporary string lives until the call has returned.
  const auto same = host.constant_time_equal(text_part(proof->as_str()), text_part(std::string(proof->as_str())));
  const auto shouted = host.constant_time_equal(text_part(proof->as_str()), text_part(upper));
  EXPECT_EQ(same, true);
  EXPECT_EQ(shouted, false);
  EXPECT_FALSE(qorv_protocol::PacketProofText::try_new(upper)) << "and the wire decoders refuse it outright";
}

TEST_F(HandshakeProofs, HostFailuresAreCryptoErrors) {
  // A host without functions reports Unavailable, which has no status to carry. The rejection
  // below does have one, and its 9 must appear in both the debug text and the readable message.
  auto none = empty_host();
  const std::array<FramePart, 1> parts = {text_part("x")};
  EXPECT_EQ(handshake_auth::authenticated_hex(none, kPacketKey, "L", parts).error(),
            HandshakeCryptoError::from_host(PacketCryptoError{PacketCryptoError::Kind::Unavailable}));
  host.fail_next = {"hmac", PacketCryptoError{PacketCryptoError::Kind::HostRejected, 9}};
  const auto failed = SessionRecoveryProof::authenticate(host, kPacketKey, *HandshakeNonce::try_new(kNonce),
                                                         qorv_protocol::SessionResetReason::BuildMismatch,
                                                         qorv_protocol::SessionRecoveryHint::OperatorReconnectLeaseActive);
  ASSERT_FALSE(failed);
  EXPECT_EQ(debug_string(failed.error()), "Crypto(HostRejected { status: 9 })");
  EXPECT_EQ(error_text(failed.error()), "handshake crypto failed: packet crypto host rejected status 9");
}

}  // namespace

}  // namespace handshake_auth_test
