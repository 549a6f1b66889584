// World lifecycle, callbacks and the world counters.
#include <cstdio>
#include <memory>
#include <new>

#include "debug_draw.h"
#include "physics_context.h"

namespace halvex {

LibraryCounters& counters() {
  static LibraryCounters values{};
  return values;
}

namespace {

// Bullet's world, except that the first pass of a step, which derives each
// awake kinematic body's velocities from its last and current transforms,
// passes over switched-off bodies. For them it would only derive velocities
// from two equal transforms (every edit sets a body's transform, its motion
// state's and its interpolation transform together) that nothing reads: a
// switched-off body takes part in no contact, and one switched on again has
// its velocities derived by this pass before its next step reads them. Most
// of a match's kinematic bodies are pooled projectiles and debris switched
// off until used.
class HalvexDynamicsWorld final : public btDiscreteDynamicsWorld {
 public:
  using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

 protected:
  void saveKinematicState(btScalar time_step) override {
    for (int i = 0; i < m_collisionObjects.size(); ++i) {
      btRigidBody* body = btRigidBody::upcast(m_collisionObjects[i]);
      if (body == nullptr || !body->isKinematicObject()) continue;
      const int state = body->getActivationState();
      if (state == ISLAND_SLEEPING || state == DISABLE_SIMULATION) continue;
      body->saveKinematicState(time_step);
    }
  }
};

// Deletes what a context holds, in the order the world needs: the world
// before the parts it was built over.
void destroy_members(PhysicsContext& context) {
  delete context.world;
  delete context.solver;
  delete context.broadphase;
  delete context.dispatcher;
  delete context.collision_configuration;
  delete context.debug_drawer;
  context.world = nullptr;
  context.solver = nullptr;
  context.broadphase = nullptr;
  context.dispatcher = nullptr;
  context.collision_configuration = nullptr;
  context.debug_drawer = nullptr;
}

}  // namespace
}  // namespace halvex

extern "C" {

PhysicsContext* initPhysics(const float* gravity) {
  using namespace halvex;
  if (gravity == nullptr) return nullptr;
  std::unique_ptr<PhysicsContext> context(new (std::nothrow) PhysicsContext());
  if (!context) return nullptr;
  try {
    // Bullet's defaults: no external pools, both pools 4,096 entries, no
    // custom algorithm size, EPA penetration depth.
    btDefaultCollisionConstructionInfo info;
    context->collision_configuration = new btDefaultCollisionConfiguration(info);
    context->dispatcher = new btCollisionDispatcher(context->collision_configuration);
    context->broadphase = new btDbvtBroadphase();
    context->solver = new btSequentialImpulseConstraintSolver();
    context->world = new HalvexDynamicsWorld(context->dispatcher, context->broadphase, context->solver,
                                             context->collision_configuration);
  } catch (const std::bad_alloc&) {
    destroy_members(*context);
    return nullptr;
  }
  // Only active bodies get their bounding boxes refreshed by a step; body
  // edits either wake the body or refresh its box themselves.
  context->world->setForceUpdateAllAabbs(false);
  context->world->setGravity(btVector3(gravity[0], gravity[1], gravity[2]));
  std::fputs("Bullet Physics world created.\n", stdout);
  std::fflush(stdout);
  count_up(counters().live_worlds, counters().peak_worlds);
  return context.release();
}

void destroyPhysics(PhysicsContext* context) {
  using namespace halvex;
  if (context == nullptr) return;
  destroy_members(*context);
  delete context;
  count_down(counters().live_worlds);
  std::fputs("Bullet Physics world destroyed.\n", stdout);
  std::fflush(stdout);
}

void setOnRigidBodyUpdatedFunction(PhysicsContext* context, HalvexBodyUpdatedFunction callback) {
  if (context != nullptr) context->body_updated = callback;
}

void setCollisionCallbackFunction(PhysicsContext* context, HalvexCollisionFunction callback) {
  if (context != nullptr) context->collision = callback;
}

uint64_t getLivePhysicsWorldCount(void) { return halvex::counters().live_worlds; }
uint64_t getPeakPhysicsWorldCount(void) { return halvex::counters().peak_worlds; }

}  // extern "C"
