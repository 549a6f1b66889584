/*
 * Derives the values a deployable does not store, namely its health limit, its current health and
 * its progress in permille, and joins them with the stored fields in a snapshot. Health rises with
 * construction while damage is kept as a separate total, so building on adds health without
 * erasing earlier hits.
 */
#include "qorv_simulation/deployable_state.h"

#include <algorithm>
#include <limits>

namespace qorv_simulation {

std::uint32_t DeployableState::health_limit(const DeployableTuning& tuning) const {
  const DeployableKindTuning& kind = tuning.kind(configuration);
  const std::int64_t initial = tuning.initial_health;
  const std::int64_t span = std::int64_t{kind.full_health} - initial;
  // At least 1, so a kind that costs nothing does not divide by zero.
  const std::int64_t cost = std::max<std::int64_t>(kind.build_cost_milli, 1);
  // With initial health 100, full health 500, cost 1000 and progress 250, the limit is 100 + 400 *
  // 250 / 1000 = 200. Signed arithmetic also allows a full health below the initial one.
  const std::int64_t limit = initial + span * std::int64_t{build_progress_milli} / cost;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(limit, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t DeployableState::health_now(const DeployableTuning& tuning) const {
  if (phase == DeployablePhase::Destroyed) return 0;
  const std::uint32_t limit = health_limit(tuning);
  // Compared before subtracting, so damage above the limit gives 0 instead of wrapping.
  return limit > damage_taken ? limit - damage_taken : 0;
}

std::uint16_t DeployableState::progress_permille(const DeployableTuning& tuning) const {
  const std::uint64_t cost = std::max<std::uint64_t>(tuning.kind(configuration).build_cost_milli, 1);
  // Rounds down, so 1000 appears only when the cost is fully paid: 1999 of 2000 gives 999.
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(1000, std::uint64_t{build_progress_milli} * 1000 / cost));
}

std::optional<DeployableSnapshot> DeployableState::snapshot(const DeployableTuning& tuning) const {
  if (!occupied()) return std::nullopt;
  const DeployableKindTuning& kind = tuning.kind(configuration);
  return DeployableSnapshot{
      .pose = pose,
      .target = target,
      .id = id,
      .aim = aim,
      .shot_count = shot_count,
      .build_progress_milli = build_progress_milli,
      .commission_countdown = commission_countdown,
      .charge_milli = charge_milli,
      .shot_cooldown = shot_cooldown,
      .release_countdown = release_countdown,
      .socket = socket,
      .service_permille = service_permille,
      .operator_index = operator_index,
      .phase = phase,
      .configuration = configuration,
      .service_status = service_status,
      .team = team,
      .occupancy = occupancy,
      .build_cost_milli = kind.build_cost_milli,
      .health = health_now(tuning),
      .full_health = kind.full_health,
      .charge_capacity_milli = kind.charge_capacity_milli,
      .progress_permille = progress_permille(tuning),
  };
}

}  // namespace qorv_simulation
