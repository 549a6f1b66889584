#include "client_handshake.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_protocol/protocol_version.h"
#include "qorv_protocol/shipping_build.h"
#include "qorv_session/handshake_auth.h"
#include "qorv_session/transcript.h"

namespace official_probe {

namespace {

using qorv_host_api::PacketCrypto;

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

// Wipes a plain value held in place (a cookie's characters).
template <typename T>
void wipe_value(PacketCrypto& host, T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  host.cleanse_secret(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof(T)));
}

template <std::size_t N>
std::span<const std::uint8_t> text_bytes(const qorv_protocol::LowerHexText<N, qorv_protocol::PacketProofTag>& text) {
  return qorv_session::text_part(text.as_str());
}

// Whether `received` equals the proof we computed, compared in constant time.
// The computed working copy is wiped whatever the answer.
template <typename Proof>
bool same_proof(PacketCrypto& host, Proof& computed, const qorv_protocol::PacketProofText& received) {
  const auto equal = host.constant_time_equal(qorv_session::text_part(computed.as_str()), text_bytes(received));
  computed.wipe(host);
  return equal.has_value() && *equal;
}

}  // namespace

ClientHandshake::ClientHandshake(qorv_session::OfficialSessionIdentity identity, const PacketKey& bootstrap_key,
                                 const std::array<std::uint8_t, 32>& private_key,
                                 qorv_session::X25519PublicKey public_key, qorv_protocol::HandshakeNonce nonce,
                                 std::optional<qorv_protocol::ShipCatalogueIdentity> catalogue, std::uint32_t sequence)
    : identity_(std::move(identity)),
      bootstrap_key_(bootstrap_key),
      private_key_(private_key),
      public_key_(public_key),
      nonce_(nonce),
      ship_catalogue_(catalogue),
      sequence_(sequence) {}

std::expected<std::unique_ptr<ClientHandshake>, std::string> ClientHandshake::begin(
    qorv_host_api::ProductHost& host, std::string_view ticket, const PacketKey& packet_key,
    std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue, std::uint32_t sequence) {
  if (sequence == 0) return std::unexpected("hello sequence 0");
  auto identity = qorv_session::OfficialSessionIdentity::try_admission_ticket(ticket);
  if (!identity) return std::unexpected("the ticket is not an admission identity");
  std::array<std::uint8_t, 16> nonce_bytes{};
  if (!host.secure_random(nonce_bytes)) {
    identity->retire(host);
    return std::unexpected("the host's secure random source failed");
  }
  std::array<std::uint8_t, 32> private_key{};
  std::array<std::uint8_t, 32> public_bytes{};
  const bool generated = host.generate_x25519_key_pair(private_key, public_bytes).has_value();
  const auto public_key = qorv_session::X25519PublicKey::try_from_bytes(public_bytes);
  if (!generated || all_zero(private_key) || !public_key) {
    host.cleanse_secret(private_key);
    identity->retire(host);
    return std::unexpected("the host's key pair generation failed");
  }
  std::unique_ptr<ClientHandshake> handshake(
      new ClientHandshake(std::move(*identity), packet_key, private_key, *public_key,
                          qorv_protocol::HandshakeNonce::from_bytes(nonce_bytes), ship_catalogue, sequence));
  host.cleanse_secret(private_key);
  return handshake;
}

std::expected<HelloDatagram, std::string> ClientHandshake::hello(PacketCrypto& host) const {
  const auto wire = identity_.wire();
  const qorv_session::ClientHelloValues values{wire.text, nonce_, public_key_.wire(), cookie_, ship_catalogue_};
  auto proof = qorv_session::ClientHelloProof::authenticate(host, bootstrap_key_, values);
  if (!proof) return std::unexpected("the hello proof failed: " + qorv_session::error_text(proof.error()));
  auto identity = qorv_protocol::HandshakeIdentity::try_admission_ticket(wire.text);
  if (!identity) {
    proof->wipe(host);
    return std::unexpected("the ticket is not a handshake identity");
  }
  const qorv_protocol::OfficialHandshakePacket packet{
      .client_key_share = public_key_.wire(),
      .proof = proof->text,
      .nonce = nonce_,
      .identity = *identity,
      .ship_catalogue = ship_catalogue_,
      .requested_session = std::nullopt,
      .protocol_version = qorv_protocol::kProtocolVersion,
      .sequence = sequence_,
      .build_id = *qorv_protocol::ProtocolText<64>::try_new(qorv_protocol::kShippingBuildId),
      .preferred_team = std::nullopt,
      .address_cookie = cookie_,
  };
  proof->wipe(host);
  auto encoded = qorv_protocol::OfficialHandshakePacketCodec::encode(packet);
  if (!encoded) return std::unexpected("the hello does not encode");
  HelloDatagram hello;
  const auto bytes = encoded->bytes();
  std::ranges::copy(bytes, hello.bytes.begin());
  hello.length = bytes.size();
  hello.carries_cookie = cookie_.has_value();
  return hello;
}

