#pragma once
// The native physics world: at most one per host, a Halvex context with a
// table of 672 body slots that maps the logic's body ids to Halvex bodies.
// The functions here are the work behind the host functions of the physics
// groups (qorv_native/physics_service.h); each takes the host's world holder
// and answers with a status of qorv_entry_abi/physics_group.h. Main thread
// only; Halvex's callbacks arrive synchronously inside step_world.
#include <array>
#include <cstddef>
#include <cstdint>

#include "qorv_entry_abi/physics_group.h"

struct PhysicsContext;
struct HalvexRigidBody;
struct HalvexBodyVariantBank;

namespace qorv_native {

struct PhysicsHostWorld;

inline constexpr std::size_t kPhysicsBodySlots = 672;

// In use exactly when `body` is set; all zero when free. Its address is the
// user pointer Halvex hands back in its callbacks.
struct PhysicsBodySlot {
  PhysicsHostWorld* world = nullptr;
  std::uint32_t id = 0;
  std::uint32_t group = 0;  // the collision filter it was created with
  std::uint32_t mask = 0;
  HalvexRigidBody* body = nullptr;
  HalvexBodyVariantBank* bank = nullptr;  // absent until a variant is prepared
};

struct PhysicsHostWorld {
  PhysicsContext* context = nullptr;
  std::array<PhysicsBodySlot, kPhysicsBodySlots> slots{};
  // Set only while step_world runs.
  void* event_context = nullptr;
  qorv_entry_abi::physics::EventFunction body_updated = nullptr;
  qorv_entry_abi::physics::EventFunction collision = nullptr;
  std::uint32_t stepping = 0;  // 1 only while a step runs
};

// The world operations. `world` is the host's holder (null while there is
// none); records are the plain physics records, never null here.
namespace physics_world {
std::uint32_t create_world(PhysicsHostWorld*& world, const float* gravity);
// Nothing without a world, and nothing while it steps.
void destroy_world(PhysicsHostWorld*& world);
// `shape_slots`: 8 for the plain record, 16 for the compound one.
std::uint32_t create_body(PhysicsHostWorld* world, const void* body_record, std::size_t shape_slots);
std::uint32_t prepare_variant(PhysicsHostWorld* world, const void* variant_record);
std::uint32_t select_variant(PhysicsHostWorld* world, std::uint32_t id, std::uint32_t variant);
std::uint32_t destroy_body(PhysicsHostWorld* world, std::uint32_t id);
std::uint32_t set_transform(PhysicsHostWorld* world, std::uint32_t id, const void* transform_record);
std::uint32_t set_angular_velocity(PhysicsHostWorld* world, std::uint32_t id, const float* velocity);
std::uint32_t set_active(PhysicsHostWorld* world, std::uint32_t id, std::uint32_t active);
std::uint32_t step_world(PhysicsHostWorld* world, float time_step, void* event_context,
                         qorv_entry_abi::physics::EventFunction body_updated,
                         qorv_entry_abi::physics::EventFunction collision);
std::uint32_t create_heightfield(PhysicsHostWorld* world, const void* heightfield_record);
}  // namespace physics_world

}  // namespace qorv_native

extern "C" {
// The slot in use with `id`; null for a null world, id 0 or no such body.
qorv_native::PhysicsBodySlot* qorvNativePhysicsFindBodyV1(qorv_native::PhysicsHostWorld* world, std::uint32_t id);
// The lowest free slot; null for a null world or when all 672 are in use.
qorv_native::PhysicsBodySlot* qorvNativePhysicsFreeBodyV1(qorv_native::PhysicsHostWorld* world);
// Destroys the world and every body and variant bank in it; null is ignored.
void qorvNativePhysicsWorldDestroy(qorv_native::PhysicsHostWorld* world);
}
