#pragma once
// The host-neutral drive loop: reads the raw monotonic clock, lets the
// callbacks decide whether and how far the application advances, advances
// residency, runs one application update, and lets the callbacks observe,
// pace and poll. No target rate: one 1 ms sleep per iteration, and each
// update advances by the delta the decision carries. Main thread only;
// nothing is allocated per iteration.
#include <cstdint>

#include "qorv_native/host_context.h"

extern "C" {

// What the loop hands the callbacks each iteration.
struct HeadlessLoopFrame {
  std::uint64_t now;        // ns of the raw monotonic clock
  std::uint32_t clock_status;
  double now_seconds;       // now / 1e9
  double elapsed_seconds;   // since the previous iteration
};

// Filled by the loop-frame callback; preset to run with the elapsed seconds.
struct HeadlessLoopDecision {
  std::uint32_t run_update;  // 0 or 1
  double delta_seconds;
};

// Poll, loop frame, updated and observe answer above 0 to continue, 0 to stop
// cleanly and below 0 to stop with a failure.
using HeadlessPollCallback = std::int32_t (*)(void* context);
using HeadlessLoopFrameCallback = std::int32_t (*)(void* context, const HeadlessLoopFrame* frame,
                                                   HeadlessLoopDecision* decision);
// `status`: 0, or the host's status of a failed residency advance or update.
using HeadlessUpdatedCallback = std::int32_t (*)(void* context, const HeadlessLoopFrame* frame,
                                                 const HeadlessLoopDecision* decision, std::int32_t status);
using HeadlessObserveCallback = std::int32_t (*)(void* context, const HeadlessLoopFrame* frame);
using HeadlessPacedCallback = void (*)(void* context);

// The callback table (version 1, size 56). Poll is required; the other four
// may be null.
struct HeadlessHostDriveCallbacks {
  std::uint32_t version;
  std::uint32_t size;
  void* context;
  HeadlessPollCallback poll;
  HeadlessLoopFrameCallback loop_frame;
  HeadlessUpdatedCallback updated;
  HeadlessObserveCallback observe;
  HeadlessPacedCallback paced;
};
static_assert(sizeof(HeadlessHostDriveCallbacks) == 56);

// 0 after a clean stop, 1 after a failure (a clock that cannot be read, a
// failed advance or update, a callback that failed), 2 for invalid arguments
// or an invalid decision.
std::int32_t qorvHeadlessHostDriveV1(qorv_native::ApplicationHostContext* host,
                                     const HeadlessHostDriveCallbacks* callbacks) noexcept;
}

namespace qorv_headless {
inline constexpr std::uint32_t kDriveCallbacksVersion = 1;
inline constexpr std::uint32_t kDriveCallbacksSize = 56;
// The delta of one single step while paused.
inline constexpr double kSingleStepSeconds = 1.0 / 60.0;
}  // namespace qorv_headless
