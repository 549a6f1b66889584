#pragma once
// What the official lane's lobby writes down beside its phase machine: the
// lines of a started deployment (which unready players a forced start hands
// to bots, and that the deployment was approved) and the per-slot facts the
// official runtime keeps about its sessions; and the summary of a party's
// members used when a party takes same-team control.
#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "qorv_host_api/host_log.h"

namespace qorv_host_api {
class LogSink;
}

namespace qorv_server::session {
class OfficialServerSessions;
class OfficialGameplayIngress;
struct PartyIdentity;
struct OfficialPeerSnapshot;
}  // namespace qorv_server::session

namespace qorv_server::lobby_lifecycle {

inline constexpr std::size_t kEvidenceSlots = 24;

// Who flies a session slot's ship.
namespace control_state {
inline constexpr std::uint8_t kBotHolding = 0;
inline constexpr std::uint8_t kPlayerControl = 1;
inline constexpr std::uint8_t kNoAdmittedSession = 2;
}  // namespace control_state

// A seat assignment logged once per session generation.
struct SeatAnnouncement {
  std::uint32_t state = 0;
  std::uint32_t generation = 0;
  std::uint8_t slot = 0;
};

struct OfficialLobbyEvidence {
  std::array<SeatAnnouncement, kEvidenceSlots> seat_announced{};  // per session slot
  std::array<bool, kEvidenceSlots> last_logged_ready{};           // per player id
  std::array<bool, kEvidenceSlots> party_transferred{};           // per session slot
  std::array<bool, kEvidenceSlots> first_heartbeat{};             // per session slot
  std::array<std::uint8_t, kEvidenceSlots> control_state = [] {   // per session slot
    std::array<std::uint8_t, kEvidenceSlots> states{};
    states.fill(control_state::kNoAdmittedSession);
    return states;
  }();

  // For a lock-in (0) or forced start (1) of the lobby's countdown: on a
  // forced start, "[lobby] forced-start bot holding client={} playerId={}"
  // for every admitted session whose seat is not ready (its slot's control
  // goes to a bot); then "[lobby] deployment approved state={} humans={}
  // ready={}", all under "lobby". Any other transition does nothing. The
  // first line the log refuses ends the observation with its error.
  std::expected<void, qorv_host_api::HostLogWriteError> observe_lifecycle_transition(
      qorv_host_api::LogSink& log, const session::OfficialServerSessions& sessions,
      const session::OfficialGameplayIngress& seats, std::uint8_t transition, std::uint8_t humans,
      std::uint8_t ready);
};

// A party's members in the admitted roster.
struct PartyStatus {
  bool all_members_ready = true;
  std::uint8_t members = 0;  // saturating at 255
  bool any_transferred = false;

  // Bit 0 all ready, bits 8..15 members, bit 16 any transferred.
  std::uint32_t packed() const;
  bool operator==(const PartyStatus&) const = default;
};

// Over the roster entries of the party `party` (compared exactly): how many
// there are, whether every one's seat is ready and whether any slot has
// been transferred to it. An empty roster counts as all ready.
PartyStatus party_status(const session::PartyIdentity& party,
                         std::span<const session::OfficialPeerSnapshot> roster,
                         const session::OfficialGameplayIngress& seats,
                         const std::array<bool, kEvidenceSlots>& transferred);

}  // namespace qorv_server::lobby_lifecycle
