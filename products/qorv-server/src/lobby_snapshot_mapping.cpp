/*
 * Turns the current runtime and lobby state into one LobbyState ready for publication.
 * try_from_runtime first checks that arena, match and controls exist and that match and lifecycle
 * agree on the sides. It then places admitted peers in their seats, fills a slot per seat with
 * name, readiness and controller, and adds phase, countdown and arena identity. The first check
 * that fails ends the mapping with an error, so a half-filled snapshot is never returned.
 */
#include "qorv_server/lobby_snapshot_mapping.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/protocol_text.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/session/official_sessions.h"
#include "qorv_server/trusted_lan/lobby.h"

namespace qorv_server::lobby_snapshot_mapping {

namespace {

using Error = LobbySnapshotMappingError;
using session::OfficialAdmittedPeerBatch;
using session::OfficialPeerSnapshot;

// A value outside the three phases named here, kLobby among them, shows as Lobby.
qorv_protocol::LobbyPhase mapped_phase(std::uint8_t lifecycle_phase) {
  switch (lifecycle_phase) {
    case lobby_lifecycle::phase::kCountdown: return qorv_protocol::LobbyPhase::Deploying;
    case lobby_lifecycle::phase::kRunning: return qorv_protocol::LobbyPhase::Playing;
    case lobby_lifecycle::phase::kIntermission: return qorv_protocol::LobbyPhase::Gameover;
    default: return qorv_protocol::LobbyPhase::Lobby;
  }
}

// "Bot <id + 1>" without touching the heap.
std::optional<qorv_protocol::LobbyDisplayName> numbered_bot_name(std::uint8_t id) {
  // Four bytes remain after the prefix, enough for the largest id: 255 is widened before the
  // addition and gives "Bot 256", so to_chars can't run out of room.
  char text[8] = {'B', 'o', 't', ' '};
  const auto end = std::to_chars(text + 4, text + sizeof text, unsigned{id} + 1u).ptr;
  return qorv_protocol::LobbyDisplayName::try_new(std::string_view(text, static_cast<std::size_t>(end - text)));
}

// Whether the members of `peer`'s party are all admitted and ready: as many
// admitted peers of its party as its size, each ready in the roster.
//
// Members are told apart by their party, not by their operator: the
// session table admits one session per operator, so counting an operator's
// peers could never reach a party of two or more.
bool party_ready(const OfficialPeerSnapshot& peer, std::span<const OfficialPeerSnapshot> admitted,
                 const OfficialLobbyRoster& roster) {
  std::size_t members = 0;
  for (const OfficialPeerSnapshot& other : admitted) {
    if (!(other.party == peer.party)) continue;
    // A single member that is unready or outside the roster settles the answer, and the range
    // check must come first to keep the index valid.
    if (other.player_slot >= kOfficialLobbySeats || !roster.seats[other.player_slot].ready) return false;
    ++members;
  }
  // The peer counts itself as well. A party of 3 with two admitted and ready members reaches 2 and
  // isn't ready; a party of 1 is ready once its own seat is.
  return members == peer.party_size;
}

// The frame the runtime flies in every seat: it holds one frame, whose id
// is the one a seat showing a ship choice carries too.
constexpr qorv_simulation::ShipFrameId kRuntimeShipFrame = qorv_simulation::ShipFrameId::RorarizivoV2;
constexpr qorv_simulation::ShipFrameId kChosenShipFrame = qorv_simulation::ShipFrameId::RorarizivoV2;

}  // namespace

std::expected<MappedLobbySnapshot, LobbySnapshotMappingError> MappedLobbySnapshot::try_from_runtime(
    const qorv_runtime::QorvRuntime& runtime, const session::OfficialServerSessions& sessions,
    const OfficialLobbyRoster& roster, const lobby_lifecycle::OfficialLobbyLifecycle& lifecycle,
    std::uint64_t timeline) {
  const auto fail = [](Error error) { return std::unexpected(error); };
  // Numbers start at 1; the publisher increments its timeline before calling, so its first
  // snapshot already meets this.
  if (timeline < 1) return fail(Error::Timeline);
  const qorv_arena_data::PreparedArena* arena = runtime.arena();
  if (arena == nullptr) return fail(Error::NoArena);
  if (runtime.match() == nullptr || !runtime.retained_match()) return fail(Error::NoMatch);
  const bool swapped = runtime.retained_match()->sides_swapped != 0;
  // The lifecycle flips its side when an intermission ends, so mapping fails from then until the
  // retained match has the same orientation.
  if (swapped != (lifecycle.side_assignment == lobby_lifecycle::SideAssignment::Swapped)) {
    return fail(Error::SideAssignment);
  }
  const auto* controls = runtime.player_control();
  if (controls == nullptr) return fail(Error::MissingSeatRecord);
  const std::uint8_t per_team = controls->players_per_team();
  const std::size_t count = 2u * per_team;
  // Refuses an empty team size and one needing too many seats, which also keeps `id` inside
  // `seated` in the loop below.
  if (count < 1 || count > kOfficialLobbySeats) return fail(Error::LobbyState);

  // Admitted peers by seat; the first in session order keeps a seat.
  const OfficialAdmittedPeerBatch batch = sessions.admitted_peer_batch();
  const auto admitted = batch.listed();
  // Points into the batch above, which has to stay alive until the slots are filled; null marks a
  // seat without an admitted peer.
  std::array<const OfficialPeerSnapshot*, kOfficialLobbySeats> seated{};
  for (const OfficialPeerSnapshot& peer : admitted) {
    if (peer.player_slot >= kOfficialLobbySeats) return fail(Error::SeatAboveRange);
    if (seated[peer.player_slot] == nullptr) seated[peer.player_slot] = &peer;
  }

  const bool in_lobby = lifecycle.phase == lobby_lifecycle::phase::kLobby;
  std::array<qorv_protocol::LobbySlot, qorv_protocol::LobbyState::kMaxSlots> slots{};
  for (std::size_t id = 0; id < count; ++id) {
    const auto seat = static_cast<std::uint8_t>(id);
    qorv_protocol::LobbySlot& slot = slots[id];
    slot.player_id = seat;
    // Team A takes the lower seats: with 3 players per team, 0 to 2 are A and 3 to 5 are B.
    slot.team = id < per_team ? qorv_protocol::ReplicatedTeam::A : qorv_protocol::ReplicatedTeam::B;
    std::optional<qorv_protocol::LobbyDisplayName> name;
    if (const OfficialPeerSnapshot* peer = seated[id]) {
      name = qorv_protocol::LobbyDisplayName::try_new(peer->handle.as_str());
      slot.ready = roster.seats[id].ready;
      // In the lobby phase a peer in a party of one counts as human even before it is ready.
      // Otherwise its whole party must be admitted and ready, or the seat shows a bot controller
      // under the peer's own name.
      const bool human = (in_lobby && peer->party_size == 1) || party_ready(*peer, admitted, roster);
      slot.controller = human ? qorv_protocol::LobbyController::Human : qorv_protocol::LobbyController::Bot;
    } else {
      // A seat without a peer shows as an unready bot. A reserved one is named by its number, so
      // seat 4 reads "Bot 5".
      name = roster.seats[id].reserved ? numbered_bot_name(seat)
                                       : qorv_protocol::LobbyDisplayName::try_new(trusted_lan::shipping_bot_name(seat));
      slot.ready = false;
      slot.controller = qorv_protocol::LobbyController::Bot;
    }
    if (!name) return fail(Error::DisplayName);
    slot.display_name = *name;
    // The roster's ship choice counts only during the lobby phase; afterwards the slot shows the
    // runtime's frame.
    slot.ship_frame = in_lobby && roster.seats[id].ship_choice ? kChosenShipFrame : kRuntimeShipFrame;
    if (!controls->slot(id)) return fail(Error::MissingSeatRecord);
  }

  const auto arena_id = qorv_protocol::ProtocolText<128>::try_new(arena->arena_id);
  if (!arena_id) return fail(Error::ArenaId);
  // The countdown can use the full unsigned range, but the state takes a signed 32-bit value, so
  // it is capped before the cast.
  const auto countdown = std::min<std::uint32_t>(
      lobby_lifecycle::authoritative_lobby_countdown_millis(runtime, lifecycle), static_cast<std::uint32_t>(INT32_MAX));
  // Readiness is passed on as a bare number, so its values have to stay in step with
  // IntermissionState; anything above 4 is clamped to 4.
  auto state = qorv_protocol::LobbyState::try_new(
      std::span(slots.data(), count), static_cast<std::int32_t>(countdown), *arena_id,
      static_cast<qorv_protocol::IntermissionState>(std::min<std::uint8_t>(lifecycle.readiness, 4)),
      mapped_phase(lifecycle.phase), qorv_protocol::Sha256Digest::from_bytes(arena->source_gameplay_sha256),
      swapped ? qorv_protocol::SideAssignment::Swapped : qorv_protocol::SideAssignment::Normal);
  if (!state) return fail(Error::LobbyState);
  return MappedLobbySnapshot{runtime.arena_epoch(), timeline, *state};
}

}  // namespace qorv_server::lobby_snapshot_mapping
