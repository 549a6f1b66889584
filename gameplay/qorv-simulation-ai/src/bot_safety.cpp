/*
 * Watches one bot tick by tick for being stuck and picks steering to free it. observe first
 * classes the bot's activity, then judges its movement over a window; repeated failures become a
 * recovery, which records an escalation and opens a timed back-off lease. The launch corridor is
 * updated next, and an active lease takes precedence over its steering. All edits go to a copy
 * that replaces the bot's state only at the end, so a failed call changes nothing.
 */
#include "qorv_simulation_ai/bot_safety.h"

#include <algorithm>
#include <cmath>

#include "qorv_simulation_ai/bot_command.h"
#include "veva_varu/int_math.h"

namespace qorv_simulation_ai {
namespace {

constexpr double kProgressSquared = 6.25;  // 2.5 m
constexpr std::uint64_t kStrikeNumerator = 40000000;
constexpr std::uint64_t kSpeedCap = 20000;
constexpr std::uint8_t kFewestStrikes = 2;
constexpr std::uint8_t kMostStrikes = 6;
constexpr std::uint64_t kLeasePatterns = 6;

struct LeasePair {
  std::uint8_t yaw = 0;
  std::uint8_t translation = 0;
};

// The back-offs a lease cycles through: reverse straight or turning, and
// strafes either way.
constexpr std::array<LeasePair, kLeasePatterns> kLeasePattern{{
    {kYawNegative, kTranslationReverse},
    {kYawPositive, kTranslationReverse},
    {kYawNegative, kTranslationStrafeNegative},
    {kYawNegative, kTranslationStrafePositive},
    {kYawPositive, kTranslationStrafeNegative},
    {kYawNegative, kTranslationStrafePositive},
}};

BotSafetyError fail(BotSafetyErrorKind kind) { return BotSafetyError{kind}; }

// Refines the activity code by precedence: back-off lease, then unfinished corridor, then phase.
// Details are shifted by 6 to stay clear of classes 2 to 5, so detail 0 gives 6.
std::uint16_t activity_class(const SafetyObservation& o, const LaunchCorridor& corridor, const CollisionLease& lease) {
  if (o.activity_code != kActivityRefined) return o.activity_code;
  if (lease.active(o.tick)) return 3;
  if (!corridor.done()) return 2;
  if (o.activity_phase == 0) return 4;
  if (o.activity_phase != 2) return 5;
  return static_cast<std::uint16_t>(o.activity_detail + 6);
}

}  // namespace

// Blends speed with the 20,000 cap and divides 40,000,000 by the result, rounding up. Weight 500
// and speed 10,000 give a divisor of 15,000,000 and 3 strikes; weight 0 and speed 5,000 give 8,
// clamped to 6.
std::uint8_t strike_limit(std::uint32_t speed, std::uint16_t speed_weight) {
  const std::int64_t w = speed_weight;
  const std::int64_t divisor =
      w * 20000 + (1000 - w) * static_cast<std::int64_t>(std::min<std::uint64_t>(speed, kSpeedCap));
  // The divisor is 0 when weight and speed are both 0, and must not reach the division.
  if (divisor <= 0) return kMostStrikes;
  const std::int64_t limit = (static_cast<std::int64_t>(kStrikeNumerator) + divisor - 1) / divisor;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(limit, kFewestStrikes, kMostStrikes));
}

