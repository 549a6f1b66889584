#pragma once
// The official server's side of the client tests, over the real host's
// packet crypto: it reads the client's hellos, answers with address
// challenges, bootstrap replies and resets carrying real proofs, seals
// configurations and replication packets under the session's keys, and
// opens what the client sealed. OfficialClientHost is the client's host: the
// scripted datagrams of ClientHost, the real packet crypto, and every log
// line recorded.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client_host.h"
#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/input_packet_codec.h"
#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_session/handshake_auth.h"
#include "qorv_session/key_agreement.h"
#include "qorv_session/key_schedule.h"
#include "qorv_session/official_packet.h"
#include "session_test_support.h"
#include "support/replication_packets.h"

namespace client_test {

namespace qp = qorv_protocol;
namespace qs = qorv_session;
using client_network_test::Bytes;

inline constexpr std::string_view kTicket = "tkt.v1.eyJzZWF0IjoiY2xpZW50LTEifQ.c2lnbmF0dXJlLW9mLXRoZS10aWNrZXQ";
inline constexpr std::string_view kCookie = "c00c1e00c00c1e00c00c1e00c00c1e00c00c1e00c00c1e00c00c1e00c00c1e00";
inline constexpr session_test::Key kPacketKey = {0x5a, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                                                 0xbb, 0xcc, 0xdd, 0xee, 0xf0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                                 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0xa5};

class OfficialClientHost : public session_test::ForwardingCryptoOver<ClientHost> {
 public:
  OfficialClientHost() : ForwardingCryptoOver(crypto_) {}

  struct Line {
    std::string category;
    std::string text;
  };
  std::vector<Line> lines;
  bool refuse_logs = false;

  std::expected<void, host_api::HostLogError> write_log(std::uint32_t, std::string_view category,
                                                        host_api::HostLogMessage message) override {
    if (refuse_logs) return std::unexpected(host_api::HostLogError{host_api::HostLogError::Kind::HostRejected, 5});
    lines.push_back({std::string(category), std::string(message.as_str())});
    return {};
  }

 private:
  qorv_entry_abi::RawProductHost crypto_ = session_test::real_host();
};

class OfficialTestServer {
 public:
  OfficialTestServer() { std::ranges::copy(kPacketKey, bootstrap_key_.begin()); }
  ~OfficialTestServer() { retire(); }
  OfficialTestServer(const OfficialTestServer&) = delete;
  OfficialTestServer& operator=(const OfficialTestServer&) = delete;

  qorv_host_api::PacketCrypto& crypto() { return crypto_; }

  // The hellos the client sent from `from` on.
  static std::vector<qp::OfficialHandshakeMessage> hellos(const ClientHost& host, std::size_t from = 0) {
    std::vector<qp::OfficialHandshakeMessage> found;
    for (std::size_t i = from; i < host.sent.size(); ++i) {
      if (auto hello = qp::OfficialHandshakePacketCodec::decode(host.sent[i].payload)) found.push_back(*hello);
    }
    return found;
  }

  // An address challenge answering `hello` with `cookie`, proved under the
  // bootstrap key (or under another key when `forged`).
  Bytes challenge(const qp::OfficialHandshakeMessage& hello, std::string_view cookie = kCookie, bool forged = false) {
    const auto client_key = *qs::X25519PublicKey::try_from_wire(hello.client_key_share.as_str());
    const auto cookie_text = *qp::AddressCookieText::try_new(cookie);
    session_test::Key key = bootstrap_key_;
    if (forged) key[0] ^= 1;
    auto proof = *qs::ServerChallengeProof::authenticate(crypto_, key, hello.nonce, client_key, cookie_text);
    const qp::AddressChallengePacket packet{.sequence = 1, .nonce = hello.nonce, .address_cookie = cookie_text,
                                            .server_proof = proof.text};
    return client_network_test::bytes_of(*qp::AddressChallengePacketCodec::encode(packet));
  }

  // A session reset of `nonce` with a real proof (a wrong one when
  // `forged`), and a hint with its recovery proof when given.
  Bytes reset(const qp::HandshakeNonce& nonce, qp::SessionResetReason reason,
              std::optional<qp::SessionRecoveryHint> hint = std::nullopt, bool forged = false) {
    session_test::Key key = bootstrap_key_;
    if (forged) key[0] ^= 1;
    qp::SessionResetPacket packet{.sequence = 1, .nonce = nonce, .reason = reason};
    packet.server_proof = qs::SessionResetProof::authenticate(crypto_, key, nonce, reason)->text;
    if (hint) {
      packet.recovery = qp::SessionRecovery{
          *hint, qs::SessionRecoveryProof::authenticate(crypto_, key, nonce, reason, *hint)->text};
    }
    return client_network_test::bytes_of(*qp::SessionResetPacketCodec::encode(packet));
  }

