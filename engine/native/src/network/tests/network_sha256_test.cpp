// The native SHA-256: the standard's test vectors, pieces of any size, the
// agreement with the logic's own SHA-256, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map_transfer_test_support.h"
#include "qorv_native/network_sha256.h"
#include "veva_varu/sha256.h"

namespace network_sha256_test {
namespace {

// The buffer holds 64 digits and the terminator. EXPECT is used because ASSERT returns without a
// value and doesn't compile in a function that returns a string.
std::string hex_of(const std::string& text) {
  char out[65];
  EXPECT_EQ(networkSha256Hex(text.data(), text.size(), out), 0);
  return out;
}

TEST(NetworkSha256, TestVectors) {
  EXPECT_EQ(hex_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  qorv_native::ScopedSha256 hash;
  ASSERT_EQ(networkSha256Init(hash.get()), 0);
  // 1,000 is 15 blocks of 64 bytes plus 40, so the updates leave partly filled blocks that the
  // context must carry over to the next call.
  const std::string thousand(1000, 'a');
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(networkSha256Update(hash.get(), thousand.data(), thousand.size()), 0);
  std::uint8_t digest[32];
  ASSERT_EQ(networkSha256Final(hash.get(), digest), 0);
  char text[65];
  qorv_native::write_lower_hex(digest, 32, text);
  EXPECT_STREQ(text, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0") << "a million 'a'";
}

TEST(NetworkSha256, PiecesOfAnySizeAgreeWithTheLogicsHash) {
  const auto bytes = map_test::pattern(100000, 9);
  const auto expected = veva_varu::sha256::digest(bytes);
  // The sizes lie around the 64-byte block: below, on and just above it, then many blocks at once
  // and the whole input in a single call.
  for (const std::size_t piece : {1u, 63u, 64u, 65u, 8192u, 100000u}) {
    qorv_native::ScopedSha256 hash;
    ASSERT_EQ(networkSha256Init(hash.get()), 0);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      // The last piece may be shorter: with 8,192 the twelve full pieces cover 98,304 bytes and
      // 1,696 remain.
      ASSERT_EQ(networkSha256Update(hash.get(), bytes.data() + at, std::min(piece, bytes.size() - at)), 0);
    }
    std::array<std::uint8_t, 32> digest{};
    ASSERT_EQ(networkSha256Final(hash.get(), digest.data()), 0);
    EXPECT_EQ(digest, expected) << "pieces of " << piece;
  }
  EXPECT_EQ(map_test::sha256_hex(bytes), veva_varu::sha256::to_hex(expected));
}

// The order matters, since one context goes from never started through started and restarted to
// closed. Final with a null digest is the way to give up a hash: it returns 0 in either state,
// while a real digest needs a started one.
TEST(NetworkSha256, Refusals) {
  qorv_native::NetworkSha256Context context;
  std::uint8_t digest[32];
  EXPECT_EQ(networkSha256Init(nullptr), -2);
  EXPECT_EQ(networkSha256Update(&context, "x", 1), -2) << "not started";
  EXPECT_EQ(networkSha256Final(&context, digest), -2) << "not started";
  EXPECT_EQ(networkSha256Final(&context, nullptr), 0) << "closing a closed hash does nothing";
  ASSERT_EQ(networkSha256Init(&context), 0);
  EXPECT_EQ(networkSha256Update(&context, nullptr, 1), -2);
  EXPECT_EQ(networkSha256Update(&context, nullptr, 0), 0);
  EXPECT_EQ(networkSha256Init(&context), 0) << "a second init starts over";
  EXPECT_EQ(networkSha256Final(&context, nullptr), 0) << "abandoned";
  // A null state shows that giving up the hash also let go of its state, so nothing is left to
  // free.
  EXPECT_EQ(context.state, nullptr);
  char text[65] = "unchanged";
  EXPECT_EQ(networkSha256Hex(nullptr, 3, text), -2);
  // A refusal empties the text, so an old digest can't be mistaken for the result.
  EXPECT_STREQ(text, "");
  EXPECT_EQ(networkSha256Hex("", 0, nullptr), -2);
}

}  // namespace

}  // namespace network_sha256_test