bool ClientHandshake::accept_challenge(PacketCrypto& host, const qorv_protocol::AddressChallengePacket& challenge) {
  if (challenge.nonce != nonce_) return false;
  auto expected = qorv_session::ServerChallengeProof::authenticate(host, bootstrap_key_, nonce_, public_key_,
                                                                   challenge.address_cookie);
  if (!expected || !same_proof(host, *expected, challenge.server_proof)) return false;
  if (cookie_) wipe_value(host, *cookie_);
  cookie_ = challenge.address_cookie;
  return true;
}

std::optional<VerifiedReset> ClientHandshake::verify_reset(PacketCrypto& host,
                                                           const qorv_protocol::SessionResetPacket& reset) const {
  if (reset.nonce != nonce_ || !reset.server_proof) return std::nullopt;
  auto expected = qorv_session::SessionResetProof::authenticate(host, bootstrap_key_, nonce_, reset.reason);
  if (!expected || !same_proof(host, *expected, *reset.server_proof)) return std::nullopt;
  if (!reset.recovery) return VerifiedReset{reset.reason, std::nullopt};
  if (!reset.recovery->proof) return std::nullopt;
  auto recovery = qorv_session::SessionRecoveryProof::authenticate(host, bootstrap_key_, nonce_, reset.reason,
                                                                   reset.recovery->hint);
  if (!recovery || !same_proof(host, *recovery, *reset.recovery->proof)) return std::nullopt;
  return VerifiedReset{reset.reason, reset.recovery->hint};
}

std::expected<OpenedBootstrap, BootstrapRefusal> ClientHandshake::open_bootstrap(
    PacketCrypto& host, std::span<const std::uint8_t> datagram) const {
  using qorv_session::kOfficialHeaderBytes;
  if (datagram.size() < qorv_session::kOfficialMinDatagramBytes ||
      datagram.size() > qorv_session::kOfficialMaxDatagramBytes) {
    return std::unexpected(BootstrapRefusal::NotBootstrap);
  }
  const auto header = qorv_session::decode_header(datagram.first<kOfficialHeaderBytes>());
  if (!header || header->kind != qorv_session::OfficialPacketKind::Bootstrap || !header->bootstrap_key) {
    return std::unexpected(BootstrapRefusal::NotBootstrap);
  }
  const qorv_session::X25519PublicKey server_key = *header->bootstrap_key;

  std::array<std::uint8_t, 32> shared{};
  if (!host.x25519(private_key_, server_key.bytes(), shared) || all_zero(shared)) {
    host.cleanse_secret(shared);
    return std::unexpected(BootstrapRefusal::Agreement);
  }
  const qorv_session::KeyTranscriptInput input{identity_.wire().text, nonce_, public_key_, server_key};
  auto transcript = qorv_session::key_schedule::encode_key_transcript(input);
  if (!transcript) {
    host.cleanse_secret(shared);
    return std::unexpected(BootstrapRefusal::KeySchedule);
  }
  // Both consume (wipe) the shared secret and the transcript.
  auto keys = qorv_session::OfficialPacketKeySchedule::derive(host, bootstrap_key_, shared, transcript->view());
  if (!keys) return std::unexpected(BootstrapRefusal::KeySchedule);

  qorv_session::OfficialReceiveWindow window;
  const qorv_session::OfficialPacketBinding binding{qorv_session::OfficialPacketBinding::Bootstrap{server_key}};
  auto opened = qorv_session::OfficialPacketEnvelope::open(host, keys->server_to_client(), binding, datagram, window);
  if (!opened) {
    keys->retire(host);
    return std::unexpected(BootstrapRefusal::Envelope);
  }
  auto config = qorv_protocol::ServerConfigPacketCodec::decode(opened->bytes());
  opened->cleanse(host);
  if (!config || config->fields().nonce != nonce_) {
    keys->retire(host);
    return std::unexpected(config ? BootstrapRefusal::Nonce : BootstrapRefusal::Configuration);
  }
  if (config->fields().ship_catalogue != ship_catalogue_) {
    keys->retire(host);
    return std::unexpected(BootstrapRefusal::CatalogueMismatch);
  }
  return OpenedBootstrap{std::move(*keys), server_key, *config};
}

void ClientHandshake::retire(PacketCrypto& host) {
  host.cleanse_secret(private_key_);
  host.cleanse_secret(bootstrap_key_);
  if (cookie_) wipe_value(host, *cookie_);
  cookie_.reset();
  identity_.retire(host);
  retirement_.retired();
}

}  // namespace official_probe
