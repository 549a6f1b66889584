// The real wire-codec program on the official server's handshake messages: a
// client's hello, written by the client's own encoder, read the server's way,
// and the address challenge the server answers with, written from the
// command line.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "official_hello_samples.h"
#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/official_handshake_packet.h"
#include "veva_varu/hex.h"
#include "wire_codec_run.h"

namespace official_messages_test {
namespace {

using namespace qorv_protocol;
using namespace qorv_protocol_test;
using wire_codec_test::wire_codec;

// Checks the text the program prints for a client hello, the bytes it writes for an address
// challenge, and how it refuses bad input to either. Hello packets start from one sample, are
// changed field by field and encoded to hex, then go to the program on its input. Challenges are
// built from command line options by challenge_arguments, whose defaults are valid, so a row can
// spoil one value at a time. Exit status 1 goes with bytes that were read but refused, and 2 with
// text that is not hex or a bad command line.
const std::string& kNonce = kSampleNonce;
const std::string& kToken = kSampleToken;
// Goes into the sample hello and is expected back after "ck=", so both sides of the comparison
// follow a change here.
const std::string kKeyShare = "8f40c5adb68f25624ae5b214ea767a6ec94d829d3d7b5e1ad1ba6f3e2138285f";
const std::string& kProof = kSampleProof;
const std::string& kCookie = kSampleCookie;
const std::string& kTicket = kSampleTicket;

// Only the identity varies; the other fields come from the sample, and tests overwrite the ones
// they need before encoding.
OfficialHandshakePacket hello(const HandshakeIdentity& identity) { return sample_official_hello(identity, kKeyShare); }

// Dereferences the encoder's result without a check, so it must be given a packet that encodes.
std::string hex_of(const OfficialHandshakePacket& packet) {
  return veva_varu::hex::encode(OfficialHandshakePacketCodec::encode(packet)->bytes());
}

TEST(WireCodecOfficialHello, PrintsTheFieldsTheServerReads) {
  OfficialHandshakePacket full = hello(*HandshakeIdentity::try_reconnect_token(kToken));
  // The largest 32-bit value, which must print unsigned; the negative version on the next line
  // must keep its sign.
  full.sequence = 4294967295u;
  full.protocol_version = -5;
  full.requested_session = RequestedSession::try_new("arena-07");
  full.preferred_team = ProtocolText<32>::try_new("CROWN");
  full.address_cookie = AddressCookieText::try_new(kCookie);
  // Twelve bytes that print as two lower-case digits each, leading zeros kept: 10 becomes 0a and
  // 0xff becomes ff, giving 0102030405060708090a0bff.
  full.ship_catalogue = ShipCatalogueIdentity{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xff};
  OfficialHandshakePacket empty_session = hello(*HandshakeIdentity::try_admission_ticket(kTicket));
  // A session that is present but empty differs from an absent one: it prints as
  // "requestedSession=" with nothing after it, while the absent one prints "none".
  empty_session.requested_session = RequestedSession::try_new("");
  const std::string tail = " hn=" + kNonce + " ck=" + kKeyShare + " ap=" + kProof;
  const struct {
    const char* name;
    std::string input;
    std::string out;
  } rows[] = {
      {"a bare ticket hello", hex_of(hello(*HandshakeIdentity::try_admission_ticket(kTicket))),
       "ok sequence=7 identity=ticket protocolVersion=19 buildId=build-1 requestedSession=none preferredTeam=none" +
           tail + " ac=none sc=none\n"},
      {"a reconnect with everything", hex_of(full),
       "ok sequence=4294967295 identity=reconnect protocolVersion=-5 buildId=build-1 requestedSession=arena-07 "
       "preferredTeam=CROWN" +
           tail + " ac=" + kCookie + " sc=0102030405060708090a0bff\n"},
      {"an empty requested session", hex_of(empty_session),
       "ok sequence=7 identity=ticket protocolVersion=19 buildId=build-1 requestedSession= preferredTeam=none" + tail +
           " ac=none sc=none\n"},
  };
  for (const auto& row : rows) {
    const auto outcome = wire_codec("decode official-hello", row.input);
    EXPECT_EQ(outcome.status, 0) << row.name << ": " << outcome.err;
    EXPECT_EQ(outcome.out, row.out) << row.name;
  }
}

TEST(WireCodecOfficialHello, RefusalsAndInputThatIsNotHex) {
  // The client's trusted hello has no profile of its own: the server's
  // reading refuses it as the wrong profile.
  const std::string trusted =
      "9f6968616e647368616b65bf6873657175656e636501676275696c64496474716f72762d616c7068612d302e312e372d"
      "70313862686e78206665646362613938373635343332313066656463626139383736353433323130ffff";
  const auto refused = wire_codec("decode official-hello", trusted);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "wire-codec: error: protocol packet has invalid packet profile\n");

