// The runtime's eliminations into the official lane's journal.
#include "qorv_server/runtime_elimination_mapping.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/session/application_ingress.h"
#include "qorv_server/session/official_sessions.h"
#include "qorv_server/trusted_lan/lobby.h"
#include "veva_varu/utf8.h"

namespace qorv_server::runtime_elimination_mapping {

namespace {

using Tag = RuntimeEliminationMappingError::Tag;

// Ids 0 to 11 fall to team A and 12 upwards to team B, but only where no control slot tells the
// team.
constexpr std::uint8_t kFirstTeamBPlayer = 12;

// The journal's impact check: a non-zero speed and a unit direction.
bool unit_impact(const qorv_runtime::CombatDestructionImpact& impact) {
  return impact.speed_centimetres_per_second != 0 && unit_impact_direction(impact);
}

// The control slot's team bit decides when there is one. Without a control world, with an id
// outside the roster or with an empty slot, the id itself decides, so a team is returned in every
// case.
qorv_simulation::Team team_of(const qorv_runtime::AuthoritativePlayerControlWorld* controls, std::uint8_t player_id) {
  if (controls != nullptr && player_id < qorv_runtime::kRosterSlots) {
    if (const auto& slot = controls->slot(player_id)) {
      return slot->team_bit == 0 ? qorv_simulation::Team::A : qorv_simulation::Team::B;
    }
  }
  return player_id < kFirstTeamBPlayer ? qorv_simulation::Team::A : qorv_simulation::Team::B;
}

}  // namespace

// Picks the name shown for a player: the handle of the admitted peer in that slot if it is usable,
// otherwise a bot name. It fails only if the protocol text refuses the chosen name.
std::expected<qorv_protocol::ProtocolText<64>, RuntimeEliminationMappingError> display_name(
    std::uint8_t player_id, const session::OfficialServerSessions& sessions,
    const session::OfficialGameplayIngress& seats) {
  std::string name;
  const session::OfficialAdmittedPeerBatch roster = sessions.admitted_peer_batch();
  for (const session::OfficialPeerSnapshot& entry : roster.listed()) {
    if (entry.player_slot != player_id) continue;
    // The limit of 32 counts bytes, not characters. A handle that is empty, too long or not valid
    // UTF-8 leaves the name empty, and the bot name below takes over.
    const std::string_view handle = entry.handle.as_str();
    if (!handle.empty() && handle.size() <= 32 && veva_varu::utf8::is_valid(handle)) name = handle;
    // The first entry for the slot settles the matter, even if its handle was rejected.
    break;
  }
  if (name.empty()) {
    // A seat with a non-zero session counter gets a numbered name, counted from one: player 4
    // becomes "Bot 5". The index is checked before the seat is read.
    if (player_id < session::kIngressSlots && seats.seat(player_id).session_counter != 0) {
      name = "Bot " + std::to_string(player_id + 1);
    } else {
      name = trusted_lan::shipping_bot_name(player_id);
    }
  }
  auto text = qorv_protocol::ProtocolText<64>::try_new(name);
  if (!text) return std::unexpected(RuntimeEliminationMappingError{Tag::DisplayName, 0});
  return *text;
}

std::expected<void, RuntimeEliminationMappingError> synchronize_runtime_eliminations(
    const qorv_runtime::QorvRuntime& runtime, const session::OfficialServerSessions& sessions,
    const session::OfficialGameplayIngress& seats, OfficialEliminationJournal& journal, std::uint64_t& cursor) {
  return synchronize_eliminations(runtime.combat_world(), runtime.player_control(), sessions, seats, journal, cursor);
}

// Copies eliminations newer than the cursor into the journal, oldest first. The cursor holds the
// last sequence journalled and moves only after the journal has accepted a record, so a call after
// an error resumes at the record that failed and does not repeat earlier ones.
std::expected<void, RuntimeEliminationMappingError> synchronize_eliminations(
    const qorv_runtime::AuthoritativeCombatWorld* combat, const qorv_runtime::AuthoritativePlayerControlWorld* controls,
    const session::OfficialServerSessions& sessions, const session::OfficialGameplayIngress& seats,
    OfficialEliminationJournal& journal, std::uint64_t& cursor) {
  // Sequences start at 1, so a next sequence of 1 means that nothing has happened yet. The test
  // also keeps the subtraction below from wrapping at 0.
  if (combat == nullptr || combat->next_elimination_sequence() <= 1) return {};
  const std::uint64_t latest = combat->next_elimination_sequence() - 1;
  const auto newest = combat->elimination(latest);
  if (!newest || newest->event_sequence != latest) return {};
  // Must come before the unsigned subtraction below, which would wrap if the cursor were ahead.
  if (cursor >= latest) return {};
  const RuntimeEliminationMappingError lost{Tag::HistoryLost, 0};
  // The ring holds a fixed number of records. A gap equal to its capacity can still be read in
  // full; one more and the oldest has been overwritten, so the call fails before journalling
  // anything.
  if (latest - cursor > qorv_runtime::kCombatEliminationRingCapacity) return std::unexpected(lost);

  for (std::uint64_t sequence = cursor + 1; sequence <= latest; ++sequence) {
    const auto record = combat->elimination(sequence);
    // The stored sequence is compared as well, so a ring place holding some other elimination is
    // not taken for this one.
    if (!record || record->event_sequence != sequence) return std::unexpected(lost);
    const auto victim_name = display_name(record->victim_player_id, sessions, seats);
    if (!victim_name) return std::unexpected(victim_name.error());
    std::optional<qorv_protocol::ProtocolText<64>> attacker_name;
    if (record->attacker_player_id) {
      const auto name = display_name(*record->attacker_player_id, sessions, seats);
      if (!name) return std::unexpected(name.error());
      attacker_name = *name;
    }
    // An elimination without an impact is fine. One that is present but has no speed or no unit
    // direction is refused before the record reaches the journal.
    if (record->destruction_impact && !unit_impact(*record->destruction_impact)) {
      return std::unexpected(RuntimeEliminationMappingError{Tag::DestructionImpact, 0});
    }
    // Attacker name and team depend on the same optional id, so they are either both present or
    // both empty.
    const JournalElimination entry = journal_elimination(
        *record, journal.epoch(),
        {.victim_name = *victim_name,
         .victim_team = team_of(controls, record->victim_player_id),
         .attacker_name = attacker_name,
         .attacker_team = record->attacker_player_id ? std::optional(team_of(controls, *record->attacker_player_id))
                                                     : std::nullopt});
    if (auto recorded = journal.record(entry); !recorded) return std::unexpected(recorded.error());
    cursor = sequence;
  }
  return {};
}

}  // namespace qorv_server::runtime_elimination_mapping
