#pragma once
// The phase machine of a lane's rounds: players gather in the lobby, a
// countdown starts (everyone ready for 3 s, nobody there for 10 s, or the
// lobby's 60 s limit), the round runs, an intermission follows and the lobby
// opens again with the sides swapped. It advances one fixed tick (1/60 s) at
// a time from the admitted and ready player counts its lane hands it; the
// lane itself ends a round by entering the intermission. Both the official
// lane and the trusted-LAN lane drive one. Beside it, the countdown that
// clients are shown.
#include <cstdint>
#include <expected>
#include <string_view>

namespace qorv_runtime {
class QorvRuntime;
}
namespace qorv_simulation {
class PowerGridMatch;
}

namespace qorv_server::lobby_lifecycle {

inline constexpr std::uint32_t kEmptyLobbyTicks = 600;
inline constexpr std::uint32_t kAllReadyTicks = 180;
inline constexpr std::uint32_t kLobbyLimitTicks = 3'600;
inline constexpr std::uint32_t kCountdownTicks = 480;
inline constexpr std::uint32_t kIntermissionTicks = 600;
// Admitted players a lobby can count: fewer than this.
inline constexpr std::uint8_t kAdmittedBound = 25;

namespace phase {
inline constexpr std::uint8_t kLobby = 0;
inline constexpr std::uint8_t kCountdown = 1;
inline constexpr std::uint8_t kRunning = 2;
inline constexpr std::uint8_t kIntermission = 3;
}  // namespace phase

// What the lobby waits for.
namespace readiness {
inline constexpr std::uint8_t kEmpty = 0;
inline constexpr std::uint8_t kWaitingForReady = 1;
inline constexpr std::uint8_t kAllReady = 2;
inline constexpr std::uint8_t kHeld = 3;
inline constexpr std::uint8_t kTimeLimitReached = 4;
}  // namespace readiness

// What one fixed tick did.
namespace transition {
inline constexpr std::uint8_t kLockIn = 0;       // countdown: empty lobby waited out, or everyone ready
inline constexpr std::uint8_t kForcedStart = 1;  // countdown: the lobby time limit
inline constexpr std::uint8_t kNone = 2;
inline constexpr std::uint8_t kRunning = 4;  // countdown over: the round runs
inline constexpr std::uint8_t kLobbyOpen = 5;  // intermission over
}  // namespace transition

enum class SideAssignment : std::uint8_t { Normal = 0, Swapped = 1 };

enum class OfficialLobbyLifecycleError : std::uint8_t {
  ReadinessCounts,    // "official lobby readiness counts are invalid"
  InvalidTransition,  // "official lobby transition is invalid for the current phase"
  SnapshotTick,       // "official lobby snapshot tick overflowed"
};

std::string_view message(OfficialLobbyLifecycleError error);

struct OfficialLobbyLifecycle {
  std::uint32_t lobby_ticks = 0;      // in the current lobby phase; saturating
  std::uint32_t all_ready_ticks = 0;  // consecutive all-ready lobby ticks, at most 180
  std::uint32_t countdown_ticks = 0;  // left in the countdown or intermission
  std::uint8_t readiness = readiness::kEmpty;
  std::uint8_t phase = phase::kLobby;
  SideAssignment side_assignment = SideAssignment::Normal;

  // One fixed tick with `admitted` players of whom `ready` are ready, the
  // lobby held when `hold` is set: the transition byte. Counts with ready
  // above admitted, or admitted 25 or more, are refused with nothing
  // changed.
  std::expected<std::uint8_t, OfficialLobbyLifecycleError> advance_fixed_tick(std::uint8_t admitted, std::uint8_t ready,
                                                                              bool hold);
  // The round is over: the intermission's 600 ticks start. Only a running
  // round ends; in another phase nothing changes and the transition is
  // refused.
  std::expected<void, OfficialLobbyLifecycleError> enter_intermission();

  bool operator==(const OfficialLobbyLifecycle&) const = default;
};

// The countdown clients are shown, in milliseconds: in the lobby the time
// left to what it waits for, in the countdown and intermission the time left
// of them, while running the match time left (0 without a match).
std::uint32_t authoritative_lobby_countdown_millis(const qorv_runtime::QorvRuntime& runtime,
                                                   const OfficialLobbyLifecycle& lifecycle);
// The same over the match the runtime holds, or none.
std::uint32_t lobby_countdown_millis(const qorv_simulation::PowerGridMatch* match,
                                     const OfficialLobbyLifecycle& lifecycle);

}  // namespace qorv_server::lobby_lifecycle
