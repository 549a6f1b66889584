// The official handshake guard over the real host's packet crypto: hellos are
// built as a client builds them (its own proofs and key pair), encoded and
// decoded with the server's decoder, then authenticated; admitted ones are
// turned into session keys and checked against the client's own derivation.
// A layer under the recording host fails one chosen host call and keeps a
// copy of every buffer before it is wiped, so the tests can see which secrets
// were wiped and which computed values were left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/session_reset_reason.h"
#include "qorv_server/session/official_handshake.h"
#include "qorv_session/address_cookie.h"
#include "qorv_session/handshake_auth.h"
#include "qorv_session/key_agreement.h"
#include "qorv_session/key_schedule.h"
#include "qorv_session/official_packet.h"
#include "qorv_session/transcript.h"
#include "qorv_testing/counting_allocator.h"
#include "session_test_support.h"
#include "veva_varu/secret_retirement.h"

namespace official_handshake_test {
namespace {

using namespace qorv_server::session::official_handshake;
using qorv_host_api::PacketCrypto;
using qorv_host_api::PacketCryptoError;
using qorv_protocol::AddressCookieText;
using qorv_protocol::ClientKeyShareText;
using qorv_protocol::HandshakeIdentity;
using qorv_protocol::HandshakeNonce;
using qorv_protocol::OfficialHandshakeMessage;
using qorv_protocol::OfficialHandshakePacket;
using qorv_protocol::OfficialHandshakePacketCodec;
using qorv_protocol::PacketProofText;
using qorv_protocol::ProtocolText;
using qorv_protocol::SessionToken;
using qorv_protocol::ShipCatalogueIdentity;
using qorv_server::source_admission::DatagramSourceKey;
using session_test::Bytes;
using session_test::Key;
using session_test::RecordingCrypto;
using Kind = OfficialHandshakeRejection::Kind;

// The default identity of every hello built here. These tests treat it as plain text: its bytes go
// into the proofs and cookies, and the wipe checks look for exactly these bytes among the cleansed
// buffers.
const std::string kTicket = "jt.v1.eyJhcmVuYSI6InJpbmctMDcifQ.c2lnbmF0dXJlLWJ5dGVzLW9mLXRoZS10aWNrZXQ";
// A valid token of 32 lower-case hexadecimal digits. InvalidKeySharesAndIdentities patches it
// inside an encoded datagram, so a replacement must have the same length.
constexpr std::string_view kReconnectToken = "0123456789abcdef0123456789abcdef";
constexpr ShipCatalogueIdentity kCatalogue = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
// Differs from kCatalogue only in its last listed value, 13 instead of 12, so a comparison that
// stopped early would take the two for equal.
constexpr ShipCatalogueIdentity kOtherCatalogue = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13};
// The one error every injected failure returns. Tests compare the whole value, so the guard and
// the session preparation have to pass the host's kind and code through unchanged.
const PacketCryptoError kHostError{PacketCryptoError::Kind::HostRejected, 77};

// Copies by explicit length, so zero bytes inside a key or a MAC stay part of the string and the
// later searches see the full value.
std::string text_of(std::span<const std::uint8_t> bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Under the recording host: fails the n-th call (1-based) of one operation,
// notes every value the host computed (MACs, private keys, shared secrets)
// and keeps a copy of every buffer handed to cleanse_secret before it is
// wiped.
class FaultingHost final : public session_test::ForwardingCrypto {
 public:
  explicit FaultingHost(PacketCrypto& inner) : ForwardingCrypto(inner) {}

  // Arms the failure; calls are counted from here.
  void fail(std::string operation, int position) {
    // Restarting the counts makes `position` relative to this call: after fail("hmac", 3) the next
    // two MACs succeed, the third fails, and the fourth succeeds again because the match is exact.
    // fail("", 0) disarms, since no operation has an empty name and counts start at 1.
    counts_.clear();
    fail_operation_ = std::move(operation);
    fail_position_ = position;
  }
  int count(const std::string& operation) const {
    const auto found = counts_.find(operation);
    return found == counts_.end() ? 0 : found->second;
  }

  // A failed call adds nothing here or to `secrets`, so the wipe checks ask only for values that
  // really came into being.
  std::vector<std::string> macs;     // raw bytes of every MAC computed
  std::vector<std::string> secrets;  // raw private keys and shared secrets computed
  std::vector<std::string> wiped;     // the contents of every cleansed buffer, before the wipe

  // Whether `value` (raw, or the lower-hex text of a MAC) was wiped.
  bool was_wiped(std::string_view value) const {
    // Looks for `value` anywhere inside a wiped buffer, so a key that was wiped as part of a
    // larger buffer also counts. It says nothing about how many copies were made, only that at
    // least one was wiped.
    return std::ranges::any_of(wiped, [&](const std::string& w) { return w.find(value) != std::string::npos; });
  }
  // Whether a buffer of exactly these bytes was wiped (an identity's text).
  bool was_wiped_exactly(std::string_view value) const { return std::ranges::find(wiped, value) != wiped.end(); }
  // Converts the raw MAC to hexadecimal text first, because the guard holds its proofs and cookies
  // as text: a MAC of 32 bytes is searched for as 64 digits.
  bool was_wiped_as_text(const std::string& raw) const { return was_wiped(session_test::hex_of(session_test::ascii(raw))); }
  // Starts a new observation period. All three lists go together: if only `macs` were cleared, a
  // wipe from an earlier step could satisfy a check on a later one. An armed failure and the call
  // counts stay as they are; only fail() resets those.
  void forget() {
    macs.clear();
    secrets.clear();
    wiped.clear();
  }

  std::expected<void, PacketCryptoError> hmac_sha256(std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> message,
                                                     std::span<std::uint8_t, 32> out) override {
    // The failure is decided before the inner host runs, so no MAC exists for this call and none
    // is noted in `macs`.
    if (failing("hmac")) return fail_with(out);
    auto result = inner_.hmac_sha256(key, message, out);
    if (result) macs.push_back(text_of(out));
    return result;
  }
  std::expected<void, PacketCryptoError> hkdf_sha256(std::span<const std::uint8_t> key_material,
                                                     std::span<const std::uint8_t> salt,
                                                     std::span<const std::uint8_t> info,
                                                     std::span<std::uint8_t> out) override {
    // The output of a successful call is not noted as a secret. It becomes the session's keys,
    // which outlive the preparation, so expect_secrets_wiped() would wrongly demand their wipe.
    if (failing("hkdf")) return fail_with(out);
    return inner_.hkdf_sha256(key_material, salt, info, out);
  }
  std::expected<void, PacketCryptoError> generate_x25519_key_pair(std::span<std::uint8_t, 32> private_key_out,
                                                                  std::span<std::uint8_t, 32> public_key_out) override {
    if (failing("generate")) {
      // Both halves are cleared, because fail_with() takes only one output and the caller's public
      // key buffer would otherwise keep its old contents.
      std::ranges::fill(public_key_out, std::uint8_t{0});
      return fail_with(private_key_out);
    }
    auto result = inner_.generate_x25519_key_pair(private_key_out, public_key_out);
    // Only the private half is a secret; the public half travels in the bootstrap packet's header.
    if (result) secrets.push_back(text_of(private_key_out));
    return result;
  }
  std::expected<void, PacketCryptoError> x25519(std::span<const std::uint8_t, 32> private_key,
                                                std::span<const std::uint8_t, 32> peer_public_key,
                                                std::span<std::uint8_t, 32> shared_out) override {
    if (failing("x25519")) return fail_with(shared_out);
    auto result = inner_.x25519(private_key, peer_public_key, shared_out);
    if (result) secrets.push_back(text_of(shared_out));
    return result;
  }
  std::expected<bool, PacketCryptoError> constant_time_equal(std::span<const std::uint8_t> first,
                                                             std::span<const std::uint8_t> second) override {
    // A comparison has no output buffer to clear, so the error is returned directly. It differs
    // from a result of false: the guard must report HostComparisonFailed and not ProofMismatch.
    if (failing("compare")) return std::unexpected(kHostError);
    return inner_.constant_time_equal(first, second);
  }
  void cleanse_secret(std::span<std::uint8_t> buffer) override {
    // The copy has to be taken before the call below, which erases the buffer; afterwards there
    // would be nothing left to search for.
    wiped.push_back(text_of(buffer));
    inner_.cleanse_secret(buffer);
  }

 private:
  // Counts the call whether or not a failure is armed, then matches name and position. Each
  // override calls this exactly once per host call; a second call would shift every position the
  // tests rely on.
  bool failing(const std::string& operation) {
    const int position = ++counts_[operation];
    return operation == fail_operation_ && position == fail_position_;
  }
  std::unexpected<PacketCryptoError> fail_with(std::span<std::uint8_t> output) {
    // Clears the output, so a caller that ignored the error would go on with zeros and not with
    // leftover bytes.
    std::ranges::fill(output, std::uint8_t{0});
    return std::unexpected(kHostError);
  }

  std::map<std::string, int> counts_;
  std::string fail_operation_;
  // Zero matches no call, because failing() increments the count before it compares.
  int fail_position_ = 0;
};

// What a client puts into one hello.
struct ClientHello {
  std::string identity = kTicket;
  bool reconnect = false;
  HandshakeNonce nonce = *HandshakeNonce::try_new("00112233445566778899aabbccddeeff");
  // Well-formed text with no private key behind it in these tests. That is enough for the guard
  // and for the server's side of the agreement; a test that derives the client's keys as well puts
  // in the share of a generated pair.
  ClientKeyShareText key_share = *ClientKeyShareText::try_new(std::string(64, 'a'));
  // Empty in a first hello. The hello's proof covers this field, and packet_of() computes the
  // proof each time, so setting a cookie needs no further step.
  std::optional<AddressCookieText> cookie;
  std::optional<ShipCatalogueIdentity> catalogue;
  std::int32_t protocol_version = 19;
  std::uint32_t sequence = 1;
  std::string build_id = "qorv-alpha-0.1.7-p18";
  std::optional<std::string> requested_session;
  std::optional<std::string> preferred_team;
  // Makes packet_of() send a well-formed proof that does not belong to this hello, so the hello
  // still decodes and fails only in the guard's comparison.
  bool wrong_proof = false;
  // The catalogue the proof covers, when the client gets it wrong.
  std::optional<std::optional<ShipCatalogueIdentity>> proof_catalogue;
};

// Gives null when the outcome holds another form. The pointer refers into `outcome`, so the
// outcome must be kept in a variable. It is const, which is why tests that move the handshake into
// prepare_session() use std::get_if on a non-const outcome.
template <typename T>
const T* as(const OfficialHandshakeAuthentication& outcome) {
  return std::get_if<T>(&outcome);
}

// Names an outcome for failure messages and for the `expected` column of the cookie test. A
// rejection also shows its kind as the enumerator's number.
std::string form_of(const OfficialHandshakeAuthentication& outcome) {
  if (as<AuthenticatedOfficialHandshake>(outcome)) return "Authenticated";
  if (as<OfficialAddressChallenge>(outcome)) return "AddressChallenge";
  return "Rejected " + std::to_string(static_cast<int>(std::get<OfficialHandshakeRejection>(outcome).kind));
}

// Sets up both ends of a handshake. The server's work goes through `host`, which records it and
// passes it to `faulting` and then to `real`. The client's work and the expected values use `real`
// directly, so they neither appear in the recorded calls nor use up an armed failure. Keep that
// split in new tests, or the exact call counts stop holding.
class OfficialHandshakeGuardTest : public ::testing::Test {
 protected:
  // Declaration order matters from here on: `faulting` wraps `real`, `host` wraps `faulting`, and
  // the initialisers of the two keys below already draw random bytes from `real`.
  qorv_entry_abi::RawProductHost real = session_test::real_host();
  FaultingHost faulting{real};
  RecordingCrypto host{faulting};
  Key packet_key = random<32>();
  Key cookie_key_bytes = random<32>();
  // The source authenticate() uses unless a test passes another one. Cookies cover address and
  // port, so a cookie obtained through challenged_cookie() is bound to this pair.
  DatagramSourceKey source = DatagramSourceKey::of("198.51.100.7", 40001);
  session_test::UnretiredSecretWatch unretired;
  // Optional so that make_guard() can replace it in the middle of a test with one that expects
  // another catalogue identity.
  std::optional<OfficialServerHandshakeGuard> guard;

  void SetUp() override { make_guard(std::nullopt); }
  void TearDown() override {
    // Retire, drop, then check: the guard holds the cookie key, so it is retired before it is
    // destroyed, and the reports are read last so that they cover its destruction too.
    guard->retire(real);
    guard.reset();
    EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty()) << "a secret-holding value was dropped unretired";
  }

  // Replaces the guard by one that expects the given catalogue identity, or none. The old guard is
  // retired first, because emplace() destroys it.
  void make_guard(std::optional<ShipCatalogueIdentity> expected) {
    if (guard) guard->retire(real);
    // Every guard in a test gets the same key bytes, so expected_cookie() computes matching
    // cookies whichever guard is in place.
    auto key = qorv_session::AddressCookieKey::try_from_bytes(cookie_key_bytes);
    EXPECT_TRUE(key);
    guard.emplace(expected, std::move(*key));
  }

  // Draws from `real`, so random values for a test never count as host calls of the code under
  // test.
  template <std::size_t N>
  std::array<std::uint8_t, N> random() {
    std::array<std::uint8_t, N> bytes{};
    EXPECT_TRUE(real.secure_random(bytes));
    return bytes;
  }

  // The client's hello proof, computed as the client does.
  PacketProofText client_proof(const ClientHello& hello) {
    // `proof_catalogue` is an optional inside an optional. Left unset, value_or() makes the proof
    // cover the catalogue the hello sends. Set to an empty inner value, it makes the proof cover
    // no catalogue at all, even if the hello sends one.
    const qorv_session::ClientHelloValues values{hello.identity, hello.nonce, hello.key_share, hello.cookie,
                                                 hello.proof_catalogue.value_or(hello.catalogue)};
    // Computed with `real`, so the client's own MAC does not add to the HMAC counts the tests
    // compare, nor to the MACs whose wipe they demand.
    auto proof = qorv_session::ClientHelloProof::authenticate(real, packet_key, values);
    EXPECT_TRUE(proof);
    return proof->text;
  }

  // Builds the packet from the hello's current values. Because the proof is computed here, a test
  // may change a field after it obtained a cookie and still send a valid proof; only the cookie is
  // then stale.
  OfficialHandshakePacket packet_of(const ClientHello& hello) {
    PacketProofText proof = client_proof(hello);
    if (hello.wrong_proof) {
      // A genuine proof, but over another nonce.
      ClientHello other = hello;
      // The proof is made with the right packet key over a nonce of 32 times 'f', while the packet
      // below still carries the hello's own nonce. The two disagree as long as the hello does not
      // use that nonce itself.
      other.nonce = *HandshakeNonce::try_new(std::string(32, 'f'));
      proof = client_proof(other);
    }
    return OfficialHandshakePacket{
        hello.key_share,
        proof,
        hello.nonce,
        hello.reconnect ? *HandshakeIdentity::try_reconnect_token(hello.identity)
                        : *HandshakeIdentity::try_admission_ticket(hello.identity),
        hello.catalogue,
        hello.requested_session ? qorv_protocol::RequestedSession::try_new(*hello.requested_session) : std::nullopt,
        hello.protocol_version,
        hello.sequence,
        *ProtocolText<64>::try_new(hello.build_id),
        hello.preferred_team ? ProtocolText<32>::try_new(*hello.preferred_team) : std::nullopt,
        hello.cookie,
    };
  }

  // The hello's datagram, as the client sends it.
  Bytes datagram_of(const ClientHello& hello) {
    const auto encoded = OfficialHandshakePacketCodec::encode(packet_of(hello));
    EXPECT_TRUE(encoded);
    // Copied out because `encoded` ends with this function.
    return Bytes(encoded->bytes().begin(), encoded->bytes().end());
  }

  // The hello as the server decodes it.
  OfficialHandshakeMessage decoded(const ClientHello& hello) {
    // Goes through the encoded bytes and does not convert the packet directly, so the guard sees
    // only values the server's decoder has validated.
    const Bytes datagram = datagram_of(hello);
    auto message = OfficialHandshakePacketCodec::decode(datagram);
    EXPECT_TRUE(message) << qorv_protocol::debug_string(message.error());
    return std::move(*message);
  }

  OfficialHandshakeAuthentication authenticate(const ClientHello& hello, std::uint64_t window,
                                               std::optional<DatagramSourceKey> from = std::nullopt) {
    // Encodes and decodes the hello anew on each call, with a new proof, so the same ClientHello
    // can be presented repeatedly in different windows or from different sources.
    return guard->authenticate(host, packet_key, from.value_or(source), window, decoded(hello));
  }

  // The cookie of an address challenge for `hello` in `window`.
  AddressCookieText challenged_cookie(const ClientHello& hello, std::uint64_t window) {
    // This challenge runs through `host` like any other, so its calls and wiped buffers are
    // recorded. Tests that count or inspect the next step clear the records after it. The hello
    // must not already carry a cookie valid in `window`, or it would be admitted and not
    // challenged.
    const auto outcome = authenticate(hello, window);
    const auto* challenge = as<OfficialAddressChallenge>(outcome);
    EXPECT_TRUE(challenge) << form_of(outcome);
    // The second value is reached only after the expectation above has failed; it gives the caller
    // a well-formed text to go on with.
    return challenge ? challenge->address_cookie : *AddressCookieText::try_new(std::string(64, '0'));
  }

  // The cookie the server should issue, computed here from its parts.
  std::string expected_cookie(const ClientHello& hello, std::string_view address, std::uint16_t port,
                              std::uint64_t window) {
    // Port and window enter the MAC as decimal text: port 40001 as the five characters 40001,
    // window 4 as the single character 4.
    const std::string port_text = std::to_string(port);
    const std::string window_text = std::to_string(window);
    // The order is part of what is authenticated: address, port, identity, nonce, key share,
    // window. Any change of order or text form here gives a cookie that no longer equals the
    // guard's.
    std::vector<qorv_session::FramePart> parts = {
        qorv_session::text_part(address),          qorv_session::text_part(port_text),
        qorv_session::text_part(hello.identity),   qorv_session::text_part(hello.nonce.as_str()),
        qorv_session::text_part(hello.key_share.as_str()), qorv_session::text_part(window_text)};
    // A catalogue identity adds a seventh part and also selects the other label below, so a cookie
    // issued with a catalogue never fits a hello without one.
    if (hello.catalogue) parts.push_back(*hello.catalogue);
    const auto cookie = qorv_session::handshake_auth::authenticated_hex(
        real, cookie_key_bytes,
        hello.catalogue ? qorv_session::kAddressCookieCatalogueLabel : qorv_session::kAddressCookieLabel, parts);
    EXPECT_TRUE(cookie);
    return std::string(cookie->as_str());
  }

  // A hello that carries the cookie it was challenged with in `window`, its
  // proof recomputed over it.
  ClientHello with_cookie(ClientHello hello, std::uint64_t window) {
    // `hello` is the function's own copy, challenged while it still has no cookie. The caller must
    // present the result in the same window or the next one, from the default source, for the
    // cookie to be accepted.
    hello.cookie = challenged_cookie(hello, window);
    return hello;
  }

  void retire(OfficialHandshakeAuthentication& outcome) {
    // An admitted handshake still owns the client's identity and must be retired before it is
    // dropped, or the check in TearDown() reports it. For the other two forms get_if() gives null
    // and nothing is done.
    if (auto* admitted = std::get_if<AuthenticatedOfficialHandshake>(&outcome)) admitted->retire(real);
  }

  // The guard wipes every proof and cookie it computed as text (the raw MAC
  // is wiped where it is computed, so only the text says the guard did).
  void expect_macs_wiped_as_text() {
    // Covers the MACs computed since the last forget(). If there were none, the loop checks
    // nothing, so the tests verify the number of HMAC calls or the outcome separately.
    for (const std::string& mac : faulting.macs) {
      EXPECT_TRUE(faulting.was_wiped_as_text(mac)) << "left behind: " << session_test::hex_of(session_test::ascii(mac));
    }
  }
  // Session preparation wipes the private key, the shared secret and the salt.
  void expect_secrets_wiped() {
    for (const std::string& secret : faulting.secrets) {
      EXPECT_TRUE(faulting.was_wiped(secret)) << "left behind: " << session_test::hex_of(session_test::ascii(secret));
    }
    // A MAC computed during preparation is the raw salt of the key schedule and never becomes
    // text, so here the raw bytes are searched for and not their hexadecimal form.
    for (const std::string& mac : faulting.macs) {
      EXPECT_TRUE(faulting.was_wiped(mac)) << "salt left behind: " << session_test::hex_of(session_test::ascii(mac));
    }
  }
  // Counts the server-side calls since `host.calls` was last cleared, or since the start of the
  // test.
  std::size_t calls(std::string_view operation) const { return host.of(operation).size(); }
};

using qorv_session::EphemeralX25519KeyPair;
using qorv_session::OfficialPacketBinding;
using qorv_session::OfficialPacketEnvelope;
using qorv_session::OfficialPacketKeySchedule;
using qorv_session::OfficialReceiveWindow;
using qorv_session::OfficialSendCounter;
using qorv_session::X25519PublicKey;

// Plays a whole exchange with both ends in one process: challenge, second hello, session keys, and
// the first sealed packet opened by the client. The server's steps use `host` and the client's use
// `real`. The client takes the server's public key and cookie only from encoded data, as it would
// over the network.
TEST_F(OfficialHandshakeGuardTest, OneExchangeFromChallengeToTheFirstSealedConfiguration) {
  auto client_pair = EphemeralX25519KeyPair::generate(real);
  ASSERT_TRUE(client_pair);
  ClientHello hello;
  hello.key_share = client_pair->public_key().wire();
  hello.nonce = HandshakeNonce::from_bytes(random<16>());

  // The first hello carries no cookie: challenged with a cookie over this
  // source, identity, nonce, key share and window.
  const auto first = authenticate(hello, 4);
  const auto* challenge = as<OfficialAddressChallenge>(first);
  ASSERT_TRUE(challenge) << form_of(first);
  EXPECT_EQ(challenge->nonce, hello.nonce);
  EXPECT_EQ(challenge->address_cookie.as_str(), expected_cookie(hello, "198.51.100.7", 40001, 4));
  EXPECT_TRUE(faulting.was_wiped_exactly(hello.identity)) << "a challenged hello keeps no identity";

  // The responder's "address-challenge", as the client reads it; the client
  // recomputes the server proof over what it received.
  const auto sent = qorv_protocol::AddressChallengePacketCodec::encode(
      {1, challenge->nonce, challenge->address_cookie, challenge->server_proof});
  // The result is checked before use because the client side below works only from these encoded
  // bytes.
  ASSERT_TRUE(sent);
  const auto received = qorv_protocol::AddressChallengePacketCodec::decode(sent->bytes());
  ASSERT_TRUE(received) << qorv_protocol::debug_string(received.error());
  // Computed over the cookie as received, together with the client's own nonce and key. If the
  // cookie had changed on the way, this proof would differ from the one in the packet.
  auto server_proof = qorv_session::ServerChallengeProof::authenticate(real, packet_key, hello.nonce,
                                                                       client_pair->public_key(),
                                                                       received->address_cookie);
  ASSERT_TRUE(server_proof);
  const auto genuine = real.constant_time_equal(qorv_session::text_part(server_proof->as_str()),
                                                qorv_session::text_part(received->server_proof.as_str()));
  // Says only that the comparison ran. Whether the proofs are equal is the value inside, checked
  // on the next line.
  ASSERT_TRUE(genuine);
  EXPECT_TRUE(*genuine) << "the client accepts the server's proof";

  // The second hello echoes the cookie, its proof recomputed over it.
  hello.cookie = received->address_cookie;
  // Distinct from the first hello's 1, so the check for 2 below shows that the admitted handshake
  // comes from the second hello. Nonce and key share stay the same, because the cookie covers
  // them.
  hello.sequence = 2;
  auto second = authenticate(hello, 4);
  auto* admitted = std::get_if<AuthenticatedOfficialHandshake>(&second);
  ASSERT_TRUE(admitted) << form_of(second);
  EXPECT_EQ(admitted->nonce, hello.nonce);
  // The hello carried the key as hexadecimal text; this shows that the guard turned it back into
  // the same raw key, which the agreement will use.
  EXPECT_EQ(admitted->client_public_key, client_pair->public_key());
  EXPECT_EQ(admitted->identity.wire().text, hello.identity);
  EXPECT_EQ(admitted->identity.kind(), qorv_session::OfficialSessionIdentity::Kind::AdmissionTicket);
  EXPECT_EQ(admitted->sequence, 2u);
  EXPECT_EQ(admitted->source, source);
  EXPECT_FALSE(admitted->ship_catalogue);
  // Has to come before forget(), which would drop the list of MACs this check goes through.
  expect_macs_wiped_as_text();

  // The server's session: its key pair, the agreement and the keys.
  faulting.forget();
  // Consumes the handshake. From here its values are read through `material->handshake`, and
  // retiring `material` at the end covers them.
  auto material = std::move(*admitted).prepare_session(host, packet_key);
  ASSERT_TRUE(material);
  // The records were not cleared since the start of the test, so a count of one also shows that
  // neither of the two hellos made the server generate a key pair. That happens only after
  // admission.
  EXPECT_EQ(calls("generate"), 1u);
  EXPECT_EQ(calls("x25519"), 1u);
  expect_secrets_wiped();
  EXPECT_EQ(material->handshake.identity.wire().text, hello.identity);
  EXPECT_NE(material->server_public_key, client_pair->public_key());

  // Its first "server-config", sealed as the bootstrap packet under the
  // server-to-client key and bound to the server's public key.
  const auto config = qorv_protocol::ServerConfig::try_new(qorv_protocol::ServerConfigFields{
      .session_token = SessionToken::from_bytes(random<16>()),
      .nonce = hello.nonce,
      .client_id = *qorv_protocol::ClientId::try_new("pilot-1"),
      .assigned_player_id = 0,
  });
  ASSERT_TRUE(config);
  const auto plaintext = qorv_protocol::ServerConfigPacketCodec::encode(*config);
  ASSERT_TRUE(plaintext);
  OfficialSendCounter counter;
  const auto bootstrap =
      OfficialPacketEnvelope::seal(real, material->keys.server_to_client(), counter,
                                   {OfficialPacketBinding::Bootstrap{material->server_public_key}}, plaintext->bytes());
  ASSERT_TRUE(bootstrap);

  // The client takes the server's key from the header, agrees and derives
  // with its own pair, and opens the configuration.
  const auto header = qorv_session::decode_header(bootstrap->datagram().first<64>());
  // The client has no session keys yet, so it reads the header before anything is verified. The
  // key found there is confirmed only when the packet opens under the keys derived from it.
  ASSERT_TRUE(header && header->bootstrap_key);
  auto shared = client_pair->agree(real, *header->bootstrap_key);
  // Retired straight after its only use and before the assertion, which would leave the test early
  // on a failure. The public key is still read from the pair below, so retiring must not change
  // that half.
  client_pair->retire(real);
  ASSERT_TRUE(shared);
  // Takes over the shared secret. The transcript uses the client's own identity, nonce and key
  // plus the server's key from the header; a difference in any of them would give other keys than
  // the server's.
  auto client_keys = OfficialPacketKeySchedule::derive(
      real, packet_key, std::move(*shared),
      qorv_session::KeyTranscriptInput{hello.identity, hello.nonce, client_pair->public_key(), *header->bootstrap_key});
  ASSERT_TRUE(client_keys);
  // Compares the complete key material, so keys for both directions are covered although only the
  // server-to-client key is used afterwards.
  EXPECT_EQ(session_test::hex_of(client_keys->bytes()), session_test::hex_of(material->keys.bytes()));
  // The binding the client expects is fixed here from the intact header and reused for every
  // altered datagram below.
  const OfficialPacketBinding expected{OfficialPacketBinding::Bootstrap{*header->bootstrap_key}};
  OfficialReceiveWindow window;
  auto opened = OfficialPacketEnvelope::open(real, client_keys->server_to_client(), expected, bootstrap->datagram(), window);
  ASSERT_TRUE(opened);
  const auto decoded_config = qorv_protocol::ServerConfigPacketCodec::decode(opened->bytes());
  // The plaintext holds the session token, so it is wiped as soon as it is decoded and before an
  // assertion can end the test. The comparison below uses the decoded copy.
  opened->cleanse(real);
  ASSERT_TRUE(decoded_config);
  EXPECT_EQ(*decoded_config, *config);

  // No single-bit change of the datagram opens.
  int opened_flipped = 0;
  // Goes through header, ciphertext and tag alike: a datagram of n bytes is tried in 8 × n altered
  // forms, each one bit away from the genuine packet.
  for (std::size_t i = 0; i < bootstrap->length; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      auto flipped = *bootstrap;
      flipped.bytes[i] ^= static_cast<std::uint8_t>(1u << bit);
      // A new window for each attempt. The one above has already accepted this packet's sequence,
      // so reusing it could refuse a copy as a repeat and hide a packet that wrongly opened.
      OfficialReceiveWindow fresh;
      auto result = OfficialPacketEnvelope::open(real, client_keys->server_to_client(), expected, flipped.datagram(), fresh);
      if (result) {
        ++opened_flipped;
        result->cleanse(real);
      }
    }
  }
  EXPECT_EQ(opened_flipped, 0);

