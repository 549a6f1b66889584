#pragma once
// Per-player power-node construction: the last construction attempt each
// player's deploy-power-node control made, for the clients to see, and the
// held flag that makes the control edge-triggered. Fixed size.
#include <array>
#include <cstdint>
#include <optional>

#include "qorv_runtime/player_roster.h"
#include "qorv_simulation/match_command.h"

namespace qorv_runtime {

// Result codes of a power-node attempt.
inline constexpr std::int64_t kRelayNoAttempt = -1;
inline constexpr std::int64_t kRelayAcceptedOtherwise = 18;  // the match accepted with another outcome
inline constexpr std::int64_t kRelayStarted = 19;            // the construction started
inline constexpr std::int64_t kRelayUnavailable = 21;        // unbound, no fleet ship or no eligible socket

struct RelayConstructionRecord {
  // kRelayNoAttempt, kRelayAcceptedOtherwise, kRelayStarted,
  // kRelayUnavailable, or for a refusal the value of the rejection's kind
  // (with `rejection` holding it).
  std::int64_t result_code = kRelayNoAttempt;
  std::optional<qorv_simulation::MatchCommandRejection> rejection;
  std::uint16_t socket = 0;    // the socket the attempt named (0 without one)
  std::uint64_t attempts = 0;  // counted presses; wraps from 2^64 - 1 to 1
  bool held = false;           // the control as seen at the previous tick
  bool operator==(const RelayConstructionRecord&) const = default;
};

struct AuthoritativeRelayConstructionWorld {
  std::array<RelayConstructionRecord, kRosterSlots> records{};

  // Every record back to no attempt.
  void reset() { records.fill(RelayConstructionRecord{}); }
};

}  // namespace qorv_runtime
