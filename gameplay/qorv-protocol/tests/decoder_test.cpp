// The bounded decoder: each read's accepted forms, error precedence
// (Capacity for an over-long length before truncation, UnexpectedEnd for a cut
// argument before the type is judged) and the depth-limited skipper.
#include "qorv_protocol/decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include "packet_bytes.h"
#include "qorv_protocol/cbor_constants.h"

namespace decoder_test {
namespace {

using namespace qorv_protocol;
using qorv_protocol_test::Bytes;
using qorv_protocol_test::hex_bytes;

// Three outcomes shared by the tables below: Capacity when a bound is passed (33 declared bytes
// against 32, or a ninth level), UnexpectedEnd when the input stops short, Malformed when the
// bytes present can't be accepted.
const ProtocolCodecError kCapacity = ProtocolCodecError::capacity();
const ProtocolCodecError kEnd = ProtocolCodecError::unexpected_end();
const ProtocolCodecError kMalformed = ProtocolCodecError::malformed();

// A read's expected outcome: its value, or its error.
template <typename T>
using Outcome = std::variant<T, ProtocolCodecError>;

// Compares a read with its table row by asking which alternative the variant holds. The ASSERTs
// return from this helper and not from the calling test, so one failing row does not stop the rows
// after it.
template <typename T>
void expect_outcome(const CodecResult<T>& got, const Outcome<T>& want, const std::string& row) {
  if (const auto* error = std::get_if<ProtocolCodecError>(&want)) {
    ASSERT_FALSE(got.has_value()) << row;
    EXPECT_EQ(got.error(), *error) << row << ": " << debug_string(got.error());
  } else {
    // The streamed message is evaluated on failure alone, so error() is not called on a result
    // that holds a value.
    ASSERT_TRUE(got.has_value()) << row << ": " << debug_string(got.error());
    EXPECT_EQ(*got, std::get<T>(want)) << row;
  }
}

TEST(Decoder, ReadsSignedIntegersAndRefusesTheMostNegative) {
  struct Row {
    const char* hex;
    Outcome<std::int64_t> want;
  };
  // A negative integer encodes -1 - n. So 3818 is -1 - 24 = -25, and 3b7ffffffffffffffe is -1 -
  // (2^63 - 2), one above the int64 minimum. The next value down, -2^63, would fit an int64 but
  // must be refused. On the positive side 2^63 is the first value too large.
  const Row rows[] = {
      {"00", std::int64_t{0}},
      {"17", std::int64_t{23}},
      {"1818", std::int64_t{24}},
      {"20", std::int64_t{-1}},
      {"3818", std::int64_t{-25}},
      {"1b7fffffffffffffff", std::numeric_limits<std::int64_t>::max()},
      {"1b8000000000000000", kMalformed},
      {"3b7ffffffffffffffe", std::numeric_limits<std::int64_t>::min() + 1},
      {"3b7fffffffffffffff", kMalformed},  // -2^63 is refused
      {"3bffffffffffffffff", kMalformed},
      {"", kEnd},
      {"19ff", kEnd},    // a cut argument is UnexpectedEnd ...
      {"59ff", kEnd},    // ... before the type is judged
      {"1c", kMalformed},  // reserved 28..30
      {"1e", kMalformed},
      {"1f", kMalformed},
      {"f4", kMalformed},
      {"40", kMalformed},
  };
  for (const Row& row : rows) {
    // Named ahead of the decoder, so the bytes outlive it however it holds them.
    const Bytes decoder_bytes = hex_bytes(row.hex);
    Decoder decoder(decoder_bytes);
    expect_outcome(decoder.integer(), row.want, row.hex);
  }
}

TEST(Decoder, ReadsUnsignedIntegersOfMajorTypeZeroOnly) {
  struct Row {
    const char* hex;
    Outcome<std::uint64_t> want;
  };
  // Compare 39ff here with 59ff in the signed table: both announce a two-byte argument and supply
  // one byte. This read rejects the major type from the initial byte and reports Malformed, while
  // integer() reads the argument first and reports UnexpectedEnd.
  const Row rows[] = {
      {"00", std::uint64_t{0}},
      {"1a00010000", std::uint64_t{65536}},
      {"1bffffffffffffffff", std::numeric_limits<std::uint64_t>::max()},
      {"1b00", kEnd},
      {"1c", kMalformed},
      {"20", kMalformed},
      {"39ff", kMalformed},  // the initial byte is judged before the argument
      {"", kEnd},
  };
  for (const Row& row : rows) {
    const Bytes decoder_bytes = hex_bytes(row.hex);
    Decoder decoder(decoder_bytes);
    expect_outcome(decoder.unsigned_integer(), row.want, row.hex);
  }
}

// The bound is checked against the declared length before the remaining bytes are counted. 7821
// declares 0x21 = 33 bytes with none following and is Capacity, whereas 32 declared with 31
// present passes the bound and is UnexpectedEnd.
TEST(Decoder, ReadsTextsUpToTheirBound) {
  const std::string thirty_two(32, 'a');
  const Bytes head32 = hex_bytes("7820");
  struct Row {
    std::string name;
    Bytes input;
    Outcome<std::string_view> want;
  };
  Bytes full = head32;
  full.insert(full.end(), thirty_two.begin(), thirty_two.end());
  Bytes short_by_one = head32;
  short_by_one.insert(short_by_one.end(), thirty_two.begin(), thirty_two.end() - 1);
  // The first expected view points into thirty_two, which must outlive the table. Among the
  // refused texts, c3 needs a continuation byte and 28 is not one, and eda080 would encode the
  // surrogate U+D800.
  const Row rows[] = {
      {"32 bytes", full, std::string_view(thirty_two)},
      {"empty text", hex_bytes("60"), std::string_view()},
      {"two-byte character", hex_bytes("62c2a0"), std::string_view("\xc2\xa0")},
      {"33 declared, bytes missing", hex_bytes("7821"), kCapacity},
      {"32 declared, 31 present", short_by_one, kEnd},
      {"indefinite text", hex_bytes("7f6161ff"), kMalformed},
      {"byte string", hex_bytes("4161"), kMalformed},
      {"integer", hex_bytes("01"), kMalformed},
      {"cut length", hex_bytes("78"), kEnd},
      {"reserved length", hex_bytes("7c"), kMalformed},
      {"invalid UTF-8", hex_bytes("62c328"), kMalformed},
      {"surrogate", hex_bytes("63eda080"), kMalformed},
      {"nothing", {}, kEnd},
  };
  for (const Row& row : rows) {
    Decoder decoder(row.input);
    expect_outcome(decoder.text(32), row.want, row.name);
  }
}

TEST(Decoder, ReadsByteStringsUpToTheirBound) {
  // 0x4c is 0x40 + 12, a byte string exactly at the bound; index 11 is its last byte.
  const Bytes twelve_bytes = hex_bytes("4c 000102030405060708090a0b");
  Decoder twelve(twelve_bytes);
  const auto bytes = twelve.byte_string(12);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 12u);
  EXPECT_EQ((*bytes)[11], 0x0b);
  EXPECT_TRUE(twelve.at_end());

