// Eliminations of the authoritative combat world into the lane's journal.
#include <algorithm>
#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_server/trusted_lan/lobby.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "veva_varu/int_math.h"

namespace qorv_server::trusted_lan {

namespace {

using Kind = TrustedLanServerErrorKind;

std::unexpected<TrustedLanServerError> history_lost() {
  return std::unexpected(TrustedLanServerError::of(Kind::EliminationHistoryLost, "trusted LAN elimination history was lost"));
}

}  // namespace

// Copies each elimination the journal has not seen from the combat world, oldest first, adding
// names and teams. Having nothing new is success. A gap is an error, because clients could not be
// told of the lost events.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::journal_eliminations(
    const qorv_runtime::AuthoritativeCombatWorld* combat, const qorv_runtime::AuthoritativePlayerControlWorld* controls) {
  if (combat == nullptr || combat->next_elimination_sequence() <= 1) return {};
  // The next sequence is one past the newest record, and numbering starts at 1, so a next sequence
  // of 1 or less means that nothing has happened yet.
  const std::uint64_t end = combat->next_elimination_sequence() - 1;
  if (!combat->elimination(end)) return {};
  if (elimination_cursor >= end) return {};
  // More pending records than the ring holds means that the oldest unread ones are overwritten.
  // With the cursor at 10 and the end at 14, four are pending, so a ring of four still suffices.
  if (end - elimination_cursor >= qorv_runtime::kCombatEliminationRingCapacity + 1) return history_lost();

  const std::uint8_t per_team = configuration.players_per_team;
  // The player's seat decides the team when there is one. Without it the id does: with 5 players
  // per team, ids 0 to 4 are team A and 5 upward team B.
  const auto team_of = [per_team, controls](std::uint8_t id) {
    if (controls != nullptr && id < qorv_runtime::kRosterSlots) {
      if (const auto& slot = controls->slot(id)) return slot->team_bit == 0 ? qorv_simulation::Team::A : qorv_simulation::Team::B;
    }
    return id < per_team ? qorv_simulation::Team::A : qorv_simulation::Team::B;
  };
  for (std::uint64_t number = elimination_cursor + 1; number <= end; ++number) {
    const auto record = combat->elimination(number);
    // A ring slot may have been reused for a later event, so the stored sequence must match the
    // number asked for.
    if (!record || record->event_sequence != number) return history_lost();
    if (record->destruction_impact && !unit_impact_direction(*record->destruction_impact)) {
      return std::unexpected(
          TrustedLanServerError::of(Kind::EliminationImpact, "trusted LAN elimination destruction impact is invalid"));
    }
    std::optional<qorv_protocol::ProtocolText<64>> attacker_name;
    // An elimination without an attacker is valid; it keeps an empty name here and an empty team
    // below.
    if (record->attacker_player_id) {
      const auto name =
          elimination::trusted_elimination_name(*record->attacker_player_id, sessions, reconnect_leases, local_peer);
      if (!name) return std::unexpected(name.error());
      attacker_name = *name;
    }
    const auto victim_name =
        elimination::trusted_elimination_name(record->victim_player_id, sessions, reconnect_leases, local_peer);
    if (!victim_name) return std::unexpected(victim_name.error());
    const JournalElimination entry = journal_elimination(
        *record, elimination_journal.epoch(),
        {.victim_name = *victim_name,
         .victim_team = team_of(record->victim_player_id),
         .attacker_name = attacker_name,
         .attacker_team = record->attacker_player_id ? std::optional(team_of(*record->attacker_player_id)) : std::nullopt});
    if (auto recorded = elimination_journal.record(entry); !recorded) {
      return std::unexpected(TrustedLanServerError::of(Kind::Elimination, message(recorded.error())));
    }
    // Moves forward one record at a time and only after the journal took it, so after a failure
    // the next call resumes at the failed record without repeating earlier ones.
    elimination_cursor = number;
  }
  return {};
}

// Sends each admitted and seated session at most one frame per call, holding what the journal has
// after that session's own epoch and cursor. Sessions can therefore be at different points. An
// error from the journal or the encoder ends the pass, leaving the later sessions unserved until
// another call.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::publish_pending_eliminations(
    qorv_host_api::ProductHost& host) {
  for (auto& session : sessions) {
    if (!session.admitted_and_seated()) continue;
    const auto frame = elimination_journal.frame_after(session.elimination_epoch, session.elimination_cursor);
    if (!frame) return std::unexpected(TrustedLanServerError::of(Kind::Elimination, message(frame.error())));
    // Nothing new for this session, so no packet is sent and no sequence number is used.
    if (!*frame) continue;
    const qorv_protocol::ReplicationHeader header{
        session.next_server_sequence, session.last_client_sequence, 0, session.session_token};
    // The header above already holds the current number, so the advance affects the next packet.
    // It skips zero when the sequence wraps, and a number is used up even if encoding then fails.
    session.next_server_sequence = veva_varu::next_sequence_nonzero(session.next_server_sequence);
    const auto encoded = qorv_protocol::EliminationEventsPacketCodec::encode({header, **frame});
    if (!encoded) {
      return std::unexpected(TrustedLanServerError::of(Kind::Protocol, qorv_protocol::message(encoded.error())));
    }
    send_to_session(host, session, encoded->bytes(), snapshot_publisher.send_failures.elimination_events);
  }
  return {};
}

}  // namespace qorv_server::trusted_lan
