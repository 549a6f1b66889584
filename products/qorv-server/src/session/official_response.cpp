/*
 * Turns the answer already chosen for a handshake into the datagram sent back and the session
 * change behind it, and reports the outcome as a response code. respond() picks the path from the
 * form of the answer: an address challenge and a build mismatch reset are only encoded and sent,
 * while a route admits a fresh session, repeats a bootstrap or re-keys a running session. The
 * three routes finish in send_bootstrap, which reads the session table, so the table must hold the
 * session by then. A send that fails does not undo the admission or re-key before it. Secrets move
 * from owner to owner along these paths, and whoever holds them when a step fails has to retire
 * them or put the session back.
 */
#include "qorv_server/session/official_response.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qorv_host_api/datagram_values.h"
#include "qorv_host_api/product_host.h"
#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_protocol/session_reset_reason.h"
#include "qorv_server/community_security.h"
#include "qorv_server/session/application_ingress.h"
#include "qorv_session/handshake_auth.h"
#include "qorv_session/official_packet.h"

namespace qorv_server::session::official_response {

namespace {

// A quarter of a second. It is compared with the nanoseconds part of a timer alone, so the
// comparison only means something while the seconds part is zero.
constexpr std::uint32_t kConfigurationRetryNanoseconds = 250'000'000;
// Only a token already in use costs an attempt and leads to another draw. A failing random source
// ends the search at once.
constexpr int kTokenAttempts = 8;
// Code 9's detail when the hello's identity is not the checked ticket.
constexpr std::uint32_t kFreshIdentityDetail = 2;

// The base for the other response builders, with only the code set. It also serves for success:
// sent() and send_bootstrap pass it kSent.
OfficialHandshakeResponse failed(std::uint8_t code) {
  OfficialHandshakeResponse response;
  response.code = code;
  return response;
}

// Built before the datagram goes out. send_answer hands it back only if the host takes the bytes
// and otherwise returns a new failure response.
OfficialHandshakeResponse sent(std::uint8_t kind) {
  OfficialHandshakeResponse response = failed(response_code::kSent);
  response.sent_kind = kind;
  return response;
}

OfficialHandshakeResponse with_detail(OfficialHandshakeResponse response, std::uint32_t detail) {
  response.detail = detail;
  return response;
}

OfficialHandshakeResponse codec_failure(std::uint8_t code, const qorv_protocol::ProtocolCodecError& error) {
  OfficialHandshakeResponse response = failed(code);
  response.codec_error = error;
  return response;
}

// A proof the host could not compute: its error, and the host's own when it
// was the host that failed.
OfficialHandshakeResponse crypto_failure(std::uint8_t code, const qorv_session::HandshakeCryptoError& error) {
  OfficialHandshakeResponse response = failed(code);
  response.handshake_error = error;
  if (error.kind == qorv_session::HandshakeCryptoError::Kind::Crypto) response.crypto_error = error.crypto;
  return response;
}

// The code travels inside the error, so callers need not tell a failed draw from running out of
// attempts. After the latter host_error is empty, because the host itself did not fail.
OfficialHandshakeResponse token_failure(const FreshSessionTokenError& error) {
  OfficialHandshakeResponse response = failed(error.code);
  response.host_error = error.host_error;
  return response;
}

// 0 the host failed (key pair or agreement), 1 the key schedule failed.
std::uint32_t preparation_detail(const official_handshake::OfficialSessionPreparationError& error) {
  // The enumerator's numeric value is what gets reported, so reordering the enum would change the
  // meaning of the detail.
  return static_cast<std::uint32_t>(error.kind);
}

OfficialHandshakeResponse preparation_failure(std::uint8_t code,
                                              const official_handshake::OfficialSessionPreparationError& error) {
  OfficialHandshakeResponse response = with_detail(failed(code), preparation_detail(error));
  response.handshake_error = error.error;
  return response;
}

// Counts up and skips zero on wrapping: 7 gives 8, and 0xFFFFFFFF gives 1.
std::uint32_t next_nonzero(std::uint32_t value) { return value == ~std::uint32_t{0} ? 1 : value + 1; }

// Without the cap a value of 2^63 or more would turn negative in the cast. 2^63 becomes 2^63 - 1,
// and smaller values pass unchanged.
std::int64_t saturating_int64(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(value, kMax));
}

// Wipes a fixed hex text (a working copy of a proof) through the host.
template <typename Text>
void wipe_fixed(qorv_host_api::PacketCrypto& host, Text& text) {
  // The cast below overwrites the object as raw bytes. That is sound only if the type is trivially
  // copyable and consists of its characters and nothing else.
  static_assert(std::is_trivially_copyable_v<Text> && sizeof(Text) == Text::kChars);
  host.cleanse_secret(std::span(reinterpret_cast<std::uint8_t*>(&text), sizeof(Text)));
}

// "client-" and the number in decimal, as ClientId takes it; formed in place.
std::optional<qorv_protocol::ClientId> client_id_of(std::uint64_t number) {
  constexpr std::string_view kPrefix = "client-";
  // Twenty characters hold the longest 64-bit number, 18446744073709551615, so the conversion has
  // room for any input. The number 7 gives "client-7", and try_new sees only the characters
  // written.
  std::array<char, kPrefix.size() + 20> text{};
  std::ranges::copy(kPrefix, text.begin());
  const auto written = std::to_chars(text.data() + kPrefix.size(), text.data() + text.size(), number);
  if (written.ec != std::errc{}) return std::nullopt;
  return qorv_protocol::ClientId::try_new(std::string_view(text.data(), written.ptr));
}

// Whether an occupied session (established or leased) holds `token`.
bool token_in_use(const OfficialServerSessions& sessions, const qorv_protocol::SessionToken& token) {
  // The loop goes on after a match, and in_use keeps the result. An entry that is not vacant but
  // has no occupant counts as not holding the token.
  bool in_use = false;
  for (const OfficialPeerSnapshot& entry : sessions.peers().entries()) {
    if (entry.vacant()) continue;
    const EstablishedOfficialPeerSession* occupant = sessions.occupant(entry.generation, entry.slot);
    in_use |= occupant != nullptr && occupant->server.session_token() == token;
  }
  return in_use;
}

// Whether the handshake's identity is a reconnect token equal to `token`:
// both 16-byte forms compared through the host, then wiped.
std::expected<bool, qorv_host_api::PacketCryptoError> presents_token(
    qorv_host_api::PacketCrypto& host, const official_handshake::AuthenticatedOfficialHandshake& handshake,
    const qorv_protocol::SessionToken& token) {
  const auto wire = handshake.identity.wire();
  // An identity of another kind, or text that is no valid token, is a plain "no" and not an error.
  // The error side of the result is left for a host that could not compare.
  if (wire.kind != qorv_session::OfficialSessionIdentity::Kind::ReconnectToken) return false;
  const auto presented = qorv_protocol::SessionToken::try_new(wire.text);
  if (!presented) return false;
  auto presented_bytes = presented->to_bytes();
  auto token_bytes = token.to_bytes();
  const auto equal = host.constant_time_equal(presented_bytes, token_bytes);
  // Both copies are wiped before anyone looks at the result, so a failed comparison leaves no
  // token bytes behind in these two buffers either.
  host.cleanse_secret(presented_bytes);
  host.cleanse_secret(token_bytes);
  return equal;
}

// Sends `bytes` to `destination`: `done` when the host took them, else 17
// with the host's error (InvalidArgument for an endpoint the host cannot
// name).
OfficialHandshakeResponse send_answer(qorv_host_api::ProductHost& host,
                                      const source_admission::DatagramSourceKey& destination,
                                      std::span<const std::uint8_t> bytes, OfficialHandshakeResponse done) {
  // The address sits in a fixed buffer beside its length. Taking the smaller of length and buffer
  // size keeps the view inside the buffer whatever the length says.
  const std::string_view address(reinterpret_cast<const char*>(destination.address.data()),
                                 std::min<std::size_t>(destination.address_length, destination.address.size()));
  const auto endpoint = qorv_host_api::DatagramEndpoint::try_new(address, destination.port);
  std::optional<qorv_host_api::HostNetworkError> error;
  if (!endpoint) {
    error = qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::InvalidArgument};
  } else if (auto result = host.send_datagram(*endpoint, bytes); !result) {
    error = result.error();
  }
  // `done` goes back untouched, so the generation, slot, kind or hint a caller filled in
  // beforehand is reported only after the host accepted the datagram.
  if (!error) return done;
  OfficialHandshakeResponse response = failed(response_code::kSendFailed);
  response.host_error = error;
  return response;
}

}  // namespace

