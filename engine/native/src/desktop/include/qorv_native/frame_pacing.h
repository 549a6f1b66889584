#pragma once
// Frame pacing of the desktop loop against absolute deadlines, the frame
// delta clamp and the drawable lifecycle. The pacer keeps its deadlines on a
// fixed grid of the target interval: it waits for the next one, counts the
// grid slots a late frame dropped, and gives the logic whole slots as its
// delta. Everything runs on the main thread on the window system's clock
// (seconds as a double); tests give a clock of their own.
#include <cstdint>

namespace qorv_native {

// The clock and the wait a pacer uses.
struct FramePacerClock {
  void* context = nullptr;
  double (*now)(void* context) = nullptr;                         // seconds
  void (*waitEvents)(void* context, double timeoutSeconds) = nullptr;  // waits for window events at most that long
};

// The window system's clock and event wait.
FramePacerClock windowSystemPacerClock();

struct FramePacer {
  double target_hz = 0.0;  // 0 when pacing is off
  double interval = 0.0;   // seconds, 1 / target_hz
  double next_deadline = 0.0;
  std::uint8_t enabled = 0;
};

// One wait, zeroed at its start (a disabled pacer leaves it zero).
struct FramePacerWaitResult {
  double target_hz = 0.0;
  double requested_wait = 0.0;  // how far the deadline lay ahead; 0 when passed
  double actual_wait = 0.0;     // time spent waiting
  double work_lateness = 0.0;   // how far the deadline lay behind when the wait began
  double wake_lateness = 0.0;   // how far the wake-up lay behind the deadline
  double wait_overshoot = 0.0;  // the wake lateness again
  double max_lateness = 0.0;    // the larger of work and wake lateness
  std::uint32_t work_dropped_deadlines = 0;  // whole intervals missed when the wait began
  std::uint32_t wake_dropped_deadlines = 0;  // whole intervals missed on waking
  std::uint32_t dropped_deadlines = 0;       // their sum
  std::uint8_t enabled = 0;
  std::uint8_t waited = 0;
  std::uint8_t work_missed_deadline = 0;
  std::uint8_t wake_missed_deadline = 0;
  std::uint8_t deadline_missed = 0;
};

// QORV_TARGET_FRAME_HZ, or `defaultHz` when unset or empty. A value that is
// not a whole decimal number, not finite, above 1,000 or between 0 and 1 is
// refused with "[frame-pacer] invalid QORV_TARGET_FRAME_HZ=%s; using %.3f" on
// standard error and gives the default.
double framePacerTargetHzFromEnvironment(double defaultHz);

// Zeroes the pacer; pacing is on for a positive finite target whose interval
// is positive and finite, the first deadline one interval after `now` (a
// non-finite now counts as 0). Prints the pacer's mode line.
void framePacerInitialize(FramePacer* pacer, double now, double targetHz);

// Moves the next deadline to one interval after `now` (when enabled), so that
// a pause never produces catch-up frames.
void framePacerRebase(FramePacer* pacer, double now);

// The logic's delta: with pacing on and a last wait that was paced, the
// interval times (dropped deadlines + 1) when that is positive and finite;
// otherwise `rawDelta`.
double framePacerApplicationDeltaSeconds(const FramePacer* pacer, double rawDelta,
                                         const FramePacerWaitResult* lastWait);

// Waits for the next deadline on `clock` and advances it to the first grid
// point after the wake-up; fills `result`.
void framePacerWaitWithClock(FramePacerWaitResult* result, FramePacer* pacer, const FramePacerClock& clock);
// The same on the window system's clock.
void framePacerWait(FramePacerWaitResult* result, FramePacer* pacer);

// The delta clamped into 0 to 0.1 seconds: negative gives 0, above 0.1 and
// NaN give 0.1.
double clampDrawableFrameDelta(double delta);

// Drawable lifecycle actions.
namespace drawable_action {
inline constexpr std::int32_t kDraw = 0;
inline constexpr std::int32_t kSuspend = 1;
inline constexpr std::int32_t kResume = 2;
inline constexpr std::int32_t kRecreate = 3;
inline constexpr std::int32_t kResumeAndRecreate = 4;
}  // namespace drawable_action

// The smallest framebuffer side that is drawn.
inline constexpr std::int32_t kMinimumDrawableSide = 64;

struct DrawableState {
  std::int32_t visible = 0;
  std::int32_t iconified = 0;
  std::int32_t framebufferWidth = 0;
  std::int32_t framebufferHeight = 0;
  std::uint32_t swapchainWidth = 0;
  std::uint32_t swapchainHeight = 0;
};

// Not visible: draw. Iconified or a side below 64 pixels: suspend (draw when
// already suspended). Otherwise, with `changed` = the framebuffer differs
// from the swapchain extent: suspended gives resume (and recreate when
// changed), running gives recreate when changed, else draw.
std::int32_t evaluateDrawableLifecycle(std::int32_t suspended, const DrawableState& state);

}  // namespace qorv_native
