#pragma once
// The official lane's handshake end to end, in-process: the admission record
// made as start-up makes it (real join-ticket authority, guard and session
// table over the real host's packet crypto), the responder with its
// context, and clients that build their hellos, proofs and keys the way the
// game's client does and open the server's bootstraps with their own keys.
// The host records every datagram sent (or refuses them), draws session
// tokens from a script when one is given, and keeps the monotonic time the
// test sets. Every secret is retired when the lane goes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "null_product_host.h"
#include "official_lane_bench.h"
#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_server/community_security.h"
#include "qorv_server/session/application_ingress.h"
#include "qorv_server/session/official_response.h"
#include "qorv_server/session/official_router.h"
#include "qorv_session/address_cookie.h"
#include "qorv_session/handshake_auth.h"
#include "qorv_session/key_agreement.h"
#include "qorv_session/key_schedule.h"
#include "qorv_session/official_packet.h"
#include "session_test_support.h"

namespace handshake_lane {

namespace qs = qorv_server::session;
namespace qp = qorv_protocol;
namespace response = qorv_server::session::official_response;
namespace router = qorv_server::session::official_router;
namespace tw = qorv_server::admission::ticket_wire;
using qorv_server::source_admission::DatagramSourceKey;
using session_test::Bytes;

// The lane was admitted at this monotonic reading, at official_lane_bench::kNow.
inline constexpr std::uint64_t kAdmittedAt = 5'000'000'000;

// Packet crypto of the real host; datagrams, randomness and time of the test.
class HandshakeHost final : public session_test::ForwardingCryptoOver<qorv_game_product_testing::NullProductHost> {
 public:
  struct Sent {
    DatagramSourceKey to;
    Bytes payload;
  };

  explicit HandshakeHost(qorv_host_api::PacketCrypto& crypto) : ForwardingCryptoOver(crypto) {}

  std::vector<Sent> sent;
  bool refuse_sends = false;
  // Drawn in order for session tokens (16 bytes each); real random after.
  std::deque<std::array<std::uint8_t, 16>> scripted_random;
  std::optional<qorv_host_api::HostNetworkError> random_error;
  int random_draws = 0;
  std::uint64_t now = kAdmittedAt + 1'000'000'000;

  std::uint64_t monotonic_nanoseconds() override { return now; }
  std::expected<void, qorv_host_api::HostNetworkError> send_datagram(const qorv_host_api::DatagramEndpoint& endpoint,
                                                                     std::span<const std::uint8_t> payload) override {
    if (refuse_sends) {
      return std::unexpected(qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::HostRejected, -9});
    }
    sent.push_back(
        {DatagramSourceKey::of(endpoint.address().as_str(), endpoint.port()), Bytes(payload.begin(), payload.end())});
    return {};
  }
  std::expected<void, qorv_host_api::HostNetworkError> secure_random(std::span<std::uint8_t> buffer) override {
    ++random_draws;
    if (random_error) return std::unexpected(*random_error);
    if (!scripted_random.empty() && buffer.size() == 16) {
      std::ranges::copy(scripted_random.front(), buffer.begin());
      scripted_random.pop_front();
      return {};
    }
    if (!inner_.hmac_sha256(counter_key_, counter_bytes(), mac_))
      return std::unexpected(qorv_host_api::HostNetworkError{});
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = mac_[i % mac_.size()];
    return {};
  }


 private:
  // Distinct tokens without a script: HMAC of a draw counter.
  std::span<const std::uint8_t> counter_bytes() {
    ++counter_;
    for (std::size_t i = 0; i < counter_buffer_.size(); ++i) {
      counter_buffer_[i] = static_cast<std::uint8_t>(counter_ >> (8 * i));
    }
    return counter_buffer_;
  }
  std::array<std::uint8_t, 32> counter_key_{0x42};
  std::array<std::uint8_t, 8> counter_buffer_{};
  std::array<std::uint8_t, 32> mac_{};
  std::uint64_t counter_ = 0;
};

// The official admission record as start-up leaves it, its responder and the
// pump's share of the context.
struct Lane {
  qorv_entry_abi::RawProductHost real = session_test::real_host();
  HandshakeHost host{real};
  std::unique_ptr<qorv_server::community_security::OfficialCommunityServerSecurity> admission;
  qs::PartySlotInventory inventory = *qs::PartySlotInventory::for_players_per_team(12);
  qp::ServerConfigFields configuration = template_fields();
  std::unique_ptr<qs::OfficialApplicationIngress> ingress = std::make_unique<qs::OfficialApplicationIngress>();
  std::unique_ptr<qs::OfficialGameplayIngress> gameplay = std::make_unique<qs::OfficialGameplayIngress>();
  response::OfficialHandshakeResponder responder;
  std::uint64_t journal_epoch = 7;
  std::uint64_t journal_last = 3;

