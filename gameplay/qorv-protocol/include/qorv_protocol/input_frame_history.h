#pragma once
// InputFrameHistory: turns the pilot's controls, sampled once per client
// frame, into numbered input frames at a nominal 30 per second, keeping the
// newest four so every input packet repeats the frames before the newest.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_protocol/control_state.h"
#include "qorv_protocol/input_message.h"

namespace qorv_protocol {

enum class InputFrameHistoryError : std::uint8_t {
  NonFiniteDelta,  // "input history delta must be finite"
  TickOverflow,    // "input history tick overflowed"
};

std::string_view message(InputFrameHistoryError error);

// A frame that sample() started: its number and the frames now held.
struct NewInputFrame {
  std::uint64_t frame_number = 0;
  std::span<const InputFrame> frames;  // 1..4, oldest first, the new frame last; valid until the next sample
};

class InputFrameHistory {
 public:
  static constexpr std::size_t kHeldFrames = 4;
  // The single-precision value of 1/30 s (bit pattern 0x3D088889).
  static constexpr float kSamplePeriodSeconds = 1.0f / 30.0f;

  // Takes one client frame's controls and duration in seconds (negative
  // counts as 0). A new frame starts when the controls differ from the newest
  // frame's, or once a whole period has accumulated; otherwise none. Errors
  // leave the history unchanged. Allocates nothing.
  std::expected<std::optional<NewInputFrame>, InputFrameHistoryError> sample(const ControlState& state,
                                                                              float delta_seconds);

  // The held frames, oldest first.
  std::span<const InputFrame> frames() const { return {frames_.data(), static_cast<std::size_t>(count_)}; }
  std::uint64_t last_frame_number() const { return last_frame_number_; }
  // Seconds accumulated since the newest frame started, less whole periods.
  float accumulator_seconds() const { return accumulator_; }

 private:
  std::array<InputFrame, kHeldFrames> frames_{};
  std::uint64_t count_ = 0;
  std::uint64_t last_frame_number_ = 0;
  std::optional<ControlState> last_state_;
  float accumulator_ = 0.0f;
};

}  // namespace qorv_protocol
