// The ephemeral key agreement: reading a key share, generating a pair,
// agreeing with a peer, and that every secret it makes is wiped through the
// host and retired on every path.
#include "qorv_session/key_agreement.h"

#include <gtest/gtest.h>

#include <string>

#include "session_test_support.h"

namespace key_agreement_test {
namespace {

using namespace qorv_session;
using namespace session_test;
using Kind = HandshakeCryptoError::Kind;

// A valid share: the rows below spoil it one way at a time, and later tests use it as the peer.
const std::string kBobWire = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";

TEST(X25519PublicKeyWire, AcceptsExactlySixtyFourLowerCaseHexDigitsNotAllZero) {
  struct Row {
    const char* name;
    std::string text;
    bool accepted;
  };
  std::string upper = kBobWire;
  // The first digit is already a d, so the value stays the same and only the case differs; the
  // refusal is about spelling.
  upper[0] = 'D';
  std::string non_hex = kBobWire;
  non_hex[40] = 'g';
  // One bit away from the refused all-zero text, which shows that the zero rule covers that single
  // value and not small ones.
  std::string low_bit(64, '0');
  low_bit[63] = '1';
  const Row rows[] = {
      {"a valid share", kBobWire, true},
      {"one upper-case digit", upper, false},
      {"all upper case", "DE9EDB7D7B7DC1B4D35B61C2ECE435373F8343C85B78674DADFC7E146F882B4F", false},
      {"63 characters", kBobWire.substr(0, 63), false},
      {"65 characters", kBobWire + "0", false},
      {"a non-hex character", non_hex, false},
      {"a space in front", " " + kBobWire.substr(1), false},
      {"empty", "", false},
      {"64 zero digits", std::string(64, '0'), false},
      {"only the last bit set", low_bit, true},
  };
  for (const Row& row : rows) {
    const auto key = X25519PublicKey::try_from_wire(row.text);
    ASSERT_EQ(key.has_value(), row.accepted) << row.name;
    if (key) {
      // An accepted key gives back the very text it was read from, so one key has one wire form.
      EXPECT_EQ(key->wire().as_str(), row.text) << row.name;
    } else {
      EXPECT_EQ(key.error(), HandshakeCryptoError::of(Kind::InvalidPublicKey)) << row.name;
    }
  }
}

// The real host with one twist: its X25519 answers 32 zero bytes and
// reports success, as a host that does not refuse low-order points would.
class ZeroAgreementHost final : public ForwardingCrypto {
 public:
  using ForwardingCrypto::ForwardingCrypto;
  std::expected<void, PacketCryptoError> x25519(std::span<const std::uint8_t, 32>, std::span<const std::uint8_t, 32>,
                                                std::span<std::uint8_t, 32> shared_out) override {
    // Both input keys are ignored. Only this call is replaced; key generation still goes to the
    // wrapped host, so the pair itself is real.
    std::ranges::fill(shared_out, std::uint8_t{0});
    return {};
  }
};

class KeyAgreement : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(UnretiredSecretWatch::reports().empty()); }

  UnretiredSecretWatch watch;
  qorv_entry_abi::RawProductHost real = real_host();
  // Wraps real and so must be declared after it: members are built in order of declaration. It
  // notes calls, their buffers and wipes, which the tests look up afterwards.
  RecordingCrypto host{real};
};

TEST_F(KeyAgreement, TwoFreshPairsAgreeOnOneSecretAndWipeTheirPrivateKeys) {
  auto client = EphemeralX25519KeyPair::generate(host);
  auto server = EphemeralX25519KeyPair::generate(host);
  ASSERT_TRUE(client && server);
  EXPECT_NE(client->public_key(), server->public_key());
  const auto generated = host.of("generate");
  ASSERT_EQ(generated.size(), 2u);
  // The host's output buffer held the private key; it is wiped once copied.
  EXPECT_TRUE(host.was_cleansed(generated[0].buffer("private")));

  // Each side gives its own private key and the other's public key; equal results below show that
  // the order of the two doesn't matter.
  auto client_secret = client->agree(host, server->public_key());
  auto server_secret = server->agree(host, client->public_key());
  ASSERT_TRUE(client_secret && server_secret);
  EXPECT_EQ(hex_of(client_secret->bytes()), hex_of(server_secret->bytes()));
  EXPECT_FALSE(all_zero(client_secret->bytes()));

  // Each agreement wiped the private key it read.
  for (const auto& call : host.of("x25519")) EXPECT_TRUE(host.was_cleansed(call.buffer("private")));
  // A pair agrees once.
  EXPECT_EQ(client->agree(host, server->public_key()).error(), HandshakeCryptoError::of(Kind::InvalidKeyMaterial));

  // The address range is noted before retiring, then looked for among the recorded wipes; the zero
  // check below alone would not show that the host did the wiping.
  const Range secret_bytes = range_of(client_secret->bytes());
  client_secret->retire(host);
  server_secret->retire(host);
  EXPECT_TRUE(host.was_cleansed(secret_bytes));
  EXPECT_TRUE(all_zero(client_secret->bytes()));
  // Retiring a pair after its agreement has nothing more to wipe.
  const std::size_t cleanses = host.cleansed.size();
  client->retire(host);
  server->retire(host);
  EXPECT_EQ(host.cleansed.size(), cleanses);
}

