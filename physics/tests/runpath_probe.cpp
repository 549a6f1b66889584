// A minimal program over Halvex: makes a world, drops a box for a second and
// prints where it is. The exports test runs it from a staged directory.
#include <cstdio>

#include "halvex/halvex.h"

int main() {
  const float gravity[3] = {0.0f, -9.8f, 0.0f};
  PhysicsContext* context = initPhysics(gravity);
  if (context == nullptr) return 2;
  const AABB cube{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.0f}, HALVEX_PRIMITIVE_BOX, 0, 0};
  HalvexRigidBody* body = createPhysicsRigidBodyFromAABBs(context, nullptr, 1, -1, &cube, 1, 1.0f, false);
  for (int i = 0; i < 60; ++i) stepPhysicsSimulation(context, 1.0f / 60.0f);
  std::printf("live bodies=%llu\n", static_cast<unsigned long long>(getLivePhysicsRigidBodyCount()));
  deletePhysicsRigidBody(context, body);
  destroyPhysics(context);
  return getLivePhysicsWorldCount() == 0 ? 0 : 3;
}
