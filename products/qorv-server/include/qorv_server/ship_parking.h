#pragma once
// The server's name for parking a freshly started physical world's ships
// (qorv_runtime/physical_ship_world/parking.h does the work).
#include "qorv_runtime/physical_ship_world/parking.h"

namespace qorv_server {

using ShipParkingRefusal = qorv_runtime::physical_ship_world::ShipParkingRefusal;

inline std::expected<void, ShipParkingRefusal> park_physical_ships(
    qorv_host_api::PhysicsWorld& host, qorv_runtime::physical_ship_world::AuthoritativePhysicalShipWorld& world) {
  return qorv_runtime::physical_ship_world::park_ships(host, world);
}

}  // namespace qorv_server
