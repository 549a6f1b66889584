#pragma once
// The PhysicsContext behind the opaque handle of the public header.
#include <cstdint>

#include "bullet_access.h"

class BulletDebugDrawer;

namespace halvex {

// Contact manifolds reported per step at most; the rest are dropped.
inline constexpr std::int32_t kManifoldRecordCapacity = 16384;

// One contact manifold that passed the report filter of a step.
struct OrderedCollisionManifold {
  const btPersistentManifold* manifold;
  std::int32_t lower_index;   // smaller creation index of the two bodies
  std::int32_t higher_index;  // larger creation index
  std::int32_t canonical_contact;  // point-cache position of the lowest contact
  std::uint8_t swapped;  // the manifold's first body is the later-created one
};

}  // namespace halvex

// One world. Allocated zero-filled by initPhysics; the manifold records live
// inline so that a step allocates nothing.
struct PhysicsContext {
  btDefaultCollisionConfiguration* collision_configuration;
  btCollisionDispatcher* dispatcher;
  btBroadphaseInterface* broadphase;
  btSequentialImpulseConstraintSolver* solver;
  btDiscreteDynamicsWorld* world;
  BulletDebugDrawer* debug_drawer;  // absent until the first debug draw
  HalvexBodyUpdatedFunction body_updated;
  HalvexCollisionFunction collision;
  std::int32_t next_creation_index;  // creation index of the next body; never reused
  std::int32_t manifold_record_count;  // records of the current contact dispatch
  std::uint8_t dispatch_capacity_warned;
  std::uint8_t debug_capacity_warned;
  std::uint8_t debug_unavailable;  // the line store could not be allocated; never retried
  halvex::OrderedCollisionManifold manifold_records[halvex::kManifoldRecordCapacity];
};