  // 13 declared and no content present: the bound decides before the missing bytes do.
  const Bytes thirteen_bytes = hex_bytes("4d");

  Decoder thirteen(thirteen_bytes);
  EXPECT_EQ(thirteen.byte_string(12).error(), kCapacity);
  const Bytes cut_bytes = hex_bytes("43 0001");
  Decoder cut(cut_bytes);
  EXPECT_EQ(cut.byte_string(12).error(), kEnd);
  // Chunked strings are refused by this read even when well formed, although the skipper accepts
  // these same bytes.
  const Bytes indefinite_bytes = hex_bytes("5f 4100 ff");
  Decoder indefinite(indefinite_bytes);
  EXPECT_EQ(indefinite.byte_string(12).error(), kMalformed);
  const Bytes text_bytes = hex_bytes("6161");
  Decoder text(text_bytes);
  EXPECT_EQ(text.byte_string(12).error(), kMalformed);
}

TEST(Decoder, ReadsContainerHeadsAndBooleans) {
  struct Row {
    const char* hex;
    std::uint8_t major;
    Outcome<ContainerHead> want;
  };
  // An indefinite head carries the count 0, just as an empty definite one does, so a caller must
  // look at the flag and not at the count. A map's count is in pairs: a2 gives 2, meaning four
  // items follow.
  const Row rows[] = {
      {"80", cbor::kArray, ContainerHead{false, 0}},
      {"9819", cbor::kArray, ContainerHead{false, 25}},
      {"9f", cbor::kArray, ContainerHead{true, 0}},
      {"bf", cbor::kMap, ContainerHead{true, 0}},
      {"a2", cbor::kMap, ContainerHead{false, 2}},
      {"a2", cbor::kArray, kMalformed},
      {"9c", cbor::kArray, kMalformed},
      {"98", cbor::kArray, kEnd},
      {"", cbor::kMap, kEnd},
  };
  for (const Row& row : rows) {
    const Bytes decoder_bytes = hex_bytes(row.hex);
    Decoder decoder(decoder_bytes);
    expect_outcome(decoder.container(row.major), row.want, row.hex);
  }
  struct BoolRow {
    const char* hex;
    Outcome<bool> want;
  };
  // Null (f6) and the integer 1 are not converted to a boolean.
  const BoolRow bools[] = {{"f5", true}, {"f4", false}, {"01", kMalformed}, {"f6", kMalformed}, {"", kEnd}};
  for (const BoolRow& row : bools) {
    const Bytes decoder_bytes = hex_bytes(row.hex);
    Decoder decoder(decoder_bytes);
    expect_outcome(decoder.boolean(), row.want, row.hex);
  }
}

TEST(Decoder, NextElementCountsDefiniteAndStopsIndefiniteAtTheBreak) {
  const Bytes definite_bytes = hex_bytes("82 01 02");
  Decoder definite(definite_bytes);
  auto head = definite.container(cbor::kArray);
  ASSERT_TRUE(head);
  int seen = 0;
  // next_element says whether another item follows but does not read it; the body must consume
  // exactly one item per turn. The ASSERT leaves the test if a read fails, so the loop can't spin
  // on a bad item.
  while (*definite.next_element(*head)) {
    ASSERT_TRUE(definite.integer());
    ++seen;
  }
  EXPECT_EQ(seen, 2);
  EXPECT_TRUE(definite.at_end());

  const Bytes indefinite_bytes = hex_bytes("9f 01 ff");

  Decoder indefinite(indefinite_bytes);
  head = indefinite.container(cbor::kArray);
  EXPECT_TRUE(*indefinite.next_element(*head));
  ASSERT_TRUE(indefinite.integer());
  // This call also consumes the break byte, which is why the decoder is at its end on the next
  // line.
  EXPECT_FALSE(*indefinite.next_element(*head));
  EXPECT_TRUE(indefinite.at_end());

  const Bytes open_bytes = hex_bytes("9f 01");

  Decoder open(open_bytes);
  head = open.container(cbor::kArray);
  ASSERT_TRUE(*open.next_element(*head));
  ASSERT_TRUE(open.integer());
  // With neither an item nor a break left, the answer is an error and not false, so a cut array
  // can't pass for a finished one.
  EXPECT_EQ(open.next_element(*head).error(), kEnd);
}

// "n arrays" nests n one-element arrays around `inner`.
Bytes nested_arrays(std::size_t n, const Bytes& inner) {
  // 0x81 is the head of a one-element array: n = 2 around 01 gives 81 81 01, which is [[1]].
  Bytes out(n, 0x81);
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

TEST(Decoder, SkipsAnyWellFormedItemWithinEightLevels) {
  struct Row {
    std::string name;
    Bytes input;
    std::optional<ProtocolCodecError> error;  // none: skipped, and the input consumed exactly
  };
  // The outermost item is at depth 0 and the deepest allowed at 7. Seven arrays put their integer
  // at depth 7 and pass; eight put it at depth 8 and are Capacity, yet eight arrays with an empty
  // innermost one pass because nothing sits at depth 8. A closing break is not an item and takes
  // no level. Counts near 2^64 must end in UnexpectedEnd once the items run out, also for a map,
  // where doubling the pair count would overflow 64 bits.
  const Row rows[] = {
      {"seven arrays around an integer", nested_arrays(7, {0x01}), std::nullopt},
      {"eight arrays around an integer", nested_arrays(8, {0x01}), kCapacity},
      {"eight arrays, the innermost empty", nested_arrays(7, {0x80}), std::nullopt},
      {"eight indefinite arrays, the innermost empty", hex_bytes("9f9f9f9f9f9f9f9fffffffffffffffff"),
       std::nullopt},
      {"nine arrays, the innermost empty", nested_arrays(8, {0x80}), kCapacity},
      {"tagged double", hex_bytes("c1fb 3ff0000000000000"), std::nullopt},
      {"half, single and simple values", hex_bytes("83 f93c00 fa3f800000 f820"), std::nullopt},
      {"undefined", hex_bytes("f7"), std::nullopt},
      {"indefinite text of chunks", hex_bytes("7f 6161 60 6162 ff"), std::nullopt},
      {"indefinite bytes of chunks", hex_bytes("5f 4100 ff"), std::nullopt},
      {"indefinite map with an odd item count", hex_bytes("bf 01 02 03 ff"), std::nullopt},
      {"map of maps", hex_bytes("a2 01 a1 02 03 04 80"), std::nullopt},
      {"text chunk inside bytes", hex_bytes("5f 6161 ff"), kMalformed},
      {"nested indefinite chunk", hex_bytes("7f 7f ff ff"), kMalformed},
      {"indefinite text without break", hex_bytes("7f 6161"), kEnd},
      {"indefinite array without break", hex_bytes("9f 01"), kEnd},
      {"stray break", hex_bytes("ff"), kMalformed},
      {"reserved simple", hex_bytes("fc"), kMalformed},
      {"indefinite integer", hex_bytes("1f"), kMalformed},
      {"indefinite tag", hex_bytes("df 01"), kMalformed},
      {"cut double", hex_bytes("fb 0000"), kEnd},
      {"cut string", hex_bytes("63 6161"), kEnd},
      {"absurd array count", hex_bytes("9b ffffffffffffffff 01"), kEnd},
      {"absurd map count", hex_bytes("bb ffffffffffffffff 01 02"), kEnd},
      {"tag without item", hex_bytes("c1"), kEnd},
      {"nothing", {}, kEnd},
  };
  for (const Row& row : rows) {
    Decoder decoder(row.input);
    const auto skipped = decoder.skip_at_depth(0);
    if (row.error) {
      ASSERT_FALSE(skipped.has_value()) << row.name;
      EXPECT_EQ(skipped.error(), *row.error) << row.name << ": " << debug_string(skipped.error());
    } else {
      ASSERT_TRUE(skipped.has_value()) << row.name << ": " << debug_string(skipped.error());
      // Success alone would not show a skip that stopped too early, so the position is checked as
      // well.
      EXPECT_TRUE(decoder.at_end()) << row.name;
    }
  }
}

TEST(Decoder, DepthIsJudgedBeforeAnyByteIsRead) {
  Decoder empty(Bytes{});
  // With no input a read would give UnexpectedEnd; Capacity shows that the depth was judged first.
  EXPECT_EQ(empty.skip_at_depth(8).error(), kCapacity);
  const Bytes one_bytes = hex_bytes("01");
  Decoder one(one_bytes);
  EXPECT_TRUE(one.skip_at_depth(7));
}

// 100,000 nested arrays: the skipper stops at the ninth level, so its stack
// stays bounded whatever the input (under AddressSanitizer too).
TEST(Decoder, HundredThousandNestedArraysAreCapacity) {
  const Bytes deep = nested_arrays(100000, {0x01});
  Decoder decoder(deep);
  EXPECT_EQ(decoder.skip_at_depth(0).error(), kCapacity);
  // Depths 0 to 7 take one head byte each and depth 8 is refused, so the position stays within
  // nine of the 100,001 bytes.
  EXPECT_LE(decoder.position(), 9u);
}

}  // namespace

}  // namespace decoder_test
