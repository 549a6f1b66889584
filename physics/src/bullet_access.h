#pragma once
// The library's own view of Bullet: the handle conversions between the opaque
// types of the public header and Bullet's classes, and the library-wide
// counters. Included only by the library's sources and tests.
#include <btBulletDynamicsCommon.h>

#include <cstdint>
#include <new>
#include <utility>

#include "halvex/halvex.h"

static_assert(sizeof(btScalar) == 4, "Halvex is built over Bullet's single-precision configuration");

namespace halvex {

// A HalvexRigidBody handle is the address of the Bullet rigid body itself.
inline btRigidBody* bullet_body(HalvexRigidBody* body) { return reinterpret_cast<btRigidBody*>(body); }
inline HalvexRigidBody* body_handle(btRigidBody* body) { return reinterpret_cast<HalvexRigidBody*>(body); }

// Constructs a Bullet object in memory from Bullet's aligned allocator (the
// class's own operator new), or gives null when that allocation fails, where
// a plain new expression would construct into a null pointer.
template <class T, class... Args>
T* bullet_new(Args&&... args) {
  void* memory = T::operator new(sizeof(T));
  if (memory == nullptr) return nullptr;
  return ::new (memory) T(std::forward<Args>(args)...);
}

// Collision flags and activation states the library tests, as Bullet numbers them.
inline constexpr int kStaticFlag = btCollisionObject::CF_STATIC_OBJECT;                 // 1
inline constexpr int kKinematicFlag = btCollisionObject::CF_KINEMATIC_OBJECT;           // 2
inline constexpr int kNoContactResponseFlag = btCollisionObject::CF_NO_CONTACT_RESPONSE;  // 4

// Library-wide counters: plain integers, shared by every context of the
// process, read only for diagnostics. Decrements stop at zero.
struct LibraryCounters {
  std::uint64_t live_worlds;
  std::uint64_t peak_worlds;
  std::uint64_t live_bodies;
  std::uint64_t peak_bodies;
  std::uint64_t shapes_built;
  std::uint64_t live_variant_banks;
  std::uint64_t live_variant_shapes;
};

LibraryCounters& counters();

// Raises `live` by one and `peak` to at least the new value.
inline void count_up(std::uint64_t& live, std::uint64_t& peak) {
  ++live;
  if (live > peak) peak = live;
}

inline void count_down(std::uint64_t& live) {
  if (live > 0) --live;
}

}  // namespace halvex
