/*
 * Paces frames against absolute deadlines and judges whether a window can be drawn. A pacer is
 * initialised with a target rate, then each wait sleeps to the stored deadline, reports lateness
 * and dropped slots, and stores the next deadline on the same grid. The application delta is then
 * built from that wait's result, so simulated time advances in whole intervals. The clock is
 * passed in as functions, with the window system's as the default.
 */
#include "qorv_native/frame_pacing.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "qorv_native/window_events.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

constexpr std::uint64_t kMaxDropped = std::numeric_limits<std::uint32_t>::max();

double window_now(void*) { return windowSystemTime(); }
void window_wait(void*, double seconds) { waitWindowEvents(seconds); }

// Also refuses subnormal values, which could make the division by the interval overflow.
bool positive_normal(double value) { return std::isnormal(value) && value > 0.0; }

// floor(value), limited to 0 .. 2^32 - 1.
std::uint32_t whole_slots(double value) {
  const std::size_t slots = veva_varu::numeric::f64_to_usize_saturating(std::floor(value));
  return static_cast<std::uint32_t>(slots > kMaxDropped ? kMaxDropped : slots);
}

}  // namespace

FramePacerClock windowSystemPacerClock() { return FramePacerClock{nullptr, &window_now, &window_wait}; }

// Accepts 0, which turns pacing off, or 1 to 1000. "60" gives 60; "0.5", "-1" and "60Hz" fall back
// to defaultHz with a message.
double framePacerTargetHzFromEnvironment(double defaultHz) {
  const char* text = std::getenv("QORV_TARGET_FRAME_HZ");
  if (text == nullptr || text[0] == '\0') return defaultHz;
  bool decimal = true;
  // The character filter keeps out forms strtod would take, such as "inf", "nan", hexadecimal and
  // leading spaces.
  for (const char* c = text; *c != '\0'; ++c) decimal = decimal && std::strchr("+-0123456789.eE", *c) != nullptr;
  char* end = nullptr;
  // strtod reports overflow through errno and does not reset it, so an old error must be cleared
  // first.
  errno = 0;
  const double value = decimal ? std::strtod(text, &end) : 0.0;
  const bool whole = decimal && errno == 0 && end != text && *end == '\0';
  if (!whole || !std::isfinite(value) || value > 1000.0 || (value != 0.0 && value < 1.0)) {
    std::fprintf(stderr, "[frame-pacer] invalid QORV_TARGET_FRAME_HZ=%s; using %.3f\n", text, defaultHz);
    return defaultHz;
  }
  return value;
}

void framePacerInitialize(FramePacer* pacer, double now, double targetHz) {
  if (pacer == nullptr) return;
  *pacer = FramePacer{};
  const double interval = std::isfinite(targetHz) && targetHz > 0.0 ? 1.0 / targetHz : 0.0;
  if (std::isfinite(interval) && interval > 0.0) {
    pacer->enabled = 1;
    pacer->target_hz = targetHz;
    pacer->interval = interval;
    pacer->next_deadline = (std::isfinite(now) ? now : 0.0) + interval;
    std::printf("[frame-pacer] mode=absolute-deadline targetHz=%.3f intervalMs=%.3f\n", targetHz, interval * 1000.0);
  } else {
    std::printf("[frame-pacer] mode=off targetHz=0\n");
  }
  std::fflush(stdout);
}

// Restarts the grid one interval after now, so that time already gone by is not reported as
// lateness at the next wait.
void framePacerRebase(FramePacer* pacer, double now) {
  if (pacer == nullptr || pacer->enabled == 0) return;
  pacer->next_deadline = (std::isfinite(now) ? now : 0.0) + pacer->interval;
}

double framePacerApplicationDeltaSeconds(const FramePacer* pacer, double rawDelta,
                                         const FramePacerWaitResult* lastWait) {
  if (pacer == nullptr || pacer->enabled == 0 || lastWait == nullptr || lastWait->enabled == 0 ||
      !std::isfinite(pacer->interval) || pacer->interval <= 0.0) {
    return rawDelta;
  }
  // One interval for the frame plus one for each dropped deadline: at 60 Hz with 2 dropped, 3/60 =
  // 0.05 s.
  const double slots = veva_varu::numeric::usize_to_f64(std::size_t{lastWait->dropped_deadlines} + 1);
  const double delta = pacer->interval * slots;
  return std::isfinite(delta) && delta > 0.0 ? delta : rawDelta;
}

