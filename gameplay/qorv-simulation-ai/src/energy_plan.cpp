/*
 * Decides whether a bot should recharge, up to what level and for which reason. The checks run in
 * order of priority: the cost of the mission, the attack reserve, then a general reserve that
 * depends on the distance to a fallback. The first one that finds too little energy wins; a check
 * that is met falls through to the next.
 */
#include "qorv_simulation_ai/energy_plan.h"

#include <algorithm>

#include "veva_varu/int_math.h"

namespace qorv_simulation_ai {
namespace {

constexpr std::uint32_t kMissionMargin = 12000;
constexpr std::uint64_t kAttackReservePermille = 900;
constexpr std::uint64_t kFallbackBasePermille = 450;
constexpr std::uint64_t kFallbackTermCap = 200;
constexpr std::uint32_t kLightReserve = 20000;
constexpr std::uint32_t kReserve = 90000;

bool defending(ObjectiveTargetKind kind) {
  return kind == ObjectiveTargetKind::DefendStructure || kind == ObjectiveTargetKind::DefendHangar ||
         kind == ObjectiveTargetKind::ReservePatrol;
}

}  // namespace

std::string message(const EnergyPlanError& error) {
  return "bot energy " + std::to_string(error.energy) + " exceeds its capacity " + std::to_string(error.capacity);
}

std::expected<std::optional<EnergyRecoveryTarget>, EnergyPlanError> Planner::energy_plan(
    std::optional<ObjectiveTargetKind> kind, const EnergyInput& in) {
  if (in.energy > in.capacity) return std::unexpected(EnergyPlanError{in.energy, in.capacity});
  // The comparison is strict, so a bot that already holds the target amount gets no recovery
  // order.
  const auto below = [&](std::uint32_t target, EnergyRecoveryReason reason) -> std::optional<EnergyRecoveryTarget> {
    if (in.energy < target) return EnergyRecoveryTarget{target, reason};
    return std::nullopt;
  };
  if (kind == ObjectiveTargetKind::Expand || kind == ObjectiveTargetKind::Recover) {
    // The saturating sum keeps a huge route cost from wrapping to a small target, and the cap
    // keeps the target attainable.
    const std::uint32_t target = std::min(veva_varu::saturating_add(in.route_cost, kMissionMargin), in.capacity);
    if (const auto t = below(target, EnergyRecoveryReason::MissionCost)) return t;
  }
  if (in.attack_reserve && (kind == ObjectiveTargetKind::Cut || kind == ObjectiveTargetKind::AttackHangar)) {
    const auto reserve = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{in.capacity} * kAttackReservePermille / 1000, in.capacity));
    if (const auto t = below(reserve, EnergyRecoveryReason::AttackReserve)) return t;
  }
  // Blocking affects only the general reserve; the two checks above have already had their say.
  if (in.recovery_blocked) return std::nullopt;
  std::uint64_t fallback = 0;
  if (in.capacity != 0) {
    // A zero margin leaves nothing to divide by: the distance term is then
    // at its cap.
    const std::uint64_t term =
        in.fallback_margin == 0
            ? kFallbackTermCap
            : std::min(std::uint64_t{in.fallback_distance} * 200 / (4 * std::uint64_t{in.fallback_margin}),
                       kFallbackTermCap);
    // The threshold runs from 45% to 65% of capacity. Distance 300 with margin 100 gives a term of
    // 150, so capacity 150000 has its threshold at 90000.
    fallback = std::min<std::uint64_t>(std::uint64_t{in.capacity} * (kFallbackBasePermille + term) / 1000, in.capacity);
  }
  if (in.energy > fallback) return std::nullopt;
  const bool light = kind.has_value() && in.light_reserve && defending(*kind);
  // The threshold and the refill target are separate: energy can be under the threshold yet
  // already at the target, and then nothing is returned.
  return below(std::min(in.capacity, light ? kLightReserve : kReserve), EnergyRecoveryReason::Reserve);
}

}  // namespace qorv_simulation_ai
