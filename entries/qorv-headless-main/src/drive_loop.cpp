/*
 * Runs the frame loop of a host that is already running, until a callback or a failure ends it.
 * Each pass reads the monotonic clock, lets loop_frame decide on the update, advances residency,
 * updates the application and then calls updated, observe, paced and poll in that order. The
 * result is 0 for a wanted stop, 1 for a failure and 2 for arguments or a decision it refuses.
 * Only poll is required; the other callbacks may be null.
 */
#include "qorv_headless/drive_loop.h"

#include <time.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "qorv_entry_abi/application_session.h"
#include "qorv_native/application_host.h"
#include "qorv_native/runtime_clock.h"
#include "veva_varu/numeric.h"

namespace {

using qorv_native::clock_kind::kMonotonicRaw;
using qorv_native::clock_status::kOk;

// Stop result of a callback: 0 for 0, 1 for a negative answer.
std::int32_t stopped(std::int32_t result) { return result < 0 ? 1 : 0; }

// nanosleep writes the unslept time back into wait, so a sleep cut short by a signal resumes with
// the remainder instead of a full millisecond.
void sleep_one_millisecond() {
  struct timespec wait {0, 1000000};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// A delta the update may take: finite, not negative (-0.0 passes) and within
// the range of a 32-bit float.
bool usable_delta(double delta) {
  return std::isfinite(delta) && !(delta < 0.0) && delta <= static_cast<double>(std::numeric_limits<float>::max());
}

}  // namespace

extern "C" std::int32_t qorvHeadlessHostDriveV1(qorv_native::ApplicationHostContext* host,
                                                const HeadlessHostDriveCallbacks* callbacks) noexcept {
  if (host == nullptr || callbacks == nullptr || host->state != qorv_native::kHostRunning ||
      callbacks->version != qorv_headless::kDriveCallbacksVersion ||
      callbacks->size != qorv_headless::kDriveCallbacksSize || callbacks->poll == nullptr) {
    return 2;
  }
  void* const context = callbacks->context;
  RuntimeClockReading previous = runtimeClockRead(kMonotonicRaw);
  if (previous.status != kOk) return 1;
  // Polled once before the first frame, so a stop requested during start-up ends the loop without
  // an update.
  if (const std::int32_t polled = callbacks->poll(context); polled <= 0) return stopped(polled);

  for (std::uint64_t frame_number = 1;; ++frame_number) {
    const RuntimeClockReading now = runtimeClockRead(kMonotonicRaw);
    const RuntimeClockReading elapsed =
        runtimeClockDurationBetween(previous.nanoseconds, previous.status, now.nanoseconds, now.status);
    if (now.status != kOk || elapsed.status != kOk) return 1;
    previous = now;

    HeadlessLoopFrame frame{};
    frame.now = now.nanoseconds;
    frame.clock_status = now.status;
    frame.now_seconds = veva_varu::numeric::usize_to_f64(now.nanoseconds) / 1e9;
    frame.elapsed_seconds = runtimeClockDurationSeconds(elapsed.nanoseconds, elapsed.status);
    HeadlessLoopDecision decision{1, frame.elapsed_seconds};

    if (callbacks->loop_frame != nullptr) {
      const std::int32_t decided = callbacks->loop_frame(context, &frame, &decision);
      if (decided <= 0) return stopped(decided);
      if (decision.run_update > 1) return 2;
    }
    // Checked even when run_update is 0, so loop_frame must leave a usable delta on passes that
    // skip the update too.
    if (!usable_delta(decision.delta_seconds)) return 2;
    if (frame_number == 0) return 1;  // wrapped

    // Residency advances on passes without an update as well, so frame_number counts passes, not
    // updates.
    std::int32_t status = static_cast<std::int32_t>(
        qorvApplicationSessionAdvanceResidency(&host->session, frame.now, frame_number));
    host->last_status = static_cast<std::uint32_t>(status);
    if (status == 0 && decision.run_update == 1) {
      if (!qorvApplicationHostUpdate(host, frame.now_seconds, veva_varu::numeric::f64_to_f32(decision.delta_seconds))) {
        status = static_cast<std::int32_t>(host->last_status);
      }
    }
    // Called on failure too, so the callback can report the status. A result of 0 ends the loop
    // with 0 only if status is also 0; with status 5 it ends with 1.
    if (callbacks->updated != nullptr) {
      const std::int32_t result = callbacks->updated(context, &frame, &decision, status);
      if (result <= 0) return result != 0 || status != 0 ? 1 : 0;
    }
    if (status != 0) return 1;
    if (callbacks->observe != nullptr) {
      if (const std::int32_t observed = callbacks->observe(context, &frame); observed <= 0) return stopped(observed);
    }
    sleep_one_millisecond();
    if (callbacks->paced != nullptr) callbacks->paced(context);
    if (const std::int32_t polled = callbacks->poll(context); polled <= 0) return stopped(polled);
  }
}