// Valid for the whole object while handshake and ticket are both still in it. fresh_admission
// later moves them out one at a time and then retires only what is left.
void AuthenticatedOfficialFreshHandshake::retire(qorv_host_api::PacketCrypto& host) {
  handshake.retire(host);
  ticket.retire(host);
}

AuthenticatedOfficialHandshakeRoute AuthenticatedOfficialHandshakeRoute::fresh(
    std::unique_ptr<AuthenticatedOfficialFreshHandshake> fresh) {
  return AuthenticatedOfficialHandshakeRoute(Value(std::in_place_index<0>, std::move(fresh)));
}

AuthenticatedOfficialHandshakeRoute AuthenticatedOfficialHandshakeRoute::bootstrap_retransmission(
    std::uint32_t generation, std::uint8_t slot, bool charge) {
  return AuthenticatedOfficialHandshakeRoute(Value(std::in_place_index<1>, Retransmission{generation, slot, charge}));
}

AuthenticatedOfficialHandshakeRoute AuthenticatedOfficialHandshakeRoute::active_refresh(
    official_handshake::AuthenticatedOfficialHandshake handshake, std::uint32_t generation, std::uint8_t slot) {
  // Alternatives 2 and 3 hold the same type, so the index is the only thing that tells a refresh
  // from a reconnect. Building or reading them by type would be ambiguous.
  return AuthenticatedOfficialHandshakeRoute(
      Value(std::in_place_index<2>, std::make_unique<Rekey>(Rekey{generation, slot, std::move(handshake)})));
}

AuthenticatedOfficialHandshakeRoute AuthenticatedOfficialHandshakeRoute::reconnect(
    official_handshake::AuthenticatedOfficialHandshake handshake, std::uint32_t generation, std::uint8_t slot) {
  return AuthenticatedOfficialHandshakeRoute(
      Value(std::in_place_index<3>, std::make_unique<Rekey>(Rekey{generation, slot, std::move(handshake)})));
}

