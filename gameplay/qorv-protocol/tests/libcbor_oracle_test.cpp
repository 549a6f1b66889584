// Our codec against libcbor, an independent CBOR implementation, used here
// only as a reference: heads must be byte-identical to libcbor's encoders, and
// on generated well-formed items the skipper must consume exactly the length
// that libcbor's loader reports.
#include <cbor.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "packet_bytes.h"
#include "qorv_protocol/decoder.h"
#include "qorv_protocol/encoder.h"

namespace libcbor_oracle_test {
namespace {

using namespace qorv_protocol;
using qorv_protocol_test::Bytes;
using qorv_protocol_test::hex_of;

// libcbor's head writer for each major type.
Bytes libcbor_head(std::uint8_t major, std::uint64_t value) {
  unsigned char buffer[16];
  std::size_t n = 0;
  switch (major) {
    case 0: n = cbor_encode_uint(value, buffer, sizeof buffer); break;
    case 1: n = cbor_encode_negint(value, buffer, sizeof buffer); break;
    case 2: n = cbor_encode_bytestring_start(value, buffer, sizeof buffer); break;
    case 3: n = cbor_encode_string_start(value, buffer, sizeof buffer); break;
    case 4: n = cbor_encode_array_start(value, buffer, sizeof buffer); break;
    case 5: n = cbor_encode_map_start(value, buffer, sizeof buffer); break;
    case 6: n = cbor_encode_tag(value, buffer, sizeof buffer); break;
    default: break;
  }
  return Bytes(buffer, buffer + n);
}

// A value of random magnitude: each argument width is equally likely, and the
// boundaries between widths come up often.
std::uint64_t random_argument(std::mt19937_64& rng) {
  static constexpr std::uint64_t kEdges[] = {0, 23, 24, 255, 256, 65535, 65536, 4294967295ULL, 4294967296ULL,
                                             ~std::uint64_t{0}};
  switch (rng() % 6) {
    case 0: return kEdges[rng() % std::size(kEdges)];
    case 1: return rng() % 24;
    case 2: return rng() % 256;
    case 3: return rng() % 65536;
    case 4: return rng() % 4294967296ULL;
    default: return rng();
  }
}

TEST(LibcborOracle, HeadsMatchLibcborEncoders) {
  std::mt19937_64 rng(0x5eed'0001);
  for (int i = 0; i < 20000; ++i) {
    const auto major = static_cast<std::uint8_t>(rng() % 7);
    const std::uint64_t value = random_argument(rng);
    Encoder<kMessageCapacity> ours;
    ASSERT_TRUE(ours.argument(major, value));
    ASSERT_EQ(hex_of(ours.bytes()), hex_of(libcbor_head(major, value))) << int{major} << " " << value;
  }
}

TEST(LibcborOracle, SignedIntegersMatchLibcborInEveryCapacity) {
  std::mt19937_64 rng(0x5eed'0002);
  for (int i = 0; i < 5000; ++i) {
    const std::uint64_t magnitude = random_argument(rng) >> (rng() % 2);  // keep some below 2^63
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) continue;
    const std::int64_t value = rng() % 2 ? static_cast<std::int64_t>(magnitude) : -1 - static_cast<std::int64_t>(magnitude);
    const Bytes expected = value >= 0 ? libcbor_head(0, magnitude) : libcbor_head(1, magnitude);
    Encoder<kDatagramCapacity> datagram;
    Encoder<kMessageCapacity> message;
    Encoder<kDocumentCapacity> document;
    ASSERT_TRUE(datagram.integer(value) && message.integer(value) && document.integer(value));
    ASSERT_EQ(hex_of(datagram.bytes()), hex_of(expected)) << value;
    ASSERT_EQ(hex_of(message.bytes()), hex_of(expected)) << value;
    ASSERT_EQ(hex_of(document.bytes()), hex_of(expected)) << value;
  }
}

TEST(LibcborOracle, SimpleValuesMatchLibcborControlEncoder) {
  for (unsigned value = 0; value < 256; ++value) {
    unsigned char buffer[4];
    const std::size_t n = cbor_encode_ctrl(static_cast<std::uint8_t>(value), buffer, sizeof buffer);
    Encoder<kMessageCapacity> ours;
    ASSERT_TRUE(ours.argument(cbor::kSimple, value));
    ASSERT_EQ(hex_of(ours.bytes()), hex_of(Bytes(buffer, buffer + n))) << value;
  }
}

// Writes random well-formed CBOR items of every major type: definite and
// indefinite strings and containers, tags, half, single and double floats and
// the simple values false, true, null and undefined, nested at most `max_depth` levels below the item.
class ItemWriter {
 public:
  explicit ItemWriter(std::uint64_t seed) : rng_(seed) {}

  Bytes item(unsigned max_depth) {
    out_.clear();
    write(0, max_depth);
    return out_;
  }

 private:
  void head(std::uint8_t major, std::uint64_t value) {
    const Bytes bytes = libcbor_head(major, value);
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }

  std::uint64_t small() { return rng_() % 3 == 0 ? random_argument(rng_) % 300 : rng_() % 5; }

  void payload(std::uint64_t length, bool text) {
    for (std::uint64_t i = 0; i < length; ++i) out_.push_back(static_cast<std::uint8_t>(text ? 'a' + rng_() % 26 : rng_()));
  }

  void write(unsigned depth, unsigned max_depth) {
    const bool can_nest = depth < max_depth;
    switch (rng_() % (can_nest ? 10 : 6)) {
      case 0: head(0, random_argument(rng_)); return;
      case 1: head(1, random_argument(rng_)); return;
      case 2:
      case 3: {
        const std::uint8_t major = rng_() % 2 ? 2 : 3;
        if (rng_() % 3 == 0) {  // indefinite: definite chunks, then the break
          out_.push_back(static_cast<std::uint8_t>(major << 5 | 31));
          for (auto chunks = rng_() % 4; chunks > 0; --chunks) {
            const auto length = small();
            head(major, length);
            payload(length, major == 3);
          }
          out_.push_back(0xFF);
        } else {
          const auto length = small();
          head(major, length);
          payload(length, major == 3);
        }
        return;
      }
      case 4: {  // floats and simple values
        unsigned char buffer[16];
        std::size_t n = 0;
        switch (rng_() % 4) {
          case 0: n = cbor_encode_half(static_cast<float>(rng_() % 1000) / 8.0f, buffer, sizeof buffer); break;
          case 1: n = cbor_encode_single(static_cast<float>(rng_()) / 3.0f, buffer, sizeof buffer); break;
          case 2: n = cbor_encode_double(static_cast<double>(rng_()) / 7.0, buffer, sizeof buffer); break;
          // libcbor 0.8 loads no simple value but false, true, null and
          // undefined; the others are rows of the decoder's own table.
          default: n = cbor_encode_ctrl(static_cast<std::uint8_t>(20 + rng_() % 4), buffer, sizeof buffer); break;
        }
        out_.insert(out_.end(), buffer, buffer + n);
        return;
      }
      case 5: head(0, rng_() % 24); return;
      case 6: {
        // libcbor 0.8 refuses the one-byte tag numbers 6..20 (it has them as
        // reserved); every other width and number is taken.
        std::uint64_t tag = random_argument(rng_);
        if (tag >= 6 && tag <= 20) tag += 15;
        head(6, tag);
        write(depth + 1, max_depth);
        return;
      }
      default: {
        const bool map = rng_() % 2;
        const auto count = rng_() % 4;
        const bool indefinite = rng_() % 3 == 0;
        if (indefinite) {
          out_.push_back(map ? 0xBF : 0x9F);
        } else {
          head(map ? 5 : 4, count);
        }
        for (std::uint64_t i = 0; i < (map ? 2 * count : count); ++i) write(depth + 1, max_depth);
        if (indefinite) out_.push_back(0xFF);
        return;
      }
    }
  }

  std::mt19937_64 rng_;
  Bytes out_;
};

TEST(LibcborOracle, SkipperConsumesWhatLibcborLoads) {
  ItemWriter writer(0x5eed'0003);
  int nested = 0;
  for (int i = 0; i < 5000; ++i) {
    Bytes item = writer.item(static_cast<unsigned>(i % 8));
    const std::size_t length = item.size();
    item.push_back(0x00);  // something after the item, which neither reader may take
    cbor_load_result result{};
    cbor_item_t* loaded = cbor_load(item.data(), item.size(), &result);
    ASSERT_NE(loaded, nullptr) << "generated item libcbor refuses: " << hex_of(item);
    cbor_decref(&loaded);
    ASSERT_EQ(result.error.code, CBOR_ERR_NONE);
    ASSERT_EQ(result.read, length);

    Decoder decoder(item);
    const auto skipped = decoder.skip_at_depth(0);
    ASSERT_TRUE(skipped.has_value()) << hex_of(item) << ": " << debug_string(skipped.error());
    ASSERT_EQ(decoder.position(), length) << hex_of(item);
    nested += length > 16;
  }
  EXPECT_GT(nested, 500);  // the generator does produce sizeable nested items
}

}  // namespace

}  // namespace libcbor_oracle_test
