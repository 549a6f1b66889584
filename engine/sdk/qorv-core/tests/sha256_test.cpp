#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "veva_varu/sha256.h"

using namespace veva_varu::sha256;

namespace {
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
}  // namespace

TEST(Sha256, FipsVectors) {
  struct Row {
    std::string input;
    const char* hex;
  };
  const Row rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& r : rows) EXPECT_EQ(to_hex(digest(r.input)), r.hex) << r.input.size();
}

TEST(Sha256, PiecewiseFeedingEqualsOneShotAroundBlockEdges) {
  std::string message;
  for (int i = 0; i < 1000; ++i) message.push_back(static_cast<char>('a' + i * 7 % 26));
  for (std::size_t piece : {1u, 55u, 56u, 63u, 64u, 65u}) {
    for (std::size_t total : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 1000u}) {
      const std::string part = message.substr(0, total);
      Hasher hasher;
      for (std::size_t at = 0; at < part.size(); at += piece) {
        hasher.update(as_bytes(part.substr(at, piece)));
        hasher.update(std::span<const std::uint8_t>());  // empty pieces are fine
      }
      EXPECT_EQ(hasher.finish(), digest(part)) << "piece " << piece << " total " << total;
    }
  }
}

TEST(Sha256, CompressAppliesOneBlock) {
  // The padded single block of "abc" compressed from the initial state gives
  // the digest of "abc".
  std::array<std::uint8_t, 64> block{};
  block[0] = 'a';
  block[1] = 'b';
  block[2] = 'c';
  block[3] = 0x80;
  block[63] = 24;
  State state = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                 0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
  compress(state, block);
  EXPECT_EQ(state[0], 0xba7816bfu);
  EXPECT_EQ(state[7], 0xf20015adu);
}