AuthenticatedOfficialHandshakeRoute::~AuthenticatedOfficialHandshakeRoute() = default;

// Gives 0 for a fresh route, and also for a re-key route whose contents were already taken. Read
// it before take_rekey().
std::uint32_t AuthenticatedOfficialHandshakeRoute::generation() const {
  if (const auto* r = std::get_if<1>(&value_)) return r->generation;
  if (const auto* r = std::get_if<2>(&value_); r && *r) return (*r)->generation;
  if (const auto* r = std::get_if<3>(&value_); r && *r) return (*r)->generation;
  return 0;
}

// Slot 0 passes the range check in rekey(), so a 0 from here does not by itself mean "no slot".
// The route's kind has to be checked as well.
std::uint8_t AuthenticatedOfficialHandshakeRoute::slot() const {
  if (const auto* r = std::get_if<1>(&value_)) return r->slot;
  if (const auto* r = std::get_if<2>(&value_); r && *r) return (*r)->slot;
  if (const auto* r = std::get_if<3>(&value_); r && *r) return (*r)->slot;
  return 0;
}

// A borrowed pointer: the route keeps ownership. It is null for other kinds of route and after
// take_fresh().
AuthenticatedOfficialFreshHandshake* AuthenticatedOfficialHandshakeRoute::fresh_handshake() {
  auto* fresh = std::get_if<0>(&value_);
  return fresh == nullptr ? nullptr : fresh->get();
}

const AuthenticatedOfficialHandshakeRoute::Retransmission* AuthenticatedOfficialHandshakeRoute::retransmission() const {
  return std::get_if<1>(&value_);
}

AuthenticatedOfficialHandshakeRoute::Rekey* AuthenticatedOfficialHandshakeRoute::rekey() {
  if (auto* r = std::get_if<2>(&value_)) return r->get();
  if (auto* r = std::get_if<3>(&value_)) return r->get();
  return nullptr;
}

// Hands over ownership and leaves a null pointer in the same alternative. A second call therefore
// gives null, and retire() finds nothing left to do for the route.
std::unique_ptr<AuthenticatedOfficialFreshHandshake> AuthenticatedOfficialHandshakeRoute::take_fresh() {
  auto* fresh = std::get_if<0>(&value_);
  return fresh == nullptr ? nullptr : std::move(*fresh);
}

// Moving the pointer out does not change which alternative the variant holds, so a refresh and a
// reconnect can still be told apart afterwards.
std::unique_ptr<AuthenticatedOfficialHandshakeRoute::Rekey> AuthenticatedOfficialHandshakeRoute::take_rekey() {
  if (auto* r = std::get_if<2>(&value_)) return std::move(*r);
  if (auto* r = std::get_if<3>(&value_)) return std::move(*r);
  return nullptr;
}

// At most one of the two branches applies, because a route holds one alternative. A retransmission
// carries just numbers and a flag, so it has nothing to retire, and neither has a route whose
// contents were taken.
void AuthenticatedOfficialHandshakeRoute::retire(qorv_host_api::PacketCrypto& host) {
  if (auto* fresh = fresh_handshake()) fresh->retire(host);
  if (auto* rekey = this->rekey()) rekey->handshake.retire(host);
}

OfficialHandshakeAnswerHead head_of(const OfficialHandshakeAnswer& answer) {
  // The form is the index of the answer's alternative. For a challenge or a reset the route fields
  // keep their defaults, so read them only when the form is a route.
  OfficialHandshakeAnswerHead head;
  head.form = static_cast<std::uint8_t>(answer.index());
  if (const auto* route = std::get_if<AuthenticatedOfficialHandshakeRoute>(&answer)) {
    head.route_kind = route->kind();
    head.generation = route->generation();
    head.slot = route->slot();
  }
  return head;
}

std::expected<SessionSeconds, std::uint32_t> handshake_session_time(
    const community_security::OfficialCommunityServerSecurity& admission, std::uint64_t now) {
  using Fault = community_security::OfficialCommunityServerSecurity::SessionClockFault;
  const auto time = admission.checked_session_time(now);
  if (!time) {
    // Any fault other than BeforeBase is reported as an overflow, so a new kind of clock fault
    // would need its own branch here.
    return std::unexpected(time.error() == Fault::BeforeBase ? clock_detail::kBeforeBase : clock_detail::kOverflow);
  }
  return *time;
}

// Draws until a token is found that no occupied session holds. Nothing is reserved in the table,
// so the answer is true only for the moment of the check; rekey() checks again just before it
// commits.
std::expected<qorv_protocol::SessionToken, FreshSessionTokenError> fresh_session_token(
    qorv_host_api::ProductHost& host, const OfficialServerSessions& sessions) {
  for (int attempt = 0; attempt < kTokenAttempts; ++attempt) {
    std::array<std::uint8_t, qorv_protocol::SessionToken::kBytes> drawn{};
    if (auto random = host.secure_random(drawn); !random) {
      return std::unexpected(FreshSessionTokenError{response_code::kTokenRandom, random.error()});
    }
    const auto token = qorv_protocol::SessionToken::from_bytes(drawn);
    if (!token_in_use(sessions, token)) return token;
  }
  return std::unexpected(FreshSessionTokenError{response_code::kTokensExhausted, std::nullopt});
}

