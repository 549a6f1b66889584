// The fixed-step advance and the report of every awake dynamic body.
#include "halvex_bullet.h"
#include "physics_context.h"

namespace halvex {
namespace {

// Bullet's fixed substep: 1/60 s (the float 0.016666668).
constexpr btScalar kFixedSubstep = 1.0f / 60.0f;
constexpr int kMaxSubsteps = 10;

// Awake by Bullet's definition: not sleeping, not switched off, not a fixed
// multi-body base.
bool is_awake(const btCollisionObject& object) {
  const int state = object.getActivationState();
  return state != ISLAND_SLEEPING && state != DISABLE_SIMULATION && state != FIXED_BASE_MULTI_BODY;
}

}  // namespace
}  // namespace halvex

void notifyRigidBodyTransformUpdated(PhysicsContext* context, btRigidBody* body, void* user_pointer) {
  if (context == nullptr || body == nullptr || context->body_updated == nullptr) return;
  btMotionState* motion_state = body->getMotionState();
  if (motion_state == nullptr) return;
  btTransform transform;
  motion_state->getWorldTransform(transform);
  btQuaternion rotation;
  transform.getBasis().getRotation(rotation);
  const btVector3& position = transform.getOrigin();
  const btVector3& linear = body->getLinearVelocity();
  const btVector3& angular = body->getAngularVelocity();
  const HalvexBodyState state{
      {position.x(), position.y(), position.z()},
      {rotation.w(), rotation.x(), rotation.y(), rotation.z()},
      {linear.x(), linear.y(), linear.z()},
      {angular.x(), angular.y(), angular.z()},
  };
  context->body_updated(user_pointer, &state);
}

extern "C" {

void stepPhysicsSimulation(PhysicsContext* context, float time_step) {
  using namespace halvex;
  if (context == nullptr) return;
  btDiscreteDynamicsWorld& world = *context->world;
  world.stepSimulation(time_step, kMaxSubsteps, kFixedSubstep);

  const int object_count = world.getNumCollisionObjects();
  for (int i = 0; i < object_count; ++i) {
    // A callback that deletes bodies would shrink the array under us.
    if (i >= world.getNumCollisionObjects()) break;
    btCollisionObject* object = world.getCollisionObjectArray()[i];
    // The flags and the activation state first: they share the object's
    // first cache lines, and most bodies of a match are kinematic or asleep.
    if ((object->getCollisionFlags() & (kStaticFlag | kKinematicFlag)) != 0 || !is_awake(*object)) continue;
    btRigidBody* body = btRigidBody::upcast(object);
    if (body == nullptr || body->getMotionState() == nullptr || body->getUserPointer() == nullptr) continue;
    notifyRigidBodyTransformUpdated(context, body, body->getUserPointer());
  }

  checkKinematicRigidBodyCollisions(context);
}

}  // extern "C"
