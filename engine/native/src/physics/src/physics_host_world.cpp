// The world's life cycle, its body table, the step and the forwarding of
// Halvex's callbacks to the logic's functions.
#include "qorv_native/physics_host_world.h"

#include <cmath>
#include <cstring>
#include <new>

#include "halvex/halvex.h"
#include "qorv_entry_abi/physics_records.h"
#include "world_access.h"

namespace qorv_native {

namespace {

namespace ph = qorv_entry_abi::physics;

// Zeroes the world in a way the compiler cannot drop before the free.
void wipe(PhysicsHostWorld* world) { explicit_bzero(static_cast<void*>(world), sizeof *world); }

// Halvex's body-updated callback: the slot's id and the body's state go to
// the logic as one body update record.
void forwardBodyUpdate(void* user_pointer, const HalvexBodyState* state) {
  const auto* slot = static_cast<const PhysicsBodySlot*>(user_pointer);
  if (slot == nullptr || state == nullptr || slot->world == nullptr || slot->body == nullptr) return;
  const PhysicsHostWorld& world = *slot->world;
  if (world.stepping == 0 || world.body_updated == nullptr) return;
  const ph::BodyUpdateRecord record{
      slot->id,
      {state->position[0], state->position[1], state->position[2]},
      {state->orientation[0], state->orientation[1], state->orientation[2], state->orientation[3]},
      {state->linear_velocity[0], state->linear_velocity[1], state->linear_velocity[2]},
      {state->angular_velocity[0], state->angular_velocity[1], state->angular_velocity[2]}};
  alignas(8) std::array<std::uint8_t, ph::kBodyUpdateRecordSize> bytes{};
  ph::encode_body_update_record(record, bytes.data());
  world.body_updated(world.event_context, bytes.data());
}

// Halvex's collision callback: both user pointers must lead to bodies of the
// same stepping world; the contacts go to the logic where Halvex keeps them.
void forwardCollision(const HalvexCollisionReport* report) {
  if (report == nullptr || report->user_pointer_a == nullptr || report->user_pointer_b == nullptr) return;
  const auto* a = static_cast<const PhysicsBodySlot*>(report->user_pointer_a);
  const auto* b = static_cast<const PhysicsBodySlot*>(report->user_pointer_b);
  if (a->world == nullptr || a->world != b->world || a->body == nullptr || b->body == nullptr) return;
  const PhysicsHostWorld& world = *a->world;
  const auto count = static_cast<std::uint32_t>(report->count);  // a negative count becomes too large
  if (world.stepping == 0 || world.collision == nullptr || count > ph::kMaxContacts) return;
  alignas(8) std::array<std::uint8_t, ph::kCollisionRecordSize> bytes{};
  ph::encode_collision_record({a->id, b->id, count, report->contacts}, bytes.data());
  world.collision(world.event_context, bytes.data());
}

}  // namespace

namespace physics_world {

std::uint32_t create_world(PhysicsHostWorld*& world, const float* gravity) {
  if (gravity == nullptr || !std::isfinite(gravity[0]) || !std::isfinite(gravity[1]) || !std::isfinite(gravity[2])) {
    return ph::kInvalidArgument;
  }
  // A sink that asks for a world while one steps is refused like every other
  // call made during a step.
  if (world != nullptr) return world->stepping != 0 ? ph::kHostFailure : ph::kWorldExists;
  auto* made = new (std::nothrow) PhysicsHostWorld{};
  if (made == nullptr) return ph::kHostFailure;
  made->context = initPhysics(gravity);
  if (made->context == nullptr) {
    wipe(made);
    delete made;
    return ph::kHostFailure;
  }
  setOnRigidBodyUpdatedFunction(made->context, &forwardBodyUpdate);
  setCollisionCallbackFunction(made->context, &forwardCollision);
  world = made;
  return ph::kOk;
}

void destroy_world(PhysicsHostWorld*& world) {
  // Freeing the world under a running step would pull the library's objects
  // from under it, so a sink's request to destroy it is ignored.
  if (world == nullptr || world->stepping != 0) return;
  PhysicsHostWorld* doomed = world;
  doomed->event_context = nullptr;
  doomed->body_updated = nullptr;
  doomed->collision = nullptr;
  for (PhysicsBodySlot& slot : doomed->slots) {
    if (slot.body == nullptr) continue;
    destroyPhysicsBodyVariants(doomed->context, slot.bank);
    deletePhysicsRigidBody(doomed->context, slot.body);
    slot = PhysicsBodySlot{};
  }
  destroyPhysics(doomed->context);
  wipe(doomed);
  delete doomed;
  world = nullptr;
}

std::uint32_t step_world(PhysicsHostWorld* world, float time_step, void* event_context, ph::EventFunction body_updated,
                         ph::EventFunction collision) {
  if (!std::isfinite(time_step) || !(time_step > 0.0f)) return ph::kInvalidArgument;
  if (event_context == nullptr || body_updated == nullptr || collision == nullptr) return ph::kInvalidArgument;
  if (const std::uint32_t status = world_status(world); status != ph::kOk) return status;
  world->event_context = event_context;
  world->body_updated = body_updated;
  world->collision = collision;
  world->stepping = 1;
  stepPhysicsSimulation(world->context, time_step);
  world->event_context = nullptr;
  world->body_updated = nullptr;
  world->collision = nullptr;
  world->stepping = 0;
  return ph::kOk;
}

}  // namespace physics_world

}  // namespace qorv_native

using qorv_native::PhysicsBodySlot;
using qorv_native::PhysicsHostWorld;

namespace {

// Where the body of each small id was last found, per thread, as slot index
// + 1 (0: not yet). Only a hint: every answer is checked against the table,
// so a stale entry (another world, a body since moved or deleted) costs one
// comparison and a walk.
constexpr std::uint32_t kRememberedIds = 2048;
thread_local std::uint16_t remembered_slot[kRememberedIds];
static_assert(qorv_native::kPhysicsBodySlots < 65535);

PhysicsBodySlot* holds(PhysicsBodySlot& slot, std::uint32_t id) {
  return slot.body != nullptr && slot.id == id ? &slot : nullptr;
}

}  // namespace

extern "C" PhysicsBodySlot* qorvNativePhysicsFindBodyV1(PhysicsHostWorld* world, std::uint32_t id) {
  if (world == nullptr || id == 0) return nullptr;
  // Ids are unique in the table. A body usually sits in the slot where it
  // was found last, or in the slot of its id (the runtime creates its bodies
  // in order into an empty table): look there first, the whole table only
  // when it is in neither.
  const bool remembered = id < kRememberedIds;
  if (remembered && remembered_slot[id] != 0) {
    if (PhysicsBodySlot* found = holds(world->slots[remembered_slot[id] - 1u], id)) return found;
  }
  PhysicsBodySlot* found = nullptr;
  if (id <= world->slots.size()) found = holds(world->slots[id - 1], id);
  for (std::size_t i = 0; found == nullptr && i < world->slots.size(); ++i) found = holds(world->slots[i], id);
  if (found != nullptr && remembered) {
    remembered_slot[id] = static_cast<std::uint16_t>(found - world->slots.data() + 1);
  }
  return found;
}

extern "C" PhysicsBodySlot* qorvNativePhysicsFreeBodyV1(PhysicsHostWorld* world) {
  if (world == nullptr) return nullptr;
  for (PhysicsBodySlot& slot : world->slots) {
    if (slot.body == nullptr) return &slot;
  }
  return nullptr;
}

extern "C" void qorvNativePhysicsWorldDestroy(PhysicsHostWorld* world) {
  qorv_native::physics_world::destroy_world(world);
}
