#pragma once
// The record of who took part in the round being recorded: which tracked
// participant owns each of the 24 player slots, the participants in the
// order they were first seen (at most 24) with their control ticks, flags and
// counters, and which of them completed the round. The official runtime's
// per-update observation fills it (observe_ownerships, from the admitted
// sessions and the runtime's slot samples); the terminal-match finisher turns
// it into the document's participants. Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_server/battle_result.h"

namespace qorv_server::battle_result_tracker {

inline constexpr std::size_t kPlayerSlots = 24;
inline constexpr std::size_t kMaxTrackedParticipants = 24;
// Operators beyond the participant capacity a round remembers (so that each
// is reported once); later ones are left untracked without a report.
inline constexpr std::size_t kMaxUntrackedOperators = 24;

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
  // Per player slot, the counters of its last sample (none before its first
  // observation): statistics grow by the difference to the next sample.
  std::array<std::optional<battle_result::BattleResultStats>, kPlayerSlots> samples{};
  // Operator ids left untracked this round because every participant record
  // was taken, in the order they were first seen (at most
  // kMaxUntrackedOperators).
  std::vector<std::string> untracked;

  // An empty tracker at `start_tick`, its participant room reserved.
  // std::bad_alloc when memory runs out.
  static BattleResultRoundTracker starting_at(std::uint64_t start_tick) {
    BattleResultRoundTracker tracker;
    tracker.participants.reserve(kMaxTrackedParticipants);
    tracker.tick = start_tick;
    return tracker;
  }
};

// One player slot of the runtime as the observation reads it: the team bit
// and the slot's cumulative counters, in the order of the document's stats.
struct SlotSample {
  std::uint8_t slot = 0;      // the player id, below kPlayerSlots
  std::uint8_t team_bit = 0;  // 0 team A, 1 team B
  battle_result::BattleResultStats counters;
};

// One admitted session: who flies player slot `player_id`. The texts are
// borrowed from the session table for the call.
struct OwnershipCandidate {
  std::string_view operator_id;      // up to 64 bytes, compared exactly
  std::string_view operator_handle;  // up to 24 bytes as the session holds it
  std::uint8_t player_id = 0;
};

// What an observation could not record: operators seen for the first time
// while every participant record is taken. Each is left untracked (its slot
// adds no statistics while it flies it) and reported here once per round.
struct ObservationReport {
  std::array<std::string_view, kPlayerSlots> newly_untracked{};  // borrowed from the candidates
  std::uint8_t newly_untracked_count = 0;
  std::span<const std::string_view> listed() const { return {newly_untracked.data(), newly_untracked_count}; }
};

// The team a slot's team bit stands for: 0 Green, anything else Red.
battle_result::BattleResultTeam team_of(std::uint8_t team_bit);

// The handle as a participant stores it: surrounding ASCII white space
// removed, letters upper-cased.
std::string stored_handle(std::string_view handle);

// One observation at fixed tick `tick`: `candidates` (at most 24, sorted
// here by player id) are the admitted sessions, `samples` the runtime's
// player slots in slot order. Ownership moves to whoever flies each slot,
// control ticks grow by the ticks since the last observation (human for an
// owner flying its own slot, bot and the disconnected mark otherwise), and
// statistics grow by each counter's rise since the slot's last sample for a
// slot whose owner stayed. Fails with TickMovedBackwards, OwnershipNotUnique
// (two candidates share a player id or an operator id),
// PlayerSampleUnavailable (a candidate's slot has no sample) or
// OwnershipInvariant; what the steps before a failure wrote stays. Allocates
// only for a new participant's texts and a newly untracked operator.
std::expected<ObservationReport, BattleResultTrackerError> observe_ownerships(
    BattleResultRoundTracker& tracker, std::uint64_t tick, std::span<OwnershipCandidate> candidates,
    std::span<const SlotSample> samples);

}  // namespace qorv_server::battle_result_tracker
