#pragma once
// World frame interpolation: the client draws the other ships a little in
// the past, between two authority world frames, so that the picture moves
// smoothly although frames arrive at the server's snapshot rate and with
// jitter. WorldFrameInterpolator buffers the last eight frames, runs a
// playout clock that trails the newest frame by a target delay and adapts
// its speed to keep that delay, and samples an InterpolatedWorldFrame each
// presented frame. Main thread only; nothing allocates.
//
// InterpolatedShipFrame's fields and how each comes from the server's packing
// of a ship are tabled in docs/interpolated-ship-frame.md.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "qorv_protocol/world_frame.h"

namespace qorv_client::presentation::world_interpolation {

// One presented ship. Field order is fixed; the comments name the
// replicated source.
struct InterpolatedShipFrame {
  std::optional<std::uint64_t> owner_acknowledgement;  // "u", only in the owner's copy
  // Orientation stored x, y, z, w (the replicated w, x, y, z / 32767);
  // readers that want w first take rotation[3] first.
  std::array<float, 4> rotation{};
  std::uint16_t charge_level = 0;   // "pc" permille, 0..=1000 (0 when absent)
  std::uint8_t charging = 0;        // 1 when "pc" is present
  std::uint8_t charge_dimming = 0;  // "ps", the second state byte
  float beam_range = 0.0f;          // "bl" centimetres / 100
  std::uint16_t beam_permille = 0;  // "bb", 0..=1000
  std::uint8_t beam_target_present = 0;      // mechanical bits 20..=24 minus 1 below 24
  std::uint8_t beam_target_player_slot = 0;  // that slot (0 when absent)
  std::uint8_t beam_on = 0;                  // mechanical bit 18
  std::uint8_t beam_dimmed = 0;              // mechanical bit 19
  std::array<float, 3> position{};           // hundredths / 100
  std::array<float, 3> velocity{};           // hundredths / 100
  float shield = 0.0f;                       // "s" permille / 10: percent
  float hull = 0.0f;                         // "a" permille / 10
  float energy = 0.0f;  // ("e" − ordnance bits 30..=39, at least 0) / 10
  float cannon_pitch = 0.0f;                 // radians, from mechanical bits 0..=7
  // The 9-bit materialization value (mechanical bits 8..=15, ninth bit 25):
  // non-zero while it is, and the value less one.
  std::uint16_t materialization_frames = 0;
  std::uint16_t materialization_clock = 0;
  std::uint8_t present = 0;       // "v", the first state byte: the ship is in play
  std::uint8_t queued = 0;        // mechanical bit 16
  std::uint8_t has_ship = 1;      // always 1
  std::uint8_t boost = 0;         // mechanical bit 26, the flight flag
  std::uint8_t control_flag = 0;  // mechanical bit 17
  std::uint8_t player_slot = 0;   // "i"

  bool operator==(const InterpolatedShipFrame&) const = default;
};

// The presented world of one frame: at most 24 ships in ascending player
// slot. The count is kept by the frame itself and never passes 24.
class InterpolatedWorldFrame {
 public:
  static constexpr std::size_t kMaxShips = 24;

  std::span<const InterpolatedShipFrame> ships() const { return {slots_.data(), count_}; }
  std::span<InterpolatedShipFrame> ships() { return {slots_.data(), count_}; }
  std::size_t ship_count() const { return count_; }
  // Appends a ship; false (nothing changes) when the frame is full.
  bool push(const InterpolatedShipFrame& ship);
  // The first ship of that player slot, if any.
  const InterpolatedShipFrame* find(std::uint8_t player_slot) const;

  // Turns the first ship of `player_slot` that is in play about its vertical
  // axis to `heading` degrees, keeping its pitch and roll. Nothing for a
  // heading that is not finite.
  void apply_owner_heading(std::uint8_t player_slot, float heading);
  // Overwrites the first ship with `ship`'s player slot; false when none.
  bool replace_ship_from_same_process_authority(const InterpolatedShipFrame& ship);

  bool operator==(const InterpolatedWorldFrame&) const = default;

