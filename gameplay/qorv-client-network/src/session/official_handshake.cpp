/*
 * Runs the client side of an encrypted session handshake. An attempt holds one key pair, nonce and
 * identity; it builds hellos, takes an address cookie from a proven challenge for the next hello,
 * checks the proofs on resets, and finally opens the bootstrap datagram, deriving the packet keys
 * from its key exchange. Packets that follow are opened through a separate type with those keys
 * and the session token. Secrets are wiped as soon as they have been used, on failure paths too,
 * and the attempt's own secrets stay until it is retired.
 */
#include "qorv_client_network/session/official_handshake.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_protocol/protocol_version.h"
#include "qorv_protocol/shipping_build.h"
#include "qorv_session/handshake_auth.h"
#include "qorv_session/length_framing.h"
#include "qorv_session/transcript.h"

namespace qorv_client_network::session {

namespace {

namespace qp = qorv_protocol;
namespace qs = qorv_session;
using qorv_host_api::PacketCrypto;

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

// Wipes a plain value held in place (a cookie, a hello's identity, an
// encoder that held the identity) through the host.
template <typename T>
void wipe_value(PacketCrypto& host, T& value) {
  // Overwriting an object byte by byte is only sound for a trivially copyable type; one that owned
  // memory would lose its pointer and leave the secret on the heap.
  static_assert(std::is_trivially_copyable_v<T>);
  host.cleanse_secret(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof(T)));
}

// Whether `received` equals the proof computed, compared in constant time.
// The computed working copy is wiped whatever the answer.
template <typename Proof>
bool same_proof(PacketCrypto& host, Proof& computed, const qp::PacketProofText& received) {
  // The host may fail to compare at all; that counts as a mismatch, so a proof passes only on a
  // definite yes.
  const auto equal =
      host.constant_time_equal(qs::text_part(computed.as_str()), qs::text_part(received.as_str()));
  computed.wipe(host);
  return equal.has_value() && *equal;
}

}  // namespace

void OfficialHello::wipe(PacketCrypto& host) {
  // Clears the whole buffer and not just the first length bytes, so it does not depend on length
  // being right.
  host.cleanse_secret(bytes);
  length = 0;
}

// A proven recovery hint takes precedence over the reason, which is the text used when no hint
// came with the reset.
std::string_view VerifiedReset::ending_text() const {
  return hint ? qp::wire_text(*hint) : qp::wire_text(reason);
}

OfficialClientHandshakeAttempt::OfficialClientHandshakeAttempt(
    std::span<const std::uint8_t, 32> private_key, qs::X25519PublicKey public_key, const qp::HandshakeNonce& nonce,
    qs::OfficialSessionIdentity&& identity, std::optional<qp::ShipCatalogueIdentity> ship_catalogue)
    : public_key_(public_key), nonce_(nonce), identity_(std::move(identity)), ship_catalogue_(ship_catalogue) {
  std::ranges::copy(private_key, private_key_.begin());
}

// Moving an array or a plain optional only copies it, so the source would keep the private key and
// the cookie. Both are zeroed here by a function that needs no host, since a move has none to
// hand. The cookie is zeroed before reset, because reset drops the value without clearing its
// bytes.
OfficialClientHandshakeAttempt::OfficialClientHandshakeAttempt(OfficialClientHandshakeAttempt&& other) noexcept
    : private_key_(other.private_key_),
      public_key_(other.public_key_),
      nonce_(other.nonce_),
      identity_(std::move(other.identity_)),
      cookie_(other.cookie_),
      ship_catalogue_(other.ship_catalogue_),
      retirement_(std::move(other.retirement_)) {
  veva_varu::zero_secret_bytes(other.private_key_);
  if (other.cookie_) {
    veva_varu::zero_secret_bytes(std::span(reinterpret_cast<std::uint8_t*>(&*other.cookie_), sizeof(*other.cookie_)));
  }
  other.cookie_.reset();
}

