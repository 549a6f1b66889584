// The cost of one official hello at the guard over the real host's crypto:
// a first hello without a cookie (proof, cookie, challenge proof: three
// HMACs) and a repeated hello with the cookie (proof and cookie: two HMACs).
// The hellos are decoded once; each iteration authenticates a copy.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_server/session/official_handshake.h"
#include "qorv_session/address_cookie.h"
#include "qorv_session/handshake_auth.h"
#include "session_test_support.h"

namespace {

using namespace qorv_server::session::official_handshake;
using qorv_protocol::AddressCookieText;
using qorv_protocol::ClientKeyShareText;
using qorv_protocol::HandshakeNonce;
using qorv_protocol::OfficialHandshakeMessage;
using qorv_protocol::OfficialHandshakePacketCodec;
using qorv_server::source_admission::DatagramSourceKey;

// Two benchmarks share Setup, which owns the host, the packet key, the guard and one fixed source.
// Setup::hello builds, proves, encodes and decodes a client message, and Setup::authenticate
// passes such a message to the guard. The cookie benchmark has to run a hello without a cookie
// first, because the cookie it needs is found only in the guard's challenge. Building the messages
// stays outside the timed loops.
const std::string kTicket = "jt.v1.eyJhcmVuYSI6InJpbmctMDcifQ.c2lnbmF0dXJlLWJ5dGVzLW9mLXRoZS10aWNrZXQ";
// Both the challenge and the repeated hello are authenticated with this one window, so a cookie
// never meets a different window than the one it was issued in, however long the benchmark runs.
constexpr std::uint64_t kWindow = 42;

struct Setup {
  qorv_entry_abi::RawProductHost host = session_test::real_host();
  std::array<std::uint8_t, 32> packet_key{};
  // Empty until the constructor body has drawn the cookie key that the guard is built from. The
  // other methods use it without testing, so the constructor must fill it.
  std::optional<OfficialServerHandshakeGuard> guard;
  DatagramSourceKey source = DatagramSourceKey::of("198.51.100.7", 40001);

  Setup() {
    std::array<std::uint8_t, 32> cookie_key{};
    (void)host.secure_random(packet_key);
    (void)host.secure_random(cookie_key);
    // The cookie key is handed over to the guard, while packet_key stays a member: hello makes the
    // proof with it and authenticate gives it to the guard, and the two must use the same bytes.
    guard.emplace(std::nullopt, std::move(*qorv_session::AddressCookieKey::try_from_bytes(cookie_key)));
  }
  // Retiring needs the host, so it happens in the destructor body, where host and guard both still
  // exist.
  ~Setup() { guard->retire(host); }

  // The client's hello as the server decodes it.
  OfficialHandshakeMessage hello(std::optional<AddressCookieText> cookie) {
    // Nonce and key share are fixed, so two hellos from one Setup differ only in their cookie and
    // in the proof made over it.
    const auto nonce = *HandshakeNonce::try_new("00112233445566778899aabbccddeeff");
    const auto key_share = *ClientKeyShareText::try_new(std::string(64, 'a'));
    // The proof is made over the ticket, nonce, key share and cookie, and the packet below must
    // carry the same values. A cookie therefore can't be added to a finished hello; the caller
    // builds a new one.
    const auto proof = qorv_session::ClientHelloProof::authenticate(
        host, packet_key, {kTicket, nonce, key_share, cookie, std::nullopt});
    const qorv_protocol::OfficialHandshakePacket packet{
        key_share, proof->text, nonce, *qorv_protocol::HandshakeIdentity::try_admission_ticket(kTicket),
        std::nullopt, std::nullopt, 19, 1, *qorv_protocol::ProtocolText<64>::try_new("qorv-alpha-0.1.7-p18"),
        std::nullopt, cookie};
    const auto encoded = OfficialHandshakePacketCodec::encode(packet);
    return std::move(*OfficialHandshakePacketCodec::decode(encoded->bytes()));
  }

  OfficialHandshakeAuthentication authenticate(const OfficialHandshakeMessage& message) {
    return guard->authenticate(host, packet_key, source, kWindow, message);
  }
};

void BM_AuthenticateChallengedHello(benchmark::State& state) {
  Setup setup;
  const OfficialHandshakeMessage message = setup.hello(std::nullopt);
  // Checked once before the timing starts, since the loop below doesn't look at its outcomes.
  if (!std::holds_alternative<OfficialAddressChallenge>(setup.authenticate(message))) {
    state.SkipWithError("the first hello was not challenged");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(setup.authenticate(message));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuthenticateChallengedHello);

void BM_AuthenticateHelloWithCookie(benchmark::State& state) {
  Setup setup;
  const auto challenge = setup.authenticate(setup.hello(std::nullopt));
  // Points into challenge, which must stay alive until the cookie has been copied into the second
  // hello.
  const auto* issued = std::get_if<OfficialAddressChallenge>(&challenge);
  if (!issued) {
    state.SkipWithError("the first hello was not challenged");
    return;
  }
  const OfficialHandshakeMessage message = setup.hello(issued->address_cookie);
  for (auto _ : state) {
    auto outcome = setup.authenticate(message);
    auto* admitted = std::get_if<AuthenticatedOfficialHandshake>(&outcome);
    if (!admitted) {
      state.SkipWithError("the hello with its cookie was not authenticated");
      break;
    }
    // The admitted handshake is retired through the host before outcome goes out of scope. This is
    // inside the timed loop, so its cost is part of the result.
    admitted->retire(setup.host);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuthenticateHelloWithCookie);

}  // namespace
