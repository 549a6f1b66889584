/*
 * Builds the lobby state that LAN peers see and sends it to the seated sessions every 12 ticks.
 * publish_lobby drives the path: map_lobby checks the runtime against the configuration and
 * lifecycle and fills the slots through lobby_slot, peer_lobby_state adjusts the phase for peers,
 * and the encoded state goes out in chunks. The runtime object keeps the publication tick, the due
 * tick and the revision between calls, while each session keeps its own packet sequence. The
 * elimination part picks a player's display name by nearly the same seat rules as the lobby slots.
 */
#include "qorv_server/trusted_lan/lobby.h"

#include <algorithm>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/lobby_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/server_admission.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "veva_varu/int_math.h"
#include "veva_varu/panic.h"

namespace qorv_server::trusted_lan {

namespace {

// Ids start at 0 and the shown numbers at 1, so player 0 is "Bot 1". The sum is done in unsigned,
// so id 255 gives 256 instead of wrapping to 0.
std::string bot_number_name(std::uint8_t player_id) { return "Bot " + std::to_string(unsigned{player_id} + 1u); }

}  // namespace

// Stable name for a seat nobody holds: the same id gives the same name. The table is fixed at
// build time, so an empty entry or one over 32 bytes is a programming error and panics instead of
// returning an error.
std::string_view shipping_bot_name(std::uint8_t player_id) {
  // The remainder keeps the index inside the table, so ids beyond its size start again at the
  // first name and share it.
  const std::string_view name = kShippingBotNames[player_id % kShippingBotNames.size()];
  if (name.empty() || name.size() > 32) veva_varu::panic("shipping bot names are valid");
  return name;
}

namespace lobby {

// Makes errors only for the kinds that have one fixed text. LobbyState, Codec, Network and Log end
// in the panic, because their text depends on the failure and has to be supplied where the error
// is built.
TrustedLanLobbyPublisherError TrustedLanLobbyPublisherError::of(TrustedLanLobbyPublisherErrorKind kind) {
  using K = TrustedLanLobbyPublisherErrorKind;
  switch (kind) {
    case K::MissingArena: return {kind, "strategic replication requires an active arena"};
    case K::MissingPowerGridMatch: return {kind, "strategic replication requires a power-grid match"};
    case K::Roster: return {kind, "trusted LAN lobby roster is invalid"};
    case K::Name: return {kind, "trusted LAN lobby name is invalid"};
    case K::SideAssignment: return {kind, "trusted LAN lobby and match side assignment differ"};
    case K::TimelineExhausted: return {kind, "trusted LAN lobby timeline is exhausted"};
    case K::Chunk: return {kind, "trusted LAN lobby chunk is unavailable"};
    case K::LobbyState:
    case K::Codec:
    case K::Network:
    case K::Log: break;
  }
  veva_varu::panic("a lobby publisher error with its own text is made with that text");
}

// Decides who is shown in one seat, and the first match wins: the local peer, then an admitted and
// seated session, then a session that merely names the seat, then nobody. The last two are shown
// as bots under different names. A name that does not validate fails the whole slot with the Name
// error.
std::expected<qorv_protocol::LobbySlot, TrustedLanLobbyPublisherError> lobby_slot(
    std::uint8_t player_id, std::uint8_t team_code, std::span<const TrustedLanSession> sessions,
    const std::optional<TrustedLanLocalPeer>& local_peer, std::uint8_t phase) {
  qorv_protocol::LobbySlot slot;
  slot.player_id = player_id;
  slot.team = static_cast<qorv_protocol::ReplicatedTeam>(team_code);
  const bool in_lobby = phase == lobby_lifecycle::phase::kLobby;
  // A human's slot: in the lobby the human owns it outright; once the round
  // is under way only a ready human flies it.
  const auto human = [&](const qorv_protocol::LobbyDisplayName& name, bool ready) {
    slot.display_name = name;
    slot.ready = ready;
    // A human who is not ready once the phase has left the lobby keeps the name in the slot, but
    // the controller is reported as Bot.
    slot.controller = in_lobby || ready ? qorv_protocol::LobbyController::Human : qorv_protocol::LobbyController::Bot;
  };
  std::string bot_name;
  // The local peer is tested first, so it wins over a session that names the same seat.
  if (local_peer && local_peer->seat == player_id) {
    human(local_peer->display_name, local_peer->ready);
  } else if (const auto seated = std::ranges::find_if(
                 sessions, [&](const TrustedLanSession& s) { return s.admitted_and_seated() && *s.seat == player_id; });
             seated != sessions.end()) {
    human(seated->display_name, seated->ready);
  } else if (std::ranges::any_of(sessions, [&](const TrustedLanSession& s) { return s.seat == player_id; })) {
    // The seat belongs to a session that is not yet admitted and seated. A numbered name sets it
    // apart from a free seat, which gets a shipping name, and the person's own name is not shown.
    bot_name = bot_number_name(player_id);
  } else {
    bot_name = std::string(shipping_bot_name(player_id));
  }
  // An empty bot_name means a human was placed above, so the slot must not be overwritten here.
  if (!bot_name.empty()) {
    const auto name = qorv_protocol::LobbyDisplayName::try_new(bot_name);
    if (!name) return std::unexpected(TrustedLanLobbyPublisherError::of(TrustedLanLobbyPublisherErrorKind::Name));
    slot.display_name = *name;
    slot.controller = qorv_protocol::LobbyController::Bot;
    slot.ready = false;
  }
  // A human's stored name is checked again: an empty one is no name.
  if (!qorv_protocol::LobbyDisplayName::try_new(slot.display_name.as_str())) {
    return std::unexpected(TrustedLanLobbyPublisherError::of(TrustedLanLobbyPublisherErrorKind::Name));
  }
  return slot;
}

namespace {

// Countdown and running both map to Playing here; peer_lobby_state tells the countdown apart
// afterwards. A phase value without a case of its own is shown as Lobby.
qorv_protocol::LobbyPhase mapped_phase(std::uint8_t lifecycle_phase) {
  switch (lifecycle_phase) {
    case lobby_lifecycle::phase::kCountdown:
    case lobby_lifecycle::phase::kRunning: return qorv_protocol::LobbyPhase::Playing;
    case lobby_lifecycle::phase::kIntermission: return qorv_protocol::LobbyPhase::Gameover;
    default: return qorv_protocol::LobbyPhase::Lobby;
  }
}

}  // namespace

// Reads the current match into one validated state without changing anything. The arena, match and
// side checks come first, so the slots are built only when the runtime and the lifecycle describe
// the same match.
std::expected<qorv_protocol::LobbyState, TrustedLanLobbyPublisherError> map_lobby(
    const qorv_runtime::QorvRuntime& runtime, const server_admission::ServerConfigurationPolicy& configuration,
    const lobby_lifecycle::OfficialLobbyLifecycle& lifecycle, std::span<const TrustedLanSession> sessions,
    const std::optional<TrustedLanLocalPeer>& local_peer) {
  using K = TrustedLanLobbyPublisherErrorKind;
  const auto fail = [](K kind) { return std::unexpected(TrustedLanLobbyPublisherError::of(kind)); };
  if (runtime.arena() == nullptr) return fail(K::MissingArena);
  if (runtime.match() == nullptr || !runtime.retained_match()) return fail(K::MissingPowerGridMatch);
  const bool match_swapped = runtime.retained_match()->sides_swapped != 0;
  // The match and the lifecycle each record whether the sides are swapped. If they disagree, the
  // state is refused, because the side sent to peers would contradict one of them.
  if (match_swapped != (lifecycle.side_assignment == lobby_lifecycle::SideAssignment::Swapped)) {
    return fail(K::SideAssignment);
  }
  const std::uint8_t per_team = configuration.players_per_team;
  // Bounds the slot count to 2 through 24 before it is used to index the fixed array and to size
  // the span.
  if (per_team < 1 || per_team > 12) return fail(K::Roster);
  const std::size_t count = 2u * per_team;
  const auto* controls = runtime.player_control();
  std::array<qorv_protocol::LobbySlot, qorv_protocol::LobbyState::kMaxSlots> slots{};
  for (std::size_t id = 0; id < count; ++id) {
    const auto player = static_cast<std::uint8_t>(id);
    // The lower half of the ids is team 1 and the upper half team 2. With four per team, ids 0 to
    // 3 are team 1 and ids 4 to 7 team 2.
    auto slot = lobby_slot(player, id < per_team ? 1 : 2, sessions, local_peer, lifecycle.phase);
    if (!slot) return std::unexpected(std::move(slot.error()));
    // Every listed id also needs a control slot in the runtime. There are at least two ids, so a
    // missing control table cannot get past this loop.
    if (controls == nullptr || !controls->slot(id)) return fail(K::Roster);
    slots[id] = *slot;
  }
  const auto& offer = configuration.map_offer.fields();
  // Capped before the cast to a signed 32-bit value, so a huge countdown shows as the largest
  // value and not as a negative one.
  const auto countdown = std::min<std::uint32_t>(lobby_lifecycle::authoritative_lobby_countdown_millis(runtime, lifecycle),
                                                 static_cast<std::uint32_t>(INT32_MAX));
  // Only the first count entries are passed, not the unused tail of the array. Readiness is capped
  // at 4 before it becomes an enum value, so 7 would be sent as 4.
  auto state = qorv_protocol::LobbyState::try_new(
      std::span(slots.data(), count), static_cast<std::int32_t>(countdown), offer.arena_id,
      static_cast<qorv_protocol::IntermissionState>(std::min<std::uint8_t>(lifecycle.readiness, 4)),
      mapped_phase(lifecycle.phase), offer.gameplay_digest,
      match_swapped ? qorv_protocol::SideAssignment::Swapped : qorv_protocol::SideAssignment::Normal);
  if (!state) {
    return std::unexpected(
        TrustedLanLobbyPublisherError{K::LobbyState, std::string(qorv_protocol::message(state.error()))});
  }
  return *state;
}

}  // namespace lobby

namespace elimination {

// Follows the order of lobby_slot, but readiness plays no part and reconnect leases count as well:
// a seat kept for a returning player is shown as a numbered bot, not under a shipping name.
std::expected<qorv_protocol::ProtocolText<64>, TrustedLanServerError> trusted_elimination_name(
    std::uint8_t player_id, std::span<const TrustedLanSession> sessions,
    std::span<const TrustedLanReconnectLease> leases, const std::optional<TrustedLanLocalPeer>& local_peer) {
  std::string name;
  if (local_peer && local_peer->seat == player_id) {
    name = std::string(local_peer->display_name.as_str());
  } else if (const auto seated = std::ranges::find_if(
                 sessions, [&](const TrustedLanSession& s) { return s.admitted_and_seated() && *s.seat == player_id; });
             seated != sessions.end()) {
    name = std::string(seated->display_name.as_str());
  } else if (std::ranges::any_of(sessions, [&](const TrustedLanSession& s) { return s.seat == player_id; }) ||
             std::ranges::any_of(leases,
                                 [&](const TrustedLanReconnectLease& l) { return l.session.seat == player_id; })) {
    name = bot_number_name(player_id);
  } else {
    name = std::string(shipping_bot_name(player_id));
  }
  const auto text = qorv_protocol::ProtocolText<64>::try_new(name);
  // The empty test stands on its own, so an empty name is refused whatever the text type itself
  // accepts.
  if (!text || name.empty()) {
    return std::unexpected(TrustedLanServerError::of(TrustedLanServerErrorKind::EliminationName,
                                                     "trusted LAN elimination display name is invalid"));
  }
  return *text;
}

}  // namespace elimination

}  // namespace qorv_server::trusted_lan

