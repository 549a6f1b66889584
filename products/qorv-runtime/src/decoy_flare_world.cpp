#include "qorv_runtime/weapon_worlds/decoy_flare_world.h"

#include <algorithm>

#include "qorv_simulation/decoy_flare_pool.h"

namespace qorv_runtime {

AuthoritativeDecoyFlareWorld::AuthoritativeDecoyFlareWorld(std::uint8_t ship_count)
    : pool_(std::make_unique<qorv_simulation::DecoyFlarePool>()) {
  const std::size_t ships = std::min<std::size_t>(ship_count, kRosterSlots);
  for (std::size_t slot = 0; slot < ships; ++slot) {
    players_[slot] = DecoyFlarePlayerState{DecoyFlarePlayerState::kReleased, DecoyFlarePlayerState::kNoRejection};
  }
}

AuthoritativeDecoyFlareWorld::~AuthoritativeDecoyFlareWorld() = default;

}  // namespace qorv_runtime