// The number is spent when it is taken. If encoding or sending fails afterwards, the next
// challenge still gets the following number.
std::uint32_t OfficialHandshakeResponder::take_challenge_sequence() {
  const std::uint32_t taken = next_challenge_sequence_;
  next_challenge_sequence_ = next_nonzero(taken);
  return taken;
}

// Build mismatch resets and recovery resets draw from this one counter, which is separate from the
// challenge counter.
std::uint32_t OfficialHandshakeResponder::take_reset_sequence() {
  const std::uint32_t taken = next_reset_sequence_;
  next_reset_sequence_ = next_nonzero(taken);
  return taken;
}

// Takes the answer by value, since the fresh and re-key paths move secrets out of it. A challenge
// or reset is answered straight away, without touching the session table.
OfficialHandshakeResponse OfficialHandshakeResponder::respond(
    community_security::OfficialCommunityServerSecurity& admission, qorv_host_api::ProductHost& host,
    OfficialHandshakeAnswer answer, const OfficialResponderContext& context) {
  if (const auto* challenge = std::get_if<official_handshake::OfficialAddressChallenge>(&answer)) {
    return address_challenge(host, *challenge, context.source);
  }
  if (const auto* reset = std::get_if<OfficialBuildMismatchReset>(&answer)) {
    return build_mismatch_reset(host, *reset, context.source);
  }
  auto& route = std::get<AuthenticatedOfficialHandshakeRoute>(answer);
  switch (route.kind()) {
    case route_kind::kFresh:
      return fresh_admission(admission, host, route.take_fresh(), context);
    case route_kind::kBootstrapRetransmission:
      return retransmit_bootstrap(admission.sessions, host, *route.retransmission());
    case route_kind::kActiveRefresh:
    case route_kind::kReconnect:
    default:
      // The arguments may be evaluated in any order. That does no harm here, because taking the
      // re-key data leaves the route's alternative as it was.
      return rekey(admission, host, route.take_rekey(), route.kind() == route_kind::kReconnect, context);
  }
}

// The cookie and proof arrive ready made in the challenge, so only the sequence number is added
// here. The one thing that changes in this object is the challenge counter.
OfficialHandshakeResponse OfficialHandshakeResponder::address_challenge(
    qorv_host_api::ProductHost& host, const official_handshake::OfficialAddressChallenge& challenge,
    const source_admission::DatagramSourceKey& destination) {
  const qorv_protocol::AddressChallengePacket packet{.sequence = take_challenge_sequence(),
                                                     .nonce = challenge.nonce,
                                                     .address_cookie = challenge.address_cookie,
                                                     .server_proof = challenge.server_proof};
  const auto encoded = qorv_protocol::AddressChallengePacketCodec::encode(packet);
  if (!encoded) return codec_failure(response_code::kChallengeEncoding, encoded.error());
  return send_answer(host, destination, encoded->bytes(), sent(sent_kind::kAddressChallenge));
}

// The proof was computed with the answer and is only copied. A build mismatch carries no recovery
// part; respond_recovery_reset is the one that fills it in.
OfficialHandshakeResponse OfficialHandshakeResponder::build_mismatch_reset(
    qorv_host_api::ProductHost& host, const OfficialBuildMismatchReset& reset,
    const source_admission::DatagramSourceKey& destination) {
  const qorv_protocol::SessionResetPacket packet{.sequence = take_reset_sequence(),
                                                 .nonce = reset.nonce,
                                                 .reason = qorv_protocol::SessionResetReason::BuildMismatch,
                                                 .server_proof = reset.reset_proof,
                                                 .recovery = std::nullopt};
  const auto encoded = qorv_protocol::SessionResetPacketCodec::encode(packet);
  if (!encoded) return codec_failure(response_code::kResetEncoding, encoded.error());
  return send_answer(host, destination, encoded->bytes(), sent(sent_kind::kBuildMismatchReset));
}

