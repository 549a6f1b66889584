// The fixed-capacity encoder: shortest heads, signed integers (the same in
// every capacity), texts and byte strings, and the capacity rule.
#include "qorv_protocol/encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "packet_bytes.h"

namespace encoder_test {
namespace {

using namespace qorv_protocol;
using qorv_protocol_test::hex_of;

template <typename E>
class EncoderAtEveryCapacity : public ::testing::Test {};
using Capacities =
    ::testing::Types<Encoder<kDatagramCapacity>, Encoder<kMessageCapacity>, Encoder<kDocumentCapacity>>;
TYPED_TEST_SUITE(EncoderAtEveryCapacity, Capacities);

TYPED_TEST(EncoderAtEveryCapacity, HeadsTakeTheirShortestForm) {
  struct Row {
    std::uint8_t major;
    std::uint64_t value;
    const char* hex;
  };
  const Row rows[] = {
      {0, 0, "00"},
      {0, 23, "17"},
      {0, 24, "1818"},
      {0, 255, "18ff"},
      {0, 256, "190100"},
      {0, 65535, "19ffff"},
      {0, 65536, "1a00010000"},
      {0, 4294967295, "1affffffff"},
      {0, 4294967296, "1b0000000100000000"},
      {0, std::numeric_limits<std::uint64_t>::max(), "1bffffffffffffffff"},
      {3, 5, "65"},
      {4, 24, "9818"},
      {5, 1000, "b903e8"},
      {6, 1, "c1"},
      {7, 20, "f4"},
      {7, 32, "f820"},
  };
  for (const Row& row : rows) {
    TypeParam out;
    ASSERT_TRUE(out.argument(row.major, row.value));
    EXPECT_EQ(hex_of(out.bytes()), row.hex) << int{row.major} << " " << row.value;
  }
}

// Every capacity writes a negative value as major type 1 with -1 - v: the
// document encoder carries negative positions, yaws and counters, which must
// not all arrive as -1.
TYPED_TEST(EncoderAtEveryCapacity, SignedIntegersUseMajorTypeOneForNegatives) {
  struct Row {
    std::int64_t value;
    const char* hex;
  };
  const Row rows[] = {
      {0, "00"},
      {1, "01"},
      {-1, "20"},
      {-24, "37"},
      {-25, "3818"},
      {-256, "38ff"},
      {-257, "390100"},
      {-180000, "3a0002bf1f"},
      {std::numeric_limits<std::int64_t>::max(), "1b7fffffffffffffff"},
      {std::numeric_limits<std::int64_t>::min(), "3b7fffffffffffffff"},
  };
  for (const Row& row : rows) {
    TypeParam out;
    ASSERT_TRUE(out.integer(row.value));
    EXPECT_EQ(hex_of(out.bytes()), row.hex) << row.value;
  }
}

TYPED_TEST(EncoderAtEveryCapacity, WritesTextsBytesBooleansNullAndIndefiniteFrames) {
  TypeParam out;
  const std::uint8_t raw[] = {0x00, 0xff};
  ASSERT_TRUE(out.begin_indefinite(cbor::kArray));
  ASSERT_TRUE(out.text("st"));
  ASSERT_TRUE(out.begin_indefinite(cbor::kMap));
  ASSERT_TRUE(out.byte_string(raw));
  ASSERT_TRUE(out.boolean(true));
  ASSERT_TRUE(out.boolean(false));
  ASSERT_TRUE(out.null());
  ASSERT_TRUE(out.text(""));
  ASSERT_TRUE(out.end_indefinite());
  ASSERT_TRUE(out.end_indefinite());
  EXPECT_EQ(hex_of(out.bytes()), "9f627374bf4200fff5f4f660ffff");
}

TYPED_TEST(EncoderAtEveryCapacity, RefusesToPassItsCapacity) {
  constexpr std::size_t n = TypeParam::kCapacity;
  // A byte string that fills the buffer exactly: 3-byte head for n < 65536.
  const std::string payload(n - 3, 'x');
  TypeParam full;
  ASSERT_TRUE(full.text(payload));
  EXPECT_EQ(full.size(), n);
  EXPECT_EQ(full.boolean(true).error(), ProtocolCodecError::capacity());
  EXPECT_EQ(full.size(), n);

  // The head fits but the payload does not: Capacity, the head stays behind.
  TypeParam head_only;
  const std::string one_too_many(n - 2, 'x');
  EXPECT_EQ(head_only.text(one_too_many).error(), ProtocolCodecError::capacity());
  EXPECT_EQ(head_only.size(), 3u);

  // One byte left: the initial byte of a two-byte head goes in, its argument does not.
  TypeParam nearly;
  ASSERT_TRUE(nearly.text(std::string(n - 4, 'x')));
  EXPECT_EQ(nearly.size(), n - 1);
  EXPECT_EQ(nearly.integer(-25).error(), ProtocolCodecError::capacity());
  EXPECT_EQ(nearly.size(), n);
  EXPECT_EQ(nearly.bytes().back(), 0x38);
}

TEST(Encoder, EqualityComparesOnlyTheWrittenBytes) {
  Encoder<kMessageCapacity> a;
  Encoder<kMessageCapacity> b;
  ASSERT_TRUE(a.unsigned_integer(5));
  ASSERT_TRUE(b.unsigned_integer(5));
  EXPECT_EQ(a, b);
  ASSERT_TRUE(b.null());
  EXPECT_NE(a, b);
}

}  // namespace

}  // namespace encoder_test