// --- Lobby publication ---

namespace qorv_server::trusted_lan {

namespace {

using LobbyKind = lobby::TrustedLanLobbyPublisherErrorKind;

// For failures whose text is only known at the point of failure, such as a codec or log message.
std::unexpected<TrustedLanServerError> lobby_failure(std::string text) {
  return std::unexpected(TrustedLanServerError::of(TrustedLanServerErrorKind::LobbyPublisher, std::move(text)));
}
// For kinds with a fixed text. It goes through of, so passing a kind without one panics.
std::unexpected<TrustedLanServerError> lobby_failure(LobbyKind kind) {
  return lobby_failure(lobby::TrustedLanLobbyPublisherError::of(kind).text);
}

constexpr std::uint64_t kLobbyCadenceTicks = 12;

}  // namespace

// Changes only the phase, and only during the countdown, where Deploying replaces the Playing that
// mapped_phase chose. The copy is built through try_new and validated again, which is why this can
// fail.
std::expected<qorv_protocol::LobbyState, qorv_protocol::LobbyStateError> lobby::peer_lobby_state(
    const qorv_protocol::LobbyState& mapped, std::uint8_t lifecycle_phase) {
  if (lifecycle_phase != lobby_lifecycle::phase::kCountdown) return mapped;
  return qorv_protocol::LobbyState::try_new(mapped.slots(), mapped.countdown_millis(), mapped.arena_id(),
                                            mapped.intermission(), qorv_protocol::LobbyPhase::Deploying,
                                            mapped.arena_gameplay_digest(), mapped.side());
}

// Called with the current tick; most calls only update the timing fields and return. When a state
// is due, it is mapped and encoded once and then sent to each admitted and seated session under
// that session's own sequence and token. A datagram that cannot be sent is only counted, while
// mapping, encoding and log failures end the call with an error.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::publish_lobby(
    qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime) {
  const std::uint64_t t = runtime.tick();
  const bool any_receiver =
      std::ranges::any_of(sessions, [](const TrustedLanSession& s) { return s.admitted_and_seated(); });
  if (!any_receiver) {
    // With nobody to receive, the schedule is switched off, so the next session to arrive starts a
    // fresh cadence instead of meeting an old due tick.
    lobby_publication_active = false;
    lobby_publication_tick = t;
    lobby_publication_due_tick = veva_varu::saturating_add(t, kLobbyCadenceTicks);
    return {};
  }
  // The first receiver, or a match whose ticks started again: the first
  // state goes out one cadence later.
  if (!lobby_publication_active || t < lobby_publication_tick) {
    lobby_publication_active = true;
    lobby_publication_tick = t;
    // A receiver first seen at tick 100 gets its first state at tick 112.
    lobby_publication_due_tick = veva_varu::saturating_add(t, kLobbyCadenceTicks);
    return {};
  }
  // Updated on calls that send nothing too, so the test above compares with the previous call and
  // notices a restarted match at once.
  lobby_publication_tick = t;
  if (t < lobby_publication_due_tick) return {};

  auto mapped = lobby::map_lobby(runtime, configuration, lobby_lifecycle, sessions, local_peer);
  if (!mapped) return lobby_failure(std::move(mapped.error().text));
  // LAN peers are shown the countdown as the deployment it is.
  auto state = lobby::peer_lobby_state(*mapped, lobby_lifecycle.phase);
  if (!state) return lobby_failure(std::string(qorv_protocol::message(state.error())));
  const std::size_t count = state->slots().size();
  auto encoded = qorv_protocol::LobbyStateCodec::encode(*state);
  if (!encoded) return lobby_failure(std::string(qorv_protocol::message(encoded.error())));
  // The revision is sent as a signed 64-bit number, so publishing stops with an error before the
  // cast could turn it negative.
  if (lobby_revision >= static_cast<std::uint64_t>(INT64_MAX)) return lobby_failure(LobbyKind::TimelineExhausted);
  // Raised once per publication, before the sending, so all sessions get the same revision for the
  // same state. A failure further down does not give the number back.
  ++lobby_revision;

  const auto epoch = static_cast<std::int64_t>(std::min<std::uint64_t>(runtime.arena_epoch(), INT64_MAX));
  const std::uint8_t chunks = encoded->chunk_count();
  for (auto& session : sessions) {
    if (!session.admitted_and_seated()) continue;
    std::size_t largest = 0;
    for (std::uint8_t index = 0; index < chunks; ++index) {
      const auto chunk = encoded->chunk(epoch, static_cast<std::int64_t>(lobby_revision), index);
      if (!chunk) return lobby_failure(LobbyKind::Chunk);
      // Each piece goes out twice, back to back, each copy with its own
      // sequence: a lost datagram rarely costs the whole state.
      for (int copy = 0; copy < 2; ++copy) {
        const qorv_protocol::LobbySnapshotChunkPacket packet{session.next_server_sequence, session.session_token, *chunk};
        // Advanced before the encoding result is known, so a number already put in a packet is not
        // used again even if the encoding fails.
        session.next_server_sequence = veva_varu::next_sequence_nonzero(session.next_server_sequence);
        const auto bytes = qorv_protocol::LobbySnapshotChunkPacketCodec::encode(packet);
        if (!bytes) return lobby_failure(std::string(qorv_protocol::message(bytes.error())));
        largest = std::max(largest, bytes->size());
        send_to_session(host, session, bytes->bytes(), snapshot_publisher.send_failures.lobby_chunks);
      }
    }
    // Written once per session, after its first full set of chunks, because the largest datagram
    // size is known only then. The tick field in this line carries the lobby revision, not the
    // runtime tick.
    if (session.lobby_stream_logged == 0) {
      const std::string line = "[network] lobby snapshot sent client=" + std::string(session.client_id.as_str()) +
                               " tick=" + std::to_string(lobby_revision) + " slots=" + std::to_string(count) +
                               " chunks=" + std::to_string(chunks) + " maxDatagramBytes=" + std::to_string(largest) +
                               " limit=" + std::to_string(TrustedLanSnapshotPublisher::kDatagramLimit);
      const auto checked = qorv_host_api::HostLogMessage::try_new(line);
      if (!checked) {
        return lobby_failure("trusted LAN lobby log failed: " +
                             qorv_host_api::error_text(
                                 qorv_host_api::HostLogError{qorv_host_api::HostLogError::Kind::HostRejected, 0}));
      }
      if (auto written = host.write_log(qorv_host_api::kLogInfo, "network", *checked); !written) {
        return lobby_failure("trusted LAN lobby log failed: " + qorv_host_api::error_text(written.error()));
      }
      // Marked only after the host took the line, so a failed write leaves it to be tried at the
      // next publication. Such a failure also ends this one before the remaining sessions are
      // served.
      session.lobby_stream_logged = 1;
      session.lobby_logged_revision = lobby_revision;
    }
  }

  // The next state is due on the 12-tick grid past t.
  const std::uint64_t steps = (t - lobby_publication_due_tick) / kLobbyCadenceTicks + 1;
  lobby_publication_due_tick = veva_varu::saturating_add(
      lobby_publication_due_tick, veva_varu::saturating_mul(steps, kLobbyCadenceTicks));
  return {};
}

}  // namespace qorv_server::trusted_lan
