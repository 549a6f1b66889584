// The PhysicsWorld operations of RawProductHost: each builds the plain record
// of its host function, calls it with the group's context and maps the status.
#include <array>
#include <cmath>
#include <limits>

#include "qorv_entry_abi/physics_forwarding.h"
#include "qorv_entry_abi/physics_group.h"
#include "qorv_entry_abi/physics_records.h"
#include "qorv_entry_abi/raw_product_host.h"

namespace qorv_entry_abi {

namespace {

namespace ph = physics;
using qorv_host_api::HostGroup;
using qorv_host_api::HostPhysicsError;
using Result = RawProductHost::PhysicsResult;

// An ok status becomes an empty result and every other code goes through
// physics_error_from_status, so the operations below return the host's answer through this one
// mapping.
Result from_status(std::uint32_t status) {
  if (status == ph::kOk) return {};
  return std::unexpected(qorv_host_api::physics_error_from_status(status));
}

// The answer when the group has no function in the wanted slot. The operations test for this
// before they look at their arguments, so a missing function gives Unavailable even when the
// request itself is bad.
Result unavailable() { return std::unexpected(HostPhysicsError::Unavailable); }

// The nested lists are filled by position: position, then orientation with w first, then linear
// velocity. Reordering the record's fields without changing this line would mix the values
// silently, since they are plain numbers.
ph::TransformRecord transform_record(const qorv_host_api::PhysicsTransform& t) {
  return {{t.position.x, t.position.y, t.position.z},
          {t.orientation.w, t.orientation.x, t.orientation.y, t.orientation.z},
          {t.linear_velocity.x, t.linear_velocity.y, t.linear_velocity.z}};
}

// Converts up to 16 shapes; false when one has no host form.
bool convert_shapes(std::span<const qorv_host_api::PhysicsShape> shapes,
                    std::array<ph::ShapeRecord, ph::kMaxShapes>& out) {
  // The second bound keeps the writes inside the array when the span is longer: of 20 shapes, the
  // first 16 are converted and the rest are not looked at. Callers that must not drop shapes have
  // to check the count themselves.
  for (std::size_t i = 0; i < shapes.size() && i < ph::kMaxShapes; ++i) {
    const auto record = ph::shape_record(shapes[i]);
    // By now earlier entries of out may already be filled, so after false the caller has to give
    // up the whole record, as both callers do.
    if (!record) return false;
    out[i] = *record;
  }
  return true;
}

}  // namespace

Result RawProductHost::create_physics_world(qorv_host_api::PhysicsVector3 gravity) {
  const auto create = function<ph::CreateWorldFunction>(HostGroup::Physics, ph::kCreateWorldSlot);
  if (!create) return unavailable();
  // The host function takes a bare pointer to three floats in x, y, z order; the array is local,
  // so the pointer holds for the length of the call.
  const std::array<float, 3> g{gravity.x, gravity.y, gravity.z};
  return from_status(create(group(HostGroup::Physics).context, g.data()));
}

void RawProductHost::destroy_physics_world() {
  const auto destroy = function<ph::DestroyWorldFunction>(HostGroup::Physics, ph::kDestroyWorldSlot);
  // There is no result to carry an error, so a missing function makes this a no-op.
  if (destroy) destroy(group(HostGroup::Physics).context);
}

Result RawProductHost::create_physics_body(const qorv_host_api::PhysicsBodySpec& request) {
  const std::size_t count = request.shapes.size();
  // The shape count picks the host function: up to and including kPlainShapeSlots the body goes to
  // the plain group, and one more shape moves it to the compound group. The group, the slot and
  // the encoded record size all follow from this flag and must stay in step.
  const bool compound = count > ph::kPlainShapeSlots;
  const HostGroup g = compound ? HostGroup::PhysicsCompound : HostGroup::Physics;
  const auto create = compound ? function<ph::CreateBodyFunction>(g, ph::kCreateCompoundSlot)
                               : function<ph::CreateBodyFunction>(g, ph::kCreateBodySlot);
  if (!create) return unavailable();
  // This has to come before convert_shapes, which stops at kMaxShapes without complaint. Without
  // it a body of 17 shapes would be sent with a shape_count of 17 and only 16 converted shapes.
  if (count > ph::kMaxShapes) return std::unexpected(HostPhysicsError::Capacity);
  ph::BodyRecord record;
  // A shape without a host form (the invalid marker) is never sent.
  if (!convert_shapes(request.shapes, record.shapes)) return std::unexpected(HostPhysicsError::InvalidArgument);
  record.id = request.id;
  record.shape_count = static_cast<std::uint32_t>(count);
  record.transform = transform_record(request.initial_transform);
  record.mass = request.mass;
  record.group = request.collision_group;
  record.mask = request.collision_mask;
  // The record carries its flags as the numbers 1 and 0 rather than as bool.
  record.kinematic = request.kinematic ? 1 : 0;
  record.no_contact_response = request.no_contact_response ? 1 : 0;
  record.linear_damping = request.linear_damping;
  record.angular_damping = request.angular_damping;
  // One buffer, sized for the compound record, serves both forms. It is zeroed first, so bytes the
  // encoder does not write reach the host as zero.
  alignas(8) std::array<std::uint8_t, ph::kCompoundBodyRecordSize> bytes{};
  // The slot count given to the encoder must match the function chosen above, because the plain
  // and the compound function each get a record with their own number of shape slots.
  ph::encode_body_record(record, compound ? ph::kMaxShapes : ph::kPlainShapeSlots, bytes.data());
  // The context has to come from the same group as the function, so g is used for both.
  return from_status(create(group(g).context, bytes.data()));
}

Result RawProductHost::prepare_physics_body_variant(const qorv_host_api::PhysicsBodyVariantSpec& request) {
  const auto prepare = function<ph::PrepareVariantFunction>(HostGroup::PhysicsBodyVariants, ph::kPrepareVariantSlot);
  if (!prepare) return unavailable();
  // Guards the narrowing of the count below: 4294967296 shapes would otherwise turn into a
  // shape_count of 0.
  if (request.shapes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(HostPhysicsError::Capacity);
  }
  ph::VariantRecord record;
  // At most kMaxShapes entries are converted here, while shape_count below still carries the whole
  // count. With 20 shapes the record holds 16 of them and says 20, which is what lets the host see
  // the excess.
  if (!convert_shapes(request.shapes, record.shapes)) return std::unexpected(HostPhysicsError::InvalidArgument);
  record.id = request.id;
  record.variant = request.variant;
  // The full count: the host refuses more shapes than the record holds.
  record.shape_count = static_cast<std::uint32_t>(request.shapes.size());
  record.mass = request.mass;
  record.linear_damping = request.linear_damping;
  record.angular_damping = request.angular_damping;
  alignas(8) std::array<std::uint8_t, ph::kVariantRecordSize> bytes{};
  ph::encode_variant_record(record, bytes.data());
  return from_status(prepare(group(HostGroup::PhysicsBodyVariants).context, bytes.data()));
}

Result RawProductHost::select_physics_body_variant(qorv_host_api::PhysicsBodyId id, std::uint8_t variant) {
  const auto select = function<ph::SelectVariantFunction>(HostGroup::PhysicsBodyVariants, ph::kSelectVariantSlot);
  if (!select) return unavailable();
  // Neither the id nor the variant is checked here; the host's status decides whether the pair is
  // accepted.
  return from_status(select(group(HostGroup::PhysicsBodyVariants).context, id, variant));
}

Result RawProductHost::create_physics_heightfield(const qorv_host_api::PhysicsHeightfieldSpec& request) {
  const auto create = function<ph::CreateHeightfieldFunction>(HostGroup::Physics, ph::kCreateHeightfieldSlot);
  if (!create) return unavailable();
  const auto& d = request.domain;
  // The initialiser is positional, so its order must follow the fields of HeightfieldRecord. The
  // heights go in as a count and the address of the caller's data, not as a copy, so the request
  // has to stay alive until the host call returns.
  const ph::HeightfieldRecord record{request.id,          d.columns,         d.rows,
                                     d.origin_x_mm,    d.origin_z_mm,     d.cell_size_mm,
                                     d.lowest_mm,      d.highest_mm,      request.collision_group,
                                     request.collision_mask, request.heights.size(), request.heights.data()};
  alignas(8) std::array<std::uint8_t, ph::kHeightfieldRecordSize> bytes{};
  ph::encode_heightfield_record(record, bytes.data());
  return from_status(create(group(HostGroup::Physics).context, bytes.data()));
}

Result RawProductHost::destroy_physics_body(qorv_host_api::PhysicsBodyId id) {
  const auto destroy = function<ph::DestroyBodyFunction>(HostGroup::Physics, ph::kDestroyBodySlot);
  if (!destroy) return unavailable();
  // The id is passed on unchecked, so the outcome for an unknown or already destroyed body is
  // whatever status the host gives.
  return from_status(destroy(group(HostGroup::Physics).context, id));
}

Result RawProductHost::set_physics_body_transform(qorv_host_api::PhysicsBodyId id,
                                                  const qorv_host_api::PhysicsTransform& transform) {
  const auto set = function<ph::SetTransformFunction>(HostGroup::Physics, ph::kSetTransformSlot);
  if (!set) return unavailable();
  alignas(8) std::array<std::uint8_t, ph::kTransformRecordSize> bytes{};
  // The same transform_record is used when a body is created, so both paths hand over the
  // quaternion and the velocity in the same order. Setting a transform therefore sends a linear
  // velocity too, not just a place.
  ph::encode_transform_record(transform_record(transform), bytes.data());
  return from_status(set(group(HostGroup::Physics).context, id, bytes.data()));
}

Result RawProductHost::set_physics_body_angular_velocity(qorv_host_api::PhysicsBodyId id,
                                                         qorv_host_api::PhysicsVector3 velocity) {
  const auto set = function<ph::SetAngularVelocityFunction>(HostGroup::Physics, ph::kSetAngularVelocitySlot);
  if (!set) return unavailable();
  // Angular velocity is not part of the transform record and has this call of its own; it travels
  // as three floats in x, y, z order.
  const std::array<float, 3> v{velocity.x, velocity.y, velocity.z};
  return from_status(set(group(HostGroup::Physics).context, id, v.data()));
}

Result RawProductHost::set_physics_body_active(qorv_host_api::PhysicsBodyId id, bool active) {
  const auto set = function<ph::SetActiveFunction>(HostGroup::Physics, ph::kSetActiveSlot);
  if (!set) return unavailable();
  return from_status(set(group(HostGroup::Physics).context, id, active ? 1 : 0));
}

Result RawProductHost::step_physics_world(float time_step, qorv_host_api::PhysicsEventSink& sink) {
  const auto step = function<ph::StepFunction>(HostGroup::Physics, ph::kStepSlot);
  if (!step) return unavailable();
  // Both tests are needed: infinity passes the comparison with zero and is stopped by isfinite,
  // while 0 and negative steps are finite and are stopped by the comparison.
  if (!std::isfinite(time_step) || !(time_step > 0.0f)) return std::unexpected(HostPhysicsError::InvalidArgument);
  // The context lives on this stack frame and the host gets its address for the two callbacks, so
  // it is valid during this step call and not after it. A fresh one per step means a rejection
  // does not carry over to the next.
  ph::PhysicsEventContext events{&sink, false};
  const std::uint32_t status = step(group(HostGroup::Physics).context, time_step, &events,
                                    &ph::forward_body_update, &ph::forward_collision);
  // A host failure wins over a rejected event: the rejection is reported only if the step itself
  // returned ok. EventRejected therefore comes back after the host has already run the step.
  if (status == ph::kOk && events.rejected) return std::unexpected(HostPhysicsError::EventRejected);
  return from_status(status);
}

}  // namespace qorv_entry_abi