 private:
  std::array<InterpolatedShipFrame, kMaxShips> slots_{};
  std::uint8_t count_ = 0;
};

// One buffered frame as presented ships, field by field.
InterpolatedWorldFrame direct_projection(const qorv_protocol::WorldFrame& frame);
// The two frames' ships merged by player slot and blended at `t` in [0, 1]:
// continuous values interpolate, discrete ones come from the older frame
// below t = 1 and from the newer one at 1; a ship in only one frame is shown
// as it is there.
InterpolatedWorldFrame interpolate_world(const qorv_protocol::WorldFrame& older, const qorv_protocol::WorldFrame& newer,
                                         float t);

enum class WorldInterpolationPhase : std::uint8_t { Empty = 0, Priming = 1, Running = 2, Underrun = 3 };

struct InterpolatorTelemetry {
  std::optional<std::uint64_t> oldest_tick;
  std::optional<std::uint64_t> newest_tick;
  bool clock_running = false;
  double playout_tick = 0.0;
  std::optional<double> lag;  // newest − playout while the clock runs
  std::optional<double> smoothed_lag;
  std::uint64_t underruns = 0;
  std::uint64_t resynchronisations = 0;
  double playout_speed = 1.0;
  WorldInterpolationPhase phase = WorldInterpolationPhase::Empty;
  std::uint8_t count = 0;
};

class WorldFrameInterpolator {
 public:
  static constexpr std::size_t kSlots = 8;
  static constexpr double kDefaultTickRate = 60.0;
  static constexpr std::uint8_t kDefaultTargetDelay = 6;  // 0.1 s at 60 ticks per second
  static constexpr std::uint64_t kMaxExtrapolationTicks = 3;

  explicit WorldFrameInterpolator(double tick_rate = kDefaultTickRate,
                                  std::uint8_t target_delay = kDefaultTargetDelay)
      : tick_rate_(tick_rate), target_delay_(target_delay) {}

  // Buffers a frame in tick order; a tick already held or older than the
  // oldest held is refused. With eight held the oldest goes first. A frame
  // that leaves the playout clock behind the oldest held stops the clock
  // (a resynchronisation) until enough is buffered again.
  bool offer(const qorv_protocol::WorldFrame& frame);
  // Advances the playout clock by `dt` seconds and returns the world there.
  InterpolatedWorldFrame sample(float dt);
  // The world at an exact authority tick, extrapolated at most three ticks
  // past the newest frame; none when nothing is buffered. The clock is not
  // touched.
  std::optional<InterpolatedWorldFrame> sample_authority_tick(std::uint64_t tick) const;
  // Starts the clock once the buffer spans the target delay.
  void prime_if_ready();
  InterpolatorTelemetry telemetry() const;
  // The tick of the newest buffered frame at or before the playout clock:
  // the older of the two frames the last sample blended. None while the
  // clock stands or before the oldest buffered frame.
  std::optional<std::uint64_t> presented_tick() const;
  // Back to empty: no frames, clocks 0, speed 1, counters kept.
  void clear();

  WorldInterpolationPhase phase() const { return phase_; }
  bool clock_running() const { return clock_running_; }
  std::size_t count() const { return count_; }
  double playout_speed() const { return playout_speed_; }

 private:
  std::uint64_t tick_at(std::size_t slot) const;

  bool clock_running_ = false;
  double playout_tick_ = 0.0;
  std::optional<double> smoothed_lag_;
  double playout_speed_ = 1.0;
  std::array<std::optional<qorv_protocol::WorldFrame>, kSlots> slots_{};
  double tick_rate_ = kDefaultTickRate;
  std::uint64_t underruns_ = 0;
  std::uint64_t resynchronisations_ = 0;
  bool just_primed_ = false;
  WorldInterpolationPhase phase_ = WorldInterpolationPhase::Empty;
  std::uint8_t count_ = 0;
  std::uint8_t target_delay_ = kDefaultTargetDelay;
};

}  // namespace qorv_client::presentation::world_interpolation