TEST_F(KeyAgreement, AnUnusedPairIsRetiredByWipingItsPrivateKey) {
  auto pair = EphemeralX25519KeyPair::generate(host);
  ASSERT_TRUE(pair);
  // The private key moves along with the pair, so from here on moved is the one that has to be
  // retired.
  auto moved = std::move(*pair);
  pair->retire(host);  // moved from: holds nothing
  // Counted after the moved-from pair was retired, so the one extra wipe below belongs to moved
  // alone.
  const std::size_t cleanses = host.cleansed.size();
  moved.retire(host);
  EXPECT_EQ(host.cleansed.size(), cleanses + 1);
  EXPECT_EQ(host.cleansed.back().size, 32u);
}

TEST_F(KeyAgreement, DroppingAnUnretiredSecretIsReported) {
  {
    // The inner block ends the pair's life before the reports are read, as the report is made when
    // it is destroyed.
    auto pair = EphemeralX25519KeyPair::generate(host);
    ASSERT_TRUE(pair);
  }
  ASSERT_EQ(UnretiredSecretWatch::reports(), std::vector<std::string>{"EphemeralX25519KeyPair"});
  // The report is expected here and has to be removed, or TearDown would fail this test for it.
  UnretiredSecretWatch::reports().clear();
}

TEST_F(KeyAgreement, AFailedGenerationWipesWhatTheHostWrote) {
  // Makes the coming generate call fail with this error. The call is still recorded, so its
  // private buffer can be checked below.
  host.fail_next = {"generate", PacketCryptoError{PacketCryptoError::Kind::AuthenticationFailed}};
  const auto pair = EphemeralX25519KeyPair::generate(host);
  EXPECT_EQ(pair.error(),
            HandshakeCryptoError::from_host(PacketCryptoError{PacketCryptoError::Kind::AuthenticationFailed}));
  EXPECT_TRUE(host.was_cleansed(host.of("generate").at(0).buffer("private")));

  auto none = empty_host();
  // A host with nothing behind it reaches the caller as an Unavailable host error, not as a kind
  // of its own.
  EXPECT_EQ(EphemeralX25519KeyPair::generate(none).error(),
            HandshakeCryptoError::from_host(PacketCryptoError{PacketCryptoError::Kind::Unavailable}));
}

TEST_F(KeyAgreement, ADegeneratePeerLeavesNoSharedSecret) {
  struct Row {
    const char* name;
    std::string peer;
  };
  // The all-zero key cannot even be read; these low-order points can.
  const Row rows[] = {
      {"the point of order 1", "0100000000000000000000000000000000000000000000000000000000000000"},
      {"a point of order 8", "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"},
  };
  ASSERT_FALSE(X25519PublicKey::try_from_wire(std::string(64, '0')));
  for (const Row& row : rows) {
    auto pair = EphemeralX25519KeyPair::generate(host);
    ASSERT_TRUE(pair) << row.name;
    // The peer parses as a public key, so the refusal must come from the agreement and not from
    // reading.
    const auto secret = pair->agree(host, *X25519PublicKey::try_from_wire(row.peer));
    ASSERT_FALSE(secret) << row.name;
    // The host refuses the all-zero result itself, or we do.
    EXPECT_TRUE(secret.error().kind == Kind::Crypto || secret.error().kind == Kind::DegenerateSharedSecret)
        << row.name << ": " << debug_string(secret.error());
    // The recorder keeps the calls of earlier rows too, so the last one belongs to this row.
    const auto call = host.of("x25519").back();
    EXPECT_TRUE(host.was_cleansed(call.buffer("private"))) << row.name;
    EXPECT_TRUE(host.was_cleansed(call.buffer("out"))) << row.name;
  }

  // A host that reports success with 32 zero bytes.
  ZeroAgreementHost zeroing(real);
  // The recorder sits outside the zeroing host, so it sees the buffers while the zero answer comes
  // from beneath it.
  RecordingCrypto recording(zeroing);
  auto pair = EphemeralX25519KeyPair::generate(recording);
  ASSERT_TRUE(pair);
  const auto secret = pair->agree(recording, *X25519PublicKey::try_from_wire(kBobWire));
  // The host reported success, so this error can come only from agree's own look at the result;
  // that is why one exact kind is expected here and two are allowed above.
  EXPECT_EQ(secret.error(), HandshakeCryptoError::of(Kind::DegenerateSharedSecret));
  EXPECT_TRUE(recording.was_cleansed(recording.of("x25519").at(0).buffer("out")));
  EXPECT_TRUE(recording.was_cleansed(recording.of("x25519").at(0).buffer("private")));
}

TEST_F(KeyAgreement, AFailedAgreementWipesThePrivateKeyAndTheBuffer) {
  auto pair = EphemeralX25519KeyPair::generate(host);
  ASSERT_TRUE(pair);
  // Set after the pair is made and aimed at x25519, so generation succeeds and only the agreement
  // fails.
  host.fail_next = {"x25519", PacketCryptoError{PacketCryptoError::Kind::InvalidArgument}};
  const auto secret = pair->agree(host, *X25519PublicKey::try_from_wire(kBobWire));
  EXPECT_EQ(secret.error(),
            HandshakeCryptoError::from_host(PacketCryptoError{PacketCryptoError::Kind::InvalidArgument}));
  // The fixture is built anew for each test, so the first recorded call is the failed one.
  const auto call = host.of("x25519").at(0);
  EXPECT_TRUE(host.was_cleansed(call.buffer("private")));
  // The output buffer is wiped on failure as well, since a host may have written part of a secret
  // before it gave up.
  EXPECT_TRUE(host.was_cleansed(call.buffer("out")));
}

}  // namespace
}  // namespace key_agreement_test
