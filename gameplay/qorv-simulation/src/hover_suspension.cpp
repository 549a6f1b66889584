/*
 * Moves a hovering ship vertically by one time step. Over a support it is held at a rest height by
 * a damped spring; without one it falls. Steps up in the support are remembered for a moment, and
 * enough rise at enough horizontal speed starts a short ballistic flight, which ends by time or by
 * coming back near the rest height. Manual lift raises the rest height gradually. The state
 * carries the last support, the rise memory and the flight between calls, so steps must be made in
 * time order.
 */
#include "qorv_simulation/hover_suspension.h"

#include <cmath>
#include <limits>

#include "qorv_simulation/float_rules.h"

namespace qorv_simulation {
namespace {

constexpr float kHoverHeight = 6.0f;  // above the support top, plus the manual lift
constexpr float kFloorHeight = 3.25f; // the ship is never left lower above the support top
// Multiplied in twice, it gives about 298.56 per unit of displacement. The damping is twice this
// value in magnitude, which makes the spring critically damped: without the limits it would settle
// without oscillating.
constexpr float kSpringStiffness = f32_from_bits(0x418A3AE7u);  // 17.278761, applied twice
constexpr float kSpringDamping = f32_from_bits(0xC20A3AE7u);    // -34.557522
constexpr float kSpringAccelerationLimit = 110.0f;
constexpr float kSpringFallLimit = -24.0f;
constexpr float kSpringRiseLimit = 28.0f;
constexpr float kUnsupportedGravity = -14.0f;
constexpr float kManualLiftRate = 18.0f;
constexpr float kManualLiftDrop = -24.0f;
constexpr float kManualLiftCap = 6.0f;
constexpr float kGlidableRiseLow = 0.5f;
constexpr float kGlidableRiseHigh = 12.0f;
constexpr float kRiseMemory = f32_from_bits(0x3E0F5C29u);  // 0.14 s
constexpr float kAccumulatedRiseCap = 3.0f;
constexpr float kSingleStepLaunchRise = 1.25f;
constexpr float kRememberedLaunchRise = 0.2f;
// The bonus for speed grows from 0 at 42 to its full value at 42 + 88 = 130.
constexpr float kLaunchSpeedThreshold = 42.0f;
constexpr float kLaunchSpeedSpan = 88.0f;
constexpr float kAirborneGravity = -28.0f;
constexpr float kAirborneRiseLimit = 15.0f;
constexpr float kCeilingMargin = 3.5f;
constexpr float kLandingEarliest = 0.12f;
constexpr float kLandingLatest = 0.72f;
constexpr float kLandingBand = 1.25f;

// Stays at the maximum instead of wrapping to 0.
std::uint32_t saturating_increment(std::uint32_t value) {
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

// The remembered climb is dropped as a whole when its time runs out; it does not shrink gradually.
void decay_rise_memory(HoverSuspensionState& s, float delta_time) {
  s.support_rise_memory_remaining = nan_ignoring_max(s.support_rise_memory_remaining - delta_time, 0.0f);
  if (s.support_rise_memory_remaining == 0.0f) s.accumulated_rising_support = 0.0f;
}

// The spring toward the rest height over a present support.
HoverStep spring(float y, float vy, float support_top, float lift_offset, float dt) {
  const float rest = (kHoverHeight + support_top) + lift_offset;
  const float d = rest - y;
  // From rest, a displacement of 1 asks for 298.56 and is limited to 110; the limit takes effect
  // from a displacement of about 0.37.
  const float pull = (d * kSpringStiffness) * kSpringStiffness;
  float a = (kSpringDamping * vy) + pull;
  a = compare_clamp(a, -kSpringAccelerationLimit, kSpringAccelerationLimit);
  vy = a * dt + vy;
  vy = compare_clamp(vy, kSpringFallLimit, kSpringRiseLimit);
  y = dt * vy + y;
  const float floor = kFloorHeight + support_top;
  // The downward speed has to be cleared before y is raised, because afterwards the test could no
  // longer tell that the floor was hit.
  if (y < floor) vy = nan_ignoring_max(vy, 0.0f);
  y = nan_ignoring_max(floor, y);
  return HoverStep{rest, support_top, y, vy};
}

}  // namespace

std::expected<HoverStep, SimulationInputError> HoverSuspensionState::step(const HoverInput& input) {
  if (!std::isfinite(input.y) || !std::isfinite(input.vertical_velocity) || !std::isfinite(input.horizontal_speed)) {
    return std::unexpected(SimulationInputError::non_finite("hover motion"));
  }
  if (input.support_top && !std::isfinite(*input.support_top)) {
    return std::unexpected(SimulationInputError::non_finite("support_top"));
  }
  if (!std::isfinite(input.delta_time)) return std::unexpected(SimulationInputError::non_finite("delta_time"));
  if (input.horizontal_speed < 0.0f || input.delta_time < 0.0f) {
    return std::unexpected(SimulationInputError::out_of_range("hover step"));
  }

  // The work is done on a copy that is stored at the end, so rejected input leaves the state
  // untouched.
  HoverSuspensionState s = *this;
  const float dt = input.delta_time;
  float y = input.y;
  float vy = input.vertical_velocity;

  // Support tracking: single rises, and a climb remembered for a moment so
  // that cresting a ramp at speed launches too.
  bool trigger = false;
  float base = 0.0f;
  if (input.support_top) {
    const float top = *input.support_top;
    // The first support ever seen has nothing to compare with and is just recorded.
    if (s.retained_support_top) {
      const float rise = top - *s.retained_support_top;
      // These two statistics are kept in flight as well and do not influence the launch.
      if (kGlidableRiseLow <= rise && rise <= kGlidableRiseHigh) {
        s.glidable_support_step_count = saturating_increment(s.glidable_support_step_count);
        s.last_glidable_support_rise = rise;
      }
      // The climb has ended, or the step is too high or happens in flight. Three rises of 0.3
      // never reach 1.25 singly, but the level step after them launches with a base of about 0.9
      // while the memory lasts.
      if (rise <= 0.0f || rise > kGlidableRiseHigh || s.surface_airborne) {
        if (!s.surface_airborne && s.support_rise_memory_remaining > 0.0f &&
            s.accumulated_rising_support >= kRememberedLaunchRise) {
          trigger = true;
          base = s.accumulated_rising_support;
        }
      } else {
        // The sum is capped at 3, and each further rise restarts the memory time. A single rise of
        // at least 1.25 triggers at once, with the sum including earlier rises as its base.
        s.accumulated_rising_support = nan_ignoring_min(rise + s.accumulated_rising_support, kAccumulatedRiseCap);
        s.support_rise_memory_remaining = kRiseMemory;
        trigger = rise >= kSingleStepLaunchRise;
        base = s.accumulated_rising_support;
      }
    }
    // Without a support the old value stays, so the next rise is measured from the last support
    // seen, even across a gap.
    s.retained_support_top = top;
  }
  const float launch_base_speed = base * 1.5f + 7.0f;
  const bool launches =
      trigger && input.horizontal_speed >= kLaunchSpeedThreshold && input.support_top && !s.surface_airborne;

  // The rise memory fades on every grounded tick that does not launch.
  if (!s.surface_airborne && !launches) decay_rise_memory(s, dt);

  // Lift builds up to 6 in a third of a second and drains in a quarter. It is updated before the
  // launch and spring code, which both use it for the rest height.
  if (input.manual_lift) {
    s.manual_lift_offset = nan_ignoring_min(kManualLiftRate * dt + s.manual_lift_offset, kManualLiftCap);
  } else {
    s.manual_lift_offset = nan_ignoring_max(s.manual_lift_offset + (kManualLiftDrop * dt), 0.0f);
  }

  bool airborne_motion = s.surface_airborne;
  if (launches) {
    const float top = *input.support_top;
    s.surface_airborne = true;
    s.surface_launch_count = saturating_increment(s.surface_launch_count);
    const float scale =
        compare_clamp((input.horizontal_speed - kLaunchSpeedThreshold) / kLaunchSpeedSpan, 0.0f, 1.0f);
    // For a base of 1 and a speed of 86, this is 0.5 * 4 + 8.5 = 10.5. The largest sum, 4 + 11.5 =
    // 15.5, is cut to 15.
    const float launch = scale * 4.0f + launch_base_speed;
    const float launch_speed = nan_ignoring_min(kAirborneRiseLimit, nan_ignoring_max(7.0f, launch));
    // A ship already rising faster keeps its speed here, until the flight code below limits it.
    vy = nan_ignoring_max(vy, launch_speed);
    const float reference = nan_ignoring_max(y, kFloorHeight + top);
    const float rest = (kHoverHeight + top) + s.manual_lift_offset;
    s.surface_airborne_elapsed = dt;
    // The ceiling is fixed at launch for the whole flight. With top 10, no lift and y 16, both
    // heights are 16 and the ceiling is 19.5.
    s.surface_airborne_ceiling_y = nan_ignoring_max(reference, rest) + kCeilingMargin;
    s.accumulated_rising_support = 0.0f;
    s.support_rise_memory_remaining = 0.0f;
    y = reference;
    // The launch step itself already moves as flight, not on the spring.
    airborne_motion = true;
  } else if (s.surface_airborne) {
    s.surface_airborne_elapsed += dt;
  }

  HoverStep result;
  if (airborne_motion) {
    vy = compare_clamp(vy + (kAirborneGravity * dt), kSpringFallLimit, kAirborneRiseLimit);
    y = y + dt * vy;
    y = nan_ignoring_min(y, s.surface_airborne_ceiling_y);
    // Clearing the upward speed at the ceiling lets the ship start falling on the next step
    // instead of being held there.
    if (vy > 0.0f && y >= s.surface_airborne_ceiling_y) vy = 0.0f;
    bool lands = false;
    if (input.support_top) {
      const float rest = (kHoverHeight + *input.support_top) + s.manual_lift_offset;
      const float elapsed = s.surface_airborne_elapsed;
      // Landing needs a support. From 0.12 s the ship must also have stopped rising and be at most
      // 1.25 above rest; from 0.72 s it lands regardless. Over a gap the flight simply goes on.
      lands = elapsed >= kLandingLatest || (elapsed >= kLandingEarliest && vy <= 0.0f && y <= rest + kLandingBand);
    }
    if (lands) {
      s.surface_airborne = false;
      s.surface_airborne_elapsed = 0.0f;
      const float top = *input.support_top;
      result = spring(nan_ignoring_max(y, kFloorHeight + top), vy, top, s.manual_lift_offset, dt);
    } else {
      // There is no rest height in flight, so that part of the result is empty while the support
      // is still reported.
      result = HoverStep{std::nullopt, input.support_top, y, vy};
    }
  } else if (input.support_top) {
    result = spring(y, vy, *input.support_top, s.manual_lift_offset, dt);
  } else {
    // This fall does not set surface_airborne, so the spring takes over as soon as a support
    // returns.
    vy = nan_ignoring_max(vy + (kUnsupportedGravity * dt), kSpringFallLimit);
    y = y + dt * vy;
    result = HoverStep{std::nullopt, std::nullopt, y, vy};
  }
  *this = s;
  return result;
}

}  // namespace qorv_simulation
