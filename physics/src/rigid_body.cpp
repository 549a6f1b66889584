// Bodies from primitive lists, their edits, switching them out of the
// simulation and back, and deleting them.
#include "rigid_body.h"

#include <cstdio>

#include "physics_context.h"

namespace halvex {
namespace {

// Creates rigid bodies from primitive lists, edits them, and switches them off and on without
// rebuilding them. Creation builds a shape, wraps it with a motion state in a body and adds that
// to the world; deletion undoes this. A switched-off body keeps its broadphase proxy but loses its
// pairs, its velocities and, if dynamic, its place in the simulated list. Switching it on has to
// restore the filter, list entry, activation state and pairs.
bool is_static_or_kinematic(const btRigidBody& body) {
  return (body.getCollisionFlags() & (kStaticFlag | kKinematicFlag)) != 0;
}

// Kinematic bodies must not fall asleep, because the world's saveKinematicState passes over
// sleeping ones and their velocities would no longer be derived.
int awake_state(const btRigidBody& body) {
  return (body.getCollisionFlags() & kKinematicFlag) != 0 ? DISABLE_DEACTIVATION : ACTIVE_TAG;
}

// Adds the body to, or removes it from, the list of bodies the world
// integrates, keeping the order of the others. Static and kinematic bodies are
// left alone.
void setPhysicsSimulationBodyListed(btDiscreteDynamicsWorld* world, btRigidBody* body, bool listed) {
  // A body already in the wanted state leaves the list untouched, so repeated calls add no
  // duplicates.
  if (world == nullptr || is_static_or_kinematic(*body)) return;
  btAlignedObjectArray<btRigidBody*>& bodies = world->getNonStaticRigidBodies();
  int position = 0;
  while (position < bodies.size() && bodies[position] != body) ++position;
  const bool present = position < bodies.size();
  if (listed && !present) {
    bodies.push_back(body);
  } else if (!listed && present) {
    // Shifts the later entries down instead of swapping in the last one: taking B from A, B, C, D
    // leaves A, C, D. Listing B again appends it, giving A, C, D, B.
    for (int i = position; i + 1 < bodies.size(); ++i) bodies[i] = bodies[i + 1];
    bodies.pop_back();
  }
}

// Pairs the body again with every proxy its bounding box overlaps (the
// collision filter decides). The broadphase by itself only looks for new
// pairs when a box moves beyond its margin, so a body switched back on where
// it stood would otherwise miss the contacts it dropped when switched off.
void find_pairs_again(PhysicsContext& context, btRigidBody& body) {
  // The body may have been moved while off, and a step refreshes only active bodies, so the box
  // must be brought up to date before it is used for the search.
  context.world->updateSingleAabb(&body);
  btBroadphaseProxy* proxy = body.getBroadphaseHandle();
  struct Pairer final : btBroadphaseAabbCallback {
    btBroadphaseProxy* self;
    btOverlappingPairCache* pairs;
    bool process(const btBroadphaseProxy* other) override {
      // The body's own proxy is in the broadphase too and overlaps its own box, so it is left out.
      if (other != self) pairs->addOverlappingPair(self, const_cast<btBroadphaseProxy*>(other));
      return true;
    }
  } pairer;
  pairer.self = proxy;
  pairer.pairs = context.broadphase->getOverlappingPairCache();
  context.broadphase->aabbTest(proxy->m_aabbMin, proxy->m_aabbMax, pairer);
}

// The state is forced because setActivationState refuses to replace DISABLE_DEACTIVATION, which
// kinematic bodies carry.
void freeze(btRigidBody& body) {
  body.clearForces();
  body.setLinearVelocity(btVector3(0.0f, 0.0f, 0.0f));
  body.setAngularVelocity(btVector3(0.0f, 0.0f, 0.0f));
  body.forceActivationState(DISABLE_SIMULATION);
}

}  // namespace

// Takes over the shape. Returns null when an allocation fails, with nothing added to the world and
// no creation index used.
btRigidBody* add_rigid_body(PhysicsContext& context, OwnedShape shape, btScalar mass, const btVector3& inertia,
                            bool kinematic, void* user_pointer, int group, int mask) {
  btDefaultMotionState* motion_state = bullet_new<btDefaultMotionState>();
  if (motion_state == nullptr) return nullptr;
  const btRigidBody::btRigidBodyConstructionInfo info(mass, motion_state, shape.get(), inertia);
  btRigidBody* body = bullet_new<btRigidBody>(info);
  if (body == nullptr) {
    delete motion_state;
    return nullptr;
  }
  // From here the body refers to the shape and deletePhysicsRigidBody frees it; before this point
  // an early return leaves it with the parameter.
  shape.release();
  if (kinematic) {
    // Set before addRigidBody, which reads the flags to decide whether the body gets the world's
    // gravity.
    body->setCollisionFlags(body->getCollisionFlags() | kKinematicFlag);
    body->setActivationState(DISABLE_DEACTIVATION);
  }
  body->setUserPointer(user_pointer);
  // Indices are not handed back: after 0, 1 and 2, deleting body 1 still gives the next one 3.
  body->setUserIndex(context.next_creation_index++);
  context.world->addRigidBody(body, group, mask);
  count_up(counters().live_bodies, counters().peak_bodies);
  return body;
}

}  // namespace halvex

