/*
 * Decides what a handshake datagram is answered with, without changing a session. The hello is
 * decoded into an owner that wipes its identity text, then tried as a repeat of a pending
 * handshake, as a session token and as a join ticket. Each path finds the packet key that fits,
 * has the guard authenticate a copy of the hello under it, and turns the outcome into a route
 * naming a session by generation and slot, a challenge, a reset or nothing. Nothing means the
 * datagram is dropped. The handling entry point passes an answer on to the responder.
 */
#include "qorv_server/session/official_router.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_server/admission/ticket_wire.h"
#include "qorv_server/community_security.h"
#include "qorv_session/session_identity.h"
#include "veva_varu/panic.h"

namespace qorv_server::session::official_router {

namespace {

namespace response = official_response;
namespace handshake = official_handshake;
namespace ticket_wire = admission::ticket_wire;
using Answer = response::OfficialHandshakeAnswer;
using Route = response::AuthenticatedOfficialHandshakeRoute;

// The view borrows the text's memory and carries no terminator, so it must not outlive the text it
// was made from.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Wipes the decoded hello's identity text (a ticket or a token) through the
// host once the hello is done with.
void wipe_identity(qorv_host_api::PacketCrypto& host, qorv_protocol::HandshakeIdentity& identity) {
  // The wipe overwrites the object's raw bytes, which is valid just for a trivially copyable type.
  // For the same reason a moved-from identity still holds its full text and needs its own wipe.
  static_assert(std::is_trivially_copyable_v<qorv_protocol::HandshakeIdentity>);
  host.cleanse_secret(std::span(reinterpret_cast<std::uint8_t*>(&identity), sizeof(identity)));
}

// The decoded hello, its identity wiped whichever way the routing ends.
class DecodedHello {
 public:
  DecodedHello(qorv_host_api::PacketCrypto& host, qorv_protocol::OfficialHandshakeMessage message)
      : host_(host), message_(std::move(message)) {}
  // Copying is barred so that the identity has a single owner whose destructor wipes it. A plain
  // copy comes from copy(), and whoever asks for one must wipe it, as authenticate does.
  DecodedHello(const DecodedHello&) = delete;
  DecodedHello& operator=(const DecodedHello&) = delete;
  ~DecodedHello() { wipe_identity(host_, message_.identity); }

  const qorv_protocol::OfficialHandshakeMessage& message() const { return message_; }
  // A copy for the guard, which consumes what it is given.
  qorv_protocol::OfficialHandshakeMessage copy() const { return message_; }

