// The official lobby's deployment lines and party summary.
#include "qorv_server/official_lobby_evidence.h"

#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/session/application_ingress.h"
#include "qorv_server/session/official_sessions.h"
#include "veva_varu/int_math.h"

namespace qorv_server::lobby_lifecycle {

namespace {

constexpr std::string_view kCategory = "lobby";

// The roster entry still names the session it was built from: the table's
// record and the peer table agree on generation and player slot.
bool still_matches(const session::OfficialServerSessions& sessions, const session::OfficialPeerSnapshot& entry) {
  // Either lookup may return null when the session has gone, so both pointers are tested before
  // use.
  const auto* record = sessions.established(entry.generation, entry.slot);
  const auto* peer = sessions.peers().find(entry.generation, entry.slot);
  return record != nullptr && peer != nullptr && record->peer.generation == entry.generation &&
         record->peer.player_slot == entry.player_slot && peer->player_slot == entry.player_slot;
}

}  // namespace

// Other transitions write nothing and succeed. A forced start first writes one line for each seat
// that was not ready, then both kinds end with the approval line. The first failed write stops the
// work, and marks already made in control_state stay.
std::expected<void, qorv_host_api::HostLogWriteError> OfficialLobbyEvidence::observe_lifecycle_transition(
    qorv_host_api::LogSink& log, const session::OfficialServerSessions& sessions,
    const session::OfficialGameplayIngress& seats, std::uint8_t transition_byte, std::uint8_t humans,
    std::uint8_t ready) {
  if (transition_byte != transition::kLockIn && transition_byte != transition::kForcedStart) return {};
  if (transition_byte == transition::kForcedStart) {
    const session::OfficialAdmittedPeerBatch roster = sessions.admitted_peer_batch();
    for (const session::OfficialPeerSnapshot& entry : roster.listed()) {
      // Two different indexes are in play: player_slot picks the seat and slot picks the
      // control_state entry. Both are bounded here, before either is used.
      if (entry.player_slot >= kEvidenceSlots || entry.slot >= kEvidenceSlots) continue;
      // The match test also guarantees that the record fetched next is not null.
      if (seats.seat(entry.player_slot).ready || !still_matches(sessions, entry)) continue;
      const auto* record = sessions.established(entry.generation, entry.slot);
      const std::string line = "[lobby] forced-start bot holding client=" +
                               std::string(record->server.client_id().as_str()) +
                               " playerId=" + std::to_string(entry.player_slot);
      if (auto written = qorv_host_api::log(log, qorv_host_api::kLogInfo, kCategory, line); !written) {
        return std::unexpected(written.error());
      }
      // Set only after the line was written, so a failed write leaves this entry unmarked.
      control_state[entry.slot] = control_state::kBotHolding;
    }
  }
  const std::string line = std::string("[lobby] deployment approved state=") +
                           (transition_byte == transition::kLockIn ? "lock-in" : "forced-start") +
                           " humans=" + std::to_string(humans) + " ready=" + std::to_string(ready);
  return qorv_host_api::log(log, qorv_host_api::kLogInfo, kCategory, line);
}

// Bit 0 is readiness, the member count starts at bit 8 and bit 16 is the transfer flag. Three
// ready members with one transferred give 1 + 768 + 65536 = 66305.
std::uint32_t PartyStatus::packed() const {
  return (all_members_ready ? 1U : 0U) | (std::uint32_t{members} << 8) | (any_transferred ? 1U << 16 : 0U);
}

// Folds the roster into one summary, skipping vacant entries and other parties.
PartyStatus party_status(const session::PartyIdentity& party,
                         std::span<const session::OfficialPeerSnapshot> roster,
                         const session::OfficialGameplayIngress& seats,
                         const std::array<bool, kEvidenceSlots>& transferred) {
  PartyStatus status;
  for (const session::OfficialPeerSnapshot& entry : roster) {
    if (entry.vacant() || !(entry.party == party)) continue;
    // Stops at the type's maximum instead of wrapping to 0.
    status.members = veva_varu::saturating_add(status.members, std::uint8_t{1});
    // One unready member clears the flag for good. A member whose player slot is out of range is
    // still counted but has no say in readiness.
    if (entry.player_slot < kEvidenceSlots) status.all_members_ready &= seats.seat(entry.player_slot).ready;
    // Indexed by the session slot, not the player slot used for the seat.
    if (entry.slot < kEvidenceSlots) status.any_transferred |= transferred[entry.slot];
  }
  return status;
}

}  // namespace qorv_server::lobby_lifecycle
