// What every replication packet shares: kind inspection, the header keys and
// their checks, the opening and closing of the frame, and the 1,120-byte
// rule, through the world-frame decoder and the other four decoders.
#include "qorv_protocol/replication_framing.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/projectile_events_codec.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/server_replication_packet_kind.h"
#include "qorv_protocol/world_frame_codec.h"
#include "replication_samples.h"

namespace replication_framing_test {
namespace {

using namespace qorv_protocol;
using namespace qorv_protocol_test;
using Kind = ServerReplicationPacketKind;

// {"t": 0, "s": []}: the smallest world frame.
const Bytes kEmptyWorldFrame = map_of(concat({pair("t", cbor_uint(0)), pair("s", Bytes{0x80})}));

// The dereference relies on a frame at 0 with no ships being legal for try_new.
WorldFramePacket empty_world_frame_packet() { return {header(), *WorldFrame::try_new(0, {})}; }

// Every decoder's verdict on `bytes`, by kind name.
std::vector<std::pair<std::string, std::optional<ProtocolCodecError>>> every_decoder(const Bytes& bytes) {
  // Generic, because each codec returns its own result type. It keeps the error alone, and nullopt
  // means the bytes were accepted.
  auto verdict = [](const auto& result) -> std::optional<ProtocolCodecError> {
    if (result) return std::nullopt;
    return result.error();
  };
  // The first five names must match the names in the packets table of the 1,120-byte test, which
  // finds a packet's own decoder by comparing the two strings. "inspect" is treated apart there,
  // since it accepts each of these kinds.
  return {
      {"world-frame", verdict(WorldFramePacketCodec::decode(bytes))},
      {"world-frame-chunk", verdict(WorldFrameChunkPacketCodec::decode(bytes))},
      {"projectile-frame", verdict(ProjectileFramePacketCodec::decode(bytes))},
      {"projectile-events", verdict(ProjectileEventsPacketCodec::decode(bytes))},
      {"elimination-events", verdict(EliminationEventsPacketCodec::decode(bytes))},
      {"inspect", verdict(server_replication_packet_kind::inspect(bytes))},
  };
}

// Inspection reads as far as the kind text and no further. The first row shows this: its head
// promises two items, the second is absent, and the kind is still returned.
TEST(ServerReplicationPacketKind, InspectionRows) {
  struct Row {
    const char* name;
    Bytes input;
    // Holds either the kind or the error, so a single comparison covers both sorts of row.
    CodecResult<Kind> expected;
  };
  // A CBOR text of up to 23 bytes has a one-byte head; "strategic-snapshot-chunk" has 24, so its
  // length takes a second byte. 9C uses a length form that CBOR reserves, and 9A announces a
  // four-byte count of which one byte is there. A short text that is no server kind gives the
  // wrong-kind error, while one of 33 bytes already fails on capacity.
  const Row rows[] = {
      {"lobby state chunk, definite, nothing after the kind", concat({Bytes{0x82}, cbor_text("lobby-state-chunk")}),
       Kind::LobbyStateChunk},
      {"strategic chunk, its kind text in a two-byte head", concat({Bytes{0x9F}, cbor_text("strategic-snapshot-chunk")}),
       Kind::StrategicSnapshotChunk},
      {"one byte over 1,120", Bytes(1121, 0x9F), std::unexpected(ProtocolCodecError::capacity())},
      {"empty", {}, std::unexpected(ProtocolCodecError::unexpected_end())},
      {"not an array", Bytes{0xA0}, std::unexpected(ProtocolCodecError::malformed())},
      {"indefinite array closed at once", Bytes{0x9F, 0xFF}, std::unexpected(ProtocolCodecError::malformed())},
      {"indefinite array and nothing more", Bytes{0x9F}, std::unexpected(ProtocolCodecError::unexpected_end())},
      {"definite array of no items", Bytes{0x80}, std::unexpected(ProtocolCodecError::malformed())},
      {"reserved length", Bytes{0x9C}, std::unexpected(ProtocolCodecError::malformed())},
      {"cut count", Bytes{0x9A, 0x00}, std::unexpected(ProtocolCodecError::unexpected_end())},
      {"a client kind", concat({Bytes{0x81}, cbor_text("input")}), std::unexpected(ProtocolCodecError::wrong_message_kind())},
      {"kind text of 33 bytes", concat({Bytes{0x81}, cbor_text(std::string(33, 'w'))}),
       std::unexpected(ProtocolCodecError::capacity())},
  };
  for (const Row& row : rows) EXPECT_EQ(server_replication_packet_kind::inspect(row.input), row.expected) << row.name;
  // Relies on the kinds being numbered from 0 to 6 without gaps. An eighth kind would not be
  // tested until this bound is raised.
  for (std::uint8_t k = 0; k < 7; ++k) {
    const auto kind = static_cast<Kind>(k);
    // Takes each kind to its text and back, so kind_text and inspect have to agree on the
    // spelling.
    EXPECT_EQ(server_replication_packet_kind::inspect(concat({Bytes{0x9F}, cbor_text(kind_text(kind))})), kind);
  }
}

// Covers the five kinds whose encoders are used in these tests. The lobby state and strategic
// chunks are tested above from hand-built bytes.
TEST(ServerReplicationPacketKind, NamesTheKindOfEveryEncodersOutput) {
  const auto world = WorldFramePacketCodec::encode(empty_world_frame_packet());
  const auto chunk =
      WorldFrameChunkPacketCodec::encode({header(), *WorldFrameChunk::try_new(1, 0, 0, 1, {})});
  const auto projectiles = ProjectileFramePacketCodec::encode({header(), *ProjectileFrame::try_new(0, 0, 1, {})});
  const auto events = ProjectileEventsPacketCodec::encode({header(), *ProjectileEventFrame::try_new(0, {})});
  EliminationEvent event{.victim_name = *ProtocolText<64>::try_new("Vesper")};
  const auto eliminations = EliminationEventsPacketCodec::encode(
      {header(), *EliminationEventFrame::try_new(1, 1, 1, false, std::span(&event, 1))});
  // All five must have encoded before the lines below reach through the results.
  ASSERT_TRUE(world && chunk && projectiles && events && eliminations);
  EXPECT_EQ(server_replication_packet_kind::inspect(world->bytes()), Kind::WorldFrame);
  EXPECT_EQ(server_replication_packet_kind::inspect(chunk->bytes()), Kind::WorldFrameChunk);
  EXPECT_EQ(server_replication_packet_kind::inspect(projectiles->bytes()), Kind::ProjectileFrame);
  EXPECT_EQ(server_replication_packet_kind::inspect(events->bytes()), Kind::ProjectileEvents);
  EXPECT_EQ(server_replication_packet_kind::inspect(eliminations->bytes()), Kind::EliminationEvents);
}

// Pins how a packet is put together in three steps: encode_header opens the array and the body
// map, the caller writes its own "frame" pair, and encode_footer adds the token and closes both.
TEST(ReplicationFraming, HeaderAndFooterBytes) {
  Encoder<kDatagramCapacity> out;
  // The three numbers take three different integer widths: 4294967295 needs five bytes, 0 fits in
  // the head byte, and 24 is the first value that needs a second byte.
  ASSERT_TRUE(encode_header(out, "world-frame", ReplicationHeader{4294967295u, 0, 24, token()}));
  // The caller must close whatever it opens here, since the footer's two breaks are meant for the
  // body map and the outer array.
  ASSERT_TRUE(out.text("frame") && out.begin_indefinite(cbor::kMap) && out.end_indefinite());
  const auto packet = encode_footer(out, token());
  ASSERT_TRUE(packet);
  EXPECT_EQ(hex_of(packet->bytes()),
            hex_of(concat({Bytes{0x9F}, cbor_text("world-frame"), Bytes{0xBF},
                           pair("sequence", hex_bytes("1a ffffffff")), pair("ack", hex_bytes("00")),
                           pair("ackBits", hex_bytes("18 18")), pair("frame", hex_bytes("bf ff")),
                           pair("st", cbor_text(kTokenText)), Bytes{0xFF, 0xFF}})));
  // Header and footer are accepted, so the error comes from the empty frame map. Both "t" and "s"
  // are absent from it, and "s" is the one reported.
  EXPECT_EQ(WorldFramePacketCodec::decode(packet->bytes()).error(), ProtocolCodecError::missing_field("frame.s"));
}

// The pairs below are the parts of one valid body. Each row joins them with one part changed,
// repeated, moved or left out, so its error can be put down to that change.
TEST(ReplicationFraming, BodyRowsThroughTheWorldFrameDecoder) {
  const Bytes st = pair("st", cbor_text(kTokenText));
  const Bytes frame = pair("frame", kEmptyWorldFrame);
  // A sequence starts at 1, and 0 is refused, whereas 0 is legal for both ack and ackBits.
  const Bytes seq = pair("sequence", cbor_uint(7));
  const Bytes ack = pair("ack", cbor_uint(3));
  const Bytes bits = pair("ackBits", cbor_uint(0));
  // Wraps the pairs as a whole packet of the world-frame kind. Rows that test the outer array
  // itself build their bytes by hand instead.
  auto body = [](const Bytes& pairs) { return message("world-frame", pairs); };
  // An empty array, 9F FF or 80, gives the wrong-kind error here, while inspect calls the same
  // bytes malformed. After a correct kind, an array that ends without a body reports "message
  // body" as missing, but input that simply stops gives an unexpected end.
  struct Row {
    const char* name;
    Bytes input;
    // Empty when the packet must decode to the empty world frame.
    std::optional<ProtocolCodecError> error;
  };
  // Which error wins depends on when it is found. The frame is decoded as soon as its key is met,
  // so a bad frame is reported even though "sequence" is missing too. Missing keys are looked for
  // after the body has been read, the header's before the frame: with both sequence and ack gone,
  // "sequence" is named. A sequence of 4294967296 is an invalid field, but -1 is malformed because
  // it is no unsigned integer. The token must be lower-case hex, and 33 characters already exceed
  // its capacity.
  const Row rows[] = {
      {"the encoder's form", body(concat({seq, ack, bits, frame, st})), std::nullopt},
      {"keys in another order", body(concat({st, frame, bits, ack, seq})), std::nullopt},
      {"definite frame and body", concat({Bytes{0x82}, cbor_text("world-frame"), Bytes{0xA5}, seq, ack, bits, frame, st}),
       std::nullopt},
      {"ack and ackBits of 0", body(concat({seq, pair("ack", cbor_uint(0)), bits, frame, st})), std::nullopt},
      {"unknown key of 16 bytes", body(concat({seq, ack, bits, pair(std::string(16, 'k'), cbor_uint(1)), frame, st})),
       std::nullopt},
      {"indefinite array closed at once", Bytes{0x9F, 0xFF}, ProtocolCodecError::wrong_message_kind()},
      {"definite array of no items", Bytes{0x80}, ProtocolCodecError::wrong_message_kind()},
      {"indefinite array and nothing more", Bytes{0x9F}, ProtocolCodecError::unexpected_end()},
      {"another kind", message("world-frame-chunk", concat({seq, ack, bits, frame, st})),
       ProtocolCodecError::wrong_message_kind()},
      {"kind without body, definite", concat({Bytes{0x81}, cbor_text("world-frame")}),
       ProtocolCodecError::missing_field("message body")},
      {"kind without body, indefinite", concat({Bytes{0x9F}, cbor_text("world-frame"), Bytes{0xFF}}),
       ProtocolCodecError::missing_field("message body")},
      {"kind and nothing more", concat({Bytes{0x9F}, cbor_text("world-frame")}), ProtocolCodecError::unexpected_end()},
      {"sequence 0", body(concat({pair("sequence", cbor_uint(0)), ack, bits, frame, st})),
       ProtocolCodecError::invalid_field("sequence")},
      {"sequence above 32 bits", body(concat({pair("sequence", cbor_uint(4294967296)), ack, bits, frame, st})),
       ProtocolCodecError::invalid_field("sequence")},
      {"sequence negative", body(concat({pair("sequence", cbor_int(-1)), ack, bits, frame, st})),
       ProtocolCodecError::malformed()},
      {"ackBits above 32 bits", body(concat({seq, ack, pair("ackBits", cbor_uint(4294967296)), frame, st})),
       ProtocolCodecError::invalid_field("ackBits")},
      {"ack twice with equal values", body(concat({seq, ack, ack, bits, frame, st})),
       ProtocolCodecError::invalid_field("ack")},
      {"frame twice", body(concat({seq, ack, bits, frame, frame, st})), ProtocolCodecError::invalid_field("frame")},
      {"st twice", body(concat({seq, ack, bits, frame, st, st})), ProtocolCodecError::invalid_field("st")},
      {"sequence and ack missing", body(concat({bits, frame, st})), ProtocolCodecError::missing_field("sequence")},
      {"ackBits missing", body(concat({seq, ack, frame, st})), ProtocolCodecError::missing_field("ackBits")},
      {"st missing", body(concat({seq, ack, bits, frame})), ProtocolCodecError::missing_field("st")},
      {"st upper case", body(concat({seq, ack, bits, frame, pair("st", cbor_text("0123456789ABCDEF0123456789abcdef"))})),
       ProtocolCodecError::invalid_field("st")},
      {"st of 33 characters", body(concat({seq, ack, bits, frame, pair("st", cbor_text(std::string(33, 'a')))})),
       ProtocolCodecError::capacity()},
      {"frame missing, checked after the header", body(concat({seq, ack, bits, st})),
       ProtocolCodecError::missing_field("frame")},
      {"bad frame and no sequence: the frame's error",
       body(concat({ack, bits, pair("frame", map_of(pair("t", cbor_uint(0)))), st})),
       ProtocolCodecError::missing_field("frame.s")},
      {"key of 17 bytes, though unknown", body(concat({seq, ack, bits, pair(std::string(17, 'k'), cbor_uint(1)), frame, st})),
       ProtocolCodecError::capacity()},
      {"definite frame of three items",
       concat({Bytes{0x83}, cbor_text("world-frame"), map_of(concat({seq, ack, bits, frame, st})), Bytes{0x00}}),
       ProtocolCodecError::malformed()},
      {"indefinite frame not closed",
       concat({Bytes{0x9F}, cbor_text("world-frame"), map_of(concat({seq, ack, bits, frame, st})), Bytes{0x00}}),
       ProtocolCodecError::malformed()},
      {"one trailing byte", concat({body(concat({seq, ack, bits, frame, st})), Bytes{0x00}}),
       ProtocolCodecError::malformed()},
  };
  for (const Row& row : rows) {
    const auto decoded = WorldFramePacketCodec::decode(row.input);
    if (!row.error) {
      ASSERT_TRUE(decoded) << row.name << ": " << debug_string(decoded.error());
      // The accepted rows carry different acks, so the frame alone is compared here; the header's
      // values are checked after the loop.
      EXPECT_EQ(decoded->frame, *WorldFrame::try_new(0, {})) << row.name;
      continue;
    }
    // Ends the test if a bad packet decodes, since there would be no error to read below.
    ASSERT_FALSE(decoded) << row.name;
    EXPECT_EQ(decoded.error(), *row.error) << row.name << ": " << debug_string(decoded.error());
  }
  // The header passes through as received.
  const auto decoded = WorldFramePacketCodec::decode(
      body(concat({seq, pair("ack", cbor_uint(4294967295)), pair("ackBits", cbor_uint(12345)), frame, st})));
  ASSERT_TRUE(decoded);
  // The ack is far above the sequence of 7 and still accepted: the decoder checks each number's
  // own range but does not compare the two.
  EXPECT_EQ(decoded->header, (ReplicationHeader{7, 4294967295u, 12345, token()}));
}

// Tests the size limit on both sides with one packet of each of five kinds, given to five decoders
// and to inspect. That makes 30 verdicts at 1,120 bytes and another 30 at 1,121.
TEST(ReplicationFraming, EveryDecoderTakesExactly1120BytesAndRefuses1121Unread) {
  // These are the same five packets that NamesTheKindOfEveryEncodersOutput asserts can be encoded.
  const auto world = WorldFramePacketCodec::encode(empty_world_frame_packet());
  const auto chunk = WorldFrameChunkPacketCodec::encode({header(), *WorldFrameChunk::try_new(1, 0, 0, 1, {})});
  const auto projectiles = ProjectileFramePacketCodec::encode({header(), *ProjectileFrame::try_new(0, 0, 1, {})});
  const auto events = ProjectileEventsPacketCodec::encode({header(), *ProjectileEventFrame::try_new(0, {})});
  EliminationEvent event{.victim_name = *ProtocolText<64>::try_new("Vesper")};
  const auto eliminations = EliminationEventsPacketCodec::encode(
      {header(), *EliminationEventFrame::try_new(1, 1, 1, false, std::span(&event, 1))});
  // Copies each encoded packet into a Bytes of its own, so that packets of different kinds fit one
  // table and can be padded. The names must be spelled as in every_decoder.
  const std::pair<std::string, Bytes> packets[] = {
      {"world-frame", Bytes(world->bytes().begin(), world->bytes().end())},
      {"world-frame-chunk", Bytes(chunk->bytes().begin(), chunk->bytes().end())},
      {"projectile-frame", Bytes(projectiles->bytes().begin(), projectiles->bytes().end())},
      {"projectile-events", Bytes(events->bytes().begin(), events->bytes().end())},
      {"elimination-events", Bytes(eliminations->bytes().begin(), eliminations->bytes().end())},
  };
  for (const auto& [kind, packet] : packets) {
    const Bytes exact = padded_to(packet, 1120);
    // Checks the padding first: a packet that came out shorter would be accepted as well and would
    // say nothing about the limit.
    ASSERT_EQ(exact.size(), 1120u) << kind;
    for (const auto& [decoder, error] : every_decoder(exact)) {
      // Each decoder takes its own kind and refuses the others by kind.
      if (decoder == kind || decoder == "inspect") {
        // The error is dereferenced only when the check fails, and then there is one to print.
        EXPECT_FALSE(error) << kind << " by " << decoder << ": " << debug_string(*error);
      } else {
        // An empty optional does not equal an error, so a decoder that accepted another kind's
        // packet fails here.
        EXPECT_EQ(error, ProtocolCodecError::wrong_message_kind()) << kind << " by " << decoder;
      }
    }
    // One more byte inside the body: still a well-formed packet, but over
    // the bound, and refused before a byte is read.
    for (const auto& [decoder, error] : every_decoder(padded_to(packet, 1121))) {
      // Capacity is expected even from decoders of another kind, which at 1,120 bytes gave the
      // wrong-kind error. That difference shows that the size is checked before the kind.
      EXPECT_EQ(error, ProtocolCodecError::capacity()) << kind << " by " << decoder;
    }
  }
}

}  // namespace

}  // namespace replication_framing_test
