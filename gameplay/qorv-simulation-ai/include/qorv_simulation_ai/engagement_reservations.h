#pragma once
// EngagementReservations: one team's table that turns the engagement
// requests its bots made during a tick into reservations at the start of the
// next: at most one bot per enemy, or two when an eligible request asks for
// a pair (a kind with bit 0 set). Slots are roster slots 0..23.
// Allocation-free; single-threaded, owned by the team director.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "qorv_simulation/team.h"

namespace qorv_simulation_ai {

inline constexpr std::size_t kBotSlots = 24;

// A request kind meaning none; 0xFF ends the scan of a target.
inline constexpr std::uint8_t kNoEngagementRequest = 2;
inline constexpr std::uint8_t kEngagementScanEnd = 0xFF;

// One live ship as the reservations see it (supplied by the runtime).
struct CombatantSnapshot {
  bool engageable = false;
  qorv_simulation::Team team = qorv_simulation::Team::None;
  std::uint8_t slot = 0;  // 0..23
};

struct EngagementReservation {
  bool active = false;
  std::uint8_t target = 0;  // the enemy's slot
  bool operator==(const EngagementReservation&) const = default;
};

struct EngagementRequest {
  std::uint8_t kind = kNoEngagementRequest;
  std::uint8_t target = 0;  // the enemy's slot
  std::uint8_t bot = 0;     // the requesting bot's slot
  bool operator==(const EngagementRequest&) const = default;
};

enum class EngagementErrorKind : std::uint8_t {
  TooManyCombatants = 0,  // count, maximum
  DuplicateCombatant = 1,  // slot
  FrameCounterOverflow = 2,
};

struct EngagementError {
  EngagementErrorKind kind = EngagementErrorKind::FrameCounterOverflow;
  std::uint64_t count = 0;   // TooManyCombatants; DuplicateCombatant: the slot
  std::uint64_t maximum = 0;
  bool operator==(const EngagementError&) const = default;
};

// e.g. "engagement roster contains combatant 4 twice".
std::string message(const EngagementError& error);

// Counts over the 24 slots.
struct EngagementState {
  std::uint64_t frame = 0;
  std::uint8_t active_reservations = 0;
  std::uint8_t pending_requests = 0;
  bool operator==(const EngagementState&) const = default;
};

class EngagementReservations {
 public:
  // Turns the pending requests into this tick's reservations for `team`
  // against the combatants (at most 24, one per slot) and clears every
  // request. On failure nothing changes.
  std::expected<void, EngagementError> advance(qorv_simulation::Team team, std::span<const CombatantSnapshot> combatants);

  EngagementState state() const;

  // Index = bot slot.
  const std::array<EngagementReservation, kBotSlots>& reservations() const { return reservations_; }
  const std::array<EngagementRequest, kBotSlots>& requests() const { return requests_; }
  std::array<EngagementReservation, kBotSlots>& reservations_mut() { return reservations_; }
  std::array<EngagementRequest, kBotSlots>& requests_mut() { return requests_; }
  std::uint64_t frame() const { return frame_; }

 private:
  std::array<EngagementReservation, kBotSlots> reservations_{};
  std::array<EngagementRequest, kBotSlots> requests_{};
  std::uint64_t frame_ = 0;
};

}  // namespace qorv_simulation_ai
