#pragma once
// The record of who took part in the round being recorded: which tracked
// participant owns each of the 24 player slots, the participants in the
// order they were first seen (at most 24) with their control ticks, flags and
// counters, and which of them completed the round. The official runtime's
// per-tick observation fills it; the terminal-match finisher turns it into
// the document's participants. Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorv_server/battle_result.h"

namespace qorv_server::battle_result_tracker {

inline constexpr std::size_t kPlayerSlots = 24;
inline constexpr std::size_t kMaxTrackedParticipants = 24;

// Why the observation of a round failed, by its one-byte code; the texts are
// battle_result_round's (message).
enum class BattleResultTrackerError : std::uint8_t {
  TickMovedBackwards = 0,         // "authoritative result tick moved backwards"
  OwnershipNotUnique = 1,         // "official result ownership is not unique"
  CapacityExceeded = 2,           // "official result participant capacity exceeded"
  OwnershipInvariant = 3,         // "official result ownership invariant failed"
  PlayerWorldUnavailable = 4,     // "result player world is unavailable"
  MatchUnavailable = 5,           // "result match is unavailable"
  PlayerSampleUnavailable = 6,    // "result player sample is unavailable"
  StrategicActorUnavailable = 7,  // "result strategic actor is unavailable"
  PlayerIdentityInvalid = 8,      // "result player identity is invalid"
};

// One operator seen in the round.
struct TrackedParticipant {
  std::string operator_id;
  std::string operator_handle;
  battle_result::BattleResultTeam team = battle_result::BattleResultTeam::Green;
  std::uint64_t human_controlled_ticks = 0;
  std::uint64_t bot_controlled_ticks = 0;
  bool disconnected = false;
  battle_result::BattleResultStats stats;
  friend bool operator==(const TrackedParticipant&, const TrackedParticipant&) = default;
};

struct BattleResultRoundTracker {
  // Per player slot, the index into `participants` of its owner, or none.
  std::array<std::optional<std::uint8_t>, kPlayerSlots> slot_owners{};
  // First-seen order; never more than kMaxTrackedParticipants (room reserved
  // by `starting_at`, so filling it does not allocate but for the texts).
  std::vector<TrackedParticipant> participants;
  // Per participant index, whether it completed the round.
  std::array<bool, kMaxTrackedParticipants> completed{};
  // The last fixed tick observed; starts at the round's start tick.
  std::uint64_t tick = 0;

  // An empty tracker at `start_tick`, its participant room reserved.
  // std::bad_alloc when memory runs out.
  static BattleResultRoundTracker starting_at(std::uint64_t start_tick) {
    BattleResultRoundTracker tracker;
    tracker.participants.reserve(kMaxTrackedParticipants);
    tracker.tick = start_tick;
    return tracker;
  }
};

}  // namespace qorv_server::battle_result_tracker
