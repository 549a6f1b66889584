// The world interpolator: the buffered authority frames, the adaptive
// playout clock and the projection of replicated ships into presented ones.
#include "qorv_client/presentation/world_interpolation.h"

#include <algorithm>
#include <cmath>

#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_client::presentation::world_interpolation {
namespace {

using qorv_protocol::ReplicatedShip;
using qorv_protocol::WorldFrame;
using veva_varu::numeric::f32_to_i32_saturating;
using veva_varu::numeric::f64_to_f32;
using veva_varu::numeric::i128_to_f32;

// Buffers authority frames in tick order and plays them back a set delay behind the newest, so
// that uneven arrival doesn't show as jerky motion. offer inserts a frame and starts the clock
// once the buffer spans the delay; sample advances that clock, finds the frames on either side of
// it and blends them. Playback speed is nudged slightly to hold the delay, and the clock stops and
// primes again if the buffer has moved past it. sample_authority_tick answers for a given tick
// without touching the clock. Both end in the same projection, which unpacks the ships' bit fields
// and scales their integers.
constexpr float kDegreesToRadians = 0.017453292f;

float as_f32(std::int64_t value) { return i128_to_f32(value); }
double as_f64(std::uint64_t value) {
  // Capped before the cast, because a tick above INT64_MAX would turn negative and upset the
  // comparisons with the playout clock.
  return veva_varu::numeric::i64_to_f64(static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX)));
}

std::uint8_t bit(std::uint32_t word, unsigned index) { return static_cast<std::uint8_t>((word >> index) & 1u); }

// Ordnance bits 30..=39: the energy held in reserve, permille.
std::uint16_t reserve_of(const ReplicatedShip& ship) {
  const auto word = static_cast<std::uint64_t>(std::max<std::int64_t>(ship.ordnance_state, 0));
  // A negative word was raised to 0 above, so it reads as no reserve. Ten bits can hold up to
  // 1023, and the value isn't cut to 1000 here.
  return static_cast<std::uint16_t>((word >> 30) & 0x3FFu);
}

// The cannon pitch before its scaling to radians: 0, or 2q ± 0.5 for the
// signed low byte q of the mechanical word.
float pitch_thousandths(const ReplicatedShip& ship) {
  // The low byte is read as two's complement: 0x03 is 3 and gives 6.5, 0xFD is -3 and gives -6.5.
  // The callers divide by 1000, so these end as ±0.0065 radians.
  const auto q = static_cast<std::int8_t>(ship.mechanical_state & 0xFFu);
  if (q == 0) return 0.0f;
  const float twice = 2.0f * static_cast<float>(q);
  return q > 0 ? twice + 0.5f : twice - 0.5f;
}

// Rotation x, y, z, w in unit scale from the replicated w, x, y, z.
std::array<float, 4> rotation_of(const ReplicatedShip& ship) {
  const auto& r = ship.motion.rotation;
  return {as_f32(r[1]) / 32767.0f, as_f32(r[2]) / 32767.0f, as_f32(r[3]) / 32767.0f, as_f32(r[0]) / 32767.0f};
}

std::uint16_t permille(std::uint16_t value) { return std::min(value, qorv_protocol::kMaxPermille); }

std::uint16_t permille_toward_zero(float value) {
  return static_cast<std::uint16_t>(std::clamp(f32_to_i32_saturating(value), 0, 1000));
}

// The reserve is taken out of the shown energy: 800 with 250 in reserve gives 55.0. A reserve
// above the total gives 0, not a negative bar.
float energy_of(float vital, float reserve) { return std::max(vital - reserve, 0.0f) / 10.0f; }