  // The configuration fields of a session answering `hello`.
  static qp::ServerConfigFields fields_for(const qp::OfficialHandshakeMessage& hello, std::uint32_t sequence = 2) {
    auto fields = client_network_test::config_fields(client_network_test::kToken, sequence);
    fields.nonce = hello.nonce;
    fields.ship_catalogue = hello.ship_catalogue;
    return fields;
  }

  // The bootstrap reply to `hello` carrying `fields`: a fresh server key
  // pair, the key schedule under the current bootstrap key, the
  // configuration sealed as kind 3. The session's keys replace the held ones
  // once `fields` answer the hello (as the client will take them).
  Bytes bootstrap(const qp::OfficialHandshakeMessage& hello, const qp::ServerConfigFields& fields) {
    auto pair = *qs::EphemeralX25519KeyPair::generate(crypto_);
    const auto client_key = *qs::X25519PublicKey::try_from_wire(hello.client_key_share.as_str());
    auto shared = *pair.agree(crypto_, client_key);
    const qs::KeyTranscriptInput input{hello.identity.as_str(), hello.nonce, client_key, pair.public_key()};
    auto keys = *qs::OfficialPacketKeySchedule::derive(crypto_, bootstrap_key_, std::move(shared), input);
    pair.retire(crypto_);
    server_key_ = pair.public_key();
    qs::OfficialSendCounter counter;
    const auto config = qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(fields));
    const auto sealed = *qs::OfficialPacketEnvelope::seal(
        crypto_, keys.server_to_client(), counter,
        qs::OfficialPacketBinding{qs::OfficialPacketBinding::Bootstrap{pair.public_key()}}, config->bytes());
    if (keys_) keys_->retire(crypto_);
    keys_.emplace(std::move(keys));
    counter_ = counter;
    token_ = fields.session_token;
    return Bytes(sealed.datagram().begin(), sealed.datagram().end());
  }

  // The session's next reconnect is keyed with its replacement bootstrap key.
  void expect_reconnect() { std::ranges::copy(keys_->replacement_bootstrap_key(), bootstrap_key_.begin()); }

  // `plaintext` sealed as a server packet (kind 2) of the session.
  Bytes sealed(std::span<const std::uint8_t> plaintext) {
    const auto packet = *qs::OfficialPacketEnvelope::seal(
        crypto_, keys_->server_to_client(), counter_,
        qs::OfficialPacketBinding{qs::OfficialPacketBinding::ServerToClient{*token_}}, plaintext);
    return Bytes(packet.datagram().begin(), packet.datagram().end());
  }
  Bytes sealed_config(const qp::ServerConfigFields& fields) {
    return sealed(client_network_test::bytes_of(*qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(fields))));
  }

  // The plaintexts of the client's sealed packets from `from` on that open
  // under the session's client-to-server key.
  std::vector<Bytes> opened(const ClientHost& host, std::size_t from = 0) {
    std::vector<Bytes> found;
    qs::OfficialReceiveWindow window;
    const qs::OfficialPacketBinding binding{qs::OfficialPacketBinding::ClientToServer{*token_}};
    for (std::size_t i = from; i < host.sent.size(); ++i) {
      auto packet = qs::OfficialPacketEnvelope::open(crypto_, keys_->client_to_server(), binding, host.sent[i].payload,
                                                     window);
      if (!packet) continue;
      found.emplace_back(packet->bytes().begin(), packet->bytes().end());
      packet->cleanse(crypto_);
    }
    return found;
  }
  std::vector<qp::ClientControlPacket> controls(const ClientHost& host, std::size_t from = 0) {
    std::vector<qp::ClientControlPacket> found;
    for (const Bytes& plaintext : opened(host, from)) {
      if (auto control = qp::ClientControlPacketCodec::decode(plaintext)) found.push_back(*control);
    }
    return found;
  }
  std::vector<qp::InputMessage> inputs(const ClientHost& host, std::size_t from = 0) {
    std::vector<qp::InputMessage> found;
    for (const Bytes& plaintext : opened(host, from)) {
      if (auto input = qp::InputPacketCodec::decode(plaintext)) found.push_back(*input);
    }
    return found;
  }

  const std::optional<qs::OfficialPacketKeySchedule>& keys() const { return keys_; }

  void retire() {
    if (keys_) keys_->retire(crypto_);
    keys_.reset();
  }

 private:
  qorv_entry_abi::RawProductHost crypto_ = session_test::real_host();
  session_test::Key bootstrap_key_{};
  std::optional<qs::OfficialPacketKeySchedule> keys_;
  std::optional<qs::X25519PublicKey> server_key_;
  std::optional<qp::SessionToken> token_;
  qs::OfficialSendCounter counter_;
};

}  // namespace client_test
