// The round phase machine and the countdown shown to clients.
#include "qorv_server/lobby_lifecycle.h"

#include <algorithm>
#include <limits>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_simulation/power_grid_match.h"

namespace qorv_server::lobby_lifecycle {
namespace {

// Rate for the lobby, countdown and intermission counters; a running match is converted with its
// own strategic_ticks_per_second instead.
constexpr std::uint32_t kTicksPerSecond = 60;

// Sticks at the top value, so a lobby that stays open very long can't wrap to zero and drop back
// below its limits.
std::uint32_t saturating_increment(std::uint32_t value) {
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

// Clamps at zero because a counter can stand past its limit, for example when a hold kept the
// lobby open; plain unsigned subtraction would wrap to a huge time.
std::uint32_t floored_difference(std::uint32_t limit, std::uint32_t elapsed) {
  return elapsed >= limit ? 0 : limit - elapsed;
}

// Counts one tick of the countdown or intermission down: whether it ended.
bool count_down(std::uint32_t& ticks) {
  // Decided before the decrement: 2 becomes 1 and goes on, 1 becomes 0 and ends. A stored 0 ends
  // at once without wrapping, so a phase loaded with N ticks (N of at least 1) ends on its Nth
  // call.
  const bool ends = ticks <= 1;
  if (ticks > 0) --ticks;
  return ends;
}

// Hands `result` back unchanged, so a caller can switch phase and report the reason in one return.
// Readiness keeps what the lobby branch set just before.
std::uint8_t start_countdown(OfficialLobbyLifecycle& lifecycle, std::uint8_t result) {
  lifecycle.phase = phase::kCountdown;
  lifecycle.countdown_ticks = kCountdownTicks;
  return result;
}

}  // namespace

std::string_view message(OfficialLobbyLifecycleError error) {
  switch (error) {
    case OfficialLobbyLifecycleError::ReadinessCounts:
      return "official lobby readiness counts are invalid";
    case OfficialLobbyLifecycleError::InvalidTransition:
      return "official lobby transition is invalid for the current phase";
    case OfficialLobbyLifecycleError::SnapshotTick:
      return "official lobby snapshot tick overflowed";
  }
  // Reached only by a value outside the enumerators; with no default in the switch, compilers can
  // warn when a new one is left out.
  return "official lobby readiness counts are invalid";
}

// Moves the machine on by one tick and returns the transition made in it, or kNone. Bad counts are
// refused in every phase before a field changes. kRunning falls to the default case, so the
// match's end has to come in through enter_intermission.
std::expected<std::uint8_t, OfficialLobbyLifecycleError> OfficialLobbyLifecycle::advance_fixed_tick(
    std::uint8_t admitted, std::uint8_t ready, bool hold) {
  if (ready > admitted || admitted >= kAdmittedBound) {
    return std::unexpected(OfficialLobbyLifecycleError::ReadinessCounts);
  }
  switch (phase) {
    case phase::kLobby: {
      // Counted during a hold too, so a lobby already past its limit starts on the very tick the
      // hold ends.
      lobby_ticks = saturating_increment(lobby_ticks);
      // An empty lobby is handled apart, because ready == admitted also holds for 0 and 0 and
      // would read as everyone being ready.
      if (admitted == 0) {
        all_ready_ticks = 0;
        if (hold) {
          readiness = readiness::kHeld;
          return transition::kNone;
        }
        readiness = readiness::kEmpty;
        if (lobby_ticks < kEmptyLobbyTicks) return transition::kNone;
        return start_countdown(*this, transition::kLockIn);
      }
      const bool everyone_ready = ready == admitted;
      // Counts consecutive ticks with everyone ready and starts over as soon as one peer isn't.
      // The cap keeps it from running past the value the countdown is measured against.
      all_ready_ticks = everyone_ready ? std::min(saturating_increment(all_ready_ticks), kAllReadyTicks) : 0;
      if (hold) {
        readiness = readiness::kHeld;
        return transition::kNone;
      }
      const bool limit_reached = lobby_ticks >= kLobbyLimitTicks;
      // The time limit outranks readiness: when both come true on one tick, the result is a forced
      // start, not a lock-in.
      readiness = limit_reached    ? readiness::kTimeLimitReached
                  : everyone_ready ? readiness::kAllReady
                                   : readiness::kWaitingForReady;
      if (limit_reached) return start_countdown(*this, transition::kForcedStart);
      if (everyone_ready && all_ready_ticks >= kAllReadyTicks) return start_countdown(*this, transition::kLockIn);
      return transition::kNone;
    }
    case phase::kCountdown:
      if (!count_down(countdown_ticks)) return transition::kNone;
      phase = phase::kRunning;
      return transition::kRunning;
    case phase::kIntermission:
      if (!count_down(countdown_ticks)) return transition::kNone;
      readiness = readiness::kWaitingForReady;
      phase = phase::kLobby;
      // Sides flip once per round, on the way back to the lobby, so the new assignment stands
      // before the next countdown begins.
      side_assignment = side_assignment == SideAssignment::Normal ? SideAssignment::Swapped : SideAssignment::Normal;
      lobby_ticks = 0;
      all_ready_ticks = 0;
      return transition::kLobbyOpen;
    default:
      return transition::kNone;
  }
}

std::expected<void, OfficialLobbyLifecycleError> OfficialLobbyLifecycle::enter_intermission() {
  if (phase != phase::kRunning) return std::unexpected(OfficialLobbyLifecycleError::InvalidTransition);
  phase = phase::kIntermission;
  countdown_ticks = kIntermissionTicks;
  return {};
}

std::uint32_t lobby_countdown_millis(const qorv_simulation::PowerGridMatch* match,
                                     const OfficialLobbyLifecycle& lifecycle) {
  std::uint32_t remaining = 0;
  switch (lifecycle.phase) {
    case phase::kLobby:
      switch (lifecycle.readiness) {
        case readiness::kEmpty:
          remaining = floored_difference(kEmptyLobbyTicks, lifecycle.lobby_ticks);
          break;
        case readiness::kWaitingForReady:
          remaining = floored_difference(kLobbyLimitTicks, lifecycle.lobby_ticks);
          break;
        case readiness::kAllReady:
          remaining = floored_difference(kAllReadyTicks, lifecycle.all_ready_ticks);
          break;
        // A held lobby has no known end and a reached limit has nothing left to wait for, so both
        // show 0.
        default:
          remaining = 0;
          break;
      }
      break;
    case phase::kCountdown:
    case phase::kIntermission:
      remaining = lifecycle.countdown_ticks;
      break;
    case phase::kRunning: {
      if (match == nullptr) return 0;
      const std::uint64_t end = match->network().topology().match_duration_ticks();
      const std::uint64_t now = match->tick();
      const std::uint64_t left = end > now ? end - now : 0;
      // At least 1, so that a rate of zero in the rules can't cause a division by zero.
      const std::uint64_t rate = std::max<std::uint64_t>(match->rules().strategic_ticks_per_second, 1);
      // A 64-bit product of at most 2^64 / 1000 ticks; wider values are capped.
      const std::uint64_t millis = left > std::numeric_limits<std::uint64_t>::max() / 1000
                                       ? std::numeric_limits<std::uint64_t>::max() / rate
                                       : left * 1000 / rate;
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(millis, std::numeric_limits<std::uint32_t>::max()));
    }
    default:
      return 0;
  }
  // Multiplied in 64 bits and capped before the division: 90 ticks give 90000 / 60 = 1500 ms,
  // while counts above 4294967 all show as 71582788 ms instead of wrapping to a short time.
  const std::uint64_t wide = std::uint64_t{remaining} * 1000;
  const std::uint32_t product = wide > std::numeric_limits<std::uint32_t>::max()
                                    ? std::numeric_limits<std::uint32_t>::max()
                                    : static_cast<std::uint32_t>(wide);
  return product / kTicksPerSecond;
}

std::uint32_t authoritative_lobby_countdown_millis(const qorv_runtime::QorvRuntime& runtime,
                                                   const OfficialLobbyLifecycle& lifecycle) {
  return lobby_countdown_millis(runtime.match(), lifecycle);
}

}  // namespace qorv_server::lobby_lifecycle
