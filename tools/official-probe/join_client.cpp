/*
 * Drives one connection attempt as a state machine fed from outside: update sends what is due,
 * receive takes one datagram, and both are told the time. While bootstrapping, traffic goes
 * through the handshake object; establish replaces it with a ProbeSession, which from then on
 * seals what leaves and classifies what arrives. Taking a sealed packet only changes counters and
 * flags, and the answer it calls for leaves on a later update, so the caller has to keep calling
 * update. The hello that answers a challenge is the exception and leaves from within receive.
 */
#include "join_client.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "probe_session.h"
#include "qorv_arena_data/arena.h"
#include "qorv_host_api/product_host.h"
#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_protocol/session_reset_reason.h"
#include "qorv_tool/tool_io.h"

namespace official_probe {

namespace {

using qorv_protocol::ClientControlPacket;

// The wait after a hello: 1, 2, 4 seconds, then 8, by the hello's index.
double hello_wait(std::uint32_t index) {
  // Added up from zero, the waits give the send times 0, 1, 3 and 7 and the give-up time 15. The
  // clamp keeps an index past 3 on the last entry instead of reading beyond the table.
  constexpr double kWaits[] = {1.0, 2.0, 4.0, 8.0};
  return kWaits[std::min<std::uint32_t>(index, 3)];
}

// The largest runtime arena document --map reads.
constexpr std::size_t kMaxArenaBytes = 64u << 20;

// The most counted hellos of one attempt.
constexpr std::uint32_t kHelloAttempts = 4;
// Heartbeats leave this often once established.
constexpr double kHeartbeatSeconds = 1.0;
// Inputs (with --inputs) leave this often while admitted with a seat.
constexpr double kInputSeconds = 0.05;

std::string seconds_text(double now) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", now);
  return text;
}

// Wipes a text that holds a secret (the ticket) through the host.
void wipe_text(qorv_host_api::PacketCrypto& host, std::string& text) {
  // The wipe has to come first: clear only sets the length to zero, after which size would no
  // longer cover the characters.
  host.cleanse_secret(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

// All three values must agree, so an arena with the right id but other contents does not count as
// held.
bool names_offer(const HeldArena& arena, const qorv_protocol::MapOffer& offer) {
  const auto& fields = offer.fields();
  return arena.arena_id == fields.arena_id.as_str() && arena.gameplay_digest == fields.gameplay_digest &&
         arena.artifact_digest == fields.artifact_digest;
}

}  // namespace

std::expected<HeldArena, std::string> read_held_arena(const std::string& path) {
  const auto text = qorv_tool::read_bounded_text(path, kMaxArenaBytes);
  if (!text) return std::unexpected(path + ": " + std::string(qorv_tool::message(text.error().kind)));
  // The digests below are taken from the prepared arena, not computed here from the text just
  // read, so they exist only for a document that was admitted.
  const auto arena = qorv_arena_data::arena::prepare(*text);
  if (!arena) return std::unexpected(path + ": " + std::string(arena.error().message));
  return HeldArena{.arena_id = arena->arena_id,
                   .gameplay_digest = qorv_protocol::Sha256Digest::from_bytes(arena->source_gameplay_sha256),
                   .artifact_digest = qorv_protocol::Sha256Digest::from_bytes(arena->artifact_sha256)};
}

std::string_view state_name(JoinState state) {
  switch (state) {
    case JoinState::Bootstrapping: return "bootstrapping";
    case JoinState::Established: return "established";
    case JoinState::Ended: return "ended";
    case JoinState::Failed: return "failed";
  }
  // The switch has no default label, so a compiler's enum warning can point out a state added
  // later; only a value outside the enum gets here.
  return "unknown";
}

std::string_view replication_kind_name(std::size_t kind) {
  // The index is the numeric value of the packet kind, the same one that selects the counter in
  // tally_.replication, so a change of order here would put counts under wrong names.
  constexpr std::string_view kNames[kReplicationKinds] = {"world",     "world-chunk", "projectile", "events",
                                                          "strategic", "lobby",       "elimination"};
  return kind < kReplicationKinds ? kNames[kind] : "unknown";
}

std::optional<JoinFault> join_fault_from_name(std::string_view name) {
  if (name == "replay") return JoinFault::Replay;
  if (name == "other-port") return JoinFault::OtherPort;
  if (name == "foreign-token") return JoinFault::ForeignToken;
  if (name == "repeat-hello") return JoinFault::RepeatHello;
  return std::nullopt;
}

JoinClient::JoinClient(qorv_host_api::ProductHost& host, JoinScript script, JoinLink& link, Printer print,
                       std::unique_ptr<ClientHandshake> handshake)
    : host_(host), script_(std::move(script)), link_(link), print_(std::move(print)), handshake_(std::move(handshake)) {}

JoinClient::~JoinClient() = default;

std::expected<std::unique_ptr<JoinClient>, std::string> JoinClient::start(qorv_host_api::ProductHost& host,
                                                                          JoinScript script, JoinLink& link,
                                                                          Printer print) {
  auto handshake = ClientHandshake::begin(host, script.ticket, script.packet_key, script.ship_catalogue);
  // The attempt holds its own copies from here on.
  host.cleanse_secret(script.packet_key);
  // Both wipes come before the error check, so the script's secrets are gone on failure too, and
  // before the move, so script_ never holds them.
  wipe_text(host, script.ticket);
  if (!handshake) return std::unexpected(handshake.error());
  // The constructor is private and out of reach for std::make_unique, hence the plain new.
  return std::unique_ptr<JoinClient>(
      new JoinClient(host, std::move(script), link, std::move(print), std::move(*handshake)));
}

// Adds the time to the end of a line. Replication lines carry none and therefore call print_
// directly.
void JoinClient::print(std::string line, double now) {
  line += " t=";
  line += seconds_text(now);
  print_(line);
}

// The state decides who reads a datagram. A late challenge or reset in an established session, and
// whatever arrives after Ended or Failed, is only counted as ignored.
void JoinClient::receive(std::span<const std::uint8_t> datagram, double now) {
  if (state_ == JoinState::Bootstrapping) return receive_handshake_answer(datagram, now);
  if (state_ == JoinState::Established && qorv_client_network::session::begins_sealed(datagram)) return receive_sealed(datagram, now);
  tally_.ignored += 1;
}

void JoinClient::receive_handshake_answer(std::span<const std::uint8_t> datagram, double now) {
  if (const auto challenge = qorv_protocol::AddressChallengePacketCodec::decode(datagram)) {
    if (!handshake_->accept_challenge(host_, *challenge)) {
      tally_.ignored += 1;
      return;
    }
    tally_.challenges += 1;
    print("challenge sequence=" + std::to_string(challenge->sequence), now);
    // This hello does not pass through update, so the silence limit has to be checked here as
    // well.
    const bool silent = script_.silent_after && now >= *script_.silent_after;
    if (!silent) send_hello(now, true);
    return;
  }
  if (qorv_client_network::session::begins_sealed(datagram)) {
    auto opened = handshake_->open_bootstrap(host_, datagram);
    if (opened) return establish(std::move(*opened), now);
    // A catalogue mismatch is the one refusal that ends the attempt. After any other, the
    // handshake stays in place and a later datagram can still open the session.
    if (opened.error() == BootstrapRefusal::CatalogueMismatch) {
      return end(qorv_protocol::wire_text(qorv_protocol::SessionResetReason::BuildMismatch), "none", now);
    }
    tally_.ignored += 1;
    return;
  }
  if (const auto reset = qorv_protocol::SessionResetPacketCodec::decode(datagram)) {
    const auto verified = handshake_->verify_reset(host_, *reset);
    // A reset that does not verify must not stop the attempt: the state stays as it is and the
    // hello schedule goes on.
    if (!verified) {
      tally_.ignored += 1;
      return;
    }
    // With a verified recovery hint, the hint is the reason the attempt ends
    // for (the wire reason is then always JOIN_TICKET_REJECTED).
    if (verified->hint) {
      const std::string_view hint = qorv_protocol::wire_text(*verified->hint);
      return end(hint, hint, now);
    }
    return end(qorv_protocol::wire_text(verified->reason), "none", now);
  }
  tally_.ignored += 1;
}

void JoinClient::establish(OpenedBootstrap bootstrap, double now) {
  // The session continues the numbering of the hello, so its sequence must be read before the
  // handshake is retired and released below. With hello sequence 1, the first sealed packet gets
  // 2.
  session_ = std::make_unique<ProbeSession>(std::move(bootstrap), handshake_->sequence());
  handshake_->retire(host_);
  handshake_.reset();
  state_ = JoinState::Established;
  next_heartbeat_at_ = now + kHeartbeatSeconds;
  const auto& fields = session_->config().fields();
  const std::string player =
      fields.assigned_player_id ? std::to_string(*fields.assigned_player_id) : std::string("none");
  print("established clientId=" + std::string(fields.client_id.as_str()) + " player=" + player +
            " mapAdmission=" + std::to_string(static_cast<int>(fields.map_admission)) +
            " token=" + std::string(fields.session_token.as_str()),
        now);
}

void JoinClient::end(std::string_view reason, std::string_view hint, double now) {
  tally_.resets += 1;
  print("reset reason=" + std::string(reason) + " hint=" + std::string(hint), now);
  drop_handshake();
  state_ = JoinState::Ended;
}

// Wipes before releasing, and does nothing when the handshake is already gone, so retire may call
// it again after establish or end.
void JoinClient::drop_handshake() {
  if (handshake_) handshake_->retire(host_);
  handshake_.reset();
}

void JoinClient::receive_sealed(std::span<const std::uint8_t> datagram, double now) {
  const ServerPacket packet = session_->receive(host_, datagram);
  switch (packet.kind) {
    case ServerPacket::Kind::Dropped: tally_.ignored += 1; return;
    case ServerPacket::Kind::StaleConfiguration: tally_.stale_configs += 1; return;
    case ServerPacket::Kind::Configuration: {
      // The session has already replaced its configuration, so the fields read here are the new
      // ones.
      tally_.configs += 1;
      const auto& fields = session_->config().fields();
      // A new replication epoch (another map, another match) asks for the
      // map status and readiness again, as a new session would.
      if (packet.new_epoch) map_status_sent_ = false;
      // Any configuration that is not admitted rearms readiness: admitted, pending, admitted
      // within one epoch gives two ready commands, while admitted twice in a row gives one. The
      // map status is rearmed only by a new epoch.
      if (packet.new_epoch || fields.map_admission != qorv_protocol::MapAdmission::Admitted) ready_sent_ = false;
      print("config sequence=" + std::to_string(fields.sequence) +
                " mapAdmission=" + std::to_string(static_cast<int>(fields.map_admission)) +
                " epoch=" + std::to_string(fields.elimination_epoch),
            now);
      return;
    }
    case ServerPacket::Kind::Replication: {
      // The value indexes the tally without a check, which relies on the kinds being numbered from
      // 0 and staying below kReplicationKinds.
      const auto kind = static_cast<std::size_t>(packet.replication);
      tally_.replication[kind] += 1;
      if (!packet.received) tally_.refused += 1;
      if (packet.received && packet.replication == qorv_protocol::ServerReplicationPacketKind::EliminationEvents) {
        // A flag, not a count: three elimination packets before the next update lead to one
        // acknowledgement, which reports the receiver's position at the time it is sent.
        acknowledgement_due_ = true;
      }
      print_("replication kind=" + std::string(replication_kind_name(kind)) +
             " sequence=" + std::to_string(packet.sequence) +
             (packet.ack ? " ack=" + std::to_string(*packet.ack) : std::string()));
      return;
    }
  }
}

void JoinClient::update(double now) {
  // Past the limit nothing below runs, not even the failure check, so an unanswered attempt stays
  // Bootstrapping to the end. Datagrams are still received and counted.
  if (script_.silent_after && now >= *script_.silent_after) return;
  if (state_ == JoinState::Bootstrapping && now >= next_hello_at_) {
    // The fourth hello leaves at 7 and sets the next time to 15; the update that reaches it finds
    // the attempts used up and fails instead of sending.
    if (attempts_ >= kHelloAttempts) {
      drop_handshake();
      state_ = JoinState::Failed;
      return;
    }
    send_hello(now, false);
  }
  if (state_ == JoinState::Established) send_established(now);
}

void JoinClient::send_hello(double now, bool answers_challenge) {
  auto hello = handshake_->hello(host_);
  std::uint32_t index = 0;
  if (answers_challenge) {
    // An answer reuses the wait of the last counted hello and restarts it from now. If the first
    // hello left at 0 and the challenge is answered at 0.2, the index is 0 and the next counted
    // hello is due at 1.2. The guard for zero attempts keeps the subtraction from wrapping.
    index = attempts_ == 0 ? 0 : attempts_ - 1;
  } else {
    index = attempts_;
    attempts_ += 1;
  }
  // Set before the early return, so a hello that cannot be built is tried again on the schedule
  // and not on every update. It has also used up one attempt.
  next_hello_at_ = now + hello_wait(index);
  if (!hello) return;
  if (link_.send(hello->datagram())) {
    tally_.hellos += 1;
    print("hello sequence=" + std::to_string(handshake_->sequence()) + " ac=" + (hello->carries_cookie ? "1" : "0"),
          now);
  }
  // The previously kept hello is wiped before it is overwritten, and the local one after it has
  // been copied, which leaves last_hello_ as the copy to wipe in retire.
  if (last_hello_) host_.cleanse_secret(last_hello_->bytes);
  last_hello_ = *hello;
  host_.cleanse_secret(hello->bytes);
}

void JoinClient::send_sealed(const ClientControlPacket::Body& body) {
  auto sealed = session_->seal(host_, body);
  if (!sealed) return;
  if (link_.send(sealed->datagram())) tally_.sealed_sent += 1;
  // Besides being the datagram that the replay and other-port faults repeat, this tells
  // send_established that something has been sealed.
  last_sealed_ = *sealed;
}

void JoinClient::send_established(double now) {
  // The admitting hello again, before anything sealed.
  if (script_.fault == JoinFault::RepeatHello && !tally_.fault_sent && last_hello_) {
    tally_.fault_sent = link_.send(last_hello_->datagram());
  }
  // The reference stays valid through all the sends below, because sealing does not replace the
  // configuration; only a received packet does.
  const auto& fields = session_->config().fields();
  if (!map_status_sent_ && fields.map_offer) {
    // Set even when no held arena matches: such an offer gets no answer, and the search is not
    // repeated until a new epoch clears the flag.
    map_status_sent_ = true;
    const auto& offer = *fields.map_offer;
    const bool held = std::ranges::any_of(script_.arenas, [&](const HeldArena& a) { return names_offer(a, offer); });
    if (held) {
      send_sealed(ClientControlPacket::MapStatus{.gameplay_digest = offer.fields().gameplay_digest,
                                                 .artifact_digest = offer.fields().artifact_digest,
                                                 .status = qorv_protocol::MapStatusKind::Verified,
                                                 .reason = qorv_protocol::MapStatusReason::None});
    }
  }
  if (script_.ready && !ready_sent_ && fields.map_admission == qorv_protocol::MapAdmission::Admitted) {
    ready_sent_ = true;
    send_sealed(ClientControlPacket::LobbyCommand{.ready = true, .preferred_team = std::nullopt});
  }
  if (now >= next_heartbeat_at_) {
    // Counted from now, not from the missed due time, so a late update causes no burst: a
    // heartbeat due at 5.0 but sent at 5.3 is followed by one at 6.3.
    next_heartbeat_at_ = now + kHeartbeatSeconds;
    send_sealed(ClientControlPacket::Heartbeat{});
  }
  if (script_.inputs && fields.assigned_player_id && fields.map_admission == qorv_protocol::MapAdmission::Admitted &&
      now >= next_input_at_) {
    send_input(now);
  }
  // While the receiver has no epoch above 0 the flag stays set, and the acknowledgement waits for
  // a later update.
  if (acknowledgement_due_ && session_->elimination_epoch() > 0) {
    acknowledgement_due_ = false;
    tally_.acknowledgements += 1;
    // The receiver's sequence is signed; without the lower bound of 0, a value of -1 would turn
    // into 18446744073709551615 in the cast.
    send_sealed(ClientControlPacket::EliminationAcknowledgement{
        .epoch = static_cast<std::uint64_t>(session_->elimination_epoch()),
        .sequence = static_cast<std::uint64_t>(std::max<std::int64_t>(session_->acknowledged_elimination(), 0))});
  }
  if (!tally_.fault_sent && last_sealed_) send_fault();
}

void JoinClient::send_input(double now) {
  next_input_at_ = now + kInputSeconds;
  // The counter starts at 0 and is raised first, so the first frame is 1. A new epoch does not
  // restart it.
  auto sealed = session_->seal_input(host_, ++input_frame_);
  if (!sealed) return;
  if (link_.send(sealed->datagram())) tally_.sealed_sent += 1;
  last_sealed_ = *sealed;
}

// The link's answer becomes fault_sent, so a datagram it could not send is tried again on the next
// update, and one that left is not repeated.
void JoinClient::send_fault() {
  switch (script_.fault) {
    case JoinFault::None:
    case JoinFault::RepeatHello: return;
    case JoinFault::Replay: tally_.fault_sent = link_.send(last_sealed_->datagram()); break;
    case JoinFault::OtherPort: tally_.fault_sent = link_.send_from_other_port(last_sealed_->datagram()); break;
    case JoinFault::ForeignToken: {
      const auto ours = session_->config().fields().session_token;
      std::array<std::uint8_t, 16> bytes = ours.to_bytes();
      // Flipping bits makes byte 0 differ from ours whatever it was. It can become zero, as 0x5a
      // does, so the bit set in byte 15 is what rules out an all-zero token.
      bytes[0] ^= 0x5a;  // another token, never all zero, never ours
      bytes[15] |= 1;
      auto sealed = session_->seal_foreign_heartbeat(host_, qorv_protocol::SessionToken::from_bytes(bytes));
      if (sealed) tally_.fault_sent = link_.send(sealed->datagram());
      break;
    }
  }
  // A repeated hello never gets here, since it is not sealed; it is not added to the hello count
  // either.
  if (tally_.fault_sent) tally_.sealed_sent += 1;
}

std::string JoinClient::summary() const {
  std::string line = "summary state=" + std::string(state_name(state_));
  const auto add = [&](std::string_view key, std::uint64_t value) {
    line += ' ';
    line += key;
    line += '=';
    line += std::to_string(value);
  };
  add("hellos", tally_.hellos);
  add("challenges", tally_.challenges);
  add("configs", tally_.configs);
  add("staleConfigs", tally_.stale_configs);
  for (std::size_t kind = 0; kind < kReplicationKinds; ++kind) add(replication_kind_name(kind), tally_.replication[kind]);
  add("refused", tally_.refused);
  add("acks", tally_.acknowledgements);
  add("resets", tally_.resets);
  add("sealedSent", tally_.sealed_sent);
  add("fault", tally_.fault_sent ? 1 : 0);
  add("ignored", tally_.ignored);
  return line;
}

// Can be called in any state and more than once. An established session object remains but its
// keys are retired, so neither update nor receive may follow.
void JoinClient::retire() {
  drop_handshake();
  if (session_) session_->retire(host_);
  if (last_hello_) host_.cleanse_secret(last_hello_->bytes);
  last_hello_.reset();
}

}  // namespace official_probe
