#pragma once
// What a physics step reports back to its caller: the new state of every body
// that moved and the contacts of every pair that touches a kinematic body.
#include <cstdint>
#include <span>

#include "qorv_host_api/physics_values.h"

namespace qorv_host_api {

// The state of one awake dynamic body after a step, in the world frame.
struct PhysicsBodyUpdate {
  PhysicsBodyId id = 0;
  PhysicsVector3 position;          // metres
  PhysicsOrientation orientation;   // unit quaternion
  PhysicsVector3 linear_velocity;   // metres per second
  PhysicsVector3 angular_velocity;  // radians per second
};

// One contact point between bodies A and B, in the world frame.
struct PhysicsContact {
  float distance = 0.0f;  // metres; negative while the bodies penetrate
  PhysicsVector3 point_on_a;
  PhysicsVector3 point_on_b;
  PhysicsVector3 normal_on_b;  // unit, pointing from B towards A
};

// The most contacts one collision carries.
inline constexpr std::uint32_t kMaxPhysicsContacts = 100;

// The contacts between two bodies, A being the one created earlier in the
// world. The contacts (0 to 100, in canonical order) are valid only during the
// sink call that receives them.
struct PhysicsCollision {
  PhysicsBodyId body_a = 0;
  PhysicsBodyId body_b = 0;
  std::span<const PhysicsContact> contacts;
};

// Receives the events of one step, synchronously and on the stepping thread:
// every body update first (world object order), then every collision
// (canonical order). A sink must not call back into the physics world (such a
// call is refused with HostFailure); it records what it needs and acts after
// the step. An exception thrown here stops at the boundary and makes the step
// report EventRejected.
class PhysicsEventSink {
 public:
  virtual void body_updated(const PhysicsBodyUpdate& update) = 0;
  virtual void collision(const PhysicsCollision& collision) = 0;

 protected:
  ~PhysicsEventSink() = default;
};

}  // namespace qorv_host_api
