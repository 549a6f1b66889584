// The physics group functions: each finds the host's world holder and hands
// the call to the native physics world.
#include "qorv_native/physics_service.h"

#include "qorv_entry_abi/physics_records.h"
#include "qorv_native/host_context.h"
#include "qorv_native/physics_host_world.h"
#include "qorv_native/service_groups.h"

namespace {

namespace ph = qorv_entry_abi::physics;
namespace pw = qorv_native::physics_world;
using qorv_native::ApplicationHostContext;
using qorv_native::PhysicsHostWorld;

// Returns a reference to the host's pointer, not a copy, so a callee that takes it by reference
// can change what the host holds. It dereferences the host, so each function here tests for null
// first.
PhysicsHostWorld*& world_of(void* host) { return static_cast<ApplicationHostContext*>(host)->physics_world; }

}  // namespace

// The gravity pointer is passed on untested; only a null host is refused here.
extern "C" std::uint32_t qorvApplicationHostCreatePhysicsWorldV1(void* host, const float* gravity) {
  if (host == nullptr) return ph::kInvalidArgument;
  return pw::create_world(world_of(host), gravity);
}

extern "C" void qorvApplicationHostDestroyPhysicsWorldV1(void* host) {
  // There is no status to return, so a null host is simply ignored.
  if (host != nullptr) pw::destroy_world(world_of(host));
}

extern "C" std::uint32_t qorvApplicationHostCreatePhysicsBodyV1(void* host, const void* body_record) {
  if (host == nullptr || body_record == nullptr) return ph::kInvalidArgument;
  // Differs from the compound call only in the last argument, kPlainShapeSlots here and kMaxShapes
  // there; the record goes to the same create_body.
  return pw::create_body(world_of(host), body_record, ph::kPlainShapeSlots);
}

extern "C" std::uint32_t qorvApplicationHostCreatePhysicsCompoundV1(void* host, const void* body_record) {
  if (host == nullptr || body_record == nullptr) return ph::kInvalidArgument;
  return pw::create_body(world_of(host), body_record, ph::kMaxShapes);
}

extern "C" std::uint32_t qorvApplicationHostPreparePhysicsBodyVariantV1(void* host, const void* variant_record) {
  if (host == nullptr || variant_record == nullptr) return ph::kInvalidArgument;
  // Preparing and selecting are separate calls: this one takes a record, select_variant only a
  // body id and a variant number.
  return pw::prepare_variant(world_of(host), variant_record);
}

extern "C" std::uint32_t qorvApplicationHostSelectPhysicsBodyVariantV1(void* host, std::uint32_t body_id,
                                                                       std::uint32_t variant) {
  if (host == nullptr) return ph::kInvalidArgument;
  return pw::select_variant(world_of(host), body_id, variant);
}

extern "C" std::uint32_t qorvApplicationHostDestroyPhysicsBodyV1(void* host, std::uint32_t body_id) {
  if (host == nullptr) return ph::kInvalidArgument;
  return pw::destroy_body(world_of(host), body_id);
}

extern "C" std::uint32_t qorvApplicationHostSetPhysicsBodyTransformV1(void* host, std::uint32_t body_id,
                                                                      const void* transform_record) {
  if (host == nullptr || transform_record == nullptr) return ph::kInvalidArgument;
  return pw::set_transform(world_of(host), body_id, transform_record);
}

extern "C" std::uint32_t qorvApplicationHostSetPhysicsBodyAngularVelocityV1(void* host, std::uint32_t body_id,
                                                                            const float* velocity) {
  if (host == nullptr || velocity == nullptr) return ph::kInvalidArgument;
  // Only null is refused; the pointer carries no length, so nothing here can check how many floats
  // stand behind it.
  return pw::set_angular_velocity(world_of(host), body_id, velocity);
}

extern "C" std::uint32_t qorvApplicationHostSetPhysicsBodyActiveV1(void* host, std::uint32_t body_id,
                                                                   std::uint32_t active) {
  if (host == nullptr) return ph::kInvalidArgument;
  // The flag is a whole word passed on unconverted, so values above 1 reach set_active as they
  // are.
  return pw::set_active(world_of(host), body_id, active);
}

extern "C" std::uint32_t qorvApplicationHostStepPhysicsWorldV1(void* host, float time_step, void* event_context,
                                                               ph::EventFunction body_updated,
                                                               ph::EventFunction collision) {
  if (host == nullptr) return ph::kInvalidArgument;
  // The time step, the event context and both callbacks are handed on untested. The two callbacks
  // share one type, so swapping them would still compile.
  return pw::step_world(world_of(host), time_step, event_context, body_updated, collision);
}

extern "C" std::uint32_t qorvApplicationHostCreatePhysicsHeightfieldV1(void* host, const void* heightfield_record) {
  if (host == nullptr || heightfield_record == nullptr) return ph::kInvalidArgument;
  return pw::create_heightfield(world_of(host), heightfield_record);
}

namespace qorv_native {

GroupFunctions physics_group_functions(qorv_host_api::HostGroup group) {
  using qorv_entry_abi::HostFunction;
  // Casts each function to one common pointer type so that the lists can hold them. A call through
  // it is only defined after casting back to the true signature, and the compiler cannot check
  // that for the caller.
  const auto f = [](auto function) { return reinterpret_cast<HostFunction>(function); };
  switch (group) {
    case qorv_host_api::HostGroup::Physics:
      // Order counts and differs from the order of definition: destroy body comes fourth, and the
      // angular velocity setter is ninth and last. A swap would compile, since the cast hides the
      // signatures.
      return {f(&qorvApplicationHostCreatePhysicsWorldV1),       f(&qorvApplicationHostDestroyPhysicsWorldV1),
              f(&qorvApplicationHostCreatePhysicsBodyV1),        f(&qorvApplicationHostDestroyPhysicsBodyV1),
              f(&qorvApplicationHostSetPhysicsBodyTransformV1),  f(&qorvApplicationHostSetPhysicsBodyActiveV1),
              f(&qorvApplicationHostStepPhysicsWorldV1),         f(&qorvApplicationHostCreatePhysicsHeightfieldV1),
              f(&qorvApplicationHostSetPhysicsBodyAngularVelocityV1)};
    case qorv_host_api::HostGroup::PhysicsCompound: return {f(&qorvApplicationHostCreatePhysicsCompoundV1)};
    case qorv_host_api::HostGroup::PhysicsBodyVariants:
      return {f(&qorvApplicationHostPreparePhysicsBodyVariantV1), f(&qorvApplicationHostSelectPhysicsBodyVariantV1)};
    // Other groups get an empty list.
    default: return {};
  }
}

}  // namespace qorv_native