// The fields that come from one ship as they are, whatever the blend.
void copy_discrete(const ReplicatedShip& ship, InterpolatedShipFrame& out) {
  const std::uint32_t m = ship.mechanical_state;
  out.charging = ship.pc_value ? 1 : 0;
  out.charge_dimming = ship.ps_flag ? 1 : 0;
  const std::uint32_t target = ((m >> 20) & 0x1Fu) - 1u;  // 0 (no beam) wraps past every slot
  // The field holds the slot plus one, so 5 means slot 4. The slot reads 0 when there is no
  // target, so readers must check the present flag first.
  out.beam_target_present = target < qorv_protocol::WorldFrame::kMaxShips ? 1 : 0;
  out.beam_target_player_slot = out.beam_target_present ? static_cast<std::uint8_t>(target) : 0;
  out.beam_on = bit(m, 18);
  out.beam_dimmed = bit(m, 19);
  // A nine-bit number in two pieces: bits 8 to 15 are the low part and bit 25 is the top. It is
  // also stored plus one, with 0 for none. A low part of 44 with bit 25 set makes 300, so the
  // clock is 299.
  const std::uint32_t materialization = ((m >> 8) & 0xFFu) | (static_cast<std::uint32_t>(bit(m, 25)) << 8);
  out.materialization_frames = materialization != 0 ? 1 : 0;
  out.materialization_clock = materialization != 0 ? static_cast<std::uint16_t>(materialization - 1) : 0;
  out.present = ship.v_flag ? 1 : 0;
  out.queued = bit(m, 16);
  out.has_ship = 1;
  out.boost = bit(m, 26);
  out.control_flag = bit(m, 17);
  out.player_slot = ship.player_id;
}

// A negative acknowledgement becomes 0 but still counts as present; only a missing one stays
// missing.
std::optional<std::uint64_t> acknowledgement_of(const ReplicatedShip& ship) {
  if (!ship.owner_acknowledgement) return std::nullopt;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*ship.owner_acknowledgement, 0));
}

// Projects a single ship with no blending. The rotation is scaled but not normalised here, unlike
// in blend_ship.
InterpolatedShipFrame project_ship(const ReplicatedShip& ship) {
  InterpolatedShipFrame out;
  out.owner_acknowledgement = acknowledgement_of(ship);
  out.rotation = rotation_of(ship);
  out.charge_level = ship.pc_value ? permille(*ship.pc_value) : 0;
  out.beam_range = as_f32(ship.beam_presentation_length) / 100.0f;
  out.beam_permille = permille(ship.beam_value);
  for (std::size_t axis = 0; axis < 3; ++axis) {
    out.position[axis] = as_f32(ship.motion.position[axis]) / 100.0f;
    out.velocity[axis] = as_f32(ship.motion.velocity[axis]) / 100.0f;
  }
  out.shield = as_f32(ship.shield) / 10.0f;
  out.hull = as_f32(ship.armour) / 10.0f;
  out.energy = energy_of(as_f32(ship.energy), as_f32(reserve_of(ship)));
  out.cannon_pitch = pitch_thousandths(ship) / 1000.0f;
  copy_discrete(ship, out);
  return out;
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }
// Both ends become floats before they are subtracted, so b - a can't overflow the integer type.
float lerp_i(std::int64_t a, std::int64_t b, float t) { return lerp(as_f32(a), as_f32(b), t); }