  // One extra byte after a complete packet is enough for a refusal. It is still valid hex, so the
  // status is 1.
  const auto trailing = wire_codec("decode official-hello", hex_of(hello(*HandshakeIdentity::try_reconnect_token(kToken))) + "00");
  EXPECT_EQ(trailing.status, 1);
  EXPECT_EQ(trailing.err, "wire-codec: error: protocol packet is malformed CBOR\n");

  // The z is no hex digit, so no bytes ever reach the decoder and the status is 2.
  const auto not_hex = wire_codec("decode official-hello", "9f6z");
  EXPECT_EQ(not_hex.status, 2);
  EXPECT_TRUE(not_hex.err.starts_with("wire-codec: ")) << not_hex.err;
}

// The hex of a text's bytes.
std::string text_hex(std::string_view text) {
  return veva_varu::hex::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The sequence has no default because each caller chooses it; the other values can be replaced
// from left to right, so changing the proof means passing the nonce and cookie too.
std::string challenge_arguments(const std::string& sequence, const std::string& nonce = kNonce,
                                const std::string& cookie = kCookie, const std::string& proof = kProof) {
  return "encode address-challenge --sequence " + sequence + " --hn " + nonce + " --ac " + cookie + " --sp " + proof;
}

TEST(WireCodecAddressChallenge, EncodesWhatTheDecoderReadsBack) {
  // 300 is 0x012c, too large for one byte, so CBOR writes it as 19 012c. In the expected bytes
  // below, 7820 and 7840 announce texts of 32 and 64 characters.
  const auto encoded = wire_codec(challenge_arguments("300"), "");
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  // 0x9F, the kind, 0xBF, the four pairs in order, 0xFF 0xFF.
  const std::string expected = "9f71" + text_hex("address-challenge") + "bf" +
                               "6873657175656e636519012c" + "62686e7820" + text_hex(kNonce) +
                               "6261637840" + text_hex(kCookie) + "6273707840" +
                               text_hex(kProof) + "ffff";
  EXPECT_EQ(encoded.out, "ok " + expected + "\n");

  // Through the tool's own reading of a challenge, at the ends of the range.
  for (const std::string& sequence : {std::string("1"), std::string("4294967295")}) {
    const auto written = wire_codec(challenge_arguments(sequence), "");
    ASSERT_EQ(written.status, 0) << written.err;
    // Drops the leading "ok " and leaves the newline, which the program's hex reading has to
    // accept.
    const auto read = wire_codec("decode address-challenge", written.out.substr(3));
    EXPECT_EQ(read.out, "ok sequence=" + sequence + " hn=" + kNonce + " ac=" + kCookie + " sp=" + kProof + "\n");
  }
}

TEST(WireCodecAddressChallenge, BadCommandLinesExitTwo) {
  // Each row departs from a valid command in one respect. The sequence rows sit just outside the
  // range whose ends, 1 and 4294967295, the test above accepts, and the length rows are one
  // character short or long of 64.
  const struct {
    const char* name;
    std::string arguments;
  } rows[] = {
      {"sequence 0", challenge_arguments("0")},
      {"sequence above 32 bits", challenge_arguments("4294967296")},
      {"a negative sequence", challenge_arguments("-1")},
      {"an upper-case nonce", challenge_arguments("1", "00112233445566778899AABBCCDDEEFF")},
      {"a cookie of 63 characters", challenge_arguments("1", kNonce, kCookie.substr(1))},
      {"a proof of 65 characters", challenge_arguments("1", kNonce, kCookie, kProof + "b")},
      {"no proof", "encode address-challenge --sequence 1 --hn " + kNonce + " --ac " + kCookie},
      {"an option without its value", challenge_arguments("1") + " --sp"},
      {"an option twice", challenge_arguments("1") + " --hn " + kNonce},
      {"an unknown option", challenge_arguments("1") + " --rp " + kProof},
  };
  for (const auto& row : rows) {
    const auto outcome = wire_codec(row.arguments, "");
    EXPECT_EQ(outcome.status, 2) << row.name;
    // A refused command line must leave stdout empty, so a caller reading only that stream cannot
    // take a partial packet for a result.
    EXPECT_EQ(outcome.out, "") << row.name;
    EXPECT_TRUE(outcome.err.starts_with("wire-codec: ")) << row.name << ": " << outcome.err;
  }
}

}  // namespace
}  // namespace official_messages_test
