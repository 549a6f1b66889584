#pragma once
// How the official lane copies the runtime's eliminations into its journal:
// the name each player is shown under (the operator's handle of an admitted
// session, "Bot <id + 1>" for a seat a human once flew, else the shipping
// bot name) and the copy of every elimination the runtime recorded since the
// last call.
#include <cstdint>
#include <expected>

#include "qorv_protocol/protocol_text.h"
#include "qorv_server/elimination_journal.h"

namespace qorv_runtime {
class QorvRuntime;
class AuthoritativeCombatWorld;
class AuthoritativePlayerControlWorld;
}  // namespace qorv_runtime
namespace qorv_server::session {
class OfficialServerSessions;
class OfficialGameplayIngress;
}  // namespace qorv_server::session

namespace qorv_server::runtime_elimination_mapping {

// The name of player `player_id`; DisplayName when it is not a protocol
// text (a handle with surrounding white space, say).
std::expected<qorv_protocol::ProtocolText<64>, RuntimeEliminationMappingError> display_name(
    std::uint8_t player_id, const session::OfficialServerSessions& sessions,
    const session::OfficialGameplayIngress& seats);

// Records the runtime's eliminations after `cursor` into `journal`, oldest
// first, and moves `cursor` to each one recorded. Nothing without a combat
// world or before its first elimination. HistoryLost when the runtime's ring
// no longer holds every elimination since `cursor` (more than 64 behind);
// DestructionImpact for an impact that is not a unit direction in
// thousandths; a journal refusal as it is. Eliminations recorded before a
// failure stay.
std::expected<void, RuntimeEliminationMappingError> synchronize_runtime_eliminations(
    const qorv_runtime::QorvRuntime& runtime, const session::OfficialServerSessions& sessions,
    const session::OfficialGameplayIngress& seats, OfficialEliminationJournal& journal, std::uint64_t& cursor);

// The same over the runtime's combat world and player controls (the teams;
// without them players below 12 count as team A).
std::expected<void, RuntimeEliminationMappingError> synchronize_eliminations(
    const qorv_runtime::AuthoritativeCombatWorld* combat, const qorv_runtime::AuthoritativePlayerControlWorld* controls,
    const session::OfficialServerSessions& sessions, const session::OfficialGameplayIngress& seats,
    OfficialEliminationJournal& journal, std::uint64_t& cursor);

}  // namespace qorv_server::runtime_elimination_mapping