// Answers an admission refused because the operator already has an active session (hint 0) or a
// reconnect lease (any other hint). It owns the refused session, takes the nonce and packet key
// from it, makes two proofs and retires it. The second proof also covers the hint, so the hint
// cannot be changed without the proof failing.
OfficialHandshakeResponse OfficialHandshakeResponder::respond_recovery_reset(
    qorv_host_api::ProductHost& host, PreparedOfficialFreshServerSession prepared,
    const source_admission::DatagramSourceKey& destination, std::uint8_t hint) {
  using qorv_protocol::SessionResetReason;
  const qorv_protocol::SessionRecoveryHint recovery_hint =
      hint == 0 ? qorv_protocol::SessionRecoveryHint::OperatorSessionActive
                : qorv_protocol::SessionRecoveryHint::OperatorReconnectLeaseActive;
  const std::uint32_t sequence = take_reset_sequence();
  const qorv_protocol::HandshakeNonce nonce = prepared.material().handshake.nonce;
  const qorv_session::HandshakeKey packet_key = prepared.ticket().packet_key().bytes();

  auto reset_proof =
      qorv_session::SessionResetProof::authenticate(host, packet_key, nonce, SessionResetReason::JoinTicketRejected);
  if (!reset_proof) {
    prepared.retire(host);
    return crypto_failure(response_code::kRecoveryHost, reset_proof.error());
  }
  auto recovery_proof = qorv_session::SessionRecoveryProof::authenticate(
      host, packet_key, nonce, SessionResetReason::JoinTicketRejected, recovery_hint);
  // The prepared session is not needed past the proofs: nothing of it stays.
  prepared.retire(host);
  if (!recovery_proof) {
    // The first proof was made successfully and is still held here, so it has to be wiped before
    // leaving.
    reset_proof->wipe(host);
    return crypto_failure(response_code::kRecoveryHost, recovery_proof.error());
  }
  // The proofs are copied into the text type the packet takes. The originals are wiped before the
  // copies are checked, so the failure branch below has only the texts to deal with.
  auto reset_text = qorv_protocol::PacketProofText::try_new(reset_proof->as_str());
  auto recovery_text = qorv_protocol::PacketProofText::try_new(recovery_proof->as_str());
  reset_proof->wipe(host);
  recovery_proof->wipe(host);
  // One text may be valid while the other is not, so each is wiped on its own condition.
  if (!reset_text || !recovery_text) {
    if (reset_text) wipe_fixed(host, *reset_text);
    if (recovery_text) wipe_fixed(host, *recovery_text);
    return failed(response_code::kRecoveryProofText);
  }
  qorv_protocol::SessionResetPacket packet{.sequence = sequence,
                                           .nonce = nonce,
                                           .reason = SessionResetReason::JoinTicketRejected,
                                           .server_proof = *reset_text,
                                           .recovery = qorv_protocol::SessionRecovery{recovery_hint, *recovery_text}};
  // The packet holds its own copies by now. These two are no longer needed, and the packet's
  // copies stay readable for the encoder.
  wipe_fixed(host, *reset_text);
  wipe_fixed(host, *recovery_text);
  const auto encoded = qorv_protocol::SessionResetPacketCodec::encode(packet);
  // Wiped only after encoding, which reads them, but before its result is checked, so a failed
  // encoding is covered too.
  wipe_fixed(host, *packet.server_proof);
  wipe_fixed(host, *packet.recovery->proof);
  if (!encoded) return codec_failure(response_code::kResetEncoding, encoded.error());
  OfficialHandshakeResponse done = sent(sent_kind::kRecoveryReset);
  done.recovery_hint = hint == 0 ? 0 : 1;
  return send_answer(host, destination, encoded->bytes(), done);
}

// Builds the bootstrap from the session record and not from the handshake, so the session must
// already be established in its slot. Fresh admission, retransmission and re-key share it, and a
// vanished session is reported as kBootstrapTarget.
OfficialHandshakeResponse OfficialHandshakeResponder::send_bootstrap(OfficialServerSessions& sessions,
                                                                     qorv_host_api::ProductHost& host,
                                                                     const OfficialSessionRoute& target) {
  EstablishedOfficialPeerSession* record = sessions.established(target.generation, target.slot);
  if (record == nullptr) return failed(response_code::kBootstrapTarget);
  const auto config = qorv_protocol::ServerConfig::try_new(record->server.configuration_template());
  if (!config) {
    OfficialHandshakeResponse response = failed(response_code::kBootstrapSealing);
    response.config_error = config.error();
    return response;
  }
  const auto encoded = qorv_protocol::ServerConfigPacketCodec::encode(*config);
  if (!encoded) return codec_failure(response_code::kBootstrapSealing, encoded.error());
  const qorv_session::OfficialPacketBinding binding{
      qorv_session::OfficialPacketBinding::Bootstrap{record->server.server_public_key()}};
  // The encoded configuration is not secret: it is released without wiping.
  const auto sealed = qorv_session::OfficialPacketEnvelope::seal(
      host, record->server.keys().server_to_client(), record->server.outbound_counter(), binding, encoded->bytes());
  if (!sealed) {
    OfficialHandshakeResponse response = failed(response_code::kBootstrapSealing);
    response.envelope_error = sealed.error();
    return response;
  }
  // The kind of send is left open because this method cannot tell why it was called. Each caller
  // fills in sent_kind once sent() is true.
  OfficialHandshakeResponse done = failed(response_code::kSent);
  done.generation = target.generation;
  done.slot = target.slot;
  return send_answer(host, target.destination, sealed->datagram(), done);
}

