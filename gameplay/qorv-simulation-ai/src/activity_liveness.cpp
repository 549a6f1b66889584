/*
 * Turns a stream of bot observations into reports of unexplained inactivity. Each call to observe
 * measures the ground distance since the previous call and feeds two timers: stillness within one
 * activity class, and time spent in a hold class. Reaching the hold threshold, ending a hold, or
 * long stillness raises a report. Changes go into a copy that replaces the object at the end, so a
 * counter overflow leaves the state as it was.
 */
#include "qorv_simulation_ai/activity_liveness.h"

#include <algorithm>
#include <cmath>

#include "veva_varu/int_math.h"

namespace qorv_simulation_ai {
namespace {

constexpr double kMovedSquared = 6.25;  // 2.5 m
constexpr std::uint64_t kHoldWindows = 2;
constexpr std::uint64_t kStillWindows = 2;
constexpr std::uint64_t kReportSpacingWindows = 5;

bool add(std::uint64_t& value, std::uint64_t amount) { return !__builtin_add_overflow(value, amount, &value); }

}  // namespace

std::expected<ActivityReport, ActivityError> ActivityLiveness::observe(const ActivityObservation& o) {
  ActivityLiveness next = *this;
  // The first observation has no earlier position and counts as movement, which starts both timers
  // at 0.
  bool moved = true;
  if (last_tick_) {
    const double dx = double{o.position.x} - double{last_position_.x};
    const double dz = double{o.position.z} - double{last_position_.z};
    moved = std::fma(dx, dx, dz * dz) >= kMovedSquared;
  }
  const std::uint64_t since_last = last_tick_ ? veva_varu::saturating_sub(o.tick, *last_tick_) : 0;
  const bool changed = class_ && *class_ != o.activity_class;
  const bool fresh = !class_ || changed;
  if (fresh) {
    next.stillness_ = 0;
    next.class_ = o.activity_class;
    next.class_since_ = o.tick;
    if (changed && !add(next.transitions_, 1)) return std::unexpected(ActivityError::Counter);
  } else if (moved) {
    next.stillness_ = 0;
  } else if (!add(next.stillness_, since_last)) {
    return std::unexpected(ActivityError::Counter);
  }

  ActivityReport report;
  bool latched_now = false;
  const bool hold_class = o.activity_class == kHoldClass || (o.activity_class == kSoftHoldClass && !o.hold_flag);
  if (hold_class) {
    report.hold_released = hold_ != 0 && (moved || changed);
    if (moved) {
      next.hold_ = 0;
      // Entering a hold class without moving starts the hold at the time since the last
      // observation, not at 0.
      next.hold_latched_ = false;
    } else if (fresh || hold_ == 0) {
      next.hold_ = since_last;
      next.hold_latched_ = false;
    } else if (!add(next.hold_, since_last)) {
      return std::unexpected(ActivityError::Counter);
    }
    next.longest_hold_ = std::max(next.longest_hold_, next.hold_);
    const std::uint64_t threshold = veva_varu::saturating_mul(std::uint64_t{o.window}, kHoldWindows);
    // With a window of 100 the hold latches at 200 ticks and is counted once; the nonzero test
    // keeps a window of 0 from latching an empty hold.
    if (next.hold_ >= threshold && next.hold_ != 0 && !next.hold_latched_) {
      if (!add(next.hold_count_, 1)) return std::unexpected(ActivityError::Counter);
      next.hold_latched_ = true;
      latched_now = true;
    }
  } else {
    report.hold_released = hold_ != 0;
    next.hold_ = 0;
    next.hold_latched_ = false;
  }

  const std::uint64_t still_threshold = veva_varu::saturating_mul(std::uint64_t{o.window}, kStillWindows);
  const std::uint64_t spacing = veva_varu::saturating_mul(std::uint64_t{o.window}, kReportSpacingWindows);
  const bool spaced = !last_report_tick_ || veva_varu::saturating_sub(o.tick, *last_report_tick_) >= spacing;
  // Hold events report at once; plain stillness, with a window of 100, needs 200 still ticks and
  // 500 since the last report of either sort.
  if (latched_now || report.hold_released || (next.stillness_ >= still_threshold && spaced)) {
    if (!add(next.inactivity_count_, 1)) return std::unexpected(ActivityError::Counter);
    next.last_report_tick_ = o.tick;
    report.unexplained_inactivity = true;
  }
  next.last_tick_ = o.tick;
  next.last_position_ = o.position;
  *this = next;
  return report;
}

}  // namespace qorv_simulation_ai
