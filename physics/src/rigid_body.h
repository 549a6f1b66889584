#pragma once
// Body creation shared by the primitive-list and heightfield forms.
#include <memory>

#include "halvex_bullet.h"

namespace halvex {

using OwnedShape = std::unique_ptr<btCollisionShape, PhysicsShapeDeleter>;

// A body over `shape` with a default motion state at the identity and
// Bullet's default construction values; it takes the context's next creation
// index and the user pointer and joins the world with (group, mask). The shape
// belongs to the body from then on; when an allocation fails everything is
// freed, the shape included, and the result is null.
btRigidBody* add_rigid_body(PhysicsContext& context, OwnedShape shape, btScalar mass, const btVector3& inertia,
                            bool kinematic, void* user_pointer, int group, int mask);

}  // namespace halvex
