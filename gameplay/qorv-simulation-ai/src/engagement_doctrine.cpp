/*
 * Runs a bot's engagement mode as a state machine with a deadline. From Strategic a request starts
 * an engagement; this later leads through Disengage or directly to Rejoin, and from there back to
 * Strategic. Time moves it on only when update is called, so deadlines are checked against the
 * tick passed in. An overflow returns an error and leaves mode, deadline and count as they were.
 */
#include "qorv_simulation_ai/engagement_doctrine.h"

namespace qorv_simulation_ai {

std::string_view message(EngagementDoctrineOverflow) { return "engagement doctrine counter overflowed"; }

std::expected<EngagementMode, EngagementDoctrineOverflow> EngagementDoctrine::update(std::uint64_t tick,
                                                                                     EngagementMode requested) {
  const auto after = [tick](std::uint64_t ticks) -> std::expected<std::uint64_t, EngagementDoctrineOverflow> {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(tick, ticks, &sum)) return std::unexpected(EngagementDoctrineOverflow{});
    return sum;
  };
  // Computes the next state first and commits it whole.
  EngagementMode next_mode = mode;
  std::uint64_t next_until = until_tick;
  const auto switch_to = [&](EngagementMode target, std::uint64_t ticks) -> std::expected<void, EngagementDoctrineOverflow> {
    const auto until = after(ticks);
    if (!until) return std::unexpected(until.error());
    next_mode = target;
    next_until = *until;
    return {};
  };
  // The deadline tick itself counts as expired: a hold of 60 begun at tick 100 ends at 160.
  const auto expired = [&] { return tick >= until_tick; };

  std::expected<void, EngagementDoctrineOverflow> step;
  switch (mode) {
    case EngagementMode::Strategic:
      if (requested != EngagementMode::Strategic) step = switch_to(requested, hold_ticks);
      break;
    case EngagementMode::FavourableDuel:
    case EngagementMode::DefensiveIntercept:
      if (requested == EngagementMode::FavourableDuel || requested == EngagementMode::DefensiveIntercept) {
        // The deadline is renewed but the current mode stays, even if the other of the two engaged
        // modes was requested.
        step = switch_to(mode, hold_ticks);  // the engagement goes on
      } else if (requested == EngagementMode::Disengage || requested == EngagementMode::Rejoin) {
        // A Rejoin request also goes through Disengage first, with a full hold, and does not wait
        // for the deadline.
        step = switch_to(EngagementMode::Disengage, hold_ticks);
      } else if (expired()) {
        step = switch_to(EngagementMode::Rejoin, kRejoinTicks);
      }
      break;
    case EngagementMode::Disengage:
      // A repeated Disengage request keeps the mode without moving the deadline, so leaving is
      // possible at once when the request changes after expiry.
      if (requested != EngagementMode::Disengage && expired()) step = switch_to(EngagementMode::Rejoin, kRejoinTicks);
      break;
    case EngagementMode::Rejoin:
      // Requests are ignored here; a new engagement can start at the earliest on the next update,
      // from Strategic.
      if (expired()) step = switch_to(EngagementMode::Strategic, 0);
      break;
  }
  if (!step) return std::unexpected(step.error());

  std::uint64_t transitions = transition_count;
  // Renewing a hold is not a transition, so it neither counts nor can fail here.
  if (next_mode != mode && __builtin_add_overflow(transitions, std::uint64_t{1}, &transitions)) {
    return std::unexpected(EngagementDoctrineOverflow{});
  }
  mode = next_mode;
  until_tick = next_until;
  transition_count = transitions;
  return mode;
}

}  // namespace qorv_simulation_ai
