/*
 * Builds the path of a decoy flare and samples it over time. try_new checks its inputs, derives
 * the ejection point and the rise top from the launch position, and converts tick counts to
 * seconds; a failed check returns an error and no plan. sample depends only on the plan and the
 * elapsed time: it eases the flare vertically from the ejection point to the rise top, holds it
 * there and fades its intensity at the end of the lifetime.
 */
#include "qorv_simulation/decoy_flare_flight_plan.h"

#include <cmath>

#include "projectile_vectors.h"
#include "qorv_simulation/float_rules.h"
#include "qorv_simulation/match_rules.h"
#include "veva_varu/numeric.h"

namespace qorv_simulation {
namespace {

using veva_varu::numeric::u32_to_f32;
using projectile_vectors::all_finite;

constexpr float kMinimumHeadingLength = 0.0001f;
// Where the flare leaves the ship, in world units: behind, to the side, above.
constexpr float kEjectionBack = 3.0f;
constexpr float kEjectionSide = 4.0f;
constexpr float kEjectionHeight = 6.0f;

// The lifetime is compared with the rise before the two are subtracted, so the difference is
// positive. With a rise of 30 ticks and a lifetime of 100, a fade of 1 to 70 ticks is accepted, so
// fading cannot begin during the rise.
bool rules_consistent(const DecoyFlareRules& rules, std::uint32_t ticks_per_second) {
  return ticks_per_second > 0 && rules.rise_height > 0 && rules.rise_ticks > 0 &&
         rules.lifetime_ticks > rules.rise_ticks && rules.fade_ticks >= 1 &&
         rules.fade_ticks <= rules.lifetime_ticks - rules.rise_ticks;
}

}  // namespace

DecoyFlareRules DecoyFlareRules::of(const MatchRules& rules) {
  return {rules.decoy_flare_duration_ticks, rules.decoy_flare_rise_ticks, rules.decoy_flare_fade_ticks,
          rules.decoy_flare_rise_height, rules.decoy_flare_clearance_margin};
}

std::expected<DecoyFlareFlightPlan, SimulationInputError> DecoyFlareFlightPlan::try_new(
    const FlareVector3& launch_position, float heading_x, float heading_z, const DecoyFlareRules& rules,
    std::uint32_t ticks_per_second, float side, float diversion_clearance) {
  const bool valid_side = side == -1.0f || side == 1.0f;
  const bool valid_clearance = diversion_clearance > 0.0f && std::isfinite(diversion_clearance);
  if (!rules_consistent(rules, ticks_per_second) || !valid_side || !valid_clearance || !std::isfinite(heading_x) ||
      !std::isfinite(heading_z)) {
    return std::unexpected(SimulationInputError::out_of_range("decoy flare plan"));
  }
  const float length = std::sqrt(std::fma(heading_x, heading_x, heading_z * heading_z));
  // The heading need not be unit length, but one this short gives no reliable direction, and a
  // zero length would make the divisions below non-finite.
  if (!(length >= kMinimumHeadingLength)) {
    return std::unexpected(SimulationInputError::out_of_range("decoy flare heading"));
  }
  // Heading (0, 1) with side 1 gives offsets x = 4 and z = -3; side -1 turns x into -4.
  const float fx = heading_x / length;
  const float fz = heading_z / length;
  // Back along the planar forward, then along the planar right (fz, -fx) for side +1.
  const float offset_x = std::fma(-fx, kEjectionBack, (fz * kEjectionSide) * side);
  const float offset_z = std::fma(-fz, kEjectionBack, (-fx * kEjectionSide) * side);

  DecoyFlareFlightPlan plan;
  plan.launch_position = launch_position;
  plan.ejection_point = {launch_position[0] + offset_x, launch_position[1] + kEjectionHeight,
                         launch_position[2] + offset_z};
  // The rise height counts from the launch position, not from the ejection point: a height of 12
  // leaves a climb of 6.
  plan.rise_top = {plan.ejection_point[0], u32_to_f32(rules.rise_height) + launch_position[1],
                   plan.ejection_point[2]};
  if (!all_finite(plan.ejection_point) || !all_finite(plan.rise_top)) {
    return std::unexpected(SimulationInputError::non_finite("plasma projectile vector"));
  }
  plan.diversion_clearance = diversion_clearance + u32_to_f32(rules.clearance_margin);
  const float reach = projectile_vectors::fused_length({plan.rise_top[0] - launch_position[0],
                                                      plan.rise_top[1] - launch_position[1],
                                                      plan.rise_top[2] - launch_position[2]});
  // The held position must lie far enough from the launch position, because the pool compares the
  // same distance before it reports the flare as diverting. With a height of 12 the reach is
  // sqrt(4*4 + 3*3 + 12*12) = 13, so a clearance with margin of up to 13 is accepted.
  if (!(reach >= plan.diversion_clearance)) {
    return std::unexpected(SimulationInputError::out_of_range("decoy flare diversion clearance"));
  }
  const float rate = u32_to_f32(ticks_per_second);
  plan.rise_seconds = u32_to_f32(rules.rise_ticks) / rate;
  plan.lifetime_seconds = u32_to_f32(rules.lifetime_ticks) / rate;
  plan.fade_seconds = u32_to_f32(rules.fade_ticks) / rate;
  return plan;
}

DecoyFlareSample DecoyFlareFlightPlan::sample(float elapsed_seconds) const {
  // A non-finite time is sampled as 0, and times past the end hold the last sample.
  const float t = compare_clamp(std::isfinite(elapsed_seconds) ? elapsed_seconds : 0.0f, 0.0f, lifetime_seconds);
  const float u = compare_clamp(t / rise_seconds, 0.0f, 1.0f);
  // Smoothstep: 0 at the ejection point, 1 at the rise top.
  const float s = (3.0f - (u + u)) * (u * u);

  DecoyFlareSample out;
  for (int k = 0; k < 3; ++k) {
    out.position[k] = std::fma(rise_top[k] - ejection_point[k], s, ejection_point[k]);
  }
  if (u < 1.0f) {
    // The derivative of the smoothstep over the rise time: zero at both ends and 1.5 /
    // rise_seconds halfway. From the top on, velocity keeps its default.
    const float k_rate = ((1.0f - u) * (6.0f * u)) / rise_seconds;
    for (int k = 0; k < 3; ++k) out.velocity[k] = (rise_top[k] - ejection_point[k]) * k_rate;
  }
  // With a lifetime of 10 s and a fade of 2 s, intensity is 1 up to 8 s, 0.5 at 9 s and 0 at 10 s.
  out.intensity = t <= lifetime_seconds - fade_seconds
                      ? 1.0f
                      : compare_clamp((lifetime_seconds - t) / fade_seconds, 0.0f, 1.0f);
  if (!all_finite(out.position)) out.position = rise_top;
  if (!all_finite(out.velocity)) out.velocity = {};
  return out;
}

}  // namespace qorv_simulation
