/*
 * Advances one ship's local velocities and yaw by a fixed tick. The step works on a copy of the
 * state and writes it back on each successful path, so an error leaves the ship as it was. After
 * the boost button is handled, a tick takes one of three paths: the boost ends, the boost runs, or
 * normal flight applies. Energy enters through the mobility factor, which scales thrust and
 * limits. The boost cost is only reported in the result; the caller has to deduct it.
 */
#include "qorv_simulation/ship_flight.h"

#include <cmath>

#include "qorv_simulation/boost_control_policy.h"
#include "veva_varu/numeric.h"

namespace qorv_simulation {
namespace {

constexpr float kDt = kFixedTickSeconds;
// Carries the sign of the lateral thrust in the normal tick, where positive strafe pushes lateral
// velocity negative.
constexpr float kNegativeDt = f32_from_bits(0xBC888889u);  // -0.016666668

constexpr float kFullMobilityEnergy = 20000.0f;      // milli-units
constexpr float kMobilityFloor = f32_from_bits(0x3E19999Au);  // 0.15
constexpr float kMobilitySpan = f32_from_bits(0x3F59999Au);   // 0.85

constexpr float kCoastFactor = f32_from_bits(0x3F7D70A4u);       // 0.99
// At 60 ticks per second this equals 40 per second, the normal strafe thrust; the forward loss
// likewise equals 52 per second. Neither is scaled by mobility.
constexpr float kLateralCoastLoss = f32_from_bits(0x3F2AAAABu);  // 0.6666667 per tick
constexpr float kForwardCoastLoss = f32_from_bits(0x3F5DDDDFu);  // 0.8666667 per tick
constexpr float kYawDamping = f32_from_bits(0x3F75C28Fu);        // 0.96 per tick

constexpr float kBoostDuration = 1.5f;                          // seconds
constexpr float kBoostForwardGain = f32_from_bits(0x405DDDDFu);  // 3.4666669 per tick
constexpr float kBoostTopSpeed = 520.0f;
constexpr float kBoostRamp = f32_from_bits(0x3EE66666u);               // 0.45 s of smoothstep
constexpr float kBoostOpposingFactor = f32_from_bits(0x3FACCCCDu);     // 1.35

// The boost authority a0..a3: yaw acceleration, yaw maximum velocity, lateral
// acceleration, lateral maximum velocity; each slope x ramp + base.
constexpr float kAuthoritySlope[4] = {f32_from_bits(0x3E6147B0u), f32_from_bits(0x3E0F5C28u),
                                      f32_from_bits(0x3E2E147Cu), f32_from_bits(0x3E051EB8u)};
// The authority on a boost's first moments, before the ramp adds its slope.
constexpr float kAuthorityBase[4] = {0.5f, f32_from_bits(0x3F2E147Bu), f32_from_bits(0x3EE66666u),
                                     f32_from_bits(0x3F0CCCCDu)};

float axis(std::int8_t value) { return veva_varu::numeric::i128_to_f32(value); }

// Lateral velocity without strafe input: 0.6666667 per tick toward zero, then x 0.99.
float coast_lateral(float lateral) {
  // Stopping at zero keeps the fixed loss from reversing a slow drift: 0.5 becomes 0, while 10
  // becomes about 9.24.
  if (lateral > 0.0f) return nan_ignoring_max(lateral - kLateralCoastLoss, 0.0f) * kCoastFactor;
  return nan_ignoring_min(lateral + kLateralCoastLoss, 0.0f) * kCoastFactor;
}

}  // namespace

// Rises linearly from 0.15 when empty to 1.0 at 20000 milli-units and stays there. For example,
// 10000 gives 0.5 x 0.85 + 0.15 = 0.575.
float flight_mobility(std::uint32_t energy_milli) {
  float fraction = 0.0f;
  if (energy_milli != 0) fraction = veva_varu::numeric::u32_to_f32(energy_milli) / kFullMobilityEnergy;
  fraction = compare_clamp(fraction, 0.0f, 1.0f);
  return fraction * kMobilitySpan + kMobilityFloor;
}

std::expected<ShipFlightStep, SimulationInputError> ShipFlightState::step(ShipFlightAxes axes,
                                                                         std::uint32_t energy_milli) {
  ShipFlightState s = *this;
  // A ship without energy loses any running boost.
  if (energy_milli == 0) {
    s.boost_active = false;
    s.boost_elapsed_seconds = 0.0f;
    // Clearing this too removes the extra forward speed left by an earlier boost.
    s.post_boost_velocity = 0.0f;
  }

  // The boost button acts on the tick it goes from released to held.
  bool starts = false;
  std::uint32_t energy = energy_milli;
  std::uint32_t boost_energy = 0;
  if (!axes.boost) {
    s.boost_input_armed = true;
  } else {
    // A press is used up even when it starts nothing, for lack of energy or because a boost is
    // running. The button must be released before it can start one.
    starts = s.boost_input_armed && !s.boost_active && energy_milli >= kBoostStartEnergyMilli;
    s.boost_input_armed = false;
    if (starts) {
      // The starting tick already flies with the mobility left after the cost.
      energy = energy_milli - kBoostCostMilli;
      boost_energy = kBoostCostMilli;
      s.boost_elapsed_seconds = 0.0f;
    }
  }

  if (!starts && s.boost_active && s.boost_elapsed_seconds >= kBoostDuration) {
    // The ending tick: nothing moves or turns; the allowance is 520 minus the
    // forward velocity the boost reached.
    s.post_boost_velocity = kBoostTopSpeed - s.local_forward_velocity;
    s.boost_elapsed_seconds = 0.0f;
    s.boost_active = false;
    *this = s;
    return ShipFlightStep{0, false};
  }

  const float strafe = axis(axes.strafe);
  const float yaw = axis(axes.yaw);

  if (starts || s.boost_active) {
    // The starting tick counts as boosted time, so the ramp is already above zero on it.
    s.boost_elapsed_seconds = s.boost_elapsed_seconds + kDt;
    if (!std::isfinite(s.boost_elapsed_seconds)) {
      return std::unexpected(SimulationInputError::non_finite("elapsed_seconds"));
    }
    if (s.boost_elapsed_seconds < 0.0f) return std::unexpected(SimulationInputError::out_of_range("elapsed_seconds"));
    const float m = flight_mobility(energy);
    // Smoothstep over the first 0.45 s: halfway, u = 0.5 gives (3 - 1) x 0.25 = 0.5. Past that
    // time u stays at 1 and so does the ramp.
    const float u = nan_ignoring_min(1.0f, s.boost_elapsed_seconds / kBoostRamp);
    const float ramp = (3.0f - (u + u)) * (u * u);
    float authority[4];
    for (int k = 0; k < 4; ++k) authority[k] = ramp * kAuthoritySlope[k] + kAuthorityBase[k];

    if (axes.strafe != 0) {
      const float cap = compare_clamp(authority[3], 0.0f, 1.0f) * (100.0f * m);
      // Thrust acts against the sign of strafe, so equal signs of strafe and lateral velocity mean
      // the ship is braking. Braking is 1.35 times stronger, 54 against 40.
      const bool opposing = (-strafe) * s.local_lateral_velocity < 0.0f;
      const float thrust =
          (compare_clamp(authority[2], 0.0f, 1.0f) * -40.0f) * (opposing ? kBoostOpposingFactor : 1.0f);
      const float candidate = ((thrust * strafe) * m) * kDt + s.local_lateral_velocity;
      s.local_lateral_velocity = compare_clamp(candidate, -cap, cap);
    } else {
      s.local_lateral_velocity = coast_lateral(s.local_lateral_velocity);
    }

    // The input is negated because positive yaw input lowers the yaw rate, as in the normal tick.
    // An error here returns before the copy is written back.
    const auto rate = BoostControlPolicy::step_yaw_velocity({
        .current_velocity = s.yaw_velocity_degrees_per_second,
        .input_direction = -yaw,
        .delta_seconds = kDt,
        .base_acceleration = 256.0f,
        .base_maximum_velocity = 100.0f,
        .mobility = m,
        .yaw_acceleration = authority[0],
        .yaw_maximum_velocity = authority[1],
        .damping_factor = kYawDamping,
    });
    if (!rate) return std::unexpected(rate.error());
    s.yaw_velocity_degrees_per_second = *rate;
    // Forward gain ignores both the forward axis and mobility; a running boost keeps accelerating
    // up to 520.
    s.local_forward_velocity = nan_ignoring_min(s.local_forward_velocity + kBoostForwardGain, kBoostTopSpeed);
    s.yaw_degrees += kDt * s.yaw_velocity_degrees_per_second;
    s.boost_active = true;
    *this = s;
    return ShipFlightStep{boost_energy, true};
  }

  // A normal tick: no boost runs and none started.
  const float m = flight_mobility(energy_milli);
  const float limit = 100.0f * m;  // lateral speed and yaw rate, each

  if (axes.strafe != 0) {
    // The same braking test as during a boost, with the stronger thrust written out.
    const float thrust = (-strafe) * s.local_lateral_velocity < 0.0f ? 54.0f : 40.0f;
    const float candidate = (((strafe * thrust) * m) * kNegativeDt) + s.local_lateral_velocity;
    s.local_lateral_velocity = compare_clamp(candidate, -limit, limit);
  } else {
    s.local_lateral_velocity = coast_lateral(s.local_lateral_velocity);
  }

  // Decays before the forward limit uses it, so an allowance of 120 counts as 118.8 on the first
  // normal tick.
  s.post_boost_velocity = s.post_boost_velocity * kCoastFactor;

  float forward = s.local_forward_velocity;
  if (axes.forward == 1) {
    // The limit cuts at once, not gradually: with full energy and no allowance, anything above 130
    // drops to 130 in this tick.
    forward = nan_ignoring_min(forward + (52.0f * m) * kDt, (130.0f * m) + s.post_boost_velocity);
  } else if (axes.forward == -1) {
    // Reverse thrust is twice the forward thrust, but its top speed is lower, 78 against 130 at
    // full mobility.
    forward = nan_ignoring_max(forward + (-104.0f * m) * kDt, -78.0f * m);
  } else if (forward > 0.0f) {
    forward = nan_ignoring_max(forward - kForwardCoastLoss, 0.0f) * kCoastFactor;
  } else {
    forward = nan_ignoring_min(forward + kForwardCoastLoss, 0.0f) * kCoastFactor;
  }
  s.local_forward_velocity = forward;

  // A ship that runs dry drops to the crawl envelope on the same tick.
  if (energy_milli == 0) {
    // Coasting applies no limit of its own, so a fast ship needs this clamp. At mobility 0.15 the
    // limits are 15 sideways, 19.5 forward and 11.7 in reverse.
    s.local_lateral_velocity = compare_clamp(s.local_lateral_velocity, -limit, limit);
    s.local_forward_velocity = compare_clamp(s.local_forward_velocity, -78.0f * m, 130.0f * m);
  }

  float rate = s.yaw_velocity_degrees_per_second;
  if (axes.yaw != 0) {
    rate = rate + ((yaw * -256.0f) * m) * kDt;
  } else {
    rate = rate * kYawDamping;
  }
  s.yaw_velocity_degrees_per_second = compare_clamp(rate, -limit, limit);
  // Uses the rate just computed, not the one from the previous tick. The angle accumulates and is
  // not wrapped here.
  s.yaw_degrees += kDt * s.yaw_velocity_degrees_per_second;
  *this = s;
  return ShipFlightStep{0, true};
}

}  // namespace qorv_simulation