// a and b may be the same ship, which interpolate_world relies on for ships found in one frame
// only.
InterpolatedShipFrame blend_ship(const ReplicatedShip& a, const ReplicatedShip& b, float t) {
  // Flags and slots can't be blended, so they hold the older ship's values until t reaches 1.
  const ReplicatedShip& discrete = t < 1.0f ? a : b;
  InterpolatedShipFrame out;
  const auto ack_a = acknowledgement_of(a);
  const auto ack_b = acknowledgement_of(b);
  // The higher acknowledgement is passed on at once, whatever t is. If one side has none, the
  // other is used.
  out.owner_acknowledgement = ack_a && ack_b ? std::max(*ack_a, *ack_b) : (ack_a ? ack_a : ack_b);

  const auto qa = rotation_of(a);
  auto qb = rotation_of(b);
  const float dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
  // q and -q are the same rotation. Flipping one when the dot product is negative makes the blend
  // take the shorter way round.
  if (dot < 0.0f) {
    for (float& c : qb) c = -c;
  }
  std::array<float, 4> q{};
  for (std::size_t i = 0; i < 4; ++i) q[i] = lerp(qa[i], qb[i], t);
  // The floor prevents a division by zero when the blended rotation is all zeros, or nearly so.
  const float length = std::max(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]), 0.0001f);
  for (float& c : q) c /= length;
  out.rotation = q;

  for (std::size_t axis = 0; axis < 3; ++axis) {
    out.position[axis] = lerp_i(a.motion.position[axis], b.motion.position[axis], t) / 100.0f;
    out.velocity[axis] = lerp_i(a.motion.velocity[axis], b.motion.velocity[axis], t) / 100.0f;
  }
  out.beam_range = lerp_i(a.beam_presentation_length, b.beam_presentation_length, t) / 100.0f;
  out.shield = lerp_i(a.shield, b.shield, t) / 10.0f;
  out.hull = lerp_i(a.armour, b.armour, t) / 10.0f;
  const float vital = lerp_i(a.energy, b.energy, t);
  // Each reserve is at most 1023, so the difference fits a signed 16-bit value, negative steps
  // included.
  const auto reserve_step = static_cast<std::int16_t>(reserve_of(b) - reserve_of(a));
  const float reserve = as_f32(reserve_of(a)) + as_f32(reserve_step) * t;
  // Total and reserve are blended apart, then subtracted. At t 0.5, energy going from 800 to 600
  // and reserve from 200 to 300 give 700 - 250, shown as 45.0.
  out.energy = energy_of(vital, reserve);
  out.cannon_pitch = lerp(pitch_thousandths(a), pitch_thousandths(b), t) / 1000.0f;
  out.beam_permille = permille_toward_zero(lerp_i(a.beam_value, b.beam_value, t));
  // The charge is blended only when both ships have one. Otherwise it is taken whole from the
  // discrete side, so a charge that starts or ends doesn't ramp from or to 0.
  if (a.pc_value && b.pc_value) {
    out.charge_level = permille_toward_zero(lerp_i(*a.pc_value, *b.pc_value, t));
  } else {
    out.charge_level = discrete.pc_value ? permille(*discrete.pc_value) : 0;
  }
  copy_discrete(discrete, out);
  return out;
}

}  // namespace

// A full frame refuses the ship and stays as it was; the projection loops stop at that point.
bool InterpolatedWorldFrame::push(const InterpolatedShipFrame& ship) {
  if (count_ >= kMaxShips) return false;
  slots_[count_++] = ship;
  return true;
}

const InterpolatedShipFrame* InterpolatedWorldFrame::find(std::uint8_t player_slot) const {
  for (const auto& ship : ships()) {
    if (ship.player_slot == player_slot) return &ship;
  }
  return nullptr;
}

void InterpolatedWorldFrame::apply_owner_heading(std::uint8_t player_slot, float heading) {
  // A NaN heading would spread through the sine and cosine into the whole rotation.
  if (!std::isfinite(heading)) return;
  for (auto& ship : ships()) {
    if (ship.player_slot != player_slot || ship.present == 0) continue;
    const auto [x, y, z, w] = ship.rotation;
    const float yaw = std::atan2(2.0f * (x * z + y * w), 1.0f - 2.0f * (y * y + z * z));
    // Half the angle still to turn, as quaternions need. A yaw of 30° and a heading of 90° give
    // 30°.
    const float half = (heading * kDegreesToRadians - yaw) * 0.5f;
    const float s = std::sin(half);
    const float c = std::cos(half);
    // Multiplies by a turn about the ship's own y axis, on the right. Reading yaw back with the
    // formula above then gives the requested heading, while the ship's tilt is kept.
    ship.rotation = {c * x - s * z, c * y + s * w, c * z + s * x, c * w - s * y};
    return;
  }
}

