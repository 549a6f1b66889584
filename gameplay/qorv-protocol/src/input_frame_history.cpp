/*
 * Turns control samples into numbered input frames and keeps the latest kHeldFrames of them,
 * oldest first. A frame is made on the first sample, on a change of controls or once a sample
 * period has built up.
 */
#include "qorv_protocol/input_frame_history.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qorv_protocol {

std::string_view message(InputFrameHistoryError error) {
  switch (error) {
    case InputFrameHistoryError::NonFiniteDelta:
      return "input history delta must be finite";
    case InputFrameHistoryError::TickOverflow:
      return "input history tick overflowed";
  }
  return "input history delta must be finite";
}

std::expected<std::optional<NewInputFrame>, InputFrameHistoryError> InputFrameHistory::sample(
    const ControlState& state, float delta_seconds) {
  // Checked before any member changes, since a NaN in the accumulator would spoil all later
  // comparisons.
  if (!std::isfinite(delta_seconds)) return std::unexpected(InputFrameHistoryError::NonFiniteDelta);
  // A negative delta counts as zero, so time never runs backwards.
  const float elapsed = std::max(delta_seconds, 0.0f) + accumulator_;
  if (last_state_ && *last_state_ == state && elapsed < kSamplePeriodSeconds) {
    accumulator_ = elapsed;
    return std::nullopt;
  }
  // Still ahead of the state changes: a refused sample leaves the history as it was.
  if (last_frame_number_ == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(InputFrameHistoryError::TickOverflow);
  }
  // A change of controls keeps the time accumulated so far; whole periods
  // beyond it are dropped.
  accumulator_ = elapsed >= kSamplePeriodSeconds ? std::fmod(elapsed, kSamplePeriodSeconds) : elapsed;
  last_state_ = state;
  ++last_frame_number_;
  const InputFrame frame{last_frame_number_, state};
  // When full, the oldest frame drops out.
  if (count_ == kHeldFrames) {
    std::shift_left(frames_.begin(), frames_.end(), 1);
    frames_[kHeldFrames - 1] = frame;
  } else {
    frames_[count_++] = frame;
  }
  return NewInputFrame{last_frame_number_, frames()};
}

}  // namespace qorv_protocol
