/*
 * Runs the client end of an encrypted datagram session: a handshake under a bootstrap key, then
 * sealed traffic, then a reconnect when the server falls silent. update drives one frame in a
 * fixed order: timers, receiving, the silence check, a due hello, then the sealed sends. pending_
 * and session_ take turns: take_bootstrap turns a pending handshake into a session, and
 * recover_from_silence turns a silent session back into a pending handshake. hello_sequence_
 * carries the client's message numbering across both changes, while recovery_ holds the time,
 * packet and attempt counts of the handshake under way.
 */
#include "qorv_client/network/official.h"

#include <algorithm>
#include <string>

#include "qorv_client_network/replication/receiver.h"
#include "qorv_host_api/product_host.h"
#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/server_replication_packet_kind.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_session/client_input_composer.h"
#include "qorv_session/length_framing.h"
#include "veva_varu/int_math.h"

namespace qorv_client::network {

namespace {

namespace qp = qorv_protocol;
namespace qs = qorv_session;
namespace cn = qorv_client_network;
namespace hs = qorv_client_network::session;
using qorv_host_api::DatagramEndpoint;
using qorv_host_api::DatagramPoll;
using Failure = OfficialClientFailure;

std::unexpected<Failure> step_failed(std::string_view step) {
  Failure failure = Failure::of(Failure::Kind::StepFailed);
  failure.step = step;
  return std::unexpected(failure);
}
std::unexpected<Failure> event_failure(cn::EventPushResult result) {
  Failure failure = Failure::of(Failure::Kind::EventQueue);
  failure.event = result;
  return std::unexpected(failure);
}
std::unexpected<Failure> transport_failure(const qorv_host_api::HostNetworkError& error) {
  Failure failure = Failure::of(Failure::Kind::Transport);
  failure.transport = error;
  return std::unexpected(failure);
}

// Only 0 and 1 have a text. Any other number, such as 2, gives nullopt, and the lobby command then
// goes out without a team.
std::optional<qp::ProtocolText<32>> team_text(std::uint8_t team) {
  if (team == 0) return qp::ProtocolText<32>::try_new("team-a");
  if (team == 1) return qp::ProtocolText<32>::try_new("team-b");
  return std::nullopt;
}

// The comparison takes constant time, so its duration does not tell how much of a token matched. A
// comparison the host could not make counts as unequal.
bool same_token(qorv_host_api::PacketCrypto& host, const qp::SessionToken& a, const qp::SessionToken& b) {
  const auto equal = host.constant_time_equal(qs::text_part(a.as_str()), qs::text_part(b.as_str()));
  return equal.has_value() && *equal;
}

}  // namespace

std::string error_text(const OfficialClientFailure& failure) {
  switch (failure.kind) {
    case Failure::Kind::Transport: return "official client transport failed";
    case Failure::Kind::EventQueue: return "official client event queue refused an event";
    case Failure::Kind::InputHistory: return "official client input history: " + std::string(qp::message(failure.input));
    case Failure::Kind::HandshakeValue: return "official client handshake value refused";
    case Failure::Kind::Codec: return "official client hello does not encode";
    case Failure::Kind::StepFailed: return "official client step failed: " + std::string(failure.step);
  }
  // Reached only when kind holds a value outside the listed cases; the switch has no default.
  return "official client failed";
}

std::string_view state_name(OfficialClientState state) {
  switch (state) {
    case OfficialClientState::Bootstrapping: return "bootstrapping";
    case OfficialClientState::Established: return "established";
    case OfficialClientState::Reconnecting: return "reconnecting";
    case OfficialClientState::Failed: return "failed";
    case OfficialClientState::Ended: return "ended";
  }
  return "unknown";
}

OfficialRenderedClient::OfficialRenderedClient(const DatagramEndpoint& server, std::uint64_t first,
                                               std::uint64_t second)
    : server_(server),
      first_(first),
      second_(second),
      receiver_(std::make_unique<cn::replication::OfficialSnapshotReceiver>()),
      received_(std::make_unique<qorv_host_api::ReceivedDatagram>()) {}

OfficialRenderedClient::~OfficialRenderedClient() = default;

// Leaves the client with a pending handshake in phase 0 and sends nothing; the hello goes out from
// update. A refused ticket comes back as HandshakeValue, a failed random draw as Transport and an
// attempt that cannot begin as StepFailed, and in each case no client is made.
std::expected<std::unique_ptr<OfficialRenderedClient>, OfficialClientFailure> OfficialRenderedClient::try_new(
    qorv_host_api::ProductHost& host, const DatagramEndpoint& server,
    const std::optional<qp::RequestedSession>& requested_session, std::string_view join_ticket,
    std::span<const std::uint8_t, cn::kPacketKeyBytes> packet_key, std::uint64_t first, std::uint64_t second,
    std::optional<qp::ShipCatalogueIdentity> ship_catalogue) {
  auto identity = qs::OfficialSessionIdentity::try_admission_ticket(join_ticket);
  if (!identity) return std::unexpected(Failure::of(Failure::Kind::HandshakeValue));
  std::array<std::uint8_t, qp::HandshakeNonce::kBytes> nonce_bytes{};
  if (auto drawn = host.secure_random(nonce_bytes); !drawn) {
    // Until the move into the attempt below, this function is the identity's only owner, so
    // leaving early means retiring it here.
    identity->retire(host);
    return transport_failure(drawn.error());
  }
  auto attempt = hs::OfficialClientHandshakeAttempt::begin(host, qp::HandshakeNonce::from_bytes(nonce_bytes),
                                                           std::move(*identity), ship_catalogue);
  if (!attempt) return step_failed("begin handshake");

  std::unique_ptr<OfficialRenderedClient> client(new OfficialRenderedClient(server, first, second));
  client->requested_session_ = requested_session;
  client->ship_catalogue_ = ship_catalogue;
  client->pending_.emplace(PendingOfficialHandshake{.bootstrap_key = {}, .attempt = std::move(*attempt), .phase = 0});
  // The pending handshake holds its own copy of the key, which drop_pending wipes; the caller's
  // span is not needed after this call.
  std::ranges::copy(packet_key, client->pending_->bootstrap_key.begin());
  // send_hello sends a fresh hello only while recovery_ is active, so the first connection needs
  // this start as much as a reconnect does.
  client->recovery_.start(recovery_phase::kSecureBootstrap, 0.0f);
  return client;
}

// The order of the tests matters. A session outranks everything, then a reset reason, and only
// then does a pending handshake count, with the recovery phase telling a first connection from a
// reconnect. What is left, such as a handshake dropped after its last attempt, is Failed.
OfficialClientState OfficialRenderedClient::state() const {
  if (session_) return OfficialClientState::Established;
  if (reset_reason_) return OfficialClientState::Ended;
  if (pending_ && !recovery_.failed()) {
    return recovery_.phase() == recovery_phase::kTrafficLoss ? OfficialClientState::Reconnecting
                                                              : OfficialClientState::Bootstrapping;
  }
  return OfficialClientState::Failed;
}

// Saturates, so a long run of errors stays at the largest count and does not wrap round to zero.
void OfficialRenderedClient::count_transport_error() {
  transport_errors_ = veva_varu::saturating_add(transport_errors_, std::uint64_t{1});
}

// The attempt and the key are wiped while they still exist; resetting pending_ first would leave
// nothing to hand to the host. Calling this with no handshake pending does nothing.
void OfficialRenderedClient::drop_pending(qorv_host_api::ProductHost& host) {
  if (!pending_) return;
  pending_->attempt.retire(host);
  host.cleanse_secret(pending_->bootstrap_key);
  pending_.reset();
}

void OfficialRenderedClient::drop_session(qorv_host_api::ProductHost& host) {
  if (!session_) return;
  session_->keys.retire(host);
  session_.reset();
}

// The destructor is given no host, so this is the call that retires keys and handshake secrets
// through one before the client is dropped. It may be repeated, since both drops check for an
// empty state.
void OfficialRenderedClient::retire_state(qorv_host_api::ProductHost& host) {
  drop_pending(host);
  drop_session(host);
}

// Ends the client for good as far as these methods go: none of them clears reset_reason_, and
// update sends no hello while it is set. Both callers run with a handshake pending, so there is no
// session to drop.
void OfficialRenderedClient::end(qorv_host_api::ProductHost& host, std::string_view reason) {
  reset_reason_ = reason;
  recovery_.clear();
  drop_pending(host);
}

// The two times serve different ends: delta reaches only the input history, while link_seconds
// moves the silence, heartbeat, lobby and resend timers. The first failing step ends the frame,
// and the steps after it do not run.
std::expected<OfficialRenderedClient::FrameResult, OfficialClientFailure> OfficialRenderedClient::update(
    qorv_host_api::ProductHost& host, cn::RenderedNetworkEventQueue& events, const RenderedNetworkCommands& commands,
    float delta, float link_seconds) {
  // A negative or NaN frame time counts as none.
  const float d = delta > 0.0f ? delta : 0.0f;
  advance_timers(link_seconds > 0.0f ? link_seconds : 0.0f);
  if (auto received = receive(host, events); !received) return std::unexpected(received.error());
  // Judged after receiving on purpose. A long frame can push silence_seconds past the limit while
  // the server's packets still wait in the socket; taking them first sets the timer back to zero
  // and spares a needless reconnect.
  if (session_ && session_->silence_seconds >= kSilenceSeconds) {
    if (auto recovered = recover_from_silence(host); !recovered) return std::unexpected(recovered.error());
  }
  // Both recover_from_silence and take_challenge set resend_seconds_ to zero, so a reconnect hello
  // or the answer to a challenge leaves in the same frame.
  if (pending_ && !reset_reason_ && resend_seconds_ <= 0.0f) {
    if (auto sent = send_hello(host); !sent) return std::unexpected(sent.error());
  }
  FrameResult result;
  // The session may be only moments old: a bootstrap taken by receive above already lets this
  // frame send sealed messages.
  if (session_) {
    if (auto sent = send_sealed(host, commands, d, result); !sent) return std::unexpected(sent.error());
  }
  return result;
}

// resend_seconds_ counts down and may go below zero, as update tests for zero or less. The session
// timers count up from their last reset and are compared with their limits where they are used.
void OfficialRenderedClient::advance_timers(float delta) {
  recovery_.advance(delta);
  resend_seconds_ -= delta;
  if (!session_) return;
  session_->silence_seconds += delta;
  session_->heartbeat_seconds += delta;
  session_->lobby_seconds += delta;
}

// Takes waiting datagrams until the socket is empty, the poll limit is reached or the event queue
// is full. A failure from handling a datagram is returned at once and leaves the rest for a later
// frame.
OfficialRenderedClient::Result OfficialRenderedClient::receive(qorv_host_api::ProductHost& host,
                                                               cn::RenderedNetworkEventQueue& events) {
  auto& received = *received_;
  for (std::size_t polls = 0; polls < kMaxPolls; ++polls) {
    // Checked before polling, so a datagram that could not be queued stays in the socket; once
    // polled, a refused push would be a failure. One free slot is enough, because a datagram leads
    // to at most one event.
    if (events.size() >= cn::RenderedNetworkEventQueue::kCapacity) break;
    const auto polled = host.poll_datagram(received);
    if (!polled) {
      // A socket error (ENOBUFS, an unreachable network) ends this frame's
      // receiving; the silence rule judges the server.
      count_transport_error();
      break;
    }
    if (*polled == DatagramPoll::NothingWaiting) break;
    if (*polled == DatagramPoll::Skipped) continue;  // one odd datagram taken
    // Without an address and a port the sender cannot be compared with the server.
    if (received.sender_port == 0 || !received.sender_address) continue;
    const auto source = DatagramEndpoint::try_new(*received.sender_address, received.sender_port);
    // The host decides whether two endpoints are the same peer, in place of a plain comparison.
    // Datagrams from anyone else are dropped here, before they can count as inbound traffic.
    if (!source || !host.resolve_equivalent_peer(server_, *source)) continue;
    recovery_.count_inbound();
    if (auto taken = take_datagram(host, events, received.payload()); !taken) return taken;
  }
  return {};
}

// Routes by state first and by shape second. A session takes sealed datagrams and nothing else, so
// a reset that arrives in the clear cannot end it. A pending handshake tries a challenge, then
// anything shaped like a bootstrap, and leaves the remainder to the reset decoder.
OfficialRenderedClient::Result OfficialRenderedClient::take_datagram(qorv_host_api::ProductHost& host,
                                                                     cn::RenderedNetworkEventQueue& events,
                                                                     std::span<const std::uint8_t> datagram) {
  if (session_ && hs::begins_sealed(datagram)) return take_sealed(host, events, datagram);
  if (pending_) {
    if (qp::AddressChallengePacketCodec::decode(datagram)) {
      take_challenge(host, datagram);
      return {};
    }
    if (hs::bootstrap_shaped(datagram)) return take_bootstrap(host, events, datagram);
    return take_reset(host, datagram);
  }
  return {};
}

// A challenge the attempt does not accept changes neither the phase nor the timer, so the hello
// already scheduled keeps its time.
void OfficialRenderedClient::take_challenge(qorv_host_api::ProductHost& host, std::span<const std::uint8_t> datagram) {
  const auto challenge = qp::AddressChallengePacketCodec::decode(datagram);
  PendingOfficialHandshake& pending = *pending_;
  if (!challenge || !pending.attempt.accept_challenge(host, pending.bootstrap_key, *challenge)) return;
  // Phase 1 marks the next hello as an answer, which send_hello lets through without charging the
  // attempt budget.
  pending.phase = 1;
  resend_seconds_ = 0.0f;
}

// A datagram that does not decode, or a reset with an empty verdict, is ignored and the handshake
// goes on. Only a verified reset ends the client. An error from the check itself is returned as a
// failed step, named after the stage that failed.
OfficialRenderedClient::Result OfficialRenderedClient::take_reset(qorv_host_api::ProductHost& host,
                                                                  std::span<const std::uint8_t> datagram) {
  const auto reset = qp::SessionResetPacketCodec::decode(datagram);
  if (!reset) return {};
  const auto verdict = pending_->attempt.verify_reset(host, pending_->bootstrap_key, *reset);
  if (!verdict) {
    return step_failed(verdict.error() == hs::ResetProofFailure::Reset ? "authenticate reset"
                                                                        : "authenticate recovery hint");
  }
  if (*verdict) end(host, (*verdict)->ending_text());
  return {};
}

OfficialRenderedClient::Result OfficialRenderedClient::take_bootstrap(qorv_host_api::ProductHost& host,
                                                                      cn::RenderedNetworkEventQueue& events,
                                                                      std::span<const std::uint8_t> datagram) {
  auto opened = pending_->attempt.open_bootstrap(host, pending_->bootstrap_key, datagram);
  if (!opened) {
    // Other refusals leave the attempt pending, so a later bootstrap can still succeed. A
    // catalogue mismatch is final.
    if (opened.error() == hs::BootstrapRefusal::CatalogueMismatch) end(host, "BUILD_MISMATCH");
    return {};
  }
  drop_session(host);
  // Snapshot state of an earlier session must not mix with the new one, so the receiver starts
  // empty before the first sealed packet can reach it.
  receiver_->reset();
  // The server takes the admitting hello's sequence as the last one seen:
  // the first sealed message carries the next.
  session_.emplace(std::move(opened->keys), opened->server_key, opened->config, hello_sequence_);
  established_sessions_ = veva_varu::saturating_add(established_sessions_, std::uint64_t{1});
  // Clearing the counts gives a later silence a full attempt budget of its own.
  recovery_.clear();
  drop_pending(host);
  return push_configuration(events);
}

// Queues the configuration held in the session, encoded afresh, so one from the bootstrap and one
// from a sealed update reach the reader by the same path. The silence timer goes back to zero only
// once the event is queued; a refused push is returned as a failure.
OfficialRenderedClient::Result OfficialRenderedClient::push_configuration(cn::RenderedNetworkEventQueue& events) {
  const auto encoded = qp::ServerConfigPacketCodec::encode(session_->config);
  if (!encoded) return {};
  if (const auto pushed = events.push(cn::RenderedNetworkEventKind::Configuration, encoded->bytes());
      pushed != cn::EventPushResult::Queued) {
    return event_failure(pushed);
  }
  session_->silence_seconds = 0.0f;
  return {};
}

OfficialRenderedClient::Result OfficialRenderedClient::take_sealed(qorv_host_api::ProductHost& host,
                                                                   cn::RenderedNetworkEventQueue& events,
                                                                   std::span<const std::uint8_t> datagram) {
  OfficialSession& session = *session_;
  auto packet = hs::EstablishedServerPacket::open(host, session.keys.server_to_client(), session.server_key,
                                                  session.config.fields().session_token, datagram, session.inbound);
  // Dropped without touching silence_seconds. Only an accepted configuration or replication packet
  // resets that timer, so datagrams that do not open cannot keep a dead link looking alive.
  if (!packet.opened()) return {};
  const auto plaintext = packet.plaintext();
  if (!plaintext) return step_failed("missing plaintext");
  const auto is_config = qp::ServerConfigPacketCodec::has_message_kind(*plaintext);
  // A packet whose kind cannot be told goes to take_replication, which inspects it again and drops
  // what it does not know.
  const Result taken = packet.bootstrap() || (is_config && *is_config) ? take_configuration(host, events, *plaintext)
                                                                        : take_replication(events, *plaintext);
  // The result is kept in a variable so that the plaintext is wiped on success and on failure
  // alike. The plaintext belongs to the packet and must not be read after this.
  packet.cleanse(host);
  return taken;
}

// Replaces the session's configuration only if the new one has the same token, nonce and ship
// catalogue and a later sequence. Anything else is dropped silently and the held configuration
// stays.
OfficialRenderedClient::Result OfficialRenderedClient::take_configuration(qorv_host_api::ProductHost& host,
                                                                          cn::RenderedNetworkEventQueue& events,
                                                                          std::span<const std::uint8_t> plaintext) {
  OfficialSession& session = *session_;
  const auto decoded = qp::ServerConfigPacketCodec::decode(plaintext);
  if (!decoded) return {};
  const auto& held = session.config.fields();
  const auto& next = decoded->fields();
  if (!same_token(host, next.session_token, held.session_token)) return {};
  if (next.nonce.as_str() != held.nonce.as_str() || next.ship_catalogue != held.ship_catalogue) return {};
  // The signed difference keeps the order right when the 32-bit sequence wraps. With 0xFFFFFFFE
  // held, 1 gives 3 and is newer; with 5 held, 3 gives -2 and is dropped, and a repeated 5 gives 0
  // and is dropped too.
  if (static_cast<std::int32_t>(next.sequence - session.last_config_sequence) <= 0) return {};
  if (!decoded->shares_replication_epoch_with(session.config)) {
    // A new replication epoch: nothing of the old one is taken any more, and
    // the lobby choices made for it are dropped.
    session.replication_floor = session.replication_window.highest();
    session.elimination_floor = session.elimination_window.highest();
    receiver_->reset();
    session.preferred_ship_frame.reset();
    session.preferred_team.reset();
    session.ready.reset();
    session.elimination_news = false;
    // With nothing recorded as sent, the first pair of the new epoch differs from it and is
    // acknowledged without waiting for a heartbeat.
    session.acknowledged_pair_sent.reset();
  }
  // Must come after the checks above: held refers into session.config, and the epoch comparison
  // needs the old value.
  session.config = *decoded;
  session.last_config_sequence = next.sequence;
  return push_configuration(events);
}

OfficialRenderedClient::Result OfficialRenderedClient::take_replication(cn::RenderedNetworkEventQueue& events,
                                                                        std::span<const std::uint8_t> plaintext) {
  OfficialSession& session = *session_;
  const auto kind = qp::server_replication_packet_kind::inspect(plaintext);
  if (!kind) return {};
  const bool elimination = *kind == qp::ServerReplicationPacketKind::EliminationEvents;
  // Elimination events are checked against a window and floor of their own, so their sequences and
  // those of the other replication packets do not push each other out.
  const cn::replication::OfficialReceiveSession receive_session{
      session.config, elimination ? session.elimination_window : session.replication_window,
      elimination ? session.elimination_floor : session.replication_floor};
  const auto accepted = receiver_->accept_opened(receive_session, plaintext);
  // A packet the receiver refuses is neither queued nor counted as a sign of life.
  if (!accepted) return {};
  if (accepted->kind == cn::replication::AcceptedKind::EliminationEvents && accepted->elimination) {
    // Makes send_sealed acknowledge at its next run, even if the epoch and sequence pair has not
    // changed.
    session.elimination_news = true;
  }
  if (const auto pushed = events.push(cn::RenderedNetworkEventKind::Replication, plaintext);
      pushed != cn::EventPushResult::Queued) {
    return event_failure(pushed);
  }
  cn::replication::release_forwarded_event_buffers(*receiver_);
  session.silence_seconds = 0.0f;
  return {};
}

// Swaps the silent session for a pending handshake that proves itself with the session token and
// the replacement bootstrap key, where the first connection used the join ticket and the given
// packet key.
OfficialRenderedClient::Result OfficialRenderedClient::recover_from_silence(qorv_host_api::ProductHost& host) {
  OfficialSession& lost = *session_;
  // Everything the reconnect needs is made before the session is given up,
  // so a failure leaves the session as it was and the next frame tries again.
  std::array<std::uint8_t, qp::HandshakeNonce::kBytes> nonce_bytes{};
  if (auto drawn = host.secure_random(nonce_bytes); !drawn) {
    return transport_failure(drawn.error());
  }
  auto attempt = hs::OfficialClientHandshakeAttempt::begin(
      host, qp::HandshakeNonce::from_bytes(nonce_bytes),
      qs::OfficialSessionIdentity::reconnect_token(lost.config.fields().session_token), ship_catalogue_);
  if (!attempt) return step_failed("begin reconnect");

  PendingOfficialHandshake next{.bootstrap_key = {}, .attempt = std::move(*attempt), .phase = 0};
  // Copied out now because drop_session retires these keys.
  std::ranges::copy(lost.keys.replacement_bootstrap_key(), next.bootstrap_key.begin());
  // lost refers into session_, so the silence and the last sequence have to be read before
  // drop_session empties it.
  const float silence = lost.silence_seconds;
  // The server saw the lost session's messages up to the last one used: the
  // reconnect hello comes after it.
  hello_sequence_ = veva_varu::next_sequence_nonzero(lost.last_client_sequence);
  drop_session(host);
  drop_pending(host);
  pending_.emplace(std::move(next));
  resend_seconds_ = 0.0f;
  // Starts with the silence already measured, so a later failure reports the time since the last
  // accepted packet and not since the reconnect began.
  recovery_.start(recovery_phase::kTrafficLoss, silence);
  return {};
}

// Sends either a fresh hello, which costs one attempt, or the answer to a challenge, which is
// free. When no attempt is left it gives up, and that is reported as success: the caller learns of
// it from state() and health(), not from an error.
OfficialRenderedClient::Result OfficialRenderedClient::send_hello(qorv_host_api::ProductHost& host) {
  PendingOfficialHandshake& pending = *pending_;
  const bool answered = pending.phase == 1;
  if (!answered && !(recovery_.active() && recovery_.attempts() < OfficialRecovery::kMaxAttempts)) {
    // The attempt budget is spent.
    recovery_.record_failure();
    drop_pending(host);
    if (!qorv_host_api::log(host, qorv_host_api::kLogNotice, "network-recovery", recovery_.failure_line())) {
      return step_failed("log terminal recovery");
    }
    return {};
  }
  auto hello = pending.attempt.hello(host, pending.bootstrap_key, hello_sequence_, requested_session_);
  if (!hello) {
    switch (hello.error().kind) {
      case hs::HelloFailure::Kind::Prepare: return step_failed("prepare hello");
      case hs::HelloFailure::Kind::HandshakeValue:
        return std::unexpected(Failure::of(Failure::Kind::HandshakeValue));
      case hs::HelloFailure::Kind::Codec: {
        Failure failure = Failure::of(Failure::Kind::Codec);
        failure.codec = hello.error().codec;
        return std::unexpected(failure);
      }
    }
  }
  const bool sent = host.send_datagram(server_, hello->datagram()).has_value();
  // Wiped whether or not the socket took the datagram.
  hello->wipe(host);
  std::uint8_t index = 0;
  // An answer repeats the wait of the hello it belongs to, while a fresh hello moves on to the
  // next. The first hello has index 0 and waits 1 second, the second has index 1 and waits 2. An
  // answer given after the second finds attempts at 2, so its index is 1 and it waits 2 seconds as
  // well. Phase 0 makes the hello after an answer a counted one.
  if (answered) {
    pending.phase = 0;
    index = recovery_.attempts() == 0 ? 0 : static_cast<std::uint8_t>(recovery_.attempts() - 1);
  } else {
    index = recovery_.attempts();
    recovery_.count_attempt();
  }
  // A hello the socket refused has still used its attempt and still waits its turn, so a broken
  // network runs out of attempts too.
  if (sent) {
    recovery_.count_outbound();
  } else {
    count_transport_error();
  }
  resend_seconds_ = hello_wait_seconds(index);
  return {};
}

// Needs a session. False means the socket refused the datagram, which callers treat as not sent
// yet; an error means the message could not be encoded or sealed, and that ends the frame.
std::expected<bool, OfficialClientFailure> OfficialRenderedClient::send_control(
    qorv_host_api::ProductHost& host, const qp::ClientControlPacket::Body& body, std::string_view step) {
  OfficialSession& session = *session_;
  const auto& fields = session.config.fields();
  // The number is used up before anything can fail, so a retry carries a new one. The same counter
  // serves input packets and, after a loss, gives the reconnect hello its number.
  session.last_client_sequence = veva_varu::next_sequence_nonzero(session.last_client_sequence);
  const qp::ClientControlPacket packet{{session.last_client_sequence, fields.client_id, fields.session_token}, body};
  const auto encoded = qp::ClientControlPacketCodec::encode(packet);
  if (!encoded) return step_failed(step);
  const qs::OfficialPacketBinding binding{qs::OfficialPacketBinding::ClientToServer{fields.session_token}};
  const auto sealed = qs::OfficialPacketEnvelope::seal(host, session.keys.client_to_server(), session.send_counter,
                                                       binding, encoded->bytes());
  if (!sealed) return step_failed(step);
  if (!host.send_datagram(server_, sealed->datagram())) {
    count_transport_error();
    return false;
  }
  return true;
}

// Each message goes out as a datagram of its own: heartbeat, map status, lobby command,
// elimination acknowledgement, input. A socket refusal in one does not hold back the next.
OfficialRenderedClient::Result OfficialRenderedClient::send_sealed(qorv_host_api::ProductHost& host,
                                                                   const RenderedNetworkCommands& commands,
                                                                   float delta, FrameResult& result) {
  OfficialSession& session = *session_;
  const auto& fields = session.config.fields();

  bool heartbeat_due = false;
  if (session.heartbeat_seconds >= kHeartbeatSeconds) {
    // Reset before sending, so a heartbeat the socket refuses is not repeated every frame but
    // waits for the next interval.
    session.heartbeat_seconds = 0.0f;
    heartbeat_due = true;
    const auto sent = send_control(host, qp::ClientControlPacket::Heartbeat{}, "seal heartbeat");
    if (!sent) return std::unexpected(sent.error());
    // Logged once per session, and not before a player is assigned. The flag is set after the log
    // call succeeds, so a reconnect logs again under the next generation number.
    if (*sent && !session.first_heartbeat_logged && fields.assigned_player_id) {
      const std::string line = "[network-liveness] client first-heartbeat client=" +
                               std::string(fields.client_id.as_str()) +
                               " player=" + std::to_string(*fields.assigned_player_id) +
                               " generation=" + std::to_string(established_sessions_) + " mapAdmitted=" +
                               (fields.map_admission == qp::MapAdmission::Admitted ? "true" : "false");
      if (!qorv_host_api::log(host, qorv_host_api::kLogInfo, "network-liveness", line)) {
        return step_failed("log heartbeat");
      }
      session.first_heartbeat_logged = true;
    }
  }

  if (commands.map_status) {
    const auto& report = *commands.map_status;
    const qp::ClientControlPacket::MapStatus body{report.gameplay_digest, report.artifact_digest, report.status,
                                                 report.reason};
    const auto sent = send_control(host, body, "seal map status");
    if (!sent) return std::unexpected(sent.error());
    // The report is not stored here. While this is false, the caller has to pass it again for it
    // to be sent.
    result.map_status_sent = *sent;
  }

  // Choices wait in the session until the spacing allows a command, and a newer one replaces the
  // older. Team 1 followed by team 0 within the spacing sends only "team-a".
  if (commands.preferred_team) session.preferred_team = commands.preferred_team;
  if (commands.preferred_ship_frame) session.preferred_ship_frame = commands.preferred_ship_frame;
  if (commands.ready) session.ready = commands.ready;
  const bool stored = session.ready || session.preferred_team || session.preferred_ship_frame;
  if (stored && session.lobby_seconds >= kLobbySpacingSeconds) {
    qp::ClientControlPacket::LobbyCommand body;
    body.ready = session.ready;
    body.preferred_ship_frame = session.preferred_ship_frame.has_value();
    body.preferred_team = session.preferred_team ? team_text(*session.preferred_team) : std::nullopt;
    const auto sent = send_control(host, body, "seal lobby command");
    if (!sent) return std::unexpected(sent.error());
    // On a socket refusal the choices and the timer stay as they are, so the next frame tries
    // again.
    if (*sent) {
      session.lobby_seconds = 0.0f;
      session.preferred_ship_frame.reset();
      session.preferred_team.reset();
      session.ready.reset();
    }
  }

  // An acknowledgement on news, or once a second with the heartbeat: one
  // every frame would outrun the server's per-session message budget.
  const auto& eliminations = receiver_->eliminations();
  // While the epoch is 0 there is nothing to acknowledge.
  if (eliminations.epoch() != 0) {
    const std::pair pair{eliminations.epoch(), eliminations.acknowledged_sequence()};
    if (session.elimination_news || session.acknowledged_pair_sent != pair || heartbeat_due) {
      // The wire field is unsigned: a sequence of -1 would turn into 18446744073709551615, so
      // negatives are sent as 0.
      const qp::ClientControlPacket::EliminationAcknowledgement body{
          static_cast<std::uint64_t>(pair.first), static_cast<std::uint64_t>(std::max<std::int64_t>(pair.second, 0))};
      const auto sent = send_control(host, body, "seal elimination ack");
      if (!sent) return std::unexpected(sent.error());
      if (*sent) {
        session.elimination_news = false;
        session.acknowledged_pair_sent = pair;
      }
    }
  }

  return send_input(host, commands, delta, result);
}

// Input flows only once the map is admitted and a player is assigned. Before that the history is
// not sampled, so no frames build up in it from here.
OfficialRenderedClient::Result OfficialRenderedClient::send_input(qorv_host_api::ProductHost& host,
                                                                  const RenderedNetworkCommands& commands,
                                                                  float delta, FrameResult& result) {
  OfficialSession& session = *session_;
  const auto& fields = session.config.fields();
  if (fields.map_admission != qp::MapAdmission::Admitted || !fields.assigned_player_id) return {};
  const auto sampled = session.history.sample(commands.local_input, delta);
  if (!sampled) {
    Failure failure = Failure::of(Failure::Kind::InputHistory);
    failure.input = sampled.error();
    return std::unexpected(failure);
  }
  // No packet is due in this frame. Leaving before the sequence moves keeps idle frames from using
  // up numbers.
  if (!*sampled) return {};
  session.last_client_sequence = veva_varu::next_sequence_nonzero(session.last_client_sequence);
  qs::ClientInputComposer composer(fields.session_token, fields.client_id, session.last_client_sequence);
  const auto prepared = composer.prepare((*sampled)->frames, receiver_->acknowledged_tick());
  if (!prepared) return step_failed("seal input");
  const qs::OfficialPacketBinding binding{qs::OfficialPacketBinding::ClientToServer{fields.session_token}};
  const auto sealed = qs::OfficialPacketEnvelope::seal(host, session.keys.client_to_server(), session.send_counter,
                                                       binding, prepared->packet.bytes());
  if (!sealed) return step_failed("seal input");
  // A refused datagram is counted but not sent again, and input_frames is left unset by this call.
  if (!host.send_datagram(server_, sealed->datagram())) {
    count_transport_error();
    return {};
  }
  result.input_frames = prepared->frame_count;
  return {};
}

RenderedNetworkHealth OfficialRenderedClient::health() const {
  RenderedNetworkHealth health;
  health.official = true;
  // These numbers are filled in when a recovery fails, so they are not running counts of one still
  // in progress.
  const auto& s = recovery_.statistics();
  health.official_status = OfficialLinkStatus{.first = first_,
                                              .second = second_,
                                              .failure_code = s.failure_code,
                                              .elapsed_milliseconds = s.elapsed_milliseconds,
                                              .silence_milliseconds = s.silence_milliseconds,
                                              .outbound_packets = s.outbound_packets,
                                              .inbound_packets = s.inbound_packets,
                                              .attempts = s.attempts,
                                              .failed_phase = s.failed_phase};
  // A reset outranks the rest. It shares its link state with an ordinary reconnect, so
  // reset_reason is what tells the two apart.
  if (reset_reason_) {
    health.reset_reason = reset_reason_;
    health.link_state = link_state::kReconnecting;
  } else if (!session_) {
    // Without a session, the count of earlier ones decides between a first connection and a
    // reconnect.
    health.link_state = established_sessions_ > 0 ? link_state::kReconnecting : link_state::kConnecting;
  } else if (session_->config.fields().map_admission == qp::MapAdmission::Admitted) {
    health.link_state = session_->silence_seconds < kDegradedAfterSeconds ? link_state::kConnected
                                                                          : link_state::kDegraded;
  } else {
    health.link_state = link_state::kPreparing;
  }
  return health;
}

}  // namespace qorv_client::network