// Admits a new session in a fixed order. Steps 1 to 4 only check and draw, so a failure there
// leaves client number and session table as they were. Step 5 uses up the handshake, step 6 hands
// everything to the table, and only then do the counter and the slot's ingress state change.
OfficialHandshakeResponse OfficialHandshakeResponder::fresh_admission(
    community_security::OfficialCommunityServerSecurity& admission, qorv_host_api::ProductHost& host,
    std::unique_ptr<AuthenticatedOfficialFreshHandshake> fresh, const OfficialResponderContext& context) {
  // Usable through step 4 only, while `fresh` still owns both the handshake and the ticket.
  auto abandon = [&](OfficialHandshakeResponse response) {
    fresh->retire(host);
    return response;
  };
  // 1. Clock.
  const auto now = handshake_session_time(admission, context.monotonic_nanoseconds);
  if (!now) return abandon(with_detail(failed(response_code::kClock), now.error()));
  // 2. Client id.
  if (next_client_number_ == 0) return abandon(failed(response_code::kClientId));
  const auto client_id = client_id_of(next_client_number_);
  if (!client_id) return abandon(failed(response_code::kClientId));
  // 3. Session token.
  const auto token = fresh_session_token(host, admission.sessions);
  if (!token) return abandon(token_failure(token.error()));
  // 4. The hello's identity is the checked ticket, byte for byte.
  if (fresh->handshake.identity.wire().text != fresh->ticket.ticket()) {
    return abandon(with_detail(failed(response_code::kFreshAbandoned), kFreshIdentityDetail));
  }
  // 5. Keys: a new server key pair for this admission.
  const qorv_protocol::HandshakeNonce nonce = fresh->handshake.nonce;
  // This consumes the handshake, which is why the nonce was copied first. If it fails, the ticket
  // is the only part of `fresh` still to be retired.
  auto material = std::move(fresh->handshake).prepare_session(host, fresh->ticket.packet_key().bytes());
  if (!material) {
    fresh->ticket.retire(host);
    return preparation_failure(response_code::kFreshAbandoned, material.error());
  }
  // 6. Admission.
  qorv_protocol::ServerConfigFields configuration = context.configuration_template;
  // Epoch 0 means there is no journal position to announce, and the template's values stay. With
  // epoch 3 and last sequence 40 the client is told position 40 of epoch 3.
  if (context.journal_epoch != 0) {
    configuration.elimination_epoch = saturating_int64(context.journal_epoch);
    configuration.elimination_cursor = saturating_int64(context.last_journal_sequence);
  }
  // The ticket moves in here, so from now on `prepared` holds the secrets and `fresh` must not be
  // retired in its place.
  PreparedOfficialFreshServerSession prepared(*client_id, *token, std::move(*material), std::move(fresh->ticket),
                                              configuration, context.source);
  auto admitted =
      admission.sessions.admit_fresh(host, admission.authority, std::move(prepared), context.inventory,
                                     admission.parties, {.now = *now, .nonce = nonce, .source = context.source});
  if (!admitted) {
    // The reason is copied first because the recovery path moves the error away. Only the two
    // operator refusals are answered with a datagram; the others are just reported to the caller.
    const OfficialFreshAdmissionRefusal refusal = admitted.error().reason();
    if (refusal == OfficialFreshAdmissionRefusal::OperatorSessionActive ||
        refusal == OfficialFreshAdmissionRefusal::OperatorReconnectLeaseActive) {
      const std::uint8_t hint = refusal == OfficialFreshAdmissionRefusal::OperatorSessionActive ? 0 : 1;
      return respond_recovery_reset(host, std::move(admitted.error()).into_prepared(), context.source, hint);
    }
    OfficialHandshakeResponse response = failed(response_code::kFreshRefused);
    response.reason = static_cast<std::uint32_t>(refusal);
    response.refusal = refusal;
    response.config_error = admitted.error().config_error();
    response.ticket_refusal = admitted.error().ticket_refusal();
    // Retired last, after the configuration error and ticket refusal have been read from the same
    // object.
    admitted.error().retire(host);
    return response;
  }
  // 7. The number is used; the slot's ingress record and elimination stream
  // belong to the new session from here.
  ++next_client_number_;
  const OfficialPeerSnapshot& peer = *admitted;
  context.ingress.adopt_admitted_session(peer.generation, peer.slot, peer.player_slot);
  // The cursor opens at the sequence just placed in the configuration. With a last sequence of 40,
  // everything up to 40 counts as delivered and acknowledged, so the new session does not start
  // with older eliminations outstanding.
  EliminationStreamCursor& cursor = context.ingress.elimination_cursor(peer.slot);
  cursor.open(peer.generation, peer.slot, peer.player_slot, context.journal_epoch);
  cursor.last_delivered = context.last_journal_sequence;
  cursor.last_acknowledged = context.last_journal_sequence;
  // 8. Bootstrap.
  OfficialHandshakeResponse response =
      send_bootstrap(admission.sessions, host, {peer.generation, peer.slot, context.source});
  // If the send failed, the session stays admitted and the client number stays used. The response
  // then carries the failure and no sent kind.
  if (response.sent()) response.sent_kind = sent_kind::kFreshAdmitted;
  return response;
}