  explicit Lane(std::optional<qp::ShipCatalogueIdentity> catalogue = std::nullopt) {
    std::array<std::uint8_t, 32> cookie_key{};
    EXPECT_TRUE(real.secure_random(cookie_key));
    using qorv_server::community_security::OfficialCommunityServerSecurity;
    admission = std::make_unique<OfficialCommunityServerSecurity>(OfficialCommunityServerSecurity{
        .authority = tw::CommunityJoinTicketAuthority(
            *tw::CommunityJoinTicketSecret::try_new(official_lane_bench::ticket_key())),
        .sessions = *qs::OfficialServerSessions::try_with_maximum(24),
        .parties = {},
        .context = *tw::CommunityJoinTicketContext::try_current(official_lane_bench::kWorker,
                                                                official_lane_bench::kFingerprint),
        .admission_unix_seconds = official_lane_bench::kNow,
        .admission_monotonic_nanoseconds = kAdmittedAt,
        .guard = qs::official_handshake::OfficialServerHandshakeGuard(
            catalogue, *qorv_session::AddressCookieKey::try_from_bytes(cookie_key)),
        .maximum_active_sessions = 24,
    });
  }
  Lane(const Lane&) = delete;
  ~Lane() {
    admission->sessions.retire_all(host, admission->parties);
    admission->guard.retire(host);
    admission->authority.retire(host);
    admission->retirement.retired();
  }

  static qp::ServerConfigFields template_fields() {
    qp::ServerConfigFields fields{.session_token = *qp::SessionToken::try_new(std::string(32, '0')),
                                  .nonce = *qp::HandshakeNonce::try_new(std::string(32, '0')),
                                  .client_id = *qp::ClientId::try_new("template")};
    fields.map_offer = official_lane_bench::map_offer();
    fields.players_per_team = 12;
    return fields;
  }

  qs::OfficialServerSessions& sessions() { return admission->sessions; }

  // The context of a hello from `source` at the host's time.
  response::OfficialResponderContext context(const DatagramSourceKey& source) {
    return {.inventory = inventory,
            .configuration_template = configuration,
            .journal_epoch = journal_epoch,
            .last_journal_sequence = journal_last,
            .ingress = *ingress,
            .gameplay = *gameplay,
            .monotonic_nanoseconds = host.now,
            .source = source};
  }

  // The pump's step for one hello.
  std::optional<router::RoutedHandshake> handle(std::span<const std::uint8_t> datagram,
                                                const DatagramSourceKey& source) {
    return router::handle_handshake(host, *admission, datagram, responder, context(source));
  }
  response::OfficialHandshakeResponse respond(response::OfficialHandshakeAnswer answer,
                                              const DatagramSourceKey& source) {
    return responder.respond(*admission, host, std::move(answer), context(source));
  }

  // The lane's clock at the host's time.
  qs::SessionSeconds session_now() const { return *response::handshake_session_time(*admission, host.now); }
  // Moves the peer's session into a reconnect lease from now on.
  bool lease(const qs::OfficialPeerSnapshot& peer) {
    return admission->sessions.begin_reconnect_lease(peer.generation, peer.slot, session_now()).has_value();
  }

  const qs::EstablishedOfficialPeerSession* record(std::uint32_t generation, std::uint8_t slot) {
    return sessions().established(generation, slot);
  }
  bool ticket_spent(std::string_view ticket_id) const {
    for (const auto& entry : admission->authority.ledger()) {
      if (entry.ticket_id.as_str() == ticket_id) return true;
    }
    return false;
  }
};

// A client as the game's client makes its hellos: its key pair, nonce and
// sequence, a ticket or its session's token, the cookie it was challenged
// with, and the session keys it derives from the server's bootstrap.
class Client {
 public:
  Client(Lane& lane, int n, std::string_view operator_id = {})
      : source(DatagramSourceKey::of("198.51.100." + std::to_string(n), static_cast<std::uint16_t>(41000 + n))),
        lane_(lane),
        ticket_(official_lane_bench::mint_ticket(n, "Pilot", {}, operator_id)) {
    auto key = tw::derive_packet_key(lane.real, official_lane_bench::ticket_key(), ticket_);
    EXPECT_TRUE(key);
    std::ranges::copy(key->bytes(), packet_key_.begin());
    key->retire(lane.real);
    new_attempt();
  }
  Client(const Client&) = delete;
  ~Client() {
    if (pair_) pair_->retire(lane_.real);
    if (keys_) keys_->retire(lane_.real);
    lane_.real.cleanse_secret(packet_key_);
  }