// With interval 0.010, deadline 1.000 and now 1.025, the work is 0.025 late, 2 deadlines are
// dropped, nothing is waited, and the next deadline is 1.000 + 3 * 0.010 = 1.030.
void framePacerWaitWithClock(FramePacerWaitResult* result, FramePacer* pacer, const FramePacerClock& clock) {
  if (result == nullptr) return;
  *result = FramePacerWaitResult{};
  if (pacer == nullptr || pacer->enabled == 0 || clock.now == nullptr || clock.waitEvents == nullptr) return;
  FramePacerWaitResult& r = *result;
  r.enabled = 1;
  r.target_hz = pacer->target_hz;
  const double now = clock.now(clock.context);
  const double interval = pacer->interval;
  const double deadline = pacer->next_deadline;

  if (std::isfinite(now) && std::isfinite(deadline) && positive_normal(interval)) {
    // Arriving exactly on the deadline needs no wait and is not a miss.
    if (!(deadline > now)) {
      r.work_lateness = now - deadline;
      r.work_dropped_deadlines = whole_slots(r.work_lateness / interval);
      r.work_missed_deadline = deadline < now ? 1 : 0;
    } else {
      r.requested_wait = deadline - now;
    }
  } else {
    r.work_missed_deadline = 1;
  }

  double t = now;
  if (deadline > now) {
    // An event can end a wait early, so the remaining time is asked for again until the deadline
    // has passed.
    while (t < deadline) {
      clock.waitEvents(clock.context, deadline - t);
      t = clock.now(clock.context);
      if (!std::isfinite(t)) break;
    }
    r.waited = 1;
    r.actual_wait = t - now;
  }

  // The fallback when the grid cannot be used: non-finite times, or a candidate not later than t,
  // as when the slot count has hit its limit.
  double next = t + interval;
  std::uint32_t slots = 0;
  if (std::isfinite(t) && std::isfinite(deadline) && positive_normal(interval)) {
    slots = whole_slots((t - deadline) / interval);
    const double candidate = deadline + veva_varu::numeric::usize_to_f64(std::size_t{slots} + 1) * interval;
    if (t < candidate && std::isfinite(candidate)) next = candidate;
    // When the work was already late its slots are counted above; counting them again as wake
    // lateness would double the dropped total.
    if (r.work_missed_deadline == 0) {
      r.wake_lateness = t - deadline;
      r.wait_overshoot = r.wake_lateness;
      r.wake_dropped_deadlines = slots;
      r.wake_missed_deadline = slots != 0 ? 1 : 0;
    }
  }
  r.deadline_missed = r.work_missed_deadline != 0 || r.wake_dropped_deadlines != 0 ? 1 : 0;
  r.max_lateness = r.work_lateness > r.wake_lateness ? r.work_lateness : r.wake_lateness;
  const std::uint64_t dropped = std::uint64_t{r.work_dropped_deadlines} + r.wake_dropped_deadlines;
  r.dropped_deadlines = static_cast<std::uint32_t>(dropped > kMaxDropped ? kMaxDropped : dropped);
  pacer->next_deadline = next;
}

void framePacerWait(FramePacerWaitResult* result, FramePacer* pacer) {
  framePacerWaitWithClock(result, pacer, windowSystemPacerClock());
}

double clampDrawableFrameDelta(double delta) {
  // NaN must be tested by itself, since comparisons with it are false. NaN and stalls become 0.1
  // s, negative steps 0.
  if (std::isnan(delta) || delta > 0.1) return 0.1;
  if (delta < 0.0) return 0.0;
  return delta;
}

std::int32_t evaluateDrawableLifecycle(std::int32_t suspended, const DrawableState& state) {
  if (state.visible == 0) return drawable_action::kDraw;
  if (state.iconified != 0 || state.framebufferWidth < kMinimumDrawableSide ||
      state.framebufferHeight < kMinimumDrawableSide) {
    // Suspension is asked for once; a window that is already suspended and still has no usable
    // area gets kDraw.
    return suspended != 0 ? drawable_action::kDraw : drawable_action::kSuspend;
  }
  const bool changed = static_cast<std::uint32_t>(state.framebufferWidth) != state.swapchainWidth ||
                       static_cast<std::uint32_t>(state.framebufferHeight) != state.swapchainHeight;
  if (suspended != 0) return changed ? drawable_action::kResumeAndRecreate : drawable_action::kResume;
  return changed ? drawable_action::kRecreate : drawable_action::kDraw;
}

}  // namespace qorv_native