OfficialHandshakeResponse OfficialHandshakeResponder::retransmit_bootstrap(
    OfficialServerSessions& sessions, qorv_host_api::ProductHost& host,
    const AuthenticatedOfficialHandshakeRoute::Retransmission& route) {
  const auto not_sent = [](std::uint32_t detail) {
    return with_detail(failed(response_code::kRetransmissionNotSent), detail);
  };
  // 1. An active session of that slot and generation.
  EstablishedOfficialPeerSession* record = sessions.established(route.generation, route.slot);
  if (record == nullptr) return not_sent(retransmission_detail::kSessionGone);
  // 2. Not again within 250 ms, unless a refresh is pending.
  if (!record->configuration_refresh_pending && record->configuration_timer.seconds == 0 &&
      record->configuration_timer.nanoseconds < kConfigurationRetryNanoseconds) {
    // A timer at 0 s and 100,000,000 ns stops here. At 0 s and 250,000,000 ns, or at 1 s and 0 ns,
    // the bootstrap goes out again. This test comes before the charge, so a hello that is too
    // early costs no message.
    return not_sent(retransmission_detail::kTooSoon);
  }
  // 3. One message from the bucket when asked.
  if (route.charge && !record->try_charge_message()) return not_sent(retransmission_detail::kBucketEmpty);
  // 4. Timers.
  record->silence = {};
  // Both timers and the pending flag are reset before the destination is looked up and the send is
  // tried, so an attempt that fails also starts a new wait.
  record->configuration_timer = {};
  record->configuration_refresh_pending = false;
  // 5. Re-send.
  if (!record->bootstrap_destination) return not_sent(retransmission_detail::kNoDestination);
  // Goes to the destination stored in the session, not to an address taken from the hello that
  // asked for the repeat.
  OfficialHandshakeResponse response = send_bootstrap(sessions, host, *record->bootstrap_destination);
  if (response.sent()) response.sent_kind = sent_kind::kBootstrapRetransmitted;
  return response;
}