  // Both ends hold session keys, and both are retired here so that TearDown() finds nothing
  // dropped unretired.
  client_keys->retire(real);
  material->retire(real);
}

// Both ends derive the same keys from independently generated pairs, for
// each kind of identity and with or without a catalogue identity.
TEST_F(OfficialHandshakeGuardTest, ClientAndServerDeriveTheSameKeys) {
  struct Row {
    const char* name;
    bool reconnect;
    std::optional<ShipCatalogueIdentity> catalogue;
  };
  const Row rows[] = {
      {"admission ticket", false, std::nullopt},
      {"reconnect token", true, std::nullopt},
      {"ticket with a catalogue identity", false, kCatalogue},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The guard must expect exactly what the hello will send; otherwise the third row would end in
    // CatalogueMismatch before any keys exist.
    make_guard(row.catalogue);
    auto client_pair = EphemeralX25519KeyPair::generate(real);
    ASSERT_TRUE(client_pair);
    ClientHello hello;
    if (row.reconnect) {
      hello.identity = std::string(kReconnectToken);
      hello.reconnect = true;
    }
    hello.catalogue = row.catalogue;
    hello.key_share = client_pair->public_key().wire();
    hello.nonce = HandshakeNonce::from_bytes(random<16>());
    // with_cookie() uses up one hello to obtain the cookie; the outer call presents the second
    // hello in the same window, 12.
    auto outcome = authenticate(with_cookie(hello, 12), 12);
    auto* admitted = std::get_if<AuthenticatedOfficialHandshake>(&outcome);
    ASSERT_TRUE(admitted) << form_of(outcome);
    EXPECT_EQ(admitted->identity.kind(), row.reconnect ? qorv_session::OfficialSessionIdentity::Kind::ReconnectToken
                                                       : qorv_session::OfficialSessionIdentity::Kind::AdmissionTicket);
    EXPECT_EQ(admitted->ship_catalogue, row.catalogue);
    auto material = std::move(*admitted).prepare_session(host, packet_key);
    ASSERT_TRUE(material);

    // Here the server's key is taken straight from the session material, since no packet is sealed
    // in this test. The client otherwise derives as it does in the full exchange.
    auto shared = client_pair->agree(real, material->server_public_key);
    client_pair->retire(real);
    ASSERT_TRUE(shared);
    auto client_keys = OfficialPacketKeySchedule::derive(
        real, packet_key, std::move(*shared),
        qorv_session::KeyTranscriptInput{hello.identity, hello.nonce, client_pair->public_key(),
                                         material->server_public_key});
    ASSERT_TRUE(client_keys);
    EXPECT_EQ(session_test::hex_of(client_keys->bytes()), session_test::hex_of(material->keys.bytes()));
    client_keys->retire(real);
    material->retire(real);
  }
}