  DatagramSourceKey source;
  std::uint32_t sequence = 1;
  std::optional<qp::AddressCookieText> cookie;
  std::optional<qp::ShipCatalogueIdentity> catalogue;
  bool wrong_proof = false;

  // A new attempt: a new key pair and nonce; the cookie is dropped.
  void new_attempt() {
    if (pair_) pair_->retire(lane_.real);
    auto pair = qorv_session::EphemeralX25519KeyPair::generate(lane_.real);
    EXPECT_TRUE(pair);
    pair_.emplace(std::move(*pair));
    std::array<std::uint8_t, 16> nonce{};
    EXPECT_TRUE(lane_.real.secure_random(nonce));
    nonce_ = qp::HandshakeNonce::from_bytes(nonce);
    cookie.reset();
  }
  // From here on the client presents its session's token, proved under the
  // session's replacement bootstrap key.
  void use_token() {
    EXPECT_TRUE(keys_ && token_);
    identity_token_ = token_;
    std::ranges::copy(keys_->replacement_bootstrap_key(), packet_key_.begin());
  }

  // Presents `token` as its identity, still proved under its current key.
  void present_token(const qp::SessionToken& token) { identity_token_ = token; }

  std::string_view identity() const { return identity_token_ ? identity_token_->as_str() : std::string_view(ticket_); }
  std::string_view ticket() const { return ticket_; }
  const qp::HandshakeNonce& nonce() const { return nonce_; }
  const qorv_session::X25519PublicKey& public_key() const { return pair_->public_key(); }
  std::span<const std::uint8_t, 32> packet_key() const { return packet_key_; }
  const std::optional<qp::SessionToken>& token() const { return token_; }
  const std::optional<qp::ServerConfig>& config() const { return config_; }

  // The hello as the client sends it.
  Bytes hello() const {
    const auto key_share = public_key().wire();
    const qorv_session::ClientHelloValues values{identity(), wrong_proof ? other_nonce() : nonce_, key_share, cookie,
                                                 catalogue};
    auto proof = qorv_session::ClientHelloProof::authenticate(lane_.real, packet_key_, values);
    EXPECT_TRUE(proof);
    const qp::OfficialHandshakePacket packet{
        .client_key_share = key_share,
        .proof = proof->text,
        .nonce = nonce_,
        .identity = identity_token_ ? *qp::HandshakeIdentity::try_reconnect_token(identity())
                                    : *qp::HandshakeIdentity::try_admission_ticket(identity()),
        .ship_catalogue = catalogue,
        .requested_session = std::nullopt,
        .protocol_version = 19,
        .sequence = sequence,
        .build_id = *qp::ProtocolText<64>::try_new(tw::kTicketBuildId),
        .preferred_team = std::nullopt,
        .address_cookie = cookie,
    };
    const auto encoded = qp::OfficialHandshakePacketCodec::encode(packet);
    EXPECT_TRUE(encoded);
    return Bytes(encoded->bytes().begin(), encoded->bytes().end());
  }

  // Takes the cookie of an "address-challenge", after checking its proof.
  bool take_challenge(std::span<const std::uint8_t> datagram) {
    const auto challenge = qp::AddressChallengePacketCodec::decode(datagram);
    if (!challenge || !(challenge->nonce == nonce_)) return false;
    const auto proof = qorv_session::ServerChallengeProof::authenticate(lane_.real, packet_key_, nonce_, public_key(),
                                                                        challenge->address_cookie);
    if (!proof || proof->as_str() != challenge->server_proof.as_str()) return false;
    cookie = challenge->address_cookie;
    return true;
  }

