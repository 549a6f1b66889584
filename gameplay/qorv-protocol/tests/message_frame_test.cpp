// The message frame shared by every kind, through the common message
// decoding: bounds, kind and body, unknown keys, closing and trailing bytes.
#include "qorv_protocol/message_frame.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "packet_bytes.h"
#include "qorv_protocol/pair_writers.h"

namespace message_frame_test {
namespace {

using namespace qorv_protocol;
using qorv_protocol_test::ascii;
using qorv_protocol_test::Bytes;
using qorv_protocol_test::concat;
using qorv_protocol_test::hex_bytes;
using qorv_protocol_test::hex_of;

// A message of kind "probe" whose one known key "n" holds an integer.
struct Probe {
  // Stays empty when the body has no "n", so a test can tell an absent key from one that holds 0.
  std::optional<std::int64_t> n;
};

// Runs the shared decoding with the smallest possible message, so a refusal comes from the frame
// rules or from the integer reader and not from field checks of a real packet.
CodecResult<Probe> decode_probe(std::span<const std::uint8_t> bytes) {
  Probe probe;
  // The handler's answer tells the caller who owns the value: false leaves it unread for the
  // caller to skip, true means the handler has consumed it. Returning true without reading would
  // leave the decoder on the value where the next key is expected.
  auto on_key = [&probe](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key != "n") return false;
    const auto value = d.integer();
    if (!value) return std::unexpected(value.error());
    // Plain assignment is what makes the last of several "n" pairs win.
    probe.n = *value;
    return true;
  };
  if (auto r = decode_message(bytes, "probe", MessageBounds{}, on_key); !r) return std::unexpected(r.error());
  return probe;
}

// Writes one pair of each type. The frame stays open between the start and end calls, so the pairs
// need no count in advance.
TEST(MessageFrame, EncodersWriteTheIndefiniteFrame) {
  Encoder<kDatagramCapacity> out;
  ASSERT_TRUE(write_message_start(out, "probe"));
  ASSERT_TRUE(pair_integer(out, "n", -25));
  ASSERT_TRUE(pair_text(out, "t", "x"));
  ASSERT_TRUE(pair_unsigned(out, "u", 24));
  ASSERT_TRUE(pair_bool(out, "b", true));
  const std::uint8_t raw[] = {0xAB};
  ASSERT_TRUE(pair_bytes(out, "d", raw));
  ASSERT_TRUE(write_message_end(out));
  // 9f opens the array, 65 heads the five-byte kind and bf opens the map. The integer -25 is
  // stored as -1 - 24, hence 38 18. The unsigned 24 is the first value that no longer fits in the
  // head byte, hence 18 18. The closing ff ff ends the map, then the array.
  EXPECT_EQ(hex_of(out.bytes()),
            "9f6570726f6265bf"
            "616e3818"
            "61746178"
            "61751818"
            "6162f5"
            "616441ab"
            "ffff");
  // The probe knows only "n", so reading this back also makes the decoder step over the text,
  // unsigned, bool and bytes pairs.
  const auto probe = decode_probe(out.bytes());
  ASSERT_TRUE(probe) << debug_string(probe.error());
  EXPECT_EQ(probe->n, -25);
}

// Each refused row breaks one frame rule. The 1,201 bytes are all 80, which would otherwise read
// as an empty array with no kind, so Capacity shows that the size is checked first. The overlong
// key has a head but no characters after it, so its length must be refused before the missing
// bytes are noticed.
TEST(MessageFrame, CommonDecodingRows) {
  const Bytes kind = concat({hex_bytes("65"), ascii("probe")});
  // 78 21 is a text head with a one-byte length, 0x21 = 33, one more than the kind may have.
  const Bytes long_kind = concat({hex_bytes("7821"), ascii(std::string(33, 'k'))});
  const Bytes body = hex_bytes("a1 616e 05");  // {"n": 5}
  struct Row {
    std::string name;
    Bytes input;
    std::optional<ProtocolCodecError> error;
  };
  const Row rows[] = {
      {"definite frame, definite body", concat({hex_bytes("82"), kind, body}), std::nullopt},
      {"indefinite frame, indefinite body", concat({hex_bytes("9f"), kind, hex_bytes("bf 616e 05 ff ff")}),
       std::nullopt},
      {"over the bound", Bytes(1201, 0x80), ProtocolCodecError::capacity()},
      {"empty", {}, ProtocolCodecError::unexpected_end()},
      {"not an array", hex_bytes("a0"), ProtocolCodecError::malformed()},
      {"reserved array length", hex_bytes("9c"), ProtocolCodecError::malformed()},
      {"array of no items", hex_bytes("80"), ProtocolCodecError::missing_field("message kind")},
      {"indefinite array closed at once", hex_bytes("9f ff"), ProtocolCodecError::missing_field("message kind")},
      {"indefinite array head only", hex_bytes("9f"), ProtocolCodecError::unexpected_end()},
      {"kind over 32 bytes", concat({hex_bytes("82"), long_kind, body}), ProtocolCodecError::capacity()},
      {"other kind", concat({hex_bytes("82 65"), ascii("other"), body}), ProtocolCodecError::wrong_message_kind()},
      {"kind not a text", hex_bytes("82 01 a0"), ProtocolCodecError::malformed()},
      {"array of one item", concat({hex_bytes("81"), kind}), ProtocolCodecError::missing_field("message body")},
      {"indefinite, no body", concat({hex_bytes("9f"), kind, hex_bytes("ff")}),
       ProtocolCodecError::missing_field("message body")},
      {"indefinite, nothing after the kind", concat({hex_bytes("9f"), kind}), ProtocolCodecError::unexpected_end()},
      {"body not a map", concat({hex_bytes("82"), kind, hex_bytes("80")}), ProtocolCodecError::malformed()},
      {"body map cut", concat({hex_bytes("82"), kind, hex_bytes("bf 616e 05")}), ProtocolCodecError::unexpected_end()},
      {"key not a text", concat({hex_bytes("82"), kind, hex_bytes("a1 01 05")}), ProtocolCodecError::malformed()},
      {"key over 32 bytes", concat({hex_bytes("82"), kind, hex_bytes("a1 7821")}), ProtocolCodecError::capacity()},
      {"definite array of three", concat({hex_bytes("83"), kind, body, hex_bytes("00")}),
       ProtocolCodecError::malformed()},
      {"indefinite array not closed", concat({hex_bytes("9f"), kind, body}), ProtocolCodecError::unexpected_end()},
      {"indefinite array with a third item", concat({hex_bytes("9f"), kind, body, hex_bytes("00 ff")}),
       ProtocolCodecError::malformed()},
      {"one trailing byte", concat({hex_bytes("82"), kind, body, hex_bytes("00")}), ProtocolCodecError::malformed()},
  };
  for (const Row& row : rows) {
    const auto probe = decode_probe(row.input);
    if (row.error) {
      // The assertion has to come before error(), which may only be called on a result that holds
      // no value.
      ASSERT_FALSE(probe.has_value()) << row.name;
      EXPECT_EQ(probe.error(), *row.error) << row.name << ": " << debug_string(probe.error());
    } else {
      ASSERT_TRUE(probe.has_value()) << row.name << ": " << debug_string(probe.error());
      EXPECT_EQ(probe->n, 5) << row.name;
    }
  }
}

TEST(MessageFrame, UnknownKeysAreSkippedAndRepeatsKeepTheLastValue) {
  const Bytes head = concat({hex_bytes("82 65"), ascii("probe")});
  // {"x": [[[[[[[1]]]]]]], "n": 1, "y": 1(1.0), "n": 2}
  const Bytes skipped = concat({head, hex_bytes("a4 6178 81818181818181 01  616e 01  6179 c1 fb3ff0000000000000  616e 02")});
  const auto probe = decode_probe(skipped);
  ASSERT_TRUE(probe) << debug_string(probe.error());
  // The integer under "x" sits inside seven arrays, the deepest nesting still skipped, and "n" is
  // read as 1 and then as 2.
  EXPECT_EQ(probe->n, 2);

  // Eight arrays around the integer put it at depth 8.
  const Bytes too_deep = concat({head, hex_bytes("a1 6178 8181818181818181 01")});
  EXPECT_EQ(decode_probe(too_deep).error(), ProtocolCodecError::capacity());
}

// Within a body map, an unknown key holding 100,000 nested arrays stops the
// skipper at its ninth level: Capacity, with the stack bounded.
TEST(MessageFrame, UnknownKeyHoldingHundredThousandNestedArraysIsCapacity) {
  Bytes body = concat({hex_bytes("a1 6178"), Bytes(100000, 0x81), hex_bytes("01")});
  // The map is read directly and not through begin_message, whose datagram bound would refuse
  // 100,000 bytes before the skipper saw them.
  Decoder decoder(body);
  int known = 0;
  const auto read = read_map(decoder, kMessageKeyBytes, [&known](std::string_view, Decoder&) -> CodecResult<bool> {
    ++known;
    return false;
  });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), ProtocolCodecError::capacity());
  // The handler ran once, for "x", so the error arose while its value was being skipped.
  EXPECT_EQ(known, 1);
  // The map head and key take three bytes and the skipper gives up within a few array heads, so
  // the position stays small however long the input is.
  EXPECT_LT(decoder.position(), 16u);
}