// Refresh and reconnect share this path and differ in their checks and codes. What a failure must
// undo depends on how far it got: before take_session, `drop` retires the handshake; after it,
// `give_back` also restores the session; once the new keys exist, `abandon` takes the session back
// out of the prepared refresh. Using the wrong one would lose the running session or leave secrets
// behind.
OfficialHandshakeResponse OfficialHandshakeResponder::rekey(
    community_security::OfficialCommunityServerSecurity& admission, qorv_host_api::ProductHost& host,
    std::unique_ptr<AuthenticatedOfficialHandshakeRoute::Rekey> route, bool reconnect,
    const OfficialResponderContext& context) {
  OfficialServerSessions& sessions = admission.sessions;
  const std::uint8_t refused_code = reconnect ? response_code::kReconnectRefused : response_code::kRefreshRefused;
  const std::uint32_t generation = route->generation;
  const std::uint8_t slot = route->slot;
  official_handshake::AuthenticatedOfficialHandshake& handshake = route->handshake;
  auto drop = [&](OfficialHandshakeResponse response) {
    handshake.retire(host);
    return response;
  };
  // Builds the response and cleans up nothing. Until the handshake is consumed, wrap it in `drop`
  // or `give_back`.
  auto refused = [&](std::uint32_t reason, std::uint32_t detail = 0) {
    OfficialHandshakeResponse response = with_detail(failed(refused_code), detail);
    response.reason = reason;
    return response;
  };

  // 1. The slot's elimination stream belongs to this session.
  if (slot >= kOfficialSessionSlots) return drop(failed(response_code::kNoStream));
  // The slot is used as an index only after the range check above. The cursor must be open for
  // this very generation, so a route to an earlier session of the same slot is refused.
  const EliminationStreamCursor& cursor = context.ingress.elimination_cursor(slot);
  if (cursor.epoch == 0 || cursor.session_slot != slot || cursor.generation != generation) {
    return drop(failed(response_code::kNoStream));
  }
  // 2. A reconnect checks its lease against the clock.
  SessionSeconds now{};
  if (reconnect) {
    const auto clock = handshake_session_time(admission, context.monotonic_nanoseconds);
    if (!clock) return drop(with_detail(failed(response_code::kClock), clock.error()));
    now = *clock;
  }
  // 3. The new token.
  const auto token = fresh_session_token(host, sessions);
  // The token is drawn while the session is still in its slot, so a failure needs no restore and
  // the session's current token is among those avoided.
  if (!token) return drop(token_failure(token.error()));
  // 4. The session, taken out of its slot until the re-key ends.
  if (reconnect) {
    // Detail 0 means that the entry or its occupant is gone, and detail 2 that the session is
    // still established. A reconnect needs an occupant that is leased, not active.
    if (sessions.peers().find(generation, slot) == nullptr || sessions.occupant(generation, slot) == nullptr) {
      return drop(refused(rekey_reason::kNoReconnectable, 0));
    }
    if (sessions.established(generation, slot) != nullptr) return drop(refused(rekey_reason::kNoReconnectable, 2));
  } else if (sessions.established(generation, slot) == nullptr) {
    return drop(refused(rekey_reason::kNoActiveSession));
  }
  auto taken =
      sessions.take_session(generation, slot, reconnect ? OfficialRekeyKind::Reconnect : OfficialRekeyKind::Refresh);
  if (!taken) return drop(refused(reconnect ? rekey_reason::kNoReconnectable : rekey_reason::kNoActiveSession));
  // From here the slot is without its session, so each refusal up to the key preparation has to go
  // through this, or the session would not return.
  auto give_back = [&](OfficialHandshakeResponse response) {
    sessions.restore_session(std::move(*taken));
    return drop(response);
  };
  // 5. A refresh pays one message.
  if (!reconnect && !taken->try_charge_message()) return give_back(refused(rekey_reason::kBucketEmpty));
  // 6. The hello names the session by its current token.
  const auto same_token = presents_token(host, handshake, taken->server.session_token());
  // A host that could not compare is kept apart from a token that did not match, so the caller can
  // tell a local failure from a wrong client.
  if (!same_token) {
    OfficialHandshakeResponse response = refused(rekey_reason::kHostComparison);
    response.crypto_error = same_token.error();
    return give_back(response);
  }
  if (!*same_token) return give_back(refused(rekey_reason::kIdentity));
  // 7. A refresh comes from the session's own endpoint.
  if (!reconnect && !(handshake.source == taken->peer.source)) return give_back(refused(rekey_reason::kSource));
  // 8. Newer than the last accepted client message: a replayed hello is not.
  const std::uint32_t last = taken->acknowledged_sequence();
  // The difference is taken modulo 2^32 and read as signed, so the order survives wrapping: after
  // 0xFFFFFFFE a hello numbered 3 is 5 ahead and passes. After 10, both 10 (difference 0) and 9
  // (difference -1) are refused. A last value of 0 skips the check.
  if (last != 0 && static_cast<std::int32_t>(handshake.sequence - last) <= 0) {
    return give_back(refused(rekey_reason::kSequence));
  }
  // 9. The lease still runs, and the hello is no replay of another.
  if (reconnect) {
    const auto lease = sessions.peers().prepare_reconnect(
        generation, slot, {.now = now, .nonce = handshake.nonce, .source = handshake.source});
    // Only success or failure is used. The lease error becomes the detail, so its numeric values
    // are part of what callers see.
    if (!lease) return give_back(refused(rekey_reason::kLease, static_cast<std::uint32_t>(lease.error())));
  }
  // 10. New keys: a fresh server key pair, salted with the session's
  // replacement bootstrap key.
  const qorv_protocol::SessionToken old_token = taken->server.session_token();
  // Consumes the handshake. That is why the failure branch restores the session directly and does
  // not call `give_back`, which would retire the handshake again.
  auto material = std::move(handshake).prepare_session(host, taken->server.keys().replacement_bootstrap_key());
  if (!material) {
    sessions.restore_session(std::move(*taken));
    OfficialHandshakeResponse response =
        refused(rekey_reason::kPreparation, static_cast<std::uint32_t>(preparation_detail(material.error())));
    response.handshake_error = material.error().error;
    return response;
  }
  // `prepared` now owns the running session together with its replacement, and `taken` is empty.
  // Aborting it is the way to get the running session back.
  PreparedOfficialActiveSessionRefresh prepared(std::move(*taken), std::move(*material));
  // Moves out of `prepared`, so it may run only once, and nothing may read `prepared` after it.
  auto abandon = [&](std::uint32_t detail) {
    sessions.restore_session(std::move(prepared).abort(host));
    return refused(rekey_reason::kAbandoned, detail);
  };
  // 11. The slot is still this session's; the token is new everywhere; a
  // refresh's endpoint is still the slot's; the new configuration holds.
  const OfficialPeerSnapshot* entry = sessions.peers().find(generation, slot);
  if (entry == nullptr) return abandon(abandon_detail::kSlotChanged);
  // The running session is out of its slot, so its old token is compared directly as well as
  // searching the table. A match would leave the old token valid for the new keys.
  if (*token == old_token || token_in_use(sessions, *token)) return abandon(abandon_detail::kTokenInUse);
  if (!reconnect && !(prepared.replacement().handshake.source == entry->source)) {
    return abandon(abandon_detail::kSourceChanged);
  }
  // Starts from the running session's configuration and replaces only what the re-key changes. The
  // elimination position comes from the live cursor, so the client resumes at the stream's present
  // place and not at the one from admission.
  qorv_protocol::ServerConfigFields configuration = prepared.running().server.configuration_template();
  configuration.elimination_epoch = saturating_int64(cursor.epoch);
  configuration.elimination_cursor = saturating_int64(cursor.position());
  configuration.session_token = *token;
  configuration.nonce = prepared.replacement().handshake.nonce;
  configuration.assigned_player_id = entry->player_slot;
  // Continues the session's own configuration sequence and skips zero on wrapping: after 4 comes
  // 5, and after 0xFFFFFFFF comes 1.
  configuration.sequence = next_nonzero(prepared.running().configuration_sequence);
  // Checked before the commit because the old session can still be restored here. After
  // commit_rekey there is no way back in this method.
  if (auto valid = qorv_protocol::ServerConfig::try_new(configuration); !valid) {
    OfficialHandshakeResponse response = abandon(abandon_detail::kConfiguration);
    response.config_error = valid.error();
    return response;
  }
  // 12. Commit: the slot takes the re-keyed record, its input stream starts
  // again, and the bootstrap answers.
  const OfficialPeerSnapshot peer = sessions.commit_rekey(
      host, std::move(prepared), reconnect ? OfficialRekeyKind::Reconnect : OfficialRekeyKind::Refresh, *token,
      configuration);
  // Uses the generation, slot and player slot of the snapshot that the commit returned, not those
  // of the route. It has to follow the commit, so that a refused re-key leaves the input stream
  // alone.
  context.ingress.begin_input_epoch(context.gameplay, peer.generation, peer.slot, peer.player_slot);
  OfficialHandshakeResponse response = send_bootstrap(sessions, host, {peer.generation, peer.slot, peer.source});
  // The re-key stands even when the send fails; the response then reports the failure without a
  // sent kind.
  if (response.sent()) response.sent_kind = reconnect ? sent_kind::kReconnected : sent_kind::kRefreshed;
  return response;
}

}  // namespace qorv_server::session::official_response