  // Opens a bootstrap with keys derived from its header's server key and
  // keeps them with the configuration; none when it does not open.
  std::optional<qp::ServerConfig> open_bootstrap(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < qorv_session::kOfficialHeaderBytes) return std::nullopt;
    const auto header = qorv_session::decode_header(datagram.first<qorv_session::kOfficialHeaderBytes>());
    if (!header || !header->bootstrap_key) return std::nullopt;
    const qorv_session::X25519PublicKey server_key = *header->bootstrap_key;
    if (pair_used_) {
      // A re-sent bootstrap opens under the keys already derived.
      if (!keys_ || !(server_key == server_key_)) return std::nullopt;
    } else {
      auto shared = pair_->agree(lane_.real, server_key);
      if (!shared) return std::nullopt;
      const qorv_session::KeyTranscriptInput transcript{identity(), nonce_, public_key(), server_key};
      auto keys =
          qorv_session::OfficialPacketKeySchedule::derive(lane_.real, packet_key_, std::move(*shared), transcript);
      if (!keys) return std::nullopt;
      if (keys_) keys_->retire(lane_.real);
      keys_.emplace(std::move(*keys));
      server_key_ = server_key;
      pair_used_ = true;
    }
    qorv_session::OfficialReceiveWindow window;
    auto opened = qorv_session::OfficialPacketEnvelope::open(
        lane_.real, keys_->server_to_client(),
        qorv_session::OfficialPacketBinding{qorv_session::OfficialPacketBinding::Bootstrap{server_key}}, datagram,
        window);
    if (!opened) return std::nullopt;
    auto config = qp::ServerConfigPacketCodec::decode(opened->bytes());
    opened->cleanse(lane_.real);
    if (!config) return std::nullopt;
    token_ = config->fields().session_token;
    config_ = *config;
    return config_;
  }
  // Ready for the next re-key: a new key pair and nonce, the next sequence.
  void next_handshake() {
    new_attempt();
    pair_used_ = false;
    ++sequence;
  }

  const qorv_session::X25519PublicKey& server_key() const { return server_key_; }

 private:
  static qp::HandshakeNonce other_nonce() { return *qp::HandshakeNonce::try_new(std::string(32, 'f')); }

  Lane& lane_;
  std::string ticket_;
  std::array<std::uint8_t, 32> packet_key_{};
  std::optional<qorv_session::EphemeralX25519KeyPair> pair_;
  bool pair_used_ = false;
  qp::HandshakeNonce nonce_ = *qp::HandshakeNonce::try_new(std::string(32, '0'));
  std::optional<qp::SessionToken> identity_token_;
  std::optional<qorv_session::OfficialPacketKeySchedule> keys_;
  qorv_session::X25519PublicKey server_key_ =
      *qorv_session::X25519PublicKey::try_from_bytes(std::array<std::uint8_t, 32>{1});
  std::optional<qp::SessionToken> token_;
  std::optional<qp::ServerConfig> config_;
};

// The pump's step for the client's hello and, when the server challenges
// it, for the hello again with its cookie: the last step's result.
inline std::optional<router::RoutedHandshake> handshake(Lane& lane, Client& client) {
  auto first = lane.handle(client.hello(), client.source);
  if (!first || first->head.form != response::answer_form::kAddressChallenge) return first;
  EXPECT_TRUE(first->response.sent());
  EXPECT_TRUE(client.take_challenge(lane.host.sent.back().payload));
  return lane.handle(client.hello(), client.source);
}

// A fresh admission through the router; the client opens its bootstrap.
inline qs::OfficialPeerSnapshot join(Lane& lane, Client& client) {
  const auto routed = handshake(lane, client);
  EXPECT_TRUE(routed && routed->response.sent_kind == response::sent_kind::kFreshAdmitted);
  if (!routed || !routed->response.sent()) return {};
  EXPECT_TRUE(client.open_bootstrap(lane.host.sent.back().payload));
  const auto* peer = lane.sessions().peers().find(routed->response.generation, routed->response.slot);
  return peer == nullptr ? qs::OfficialPeerSnapshot{} : *peer;
}

// The client's next hello under its session token (a refresh, or a
// reconnect for a leased session), with a new key pair and nonce.
inline std::optional<router::RoutedHandshake> rekey(Lane& lane, Client& client) {
  client.next_handshake();
  client.use_token();
  return handshake(lane, client);
}

// What each test of the lane holds: no secret-holding value may have been
// dropped unretired once the clients and the lane are gone.
class LaneTest : public ::testing::Test {
 protected:
  session_test::UnretiredSecretWatch unretired;
  std::unique_ptr<Lane> lane = std::make_unique<Lane>();
  std::vector<std::unique_ptr<Client>> clients;

  Client& client(int n, std::string_view operator_id = {}) {
    clients.push_back(std::make_unique<Client>(*lane, n, operator_id));
    return *clients.back();
  }
  const HandshakeHost::Sent& last_sent() const { return lane->host.sent.back(); }

  void TearDown() override {
    clients.clear();
    lane.reset();
    EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty());
  }
};

}  // namespace handshake_lane
