#pragma once
// What a stuck bot's recovery does beyond steering: count it, restart the
// route search with a rotated neighbour order, or, when the bot keeps
// getting stuck on the same mission target, ask the team director to plan
// the bot onto something else (docs/bot-planning.md).
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_simulation_ai/bot_safety_error.h"
#include "qorv_simulation_ai/objective_target.h"

namespace qorv_simulation_ai {

class Navigator;
class TeamDirector;

// Effect kinds beyond the ObjectiveTarget kinds 0..6.
inline constexpr std::uint8_t kEffectCountOnly = 7;
inline constexpr std::uint8_t kEffectRestartSearch = 8;
inline constexpr std::uint8_t kEffectNone = 255;
// Reasons the recovery record remembers.
inline constexpr std::uint8_t kRecoveryReasonRestart = 9;
inline constexpr std::uint8_t kRecoveryReasonRouteRestart = 12;
inline constexpr std::uint8_t kRecoveryReasonReplan = 13;

// One recovery effect: kind 7 (argument 9), kind 8 (argument 12), or an
// ObjectiveTarget kind 0..6 with the side as the argument and its socket;
// 255 for none.
struct RecoveryEffect {
  std::uint8_t kind = kEffectNone;
  std::uint8_t argument = 0;
  std::uint16_t socket = 0;
  std::uint8_t replan_reason = kRecoveryReasonReplan;
  std::uint8_t restart_reason = kRecoveryReasonRestart;

  static RecoveryEffect count_only() { return {kEffectCountOnly, kRecoveryReasonRestart}; }
  static RecoveryEffect restart_search() { return {kEffectRestartSearch, kRecoveryReasonRouteRestart}; }
  static RecoveryEffect on_target(const ObjectiveTarget& target);
  // The target of a target effect; none for the other kinds.
  std::optional<ObjectiveTarget> target() const;
  bool operator==(const RecoveryEffect&) const = default;
};

// The recovery record the bot world keeps per bot.
struct BotRecoveryRecord {
  std::uint64_t recovery_count = 0;
  std::optional<ObjectiveTarget> stuck_target{};  // the target of the last target effect
  std::uint8_t phase = 0;
  std::uint8_t last_reason = 0;
};

// Outcomes of apply.
inline constexpr std::uint8_t kRecoveryCounted = 0;
inline constexpr std::uint8_t kRecoverySearchRestarted = 1;
inline constexpr std::uint8_t kRecoveryReplanRequested = 2;

namespace RecoveryEffectApplier {
// Applies `effect` to the bot in `slot`. A target effect remembers its
// target in the record; when the record already remembered that target and
// the director still has the bot on it, the bot's target is rejected and a
// plan forced (outcome 2). A count at its maximum is the counter error and
// changes nothing.
std::expected<std::uint8_t, RecoveryError> apply(const RecoveryEffect& effect, std::uint8_t slot,
                                                 BotRecoveryRecord& record, Navigator& navigator,
                                                 TeamDirector& director);
}  // namespace RecoveryEffectApplier

}  // namespace qorv_simulation_ai
