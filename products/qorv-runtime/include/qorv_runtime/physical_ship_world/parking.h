#pragma once
// How a freshly started physical world waits for its round: every ship at
// its spawn pose, at rest, with both host bodies switched off. The runtime's
// initial deployment, the server's start-up, the lanes' replacement rounds,
// ship selection and the client's in-process authority all park their ships
// this one way.
#include <cstddef>
#include <expected>

#include "qorv_host_api/physics_error.h"

namespace qorv_host_api {
class PhysicsWorld;
}

namespace qorv_runtime::physical_ship_world {

struct AuthoritativePhysicalShipWorld;

// The ship slot whose host bodies refused to be parked, and the host's error.
struct ShipParkingRefusal {
  std::size_t slot = 0;
  qorv_host_api::HostPhysicsError error = qorv_host_api::HostPhysicsError::HostFailure;
  bool operator==(const ShipParkingRefusal&) const = default;
};

// For each ship slot in slot order: both host bodies set to the slot's pose
// with zero linear velocity, then both switched off; that pose is then kept
// and the ship marked parked (out of play, shield body off, materialisation
// restarted). A body the host refuses is put back as it was (the other body
// of a refused pair to its previous pose or activity) and the slot and the
// host's error returned; slots handled before stay parked.
std::expected<void, ShipParkingRefusal> park_ships(qorv_host_api::PhysicsWorld& host,
                                                   AuthoritativePhysicalShipWorld& world);

}  // namespace qorv_runtime::physical_ship_world