OfficialClientHandshakeAttempt& OfficialClientHandshakeAttempt::operator=(
    OfficialClientHandshakeAttempt&& other) noexcept {
  // Without this check a self-move would go on to zero the attempt's own private key and drop its
  // cookie.
  if (this == &other) return *this;
  private_key_ = other.private_key_;
  public_key_ = other.public_key_;
  nonce_ = other.nonce_;
  identity_ = std::move(other.identity_);
  cookie_ = other.cookie_;
  ship_catalogue_ = other.ship_catalogue_;
  retirement_ = std::move(other.retirement_);
  veva_varu::zero_secret_bytes(other.private_key_);
  if (other.cookie_) {
    veva_varu::zero_secret_bytes(std::span(reinterpret_cast<std::uint8_t*>(&*other.cookie_), sizeof(*other.cookie_)));
  }
  other.cookie_.reset();
  return *this;
}

std::expected<OfficialClientHandshakeAttempt, qs::HandshakeCryptoError> OfficialClientHandshakeAttempt::begin(
    PacketCrypto& host, const qp::HandshakeNonce& nonce, qs::OfficialSessionIdentity&& identity,
    std::optional<qp::ShipCatalogueIdentity> ship_catalogue) {
  // Taking the identity over at once makes this function responsible for it: each failure below
  // retires it, and the caller must not expect it back.
  qs::OfficialSessionIdentity held = std::move(identity);
  std::array<std::uint8_t, 32> private_key{};
  std::array<std::uint8_t, 32> public_bytes{};
  const auto generated = host.generate_x25519_key_pair(private_key, public_bytes);
  const auto public_key = qs::X25519PublicKey::try_from_bytes(public_bytes);
  std::optional<qs::HandshakeCryptoError> failure;
  // The order matters: a host error is reported first, because after a failed generation the key
  // arrays hold nothing worth judging. An all-zero private key is refused even when the host
  // claims success.
  if (!generated) {
    failure = qs::HandshakeCryptoError::from_host(generated.error());
  } else if (all_zero(private_key)) {
    failure = qs::HandshakeCryptoError::of(qs::HandshakeCryptoError::Kind::InvalidKeyMaterial);
  } else if (!public_key) {
    failure = public_key.error();
  }
  if (failure) {
    host.cleanse_secret(private_key);
    held.retire(host);
    return std::unexpected(*failure);
  }
  OfficialClientHandshakeAttempt attempt(private_key, *public_key, nonce, std::move(held), ship_catalogue);
  // The constructor copied the key into the attempt, so this local copy has to be wiped
  // separately.
  host.cleanse_secret(private_key);
  return attempt;
}

std::expected<OfficialHello, HelloFailure> OfficialClientHandshakeAttempt::hello(
    PacketCrypto& host, BootstrapKey bootstrap_key, std::uint32_t sequence,
    const std::optional<qp::RequestedSession>& requested_session) const {
  const auto wire = identity_.wire();
  // The proof covers the identity text, nonce, key share, cookie and catalogue. The packet below
  // must carry the same values, or the server's own computation would not match; a hello sent
  // after a challenge therefore gets a new proof that includes the cookie.
  const qs::ClientHelloValues values{wire.text, nonce_, public_key_.wire(), cookie_, ship_catalogue_};
  auto proof = qs::ClientHelloProof::authenticate(host, bootstrap_key, values);
  if (!proof) return std::unexpected(HelloFailure{HelloFailure::Kind::Prepare});
  auto identity = wire.kind == qs::OfficialSessionIdentity::Kind::AdmissionTicket
                      ? qp::HandshakeIdentity::try_admission_ticket(wire.text)
                      : qp::HandshakeIdentity::try_reconnect_token(wire.text);
  if (!identity) {
    proof->wipe(host);
    return std::unexpected(HelloFailure{HelloFailure::Kind::HandshakeValue});
  }
  qp::OfficialHandshakePacket packet{
      .client_key_share = public_key_.wire(),
      .proof = proof->text,
      .nonce = nonce_,
      .identity = *identity,
      .ship_catalogue = ship_catalogue_,
      .requested_session = requested_session,
      .protocol_version = qp::kProtocolVersion,
      .sequence = sequence,
      .build_id = *qp::ProtocolText<64>::try_new(qp::kShippingBuildId),
      .preferred_team = std::nullopt,
      .address_cookie = cookie_,
  };
  // The packet now has its own copies, so the working ones can go. The packet's identity must last
  // until it is encoded, and is then wiped before the encode result is checked, so a codec error
  // leaves no copy behind.
  proof->wipe(host);
  wipe_value(host, *identity);
  auto encoded = qp::OfficialHandshakePacketCodec::encode(packet);
  wipe_value(host, packet.identity);
  if (!encoded) return std::unexpected(HelloFailure{HelloFailure::Kind::Codec, encoded.error()});
  OfficialHello hello;
  const auto bytes = encoded->bytes();
  std::ranges::copy(bytes, hello.bytes.begin());
  hello.length = bytes.size();
  hello.carries_cookie = cookie_.has_value();
  // The encoder's buffer still contains the identity text that was just copied into the hello.
  wipe_value(host, *encoded);
  return hello;
}

