/*
 * Computes how near a projectile may come before a reaction starts, and how many ticks a slot
 * waits before reacting. The radius is the distance covered during the delay plus a margin: 15
 * ticks at speed 600 and 60 ticks per second cover 150, and a margin of 100 makes 250.
 */
#include "qorv_simulation_ai/decoy_flare_policy.h"

#include <algorithm>
#include <cmath>

#include "veva_varu/numeric.h"

namespace qorv_simulation_ai::DecoyFlarePolicy {

std::optional<float> reaction_radius(std::uint32_t margin, std::uint32_t speed, std::uint32_t delay_ticks,
                                     std::uint32_t ticks_per_second) {
  if (margin == 0 || speed == 0 || delay_ticks == 0) return std::nullopt;
  // Double precision, rounded once to single: product, division, sum.
  using veva_varu::numeric::i64_to_f64;
  const double radius = i64_to_f64(delay_ticks) * i64_to_f64(speed) / i64_to_f64(ticks_per_second) +
                        i64_to_f64(margin);
  const float rounded = veva_varu::numeric::f64_to_f32(radius);
  if (!std::isfinite(rounded) || !(rounded > 0.0f)) return std::nullopt;
  return rounded;
}

std::uint32_t reaction_delay_ticks(std::uint32_t ticks_per_second, std::uint8_t slot, std::uint32_t projectile) {
  const std::uint64_t rate = ticks_per_second;
  const std::uint64_t lo = std::max<std::uint64_t>(1, (rate + 3) / 4);
  const std::uint64_t hi = std::max<std::uint64_t>(1, (rate * 400 + 999) / 1000);
  // The bounds are a quarter second and 400 ms, both rounded up, so hi is never below lo and
  // spread is at least 1. At 60 ticks per second they are 15 and 24.
  const std::uint64_t spread = hi - lo + 1;
  // A fixed mix replaces a random draw: slot 1 and projectile 0 with spread 10 pick 7, so 22
  // ticks.
  const std::uint64_t pick = (std::uint64_t{slot} * 1'103'515'247ull + std::uint64_t{projectile} * 12'347ull) % spread;
  return static_cast<std::uint32_t>(lo + pick);
}

}  // namespace qorv_simulation_ai::DecoyFlarePolicy