extern "C" {

HalvexRigidBody* createPhysicsRigidBodyFromAABBs(PhysicsContext* context, void* user_pointer, int32_t group,
                                                 int32_t mask, const AABB* records, int32_t count, float mass,
                                                 bool kinematic) {
  using namespace halvex;
  if (context == nullptr) return nullptr;
  // Only an empty list prints this message; a negative count or null records make
  // buildPhysicsShape return null silently.
  if (count == 0) {
    std::fputs("No AABBs to add.\n", stderr);
    return nullptr;
  }
  OwnedShape shape(buildPhysicsShape(records, count));
  if (!shape) return nullptr;
  btVector3 inertia(0.0f, 0.0f, 0.0f);
  // With zero mass Bullet treats the body as static, and the zero inertia stands.
  if (mass > 0.0f) shape->calculateLocalInertia(mass, inertia);
  return body_handle(add_rigid_body(*context, std::move(shape), mass, inertia, kinematic, user_pointer, group, mask));
}

void deletePhysicsRigidBody(PhysicsContext* context, HalvexRigidBody* handle) {
  using namespace halvex;
  btRigidBody* body = bullet_body(handle);
  if (context == nullptr || body == nullptr) return;
  // A handle means the body is in the world, even when switched off. It must leave before its
  // parts are deleted, or the world would keep pointers to freed memory.
  if (body->getBroadphaseHandle() != nullptr) context->world->removeRigidBody(body);
  PhysicsShapeDeleter()(body->getCollisionShape());
  // Bullet's body does not own its motion state or shape, so each is deleted here.
  delete body->getMotionState();
  delete body;
  count_down(counters().live_bodies);
}

// The orientation comes with w first, while btQuaternion takes x, y, z, w: 1, 0, 0, 0 is no
// rotation. Any null argument leaves the body unchanged.
void updatePhysicsRigidBodyTransform(HalvexRigidBody* handle, const float* position, const float* orientation,
                                     const float* linear_velocity) {
  using namespace halvex;
  btRigidBody* body = bullet_body(handle);
  if (body == nullptr || position == nullptr || orientation == nullptr || linear_velocity == nullptr) return;
  // Bullet's quaternion-to-matrix rule scales by 2 / |q|^2, so q need not be
  // exactly unit.
  const btQuaternion rotation(orientation[1], orientation[2], orientation[3], orientation[0]);
  const btTransform transform(btMatrix3x3(rotation), btVector3(position[0], position[1], position[2]));
  body->setWorldTransform(transform);
  if (btMotionState* motion_state = body->getMotionState()) motion_state->setWorldTransform(transform);
  // Setting all three transforms alike keeps Bullet from interpolating, or deriving a kinematic
  // velocity, across the jump.
  body->setInterpolationWorldTransform(transform);
  body->setLinearVelocity(btVector3(linear_velocity[0], linear_velocity[1], linear_velocity[2]));
  // Forced so that it also reaches kinematic bodies. It does not switch a frozen body on, since
  // DISABLE_SIMULATION yields only to forceActivationState.
  body->activate(true);
}

void setPhysicsRigidBodyAngularVelocity(HalvexRigidBody* handle, const float* angular_velocity) {
  using namespace halvex;
  btRigidBody* body = bullet_body(handle);
  if (body == nullptr || angular_velocity == nullptr) return;
  body->setAngularVelocity(btVector3(angular_velocity[0], angular_velocity[1], angular_velocity[2]));
  body->activate(true);
}

void setPhysicsRigidBodyDamping(HalvexRigidBody* handle, float linear_damping, float angular_damping) {
  using namespace halvex;
  if (btRigidBody* body = bullet_body(handle)) body->setDamping(linear_damping, angular_damping);
}

// Changes only the activation state and, when switching off, the motion; the filter, the cached
// pairs and the simulated list stay as they are. setPhysicsWorldBodyActive handles those as well.
void setPhysicsActive(HalvexRigidBody* handle, int32_t active) {
  using namespace halvex;
  btRigidBody* body = bullet_body(handle);
  if (body == nullptr) return;
  if (active != 0) {
    body->forceActivationState(awake_state(*body));
    // The state is already set; for a dynamic body this also restarts the timer that leads to
    // sleep.
    body->activate();
  } else {
    freeze(*body);
  }
}

void setPhysicsWorldBodyActive(PhysicsContext* context, HalvexRigidBody* handle, int32_t group, int32_t mask,
                               bool active) {
  using namespace halvex;
  btRigidBody* body = bullet_body(handle);
  if (context == nullptr || body == nullptr) return;
  btBroadphaseProxy* proxy = body->getBroadphaseHandle();
  if (active) {
    if (proxy != nullptr) {
      // Switching off zeroed the mask, so the filter must be restored before find_pairs_again,
      // whose new pairs are checked against it.
      proxy->m_collisionFilterGroup = group;
      proxy->m_collisionFilterMask = mask;
      setPhysicsSimulationBodyListed(context->world, body, true);
      body->forceActivationState(awake_state(*body));
      body->activate();
      find_pairs_again(*context, *body);
    } else {
      body->forceActivationState(awake_state(*body));
      body->activate();
      // A body without a proxy is not in the world yet; adding it creates the proxy and lists it,
      // so no separate pair search is needed.
      context->world->addRigidBody(body, group, mask);
    }
    return;
  }
  freeze(*body);
  // Unlisted, the body is no longer visited by the world's loops over simulated bodies.
  if (!is_static_or_kinematic(*body)) setPhysicsSimulationBodyListed(context->world, body, false);
  if (proxy != nullptr) {
    // Frozen bodies take part in no collision: no new pairs, and the cached
    // ones go with their contact manifolds. The proxy stays, so switching the
    // body on again costs no broadphase insertion.
    proxy->m_collisionFilterMask = 0;
    context->broadphase->getOverlappingPairCache()->removeOverlappingPairsContainingProxy(proxy,
                                                                                          context->dispatcher);
  }
}

void setPhysicsNoContactResponse(HalvexRigidBody* handle, bool on) {
  using namespace halvex;
  btRigidBody* body = bullet_body(handle);
  if (body == nullptr) return;
  // Clears the bit before setting it as asked, so the static and kinematic flags survive.
  body->setCollisionFlags((body->getCollisionFlags() & ~kNoContactResponseFlag) | (on ? kNoContactResponseFlag : 0));
}

// The counters are one static set shared by all worlds, not kept per context.
uint64_t getLivePhysicsRigidBodyCount(void) { return halvex::counters().live_bodies; }
uint64_t getPeakPhysicsRigidBodyCount(void) { return halvex::counters().peak_bodies; }
uint64_t getPhysicsCollisionShapeBuildCount(void) { return halvex::counters().shapes_built; }

}  // extern "C"