TEST(MessageFrame, BeginMessageLeavesTheDecoderAtTheBody) {
  const Bytes bytes = concat({hex_bytes("82 65"), ascii("probe"), hex_bytes("a0")});
  auto reader = begin_message(bytes, "probe");
  ASSERT_TRUE(reader);
  // The array head and the kind are consumed, but the map head is only peeked at and still has to
  // be read by the caller.
  EXPECT_EQ(reader->decoder.peek(), 0xa0);
  EXPECT_EQ(reader->outer, (ContainerHead{false, 0}));
  // The body must be consumed before finish_message, which checks how the outer array closes and
  // that nothing follows. An empty map is used up by its head alone.
  ASSERT_TRUE(reader->decoder.container(cbor::kMap));
  EXPECT_TRUE(finish_message(*reader));

  // A handshake-sized bound and a shorter kind bound.
  EXPECT_EQ(begin_message(Bytes(1121, 0x80), "probe", {.datagram = 1120}).error(), ProtocolCodecError::capacity());
  // "probe" has five bytes, one over the bound of four, so its length is refused although the kind
  // itself matches.
  EXPECT_EQ(begin_message(bytes, "probe", {.kind_text = 4}).error(), ProtocolCodecError::capacity());
}

}  // namespace

}  // namespace message_frame_test
