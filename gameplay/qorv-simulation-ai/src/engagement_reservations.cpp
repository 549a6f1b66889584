/*
 * Shares out enemy targets among a team's bots, once per frame. advance indexes the roster by
 * slot, grants the pending requests against a small allowance per target, then clears the requests
 * and counts the frame. Grants last until the next successful advance, so requests must be placed
 * again for each frame. state only counts what is held and pending.
 */
#include "qorv_simulation_ai/engagement_reservations.h"

#include "veva_varu/panic.h"

namespace qorv_simulation_ai {

using qorv_simulation::Team;

std::string message(const EngagementError& error) {
  switch (error.kind) {
    case EngagementErrorKind::TooManyCombatants:
      return "engagement roster contains " + std::to_string(error.count) + " combatants; maximum is " +
             std::to_string(error.maximum);
    case EngagementErrorKind::DuplicateCombatant:
      return "engagement roster contains combatant " + std::to_string(error.count) + " twice";
    case EngagementErrorKind::FrameCounterOverflow: break;
  }
  return "engagement reservation frame counter overflowed";
}

std::expected<void, EngagementError> EngagementReservations::advance(Team team,
                                                                     std::span<const CombatantSnapshot> combatants) {
  if (combatants.size() > kBotSlots) {
    return std::unexpected(EngagementError{EngagementErrorKind::TooManyCombatants, combatants.size(), kBotSlots});
  }
  std::array<CombatantSnapshot, kBotSlots> table{};
  std::array<bool, kBotSlots> seen{};
  for (const CombatantSnapshot& c : combatants) {
    // The slot indexes both arrays below, so it has to be checked before either is touched.
    if (c.slot >= kBotSlots) veva_varu::panic("engagement combatant slot is below 24");
    if (seen[c.slot]) {
      return std::unexpected(EngagementError{EngagementErrorKind::DuplicateCombatant, c.slot});
    }
    seen[c.slot] = true;
    table[c.slot] = c;
  }
  // The last failure that can occur, and still ahead of any write: on an error, the old
  // reservations and requests stay in place.
  if (frame_ == UINT64_MAX) return std::unexpected(EngagementError{EngagementErrorKind::FrameCounterOverflow});
  const auto eligible = [&](std::size_t bot) { return table[bot].engageable && table[bot].team == team; };

  reservations_ = {};
  for (std::size_t t = 0; t < kBotSlots; ++t) {
    const Team target_team = table[t].team;
    // Only the target's team is tested; unlike the requesting bot, it need not be engageable.
    if (target_team == Team::None || target_team == team) continue;
    std::uint32_t allowance = 1;
    for (std::size_t bot = 0; bot < kBotSlots; ++bot) {
      const EngagementRequest& r = requests_[bot];
      // One eligible request with the low bit set raises the allowance for the whole target, not
      // just for that bot.
      if ((r.kind & 1u) != 0 && r.target == t && eligible(bot)) allowance = 2;
    }
    // Lower slots are served first. If bots 2, 5 and 7 ask for one target and 7 set the low bit, 2
    // and 5 get the two places.
    for (std::size_t bot = 0; bot < kBotSlots && allowance > 0; ++bot) {
      const EngagementRequest& r = requests_[bot];
      if (r.kind == kNoEngagementRequest) continue;
      if (r.kind == kEngagementScanEnd) break;
      if (r.target != t || !eligible(bot)) continue;
      // A bot has a single request with a single target, so no later target can overwrite this
      // grant.
      reservations_[bot] = {true, static_cast<std::uint8_t>(t)};
      --allowance;
    }
  }
  requests_.fill(EngagementRequest{kNoEngagementRequest, 0, 0});
  ++frame_;
  return {};
}

EngagementState EngagementReservations::state() const {
  EngagementState s{frame_};
  for (std::size_t i = 0; i < kBotSlots; ++i) {
    s.active_reservations += reservations_[i].active;
    s.pending_requests += requests_[i].kind != kNoEngagementRequest;
  }
  return s;
}

}  // namespace qorv_simulation_ai
