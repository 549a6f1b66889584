/*
 * Moves each defender through five points around the start of a line, facing along it. The tick
 * and slot choose an offset, which is then turned from line coordinates into world coordinates.
 */
#include "qorv_simulation_ai/defence_patrol_policy.h"

#include <array>
#include <cmath>

#include "veva_varu/panic.h"

namespace qorv_simulation_ai::DefencePatrolPolicy {
namespace {

constexpr float kReach = 62.0f;
constexpr float kDiagonal = 43.84062f;  // 62 / sqrt(2), bits 0x422F5CCB

struct Offset {
  float along = 0.0f;
  float across = 0.0f;  // positive: to the left of the line
};

constexpr std::array<Offset, 5> kPattern{{
    {kReach, 0.0f},
    {kDiagonal, kDiagonal},
    {0.0f, kReach},
    {kDiagonal, -kDiagonal},
    {0.0f, -kReach},
}};

}  // namespace

std::optional<NavigationPoint> frontline_target(std::uint64_t tick, std::uint32_t period, std::uint8_t slot,
                                                NavigationPoint from, NavigationPoint to) {
  if (period == 0) veva_varu::panic("defence patrol period is positive");
  const float dx = to.x - from.x;
  const float dz = to.z - from.z;
  const float length = std::sqrt(std::fmaf(dx, dx, dz * dz));
  // Coinciding points give no direction, and the divisions below need a nonzero length.
  if (length == 0.0f || !std::isfinite(length)) return std::nullopt;
  const float ux = dx / length;
  const float uz = dz / length;
  // A point is kept for three periods. Stepping by two per slot spreads slots 0 to 4 over all five
  // points: at tick 0 they take 0, 2, 4, 1 and 3.
  const std::uint64_t k = (tick / (3 * std::uint64_t{period}) + 2 * std::uint64_t{slot}) % kPattern.size();
  const Offset o = kPattern[k];
  const NavigationPoint point{(from.x + o.along * ux) - o.across * uz, (from.z + o.along * uz) + o.across * ux};
  if (!std::isfinite(point.x) || !std::isfinite(point.z)) return std::nullopt;
  return point;
}

}  // namespace qorv_simulation_ai::DefencePatrolPolicy