// Replaces a ship already in the frame and never adds one, so false means that the player isn't in
// it.
bool InterpolatedWorldFrame::replace_ship_from_same_process_authority(const InterpolatedShipFrame& ship) {
  for (auto& held : ships()) {
    if (held.player_slot == ship.player_slot) {
      held = ship;
      return true;
    }
  }
  return false;
}

InterpolatedWorldFrame direct_projection(const WorldFrame& frame) {
  InterpolatedWorldFrame out;
  for (const auto& ship : frame.ships()) {
    if (!out.push(project_ship(ship))) break;
  }
  return out;
}

// A merge of two lists, which needs both frames sorted by ascending player_id. Older ships 1 and 3
// with newer ships 1 and 2 give 1 blended, then 2 and 3 each blended with itself. A ship found in
// one frame only is thus shown for the whole interval, without motion.
InterpolatedWorldFrame interpolate_world(const WorldFrame& older, const WorldFrame& newer, float t) {
  InterpolatedWorldFrame out;
  const auto a = older.ships();
  const auto b = newer.ships();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    InterpolatedShipFrame ship;
    if (j == b.size() || (i < a.size() && a[i].player_id < b[j].player_id)) {
      ship = blend_ship(a[i], a[i], t);
      ++i;
    } else if (i == a.size() || b[j].player_id < a[i].player_id) {
      ship = blend_ship(b[j], b[j], t);
      ++j;
    } else {
      ship = blend_ship(a[i], b[j], t);
      ++i;
      ++j;
    }
    if (!out.push(ship)) break;
  }
  return out;
}

// The slot must be occupied. Negative ticks count as 0, the same rule offer applies to incoming
// frames.
std::uint64_t WorldFrameInterpolator::tick_at(std::size_t slot) const {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(slots_[slot]->tick(), 0));
}

// Keeps slots_[0] to slots_[count_ - 1] filled and in strictly rising tick order, which the
// searches below depend on. A duplicate tick, or one older than the oldest held, is refused and
// changes nothing.
bool WorldFrameInterpolator::offer(const WorldFrame& frame) {
  const auto tick = static_cast<std::uint64_t>(std::max<std::int64_t>(frame.tick(), 0));
  if (count_ == 0) {
    slots_[0] = frame;
  } else {
    for (std::size_t i = 0; i < count_; ++i) {
      if (tick_at(i) == tick) return false;
    }
    if (tick < tick_at(0)) return false;
    if (count_ == kSlots) {
      std::move(slots_.begin() + 1, slots_.end(), slots_.begin());
      // After the shift the last slot holds a moved-from frame, so it is cleared. With 10, 20 and
      // 30 filling the buffer, an offer of 15 drops 10 and goes in before 20.
      slots_[--count_].reset();
    }
    std::size_t at = 0;
    while (at < count_ && tick_at(at) < tick) ++at;
    // Opens a gap by moving later frames up one, from the back so that none is overwritten. The
    // eviction above guarantees the free slot.
    std::move_backward(slots_.begin() + static_cast<std::ptrdiff_t>(at), slots_.begin() + count_,
                       slots_.begin() + count_ + 1);
    slots_[at] = frame;
  }
  ++count_;
  if (clock_running_) {
    // The oldest frame has moved past the clock, so there is nothing left on its earlier side to
    // blend from. The clock stops, and prime_if_ready below may restart it at once.
    if (playout_tick_ < as_f64(tick_at(0))) {
      clock_running_ = false;
      just_primed_ = false;
      phase_ = WorldInterpolationPhase::Priming;
      resynchronisations_ = veva_varu::saturating_add<std::uint64_t>(resynchronisations_, 1);
    } else if (phase_ == WorldInterpolationPhase::Underrun && playout_tick_ < as_f64(tick)) {
      phase_ = WorldInterpolationPhase::Running;
    }
  }
  prime_if_ready();
  return true;
}

