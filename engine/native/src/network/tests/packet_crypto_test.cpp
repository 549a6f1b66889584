// Packet crypto end to end: the logic's PacketCrypto over the real host
// functions and OpenSSL, against the published test vectors (RFC 4231, 5869,
// 7748 and 8439), tampering, low-order keys and the size limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "network_test_support.h"
#include "qorv_native/packet_crypto.h"
#include "veva_varu/hex.h"

namespace packet_crypto_test {
namespace {

using qorv_host_api::PacketCryptoError;
using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;
using Kind = PacketCryptoError::Kind;

// The decoded result is dereferenced unchecked, so the text must be valid lower-case hex with an
// even number of digits.
Bytes hex(std::string_view text) { return *veva_varu::hex::decode_lower(text); }
Bytes text(std::string_view t) { return Bytes(t.begin(), t.end()); }
Bytes repeat(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }
// Both ends are included: counting(0xf0, 0xf9) gives 10 bytes. The counter is an int because an
// 8-bit one would wrap from 0xff to 0 and never end the loop for counting(0xb0, 0xff).
Bytes counting(std::uint8_t from, std::uint8_t to) {
  Bytes out;
  for (int b = from; b <= to; ++b) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}
// Takes the first N bytes and ignores the rest; the input must have at least N, as copy_n doesn't
// check.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(const Bytes& bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), N, out.begin());
  return out;
}
template <typename Range>
std::string hex_of(const Range& bytes) {
  return veva_varu::hex::encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}
// True for an empty range too, so it proves something only for a buffer with a size.
template <typename Range>
bool all_zero(const Range& bytes) {
  return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

// GoogleTest builds a new fixture object for each test, so no test sees a host that another one
// used.
class PacketCrypto : public ::testing::Test {
 protected:
  qorv_entry_abi::RawProductHost host = network_test::real_host();
};

TEST_F(PacketCrypto, TheLibraryOffersEveryPrimitive) {
  EXPECT_TRUE(host.packet_crypto_available());
  EXPECT_EQ(networkCryptoAvailable(), 1);
}

// Covers keys below and above the 64-byte block of SHA-256; the 131-byte keys are hashed before
// use. There is no row for case 5, whose published result is cut to 128 bits, while the host
// writes the full 32 bytes.
TEST_F(PacketCrypto, HmacSha256MatchesRfc4231) {
  struct Row {
    const char* name;
    Bytes key;
    Bytes message;
    const char* mac;
  };
  const std::vector<Row> rows = {
      {"case 1", repeat(0x0b, 20), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2", text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 3", repeat(0xaa, 20), repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case 4", counting(0x01, 0x19), repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"case 6", repeat(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case 7", repeat(0xaa, 131),
       text("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
            "be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Row& row : rows) {
    Key mac;
    ASSERT_TRUE(host.hmac_sha256(row.key, row.message, mac).has_value()) << row.name;
    EXPECT_EQ(hex_of(mac), row.mac) << row.name;
  }
}

// The outputs are longer than one SHA-256 result: 42 bytes take two rounds of the expansion and 82
// bytes take three, so the chaining between rounds is tested too.
TEST_F(PacketCrypto, HkdfSha256MatchesRfc5869) {
  struct Row {
    const char* name;
    Bytes key_material;
    Bytes salt;
    Bytes info;
    const char* okm;
  };
  const std::vector<Row> rows = {
      {"A.1", repeat(0x0b, 22), counting(0x00, 0x0c), counting(0xf0, 0xf9),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.2", counting(0x00, 0x4f), counting(0x60, 0xaf), counting(0xb0, 0xff),
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b"
       "8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      // Empty salt and info reach the host as null with length 0.
      {"A.3", repeat(0x0b, 22), {}, {},
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Row& row : rows) {
    // The requested length follows from the expected text, two digits a byte: 84 digits ask for 42
    // bytes. The size of okm is what tells the host how much to derive.
    Bytes okm(std::string_view(row.okm).size() / 2, 0xAA);
    ASSERT_TRUE(host.hkdf_sha256(row.key_material, row.salt, row.info, okm).has_value()) << row.name;
    EXPECT_EQ(hex_of(okm), row.okm) << row.name;
  }
  // The host function itself with a null salt and info.
  const Bytes ikm = repeat(0x0b, 22);
  // A new buffer filled with 0xAA, so the comparison can't pass on bytes that the loop above
  // derived.
  Bytes okm(42, 0xAA);
  ASSERT_EQ(qorvApplicationHostPacketCryptoHkdfSha256V1(nullptr, ikm.data(), 22, nullptr, 0, nullptr, 0, okm.data(), 42),
            0);
  // This index means the A.3 row, so that row has to stay third when rows are added.
  EXPECT_EQ(hex_of(okm), rows[2].okm);
}

// The 6.1 rows play one exchange from both sides: each private key with the base point gives its
// public key, and each private key with the other's public key gives the same secret.
TEST_F(PacketCrypto, X25519MatchesRfc7748) {
  struct Row {
    const char* name;
    const char* scalar;
    const char* u;
    const char* out;
  };
  // The base point u = 9; coordinates are little-endian, so the 9 stands in the first byte.
  const char* base = "0900000000000000000000000000000000000000000000000000000000000000";
  const char* alice = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  const char* alice_public = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
  const char* bob = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
  const char* bob_public = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  const std::vector<Row> rows = {
      {"5.2 first", "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"5.2 second", "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      {"6.1 Alice's public key", alice, base, alice_public},
      {"6.1 Bob's public key", bob, base, bob_public},
      {"6.1 Alice's secret", alice, bob_public, shared},
      {"6.1 Bob's secret", bob, alice_public, shared},
  };
  for (const Row& row : rows) {
    Key out;
    ASSERT_TRUE(host.x25519(fixed<32>(hex(row.scalar)), fixed<32>(hex(row.u)), out).has_value()) << row.name;
    EXPECT_EQ(hex_of(out), row.out) << row.name;
  }
}

// Generated keys have no fixed expected value, so the test checks relations instead: each public
// half must follow from its private half, and both sides must reach the same secret.
TEST_F(PacketCrypto, TwoGeneratedKeyPairsAgree) {
  Key a_private, a_public, b_private, b_public, derived_public, ab, ba;
  ASSERT_TRUE(host.generate_x25519_key_pair(a_private, a_public).has_value());
  ASSERT_TRUE(host.generate_x25519_key_pair(b_private, b_public).has_value());
  EXPECT_NE(a_private, b_private);
  Key base{};
  base[0] = 9;
  ASSERT_TRUE(host.x25519(a_private, base, derived_public).has_value());
  EXPECT_EQ(derived_public, a_public) << "the public half belongs to the private half";
  ASSERT_TRUE(host.x25519(a_private, b_public, ab).has_value());
  ASSERT_TRUE(host.x25519(b_private, a_public, ba).has_value());
  EXPECT_EQ(ab, ba);
  EXPECT_FALSE(all_zero(ab));
}

// These points lead to an all-zero result whatever the private key is, so the agreement must fail
// and not hand out a secret that anyone could predict. The host reports Unavailable and the native
// function -3, and both must leave zeros in the output.
TEST_F(PacketCrypto, LowOrderPeerKeysGiveNoSecret) {
  // u = 0, 1, the two points of order 8, p - 1, p and p + 1, each also with
  // the unused top bit set (a non-canonical encoding of the same point).
  const std::vector<std::string> points = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  Key own_private, own_public;
  ASSERT_TRUE(host.generate_x25519_key_pair(own_private, own_public).has_value());
  for (const std::string& point : points) {
    for (const bool top_bit : {false, true}) {
      Key peer = fixed<32>(hex(point));
      // The last byte is the highest in little-endian order. X25519 ignores its top bit, so the
      // point stays the same and must be refused in this form as well.
      if (top_bit) peer[31] |= 0x80;
      Key shared;
      // The output starts as something other than zero, so the check proves that the failing call
      // cleared it.
      shared.fill(0xAA);
      EXPECT_EQ(host.x25519(own_private, peer, shared).error(), PacketCryptoError{Kind::Unavailable})
          << point << (top_bit ? " with top bit" : "");
      EXPECT_TRUE(all_zero(shared));
      // The host call has just zeroed the buffer; without this second fill the check on the native
      // call would pass even if that call wrote nothing.
      shared.fill(0xAA);
      EXPECT_EQ(networkCryptoX25519(own_private.data(), peer.data(), shared.data()), -3);
      EXPECT_TRUE(all_zero(shared));
    }
  }
}

// RFC 8439, section 2.8.2.
struct SealVector {
  // The members have the published values as defaults, so each new SealVector is a complete valid
  // message that a test can change without touching another.
  Key key = fixed<32>(counting(0x80, 0x9f));
  std::array<std::uint8_t, 12> nonce = fixed<12>(hex("070000004041424344454647"));
  Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
  Bytes plaintext = text(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.");
  Bytes ciphertext = hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e06"
      "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d265"
      "86cec64b6116");
  std::array<std::uint8_t, 16> tag = fixed<16>(hex("1ae10b594f09e26a7e902ecbd0600691"));
};

TEST_F(PacketCrypto, SealMatchesRfc8439) {
  const SealVector v;
  // Sealing doesn't lengthen the text, because the tag goes into its own array; the output
  // therefore has exactly the size of the plaintext.
  Bytes ciphertext(v.plaintext.size(), 0xAA);
  std::array<std::uint8_t, 16> tag;
  ASSERT_TRUE(host.aead_seal(v.key, v.nonce, v.aad, v.plaintext, ciphertext, tag).has_value());
  EXPECT_EQ(ciphertext, v.ciphertext);
  EXPECT_EQ(tag, v.tag);
}

// Only opens, which checks the opening side against a ciphertext that the host's own sealing
// didn't produce. A mistake made the same way in both directions would slip through a round trip.
TEST_F(PacketCrypto, OpenMatchesRfc8439AppendixA5) {
  const Key key = fixed<32>(hex("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0"));
  const auto nonce = fixed<12>(hex("000000000102030405060708"));
  const Bytes aad = hex("f33388860000000000004e91");
  const auto tag = fixed<16>(hex("eead9d67890cbb22392336fea1851f38"));
  const Bytes ciphertext = hex(
      "64a0861575861af460f062c79be643bd5e805cfd345cf389f108670ac76c8cb24c6cfc18755d43eea09ee94e382d26b0bdb7b73c321b"
      "0100d4f03b7f355894cf332f830e710b97ce98c8a84abd0b948114ad176e008d33bd60f982b1ff37c8559797a06ef4f0ef61c186324e"
      "2b3506383606907b6a7c02b0f9f6157b53c867e4b9166c767b804d46a59b5216cde7a4e99040c5a40433225ee282a1b0a06c523eaf45"
      "34d7f83fa1155b0047718cbc546a0d072b04b3564eea1b422273f548271a0bb2316053fa76991955ebd63159434ecebb4e466dae5a107"
      "3a6727627097a1049e617d91d361094fa68f0ff77987130305beaba2eda04df997b714d6c6f2c29a6ad5cb4022b02709b");
  Bytes plaintext(ciphertext.size(), 0xAA);
  ASSERT_TRUE(host.aead_open(key, nonce, aad, ciphertext, tag, plaintext).has_value());
  EXPECT_EQ(std::string(plaintext.begin(), plaintext.end()),
            "Internet-Drafts are draft documents valid for a maximum of six months and may be updated, replaced, or "
            "obsoleted by other documents at any time. It is inappropriate to use Internet-Drafts as reference "
            "material or to cite them other than as /\xe2\x80\x9cwork in progress./\xe2\x80\x9d");
}

// Each input that the tag depends on is changed by a single bit. The failure must be reported as
// such, and no part of the decrypted text may stay in the output.
TEST_F(PacketCrypto, OneFlippedBitFailsAuthenticationAndLeavesOnlyZeros) {
  const SealVector v;
  struct Row {
    const char* name;
    std::function<void(SealVector&)> tamper;
  };
  const std::vector<Row> rows = {
      {"ciphertext", [](SealVector& x) { x.ciphertext[17] ^= 0x01; }},
      {"associated data", [](SealVector& x) { x.aad[0] ^= 0x80; }},
      {"nonce", [](SealVector& x) { x.nonce[11] ^= 0x10; }},
      {"tag", [](SealVector& x) { x.tag[15] ^= 0x02; }},
      {"key", [](SealVector& x) { x.key[0] ^= 0x01; }},
  };
  for (const Row& row : rows) {
    // A fresh copy for each row; otherwise the changes would add up and a later row would fail
    // because of an earlier one.
    SealVector x = v;
    row.tamper(x);
    Bytes plaintext(x.ciphertext.size(), 0xAA);
    EXPECT_EQ(host.aead_open(x.key, x.nonce, x.aad, x.ciphertext, x.tag, plaintext).error(),
              PacketCryptoError{Kind::AuthenticationFailed})
        << row.name;
    EXPECT_TRUE(all_zero(plaintext)) << row.name;
    // Filled again because the host call left zeros, so the native call has to clear the buffer by
    // itself.
    plaintext.assign(x.ciphertext.size(), 0xAA);
    EXPECT_EQ(networkCryptoAeadOpen(x.key.data(), x.nonce.data(), x.aad.data(), x.aad.size(), x.ciphertext.data(),
                                    x.ciphertext.size(), x.tag.data(), plaintext.data(), plaintext.size()),
              -4)
        << row.name;
    EXPECT_TRUE(all_zero(plaintext)) << row.name;
  }
}

// The smallest sizes: one byte without associated data, then no plaintext at all, where the empty
// buffers must be accepted and not refused as missing.
TEST_F(PacketCrypto, SmallMessagesRoundTrip) {
  const Key key = fixed<32>(counting(0x00, 0x1f));
  const std::array<std::uint8_t, 12> nonce{};
  // One byte under no associated data: one byte of ciphertext and a tag.
  const Bytes one{0x5c};
  Bytes sealed(1);
  std::array<std::uint8_t, 16> tag;
  ASSERT_TRUE(host.aead_seal(key, nonce, {}, one, sealed, tag).has_value());
  Bytes opened(1, 0xAA);
  ASSERT_TRUE(host.aead_open(key, nonce, {}, sealed, tag, opened).has_value());
  EXPECT_EQ(opened, one);
  // No plaintext: the tag alone authenticates the associated data.
  const Bytes header = text("header");
  ASSERT_TRUE(host.aead_seal(key, nonce, header, {}, {}, tag).has_value());
  EXPECT_TRUE(host.aead_open(key, nonce, header, {}, tag, {}).has_value());
  // "heades" differs from "header" in one bit of the last letter (0x73 against 0x72), and with no
  // ciphertext only the tag can show it.
  EXPECT_EQ(host.aead_open(key, nonce, text("heades"), {}, tag, {}).error(),
            PacketCryptoError{Kind::AuthenticationFailed});
}

// Checks the limit of 4,096 bytes from both sides: 4,097 is refused as Capacity for plaintext,
// HMAC key and HKDF info, while 4,096 passes for plaintext and associated data together.
TEST_F(PacketCrypto, LimitsAndTableChecks) {
  const Key key{};
  const std::array<std::uint8_t, 12> nonce{};
  std::array<std::uint8_t, 16> tag;
  const Bytes big(4097, 1);
  Bytes out(4097, 0xAA);
  EXPECT_EQ(host.aead_seal(key, nonce, {}, big, out, tag).error(), PacketCryptoError{Kind::Capacity});
  // The output is cleared although nothing was sealed, so a caller that overlooks the error
  // doesn't send old buffer contents.
  EXPECT_TRUE(all_zero(out));
  Key mac;
  EXPECT_EQ(host.hmac_sha256(big, {}, mac).error(), PacketCryptoError{Kind::Capacity});
  Bytes okm(32);
  EXPECT_EQ(host.hkdf_sha256(key, {}, big, okm).error(), PacketCryptoError{Kind::Capacity});
  const Bytes largest(4096, 2);
  Bytes sealed(4096);
  EXPECT_TRUE(host.aead_seal(key, nonce, largest, largest, sealed, tag).has_value());

  // What the table refuses, though the native primitives would take it.
  const Bytes msg(8, 1);
  // One byte short of the 8-byte message: the table wants equal lengths and answers -2.
  Bytes seven(7);
  EXPECT_EQ(qorvApplicationHostPacketCryptoAeadSealV1(nullptr, key.data(), nonce.data(), nullptr, 0, msg.data(), 8,
                                                      seven.data(), 7, tag.data()),
            -2);
  EXPECT_EQ(qorvApplicationHostPacketCryptoConstantTimeEqualV1(nullptr, msg.data(), msg.data(), 0), -2);
  // Where the table answers -2 for a length of 0, the native function answers 0, which means not
  // equal, so comparing nothing never counts as a match.
  EXPECT_EQ(networkCryptoConstantTimeEqual(msg.data(), msg.data(), 0), 0);
  EXPECT_EQ(networkCryptoConstantTimeEqual(msg.data(), msg.data(), 8), 1);

  EXPECT_EQ(host.constant_time_equal(msg, msg), true);
  Bytes other = msg;
  // The difference is in the last byte, so a comparison that stopped early would wrongly report
  // equality.
  other[7] ^= 1;
  EXPECT_EQ(host.constant_time_equal(msg, other), false);
  Bytes secret(40, 0x33);
  host.cleanse_secret(secret);
  EXPECT_TRUE(all_zero(secret));
}

}  // namespace

}  // namespace packet_crypto_test