bool OfficialClientHandshakeAttempt::accept_challenge(PacketCrypto& host, BootstrapKey bootstrap_key,
                                                      const qp::AddressChallengePacket& challenge) {
  // The cheap nonce comparison drops answers to another attempt before any proof is computed. A
  // refused challenge returns false and leaves the current cookie as it was.
  if (challenge.nonce.as_str() != nonce_.as_str()) return false;
  auto expected =
      qs::ServerChallengeProof::authenticate(host, bootstrap_key, nonce_, public_key_, challenge.address_cookie);
  if (!expected || !same_proof(host, *expected, challenge.server_proof)) return false;
  // Assigning over the old cookie need not clear all of its bytes, so it is wiped first. The new
  // one goes into each later hello.
  if (cookie_) wipe_value(host, *cookie_);
  cookie_ = challenge.address_cookie;
  return true;
}

std::expected<std::optional<VerifiedReset>, ResetProofFailure> OfficialClientHandshakeAttempt::verify_reset(
    PacketCrypto& host, BootstrapKey bootstrap_key, const qp::SessionResetPacket& reset) const {
  // An empty result means the reset is not proven and should be ignored; an error means that the
  // host could not compute a proof, which says nothing about the packet.
  if (reset.nonce.as_str() != nonce_.as_str() || !reset.server_proof) return std::nullopt;
  auto expected = qs::SessionResetProof::authenticate(host, bootstrap_key, nonce_, reset.reason);
  if (!expected) return std::unexpected(ResetProofFailure::Reset);
  if (!same_proof(host, *expected, *reset.server_proof)) return std::nullopt;
  if (!reset.recovery) return VerifiedReset{reset.reason, std::nullopt};
  // A hint without its own proof rejects the whole reset, even though the reason has just been
  // proven; it is not reduced to a reset without a hint.
  if (!reset.recovery->proof) return std::nullopt;
  // This proof covers the reason together with the hint, so a hint proven for one reason cannot be
  // attached to another.
  auto recovery =
      qs::SessionRecoveryProof::authenticate(host, bootstrap_key, nonce_, reset.reason, reset.recovery->hint);
  if (!recovery) return std::unexpected(ResetProofFailure::RecoveryHint);
  if (!same_proof(host, *recovery, *reset.recovery->proof)) return std::nullopt;
  return VerifiedReset{reset.reason, reset.recovery->hint};
}