void WorldFrameInterpolator::prime_if_ready() {
  if (count_ == 0 || clock_running_) return;
  const std::uint64_t newest = tick_at(count_ - 1);
  const std::uint64_t span = newest - tick_at(0);
  // With a delay of 6, ticks 100 to 104 span 4 and must wait; once 106 arrives, playback starts at
  // 100. The test also keeps the start at or after the oldest frame. A delay of 0 needs one frame.
  if (span < target_delay_) {
    phase_ = WorldInterpolationPhase::Priming;
    return;
  }
  clock_running_ = true;
  playout_tick_ = as_f64(newest) - static_cast<double>(target_delay_);
  smoothed_lag_.reset();
  playout_speed_ = 1.0;
  phase_ = WorldInterpolationPhase::Running;
  just_primed_ = target_delay_ != 0;
}

InterpolatedWorldFrame WorldFrameInterpolator::sample(float dt) {
  if (count_ == 0) return {};
  prime_if_ready();
  // Until the clock runs, the oldest frame is held. Playback starts at that tick or later, so the
  // ships don't step back when it begins.
  if (!clock_running_) return direct_projection(*slots_[0]);
  const double newest = as_f64(tick_at(count_ - 1));
  const double delay = static_cast<double>(target_delay_);
  double playout = playout_tick_;
  if (just_primed_) {
    just_primed_ = false;
    // The first sample after priming doesn't advance. It sets the position again from the current
    // newest tick, as more frames may have arrived since.
    playout = newest - delay;
  } else {
    double h = std::isfinite(dt) && dt > 0.0f ? static_cast<double>(dt) : 0.0;
    // A bad step counts as 0 and a long stall as at most 0.25 s.
    h = std::min(h, 0.25);
    if (h > 0.0 && target_delay_ != 0) {
      double lag = smoothed_lag_.value_or(delay);
      // The lag moves toward its measured value by a fraction h per step, which smooths it over
      // about a second, so one late frame hardly changes the speed.
      lag += std::min(h, 1.0) * ((newest - playout) - lag);
      smoothed_lag_ = lag;
      const double error = lag - delay;
      const double sign = error > 0.0 ? 1.0 : (error < 0.0 ? -1.0 : (std::isnan(error) ? error : 0.0));
      // Errors within 0.75 tick are ignored and the correction stops at 2%. With a delay of 6 and
      // a lag of 8, the error is 2 and the target speed is 1 + 1.25 * 0.015 = 1.01875, to catch
      // up.
      const double correction = std::clamp(sign * std::max(std::fabs(error) - 0.75, 0.0) * 0.015, -0.02, 0.02);
      // Speed itself changes by at most 0.01 per second, so the correction isn't visible as a
      // jolt.
      playout_speed_ += std::clamp((1.0 + correction) - playout_speed_, -0.01 * h, 0.01 * h);
      h *= playout_speed_;
    }
    const double advanced = playout + h * tick_rate_;
    playout = std::min(advanced, newest);
    // The clock can't pass the newest frame. The underrun is counted on entry only, not for every
    // frame it lasts.
    if (advanced > newest && phase_ != WorldInterpolationPhase::Underrun) {
      phase_ = WorldInterpolationPhase::Underrun;
      underruns_ = veva_varu::saturating_add<std::uint64_t>(underruns_, 1);
    }
  }
  clock_running_ = true;
  playout_tick_ = playout;

  std::size_t older = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    // The last frame at or before the clock; the loop below finds the first at or after it. When
    // the clock is exactly on a tick both pick the same frame and t stays 0. With 100 and 103
    // held, a clock at 101.5 gives t 0.5.
    if (as_f64(tick_at(i)) <= playout) older = i;
  }
  std::size_t newer = count_ - 1;
  for (std::size_t i = count_; i-- > 0;) {
    if (as_f64(tick_at(i)) >= playout) newer = i;
  }
  float t = 0.0f;
  if (older != newer && tick_at(older) != tick_at(newer)) {
    const double span = as_f64(tick_at(newer)) - as_f64(tick_at(older));
    t = f64_to_f32(std::clamp((playout - as_f64(tick_at(older))) / span, 0.0, 1.0));
  }
  return interpolate_world(*slots_[older], *slots_[newer], t);
}