std::expected<SafetyReport, BotSafetyError> BotSafety::observe(const SafetyObservation& o) {
  BotSafety next = *this;
  SafetyReport report;

  // The class comes from the corridor and lease as they stood before this call.
  const auto active = next.activity_.observe(ActivityObservation{
      o.tick, o.position, o.window, activity_class(o, corridor_, lease_), activity_hold_ != 0});
  if (!active) return std::unexpected(fail(BotSafetyErrorKind::Activity));
  report.unexplained_inactivity = active->unexplained_inactivity;
  report.hold_released = active->hold_released;

  StuckWindow& w = next.window_;
  if (!w.active) {
    w.active = true;
    w.start_tick = o.tick;
    w.anchor = o.position;
    report.stuck_verdict = kStuckWindowStarted;
  } else {
    const std::uint64_t elapsed = veva_varu::saturating_sub(o.tick, w.start_tick);
    if (elapsed < o.window) {
      report.stuck_verdict = kStuckWindowRunning;
    } else {
      const double dx = double{o.position.x} - double{w.anchor.x};
      const double dz = double{o.position.z} - double{w.anchor.z};
      // Only horizontal movement counts: 1.5 m by 2 m gives 2.25 + 4 = 6.25, which just passes.
      const bool moved = std::fma(dx, dx, dz * dz) >= kProgressSquared;
      // With no collision noted and the corridor finished, standing still is not held against the
      // bot.
      if (!w.collision && corridor_.done()) {
        report.stuck_verdict = kStuckNotEvaluated;
        w.strikes = 0;
      } else if (moved) {
        report.stuck_verdict = kStuckProgress;
        w.strikes = 0;
      } else {
        if (w.strikes == UINT8_MAX) return std::unexpected(fail(BotSafetyErrorKind::Progress));
        ++w.strikes;
        report.strike_limit = strike_limit(o.speed, o.speed_weight);
        // With a limit of 3, the third strike in a row triggers recovery and strikes return to 0.
        if (w.strikes < report.strike_limit) {
          report.stuck_verdict = kStuckStrike;
        } else {
          if (w.recovery_count == UINT64_MAX) return std::unexpected(fail(BotSafetyErrorKind::Progress));
          report.stuck_verdict = kStuckRecovery;
          w.strikes = 0;
          ++w.recovery_count;
        }
      }
      report.strikes = w.strikes;
      // A zero window restarts at the current tick.
      w.start_tick = o.tick - (o.window == 0 ? 0 : elapsed % o.window);
      w.anchor = o.position;
      w.collision = false;
    }
  }
  report.recovery_count = w.recovery_count;

  if (report.stuck_verdict == kStuckRecovery) {
    const auto level = next.escalation_.record(o.cause, o.position.x, o.position.z, o.escalation_cell_size,
                                               o.escalation_distance);
    if (!level) {
      BotSafetyError e = fail(BotSafetyErrorKind::Recovery);
      e.recovery = level.error();
      return std::unexpected(e);
    }
    const std::uint64_t count = w.recovery_count;
    CollisionLease& lease = next.lease_;
    // Ordinals must rise from lease to lease, so a recovery count cannot be used twice.
    if (count <= lease.last_ordinal) {
      BotSafetyError e = fail(BotSafetyErrorKind::Lease);
      e.lease = CollisionRecoveryError{CollisionRecoveryErrorKind::Ordinal, count, lease.last_ordinal};
      return std::unexpected(e);
    }
    // A lease lasts 1.25 windows, rounded up: a window of 60 gives 75 ticks, and 10 gives 13.
    const std::uint64_t span = (std::uint64_t{o.window} * 5 + 3) / 4;
    std::uint64_t expiry = 0;
    if (__builtin_add_overflow(o.tick, span, &expiry)) {
      BotSafetyError e = fail(BotSafetyErrorKind::Lease);
      e.lease = CollisionRecoveryError{CollisionRecoveryErrorKind::Expiry};
      return std::unexpected(e);
    }
    // The slot shifts the starting entry, so neighbouring slots differ at the same count: count 8
    // in slot 3 gives (1 + 3) % 6 = 4.
    const LeasePair pair = kLeasePattern[((count - 1) % kLeasePatterns + o.slot % kLeasePatterns) % kLeasePatterns];
    lease = CollisionLease{count, count, o.tick, expiry, pair.yaw, pair.translation};
    switch (*level) {
      case kEscalationFirst: report.effect = RecoveryEffect::count_only(); break;
      case kEscalationSecond: report.effect = RecoveryEffect::restart_search(); break;
      default:
        // Beyond the second level, recovery acts on the cause unless that is suppressed or there
        // is none.
        if (o.target_escalation_suppressed) {
          report.effect = RecoveryEffect::restart_search();
        } else if (o.cause) {
          report.effect = RecoveryEffect::on_target(*o.cause);
        } else {
          report.effect = RecoveryEffect::count_only();
        }
    }
  }

  const auto corridor = next.corridor_.update(o.launch);
  if (!corridor) {
    BotSafetyError e = fail(BotSafetyErrorKind::Launch);
    e.launch = corridor.error();
    return std::unexpected(e);
  }
  report.launch = *corridor;

  CollisionLease& lease = next.lease_;
  // The expiry tick itself is already outside the lease. A yaw of 255 marks it as ended, while
  // last_ordinal stays for the ordering check above.
  if (lease.yaw != 255 && o.tick >= lease.expiry_tick) lease.yaw = 255;
  if (lease.active(o.tick)) {
    report.steering_source = kSteeringCollisionLease;
    report.yaw = lease.yaw;
    report.translation = lease.translation;
  } else if (corridor->kind == LaunchCorridorResultKind::Steer) {
    report.steering_source = kSteeringLaunchCorridor;
    report.yaw = corridor->yaw;
    report.translation = corridor->forward ? kTranslationForward : kTranslationNone;
  }
  *this = next;
  return report;
}

}  // namespace qorv_simulation_ai
