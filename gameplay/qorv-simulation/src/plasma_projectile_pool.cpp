/*
 * Holds plasma projectiles in a fixed set of slots, where the team value alone tells a free slot
 * from a live one. launch() fills the first free slot and its index becomes the projectile's id,
 * so an id is used again once its slot has been retired. live_count_ changes only together with a
 * slot's team, in launch() and retire().
 */
#include "qorv_simulation/plasma_projectile_pool.h"

#include <cmath>

#include "veva_varu/panic.h"

namespace qorv_simulation {
namespace {

void check_index(std::size_t index) {
  if (index >= kPlasmaProjectileCapacity) veva_varu::panic("plasma projectile index is outside the pool");
}

}  // namespace

std::optional<PlasmaProjectileId> PlasmaProjectilePool::launch(const PlasmaProjectileLaunch& launch) {
  // Team 2 marks a free slot: a round of that team would be lost while counted.
  if (launch.team >= kPlasmaFreeSlotTeam) veva_varu::panic("plasma projectile team must be 0 or 1");
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    PlasmaProjectile& slot = slots_[i];
    if (slot.team != kPlasmaFreeSlotTeam) continue;
    slot.origin = launch.position;
    slot.position = launch.position;
    slot.direction = launch.direction;
    for (int k = 0; k < 3; ++k) {
      // Each axis is direction * launch speed + inherited velocity, rounded once by fma.
      slot.velocity[k] = std::fma(launch.direction[k], kPlasmaLaunchSpeed, launch.inherited_velocity[k]);
    }
    slot.shot = launch.shot;
    slot.actor = launch.actor;
    slot.team = launch.team;
    ++live_count_;
    return static_cast<PlasmaProjectileId>(i);
  }
  // With all slots taken the launch is dropped and no live projectile is replaced.
  return std::nullopt;
}

std::optional<PlasmaProjectileView> PlasmaProjectilePool::projectile(std::size_t index) const {
  check_index(index);
  const PlasmaProjectile& slot = slots_[index];
  if (slot.team == kPlasmaFreeSlotTeam) return std::nullopt;
  return PlasmaProjectileView{static_cast<PlasmaProjectileId>(index), slot};
}

// Returns the slot even when it is free, in which case its fields other than team are left over
// from earlier use.
const PlasmaProjectile& PlasmaProjectilePool::stored(std::size_t index) const {
  check_index(index);
  return slots_[index];
}

bool PlasmaProjectilePool::move_to(std::size_t index, const PlasmaVector3& position) {
  check_index(index);
  PlasmaProjectile& slot = slots_[index];
  if (slot.team == kPlasmaFreeSlotTeam) return false;
  slot.position = position;
  return true;
}

std::optional<PlasmaProjectileView> PlasmaProjectilePool::retire(std::size_t index) {
  // Has to come before the slot is freed, because projectile() returns nothing for a free one.
  const auto view = projectile(index);
  if (!view) return std::nullopt;
  slots_[index].team = kPlasmaFreeSlotTeam;
  --live_count_;
  return view;
}

}  // namespace qorv_simulation