 private:
  // Used by the destructor, so the host must outlive the hello.
  qorv_host_api::PacketCrypto& host_;
  qorv_protocol::OfficialHandshakeMessage message_;
};

// Runs the guard on a copy of the hello, whose identity text is wiped after.
handshake::OfficialHandshakeAuthentication authenticate(qorv_host_api::PacketCrypto& host,
                                                        const handshake::OfficialServerHandshakeGuard& guard,
                                                        qorv_session::HandshakeKey packet_key,
                                                        const source_admission::DatagramSourceKey& source,
                                                        std::uint64_t cookie_window, const DecodedHello& hello) {
  // Moving this copy into the guard leaves the identity bytes in place here, so they are wiped
  // after the call whatever the outcome was.
  qorv_protocol::OfficialHandshakeMessage copy = hello.copy();
  auto outcome = guard.authenticate(host, packet_key, source, cookie_window, std::move(copy));
  wipe_identity(host, copy.identity);
  // A variant without a value would make the later get_if calls miss and std::get throw, so it is
  // stopped here.
  if (outcome.valueless_by_exception()) {
    veva_varu::panic("handshake guard publishes exactly one outcome");
  }
  return outcome;
}

// What an outcome that did not authenticate becomes: a challenge or a
// "BUILD_MISMATCH" reset; every other rejection is dropped.
std::optional<Answer> unauthenticated(handshake::OfficialHandshakeAuthentication& outcome) {
  // Callers come here after finding no authenticated handshake in the outcome, which leaves a
  // challenge or a rejection. That is what makes the std::get below valid.
  if (auto* challenge = std::get_if<handshake::OfficialAddressChallenge>(&outcome)) return Answer(*challenge);
  const auto& rejection = std::get<handshake::OfficialHandshakeRejection>(outcome);
  // The reset quotes the client's nonce and a proof, so a catalogue mismatch lacking either one is
  // dropped like the other rejections.
  if (rejection.kind == handshake::OfficialHandshakeRejection::Kind::CatalogueMismatch && rejection.nonce &&
      rejection.reset_proof) {
    return Answer(response::OfficialBuildMismatchReset{*rejection.nonce, *rejection.reset_proof});
  }
  return std::nullopt;
}

// Host-compared equality of the recorded identity and the hello's; none
// when the host's comparison failed.
std::optional<bool> same_identity(qorv_host_api::PacketCrypto& host,
                                  const qorv_session::OfficialSessionIdentity& recorded,
                                  const qorv_protocol::HandshakeIdentity& presented) {
  const auto wire = recorded.wire();
  // The two kinds are different enums, so each is reduced to whether it is a reconnect token
  // before they are compared.
  const bool same_kind = (wire.kind == qorv_session::OfficialSessionIdentity::Kind::ReconnectToken) ==
                         (presented.kind() == qorv_protocol::HandshakeIdentity::Kind::ReconnectToken);
  // A differing kind or length is a plain mismatch and needs no host call. False means "not the
  // same", while nullopt is kept for a failed comparison, and the caller treats the two
  // differently.
  if (!same_kind || wire.text.size() != presented.as_str().size()) return false;
  const auto equal = host.constant_time_equal(bytes_of(wire.text), bytes_of(presented.as_str()));
  if (!equal) return std::nullopt;
  return *equal;
}

// Step 3: a repeat of an admitting (or re-keying) hello whose session still
// retains the key that authenticated it, i.e. the client has not opened a
// sealed packet yet. Nothing when no session matches; a dropped hello when
// one matches but the hello is not its exact repeat.
struct RetransmissionMatch {
  bool matched = false;
  std::optional<Answer> answer;
};

// Cheap public fields narrow the search first: state, source, nonce, retained key and key share.
// The identity comparison and the guard run just for a session that passes them all.
RetransmissionMatch retransmission_match(qorv_host_api::ProductHost& host,
                                         community_security::OfficialCommunityServerSecurity& admission,
                                         const DecodedHello& hello, const source_admission::DatagramSourceKey& source,
                                         std::uint64_t cookie_window) {
  const auto& message = hello.message();
  const auto key_share = qorv_session::X25519PublicKey::try_from_wire(message.client_key_share.as_str());
  // A key share that does not parse matches no session, so routing goes on to the token or ticket
  // step.
  if (!key_share) return {};
  OfficialServerSessions& sessions = admission.sessions;
  for (const OfficialPeerSnapshot& entry : sessions.peers().entries()) {
    if (entry.state != OfficialPeerState::Active || !(entry.source == source) || entry.nonce != message.nonce) continue;
    const EstablishedOfficialPeerSession* record = sessions.established(entry.generation, entry.slot);
    // Once the session has given up its admission key there is nothing to authenticate a repeat
    // with, so the entry is passed over.
    if (record == nullptr || !record->server.admission_packet_key()) continue;
    if (record->server.client_public_key() != *key_share) continue;
    const auto same = same_identity(host, record->server.identity(), message.identity);
    // When the host cannot compare, the hello is dropped here as matched. Falling through would
    // let it be treated as a new join or refresh.
    if (!same) return {true, std::nullopt};
    if (!*same) continue;

    // The first such session ends the search.
    auto outcome = authenticate(host, admission.guard, record->server.admission_packet_key()->bytes(), source,
                                cookie_window, hello);
    auto* authenticated = std::get_if<handshake::AuthenticatedOfficialHandshake>(&outcome);
    if (authenticated == nullptr) return {true, unauthenticated(outcome)};
    // Authentication alone is not enough: the sequence and nonce must also be those the session
    // was made from.
    const bool repeat = record->repeats_handshake(authenticated->sequence, authenticated->nonce);
    // The answer resends the existing session's bootstrap, so the newly derived handshake is wiped
    // instead of passed on.
    authenticated->retire(host);
    if (!repeat) return {true, std::nullopt};
    // The flag is false here, where the retained admission key authenticated the hello.
    // route_token passes true, having used the replacement bootstrap key.
    return {true, Answer(Route::bootstrap_retransmission(entry.generation, entry.slot, false))};
  }
  return {};
}

// Step 4: a hello that names a session by its token.
std::optional<Answer> route_token(qorv_host_api::ProductHost& host,
                                  community_security::OfficialCommunityServerSecurity& admission,
                                  const DecodedHello& hello, const source_admission::DatagramSourceKey& source,
                                  std::uint64_t cookie_window) {
  const auto token = qorv_protocol::SessionToken::try_new(hello.message().identity.as_str());
  if (!token) return std::nullopt;
  OfficialServerSessions& sessions = admission.sessions;
  // Every occupied entry is compared; the scan never stops at a match.
  std::optional<std::pair<std::uint32_t, std::uint8_t>> matched;
  // One failed comparison voids the whole scan, even if another entry matched, because the result
  // would be incomplete.
  bool host_failed = false;
  for (const OfficialPeerSnapshot& entry : sessions.peers().entries()) {
    if (entry.vacant()) continue;
    const EstablishedOfficialPeerSession* record = sessions.occupant(entry.generation, entry.slot);
    if (record == nullptr) continue;
    auto presented = token->to_bytes();
    auto held = record->server.session_token().to_bytes();
    const auto equal = host.constant_time_equal(presented, held);
    // to_bytes gave this pass its own copies of both tokens, so they are wiped on each pass,
    // before the result is looked at.
    host.cleanse_secret(presented);
    host.cleanse_secret(held);
    if (!equal) {
      host_failed = true;
    } else if (*equal) {
      matched = std::pair{entry.generation, entry.slot};
    }
  }
  if (host_failed || !matched) return std::nullopt;
  const auto [generation, slot] = *matched;
  const EstablishedOfficialPeerSession* record = sessions.occupant(generation, slot);
  const OfficialPeerSnapshot* entry = sessions.peers().find(generation, slot);
  if (record == nullptr || entry == nullptr) return std::nullopt;

  // The token merely selects the session. The hello must still authenticate under the replacement
  // bootstrap key that this session's key schedule holds.
  auto outcome = authenticate(host, admission.guard, record->server.keys().replacement_bootstrap_key(), source,
                              cookie_window, hello);
  auto* authenticated = std::get_if<handshake::AuthenticatedOfficialHandshake>(&outcome);
  if (authenticated == nullptr) return unauthenticated(outcome);
  if (entry->state == OfficialPeerState::Leased) {
    // A reconnect may come from anywhere.
    return Answer(Route::reconnect(std::move(*authenticated), generation, slot));
  }
  // An active session is refreshed only from its own endpoint.
  if (!(source == entry->source) || sessions.session(generation, slot) == nullptr) {
    authenticated->retire(host);
    return std::nullopt;
  }
  // The session was already built from this very hello, so its bootstrap is sent again. Treating
  // it as a refresh would re-key the session a second time.
  if (record->repeats_handshake(authenticated->sequence, authenticated->nonce)) {
    authenticated->retire(host);
    return Answer(Route::bootstrap_retransmission(generation, slot, true));
  }
  return Answer(Route::active_refresh(std::move(*authenticated), generation, slot));
}

// Step 5: a fresh join with a ticket.
std::optional<Answer> route_ticket(qorv_host_api::ProductHost& host,
                                   community_security::OfficialCommunityServerSecurity& admission,
                                   const DecodedHello& hello, const source_admission::DatagramSourceKey& source,
                                   std::int64_t session_seconds, std::uint64_t cookie_window) {
  // Expired tickets leave the authority first, so the inspection below works on the current set.
  admission.authority.drop_expired(session_seconds);
  const std::string_view text = hello.message().identity.as_str();
  // Just the yes or no of this parse matters: the parsed identity is wiped at once, and the raw
  // text is what gets inspected.
  if (auto identity = qorv_session::OfficialSessionIdentity::try_admission_ticket(text)) {
    identity->retire(host);
  } else {
    return std::nullopt;
  }
  auto ticket = ticket_wire::inspect(host, admission.authority, admission.context, text, session_seconds);
  if (!ticket) return std::nullopt;
  auto outcome = authenticate(host, admission.guard, ticket->packet_key().bytes(), source, cookie_window, hello);
  auto* authenticated = std::get_if<handshake::AuthenticatedOfficialHandshake>(&outcome);
  if (authenticated == nullptr) {
    // Until authentication succeeds the ticket belongs to this function and must be wiped here. On
    // success it moves into the fresh route together with the handshake. It is not consumed yet;
    // that happens when the session is admitted.
    ticket->retire(host);
    return unauthenticated(outcome);
  }
  auto fresh = std::make_unique<response::AuthenticatedOfficialFreshHandshake>(
      response::AuthenticatedOfficialFreshHandshake{std::move(*authenticated), std::move(*ticket)});
  return Answer(Route::fresh(std::move(fresh)));
}

}  // namespace

std::optional<Answer> route_handshake(qorv_host_api::ProductHost& host,
                                      community_security::OfficialCommunityServerSecurity& admission,
                                      std::span<const std::uint8_t> datagram,
                                      const source_admission::DatagramSourceKey& source,
                                      std::uint64_t monotonic_nanoseconds) {
  // 1. Decode.
  auto decoded = qorv_protocol::OfficialHandshakePacketCodec::decode(datagram);
  if (!decoded) return std::nullopt;
  // From here on each return wipes the decoded identity through the destructor.
  const DecodedHello hello(host, std::move(*decoded));
  // 2. The lane's clock and the cookie window.
  const auto now = response::handshake_session_time(admission, monotonic_nanoseconds);
  if (!now) return std::nullopt;
  const std::uint64_t cookie_window = admission.cookie_window(monotonic_nanoseconds);
  // 3. A repeat of a hello whose bootstrap is still pending.
  if (auto repeat = retransmission_match(host, admission, hello, source, cookie_window); repeat.matched) {
    return std::move(repeat.answer);
  }
  // 4. A session token; 5. a join ticket.
  if (hello.message().identity.kind() == qorv_protocol::HandshakeIdentity::Kind::ReconnectToken) {
    return route_token(host, admission, hello, source, cookie_window);
  }
  // Clamped before the cast, since a larger value would turn negative: 2^63 seconds becomes 2^63 -
  // 1.
  const std::int64_t seconds = static_cast<std::int64_t>(
      std::min<std::uint64_t>(now->seconds, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return route_ticket(host, admission, hello, source, seconds, cookie_window);
}

std::optional<RoutedHandshake> handle_handshake(qorv_host_api::ProductHost& host,
                                                community_security::OfficialCommunityServerSecurity& admission,
                                                std::span<const std::uint8_t> datagram,
                                                official_response::OfficialHandshakeResponder& responder,
                                                const official_response::OfficialResponderContext& context) {
  auto answer = route_handshake(host, admission, datagram, context.source, context.monotonic_nanoseconds);
  if (!answer) return std::nullopt;
  // Taken before the answer is moved into the responder.
  const auto head = official_response::head_of(*answer);
  return RoutedHandshake{head, responder.respond(admission, host, std::move(*answer), context)};
}

}  // namespace qorv_server::session::official_router
