// The client control messages: golden bytes of each kind, kind inspection,
// and the decoder's rows (key types, repeats, per-kind check order, framing).
#include "qorv_protocol/client_control_packet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "packet_bytes.h"
#include "qorv_protocol/client_packet_kind.h"

namespace client_control_packet_test {
namespace {

using namespace qorv_protocol;
using namespace qorv_protocol_test;
using Packet = ClientControlPacket;

// Thirty-two lower-case hex digits. The rows below show that upper-case digits in a token are
// refused.
const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kGameplay = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// The parentheses matter: they give 64 copies of 'f', whereas braces would make a string of two
// characters.
const std::string kArtifact(64, 'f');

// Holds the same three values as the header in the golden bytes, so a change here must be matched
// in the hex strings. The results of try_new are dereferenced directly, which requires these
// literals to stay valid.
ControlHeader header() { return {7, *ClientId::try_new("pilot-1"), *SessionToken::try_new(kToken)}; }

// Golden packets, derived by hand from the wire tables: header
// {"sequence": 7, "clientId": "pilot-1", "st": <token>}.
const char* const kHeartbeatHex =
    "9f 69686561727462656174 bf 6873657175656e6365 07 68636c69656e744964 6770696c6f742d31 627374 "
    "78203031323334353637383961626364656630313233343536373839616263646566 ff ff ";
// Each text starts with its length. 6e opens a 14-byte key such as "gameplaySha256", and 78 40
// opens a 64-byte text. The long run of 66 is the artifact digest, since 'f' is 0x66 in ASCII.
const char* const kMapStatusHex =
    "9f 6a6d61702d737461747573 bf 6873657175656e6365 07 68636c69656e744964 6770696c6f742d31 627374 "
    "78203031323334353637383961626364656630313233343536373839616263646566 6e67616d65706c6179536861323536 "
    "784030303131323233333434353536363737383839396161626263636464656566663030313132323333343435353636373738383939616162626363646465656666 "
    "6e6172746966616374536861323536 "
    "784066666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666 "
    "66737461747573 666661696c6564 66726561736f6e 6d686173682d6d69736d61746368 ff ff ";
// The two flags differ on the wire: "ready" is the CBOR boolean f5, while "preferredShipFrame" is
// the integer 01.
const char* const kLobbyCommandHex =
    "9f 6d6c6f6262792d636f6d6d616e64 bf 6873657175656e6365 07 68636c69656e744964 6770696c6f742d31 627374 "
    "78203031323334353637383961626364656630313233343536373839616263646566 657265616479 f5 "
    "6d7072656665727265645465616d 6543524f574e 72707265666572726564536869704672616d65 01 ff ff ";
// Sequence 0 is written out as "q" with 00 and not dropped as a default, in line with the row
// below that refuses an acknowledgement without "q".
const char* const kEliminationAckHex =
    "9f 6f656c696d696e6174696f6e2d61636b bf 6873657175656e6365 07 68636c69656e744964 6770696c6f742d31 "
    "627374 78203031323334353637383961626364656630313233343536373839616263646566 6165 03 6171 00 ff ff ";

// Each row ties one packet value to fixed bytes in both directions and checks that inspect reports
// the same kind. Decoding starts from the golden bytes and not from the encoder's output, so a
// mistake shared by encoder and decoder can't cancel itself out.
TEST(ClientControlPacket, GoldenBytesOfEachKindEncodeAndDecodeBack) {
  struct Row {
    const char* name;
    Packet packet;
    const char* hex;
    ClientPacketKind kind;
  };
  const Row rows[] = {
      {"heartbeat", Packet{header(), Packet::Heartbeat{}}, kHeartbeatHex, ClientPacketKind::Heartbeat},
      {"map status",
       Packet{header(), Packet::MapStatus{*Sha256Digest::try_new(kGameplay), *Sha256Digest::try_new(kArtifact),
                                          MapStatusKind::Failed, MapStatusReason::HashMismatch}},
       kMapStatusHex, ClientPacketKind::MapStatus},
      {"lobby command", Packet{header(), Packet::LobbyCommand{true, ProtocolText<32>::try_new("CROWN"), true}},
       kLobbyCommandHex, ClientPacketKind::LobbyCommand},
      {"elimination ack", Packet{header(), Packet::EliminationAcknowledgement{3, 0}}, kEliminationAckHex,
       ClientPacketKind::EliminationAcknowledgement},
  };
  for (const Row& row : rows) {
    const Bytes golden = hex_bytes(row.hex);
    const auto encoded = ClientControlPacketCodec::encode(row.packet);
    ASSERT_TRUE(encoded) << row.name;
    // Both sides go through hex_of, which drops the spacing used in the golden strings and makes a
    // mismatch readable in the failure output.
    EXPECT_EQ(hex_of(encoded->bytes()), hex_of(golden)) << row.name;
    const auto decoded = ClientControlPacketCodec::decode(golden);
    ASSERT_TRUE(decoded) << row.name << ": " << debug_string(decoded.error());
    EXPECT_EQ(*decoded, row.packet) << row.name;
    EXPECT_EQ(client_packet_kind::inspect(golden), row.kind) << row.name;
  }
}

TEST(ClientControlPacket, DefaultsAreLeftOutAndRestored) {
  // A map status with reason none writes no "reason"; a lobby command with
  // nothing set writes only the header.
  const Packet status{header(), Packet::MapStatus{*Sha256Digest::try_new(kGameplay),
                                                  *Sha256Digest::try_new(kArtifact), MapStatusKind::Verified,
                                                  MapStatusReason::None}};
  const auto encoded = ClientControlPacketCodec::encode(status);
  ASSERT_TRUE(encoded);
  // Searches for the key in its encoded form, length byte included, so the check covers the key as
  // it would stand on the wire.
  EXPECT_EQ(hex_of(encoded->bytes()).find(hex_of(cbor_text("reason"))), std::string::npos);
  EXPECT_EQ(ClientControlPacketCodec::decode(encoded->bytes()), status);

  const Packet idle{header(), Packet::LobbyCommand{}};
  const auto lobby = ClientControlPacketCodec::encode(idle);
  ASSERT_TRUE(lobby);
  // Both kind names are short enough for a one-byte head, 69 for 9 bytes and 6d for 13, so the
  // difference is exactly the four extra letters. Any optional key written for an idle command
  // would break the equality.
  EXPECT_EQ(lobby->size(), hex_bytes(kHeartbeatHex).size() + 4);  // "lobby-command" is four bytes longer
  EXPECT_EQ(ClientControlPacketCodec::decode(lobby->bytes()), idle);

  // The same command with its members spelled out: an explicit false must come back equal to what
  // was encoded.
  const Packet not_ready{header(), Packet::LobbyCommand{false, std::nullopt, false}};
  EXPECT_EQ(ClientControlPacketCodec::decode(ClientControlPacketCodec::encode(not_ready)->bytes()), not_ready);
}

// Three key and value pairs without a map head, so that rows can append further pairs or put a
// definite head such as a3 in front. It is built from kToken at start-up and must therefore stay
// below it.
const Bytes kHeader = concat({pair("sequence", cbor_uint(7)), pair("clientId", cbor_text("pilot-1")),
                              pair("st", cbor_text(kToken))});
// Both digests but no status, which lets rows add, omit or corrupt the status on its own.
const Bytes kDigests =
    concat({pair("gameplaySha256", cbor_text(kGameplay)), pair("artifactSha256", cbor_text(kArtifact))});

struct DecodeRow {
  std::string name;
  Bytes packet;
  std::optional<ProtocolCodecError> error;  // none: decodes
};

// Runs each row through the decoder and compares either the error or a round trip. A failed ASSERT
// returns from this helper only: the remaining rows of that call are skipped, while the calling
// test goes on.
void check_rows(const std::vector<DecodeRow>& rows) {
  for (const DecodeRow& row : rows) {
    const auto decoded = ClientControlPacketCodec::decode(row.packet);
    if (row.error) {
      // Must stop here if the packet decoded, because reading error() from a result that holds a
      // value is undefined.
      ASSERT_FALSE(decoded.has_value()) << row.name;
      EXPECT_EQ(decoded.error(), *row.error) << row.name << ": " << debug_string(decoded.error());
    } else {
      ASSERT_TRUE(decoded.has_value()) << row.name << ": " << debug_string(decoded.error());
      // Whatever was accepted re-encodes to a packet that decodes the same.
      const auto again = ClientControlPacketCodec::encode(*decoded);
      ASSERT_TRUE(again) << row.name;
      // Compares packets and not bytes, since an accepted row may contain unknown keys or a
      // definite map that the encoder would not reproduce.
      EXPECT_EQ(ClientControlPacketCodec::decode(again->bytes()), *decoded) << row.name;
    }
  }
}

// Shows that known keys are type-checked and bounded while the map is read, even when the kind has
// no use for them. A heartbeat with "ready" as an integer is malformed and one with a 17-byte
// "status" exceeds capacity, yet the text "nonsense" passes because a heartbeat never interprets
// it. A repeated key is refused even when both values agree.
TEST(ClientControlPacket, HeaderAndKeyRows) {
  using E = ProtocolCodecError;
  // Varies only the sequence and keeps the other two fields valid, so the expected error can come
  // from nothing else.
  const auto header_with = [](const Bytes& sequence) {
    return concat({pair("sequence", sequence), pair("clientId", cbor_text("pilot-1")), pair("st", cbor_text(kToken))});
  };
  // The sequence runs from 1 to 2^32 - 1. Zero and 2^32 are read and then refused by name, while
  // -1 is already malformed to the reader. In the cut row, 1a announces four bytes and two follow.
  // The unknown key holds 82 81 01 a0, an array of [1] and an empty map, so skipping it has to
  // descend into nested items. The 65-byte client id fails on its length before the missing token
  // is noticed.
  check_rows({
      {"unknown key holding a nested array", message("heartbeat", concat({kHeader, pair("extra", hex_bytes("82 81 01 a0"))})),
       std::nullopt},
      {"ready as an integer in a heartbeat", message("heartbeat", concat({kHeader, pair("ready", cbor_uint(1))})),
       E::malformed()},
      {"status text of 17 bytes in a heartbeat",
       message("heartbeat", concat({kHeader, pair("status", cbor_text(std::string(17, 's')))})), E::capacity()},
      {"status text read and ignored by a heartbeat",
       message("heartbeat", concat({kHeader, pair("status", cbor_text("nonsense"))})), std::nullopt},
      {"sequence 0", message("heartbeat", header_with(cbor_uint(0))), E::invalid_field("sequence")},
      {"sequence 2^32", message("heartbeat", header_with(cbor_uint(4294967296ULL))), E::invalid_field("sequence")},
      {"sequence 2^32 - 1", message("heartbeat", header_with(cbor_uint(4294967295ULL))), std::nullopt},
      {"sequence -1", message("heartbeat", header_with(cbor_int(-1))), E::malformed()},
      {"sequence cut", concat({hex_bytes("9f"), cbor_text("heartbeat"), hex_bytes("bf"), cbor_text("sequence"), hex_bytes("1a0000")}),
       E::unexpected_end()},
      {"sequence as text", message("heartbeat", header_with(cbor_text("7"))), E::malformed()},
      {"sequence missing",
       message("heartbeat", concat({pair("clientId", cbor_text("pilot-1")), pair("st", cbor_text(kToken))})),
       E::missing_field("sequence")},
      {"client id missing", message("heartbeat", concat({pair("sequence", cbor_uint(7)), pair("st", cbor_text(kToken))})),
       E::missing_field("clientId")},
      {"client id with a trailing space",
       message("heartbeat",
               concat({pair("sequence", cbor_uint(7)), pair("clientId", cbor_text("pilot ")), pair("st", cbor_text(kToken))})),
       E::invalid_field("clientId")},
      {"client id of 65 bytes",
       message("heartbeat", concat({pair("sequence", cbor_uint(7)), pair("clientId", cbor_text(std::string(65, 'p')))})),
       E::capacity()},
      {"token missing", message("heartbeat", concat({pair("sequence", cbor_uint(7)), pair("clientId", cbor_text("p"))})),
       E::missing_field("st")},
      {"token in upper case",
       message("heartbeat", concat({pair("sequence", cbor_uint(7)), pair("clientId", cbor_text("p")),
                                    pair("st", cbor_text("0123456789ABCDEF0123456789abcdef"))})),
       E::invalid_field("st")},
      {"sequence twice", message("heartbeat", concat({kHeader, pair("sequence", cbor_uint(7))})),
       E::invalid_field("sequence")},
      {"token twice", message("heartbeat", concat({kHeader, pair("st", cbor_text(kToken))})), E::invalid_field("st")},
      {"key of 33 bytes", message("heartbeat", concat({kHeader, pair(std::string(33, 'k'), cbor_uint(1))})),
       E::capacity()},
      {"definite map body",
       concat({hex_bytes("82"), cbor_text("heartbeat"), hex_bytes("a3"), kHeader}), std::nullopt},
  });
}

// Covers the fields particular to each kind and the order in which errors win. A map status
// lacking both sequence and status reports the sequence, but a lobby command with a bad team and
// no sequence reports the team. Changing the order of the checks changes which error a sender
// sees.
TEST(ClientControlPacket, PerKindRows) {
  using E = ProtocolCodecError;
  // A valid status, shared so that the digest and reason rows fail only for the field they name.
  const Bytes status_failed = pair("status", cbor_text("failed"));
  // Digest lengths fail in two ways: 63 characters fit the text bound and are refused as a value,
  // while 65 exceed the bound and stop the read, so that row needs no further fields. Unlike the
  // header's sequence, "e" and "q" are read as signed, so -1 in "q" is an invalid field and not
  // malformed. The lowest readable value is -2^63 + 1: the bytes 3b 7f ff ... mean -1 - (2^63 -
  // 1), which is -2^63, and the reader refuses that as malformed.
  check_rows({
      {"map status with reason none", message("map-status", concat({kHeader, kDigests, status_failed,
                                                                    pair("reason", cbor_text("none"))})),
       std::nullopt},
      {"map status digest in upper case",
       message("map-status", concat({kHeader, pair("gameplaySha256", cbor_text(std::string(64, 'A'))),
                                     pair("artifactSha256", cbor_text(kArtifact)), status_failed})),
       E::invalid_field("gameplaySha256")},
      {"map status digest of 63 characters",
       message("map-status", concat({kHeader, pair("gameplaySha256", cbor_text(std::string(63, 'a'))),
                                     pair("artifactSha256", cbor_text(kArtifact)), status_failed})),
       E::invalid_field("gameplaySha256")},
      {"map status digest of 65 characters",
       message("map-status", concat({kHeader, pair("gameplaySha256", cbor_text(std::string(65, 'a')))})),
       E::capacity()},
      {"map status without gameplay digest",
       message("map-status", concat({kHeader, pair("artifactSha256", cbor_text(kArtifact)), status_failed})),
       E::missing_field("gameplaySha256")},
      {"map status without artifact digest",
       message("map-status", concat({kHeader, pair("gameplaySha256", cbor_text(kGameplay)), status_failed})),
       E::missing_field("artifactSha256")},
      {"map status without status", message("map-status", concat({kHeader, kDigests})), E::missing_field("status")},
      {"map status of an unknown status",
       message("map-status", concat({kHeader, kDigests, pair("status", cbor_text("Verified"))})),
       E::invalid_field("status")},
      {"map status of an unknown reason",
       message("map-status", concat({kHeader, kDigests, status_failed, pair("reason", cbor_text("because"))})),
       E::invalid_field("reason")},
      {"map status checks the header first",
       message("map-status", concat({pair("clientId", cbor_text("p")), pair("st", cbor_text(kToken)), kDigests})),
       E::missing_field("sequence")},
      {"reason twice",
       message("map-status", concat({kHeader, kDigests, status_failed, pair("reason", cbor_text("unsupported")),
                                     pair("reason", cbor_text("unsupported"))})),
       E::invalid_field("reason")},
      {"lobby team refused before the missing sequence",
       message("lobby-command", concat({pair("clientId", cbor_text("p")), pair("st", cbor_text(kToken)),
                                        pair("preferredTeam", cbor_text(" CROWN"))})),
       E::invalid_field("preferredTeam")},
      {"lobby team of 33 bytes", message("lobby-command", concat({kHeader, pair("preferredTeam", cbor_text(std::string(33, 't')))})),
       E::capacity()},
      {"lobby ship frame 2", message("lobby-command", concat({kHeader, pair("preferredShipFrame", cbor_uint(2))})),
       E::invalid_field("preferredShipFrame")},
      {"lobby ship frame twice",
       message("lobby-command", concat({kHeader, pair("preferredShipFrame", cbor_uint(1)),
                                        pair("preferredShipFrame", cbor_uint(1))})),
       E::invalid_field("preferredShipFrame")},
      {"lobby ready twice",
       message("lobby-command", concat({kHeader, pair("ready", cbor_bool(true)), pair("ready", cbor_bool(true))})),
       E::invalid_field("ready")},
      {"lobby ready as null", message("lobby-command", concat({kHeader, pair("ready", hex_bytes("f6"))})),
       E::malformed()},
      {"elimination epoch 0", message("elimination-ack", concat({kHeader, pair("e", cbor_uint(0)), pair("q", cbor_uint(0))})),
       E::invalid_field("e")},
      {"elimination sequence 0", message("elimination-ack", concat({kHeader, pair("e", cbor_uint(1)), pair("q", cbor_uint(0))})),
       std::nullopt},
      {"elimination sequence -1", message("elimination-ack", concat({kHeader, pair("e", cbor_uint(1)), pair("q", cbor_int(-1))})),
       E::invalid_field("q")},
      {"elimination without epoch", message("elimination-ack", concat({kHeader, pair("q", cbor_uint(0))})),
       E::missing_field("e")},
      {"elimination without sequence", message("elimination-ack", concat({kHeader, pair("e", cbor_uint(1))})),
       E::missing_field("q")},
      {"elimination epoch -2^63 + 1 is read, then refused",
       message("elimination-ack", concat({kHeader, pair("e", cbor_int(-9223372036854775807LL)), pair("q", cbor_uint(0))})),
       E::invalid_field("e")},
      {"elimination epoch -2^63", message("elimination-ack", concat({kHeader, pair("e", hex_bytes("3b7fffffffffffffff"))})),
       E::malformed()},
  });
}

// Covers the outer array, the kind text and the end of the packet. Malformed means the bytes
// present break the structure, and unexpected end means they ran out while more was due. Hence 81
// with a kind alone is malformed, because the array is complete without a body, but 9f with a kind
// alone is an unexpected end.
TEST(ClientControlPacket, FramingRows) {
  using E = ProtocolCodecError;
  const Bytes heartbeat = hex_bytes(kHeartbeatHex);
  // A definite map of three pairs, matching the three in kHeader. The "body cut" row puts a4 in
  // front of the same pairs, so a fourth is announced and never arrives.
  const Bytes body = concat({hex_bytes("a3"), kHeader});
  // The golden heartbeat is complete, so the byte added next lies outside the outer array and
  // tests that nothing may follow it.
  Bytes trailing = heartbeat;
  trailing.push_back(0x00);
  // The 1,121-byte row consists of array heads alone and still reports capacity, so the length is
  // judged before the content. "input" and "handshake" are kinds that inspect recognizes, but this
  // codec refuses them. In the array of three, kind and body decode and the surplus item is then
  // refused. If such a packet also has sequence 0, the sequence error comes first.
  check_rows({
      {"1,121 bytes", Bytes(1121, 0x9f), E::capacity()},
      {"empty", {}, E::unexpected_end()},
      {"not an array", hex_bytes("a0"), E::malformed()},
      {"array of no items", hex_bytes("80"), E::malformed()},
      {"indefinite array closed at once", hex_bytes("9fff"), E::malformed()},
      {"indefinite array head only", hex_bytes("9f"), E::unexpected_end()},
      {"array of one item", concat({hex_bytes("81"), cbor_text("heartbeat")}), E::malformed()},
      {"indefinite array without body", concat({hex_bytes("9f"), cbor_text("heartbeat"), hex_bytes("ff")}),
       E::malformed()},
      {"indefinite array ending after the kind", concat({hex_bytes("9f"), cbor_text("heartbeat")}),
       E::unexpected_end()},
      {"kind of 33 bytes", concat({hex_bytes("82"), cbor_text(std::string(33, 'k')), body}), E::capacity()},
      {"input kind", concat({hex_bytes("82"), cbor_text("input"), body}), E::wrong_message_kind()},
      {"handshake kind", concat({hex_bytes("82"), cbor_text("handshake"), body}), E::wrong_message_kind()},
      {"kind in upper case", concat({hex_bytes("82"), cbor_text("HEARTBEAT"), body}), E::wrong_message_kind()},
      {"body not a map", concat({hex_bytes("82"), cbor_text("heartbeat"), hex_bytes("80")}), E::malformed()},
      {"body cut", concat({hex_bytes("82"), cbor_text("heartbeat"), hex_bytes("a4"), kHeader}), E::unexpected_end()},
      {"definite array of three, valid so far", concat({hex_bytes("83"), cbor_text("heartbeat"), body, hex_bytes("00")}),
       E::malformed()},
      {"kind checks run before the frame is closed",
       concat({hex_bytes("83"), cbor_text("heartbeat"), hex_bytes("a1"), pair("sequence", cbor_uint(0)), hex_bytes("00")}),
       E::invalid_field("sequence")},
      {"one trailing byte", trailing, E::malformed()},
      {"indefinite array not closed", Bytes(heartbeat.begin(), heartbeat.end() - 1), E::unexpected_end()},
  });
}

// Inspection reads the array head and the kind and stops there, so it accepts packets that the
// full decoder would refuse. A caller can use the result to choose a decoder but not as proof that
// the packet is valid.
TEST(ClientPacketKind, InspectsOnlyTheHeadAndKind) {
  using E = ProtocolCodecError;
  struct Row {
    std::string name;
    Bytes packet;
    // Holds either the expected kind or the expected error. The loop below tells them apart with
    // get_if, which returns null when a kind is stored.
    std::variant<ClientPacketKind, ProtocolCodecError> want;
  };
  // The array is closed right after the kind and stray bytes follow. Inspection must still answer
  // Input.
  const Bytes garbage_after = concat({hex_bytes("9f"), cbor_text("input"), hex_bytes("ff ff ff 1c")});
  // Exactly at the inspection limit. The first 11 bytes are overwritten with 9f, the length byte
  // and the nine letters of "heartbeat", and the rest stays zero. One more byte in too_big crosses
  // the limit, which is higher than the control decoder's, since that refuses 1,121 bytes.
  Bytes big(1200, 0x00);
  const Bytes head = concat({hex_bytes("9f"), cbor_text("heartbeat")});
  std::copy(head.begin(), head.end(), big.begin());
  Bytes too_big = big;
  too_big.push_back(0x00);
  // The map status row has an array of one item, which inspection accepts although it leaves no
  // room for a body. 9d uses a length code that CBOR reserves, so it is malformed, while 99
  // announces a two-byte length of which one byte is present, so it is an unexpected end.
  const Row rows[] = {
      {"handshake", concat({hex_bytes("82"), cbor_text("handshake"), hex_bytes("a0")}), ClientPacketKind::Handshake},
      {"input, rest not examined", garbage_after, ClientPacketKind::Input},
      {"map status", concat({hex_bytes("81"), cbor_text("map-status")}), ClientPacketKind::MapStatus},
      {"lobby command", concat({hex_bytes("9f"), cbor_text("lobby-command")}), ClientPacketKind::LobbyCommand},
      {"elimination ack", concat({hex_bytes("9f"), cbor_text("elimination-ack")}),
       ClientPacketKind::EliminationAcknowledgement},
      {"1,200 bytes", big, ClientPacketKind::Heartbeat},
      {"1,201 bytes", too_big, E::capacity()},
      {"empty", {}, E::unexpected_end()},
      {"map", hex_bytes("a0"), E::malformed()},
      {"array of no items", hex_bytes("80"), E::malformed()},
      {"indefinite array closed at once", hex_bytes("9fff"), E::malformed()},
      {"reserved length", hex_bytes("9d"), E::malformed()},
      {"cut length", hex_bytes("9900"), E::unexpected_end()},
      {"indefinite head only", hex_bytes("9f"), E::unexpected_end()},
      {"kind of 33 bytes", concat({hex_bytes("81"), cbor_text(std::string(33, 'k'))}), E::capacity()},
      {"kind not a text", hex_bytes("8101"), E::malformed()},
      {"unknown kind", concat({hex_bytes("81"), cbor_text("server-config")}), E::wrong_message_kind()},
  };
  for (const Row& row : rows) {
    const auto kind = client_packet_kind::inspect(row.packet);
    if (const auto* error = std::get_if<ProtocolCodecError>(&row.want)) {
      ASSERT_FALSE(kind.has_value()) << row.name;
      EXPECT_EQ(kind.error(), *error) << row.name;
    } else {
      ASSERT_TRUE(kind.has_value()) << row.name << ": " << debug_string(kind.error());
      EXPECT_EQ(*kind, std::get<ClientPacketKind>(row.want)) << row.name;
    }
  }
  // Checks the opposite direction, from kind to wire text.
  EXPECT_EQ(kind_text(ClientPacketKind::EliminationAcknowledgement), "elimination-ack");
}

// Pins the exact texts, so rewording one fails here. Only the invalid and missing field errors
// carry a key, and the others are fixed sentences. With a single argument, message gives an
// error's text, unlike the two-argument message that builds packets in the rows above.
TEST(ClientControlPacket, ErrorTextsNameTheWireKey) {
  EXPECT_EQ(message(ProtocolCodecError::invalid_field("preferredShipFrame")),
            "protocol packet has invalid preferredShipFrame");
  EXPECT_EQ(message(ProtocolCodecError::missing_field("st")), "protocol packet is missing st");
  EXPECT_EQ(message(ProtocolCodecError::capacity()), "protocol packet exceeds a fixed codec bound");
  EXPECT_EQ(message(ProtocolCodecError::unexpected_end()), "protocol packet ended unexpectedly");
  EXPECT_EQ(message(ProtocolCodecError::malformed()), "protocol packet is malformed CBOR");
  EXPECT_EQ(message(ProtocolCodecError::wrong_message_kind()), "protocol packet has the wrong message kind");
  // debug_string gives the error's case name and quoted key instead of a sentence. The tests above
  // print it when a row fails.
  EXPECT_EQ(debug_string(ProtocolCodecError::missing_field("e")), "MissingField(\"e\")");
}

}  // namespace

}  // namespace client_control_packet_test