std::optional<InterpolatedWorldFrame> WorldFrameInterpolator::sample_authority_tick(std::uint64_t tick) const {
  if (count_ == 0) return std::nullopt;
  // A lone frame is returned as it is, even for a later tick, so extrapolation needs at least two.
  if (count_ == 1 || tick <= tick_at(0)) return direct_projection(*slots_[0]);
  const std::uint64_t newest = tick_at(count_ - 1);
  if (tick >= newest) {
    InterpolatedWorldFrame frame = direct_projection(*slots_[count_ - 1]);
    // Beyond the newest frame, positions continue along their velocity for a limited number of
    // ticks; rotation and the other fields stay as received.
    const std::uint64_t ahead = std::min(tick - newest, kMaxExtrapolationTicks);
    const float seconds = f64_to_f32(as_f64(ahead) / tick_rate_);
    for (auto& ship : frame.ships()) {
      for (std::size_t axis = 0; axis < 3; ++axis) ship.position[axis] += ship.velocity[axis] * seconds;
    }
    return frame;
  }
  std::size_t older = 0;
  while (older + 1 < count_ && tick_at(older + 1) <= tick) ++older;
  // In range because tick is below the newest one here, so the search stops before the last frame.
  const std::size_t newer = older + 1;
  // The ticks are subtracted as integers before the conversion, as large ticks would lose their
  // low digits as floats.
  const float from = veva_varu::numeric::i128_to_f32(tick - tick_at(older));
  const float span = veva_varu::numeric::i128_to_f32(tick_at(newer) - tick_at(older));
  const float t = std::clamp(from / span, 0.0f, 1.0f);
  return interpolate_world(*slots_[older], *slots_[newer], t);
}

InterpolatorTelemetry WorldFrameInterpolator::telemetry() const {
  InterpolatorTelemetry out;
  if (count_ > 0) {
    out.oldest_tick = tick_at(0);
    out.newest_tick = tick_at(count_ - 1);
  }
  out.clock_running = clock_running_;
  out.playout_tick = playout_tick_;
  // Lag has a meaning only while the clock runs; playout_tick is reported even when it is stopped.
  if (clock_running_ && count_ > 0) out.lag = as_f64(tick_at(count_ - 1)) - playout_tick_;
  out.smoothed_lag = smoothed_lag_;
  out.underruns = underruns_;
  out.resynchronisations = resynchronisations_;
  out.playout_speed = playout_speed_;
  out.phase = phase_;
  out.count = count_;
  return out;
}

std::optional<std::uint64_t> WorldFrameInterpolator::presented_tick() const {
  if (!clock_running_) return std::nullopt;
  std::optional<std::uint64_t> tick;
  // The newest held tick that the clock has reached: with 100 and 103 held, a clock at 102.9 gives
  // 100. A stopped clock gives none.
  for (std::size_t i = 0; i < count_ && as_f64(tick_at(i)) <= playout_tick_; ++i) tick = tick_at(i);
  return tick;
}

// Resets the buffer and the clock but keeps the underrun and resynchronisation totals, the target
// delay and the tick rate.
void WorldFrameInterpolator::clear() {
  for (auto& slot : slots_) slot.reset();
  count_ = 0;
  clock_running_ = false;
  playout_tick_ = 0.0;
  smoothed_lag_.reset();
  playout_speed_ = 1.0;
  just_primed_ = false;
  phase_ = WorldInterpolationPhase::Empty;
}

}  // namespace qorv_client::presentation::world_interpolation
