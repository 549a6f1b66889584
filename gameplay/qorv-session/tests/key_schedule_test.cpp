// The key transcript and the session key schedule: their sizes, answers
// checked against a second implementation (Python's cryptography package over
// the same framing), both ends agreeing from their own secrets, and what each
// input changes.
#include "qorv_session/key_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qorv_session/handshake_auth.h"
#include "qorv_session/key_agreement.h"
#include "qorv_session/transcript.h"
#include "qorv_testing/counting_allocator.h"
#include "session_test_support.h"

namespace key_schedule_test {
namespace {

using namespace qorv_session;
using namespace session_test;
using qorv_protocol::HandshakeNonce;
using Kind = HandshakeCryptoError::Kind;

// The value is 32 characters long, and the 264-byte expectations below depend on that. Another
// length changes the transcript size, both known answers and the size the failed-call test looks
// for among the wiped ranges.
const std::string kIdentity = "ticket-0123456789-abcdefghijklmn";
const std::string kNonce = "00112233445566778899aabbccddeeff";
// RFC 7748, section 6.1.
const Key kAlicePrivate = fixed<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const Key kAlicePublic = fixed<32>("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
// Bob plays the server: his public key takes the second key position in the transcript. Alice's
// private key with Bob's public key gives the shared secret behind the known answers.
const Key kBobPrivate = fixed<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const Key kBobPublic = fixed<32>("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
// The bytes count up from a0 to bf. Changing any of them invalidates kKeysHex but not
// kTranscriptHex, because the packet key is an input of the derivation and not of the transcript.
const Key kPacketKey = fixed<32>("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");

// The encoding of input(kIdentity): 264 bytes, so 528 hex digits. It depends on the identity, the
// nonce and both public keys, in client then server order.
const char* const kTranscriptHex =
    "716f72762d6f6666696369616c2d6b65792d7472616e7363726970742d76310032003139003136006f6666696369616c2d616561642d"
    "7631003332007469636b65742d303132333435363738392d6162636465666768696a6b6c6d6e00333200303031313232333334343535"
    "363637373838393961616262636364646565666600363400383532306630303938393330613735343734386237646463623433656637"
    "356130646266336130643236333831616634656261346139386561613962346536610036340064653965646237643762376463316234"
    "643335623631633265636534333533373366383334336338356237383637346461646663376531343666383832623466";
// The three 32-byte keys back to back, 96 bytes or 192 hex digits. Digits 0 to 63 are the
// client-to-server key, 64 to 127 the server-to-client key and 128 to 191 the third key, which is
// how the tests slice it.
const char* const kKeysHex =
    "6c55120b2436627254c7e9a019fe954ee784637904a25713ca02733f429533bc09bdbc70c45ef37ff981f8a06b50c411dc57d230ad80"
    "2656bfd15e0fef0b24a99037e92a2e1af9772e0f06adfeae120009b86376b230279ac2dc73593cfac296";

// The result is dereferenced without a check, so the bytes must be a key that try_from_bytes
// accepts.
X25519PublicKey public_key(const Key& bytes) { return *X25519PublicKey::try_from_bytes(bytes); }

// Everything but the identity is fixed: kNonce, Alice as the client and Bob as the server. Rows
// that vary one of those fields spell out the whole aggregate instead.
KeyTranscriptInput input(std::string_view identity) {
  return {identity, *HandshakeNonce::try_new(kNonce), public_key(kAlicePublic), public_key(kBobPublic)};
}

TEST(KeyTranscript, MatchesASecondImplementation) {
  const auto transcript = key_schedule::encode_key_transcript(input(kIdentity));
  ASSERT_TRUE(transcript);
  EXPECT_EQ(transcript->length, 264u);
  EXPECT_EQ(hex_of(transcript->view()), kTranscriptHex);
}

TEST(KeyTranscript, SizesFollowTheIdentity) {
  // An empty length means the encoding must be refused rather than cut short.
  struct Row {
    const char* name;
    std::size_t identity_bytes;
    std::optional<std::size_t> length;
  };
  // 228 fixed bytes, then 00, the identity's digits, 00 and the identity.
  const Row rows[] = {
      {"a 32-byte identity", 32, 264},
      {"the longest ticket", 768, 1001},
      {"the longest that fits", 791, 1024},
      {"one byte more", 792, std::nullopt},
      {"an empty identity", 0, 231},
  };
  // For 32 bytes the sum is 228 + 1 + 2 + 1 + 32 = 264. At 791 it is 228 + 1 + 3 + 1 + 791 = 1024,
  // the largest accepted size, so 792 is refused. An empty identity still writes one digit: 228 +
  // 1 + 1 + 1 = 231.
  for (const Row& row : rows) {
    const std::string identity(row.identity_bytes, 'i');
    const auto transcript = key_schedule::encode_key_transcript(input(identity));
    if (!row.length) {
      EXPECT_EQ(transcript.error(), HandshakeCryptoError::of(Kind::TranscriptTooLong)) << row.name;
      continue;
    }
    ASSERT_TRUE(transcript) << row.name;
    EXPECT_EQ(transcript->length, *row.length) << row.name;
  }
}

// Exercises the overload that takes the shared secret and the encoded transcript as plain buffers.
// AgreedKeySchedule below covers the one that takes a SharedSecret and encodes the transcript
// itself.
class KeySchedule : public ::testing::Test {
 protected:
  // GoogleTest calls this after the test body's locals are destroyed and before the fixture's
  // members are. The watch is therefore still alive and has seen the derived keys go away, which
  // is why the tests retire or cleanse them first.
  void TearDown() override { EXPECT_TRUE(UnretiredSecretWatch::reports().empty()); }

  UnretiredSecretWatch watch;
  qorv_entry_abi::RawProductHost host = real_host();

  // Derives from fresh copies of the inputs, which the schedule consumes.
  std::expected<OfficialPacketKeySchedule, HandshakeCryptoError> derive(const Key& packet_key, Key shared,
                                                                        KeyTranscript transcript) {
    // Both by-value parameters are wiped here in place of the caller's buffers, so one shared
    // secret can serve many calls. The packet key is const and is not consumed.
    return OfficialPacketKeySchedule::derive(host, packet_key, shared, transcript.view());
  }
};

TEST_F(KeySchedule, MatchesASecondImplementationAndConsumesItsInputs) {
  Key shared;
  ASSERT_TRUE(host.x25519(kAlicePrivate, kBobPublic, shared));
  auto transcript = key_schedule::encode_key_transcript(input(kIdentity));
  ASSERT_TRUE(transcript);
  // Called directly rather than through the fixture's derive(), which would wipe its own copies
  // and leave nothing to check in this test's buffers.
  auto keys = OfficialPacketKeySchedule::derive(host, kPacketKey, shared, transcript->view());
  ASSERT_TRUE(keys) << debug_string(keys.error());
  EXPECT_EQ(hex_of(keys->bytes()), kKeysHex);
  // Each accessor must show its own third of bytes(): 64 hex digits are 32 bytes, at digit offsets
  // 0, 64 and 128.
  EXPECT_EQ(hex_of(keys->client_to_server()), std::string(kKeysHex).substr(0, 64));
  EXPECT_EQ(hex_of(keys->server_to_client()), std::string(kKeysHex).substr(64, 64));
  EXPECT_EQ(hex_of(keys->third_key()), std::string(kKeysHex).substr(128, 64));
  EXPECT_TRUE(all_zero(shared));
  EXPECT_TRUE(all_zero(transcript->bytes));

  // Reading the moved-from object is deliberate here: its bytes must be zero straight after the
  // move, before anything cleanses it.
  auto wiped = std::move(*keys);
  EXPECT_TRUE(all_zero(keys->bytes()));  // a move leaves no copy behind
  wiped.cleanse(host);
  EXPECT_TRUE(all_zero(wiped.bytes()));
}

// X25519 gives both ends the same secret from their own private key and the other's public key.
// The freshly generated pairs show that the agreement does not hinge on the fixed vectors.
TEST_F(KeySchedule, BothEndsDeriveTheSameKeysFromTheirOwnSecrets) {
  Key client_private, client_public, server_private, server_public;
  ASSERT_TRUE(host.generate_x25519_key_pair(client_private, client_public));
  ASSERT_TRUE(host.generate_x25519_key_pair(server_private, server_public));
  // Both ends must encode the same values in the same order, client key first. If each end put its
  // own key first, the transcripts and so the keys would differ, as the swapped row of the next
  // test shows.
  const KeyTranscriptInput values{kIdentity, *HandshakeNonce::try_new(kNonce), public_key(client_public),
                                  public_key(server_public)};
  Key client_shared, server_shared;
  ASSERT_TRUE(host.x25519(client_private, server_public, client_shared));
  ASSERT_TRUE(host.x25519(server_private, client_public, server_shared));
  auto client = derive(kPacketKey, client_shared, *key_schedule::encode_key_transcript(values));
  auto server = derive(kPacketKey, server_shared, *key_schedule::encode_key_transcript(values));
  ASSERT_TRUE(client && server);
  EXPECT_EQ(hex_of(client->bytes()), hex_of(server->bytes()));
  client->retire(host);
  server->retire(host);
}

// Each row changes one input against the base derivation, and all three keys must differ. Checking
// them one by one matters, since comparing the 96 bytes as a whole would pass even if only one key
// depended on that input.
TEST_F(KeySchedule, EveryInputChangesAllThreeKeys) {
  Key shared;
  ASSERT_TRUE(host.x25519(kAlicePrivate, kBobPublic, shared));
  auto base = derive(kPacketKey, shared, *key_schedule::encode_key_transcript(input(kIdentity)));
  ASSERT_TRUE(base);

  // This altered key reaches only the transcript, while the shared secret stays that of Alice and
  // Bob. A changed result therefore comes from the transcript binding the public keys and not from
  // a different agreement.
  Key other_public = kBobPublic;
  other_public[5] ^= 0x01;
  Key other_packet_key = kPacketKey;
  other_packet_key[31] ^= 0x80;
  Key other_shared = shared;
  other_shared[0] ^= 0x01;
  // The replacement keeps the length at 32, so the transcript stays 264 bytes and only its content
  // differs.
  std::string other_identity = kIdentity;
  other_identity[7] = 'X';
  // The last digit goes from f to 0, which keeps 32 lowercase hex digits. The unchecked
  // dereference of try_new below relies on the nonce still being valid.
  std::string other_nonce = kNonce;
  other_nonce[31] = '0';
  struct Row {
    const char* name;
    Key packet_key;
    Key shared;
    KeyTranscriptInput values;
  };
  const Row rows[] = {
      {"one character of the identity", kPacketKey, shared, input(other_identity)},
      {"one character of the nonce", kPacketKey, shared,
       {kIdentity, *HandshakeNonce::try_new(other_nonce), public_key(kAlicePublic), public_key(kBobPublic)}},
      {"the client's key", kPacketKey, shared,
       {kIdentity, *HandshakeNonce::try_new(kNonce), public_key(other_public), public_key(kBobPublic)}},
      {"the server's key", kPacketKey, shared,
       {kIdentity, *HandshakeNonce::try_new(kNonce), public_key(kAlicePublic), public_key(other_public)}},
      {"the keys swapped", kPacketKey, shared,
       {kIdentity, *HandshakeNonce::try_new(kNonce), public_key(kBobPublic), public_key(kAlicePublic)}},
      {"the packet key", other_packet_key, shared, input(kIdentity)},
      {"the shared secret", kPacketKey, other_shared, input(kIdentity)},
  };
  // The base keys stay alive through the loop for comparison and are retired after it, while each
  // row's keys are retired before the next row starts.
  for (const Row& row : rows) {
    auto keys = derive(row.packet_key, row.shared, *key_schedule::encode_key_transcript(row.values));
    ASSERT_TRUE(keys) << row.name;
    EXPECT_NE(hex_of(keys->client_to_server()), hex_of(base->client_to_server())) << row.name;
    EXPECT_NE(hex_of(keys->server_to_client()), hex_of(base->server_to_client())) << row.name;
    EXPECT_NE(hex_of(keys->third_key()), hex_of(base->third_key())) << row.name;
    keys->retire(host);
  }
  base->retire(host);
}

// A caller can pass any span as the transcript, so derive has to check the length itself and not
// count on encode_key_transcript having done so. Consuming the inputs is part of the contract on
// refusal too.
TEST_F(KeySchedule, RefusesAnOversizedTranscriptAndStillWipesItsInputs) {
  Key shared;
  shared.fill(0x42);
  // One byte over the 1024-byte limit. The nonzero fill, like the one for the secret, makes an
  // all-zero buffer afterwards proof of a wipe.
  Bytes transcript(1025, 0x33);
  const auto keys = OfficialPacketKeySchedule::derive(host, kPacketKey, shared, transcript);
  EXPECT_EQ(keys.error(), HandshakeCryptoError::of(Kind::TranscriptTooLong));
  EXPECT_TRUE(all_zero(shared));
  EXPECT_TRUE(all_zero(transcript));

  // Without packet crypto the host's error comes back.
  auto none = empty_host();
  // Filled again because the refused call above has already zeroed it. Ten bytes are well within
  // the limit, so this call gets past the length check and fails at the host.
  shared.fill(0x42);
  Bytes short_transcript(10, 0x33);
  EXPECT_EQ(OfficialPacketKeySchedule::derive(none, kPacketKey, shared, short_transcript).error(),
            HandshakeCryptoError::from_host(PacketCryptoError{PacketCryptoError::Kind::Unavailable}));
  EXPECT_TRUE(all_zero(shared));
}

// The real host, except that the key pair it generates is RFC 7748's Alice,
// so an agreement made through the key pair type has a known answer.
class AliceHost final : public ForwardingCrypto {
 public:
  using ForwardingCrypto::ForwardingCrypto;
  std::expected<void, PacketCryptoError> generate_x25519_key_pair(std::span<std::uint8_t, 32> private_key_out,
                                                                  std::span<std::uint8_t, 32> public_key_out) override {
    // The two halves must belong together: the private key goes into the agreement, while the
    // public key is what a peer would use and what the transcript names.
    std::ranges::copy(kAlicePrivate, private_key_out.begin());
    std::ranges::copy(kAlicePublic, public_key_out.begin());
    return {};
  }
};

// The schedule over the agreement's SharedSecret, as the handshake uses it.
class AgreedKeySchedule : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(UnretiredSecretWatch::reports().empty()); }

  // Alice's secret with `peer`, as the key pair type hands it over.
  SharedSecret agreed(qorv_host_api::PacketCrypto& with, const Key& peer) {
    // The results are dereferenced unchecked, so `with` must not be set to fail yet. The pair is
    // retired here because only the secret leaves this function, and the watch would otherwise see
    // it dropped with its private key.
    auto pair = EphemeralX25519KeyPair::generate(with);
    auto secret = pair->agree(with, public_key(peer));
    pair->retire(with);
    return std::move(*secret);
  }

  UnretiredSecretWatch watch;
  qorv_entry_abi::RawProductHost real = real_host();
  // Declared after `real` because it is constructed from it, and members are initialized in
  // declaration order.
  AliceHost alice{real};
};

TEST_F(AgreedKeySchedule, GivesTheTranscriptBytesAnswerAndConsumesTheSecret) {
  RecordingCrypto host(alice);
  SharedSecret secret = agreed(host, kBobPublic);
  // Taken before the move: the range stands for the memory the secret occupies, so the recorder
  // can later be asked whether that very storage was wiped and not merely a copy.
  const Range secret_bytes = range_of(secret.bytes());
  // kKeysHex is also what `wire-codec keys` prints for the shared secret and
  // the transcript `wire-codec transcript` prints for these values.
  auto keys = OfficialPacketKeySchedule::derive(host, kPacketKey, std::move(secret), input(kIdentity));
  ASSERT_TRUE(keys) << debug_string(keys.error());
  EXPECT_EQ(hex_of(keys->bytes()), kKeysHex);
  EXPECT_TRUE(all_zero(secret.bytes()));
  EXPECT_TRUE(host.was_cleansed(secret_bytes));
  keys->retire(host);
}

TEST_F(AgreedKeySchedule, BothEndsOfARealAgreementDeriveTheSameBytes) {
  auto client = EphemeralX25519KeyPair::generate(real);
  auto server = EphemeralX25519KeyPair::generate(real);
  ASSERT_TRUE(client && server);
  // Both ends share this one value, with the public keys taken from the pairs themselves. The key
  // pairs stay usable after this, since agree() runs on them next.
  const KeyTranscriptInput values{kIdentity, *HandshakeNonce::try_new(kNonce), client->public_key(),
                                  server->public_key()};
  auto client_secret = client->agree(real, server->public_key());
  auto server_secret = server->agree(real, client->public_key());
  ASSERT_TRUE(client_secret && server_secret);
  auto client_keys = OfficialPacketKeySchedule::derive(real, kPacketKey, std::move(*client_secret), values);
  auto server_keys = OfficialPacketKeySchedule::derive(real, kPacketKey, std::move(*server_secret), values);
  ASSERT_TRUE(client_keys && server_keys);
  EXPECT_EQ(hex_of(client_keys->bytes()), hex_of(server_keys->bytes()));
  EXPECT_FALSE(all_zero(client_keys->bytes()));
  client_keys->retire(real);
  server_keys->retire(real);
}

// The unaltered inputs would give kKeysHex, so that constant serves as the base here. Each row
// alters one transcript field and must move all three keys away from it.
TEST_F(AgreedKeySchedule, OneCharacterOrKeyChangesAllThreeKeys) {
  std::string other_identity = kIdentity;
  other_identity[0] = 'T';
  std::string other_nonce = kNonce;
  other_nonce[0] = '1';
  Key other_public = kBobPublic;
  other_public[31] ^= 0x01;
  const HandshakeNonce nonce = *HandshakeNonce::try_new(kNonce);
  struct Row {
    const char* name;
    KeyTranscriptInput values;
  };
  const Row rows[] = {
      {"the identity", {other_identity, nonce, public_key(kAlicePublic), public_key(kBobPublic)}},
      {"the nonce",
       {kIdentity, *HandshakeNonce::try_new(other_nonce), public_key(kAlicePublic), public_key(kBobPublic)}},
      {"the client's key", {kIdentity, nonce, public_key(other_public), public_key(kBobPublic)}},
      {"the server's key", {kIdentity, nonce, public_key(kAlicePublic), public_key(other_public)}},
  };
  const std::string base = kKeysHex;
  for (const Row& row : rows) {
    // derive consumes the secret, so each row makes a new one. AliceHost always hands out the same
    // key pair, which keeps the secret equal across rows and leaves the transcript as the only
    // difference.
    auto keys = OfficialPacketKeySchedule::derive(alice, kPacketKey, agreed(alice, kBobPublic), row.values);
    ASSERT_TRUE(keys) << row.name;
    EXPECT_NE(hex_of(keys->client_to_server()), base.substr(0, 64)) << row.name;
    EXPECT_NE(hex_of(keys->server_to_client()), base.substr(64, 64)) << row.name;
    EXPECT_NE(hex_of(keys->third_key()), base.substr(128, 64)) << row.name;
    keys->retire(alice);
  }
}

// The derivation calls HMAC for the salt and then HKDF for the keys. Failing each in turn checks
// that the host's error comes back unchanged and that everything sensitive written up to that
// point is wiped.
TEST_F(AgreedKeySchedule, AFailedHostCallLeavesNoSecretAndNoKey) {
  for (const char* operation : {"hmac", "hkdf"}) {
    RecordingCrypto host(alice);
    SharedSecret secret = agreed(host, kBobPublic);
    const Range secret_bytes = range_of(secret.bytes());
    // Set only after agreed() has run, so the failure lands in the derivation and not in the
    // making of the secret.
    host.fail_next = {operation, PacketCryptoError{PacketCryptoError::Kind::HostRejected, 9}};
    const auto keys = OfficialPacketKeySchedule::derive(host, kPacketKey, std::move(secret), input(kIdentity));
    ASSERT_FALSE(keys) << operation;
    EXPECT_EQ(keys.error(),
              HandshakeCryptoError::from_host(PacketCryptoError{PacketCryptoError::Kind::HostRejected, 9}))
        << operation;
    // The HMAC call is on record in both rounds, even when it is the one that fails, so its
    // buffers can be checked either way.
    const auto hmac = host.of("hmac").at(0);
    EXPECT_TRUE(host.was_cleansed(secret_bytes)) << operation;
    EXPECT_TRUE(host.was_cleansed(hmac.buffer("message"))) << operation;  // the salt message
    EXPECT_TRUE(host.was_cleansed(hmac.buffer("out"))) << operation;      // the salt
    // The transcript: 264 bytes for this identity, wiped where it was encoded.
    EXPECT_TRUE(std::ranges::any_of(host.cleansed, [&](const Range& r) {
      return r.size == 264 && r != hmac.buffer("message");
    })) << operation;
    if (std::string_view(operation) == "hkdf") {
      const auto hkdf = host.of("hkdf").at(0);
      EXPECT_TRUE(host.was_cleansed(hkdf.buffer("info"))) << operation;
      EXPECT_TRUE(host.was_cleansed(hkdf.buffer("out"))) << operation;  // the half-made keys
      // HKDF read the secret from the storage of the test's own object, so no second copy was made
      // that would need wiping.
      EXPECT_EQ(hkdf.buffer("key material"), secret_bytes) << operation;
    } else {
      // With no salt there must be no HKDF call. The 96-byte range is the room for the three
      // 32-byte keys, which is wiped even though nothing was derived into it.
      EXPECT_TRUE(host.of("hkdf").empty()) << operation;
      EXPECT_TRUE(std::ranges::any_of(host.cleansed, [](const Range& r) { return r.size == 96; })) << operation;
    }
  }
}

TEST_F(AgreedKeySchedule, AnIdentityTooLongForTheTranscriptStillConsumesTheSecret) {
  RecordingCrypto host(alice);
  SharedSecret secret = agreed(host, kBobPublic);
  const Range secret_bytes = range_of(secret.bytes());
  // One byte past the longest identity that fits: 228 + 5 + 792 = 1025. Encoding fails before any
  // HMAC is made, yet the secret handed over must still be wiped.
  const std::string identity(792, 'i');
  const auto keys = OfficialPacketKeySchedule::derive(host, kPacketKey, std::move(secret), input(identity));
  EXPECT_EQ(keys.error(), HandshakeCryptoError::of(Kind::TranscriptTooLong));
  EXPECT_TRUE(host.was_cleansed(secret_bytes));
  EXPECT_TRUE(host.of("hmac").empty());
}

TEST_F(KeySchedule, ProofsTranscriptsAndKeysAllocateNothing) {
  Key shared;
  ASSERT_TRUE(host.x25519(kAlicePrivate, kBobPublic, shared));
  // Built before the count is read, so that only the calls inside the loop are measured.
  const std::array<FramePart, 3> parts = {text_part(kIdentity), text_part(kNonce), FramePart{}};
  std::size_t done = 0;
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int i = 0; i < 20; ++i) {
    // derive zeroes the secret it is given. Without a fresh copy the second round would already
    // run on zeros.
    Key consumed = shared;
    auto transcript = key_schedule::encode_key_transcript(input(kIdentity));
    if (!transcript) break;
    auto keys = OfficialPacketKeySchedule::derive(host, kPacketKey, consumed, transcript->view());
    const auto proof = handshake_auth::authenticated_hex(host, kPacketKey, kClientHelloLabel, parts);
    if (!keys || !proof) break;
    keys->cleanse(host);
    ++done;
  }
  EXPECT_EQ(qorv_testing::allocation_count() - before, 0u);
  // A failed call leaves the loop early, and zero allocations would then prove little. Requiring
  // 20 full rounds rules that out.
  EXPECT_EQ(done, 20u);
}

}  // namespace

}  // namespace key_schedule_test
