// LAN discovery: golden bytes of a default query and of an advertisement,
// the query's and the advertisement's decoder rows in check order, and the
// framing both share.
#include "qorv_protocol/discovery_packet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lan_fixtures.h"

namespace discovery_packet_test {
namespace {

using namespace lan_fixtures;
using Error = ProtocolCodecError;

// The advertisement fixture's pairs in the encoder's order (nonce 77).
Pairs advertisement_pairs() {
  // The order matters because the encoder's output is compared with these pairs byte for byte.
  // There are thirteen pairs, and the decoder rows repeat that count in a definite map head, so
  // adding or removing a pair here means changing the 13 there too. The nonce must stay equal to
  // the one the golden test passes to its fixture.
  return {{"sequence", cbor_uint(1)},
          {"nonce", cbor_uint(77)},
          {"protocolVersion", cbor_uint(19)},
          {"buildId", cbor_text("qorv-alpha-0.1.7-p18")},
          {"serverId", cbor_text("lan-7f3a")},
          {"serverName", cbor_text("Hangar Bay")},
          {"joinPort", cbor_uint(47000)},
          {"phase", cbor_text("lobby")},
          {"arenaId", cbor_text("rift-crucible")},
          {"arenaGameplaySha256", cbor_text(kGameplayHex)},
          {"humanPlayers", cbor_uint(3)},
          {"maxPlayers", cbor_uint(12)},
          {"mapOffer", offer_map(lan_http_transfer_pairs())}};
}

TEST(DiscoveryPacket, DefaultQueryHoldsOnlySequenceAndNonce) {
  // The protocol version and build id are left at their defaults, which the encoder omits. The
  // nonce is above the signed 32-bit maximum, so it also shows that the field is unsigned.
  const DiscoveryQuery query{.sequence = 5, .nonce = 0xDEADBEEF};
  const auto encoded = DiscoveryPacketCodec::encode_query(query);
  ASSERT_TRUE(encoded);
  const Bytes golden =
      message("discovery-query", concat({pair("sequence", cbor_uint(5)), pair("nonce", cbor_uint(0xDEADBEEF))}));
  EXPECT_EQ(hex_of(encoded->bytes()), hex_of(golden));
  // Checks the golden bytes themselves: the body has two keys, so the version and build asserted
  // below can't have come from the wire and must be the decoder's defaults.
  EXPECT_EQ(body_keys(golden), (Keys{"sequence", "nonce"}));
  const auto decoded = DiscoveryPacketCodec::decode_query(golden);
  ASSERT_TRUE(decoded) << debug_string(decoded.error());
  EXPECT_EQ(*decoded, query);
  EXPECT_EQ(decoded->protocol_version, 19);
  EXPECT_EQ(decoded->build_id.as_str(), "qorv-alpha-0.1.7-p18");

  // Another version and build are written, the version as a signed integer.
  const DiscoveryQuery other{
      .sequence = 6, .nonce = 1, .protocol_version = -2, .build_id = value_of<ProtocolText<64>>("qorv-alpha-0.1.8")};
  // The order is sequence, nonce, version, build. Both optional fields differ from their defaults
  // here, so both are written and both must survive the decode.
  const Bytes other_golden =
      message("discovery-query",
              concat({pair("sequence", cbor_uint(6)), pair("nonce", cbor_uint(1)),
                      pair("protocolVersion", cbor_int(-2)), pair("buildId", cbor_text("qorv-alpha-0.1.8"))}));
  EXPECT_EQ(hex_of(DiscoveryPacketCodec::encode_query(other)->bytes()), hex_of(other_golden));
  EXPECT_EQ(DiscoveryPacketCodec::decode_query(other_golden), other);
}

TEST(DiscoveryPacket, AdvertisementGoldenBytesDecodeBack) {
  // The qualification is needed: the local variable's name already hides the fixture function
  // inside its own initialiser. The argument 77 is the nonce that advertisement_pairs() writes.
  const DiscoveryAdvertisement advertisement = lan_fixtures::advertisement(77);
  const Bytes golden = advertisement_pairs().message("discovery-advertisement");
  const auto encoded = DiscoveryPacketCodec::encode_advertisement(advertisement);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(hex_of(encoded->bytes()), hex_of(golden));
  EXPECT_EQ(DiscoveryPacketCodec::decode_advertisement(golden), advertisement);

  // Without an offer no "mapOffer" is written, not even a null.
  auto bare = advertisement;
  bare.map_offer.reset();
  // Decoding these bytes must give an empty offer again, so leaving the key out loses nothing.
  const Bytes bare_golden = advertisement_pairs().without("mapOffer").message("discovery-advertisement");
  EXPECT_EQ(hex_of(DiscoveryPacketCodec::encode_advertisement(bare)->bytes()), hex_of(bare_golden));
  EXPECT_EQ(DiscoveryPacketCodec::decode_advertisement(bare_golden), bare);
}

TEST(DiscoveryPacket, QueryDecoderRows) {
  // The smallest query that decodes. The rows derive their variants from it, and with() also adds
  // a key that the base lacks, such as protocolVersion.
  const Pairs base = {{"sequence", cbor_uint(5)}, {"nonce", cbor_uint(9)}};
  // A row without an error must decode. The nonce is read as unsigned, so -1 is Malformed, while
  // 2^32 can be read and then fails its 32-bit range as InvalidField. The version is read as
  // signed, so both of its ends are range errors. A version out of range is reported even when the
  // sequence is missing, but a sequence of 0 followed by 3 is accepted: the zero check looks at
  // the value left after the whole body has been read.
  const DecodeRow rows[] = {
      {"nonce 0", base.with("nonce", cbor_uint(0)).message("discovery-query"), std::nullopt},
      {"no nonce", base.without("nonce").message("discovery-query"), Error::missing_field("nonce")},
      {"nonce 2^32", base.with("nonce", cbor_uint(4'294'967'296)).message("discovery-query"),
       Error::invalid_field("nonce")},
      {"nonce -1", base.with("nonce", cbor_int(-1)).message("discovery-query"), Error::malformed()},
      {"sequence 0", base.with("sequence", cbor_uint(0)).message("discovery-query"), Error::invalid_field("sequence")},
      {"no sequence, no nonce", Pairs{}.message("discovery-query"), Error::missing_field("sequence")},
      {"protocol version 2^32, nothing else",
       Pairs{{"protocolVersion", cbor_uint(4'294'967'296)}}.message("discovery-query"),
       Error::invalid_field("protocol version")},
      {"protocol version -2^31 - 1", base.with("protocolVersion", cbor_int(-2'147'483'649)).message("discovery-query"),
       Error::invalid_field("protocol version")},
      {"protocol version -2^31", base.with("protocolVersion", cbor_int(-2'147'483'648)).message("discovery-query"),
       std::nullopt},
      {"build id with a trailing space", base.with("buildId", cbor_text("qorv ")).message("discovery-query"),
       Error::invalid_field("build id")},
      {"build id of 65 bytes", base.with("buildId", cbor_text(std::string(65, 'b'))).message("discovery-query"),
       Error::capacity()},
      {"repeated sequence keeps the last",
       base.with("sequence", cbor_uint(0)).also("sequence", cbor_uint(3)).message("discovery-query"), std::nullopt},
      {"an advertisement", advertisement_pairs().message("discovery-advertisement"), Error::wrong_message_kind()},
      {"a body that is an array", concat({Bytes{0x82}, cbor_text("discovery-query"), Bytes{0x80}}), Error::malformed()},
  };
  // The helper gets both directions: the decoder under test and a lambda that encodes a decoded
  // query back to bytes.
  expect_rows(rows, DiscoveryPacketCodec::decode_query,
              [](const DiscoveryQuery& query) { return bytes_of(DiscoveryPacketCodec::encode_query(query)); });
}

// The order of checks differs from the query's. A bad offer is reported ahead of a missing
// sequence, but a version of 2^32 waits its turn behind sequence and nonce, so with either of
// those missing the missing field is named instead.
TEST(DiscoveryPacket, AdvertisementDecoderRows) {
  const Pairs base = advertisement_pairs();
  // Changes one field of the valid advertisement and frames the result. Rows that need two changes
  // chain on base directly: max players 0 also sets human players to 0, since the fixture's 3
  // humans would already exceed a maximum of 0 and hide which rule refused the packet.
  const auto with = [&base](std::string_view key, const Bytes& value) {
    return base.with(key, value).message("discovery-advertisement");
  };
  // Drops one key, so a missing-field row differs from a valid packet in that key alone.
  const auto without = [&base](std::string_view key) { return base.without(key).message("discovery-advertisement"); };
  // The error shows which check refused a value. Port 65,536 does not fit a port and names the
  // field, whereas port 0 fits and is refused by the rules on the advertisement as a whole, as are
  // 13 players of 12. A digest of 63 characters is within its bound but invalid; 65 pass the bound
  // and are Capacity. Port -1 is InvalidField where nonce -1 is Malformed, because the port is
  // read as signed. The definite frame's cbor_head(5, 13) must match the number of pairs in base.
  const DecodeRow rows[] = {
      // The edge rows.
      {"12 of 12 players", with("humanPlayers", cbor_uint(12)), std::nullopt},
      {"13 of 12 players", with("humanPlayers", cbor_uint(13)), Error::invalid_field("discovery advertisement")},
      {"max players 0",
       base.with("humanPlayers", cbor_uint(0)).with("maxPlayers", cbor_uint(0)).message("discovery-advertisement"),
       Error::invalid_field("discovery advertisement")},
      {"join port 0", with("joinPort", cbor_uint(0)), Error::invalid_field("discovery advertisement")},
      {"join port 65,536", with("joinPort", cbor_uint(65536)), Error::invalid_field("join port")},
      {"protocol version 2^32", with("protocolVersion", cbor_uint(4'294'967'296)),
       Error::invalid_field("protocol version")},
      {"no protocol version", without("protocolVersion"), Error::missing_field("protocol version")},
      {"null offer", with("mapOffer", Bytes{0xF6}), std::nullopt},
      {"no offer", without("mapOffer"), std::nullopt},
      {"an invalid offer fails with its own error", with("mapOffer", offer_map(pair("t", cbor_text("Disabled")))),
       Error::invalid_field("map transfer policy")},
      // The protocol version is checked in its place: after sequence and nonce.
      {"protocol version 2^32 and no sequence",
       base.with("protocolVersion", cbor_uint(4'294'967'296)).without("sequence").message("discovery-advertisement"),
       Error::missing_field("sequence")},
      {"protocol version 2^32 and no nonce",
       base.with("protocolVersion", cbor_uint(4'294'967'296)).without("nonce").message("discovery-advertisement"),
       Error::missing_field("nonce")},
      {"protocol version as a negative", with("protocolVersion", cbor_int(-19)), std::nullopt},
      // An offer error comes before any field of the advertisement.
      {"an invalid offer and no sequence",
       base.with("mapOffer", offer_map(pair("p", cbor_uint(70000))))
           .without("sequence")
           .message("discovery-advertisement"),
       Error::invalid_field("map content port")},
      // Each field in order.
      {"sequence 0", with("sequence", cbor_uint(0)), Error::invalid_field("sequence")},
      {"nonce 2^32", with("nonce", cbor_uint(4'294'967'296)), Error::invalid_field("nonce")},
      {"nonce as a signed integer", with("nonce", cbor_int(-1)), Error::malformed()},
      {"no build id", without("buildId"), Error::missing_field("build id")},
      {"empty server id", with("serverId", cbor_text("")), Error::invalid_field("server id")},
      {"no server name", without("serverName"), Error::missing_field("server name")},
      {"no join port", without("joinPort"), Error::missing_field("join port")},
      {"join port -1", with("joinPort", cbor_int(-1)), Error::invalid_field("join port")},
      {"phase with a control character",
       with("phase", cbor_text("lob\x7f"
                               "by")),
       Error::invalid_field("phase")},
      {"no arena id", without("arenaId"), Error::missing_field("arena id")},
      {"arena digest of 63 characters", with("arenaGameplaySha256", cbor_text(kGameplayHex.substr(1))),
       Error::invalid_field("arena gameplay sha256")},
      {"arena digest of 65 characters", with("arenaGameplaySha256", cbor_text(kGameplayHex + "0")), Error::capacity()},
      {"no human players", without("humanPlayers"), Error::missing_field("human players")},
      {"human players 256", with("humanPlayers", cbor_uint(256)), Error::invalid_field("human players")},
      {"max players -1", with("maxPlayers", cbor_int(-1)), Error::invalid_field("max players")},
      {"no max players", without("maxPlayers"), Error::missing_field("max players")},
      // Framing.
      {"a query", message("discovery-query", base.bytes()), Error::wrong_message_kind()},
      {"a definite array of one item", concat({Bytes{0x81}, cbor_text("discovery-advertisement")}),
       Error::missing_field("message body")},
      {"an extra third item",
       concat({Bytes{0x83}, cbor_text("discovery-advertisement"), map_of(base.bytes()), Bytes{0x00}}),
       Error::malformed()},
      {"a definite frame and body",
       concat({Bytes{0x82}, cbor_text("discovery-advertisement"), cbor_head(5, 13), base.bytes()}), std::nullopt},
      {"a body that is an array", concat({Bytes{0x82}, cbor_text("discovery-advertisement"), Bytes{0x80}}),
       Error::malformed()},
      {"an empty array", Bytes{0x80}, Error::missing_field("message kind")},
      {"an indefinite array and nothing more", Bytes{0x9F}, Error::unexpected_end()},
      {"a kind of 33 bytes", message(std::string(33, 'd'), base.bytes()), Error::capacity()},
      {"no break after the body", concat({Bytes{0x9F}, cbor_text("discovery-advertisement"), map_of(base.bytes())}),
       Error::unexpected_end()},
      {"a trailing byte", concat({base.message("discovery-advertisement"), Bytes{0xFF}}), Error::malformed()},
      {"nothing", Bytes{}, Error::unexpected_end()},
      {"over 1,120 bytes", with("motd", cbor_text(std::string(1000, 'm'))), Error::capacity()},
  };
  // A lambda is used for the way back because the encoder's result still has to be turned into
  // plain bytes by bytes_of.
  expect_rows(rows, DiscoveryPacketCodec::decode_advertisement, [](const DiscoveryAdvertisement& advertisement) {
    return bytes_of(DiscoveryPacketCodec::encode_advertisement(advertisement));
  });
}

TEST(DiscoveryPacket, BeginDecodeLeavesTheDecoderOnTheBody) {
  const Bytes packet = message("discovery-query", pair("nonce", cbor_uint(1)));
  auto reader = DiscoveryPacketCodec::begin_decode(packet, "discovery-query");
  ASSERT_TRUE(reader);
  // 0xBF opens an indefinite map. Peeking leaves it unread, so the caller still has to read the
  // body's head itself.
  EXPECT_EQ(reader->decoder.peek(), 0xBF);
  // The outer head is handed back along with the decoder because the frame is still open: an
  // indefinite array needs its break after the body, and a packet that lacks it is UnexpectedEnd.
  EXPECT_TRUE(reader->outer.indefinite);
  // The same bytes under another expected kind: the kind is compared here, before a caller gets to
  // see the body.
  EXPECT_EQ(DiscoveryPacketCodec::begin_decode(packet, "discovery-advertisement").error(), Error::wrong_message_kind());
}

TEST(DiscoveryPacket, AdvertisementThatDoesNotFitIsCapacity) {
  // Four texts of 128 bytes and an offer of 128-byte versions pass 1,120
  // bytes; the encoder refuses rather than sending part of it.
  auto advertisement = lan_fixtures::advertisement(1);
  // 128 bytes is the most these fields can hold, so each value is valid by itself and only the sum
  // is too large. Seven fields take it, three in the advertisement and four in the offer: 7 * 128
  // = 896 bytes. The keys, the text heads and the remaining fields carry the packet past 1,120.
  const std::string long_text(128, 'x');
  advertisement.server_id = value_of<ProtocolText<128>>(long_text);
  advertisement.server_name = value_of<ProtocolText<128>>(long_text);
  advertisement.arena_id = value_of<ProtocolText<128>>(long_text);
  auto fields = lan_http_fields();
  // The offer's arena id gets the same text as the advertisement's, so the two still agree.
  fields.arena_id = value_of<ProtocolText<128>>(long_text);
  fields.compatibility.compiler_version = value_of<ProtocolText<128>>(long_text);
  fields.compatibility.ruleset_version = value_of<ProtocolText<128>>(long_text);
  fields.compatibility.generator_version = value_of<ProtocolText<128>>(long_text);
  // The offer is built from the fields after the last of them has been set; a later change to
  // fields would not reach the packet.
  advertisement.map_offer = offer(fields);
  EXPECT_EQ(DiscoveryPacketCodec::encode_advertisement(advertisement).error(), Error::capacity());
}

}  // namespace

}  // namespace discovery_packet_test