std::expected<OpenedBootstrap, BootstrapRefusal> OfficialClientHandshakeAttempt::open_bootstrap(
    PacketCrypto& host, BootstrapKey bootstrap_key, std::span<const std::uint8_t> datagram) const {
  if (!bootstrap_shaped(datagram)) return std::unexpected(BootstrapRefusal::NotBootstrap);
  const auto header = qs::decode_header(datagram.first<qs::kOfficialHeaderBytes>());
  // Unwrapping is allowed because bootstrap_shaped has already decoded this header and found the
  // key in it.
  const qs::X25519PublicKey server_key = *header->bootstrap_key;

  std::array<std::uint8_t, 32> shared{};
  // X25519 gives an all-zero result for low-order public keys, whatever the private key is. Such a
  // shared secret is known to anyone, so it is refused like a failed agreement.
  if (!host.x25519(private_key_, server_key.bytes(), shared) || all_zero(shared)) {
    host.cleanse_secret(shared);
    return std::unexpected(BootstrapRefusal::Agreement);
  }
  const qs::KeyTranscriptInput input{identity_.wire().text, nonce_, public_key_, server_key};
  auto transcript = qs::key_schedule::encode_key_transcript(input);
  if (!transcript) {
    host.cleanse_secret(shared);
    return std::unexpected(BootstrapRefusal::KeySchedule);
  }
  // Consumes (wipes) the shared secret and the transcript on every path.
  auto keys = qs::OfficialPacketKeySchedule::derive(host, bootstrap_key, shared, transcript->view());
  if (!keys) return std::unexpected(BootstrapRefusal::KeySchedule);

  // The keys have only just been derived, so there is no earlier packet under them to remember and
  // the window starts empty.
  qs::OfficialReceiveWindow window;
  const qs::OfficialPacketBinding binding{qs::OfficialPacketBinding::Bootstrap{server_key}};
  auto opened = qs::OfficialPacketEnvelope::open(host, keys->server_to_client(), binding, datagram, window);
  if (!opened) {
    keys->retire(host);
    return std::unexpected(BootstrapRefusal::Envelope);
  }
  auto config = qp::ServerConfigPacketCodec::decode(opened->bytes());
  // The plaintext is wiped before the checks below can return. The decoded configuration is still
  // used afterwards, so it must not point into these bytes.
  opened->cleanse(host);
  if (!config || config->fields().nonce.as_str() != nonce_.as_str()) {
    keys->retire(host);
    return std::unexpected(config ? BootstrapRefusal::Nonce : BootstrapRefusal::Configuration);
  }
  // Both sides are optional: two absent catalogues match, but an absent one never matches a
  // present one. The derived keys are retired on a mismatch, as on the other refusals after
  // derivation.
  if (config->fields().ship_catalogue != ship_catalogue_) {
    keys->retire(host);
    return std::unexpected(BootstrapRefusal::CatalogueMismatch);
  }
  return OpenedBootstrap{std::move(*keys), server_key, *config};
}

void OfficialClientHandshakeAttempt::retire(PacketCrypto& host) {
  identity_.retire(host);
  host.cleanse_secret(private_key_);
  if (cookie_) wipe_value(host, *cookie_);
  cookie_.reset();
  // Comes last, once identity, private key and cookie have been dealt with.
  retirement_.retired();
}

EstablishedServerPacket EstablishedServerPacket::open(PacketCrypto& host, qs::OfficialPacketKey key,
                                                      const qs::X25519PublicKey& server_key,
                                                      const qp::SessionToken& token,
                                                      std::span<const std::uint8_t> datagram,
                                                      qs::OfficialReceiveWindow& window) {
  EstablishedServerPacket packet;
  // A repeated bootstrap is bound to the server key and other packets to the session token, so the
  // shape of the datagram decides which binding it is authenticated against. A wrong choice makes
  // the open fail.
  const qs::OfficialPacketBinding binding =
      bootstrap_shaped(datagram)
          ? qs::OfficialPacketBinding{qs::OfficialPacketBinding::Bootstrap{server_key}}
          : qs::OfficialPacketBinding{qs::OfficialPacketBinding::ServerToClient{token}};
  auto opened = qs::OfficialPacketEnvelope::open(host, key, binding, datagram, window);
  if (opened) packet.packet_.emplace(*opened);
  // The packet holds its own copy, so the opened original is wiped here. The caller wipes that
  // copy with cleanse, and must have finished with the plaintext span by then.
  if (opened) opened->cleanse(host);
  return packet;
}

std::optional<std::span<const std::uint8_t>> EstablishedServerPacket::plaintext() const {
  if (!packet_) return std::nullopt;
  return packet_->bytes();
}

void EstablishedServerPacket::cleanse(PacketCrypto& host) {
  if (packet_) packet_->cleanse(host);
}

bool begins_sealed(std::span<const std::uint8_t> datagram) {
  // The size test comes first so that the four index reads stay in bounds. This looks only at the
  // opening bytes; the header itself may still fail to decode.
  return datagram.size() >= qs::kOfficialHeaderBytes && datagram[0] == 'Q' && datagram[1] == 'O' &&
         datagram[2] == 'R' && datagram[3] == 'V';
}

bool bootstrap_shaped(std::span<const std::uint8_t> datagram) {
  // Taking a fixed-size first<> from a shorter span is undefined, so the size is checked before
  // the header is cut out.
  if (datagram.size() < qs::kOfficialMinDatagramBytes || datagram.size() > qs::kOfficialMaxDatagramBytes) {
    return false;
  }
  const auto header = qs::decode_header(datagram.first<qs::kOfficialHeaderBytes>());
  return header && header->kind == qs::OfficialPacketKind::Bootstrap && header->bootstrap_key.has_value();
}

}  // namespace qorv_client_network::session