// Which cookies the guard accepts, and what each path costs.
TEST_F(OfficialHandshakeGuardTest, CookieWindowsSourcesAndHelloValues) {
  struct Row {
    const char* name;
    // The window in which the cookie is obtained, always from the default source. The address and
    // port below apply only to the second hello.
    std::optional<std::uint64_t> issued;  // none: the hello has no cookie
    std::uint64_t presented;
    std::string address = "198.51.100.7";
    std::uint16_t port = 40001;
    bool other_nonce = false;
    bool other_key_share = false;
    const char* expected;
    std::size_t hmacs;
    std::size_t compares;
  };
  // The HMAC counts follow the path taken. An accepted hello costs its proof plus each cookie
  // tried: 2 in the same window, 3 in the previous one. Two windows back costs proof, current
  // cookie, previous cookie and challenge proof, so 4: the current cookie is reused as the new
  // one. With no cookie it is proof, new cookie and challenge proof, so 3. Window 0 has no
  // predecessor, so one cookie fewer is tried.
  const Row rows[] = {
      {.name = "no cookie", .issued = std::nullopt, .presented = 7, .expected = "AddressChallenge", .hmacs = 3, .compares = 1},
      {.name = "same window", .issued = 7, .presented = 7, .expected = "Authenticated", .hmacs = 2, .compares = 2},
      {.name = "previous window", .issued = 7, .presented = 8, .expected = "Authenticated", .hmacs = 3, .compares = 3},
      {.name = "two windows back", .issued = 7, .presented = 9, .expected = "AddressChallenge", .hmacs = 4, .compares = 3},
      {.name = "window 0, its own cookie", .issued = 0, .presented = 0, .expected = "Authenticated", .hmacs = 2, .compares = 2},
      {.name = "window 0 checks one window", .issued = 1, .presented = 0, .expected = "AddressChallenge", .hmacs = 3, .compares = 2},
      {.name = "window 0 cookie in window 2", .issued = 0, .presented = 2, .expected = "AddressChallenge", .hmacs = 4, .compares = 3},
      {.name = "another port", .issued = 7, .presented = 7, .port = 40002, .expected = "AddressChallenge", .hmacs = 4, .compares = 3},
      {.name = "another address", .issued = 7, .presented = 7, .address = "198.51.100.8", .expected = "AddressChallenge", .hmacs = 4, .compares = 3},
      {.name = "another nonce", .issued = 7, .presented = 7, .other_nonce = true, .expected = "AddressChallenge", .hmacs = 4, .compares = 3},
      {.name = "another key share", .issued = 7, .presented = 7, .other_key_share = true, .expected = "AddressChallenge", .hmacs = 4, .compares = 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClientHello hello;
    // Must come before the two changes below: the cookie is issued for the original nonce and key
    // share, and the changed hello then presents it with a valid proof of its own. Only the cookie
    // check can fail.
    if (row.issued) hello.cookie = challenged_cookie(hello, *row.issued);
    if (row.other_nonce) hello.nonce = *HandshakeNonce::try_new("ffeeddccbbaa99887766554433221100");
    if (row.other_key_share) hello.key_share = *ClientKeyShareText::try_new(std::string(64, 'b'));
    // Drops the records of the challenge that issued the cookie, so the counts below belong to the
    // presented hello alone.
    host.calls.clear();
    faulting.forget();
    auto outcome = authenticate(hello, row.presented, DatagramSourceKey::of(row.address, row.port));
    EXPECT_EQ(form_of(outcome), row.expected);
    EXPECT_EQ(calls("hmac"), row.hmacs);
    EXPECT_EQ(calls("compare"), row.compares);
    if (const auto* challenge = as<OfficialAddressChallenge>(outcome)) {
      // Computed from the changed hello, the presenting source and the presenting window. In the
      // row with two windows back the new cookie is for window 9 and not for 7.
      EXPECT_EQ(challenge->address_cookie.as_str(), expected_cookie(hello, row.address, row.port, row.presented))
          << "the new cookie is for this source and the current window";
      EXPECT_EQ(challenge->nonce, hello.nonce);
      EXPECT_TRUE(faulting.was_wiped_exactly(hello.identity));
    }
    expect_macs_wiped_as_text();
    // Needed for the rows that end in Authenticated; the others hold nothing to retire.
    retire(outcome);
  }
}

// The proof is checked before anything else that needs a MAC, so a hello from someone without the
// packet key costs one HMAC and one comparison, whatever cookie it carries.
TEST_F(OfficialHandshakeGuardTest, AWrongProofIsRefusedAfterOneHmacWithOrWithoutACookie) {
  for (const bool with_a_cookie : {false, true}) {
    SCOPED_TRACE(with_a_cookie ? "with a cookie" : "without a cookie");
    ClientHello hello;
    // A genuine cookie for this hello and window, so the refusal can only come from the proof.
    // `wrong_proof` is set afterwards, because the challenge that yields the cookie itself needs a
    // valid proof.
    if (with_a_cookie) hello.cookie = challenged_cookie(hello, 3);
    hello.wrong_proof = true;
    host.calls.clear();
    faulting.forget();
    const auto outcome = authenticate(hello, 3);
    const auto* rejection = as<OfficialHandshakeRejection>(outcome);
    ASSERT_TRUE(rejection) << form_of(outcome);
    EXPECT_EQ(rejection->kind, Kind::ProofMismatch);
    EXPECT_EQ(calls("hmac"), 1u) << "no cookie is computed for a false proof";
    EXPECT_EQ(calls("compare"), 1u);
    EXPECT_TRUE(faulting.was_wiped_exactly(hello.identity));
    expect_macs_wiped_as_text();
  }
}

// Even a hello whose catalogue identity does not match gets an ordinary challenge first. The
// mismatch is reported only for the second hello, once the cookie has shown that the client
// receives at its address.
TEST_F(OfficialHandshakeGuardTest, CatalogueIdentitiesAreComparedOnlyOnceTheCookieIsAccepted) {
  struct Row {
    const char* name;
    std::optional<ShipCatalogueIdentity> server;
    std::optional<ShipCatalogueIdentity> hello;
    bool mismatch;
  };
  // An absent identity equals only another absent one. The two rows with one side missing show
  // that neither side's absence is taken as agreement.
  const Row rows[] = {
      {"both absent", std::nullopt, std::nullopt, false},
      {"both equal", kCatalogue, kCatalogue, false},
      {"hello has one, server none", std::nullopt, kCatalogue, true},
      {"server has one, hello none", kCatalogue, std::nullopt, true},
      {"different bytes", kCatalogue, kOtherCatalogue, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make_guard(row.server);
    ClientHello hello;
    hello.catalogue = row.hello;
    // Challenged like any other hello first: the proof and the cookie follow
    // the hello's own catalogue identity.
    const auto first = authenticate(hello, 5);
    const auto* challenge = as<OfficialAddressChallenge>(first);
    ASSERT_TRUE(challenge) << form_of(first);
    EXPECT_EQ(challenge->address_cookie.as_str(), expected_cookie(hello, "198.51.100.7", 40001, 5));
    hello.cookie = challenge->address_cookie;

    host.calls.clear();
    faulting.forget();
    auto outcome = authenticate(hello, 5);
    if (!row.mismatch) {
      auto* admitted = std::get_if<AuthenticatedOfficialHandshake>(&outcome);
      ASSERT_TRUE(admitted) << form_of(outcome);
      EXPECT_EQ(admitted->ship_catalogue, row.hello);
      // The handshake is retired here because `continue` skips the rest of the loop body.
      retire(outcome);
      continue;
    }
    const auto* rejection = as<OfficialHandshakeRejection>(outcome);
    ASSERT_TRUE(rejection) << form_of(outcome);
    EXPECT_EQ(rejection->kind, Kind::CatalogueMismatch);
    EXPECT_EQ(rejection->nonce, hello.nonce);
    // The client learns of the mismatch as a session reset with the reason BuildMismatch. The
    // expected proof is computed as the client can do it, from the packet key, its own nonce and
    // that reason.
    auto reset = qorv_session::SessionResetProof::authenticate(real, packet_key, hello.nonce,
                                                               qorv_protocol::SessionResetReason::BuildMismatch);
    ASSERT_TRUE(reset && rejection->reset_proof);
    EXPECT_EQ(rejection->reset_proof->as_str(), reset->as_str());
    EXPECT_EQ(calls("hmac"), 3u) << "proof, cookie, reset proof";
    EXPECT_TRUE(faulting.was_wiped_exactly(hello.identity));
    expect_macs_wiped_as_text();
  }
}

// The hello proof's label follows "sc" in the hello, whatever the server
// expects: a client that proves over another catalogue setting is refused.
TEST_F(OfficialHandshakeGuardTest, HelloProofLabelFollowsTheHelloNotTheServer) {
  struct Row {
    const char* name;
    std::optional<ShipCatalogueIdentity> server;
    std::optional<ShipCatalogueIdentity> hello;
    std::optional<ShipCatalogueIdentity> proved;
  };
  // In each row the proof matches the server's expectation but not the hello. A guard that chose
  // the label by its own setting would accept these proofs, so the rows tell the two behaviours
  // apart.
  const Row rows[] = {
      {"server expects one, hello proves with it but sends none", kCatalogue, std::nullopt, kCatalogue},
      {"server expects none, hello sends one but proves without", std::nullopt, kCatalogue, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make_guard(row.server);
    ClientHello hello;
    hello.catalogue = row.hello;
    // Always sets the outer optional. In the second row the inner value is empty, so the proof is
    // made without a catalogue although the hello sends kCatalogue.
    hello.proof_catalogue = row.proved;
    const auto outcome = authenticate(hello, 5);
    const auto* rejection = as<OfficialHandshakeRejection>(outcome);
    ASSERT_TRUE(rejection) << form_of(outcome);
    // The hello carries no cookie, so a proof that was accepted would show up here as an
    // AddressChallenge.
    EXPECT_EQ(rejection->kind, Kind::ProofMismatch);
  }
}

// Replaces every occurrence of `from` in `bytes` by `to` (same length).
Bytes patched(Bytes bytes, std::string_view from, std::string_view to) {
  // The search stops at the first match, and that match is overwritten in place. Equal lengths
  // keep the rest of the datagram where it was, so the decoder reaches the changed field and
  // refuses that one. If nothing matches, the expectation fails and the bytes come back unchanged.
  const auto at = std::ranges::search(bytes, from);
  EXPECT_FALSE(at.empty()) << from;
  if (!at.empty()) std::ranges::copy(to, at.begin());
  return bytes;
}

std::string upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is required: std::toupper is undefined for negative values, which a
  // plain char can have. Digits pass through unchanged.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Key shares and identities that are not lower-case hex never reach the
// guard: the decoded hello holds validated texts. An all-zero key share does,
// and the guard refuses it.
TEST_F(OfficialHandshakeGuardTest, InvalidKeySharesAndIdentities) {
  ClientHello upper_share;
  // The share needs letters, because a share of digits alone would be the same after upper() and
  // would decode normally. The upper-case form goes into the datagram directly, past the
  // client-side text type.
  upper_share.key_share = *ClientKeyShareText::try_new(std::string(32, 'a') + std::string(32, 'c'));
  const Bytes upper_share_datagram = patched(datagram_of(upper_share), upper_share.key_share.as_str(),
                                             upper(upper_share.key_share.as_str()));
  const auto upper_share_decoded = OfficialHandshakePacketCodec::decode(upper_share_datagram);
  ASSERT_FALSE(upper_share_decoded) << "upper-case key share";
  // Naming the field matters: it shows that the datagram was refused for the key share and not
  // because the patch damaged something else.
  EXPECT_EQ(upper_share_decoded.error(), qorv_protocol::ProtocolCodecError::invalid_field("client key share"));

  ClientHello reconnect;
  reconnect.identity = std::string(kReconnectToken);
  reconnect.reconnect = true;
  const Bytes reconnect_datagram = datagram_of(reconnect);
  // The unpatched datagram decodes, so the two refusals below come from the replaced token.
  ASSERT_TRUE(OfficialHandshakePacketCodec::decode(reconnect_datagram));
  // The first token has upper-case letters; the second has the right length of 32 but ends in g,
  // which is not a hexadecimal digit.
  for (const std::string& token : {upper(kReconnectToken), std::string("0123456789abcdef0123456789abcdeg")}) {
    SCOPED_TRACE(token);
    const auto refused = OfficialHandshakePacketCodec::decode(patched(reconnect_datagram, kReconnectToken, token));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), qorv_protocol::ProtocolCodecError::invalid_field("handshake identity"));
  }

  ClientHello zero_share;
  zero_share.key_share = *ClientKeyShareText::try_new(std::string(64, '0'));
  for (const bool with_a_cookie : {false, true}) {
    SCOPED_TRACE(with_a_cookie ? "with a cookie" : "without a cookie");
    // A well-formed cookie that the guard never issued. It makes no difference, because this hello
    // is refused before any cookie is looked at.
    if (with_a_cookie) zero_share.cookie = *AddressCookieText::try_new(std::string(64, '1'));
    host.calls.clear();
    faulting.forget();
    const auto outcome = authenticate(zero_share, 2);
    const auto* rejection = as<OfficialHandshakeRejection>(outcome);
    ASSERT_TRUE(rejection) << form_of(outcome);
    EXPECT_EQ(rejection->kind, Kind::Invalid);
    // The key share is checked before the first MAC, so neither the proof nor a cookie is
    // computed. The identity is still wiped on this early way out.
    EXPECT_EQ(calls("hmac"), 0u);
    EXPECT_TRUE(faulting.was_wiped_exactly(zero_share.identity));
  }
}

// The guard passes these fields on without judging them: even a negative protocol version or an
// unknown build is admitted. Whoever uses the authenticated handshake has to check them.
TEST_F(OfficialHandshakeGuardTest, HelloValuesReachTheAuthenticatedHandshakeAsReceived) {
  struct Row {
    std::int32_t protocol_version;
    std::uint32_t sequence;
    const char* build_id;
    std::optional<std::string> requested_session;
    std::optional<std::string> preferred_team;
  };
  // Covers the edges: 4,294,967,295 is the largest sequence a 32-bit field holds, and the last row
  // sends an empty requested session, which must arrive as present and empty and not as absent.
  const Row rows[] = {
      {19, 1, "qorv-alpha-0.1.7-p18", std::nullopt, std::nullopt},
      {-4, 4'294'967'295u, "an older build", std::string("arena-07"), std::string("blue")},
      {2'000'000'000, 9, "x", std::string(""), std::string("red team")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.build_id);
    ClientHello hello;
    hello.protocol_version = row.protocol_version;
    hello.sequence = row.sequence;
    hello.build_id = row.build_id;
    hello.requested_session = row.requested_session;
    hello.preferred_team = row.preferred_team;
    auto outcome = authenticate(with_cookie(hello, 1), 1);
    const auto* admitted = as<AuthenticatedOfficialHandshake>(outcome);
    ASSERT_TRUE(admitted) << form_of(outcome);
    EXPECT_EQ(admitted->protocol_version, row.protocol_version);
    EXPECT_EQ(admitted->sequence, row.sequence);
    EXPECT_EQ(admitted->build_id.as_str(), row.build_id);
    // Presence is compared on its own first, because the comparison of the texts is skipped when
    // either side is missing and would not notice a lost value.
    EXPECT_EQ(admitted->requested_session.has_value(), row.requested_session.has_value());
    if (admitted->requested_session && row.requested_session) {
      EXPECT_EQ(admitted->requested_session->as_str(), *row.requested_session);
    }
    EXPECT_EQ(admitted->preferred_team.has_value(), row.preferred_team.has_value());
    if (admitted->preferred_team && row.preferred_team) {
      EXPECT_EQ(admitted->preferred_team->as_str(), *row.preferred_team);
    }
    retire(outcome);
  }
}

// A host call fails at each point of the longest paths: the failure is a
// rejection carrying the host's error, and nothing computed is left behind.
TEST_F(OfficialHandshakeGuardTest, HostFailuresAreRejectionsThatLeaveNoSecretBehind) {
  // `position` counts the calls of one operation within the single authenticate() that follows
  // fail().
  struct Row {
    const char* name;
    const char* operation;
    int position;
    bool catalogue_mismatch;  // else a cookie two windows old: every HMAC and comparison runs
    Kind expected;
  };
  // A cookie from window 20 presented in window 22 gives the longest path: HMAC 1 is the hello
  // proof, 2 the cookie for window 22, 3 the one for 21, 4 the challenge proof. A mismatching
  // catalogue takes the shorter path: proof, accepted cookie, then the reset proof as number 3.
  const Row rows[] = {
      {"hello proof", "hmac", 1, false, Kind::HostAuthenticationFailed},
      {"current cookie", "hmac", 2, false, Kind::HostAuthenticationFailed},
      {"previous cookie", "hmac", 3, false, Kind::HostAuthenticationFailed},
      {"challenge proof", "hmac", 4, false, Kind::HostAuthenticationFailed},
      {"reset proof", "hmac", 3, true, Kind::HostAuthenticationFailed},
      {"proof comparison", "compare", 1, false, Kind::HostComparisonFailed},
      {"current cookie comparison", "compare", 2, false, Kind::HostComparisonFailed},
      {"previous cookie comparison", "compare", 3, false, Kind::HostComparisonFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // For the mismatch row the guard expects kOtherCatalogue while the hello sends kCatalogue. The
    // other rows use no catalogue on either side.
    make_guard(row.catalogue_mismatch ? std::optional(kOtherCatalogue) : std::nullopt);
    ClientHello hello;
    if (row.catalogue_mismatch) hello.catalogue = kCatalogue;
    // The cookie is obtained before the failure is armed; otherwise this challenge would use up
    // the chosen position.
    hello.cookie = challenged_cookie(hello, 20);
    faulting.forget();
    faulting.fail(row.operation, row.position);
    // Window 20 has the cookie accepted, which is needed to reach the catalogue check. Window 22
    // has both cookie checks miss, which is needed to reach the fourth HMAC.
    const auto outcome = authenticate(hello, row.catalogue_mismatch ? 20 : 22);
    // Disarmed before the next row asks for its own cookie.
    faulting.fail("", 0);
    const auto* rejection = as<OfficialHandshakeRejection>(outcome);
    ASSERT_TRUE(rejection) << form_of(outcome);
    EXPECT_EQ(rejection->kind, row.expected);
    EXPECT_EQ(rejection->host_error, kHostError);
    EXPECT_TRUE(faulting.was_wiped_exactly(hello.identity));
    // Goes through the MACs finished before the failure. In the challenge proof row these are
    // three: the hello proof and both cookies, and each must be wiped although the call ends
    // early.
    expect_macs_wiped_as_text();
  }
}

TEST_F(OfficialHandshakeGuardTest, CatalogueRejectionCarriesTheResetEvidenceOrTheHostError) {
  const HandshakeNonce nonce = HandshakeNonce::from_bytes(random<16>());
  // Calls the function on its own, without a guard or a hello: it needs only the host, the packet
  // key and the nonce to be answered.
  const auto evidence = catalogue_rejection(host, packet_key, nonce);
  ASSERT_TRUE(evidence);
  EXPECT_EQ(evidence->nonce, nonce);
  const auto reset = qorv_session::SessionResetProof::authenticate(real, packet_key, nonce,
                                                                   qorv_protocol::SessionResetReason::BuildMismatch);
  ASSERT_TRUE(reset);
  EXPECT_EQ(evidence->reset_proof.as_str(), reset->as_str());
  expect_macs_wiped_as_text();

  // The same call with its first HMAC failing. The error is a whole rejection, with kind and host
  // error, just as the guard reports it.
  faulting.fail("hmac", 1);
  const auto failed = catalogue_rejection(host, packet_key, nonce);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::HostAuthenticationFailed);
  EXPECT_EQ(failed.error().host_error, kHostError);
}

// Session preparation with each host step failing once, and succeeding: the
// identity goes with a failure, and the private key, the shared secret, the
// salt, the info and the transcript never outlive the call.
TEST_F(OfficialHandshakeGuardTest, PreparationFailuresAndSuccessLeaveNoSecretBehind) {
  using PreparationKind = OfficialSessionPreparationError::Kind;
  struct Row {
    const char* operation;  // empty: nothing fails
    std::optional<PreparationKind> expected;
  };
  // The kind tells which stage failed: generating the pair and the agreement are Host, while the
  // salt (hmac) and the key expansion (hkdf) are KeySchedule. The last row has no operation and
  // runs to success.
  const Row rows[] = {
      {"generate", PreparationKind::Host},
      {"x25519", PreparationKind::Host},
      {"hmac", PreparationKind::KeySchedule},
      {"hkdf", PreparationKind::KeySchedule},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.operation);
    ClientHello hello;
    hello.nonce = HandshakeNonce::from_bytes(random<16>());
    // The handshake is completed before the failure is armed, so the guard's own HMACs do not
    // count towards the position.
    auto outcome = authenticate(with_cookie(hello, 30), 30);
    auto* admitted = std::get_if<AuthenticatedOfficialHandshake>(&outcome);
    ASSERT_TRUE(admitted) << form_of(outcome);
    host.calls.clear();
    // The recording host keeps its own list of cleansed buffers, separate from the one in
    // `faulting`, and both are emptied so that only the preparation is examined.
    host.cleansed.clear();
    faulting.forget();
    faulting.fail(row.operation, 1);
    auto material = std::move(*admitted).prepare_session(host, packet_key);
    faulting.fail("", 0);

    expect_secrets_wiped();
    for (const auto& call : host.of("hmac")) EXPECT_TRUE(host.was_cleansed(call.buffer("message"))) << "salt message";
    // Checks the very buffers that were passed as salt and info. A row that fails before the key
    // expansion has no such call, and the loop then checks nothing.
    for (const auto& call : host.of("hkdf")) {
      EXPECT_TRUE(host.was_cleansed(call.buffer("salt")));
      EXPECT_TRUE(host.was_cleansed(call.buffer("info")));
    }
    // The transcript exists only once the key schedule has begun, so rows that fail in generate or
    // x25519 are left out.
    if (!host.of("hmac").empty()) {
      EXPECT_TRUE(std::ranges::any_of(faulting.wiped, [](const std::string& w) {
        // The transcript is recognised among the wiped buffers by the label it starts with, since
        // its full contents include a server key that a failed preparation does not return.
        return w.starts_with(qorv_session::kKeyTranscriptLabel);
      })) << "the transcript is wiped";
    }
    if (row.expected) {
      ASSERT_FALSE(material);
      EXPECT_EQ(material.error().kind, *row.expected);
      EXPECT_EQ(material.error().error, qorv_session::HandshakeCryptoError::from_host(kHostError));
      EXPECT_TRUE(faulting.was_wiped_exactly(hello.identity)) << "the handshake's identity goes with the failure";
    } else {
      ASSERT_TRUE(material);
      // One call each on the successful path, so failing position 1 in the rows above covers every
      // HMAC and HKDF call the preparation makes.
      EXPECT_EQ(calls("hmac"), 1u);
      EXPECT_EQ(calls("hkdf"), 1u);
      // On success the identity moves on into the material and must not be wiped yet; retiring the
      // material below ends its life. On failure no one is left to hold it, so the preparation has
      // to wipe it itself.
      EXPECT_FALSE(faulting.was_wiped_exactly(hello.identity)) << "the session keeps its identity";
      material->retire(real);
    }
  }
}

// A degenerate client key (a low-order point) passes the guard, whose check
// is only "not all zero", and fails the agreement: a Host failure.
TEST_F(OfficialHandshakeGuardTest, ADegenerateClientKeyFailsTheAgreement) {
  // X25519 writes u with the least significant byte first, so u = 1 is the byte 01 followed by 31
  // zero bytes. The guard computes nothing with the point and admits the hello.
  ClientHello hello;
  // The X25519 point of order 1 (u = 1): any private key gives zero.
  hello.key_share = *ClientKeyShareText::try_new("01" + std::string(62, '0'));
  auto outcome = authenticate(with_cookie(hello, 2), 2);
  auto* admitted = std::get_if<AuthenticatedOfficialHandshake>(&outcome);
  ASSERT_TRUE(admitted) << form_of(outcome);
  faulting.forget();
  auto material = std::move(*admitted).prepare_session(host, packet_key);
  ASSERT_FALSE(material);
  EXPECT_EQ(material.error().kind, OfficialSessionPreparationError::Kind::Host);
  EXPECT_TRUE(faulting.was_wiped_exactly(hello.identity));
  // The server's key pair was already generated when the agreement failed, so its private key must
  // be among the wiped buffers.
  expect_secrets_wiped();
}

// Once warm, neither the guard's outcomes nor session preparation touch the
// heap (the real host underneath, no recording).
TEST_F(OfficialHandshakeGuardTest, AWarmGuardAndSessionPreparationAllocateNothing) {
  // All four outcomes are produced with one guard, so it expects a catalogue identity; otherwise
  // CatalogueMismatch and an admitted hello could not both be reached with catalogue-bearing
  // hellos.
  make_guard(kOtherCatalogue);
  ClientHello hello;
  hello.catalogue = kOtherCatalogue;
  // Every message is encoded and decoded before the measured part, because building hellos uses
  // strings and vectors that allocate. This one is decoded while the hello still has no cookie, so
  // it leads to a challenge.
  const OfficialHandshakeMessage first = decoded(hello);
  hello.cookie = challenged_cookie(hello, 6);
  const OfficialHandshakeMessage admitted = decoded(hello);
  ClientHello wrong = hello;
  wrong.wrong_proof = true;
  const OfficialHandshakeMessage refused = decoded(wrong);
  ClientHello other_catalogue = hello;
  other_catalogue.catalogue = kCatalogue;
  // Needs a cookie of its own: the cookie covers the catalogue identity, so the one issued for
  // kOtherCatalogue would only bring another challenge.
  other_catalogue.cookie = challenged_cookie(other_catalogue, 6);
  const OfficialHandshakeMessage mismatched = decoded(other_catalogue);

  // The first round may allocate while things warm up; only the second round's count is checked.
  // The outcomes are checked in both.
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t before = qorv_testing::allocation_count();
    const auto challenge = guard->authenticate(real, packet_key, source, 6, first);
    // Window 7 with a cookie from window 6 takes the longer accepted path, where the current
    // cookie misses and the previous one fits.
    auto authenticated = guard->authenticate(real, packet_key, source, 7, admitted);
    const auto mismatch = guard->authenticate(real, packet_key, source, 6, refused);
    const auto catalogue = guard->authenticate(real, packet_key, source, 6, mismatched);
    // Declared outside the `if` so that the material can be checked and retired after the count is
    // taken. std::optional stores its value in place, so emplace() itself adds no allocation.
    std::optional<std::expected<OfficialSessionMaterial, OfficialSessionPreparationError>> material;
    if (auto* handshake = std::get_if<AuthenticatedOfficialHandshake>(&authenticated)) {
      material.emplace(std::move(*handshake).prepare_session(real, packet_key));
    }
    // Taken before the expectations, since form_of() and the test framework's messages may
    // allocate.
    const std::uint64_t allocations = qorv_testing::allocation_count() - before;

    EXPECT_TRUE(as<OfficialAddressChallenge>(challenge)) << form_of(challenge);
    ASSERT_TRUE(material && *material) << form_of(authenticated);
    (*material)->retire(real);
    // Confirms that each call took the path it was meant to. Without this a zero count could come
    // from four early refusals.
    const auto* proof_refusal = as<OfficialHandshakeRejection>(mismatch);
    EXPECT_TRUE(proof_refusal && proof_refusal->kind == Kind::ProofMismatch) << form_of(mismatch);
    const auto* catalogue_refusal = as<OfficialHandshakeRejection>(catalogue);
    EXPECT_TRUE(catalogue_refusal && catalogue_refusal->kind == Kind::CatalogueMismatch) << form_of(catalogue);
    if (round == 1) {
      EXPECT_EQ(allocations, 0u);
    }
  }
}

}  // namespace
}  // namespace official_handshake_test
