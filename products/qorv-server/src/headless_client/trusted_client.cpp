/*
 * Runs a game client without display: it shakes hands with one server, follows its replicated
 * state and sends player input. update is the single driver; it advances the timers, takes waiting
 * datagrams, drops a silent session, then sends whatever is due. A configuration answering the
 * current nonce opens or renews session_, and the later steps of an update depend on it.
 * Handshakes, control packets and input share one sequence counter, while one inbound window
 * covers configurations and replication. After a timeout the client reconnects with its kept
 * token, reclaims its seat if a bot took it, and holds back the scripted pilot until its inputs
 * are neutral.
 */
#include "qorv_server/headless_client/trusted_client.h"

#include <array>
#include <cmath>
#include <string>

#include "qorv_client_network/replication/receiver.h"
#include "qorv_host_api/product_host.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_protocol/trusted_handshake_packet.h"
#include "qorv_protocol/world_frame.h"
#include "qorv_session/client_input_composer.h"
#include "veva_varu/int_math.h"

namespace qorv_server::headless_client {

namespace {

namespace qp = qorv_protocol;
namespace rep = qorv_client_network::replication;
using Kind = HeadlessClientErrorKind;

// At most this many polls per update; the rest wait for the next one.
constexpr std::size_t kPollsPerUpdate = 256;
// Measured from the last configuration or replication packet taken. Other datagrams do not keep
// the session alive.
constexpr float kSilenceSeconds = 5.0f;
constexpr float kHandshakeSeconds = 1.0f;
// A new session starts this timer and the lobby timer at their full interval, so both messages may
// leave in the first update. The heartbeat starts at zero and waits its second.
constexpr float kMapStatusSeconds = 0.5f;
constexpr float kHeartbeatSeconds = 1.0f;
constexpr float kLobbyCommandSeconds = 0.5f;

std::unexpected<HeadlessClientError> network(const qorv_host_api::HostNetworkError& error) {
  return std::unexpected(HeadlessClientError::of(Kind::Network, qorv_host_api::error_text(error)));
}
std::unexpected<HeadlessClientError> protocol(const qp::ProtocolCodecError& error) {
  return std::unexpected(HeadlessClientError::of(Kind::Protocol, qp::message(error)));
}

// A negative, not-a-number or infinite frame time counts as none.
float frame_seconds(float dt) { return std::isfinite(dt) && dt > 0.0f ? dt : 0.0f; }

const char* flag(bool value) { return value ? "true" : "false"; }

// Any value other than the two teams, such as kUnset, becomes an empty option, so the command then
// names no preferred team.
std::optional<qp::ProtocolText<32>> team_text(std::uint8_t team) {
  if (team != lobby_team::kTeamA && team != lobby_team::kTeamB) return std::nullopt;
  return qp::ProtocolText<32>::try_new(lobby_acceptance::team_name(team));
}

// While the gate is shut the wire sees no motion or fire: only the pilot's
// toggles, its deployable selection and its node counter are kept.
HeadlessPilotControls gated(const HeadlessPilotControls& pilot) {
  HeadlessPilotControls neutral;
  neutral.weapon_cycle_toggle = pilot.weapon_cycle_toggle;
  neutral.shot_counter = pilot.shot_counter;
  neutral.deployable = pilot.deployable;
  neutral.deployable_request = pilot.deployable_request;
  return neutral;
}

}  // namespace

// Expects an endpoint and nonce already made by try_new, and performs no checks of its own.
TrustedHeadlessClient::TrustedHeadlessClient(const TrustedClientSetup& setup,
                                             const qorv_host_api::DatagramEndpoint& server,
                                             const qp::HandshakeNonce& nonce)
    : setup_(setup),
      server_(server),
      nonce_(nonce),
      receiver_(std::make_unique<rep::OfficialSnapshotReceiver>()),
      received_(std::make_unique<qorv_host_api::ReceivedDatagram>()),
      replication_(setup.weapon_events),
      evidence_(setup.pilot_metrics),
      reconciliation_(setup.pilot_metrics),
      lobby_(setup.lobby_scenario) {}

// Defined where the receiver and datagram headers are included, because destroying a unique_ptr
// needs the complete type.
TrustedHeadlessClient::~TrustedHeadlessClient() = default;

// Checks the endpoint and name before asking the host for random bytes, so a bad setup fails
// without side effects. A configured pilot is created last and writes its armed line through the
// host.
std::expected<std::unique_ptr<TrustedHeadlessClient>, HeadlessClientError> TrustedHeadlessClient::try_new(
    qorv_host_api::ProductHost& host, const TrustedClientSetup& setup) {
  const auto server = qorv_host_api::DatagramEndpoint::try_new(setup.server_host, setup.server_port);
  const std::size_t name = setup.client_name.size();
  if (!server || name == 0 || name > qp::RequestedSession::kMaxBytes ||
      !qp::RequestedSession::try_new(setup.client_name)) {
    return std::unexpected(HeadlessClientError::invalid_configuration());
  }
  const auto nonce = draw_nonce(host);
  if (!nonce) return std::unexpected(nonce.error());
  std::unique_ptr<TrustedHeadlessClient> client(new TrustedHeadlessClient(setup, *server, *nonce));
  if (setup.pilot) {
    auto pilot = ScriptedPilot::try_new(host, *setup.pilot);
    if (!pilot) return std::unexpected(pilot.error());
    client->pilot_.emplace(std::move(*pilot));
  }
  return client;
}

// Returns the current number and moves on to the next, skipping zero on wraparound. Drawing all
// outgoing packets from here keeps their order comparable for the server.
std::uint32_t TrustedHeadlessClient::take_control_sequence() {
  const std::uint32_t sequence = control_sequence_;
  control_sequence_ = veva_varu::next_sequence_nonzero(control_sequence_);
  return sequence;
}

// The nonce ties server answers to the current handshake: configurations and resets carrying
// another one are ignored. A host failure is reported as a network error.
std::expected<qp::HandshakeNonce, HeadlessClientError> TrustedHeadlessClient::draw_nonce(
    qorv_host_api::ProductHost& host) {
  std::array<std::uint8_t, qp::HandshakeNonce::kBytes> bytes{};
  if (auto drawn = host.secure_random(bytes); !drawn) return network(drawn.error());
  return qp::HandshakeNonce::from_bytes(bytes);
}

// ---------------------------------------------------------------------------
// The update

HeadlessResult TrustedHeadlessClient::update(qorv_host_api::ProductHost& host, float dt) {
  const float d = frame_seconds(dt);
  // Runs with or without a session, while the timers below belong to the session and are set again
  // when a new one opens.
  handshake_timer_ += d;
  if (session_) {
    silence_timer_ += d;
    map_status_timer_ += d;
    heartbeat_timer_ += d;
    lobby_timer_ += d;
  }
  if (!suspended_) {
    if (auto received = receive(host); !received) return received;
  }
  // The silence timeout runs while suspended too, so a long suspension has
  // already dropped the session when traffic resumes.
  if (session_ && silence_timer_ >= kSilenceSeconds) {
    if (auto timed_out = time_out(host); !timed_out) return timed_out;
  }
  if (suspended_) return {};
  // Comes after the timeout, which leaves this timer full, so the reconnect handshake goes out in
  // the same update that dropped the session.
  if (!session_ && handshake_timer_ >= kHandshakeSeconds) {
    if (auto sent = send_handshake(host); !sent) return sent;
  }
  if (session_) {
    if (auto sent = send_map_status(host); !sent) return sent;
    // Passed on to the elimination acknowledgement, which is repeated with each heartbeat even if
    // nothing has changed.
    bool heartbeat_due = false;
    if (heartbeat_timer_ >= kHeartbeatSeconds) {
      heartbeat_timer_ = 0.0f;
      heartbeat_due = true;
      if (auto sent = send_control(host, qp::ClientControlPacket::Heartbeat{}); !sent) return sent;
    }
    if (auto stepped = lobby_step(host); !stepped) return stepped;
    if (auto sent = send_elimination_acknowledgement(host, heartbeat_due); !sent) return sent;
  }
  return send_input_if_due(host, d);
}

// Takes a bounded number of datagrams per update. Foreign, stale or malformed ones are skipped,
// and only errors that should end the update leave the loop early.
HeadlessResult TrustedHeadlessClient::receive(qorv_host_api::ProductHost& host) {
  auto& received = *received_;
  for (std::size_t polls = 0; polls < kPollsPerUpdate; ++polls) {
    const auto polled = host.poll_datagram(received);
    if (!polled) return network(polled.error());
    if (*polled == qorv_host_api::DatagramPoll::NothingWaiting) break;
    if (*polled == qorv_host_api::DatagramPoll::Skipped) continue;  // one odd datagram taken
    // A datagram without a source cannot be the server's; it is counted and
    // dropped, and the update goes on.
    if (received.sender_port == 0 || !received.sender_address) {
      dropped_sourceless_ = veva_varu::saturating_add(dropped_sourceless_, std::uint64_t{1});
      continue;
    }
    const auto source = qorv_host_api::DatagramEndpoint::try_new(*received.sender_address, received.sender_port);
    // Compares through the host rather than by equality, so an equivalent form of the server's
    // address is accepted too.
    if (!source || !host.resolve_equivalent_peer(server_, *source)) continue;
    const auto datagram = received.payload();
    // Stays a success if no branch below takes the datagram, for example replication data that
    // arrives without a session.
    HeadlessResult taken;
    // Control messages are tried before replication because they must work without a session. A
    // datagram with the configuration kind never falls through to replication, even if it does not
    // decode.
    if (const auto configuration = qp::ServerConfigPacketCodec::has_message_kind(datagram);
        configuration && *configuration) {
      taken = take_configuration(host, datagram);
    } else if (const auto reset = qp::SessionResetPacketCodec::decode(datagram)) {
      taken = take_session_reset(host, *reset);
    } else if (session_) {
      taken = take_replication(host, datagram);
    }
    if (!taken) return taken;
  }
  return {};
}

// Handles three cases: a later configuration of the running session, the same session resumed
// after a timeout, and a new session.
HeadlessResult TrustedHeadlessClient::take_configuration(qorv_host_api::ProductHost& host,
                                                         std::span<const std::uint8_t> datagram) {
  const auto configuration = qp::ServerConfigPacketCodec::decode(datagram);
  if (!configuration) return {};
  const auto& fields = configuration->fields();
  // Drops answers to an earlier handshake, whose nonce has since been replaced.
  if (!(fields.nonce == nonce_)) return {};
  // Without the same ship catalogue the client cannot go on, so this is an error and not an
  // ignored packet.
  if (fields.ship_catalogue != setup_.ship_catalogue) {
    return std::unexpected(HeadlessClientError::invalid_configuration());
  }
  if (session_ && fields.session_token == session_->fields().session_token) {
    // The signed difference survives wraparound: 2 after 4294967295 is 3 ahead and passes, while a
    // repeated number gives 0 and is refused.
    const auto ahead = static_cast<std::int32_t>(fields.sequence - last_configuration_sequence_);
    if (ahead < 1 || !window_.accept(fields.sequence)) return {};
    // Compares against the old session_, so it has to run before the assignment further down.
    if (!configuration->shares_replication_epoch_with(*session_)) reset_replication(fields.sequence);
  } else {
    // Numbering restarts with the connection; sequences remembered from the old window could
    // refuse valid packets.
    window_ = qorv_session::InboundSequenceWindow();
    // The same token means the server resumed the session. The generation then stays, which lets
    // the retained seat marker still match in lobby_step.
    const bool resumed = last_session_token_ && *last_session_token_ == fields.session_token;
    if (resumed) {
      generation_ = generation_ == 0 ? 1 : generation_;
    } else {
      // Another token means another session, so the generation moves on and a reclaim meant for
      // the old seat is dropped.
      generation_ = veva_varu::saturating_add(generation_, std::uint64_t{1});
      reclaim_pending_ = false;
    }
    last_session_token_ = fields.session_token;
    // Offered in later handshakes to get this session back; a session reset clears it.
    reconnect_token_ = fields.session_token;
    reset_replication(fields.sequence);
    silence_timer_ = 0.0f;
    map_status_timer_ = kMapStatusSeconds;
    heartbeat_timer_ = 0.0f;
    lobby_timer_ = kLobbyCommandSeconds;
    if (auto logged = write_info(host, "[network] replication epoch reset generation=" + std::to_string(generation_));
        !logged) {
      return logged;
    }
  }
  session_ = *configuration;
  last_configuration_sequence_ = fields.sequence;
  silence_timer_ = 0.0f;
  // Waits for map admission and a player id, which may come only with a later configuration. The
  // flag is set after the write, so it stays clear if the write fails.
  if (!connected_logged_ && fields.map_admission == qp::MapAdmission::Admitted && fields.assigned_player_id) {
    const std::string line = qp::client_connected_line(fields);
    if (auto logged = write_info(host, line); !logged) return logged;
    connected_logged_ = true;
  }
  return {};
}

// Drops everything derived from the old replication epoch, since its ticks and baselines do not
// fit the new one. The floor is the sequence of the configuration that began the epoch. Forgetting
// the sent pair makes the next elimination acknowledgement go out again.
void TrustedHeadlessClient::reset_replication(std::uint32_t floor) {
  receiver_->reset();
  replication_.reset_session();
  evidence_.clear();
  reconciliation_.reset();
  elimination_taken_ = false;
  acknowledged_pair_sent_.reset();
  window_.advance_floor(floor);
}

// Prepares a fresh handshake but leaves the session in place. The nonce is drawn before anything
// changes, so a failure there leaves the client as it was.
HeadlessResult TrustedHeadlessClient::take_session_reset(qorv_host_api::ProductHost& host,
                                                         const qp::SessionResetPacket& reset) {
  if (!(reset.nonce == nonce_)) return {};
  const auto nonce = draw_nonce(host);
  if (!nonce) return std::unexpected(nonce.error());
  if (auto logged = write_info(host, "[network] session reset accepted reason=" +
                                         std::string(qp::wire_text(reset.reason)) + "; requesting a fresh session");
      !logged) {
    return logged;
  }
  // The session stays until its silence runs out; the handshake for the new
  // nonce leaves on the first update without one.
  reconnect_token_.reset();
  // Once replaced, a repeat of the same reset no longer matches and has no further effect.
  nonce_ = *nonce;
  handshake_sequence_ = take_control_sequence();
  handshake_timer_ = kHandshakeSeconds;
  return {};
}

// Needs a session, which receive has checked. Packets the receiver refuses are ignored and do not
// reset the silence timer.
HeadlessResult TrustedHeadlessClient::take_replication(qorv_host_api::ProductHost& host,
                                                       std::span<const std::uint8_t> datagram) {
  const auto accepted = receiver_->accept_trusted(*session_, window_, datagram);
  if (!accepted) return {};
  const auto reported = report_accepted(host, *accepted);
  // The delivered projectile events were presented above, the eliminations
  // are acknowledged as a pair: neither ring keeps them.
  rep::release_forwarded_event_buffers(*receiver_);
  // Checked only after the release above, so the buffers are emptied on failure as well.
  if (!reported) return std::unexpected(reported.error());
  // False means that a report could not be written. The update goes on, but the packet does not
  // count as a sign of life.
  if (!*reported) return {};
  silence_timer_ = 0.0f;
  return log_roster_stable(host);
}

// Returns true if the packet was handled, even when it did not complete a set, and false when a
// report failed. An error, which ends the update, comes only from the evidence observer.
std::expected<bool, HeadlessClientError> TrustedHeadlessClient::report_accepted(
    qorv_host_api::ProductHost& host, const rep::ReplicationAcceptance& accepted) {
  const bool published = accepted.outcome == rep::outcome::kPublished;
  switch (accepted.kind) {
    case rep::AcceptedKind::WorldFrame: {
      // Stale frames are counted but still return true, since they show that the server is
      // sending.
      if (accepted.outcome == rep::outcome::kStale) {
        stale_world_frames_ = veva_varu::saturating_add(stale_world_frames_, std::uint64_t{1});
      }
      const auto& frame = receiver_->world().published_frame();
      if (!published || !frame) return true;
      if (!replication_.report_world(host, *frame, receiver_->world().published_chunks())) return false;
      const auto player = session_->fields().assigned_player_id;
      // Evidence needs both a player id and the metrics switched on; otherwise the frame is only
      // reported.
      if (player && evidence_.switched_on()) {
        if (auto observed = evidence_.observe(host, *frame, *player); !observed) {
          return std::unexpected(observed.error());
        }
      }
      return true;
    }
    case rep::AcceptedKind::ProjectileFrame: {
      const auto& projectiles = receiver_->projectiles();
      if (!published) return true;
      return replication_.report_projectiles(host, projectiles.set_tick(), projectiles.projectiles(),
                                             projectiles.set_parts())
          .has_value();
    }
    case rep::AcceptedKind::ProjectileEvents: {
      // Only the events this packet delivered for the first time: the
      // server repeats each event in several packets.
      const auto& events = receiver_->projectile_events();
      for (std::size_t i = 0; i < events.delivered_count(); ++i) {
        const auto& delivered = events.delivered(i);
        if (delivered.tag != rep::ReleaseTag::Held) continue;
        const auto& event = delivered.event;
        if (event.event_kind != qp::ProjectileEventKind::RocketDetonation) continue;
        const std::string line = "[network] presented projectile detonation event=" + std::to_string(event.sequence) +
                                 " projectile=" + std::to_string(event.identity) +
                                 " tick=" + std::to_string(accepted.projectile_events_tick);
        if (!write_info(host, line)) return false;
      }
      return true;
    }
    case rep::AcceptedKind::StrategicChunk: {
      const auto& state = receiver_->strategic_state();
      if (!published || !state) return true;
      const auto& payload = receiver_->strategic_payload();
      return replication_
          .report_strategic(host, payload.payload(), state->state, payload.completed_pair().tick, accepted.sequence,
                            payload.completed_chunks())
          .has_value();
    }
    case rep::AcceptedKind::LobbyChunk: {
      const auto& lobby = receiver_->lobby_state();
      if (!published || !lobby) return true;
      const auto& payload = receiver_->lobby_payload();
      return replication_.report_lobby(host, *lobby, payload.completed_pair().tick, payload.completed_chunks())
          .has_value();
    }
    case rep::AcceptedKind::EliminationEvents:
      // Forces an acknowledgement on this update even if the pair is unchanged, so an elimination
      // the server sends again is answered again.
      if (accepted.elimination) elimination_taken_ = true;
      return true;
  }
  return true;
}

// Runs after each packet handled until the line has been written. It needs a lobby and a world
// frame that agree on every seat; any mismatch means waiting for a later packet.
HeadlessResult TrustedHeadlessClient::log_roster_stable(qorv_host_api::ProductHost& host) {
  if (roster_stable_logged_) return {};
  const auto& fields = session_->fields();
  const auto& lobby = receiver_->lobby_state();
  const auto& world = receiver_->world().published_frame();
  if (!fields.assigned_player_id || !lobby || !world) return {};
  // Two teams: five players per team make ten seats, expected in both lobby and world.
  const std::size_t seats = 2u * fields.players_per_team;
  const auto slots = lobby->slots();
  const auto ships = world->ships();
  if (slots.size() != seats || ships.size() != seats) return {};
  const std::uint8_t player = *fields.assigned_player_id;
  std::size_t lobby_assigned = 0;
  std::size_t world_assigned = 0;
  for (std::size_t j = 0; j < seats; ++j) {
    // Seat j must hold id j. That proves the ids unique, which is what the line below claims with
    // uniquePlayerIds.
    if (slots[j].player_id != j || ships[j].player_id != j) return {};
    lobby_assigned += slots[j].player_id == player ? 1 : 0;
    world_assigned += ships[j].player_id == player ? 1 : 0;
  }
  // Fails when the assigned id lies outside the roster: with ten seats, id 12 matches nothing and
  // both counts stay 0.
  if (lobby_assigned != 1 || world_assigned != 1) return {};
  const std::string n = std::to_string(seats);
  const std::string line = "[network] authoritative roster stable playersPerTeam=" +
                           std::to_string(fields.players_per_team) + " rosterSlots=" + n + " shipSlots=" + n +
                           " uniquePlayerIds=" + n + " assignedPlayerId=" + std::to_string(player) +
                           " lobbyAssignedSlots=1 worldAssignedShips=1";
  if (auto logged = write_info(host, line); !logged) return logged;
  roster_stable_logged_ = true;
  return {};
}

// Call it only with a session. The new nonce is drawn first, so a failure there leaves the session
// and seat untouched.
HeadlessResult TrustedHeadlessClient::time_out(qorv_host_api::ProductHost& host) {
  const auto nonce = draw_nonce(host);
  if (!nonce) return std::unexpected(nonce.error());
  const auto& fields = session_->fields();
  // The marker, set in lobby_step while a human held the seat in a playing lobby, must still name
  // this token, generation and player.
  const bool same_seat = fields.assigned_player_id && seat_marker_ &&
                         *seat_marker_ == SeatIdentity{fields.session_token, generation_, *fields.assigned_player_id};
  // Handed over to lobby_step, which compares it with the seat found after the reconnect.
  retained_reclaim_ = same_seat ? seat_marker_ : std::nullopt;
  seat_marker_.reset();
  if (same_seat) {
    if (auto logged = write_info(host, "[network-lobby] same-session control reclaim armed token=retained"); !logged) {
      return logged;
    }
  }
  if (pilot_) {
    // Closes the gate, so a trigger held across the outage is not sent on as if it had been
    // pressed anew.
    pilot_gate_ = PilotGate::Rearm;
    const bool held = (pilot_->last_control_word() & pilot_bit::kPrimaryFire) != 0;
    if (auto logged = write_info(host, std::string("[input-diagnostic] event=pilot-gate "
                                                   "state=network-authority-unavailable primaryHeld=") +
                                           flag(held));
        !logged) {
      return logged;
    }
  }
  reclaim_pending_ = false;
  if (auto logged = write_info(host, "[network] server timed out; attempting session reconnect"); !logged) {
    return logged;
  }
  // Comes after the last use of fields, which refers into the session. The reconnect token is
  // kept, so the next handshake asks for the same session.
  session_.reset();
  nonce_ = *nonce;
  handshake_sequence_ = take_control_sequence();
  handshake_timer_ = kHandshakeSeconds;
  return {};
}

// Repeats use the same sequence and nonce until a timeout or reset replaces them, so an answer to
// any of the attempts is accepted.
HeadlessResult TrustedHeadlessClient::send_handshake(qorv_host_api::ProductHost& host) {
  handshake_timer_ = 0.0f;
  const auto build = qp::ProtocolText<64>::try_new(kBuildId);
  const auto requested = qp::RequestedSession::try_new(setup_.client_name);
  if (!build || !requested) return std::unexpected(HeadlessClientError::invalid_configuration());
  qp::TrustedHandshakePacket hello{.sequence = handshake_sequence_, .build_id = *build, .nonce = nonce_};
  hello.ship_catalogue = setup_.ship_catalogue;
  hello.requested_session = requested;
  hello.protocol_version = static_cast<std::int32_t>(kProtocolVersion);
  // Empty before the first session and after a session reset; the handshake then carries no claim
  // to an earlier session.
  hello.reconnect_token = reconnect_token_;
  const auto encoded = qp::TrustedHandshakePacketCodec::encode(hello);
  if (!encoded) return protocol(encoded.error());
  if (auto sent = host.send_datagram(server_, encoded->bytes()); !sent) return network(sent.error());
  return {};
}

// Needs a session, whose client id and token go into each header. A sequence number is used up
// even if encoding or sending fails.
HeadlessResult TrustedHeadlessClient::send_control(qorv_host_api::ProductHost& host,
                                                   const qp::ClientControlPacket::Body& body) {
  const auto& fields = session_->fields();
  const qp::ClientControlPacket packet{{take_control_sequence(), fields.client_id, fields.session_token}, body};
  const auto encoded = qp::ClientControlPacketCodec::encode(packet);
  if (!encoded) return protocol(encoded.error());
  if (auto sent = host.send_datagram(server_, encoded->bytes()); !sent) return network(sent.error());
  return {};
}

HeadlessResult TrustedHeadlessClient::send_map_status(qorv_host_api::ProductHost& host) {
  const auto& fields = session_->fields();
  // Nothing to report without an offer, and nothing left to report once the server has admitted
  // the client.
  if (!fields.map_offer || fields.map_admission == qp::MapAdmission::Admitted) return {};
  if (map_status_timer_ < kMapStatusSeconds) return {};
  map_status_timer_ = 0.0f;
  const auto& offer = fields.map_offer->fields();
  // A different map is reported as failed with a hash mismatch and does not end the client. The
  // status repeats every half second until admission.
  const bool verified = fields.map_offer->same_map_as(setup_.expected_map);
  // The digests are echoed from the offer, not taken from the expected map, so the server can tell
  // which offer is being answered.
  const qp::ClientControlPacket::MapStatus body{offer.gameplay_digest, offer.artifact_digest,
                                               verified ? qp::MapStatusKind::Verified : qp::MapStatusKind::Failed,
                                               verified ? qp::MapStatusReason::None : qp::MapStatusReason::HashMismatch};
  if (auto sent = send_control(host, body); !sent) return sent;
  return write_info(host, "[network] client map status sent client=" + std::string(fields.client_id.as_str()) +
                              " status=" + std::string(qp::wire_text(body.status)) +
                              " reason=" + std::string(qp::wire_text(body.reason)) +
                              " artifact=" + std::string(offer.artifact_digest.as_str()));
}

// Runs on each update to follow the seat, though a command leaves at most every half second.
HeadlessResult TrustedHeadlessClient::lobby_step(qorv_host_api::ProductHost& host) {
  const auto& fields = session_->fields();
  const auto& lobby = receiver_->lobby_state();
  const auto plan = lobby_.prepare(host, generation_, &*session_, lobby ? &*lobby : nullptr);
  if (!plan) return std::unexpected(plan.error());

  // The seat this client holds in a playing lobby, and the reclaim of it
  // after a reconnect finds a bot in it.
  if (lobby && fields.assigned_player_id) {
    const std::uint8_t player = *fields.assigned_player_id;
    const qp::LobbySlot* own = lobby_acceptance::own_slot(*lobby, player);
    const bool playing = lobby->phase() == qp::LobbyPhase::Playing;
    const bool human = own && own->controller == qp::LobbyController::Human;
    const SeatIdentity current{fields.session_token, generation_, player};
    // Taking the marker out gives the reclaim a single try, on the first lobby state after the
    // reconnect. Until a lobby arrives this block is skipped and the marker waits.
    const auto armed = std::exchange(retained_reclaim_, std::nullopt);
    // The seat must be the same one in a running game, but no longer under human control.
    if (armed && *armed == current && own && playing && !human) {
      reclaim_pending_ = true;
      if (auto logged = write_info(host, "[network-lobby] automatic reconnect control reclaim requested playerId=" +
                                             std::to_string(player) + " generation=" + std::to_string(generation_));
          !logged) {
        return logged;
      }
    }
    seat_marker_ = playing && human ? std::optional<SeatIdentity>(current) : std::nullopt;
    // The seat is back in human hands, which ends the repeated reclaim commands.
    if (playing && human) reclaim_pending_ = false;
  } else if (lobby) {
    retained_reclaim_.reset();
    seat_marker_.reset();
  }

  std::optional<HeadlessLobbyCommand> command = *plan;
  // A pending reclaim replaces the planned command, so the two never compete for one sending slot.
  if (reclaim_pending_) command = HeadlessLobbyCommand{true, lobby_team::kUnset, lobby_phase::kForcedStartReclaim};
  if (!command || lobby_timer_ < kLobbyCommandSeconds) return {};
  lobby_timer_ = 0.0f;
  qp::ClientControlPacket::LobbyCommand body;
  body.ready = command->ready;
  body.preferred_team = team_text(command->team);
  return send_control(host, body);
}

// Sends the newest epoch and sequence when an elimination was just taken, when the pair differs
// from the last one sent, or with a heartbeat, which makes up for a lost acknowledgement.
HeadlessResult TrustedHeadlessClient::send_elimination_acknowledgement(qorv_host_api::ProductHost& host,
                                                                       bool heartbeat_due) {
  const auto& eliminations = receiver_->eliminations();
  // An epoch of zero or below means there is nothing to acknowledge yet.
  if (eliminations.epoch() <= 0) return {};
  const std::pair pair{eliminations.epoch(), eliminations.acknowledged_sequence()};
  if (!elimination_taken_ && acknowledged_pair_sent_ == pair && !heartbeat_due) return {};
  // A negative sequence is sent as 0, because a direct cast to unsigned would turn -1 into the
  // largest possible number.
  const qp::ClientControlPacket::EliminationAcknowledgement body{
      static_cast<std::uint64_t>(pair.first), static_cast<std::uint64_t>(pair.second < 0 ? 0 : pair.second)};
  if (auto sent = send_control(host, body); !sent) return sent;
  // Cleared only after a successful send, so a failure leaves the acknowledgement due.
  elimination_taken_ = false;
  acknowledged_pair_sent_ = pair;
  return {};
}

// ---------------------------------------------------------------------------
// Input

std::expected<HeadlessPilotControls, HeadlessClientError> TrustedHeadlessClient::pilot_controls(
    qorv_host_api::ProductHost& host, std::uint8_t player, float dt) {
  // The pilot sees the state before it advances, so an acknowledged placement is not requested
  // again in this update.
  const auto& strategic = receiver_->strategic_state();
  if (auto observed = pilot_->observe_strategic(host, generation_, player, strategic ? &strategic->state : nullptr);
      !observed) {
    return std::unexpected(observed.error());
  }
  // The number of players per team doubles as the first id of the second team: with five per team,
  // ids 0 to 4 face 5 to 9.
  auto controls = pilot_->advance(host, host, player, session_->fields().players_per_team, dt);
  if (!controls) return controls;
  if (pilot_gate_ == PilotGate::Open) return controls;

  const std::uint16_t word = pilot_->last_control_word();
  const bool held = (word & pilot_bit::kPrimaryFire) != 0;
  const char* state = nullptr;
  // The gate opens only on a word with no bits at all, not merely without fire. This can happen on
  // the first update after a reconnect.
  if (word == 0) {
    state = "armed";
    pilot_gate_ = PilotGate::Open;
  } else if (pilot_gate_ == PilotGate::Rearm) {
    state = "waiting-neutral";
    pilot_gate_ = PilotGate::WaitingNeutral;
  }
  if (state) {
    if (auto logged = write_info(host, std::string("[input-diagnostic] event=pilot-gate state=") + state +
                                           " primaryHeld=" + flag(held));
        !logged) {
      return std::unexpected(logged.error());
    }
  }
  // The pilot's route keeps running behind a closed gate; only what goes out is held back.
  return pilot_gate_ == PilotGate::Open ? *controls : gated(*controls);
}

// Does nothing until the map is admitted and a player assigned. History and reconciliation advance
// on each later update, even when no packet is due.
HeadlessResult TrustedHeadlessClient::send_input_if_due(qorv_host_api::ProductHost& host, float dt) {
  if (!session_) return {};
  const auto& fields = session_->fields();
  if (fields.map_admission != qp::MapAdmission::Admitted || !fields.assigned_player_id) return {};
  const std::uint8_t player = *fields.assigned_player_id;
  const float d = frame_seconds(dt);

  // Without a pilot these defaults are sampled and sent, so an idle client still delivers input
  // frames.
  qp::ControlState controls;
  if (pilot_) {
    const auto piloted = pilot_controls(host, player, d);
    if (!piloted) return std::unexpected(piloted.error());
    controls = to_control_state(*piloted);
  }
  const auto sampled = history_.sample(controls, d);
  if (!sampled) {
    return std::unexpected(HeadlessClientError::of(Kind::InputHistory, std::string(qp::message(sampled.error()))));
  }

  // Uses the frame number reached by the sampling above, so it must follow it.
  const ReconciliationInputs inputs =
      reconciliation_inputs(*receiver_, history_.last_frame_number(), controls, player, d);
  if (auto reconciled = reconciliation_.update(host, inputs); !reconciled) return reconciled;

  // An empty sample means that this update completed no packet.
  if (!*sampled) return {};
  return send_input(host, (*sampled)->frames);
}

HeadlessResult TrustedHeadlessClient::send_input(qorv_host_api::ProductHost& host,
                                                 std::span<const qp::InputFrame> frames) {
  const auto& fields = session_->fields();
  // The input stream takes its sequences from the control counter, as the
  // handshake does: the server judges each input against the handshake's
  // sequence, so a stream of its own starting at 1 would lose its first
  // packets after every handshake.
  qorv_session::ClientInputComposer composer(fields.session_token, fields.client_id, take_control_sequence());
  // The acknowledged tick travels with the input and tells the server how far this client has
  // received.
  const auto prepared = composer.prepare(frames, receiver_->acknowledged_tick());
  if (!prepared) {
    return std::unexpected(HeadlessClientError::of(Kind::Input, qorv_session::message(prepared.error())));
  }
  if (auto sent = host.send_datagram(server_, prepared->packet.bytes()); !sent) return network(sent.error());
  return {};
}

// ---------------------------------------------------------------------------
// Debug hooks and shutdown

bool TrustedHeadlessClient::is_server(std::string_view address, std::uint16_t port) const {
  const auto endpoint = qorv_host_api::DatagramEndpoint::try_new(address, port);
  return endpoint && *endpoint == server_;
}

// Feeds one named control through the same path as regular input. It refuses unless server, client
// id, admission and player all fit the live session.
bool TrustedHeadlessClient::debug_submit_input(qorv_host_api::ProductHost& host, std::string_view address,
                                               std::uint16_t port, std::string_view client_id,
                                               std::string_view control) {
  if (!is_server(address, port) || !session_) return false;
  const auto& fields = session_->fields();
  if (fields.client_id.as_str() != client_id || fields.map_admission != qp::MapAdmission::Admitted ||
      !fields.assigned_player_id) {
    return false;
  }
  // Advances by one server tick, 1/60 s at a rate of 60. A rate of 0 is read as 1 to avoid
  // dividing by zero.
  const float step = 1.0f / static_cast<float>(fields.tick_rate == 0 ? 1 : fields.tick_rate);
  // Shares history_ with regular input, so frame numbers go on in one series.
  const auto sampled = history_.sample(to_control_state(debug_controls(control)), step);
  // False covers both a failed sample and a tick that completed no packet.
  if (!sampled || !*sampled) return false;
  return send_input(host, (*sampled)->frames).has_value();
}

// Write results are dropped on purpose: nothing can act on them at shutdown, and a failed report
// must not keep the pilot from writing its final line.
void TrustedHeadlessClient::retire(qorv_host_api::ProductHost& host) {
  if (reconciliation_.switched_on()) (void)reconciliation_.report_telemetry(host, "scene-retiring");
  if (pilot_) (void)pilot_->retire(host);
}

}  // namespace qorv_server::headless_client
