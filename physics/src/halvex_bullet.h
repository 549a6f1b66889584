#pragma once
// Functions the library exports with C++ signatures over Bullet types. They
// serve the library itself and code inside physics/ that works with Bullet
// directly (the tests); callers elsewhere use only halvex/halvex.h.
#include "bullet_access.h"

// Deletes a collision shape built by the library: the children of a compound
// first (last to first, one level), then the shape. Null is ignored.
struct HALVEX_API PhysicsShapeDeleter {
  void operator()(btCollisionShape* shape) const;
};

// The collision shape of a primitive list (see AABB in halvex/halvex.h), owned
// by the caller and freed with PhysicsShapeDeleter; null when the list cannot
// make a shape or an allocation fails.
HALVEX_API btCollisionShape* buildPhysicsShape(const AABB* records, int count);

// Reports one body to the context's body-updated callback (if installed) with
// the interpolated transform of the last step and its current velocities.
HALVEX_API void notifyRigidBodyTransformUpdated(PhysicsContext* context, btRigidBody* body, void* user_pointer);

// Makes a prepared variant current on a switched-off body without touching the
// world's pair cache or bounding boxes. Returns a HALVEX_VARIANT_ code.
HALVEX_API int selectPreparedPhysicsBodyVariant(btRigidBody* body, HalvexBodyVariantBank* bank, int variant);
