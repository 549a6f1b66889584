#pragma once
// The trajectory of a decoy flare, fixed at launch: ejected 3 units behind
// and 4 to one side of the launching ship and 6 above it, it rises along a
// smooth curve to a fixed height above the launch point, hangs there, and
// fades out over the end of its lifetime. Sampled by elapsed time. Single
// precision with the fused multiply-adds fixed.
#include <array>
#include <cstdint>
#include <expected>

#include "qorv_simulation/simulation_input_error.h"

namespace qorv_simulation {

struct MatchRules;

using FlareVector3 = std::array<float, 3>;

// The rules words a flare flies by. Ticks are converted to seconds with the
// tick rate given to the plan.
struct DecoyFlareRules {
  std::uint32_t lifetime_ticks = 120;
  std::uint32_t rise_ticks = 12;
  std::uint32_t fade_ticks = 30;
  std::uint32_t rise_height = 32;       // world units above the launch point
  std::uint32_t clearance_margin = 8;   // world units added to the diversion clearance

  // The flare words of a rules record.
  static DecoyFlareRules of(const MatchRules& rules);
};

// The flare at one moment.
struct DecoyFlareSample {
  FlareVector3 position{};
  FlareVector3 velocity{};  // world units per second; 0 once risen
  float intensity = 1.0f;   // 1 until the fade starts, then down to 0
  friend bool operator==(const DecoyFlareSample&, const DecoyFlareSample&) = default;
};

struct DecoyFlareFlightPlan {
  FlareVector3 launch_position{};
  FlareVector3 ejection_point{};
  FlareVector3 rise_top{};
  float rise_seconds = 0.0f;
  float lifetime_seconds = 0.0f;
  float fade_seconds = 0.0f;
  // Distance from the launch point the flare must reach before it diverts
  // rockets: the requested clearance plus the rules' margin.
  float diversion_clearance = 0.0f;

  // The plan for a flare launched at `launch_position` by a ship heading
  // along (heading_x, heading_z), ejected to its right for side +1 and to its
  // left for side -1. OutOfRange "decoy flare plan" for inconsistent rules, a
  // side other than exactly +-1, a clearance that is not positive and finite
  // or a heading that is not finite; OutOfRange "decoy flare heading" for a
  // heading shorter than 0.0001; NonFinite "plasma projectile vector" for a
  // point that is not finite; OutOfRange "decoy flare diversion clearance"
  // when the rise top is nearer the launch point than the clearance.
  static std::expected<DecoyFlareFlightPlan, SimulationInputError> try_new(
      const FlareVector3& launch_position, float heading_x, float heading_z, const DecoyFlareRules& rules,
      std::uint32_t ticks_per_second, float side, float diversion_clearance);

  // The flare `elapsed_seconds` after launch (clamped to the lifetime; a
  // value that is not finite counts as 0).
  DecoyFlareSample sample(float elapsed_seconds) const;

  friend bool operator==(const DecoyFlareFlightPlan&, const DecoyFlareFlightPlan&) = default;
};

}  // namespace qorv_simulation
