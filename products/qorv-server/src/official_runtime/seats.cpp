// The official runtime's seats: lobby commands with team switches, ship
// choices and the players' controls.
#include <algorithm>
#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/community_security.h"
#include "qorv_server/official_runtime.h"
#include "qorv_server/runtime_snapshot_mapping.h"
#include "qorv_server/server_admission.h"
#include "veva_varu/int_math.h"

namespace qorv_server::official_runtime {

namespace {

using Error = OfficialServerRuntimeUpdateError;
using qorv_runtime::PlayerControlRejection;

// Team-switch error codes.
namespace switch_error {
inline constexpr std::uint8_t kInvalidRoster = 0;
inline constexpr std::uint8_t kNoEliminationPosition = 1;
inline constexpr std::uint8_t kSoloReservation = 2;
inline constexpr std::uint8_t kProtectedSession = 3;
inline constexpr std::uint8_t kGameplayOwner = 4;
inline constexpr std::uint8_t kEncode = 5;
inline constexpr std::uint8_t kEvidence = 7;
}  // namespace switch_error

enum class Team : std::uint8_t { A = 0, B = 1 };

std::optional<Team> requested_team(std::string_view text) {
  if (text == "team-a") return Team::A;
  if (text == "team-b") return Team::B;
  return std::nullopt;
}

// PlayerControl codes: 0 outside the roster, 1 stale, 2 replay conflict,
// 3 unavailable.
Error player_control(PlayerControlRejection rejection) {
  std::uint8_t code = 3;
  switch (rejection) {
    case PlayerControlRejection::OutsideRoster: code = 0; break;
    case PlayerControlRejection::StaleTick: code = 1; break;
    case PlayerControlRejection::ReplayConflict: code = 2; break;
    case PlayerControlRejection::Unavailable: code = 3; break;
  }
  return Error::of(OfficialServerRuntimeUpdateErrorKind::PlayerControl, std::string(qorv_runtime::message(rejection)),
                   code);
}

// The party reservation holding `entry` alone: one member, one reserved
// slot, the entry's own player id. Null when the party holds more or
// something else.
session::PartyReservation* solo_reservation(session::PartyReservations& parties,
                                            const session::OfficialPeerSnapshot& entry) {
  const auto found = std::ranges::find_if(
      parties, [&](const session::PartyReservation& r) { return !r.vacant() && r.identity == entry.party; });
  if (found == parties.end()) return nullptr;
  const auto members = std::ranges::count_if(found->members, &session::PartyMember::occupied);
  const auto member = std::ranges::find_if(found->members, &session::PartyMember::occupied);
  if (found->party_size != 1 || found->slot_count != 1 || found->slots[0] != entry.player_slot || members != 1 ||
      member->player_slot != entry.player_slot) {
    return nullptr;
  }
  return &*found;
}

// The first id of `team`'s seats that no party reservation holds.
std::optional<std::uint8_t> first_free_id(const session::PartyReservations& parties, Team team,
                                          std::uint8_t players_per_team) {
  const std::uint8_t first = team == Team::A ? 0 : players_per_team;
  for (std::uint8_t id = first; id < first + players_per_team && id < kPlayerSlots; ++id) {
    const bool held = std::ranges::any_of(parties, [id](const session::PartyReservation& r) {
      return !r.vacant() && std::ranges::find(r.reserved_slots(), id) != r.reserved_slots().end();
    });
    if (!held) return id;
  }
  return std::nullopt;
}

// Seals the session's next configuration (announcing its elimination
// stream's position) and sends it to the session's source. A send the host
// refuses is counted with the other refreshes, not the lane's failure: one
// client's lost datagram must not stop the server for everyone (the client
// asks again for its configuration).
std::expected<void, Error> send_configuration(qorv_host_api::ProductHost& host,
                                              session::OfficialServerSessions& sessions,
                                              session::OfficialReceivePump& pump,
                                              const session::OfficialPeerSnapshot& entry) {
  const session::EliminationStreamCursor& cursor = pump.ingress().elimination_cursor(entry.slot);
  const auto sealed = sessions.seal_configuration_refresh(
      host, entry.generation, entry.slot, veva_varu::saturating_cast<std::int64_t>(pump.journal().epoch()),
      veva_varu::saturating_cast<std::int64_t>(cursor.position()));
  if (!sealed) return std::unexpected(Error::team_switch(switch_error::kEncode));
  (void)pump.send_configuration_refresh(host, *sealed);
  return {};
}

}  // namespace


std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::apply_lobby_commands(
    qorv_host_api::ProductHost& host, community_security::OfficialCommunityServerSecurity& admission,
    const server_admission::ServerConfigurationPolicy& active) {
  const AdmittedRoster roster = admitted_roster(admission.sessions);
  session::OfficialGameplayIngress& gameplay = pump->gameplay();
  session::OfficialApplicationIngress& ingress = pump->ingress();
  const std::uint8_t players_per_team = active.players_per_team;

  for (const session::OfficialPeerSnapshot& entry : roster.listed()) {
    const auto request = gameplay.take_team_request(entry.player_slot);
    if (!request || lifecycle.phase != lobby_lifecycle::phase::kLobby || entry.party_size != 1) continue;
    const auto requested = requested_team(request->text());
    if (!requested) continue;

    // 1-2. Where the player stands now, and its elimination stream.
    if (entry.player_slot >= 2 * players_per_team)
      return std::unexpected(Error::team_switch(switch_error::kInvalidRoster));
    const Team current = entry.player_slot < players_per_team ? Team::A : Team::B;
    session::EliminationStreamCursor& cursor = ingress.elimination_cursor(entry.slot);
    if (cursor.epoch == 0 || cursor.session_slot != entry.slot || cursor.generation != entry.generation) {
      return std::unexpected(Error::team_switch(switch_error::kNoEliminationPosition));
    }

    // 3. Already there: the client only hears its configuration again.
    if (*requested == current) {
      if (auto sent = send_configuration(host, admission.sessions, *pump, entry); !sent) return sent;
      continue;
    }

    // 4. Everything is checked before anything moves, so a refused switch
    // leaves the peer table, the reservation and the seats as they were.
    session::PartyReservation* reservation = solo_reservation(admission.parties, entry);
    const auto target = first_free_id(admission.parties, *requested, players_per_team);
    if (reservation == nullptr || !target) return std::unexpected(Error::team_switch(switch_error::kSoloReservation));
    const session::EstablishedOfficialPeerSession* record =
        admission.sessions.established(entry.generation, entry.slot);
    const session::OfficialPeerSnapshot* peer = admission.sessions.peers().find(entry.generation, entry.slot);
    if (record == nullptr || peer == nullptr || peer->state != session::OfficialPeerState::Active ||
        peer->player_slot != entry.player_slot || record->peer.generation != entry.generation ||
        record->peer.slot != entry.slot || record->peer.player_slot != entry.player_slot) {
      return std::unexpected(Error::team_switch(switch_error::kProtectedSession));
    }
    const auto plan = admission.sessions.peers().prepare_player_reassignment(entry.generation, entry.slot, *target);
    if (!plan) return std::unexpected(Error::team_switch(switch_error::kProtectedSession));
    const std::uint8_t from = entry.player_slot;
    const std::uint8_t to = *target;
    if (from != to) {
      const session::GameplaySeat& old_seat = gameplay.seat(from);
      const session::GameplaySeat& new_seat = gameplay.seat(to);
      if (!old_seat.active || !old_seat.belongs_to(entry.generation, entry.slot) || new_seat.active ||
          new_seat.last_applied_frame != 0) {
        return std::unexpected(Error::team_switch(switch_error::kGameplayOwner));
      }
    }

    const session::OfficialPeerSnapshot moved = admission.sessions.commit_player_reassignment(*plan);
    reservation->slots[0] = to;
    reservation->side = *requested == Team::A ? session::PartySide::TeamA : session::PartySide::TeamB;
    for (session::PartyMember& member : reservation->members) {
      if (member.occupied) member.player_slot = to;
    }
    if (from != to) {
      gameplay.move_seat(from, to);
      for (const std::uint8_t id : {from, to}) {
        checkpoints.checkpoints[id].reset();
        checkpoint_epoch[id] = 0;
        checkpoint_input_tick[id] = 0;
        last_applied_input_tick[id] = 0;
        input_stream_announced[id] = false;
      }
      seat_moves = veva_varu::saturating_add(seat_moves, std::uint64_t{1});
    }
    ingress.adopt_admitted_session(entry.generation, entry.slot, to);
    cursor.player_slot = to;

    const std::string line = "[lobby] " + std::string(record->server.client_id().as_str()) +
                             " switched team=" + std::string(request->text()) + " playerId=" + std::to_string(to);
    if (!write_info(host, "lobby", line)) return std::unexpected(Error::team_switch(switch_error::kEvidence));
    if (auto sent = send_configuration(host, admission.sessions, *pump, moved); !sent) return sent;
  }
  return {};
}

void OfficialServerRuntime::accept_ship_choices(const community_security::OfficialCommunityServerSecurity& admission,
                                                const qorv_runtime::QorvRuntime& runtime) {
  session::OfficialGameplayIngress& gameplay = pump->gameplay();
  const bool open = lifecycle.phase == lobby_lifecycle::phase::kLobby && runtime.offers_ship_selection();
  const AdmittedRoster roster = admitted_roster(admission.sessions);
  for (std::uint8_t id = 0; id < kPlayerSlots; ++id) {
    if (!gameplay.take_ship_request(id) || !open) continue;
    const bool admitted = std::ranges::any_of(roster.listed(), [&](const session::OfficialPeerSnapshot& entry) {
      return entry.player_slot == id && gameplay.seat(id).belongs_to(entry.generation, entry.slot);
    });
    if (!admitted) continue;
    gameplay.accept_ship_choice(id);
    ship_choices[id] = 1;
  }
}

std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::apply_player_controls(
    qorv_runtime::QorvRuntime& runtime, std::uint8_t players_per_team) {
  if (runtime.player_control() == nullptr) return std::unexpected(player_control(PlayerControlRejection::Unavailable));
  const session::OfficialGameplayIngress& gameplay = pump->gameplay();
  const unsigned ships = 2u * players_per_team;
  for (unsigned index = 0; index < ships; ++index) {
    if (index >= kPlayerSlots) return std::unexpected(player_control(PlayerControlRejection::Unavailable));
    const auto slot = static_cast<std::uint8_t>(index);
    const session::GameplaySeat& seat = gameplay.seat(slot);

    // A seat without input (never flown, timed out, a stream not started)
    // is flown by its bot.
    if (!seat.valid || !seat.active || seat.last_applied_frame == 0 || seat.session_counter == 0) {
      if (auto released = runtime.apply_player_control(qorv_runtime::ControlRelease{slot}); !released) {
        return std::unexpected(player_control(released.error()));
      }
      continue;
    }

    // The seat's stream is its session counter, which a re-keyed session
    // advances: a refreshed or reconnected client numbering its frames from
    // 1 again starts a new stream instead of looking stale. A frame the
    // world refuses within one stream (an older tick, one tick replayed with
    // other controls) is dropped and counted; the ship keeps what it had.
    if (refused_stream[slot] == seat.session_counter && refused_input_tick[slot] == seat.last_applied_frame) continue;
    const auto applied = runtime.apply_player_control(
        qorv_runtime::RemoteControlFrame{seat.session_counter, seat.last_applied_frame, seat.controls, slot});
    if (!applied) {
      if (applied.error() == PlayerControlRejection::StaleTick ||
          applied.error() == PlayerControlRejection::ReplayConflict) {
        refused_stream[slot] = seat.session_counter;
        refused_input_tick[slot] = seat.last_applied_frame;
        refused_frames = veva_varu::saturating_add(refused_frames, std::uint64_t{1});
        continue;
      }
      return std::unexpected(player_control(applied.error()));
    }

    // The owner's motion checkpoint: the ship as it stood at the stream's
    // previous input tick, kept when a newer tick arrives. Applying a
    // control moves nothing, so the ship reads the same before and after.
    if (checkpoint_epoch[slot] != seat.session_counter) {
      checkpoint_epoch[slot] = seat.session_counter;
      checkpoint_input_tick[slot] = 0;
    }
    if (checkpoint_input_tick[slot] == seat.last_applied_frame) continue;
    // Without a physical world (a round restart waiting for its retry)
    // there is no ship to remember.
    const auto* world = runtime.physical_world();
    if (checkpoint_input_tick[slot] != 0 && world != nullptr) {
      const auto ship = qorv_runtime::physical_ship_world::snapshot(*world, slot);
      if (!ship) return std::unexpected(player_control(PlayerControlRejection::Unavailable));
      checkpoints.checkpoints[slot] = owner_motion_checkpoint(*ship, checkpoint_input_tick[slot], slot);
      stored_snapshots = veva_varu::saturating_add(stored_snapshots, std::uint64_t{1});
    }
    checkpoint_input_tick[slot] = seat.last_applied_frame;
  }
  return {};
}

}  // namespace qorv_server::official_runtime
