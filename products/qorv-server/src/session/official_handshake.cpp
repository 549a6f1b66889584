#include "qorv_server/session/official_handshake.h"

#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/session_reset_reason.h"
#include "qorv_session/key_agreement.h"
#include "qorv_session/transcript.h"

namespace qorv_server::session::official_handshake {

namespace {

using Kind = OfficialHandshakeRejection::Kind;
using qorv_session::HandshakeCryptoError;

OfficialHandshakeRejection rejected(Kind kind) { return OfficialHandshakeRejection::of(kind); }

OfficialHandshakeRejection host_failure(Kind kind, qorv_host_api::PacketCryptoError error) {
  OfficialHandshakeRejection rejection = OfficialHandshakeRejection::of(kind);
  rejection.host_error = error;
  return rejection;
}

// A proof or cookie the server could not compute: the host's HMAC failed, or
// the framed message did not fit (which no valid hello can cause; counted
// with the texts the server got wrong).
OfficialHandshakeRejection computation_failure(const HandshakeCryptoError& error) {
  if (error.kind == HandshakeCryptoError::Kind::Crypto) return host_failure(Kind::HostAuthenticationFailed, error.crypto);
  return rejected(Kind::InvalidProofText);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Wipes a fixed hex text (a working copy of a cookie) through the host. The
// text is its characters and nothing else.
template <typename Text>
void wipe_text(qorv_host_api::PacketCrypto& host, Text& text) {
  static_assert(std::is_trivially_copyable_v<Text> && sizeof(Text) == Text::kChars);
  host.cleanse_secret(std::span(reinterpret_cast<std::uint8_t*>(&text), sizeof(Text)));
}

// Host-compared equality of two 64-character texts.
std::expected<bool, qorv_host_api::PacketCryptoError> texts_equal(qorv_host_api::PacketCrypto& host,
                                                                  std::string_view computed,
                                                                  std::string_view received) {
  return host.constant_time_equal(bytes_of(computed), bytes_of(received));
}

// The session identity a hello claims, validated again as the session holds it.
std::optional<qorv_session::OfficialSessionIdentity> session_identity(const qorv_protocol::HandshakeIdentity& claimed) {
  if (claimed.kind() == qorv_protocol::HandshakeIdentity::Kind::ReconnectToken) {
    const auto token = qorv_protocol::SessionToken::try_new(claimed.as_str());
    if (!token) return std::nullopt;
    return qorv_session::OfficialSessionIdentity::reconnect_token(*token);
  }
  return qorv_session::OfficialSessionIdentity::try_admission_ticket(claimed.as_str());
}

bool same_catalogue(const std::optional<qorv_protocol::ShipCatalogueIdentity>& expected,
                    const std::optional<qorv_protocol::ShipCatalogueIdentity>& received) {
  if (expected.has_value() != received.has_value()) return false;
  return !expected || *expected == *received;
}

// What authenticate needs of the validated hello while it decides; owns the
// identity and retires it on every return that does not hand it on.
class PendingHello {
 public:
  PendingHello(qorv_host_api::PacketCrypto& host, qorv_session::OfficialSessionIdentity identity)
      : host_(host), identity_(std::move(identity)) {}
  PendingHello(const PendingHello&) = delete;
  PendingHello& operator=(const PendingHello&) = delete;
  ~PendingHello() {
    if (!handed_on_) identity_.retire(host_);
  }

  std::string_view identity_text() const { return identity_.wire().text; }
  qorv_session::OfficialSessionIdentity take_identity() {
    handed_on_ = true;
    return std::move(identity_);
  }

 private:
  qorv_host_api::PacketCrypto& host_;
  qorv_session::OfficialSessionIdentity identity_;
  bool handed_on_ = false;
};

}  // namespace

std::expected<CatalogueResetEvidence, OfficialHandshakeRejection> catalogue_rejection(
    qorv_host_api::PacketCrypto& host, qorv_session::HandshakeKey packet_key, const qorv_protocol::HandshakeNonce& nonce) {
  auto proof =
      qorv_session::SessionResetProof::authenticate(host, packet_key, nonce, qorv_protocol::SessionResetReason::BuildMismatch);
  if (!proof) return std::unexpected(computation_failure(proof.error()));
  const auto text = qorv_protocol::PacketProofText::try_new(proof->as_str());
  proof->wipe(host);
  if (!text) return std::unexpected(rejected(Kind::InvalidProofText));
  return CatalogueResetEvidence{nonce, *text};
}

OfficialServerHandshakeGuard::OfficialServerHandshakeGuard(
    std::optional<qorv_protocol::ShipCatalogueIdentity> expected_ship_catalogue, qorv_session::AddressCookieKey cookie_key)
    : expected_ship_catalogue_(expected_ship_catalogue), cookie_key_(std::move(cookie_key)) {}

OfficialHandshakeAuthentication OfficialServerHandshakeGuard::authenticate(
    qorv_host_api::PacketCrypto& host, qorv_session::HandshakeKey packet_key,
    const source_admission::DatagramSourceKey& source, std::uint64_t cookie_window,
    qorv_protocol::OfficialHandshakeMessage message) const {
  // 1. The identity, as the session will hold it.
  auto identity = session_identity(message.identity);
  if (!identity) return rejected(Kind::Invalid);
  PendingHello hello(host, std::move(*identity));

  // 2. The key share: 64 lower-case hex characters (the decoder's text type
  // guarantees them) of a key that is not all zero.
  const auto client_public_key = qorv_session::X25519PublicKey::try_from_wire(message.client_key_share.as_str());
  if (!client_public_key) return rejected(Kind::Invalid);

  // 3. The cookie text, when present, is an AddressCookieText: 64 lower-case
  // hex characters by construction, so nothing is left to refuse here.

  // 4. The client-hello proof over the hello as received, its key share
  // re-encoded; labels follow the hello's own catalogue identity.
  {
    const qorv_session::ClientHelloValues values{hello.identity_text(), message.nonce, client_public_key->wire(),
                                                 message.address_cookie, message.ship_catalogue};
    auto proof = qorv_session::ClientHelloProof::authenticate(host, packet_key, values);
    if (!proof) return computation_failure(proof.error());
    const auto equal = texts_equal(host, proof->as_str(), message.admission_proof.as_str());
    proof->wipe(host);
    if (!equal) return host_failure(Kind::HostComparisonFailed, equal.error());
    if (!*equal) return rejected(Kind::ProofMismatch);
  }

  // 5. The cookie of the current window.
  const qorv_session::AddressCookieSource cookie_source{
      std::string_view(reinterpret_cast<const char*>(source.address.data()), source.address_length), source.port};
  const qorv_session::AddressCookieHello cookie_hello{hello.identity_text(), message.nonce, *client_public_key,
                                                      message.ship_catalogue};
  auto current =
      qorv_session::AddressCookie::issue(host, cookie_key_, cookie_source, cookie_hello, cookie_window);
  if (!current) return computation_failure(current.error());
  bool accepted = false;
  if (message.address_cookie) {
    const auto equal = texts_equal(host, current->as_str(), message.address_cookie->as_str());
    if (!equal) {
      current->wipe(host);
      return host_failure(Kind::HostComparisonFailed, equal.error());
    }
    accepted = *equal;
  }

  // 6. The cookie of the previous window, when there is one.
  if (!accepted && message.address_cookie && cookie_window > 0) {
    auto previous =
        qorv_session::AddressCookie::issue(host, cookie_key_, cookie_source, cookie_hello, cookie_window - 1);
    if (!previous) {
      current->wipe(host);
      return computation_failure(previous.error());
    }
    const auto equal = texts_equal(host, previous->as_str(), message.address_cookie->as_str());
    previous->wipe(host);
    if (!equal) {
      current->wipe(host);
      return host_failure(Kind::HostComparisonFailed, equal.error());
    }
    accepted = *equal;
  }

  // 7. No valid cookie: challenge with the current one.
  if (!accepted) {
    auto cookie_text = qorv_protocol::AddressCookieText::try_new(current->as_str());
    current->wipe(host);
    if (!cookie_text) return rejected(Kind::InvalidProofText);
    auto proof = qorv_session::ServerChallengeProof::authenticate(host, packet_key, message.nonce,
                                                                  *client_public_key, *cookie_text);
    if (!proof) {
      wipe_text(host, *cookie_text);
      return computation_failure(proof.error());
    }
    const auto proof_text = qorv_protocol::PacketProofText::try_new(proof->as_str());
    proof->wipe(host);
    if (!proof_text) {
      wipe_text(host, *cookie_text);
      return rejected(Kind::InvalidProofText);
    }
    OfficialAddressChallenge challenge{*cookie_text, *proof_text, message.nonce};
    wipe_text(host, *cookie_text);
    return challenge;
  }

  // 8. The cookie is accepted: the catalogues must agree.
  current->wipe(host);
  if (!same_catalogue(expected_ship_catalogue_, message.ship_catalogue)) {
    auto evidence = catalogue_rejection(host, packet_key, message.nonce);
    if (!evidence) return evidence.error();
    OfficialHandshakeRejection rejection = rejected(Kind::CatalogueMismatch);
    rejection.nonce = evidence->nonce;
    rejection.reset_proof = evidence->reset_proof;
    return rejection;
  }

  // 9. Authenticated.
  return AuthenticatedOfficialHandshake{
      .nonce = message.nonce,
      .client_public_key = *client_public_key,
      .identity = hello.take_identity(),
      .protocol_version = message.protocol_version,
      .sequence = message.sequence,
      .source = source,
      .build_id = message.build_id,
      .requested_session = message.requested_session,
      .preferred_team = message.preferred_team,
      .ship_catalogue = message.ship_catalogue,
  };
}

std::expected<OfficialSessionMaterial, OfficialSessionPreparationError> AuthenticatedOfficialHandshake::prepare_session(
    qorv_host_api::PacketCrypto& host, qorv_session::HandshakeKey packet_key) && {
  using Error = OfficialSessionPreparationError;
  auto pair = qorv_session::EphemeralX25519KeyPair::generate(host);
  if (!pair) {
    identity.retire(host);
    return std::unexpected(Error{Error::Kind::Host, pair.error()});
  }
  // The agreement wipes the private key whatever its outcome.
  auto shared = pair->agree(host, client_public_key);
  if (!shared) {
    identity.retire(host);
    return std::unexpected(Error{Error::Kind::Host, shared.error()});
  }
  const qorv_session::X25519PublicKey server_public_key = pair->public_key();
  const qorv_session::KeyTranscriptInput transcript{identity.wire().text, nonce, client_public_key, server_public_key};
  // The schedule wipes the shared secret whatever its outcome.
  auto keys = qorv_session::OfficialPacketKeySchedule::derive(host, packet_key, std::move(*shared), transcript);
  if (!keys) {
    identity.retire(host);
    return std::unexpected(Error{Error::Kind::KeySchedule, keys.error()});
  }
  return OfficialSessionMaterial{std::move(*keys), std::move(*this), server_public_key};
}

}  // namespace qorv_server::session::official_handshake
