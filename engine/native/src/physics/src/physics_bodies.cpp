// Bodies of the native world: creation from shape records, variants, removal
// and the edits the logic may make.
#include <cmath>

#include "halvex/halvex.h"
#include "qorv_entry_abi/physics_records.h"
#include "qorv_native/physics_host_world.h"
#include "qorv_native/physics_record_checks.h"
#include "world_access.h"

namespace qorv_native::physics_world {

namespace {

namespace ph = qorv_entry_abi::physics;

// Library results of prepare and select: 0 done, 5 build or allocation
// failure, anything else a refusal.
std::uint32_t variant_status(std::int32_t result) {
  if (result == HALVEX_VARIANT_DONE) return ph::kOk;
  if (result == HALVEX_VARIANT_BUILD_FAILED) return ph::kHostFailure;
  return ph::kInvalidArgument;
}

}  // namespace

// The checks run in a fixed order: the record, the world, a duplicate id, then a free slot. A
// taken id in a full table therefore answers kBodyExists and not kNoFreeSlot. Nothing is written
// to the table before all of them have passed.
std::uint32_t create_body(PhysicsHostWorld* world, const void* body_record, std::size_t shape_slots) {
  const ph::BodyRecord record = ph::decode_body_record(body_record, shape_slots);
  // The comparison with shape_slots must come in addition to validBodySpec, which allows up to
  // kMaxShapes. A count of 9 in a record with room for 8 would pass the second check but not the
  // first.
  if (record.shape_count > shape_slots || !validBodySpec(record)) return ph::kInvalidArgument;
  if (const std::uint32_t status = world_status(world); status != ph::kOk) return status;
  if (qorvNativePhysicsFindBodyV1(world, record.id) != nullptr) return ph::kBodyExists;
  PhysicsBodySlot* slot = qorvNativePhysicsFreeBodyV1(world);
  if (slot == nullptr) return ph::kNoFreeSlot;

  std::array<AABB, ph::kMaxShapes> primitives{};
  copyBodyShapes(record.shapes, record.shape_count, primitives.data());
  *slot = PhysicsBodySlot{world, record.id, record.group, record.mask, nullptr, nullptr};
  // The slot's address goes in as the user pointer, which forwardBodyUpdate and forwardCollision
  // cast back to a PhysicsBodySlot. This is why the slot is filled before the call and why bodies
  // must stay in the slot they were created in.
  slot->body = createPhysicsRigidBodyFromAABBs(world->context, slot, static_cast<std::int32_t>(record.group),
                                               static_cast<std::int32_t>(record.mask), primitives.data(),
                                               static_cast<std::int32_t>(record.shape_count), record.mass,
                                               record.kinematic != 0);
  // A null body already marks the slot as free; the reset also drops the world pointer, the id and
  // the filter written above.
  if (slot->body == nullptr) {
    *slot = PhysicsBodySlot{};
    return ph::kHostFailure;
  }
  // Dampings, contact response and the starting pose are not arguments of the create call, so they
  // are set on the finished body.
  setPhysicsRigidBodyDamping(slot->body, record.linear_damping, record.angular_damping);
  if (record.no_contact_response != 0) setPhysicsNoContactResponse(slot->body, true);
  const auto& t = record.transform;
  updatePhysicsRigidBodyTransform(slot->body, t.position.data(), t.orientation.data(), t.linear_velocity.data());
  return ph::kOk;
}

// Adds one of the variants 1 to 3 to an existing body. Variant 0 cannot be prepared, though
// select_variant accepts it. Argument errors are answered before a missing world or body.
std::uint32_t prepare_variant(PhysicsHostWorld* world, const void* variant_record) {
  const ph::VariantRecord v = ph::decode_variant_record(variant_record);
  // Unlike a body, a variant may not have mass 0. The negated comparison also catches NaN, and an
  // infinite mass is left to validBodySpec below.
  if (v.id == 0 || v.variant < 1 || v.variant > 3 || v.shape_count < 1 || v.shape_count > ph::kMaxShapes ||
      !(v.mass > 0.0f)) {
    return ph::kInvalidArgument;
  }
  // The shapes, mass and dampings pass the same checks as a body's.
  ph::BodyRecord check;
  check.id = v.id;
  check.shape_count = v.shape_count;
  check.shapes = v.shapes;
  // The orientation, group and mask are not part of a variant; they get values that pass, because
  // validBodySpec refuses a group or mask of 0 and an orientation that is not of unit length. This
  // record is only checked, not handed to the library.
  check.transform.orientation = {1.0f, 0.0f, 0.0f, 0.0f};
  check.mass = v.mass;
  check.group = 1;
  check.mask = 1;
  check.linear_damping = v.linear_damping;
  check.angular_damping = v.angular_damping;
  if (!validBodySpec(check)) return ph::kInvalidArgument;
  PhysicsBodySlot* slot = nullptr;
  if (const std::uint32_t status = body_status(world, v.id, slot); status != ph::kOk) return status;
  std::array<AABB, ph::kMaxShapes> primitives{};
  copyBodyShapes(v.shapes, v.shape_count, primitives.data());
  // The bank is passed by address here, so the library can fill it in; select_variant and
  // destroy_body pass its value.
  return variant_status(preparePhysicsBodyVariant(slot->body, &slot->bank, static_cast<std::int32_t>(v.variant),
                                                  primitives.data(), static_cast<std::int32_t>(v.shape_count), v.mass,
                                                  v.linear_damping, v.angular_damping));
}

std::uint32_t select_variant(PhysicsHostWorld* world, std::uint32_t id, std::uint32_t variant) {
  if (id == 0 || variant > 3) return ph::kInvalidArgument;
  PhysicsBodySlot* slot = nullptr;
  if (const std::uint32_t status = body_status(world, id, slot); status != ph::kOk) return status;
  return variant_status(
      selectPhysicsBodyVariant(world->context, slot->body, slot->bank, static_cast<std::int32_t>(variant)));
}

// The variant bank goes before the body, the same order destroy_world keeps. Resetting the slot
// afterwards makes the id unknown and lets qorvNativePhysicsFreeBodyV1 hand the slot out again.
std::uint32_t destroy_body(PhysicsHostWorld* world, std::uint32_t id) {
  if (id == 0) return ph::kInvalidArgument;
  PhysicsBodySlot* slot = nullptr;
  if (const std::uint32_t status = body_status(world, id, slot); status != ph::kOk) return status;
  destroyPhysicsBodyVariants(world->context, slot->bank);
  deletePhysicsRigidBody(world->context, slot->body);
  *slot = PhysicsBodySlot{};
  return ph::kOk;
}

// Replaces position, orientation and linear velocity together. The record is checked in full
// first, so a refused one leaves the body as it was; angular velocity has its own call.
std::uint32_t set_transform(PhysicsHostWorld* world, std::uint32_t id, const void* transform_record) {
  if (id == 0) return ph::kInvalidArgument;
  const ph::TransformRecord t = ph::decode_transform_record(transform_record);
  if (!validTransform(t)) return ph::kInvalidArgument;
  PhysicsBodySlot* slot = nullptr;
  if (const std::uint32_t status = body_status(world, id, slot); status != ph::kOk) return status;
  updatePhysicsRigidBodyTransform(slot->body, t.position.data(), t.orientation.data(), t.linear_velocity.data());
  return ph::kOk;
}

// The pointer must lead to three floats, since they are read before the world or the body is
// looked up.
std::uint32_t set_angular_velocity(PhysicsHostWorld* world, std::uint32_t id, const float* velocity) {
  if (id == 0 || !std::isfinite(velocity[0]) || !std::isfinite(velocity[1]) || !std::isfinite(velocity[2])) {
    return ph::kInvalidArgument;
  }
  PhysicsBodySlot* slot = nullptr;
  if (const std::uint32_t status = body_status(world, id, slot); status != ph::kOk) return status;
  setPhysicsRigidBodyAngularVelocity(slot->body, velocity);
  return ph::kOk;
}

std::uint32_t set_active(PhysicsHostWorld* world, std::uint32_t id, std::uint32_t active) {
  if (id == 0 || active > 1) return ph::kInvalidArgument;
  PhysicsBodySlot* slot = nullptr;
  if (const std::uint32_t status = body_status(world, id, slot); status != ph::kOk) return status;
  // Switching on gives the body back the filter it was created with.
  setPhysicsWorldBodyActive(world->context, slot->body, static_cast<std::int32_t>(slot->group),
                            static_cast<std::int32_t>(slot->mask), active != 0);
  return ph::kOk;
}

}  // namespace qorv_native::physics_world
