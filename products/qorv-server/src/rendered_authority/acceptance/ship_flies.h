#pragma once
// When a local-play scenario may take a ship over: in play and done
// materialising. The flight model holds a materialising ship where it
// appeared and its cannon does not fire, so a run staged any earlier would
// stand still.
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_runtime/physical_ship_world/shields.h"

namespace qorv_server::rendered_authority {

inline bool ship_flies(const qorv_runtime::physical_ship_world::PhysicalPlayerShipSnapshot& ship) {
  return ship.active &&
         ship.materialization_elapsed_ticks >= qorv_runtime::physical_ship_world::kMaterializationHoldTicks;
}

}  // namespace qorv_server::rendered_authority
