/*
 * Checks SHA-256 against known digests, against OpenSSL and against itself. digest_through pads a
 * message on its own and passes all blocks to one compression function, so a mistake in the rounds
 * shows apart from one in the Hasher's handling of pieces. Messages are also fed to the Hasher in
 * pieces of many sizes, which must not change the digest. Comparisons that need the processor's
 * SHA instructions are skipped where those are not available.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "veva_varu/panic.h"
#include "veva_varu/sha256.h"

namespace sha256_test {
using namespace veva_varu::sha256;

namespace {

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The compression functions take their state from the caller and update it in place, so tests that
// bypass the Hasher start from a copy of this.
constexpr State kInitialState = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                 0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

using CompressPath = void (*)(State&, std::span<const std::uint8_t>);

// The digest of `message` with its padding built here and every block handed
// to `path` in one call: checks one set of rounds apart from the Hasher.
Digest digest_through(CompressPath path, std::span<const std::uint8_t> message) {
  // Padding is one 0x80 byte, zeros up to 56 modulo 64, then eight length bytes. A 55-byte message
  // becomes 56, needs no zeros and ends at 64, one block; a 56-byte one becomes 57, is filled to
  // 120 and ends at 128, two blocks.
  std::vector<std::uint8_t> padded(message.begin(), message.end());
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  // The length is that of the message in bits, taken from message because padded has already
  // grown; "abc" gives 24.
  const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8u;
  // The length goes in most significant byte first.
  for (int shift = 56; shift >= 0; shift -= 8) padded.push_back(static_cast<std::uint8_t>(bits >> shift));
  State state = kInitialState;
  path(state, padded);
  Digest out;
  // State words are written out most significant byte first: byte 5 comes from word 5 / 4 = 1,
  // shifted right by 24 - 8 * 1 = 16.
  for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

// Gives the expected value for messages that have no stored digest. A failed call is recorded as a
// test failure but does not stop the caller.
Digest openssl_digest(std::span<const std::uint8_t> message) {
  Digest out;
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &length, EVP_sha256(), nullptr), 1);
  return out;
}

struct Vector {
  std::string input;
  const char* hex;
};

// The rows are built once, on first use, so the million-byte message is not made again for each
// test.
const std::vector<Vector>& fips_vectors() {
  static const std::vector<Vector> rows = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return rows;
}

// Random messages of every length class from 0 to 4,096 bytes; a fixed seed
// keeps failures reproducible.
std::vector<std::vector<std::uint8_t>> random_messages() {
  std::mt19937 random(0x5eed256u);
  std::uniform_int_distribution<std::size_t> length(0, 4096);
  std::vector<std::vector<std::uint8_t>> messages;
  for (int i = 0; i < 400; ++i) {
    // The first 130 messages have lengths 0 to 129, which covers both sides of each padding and
    // block edge in the first two blocks; the other 270 draw their length at random.
    std::vector<std::uint8_t> m(i < 130 ? static_cast<std::size_t>(i) : length(random));
    for (auto& b : m) b = static_cast<std::uint8_t>(random());
    messages.push_back(std::move(m));
  }
  return messages;
}

const char* const kNoShaExtensions = "this processor has no SHA extensions";

}  // namespace

TEST(Sha256, FipsVectors) {
  for (const auto& r : fips_vectors()) {
    EXPECT_EQ(to_hex(digest(r.input)), r.hex) << r.input.size();
    // Same rows through the portable rounds alone, with the padding made here rather than by the
    // library.
    EXPECT_EQ(to_hex(digest_through(&detail::compress_portable, as_bytes(r.input))), r.hex) << r.input.size();
  }
}

TEST(Sha256, FipsVectorsThroughProcessorInstructions) {
  if (!detail::accelerated_available()) GTEST_SKIP() << kNoShaExtensions;
  for (const auto& r : fips_vectors()) {
    EXPECT_EQ(to_hex(digest_through(&detail::compress_accelerated, as_bytes(r.input))), r.hex) << r.input.size();
  }
}

TEST(Sha256, RandomMessagesFedInRandomPiecesMatchOpenSsl) {
  std::mt19937 random(42);
  for (const auto& m : random_messages()) {
    const Digest expected = openssl_digest(m);
    EXPECT_EQ(digest(m), expected) << m.size();
    EXPECT_EQ(digest_through(&detail::compress_portable, m), expected) << m.size();
    Hasher hasher;
    for (std::size_t at = 0; at < m.size();) {
      // Mostly short pieces, now and then several blocks at once.
      const std::size_t piece = random() % 4 == 0 ? random() % 300 : random() % 70;
      // A piece may be drawn as 0, which feeds an empty span and leaves `at` where it is until a
      // later draw moves it on. The minimum keeps the last piece inside the message.
      const std::size_t take = std::min(piece, m.size() - at);
      hasher.update(std::span(m).subspan(at, take));
      at += take;
    }
    EXPECT_EQ(hasher.finish(), expected) << m.size();
  }
}

TEST(Sha256, ProcessorInstructionsMatchThePortableRounds) {
  if (!detail::accelerated_available()) GTEST_SKIP() << kNoShaExtensions;
  for (const auto& m : random_messages()) {
    EXPECT_EQ(digest_through(&detail::compress_accelerated, m), openssl_digest(m)) << m.size();
  }
  // From arbitrary states too, not only the initial one.
  std::mt19937 random(7);
  for (std::size_t blocks = 1; blocks <= 40; ++blocks) {
    std::vector<std::uint8_t> data(64 * blocks);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    State start;
    for (auto& word : start) word = static_cast<std::uint32_t>(random());
    // Both paths need their own copy of the same start, since each overwrites the state it is
    // given.
    State portable = start, accelerated = start;
    detail::compress_portable(portable, data);
    detail::compress_accelerated(accelerated, data);
    EXPECT_EQ(accelerated, portable) << blocks;
  }
}

TEST(Sha256, CompressionTakesWholeBlocksOnly) {
  State state = kInitialState;
  // 65 bytes are one whole block and one byte over. The state is compared afterwards, so the
  // refusal must come before the first block is applied.
  const std::vector<std::uint8_t> ragged(65);
  EXPECT_THROW(detail::compress_portable(state, ragged), veva_varu::InvariantViolation);
  // Called without asking whether the instructions are available, so the length has to be refused
  // before any of them runs.
  EXPECT_THROW(detail::compress_accelerated(state, ragged), veva_varu::InvariantViolation);
  EXPECT_EQ(state, kInitialState);
  // An empty span is zero whole blocks: accepted, and the state stays as it was.
  detail::compress_portable(state, std::span<const std::uint8_t>());
  EXPECT_EQ(state, kInitialState);
}

TEST(Sha256, PiecewiseFeedingEqualsOneShotAroundBlockEdges) {
  std::string message;
  // Reads as 'a' + ((i * 7) % 26), giving a, h, o, v, c and so on. The pattern repeats every 26
  // bytes, not every 64, so neighbouring blocks differ and a repeated or swapped one would change
  // the digest.
  for (int i = 0; i < 1000; ++i) message.push_back(static_cast<char>('a' + i * 7 % 26));
  for (std::size_t piece : {1u, 55u, 56u, 63u, 64u, 65u}) {
    for (std::size_t total : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 1000u}) {
      const std::string part = message.substr(0, total);
      Hasher hasher;
      for (std::size_t at = 0; at < part.size(); at += piece) {
        // The substring is a temporary that dies at the end of this statement, so update must have
        // consumed or copied the bytes by the time it returns. substr shortens the last piece to
        // what is left.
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
  // The message length in bits, 3 * 8 = 24, fits in the last of the eight length bytes; the others
  // stay zero from the initialiser.
  block[63] = 24;
  State state = kInitialState;
  compress(state, block);
  EXPECT_EQ(state[0], 0xba7816bfu);
  EXPECT_EQ(state[7], 0xf20015adu);
}

}  // namespace sha256_test
