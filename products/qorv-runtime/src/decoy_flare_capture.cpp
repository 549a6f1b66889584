/*
 * Copies the flares the pool holds into a roster-sized array, in pool order, and returns how many
 * entries it filled.
 */
#include "qorv_runtime/captured_decoy_flare.h"
#include "qorv_runtime/weapon_worlds/decoy_flare_world.h"
#include "qorv_simulation/decoy_flare_pool.h"

namespace qorv_runtime {

std::size_t live_decoy_flares(const AuthoritativeDecoyFlareWorld& world,
                              std::array<CapturedDecoyFlare, kRosterSlots>& out) {
  std::size_t count = 0;
  // Once the array is full the remaining flares are left out. Entries past the count are not
  // written.
  for (std::size_t i = 0; i < qorv_simulation::kDecoyFlareCapacity && count < out.size(); ++i) {
    const auto view = world.pool().flare(i);
    if (!view) continue;
    out[count++] = {view->sample.position, view->sample.velocity, static_cast<std::uint8_t>(i), view->owner,
                    view->owner_team};
  }
  return count;
}

}  // namespace qorv_runtime
