#pragma once
// A host physics world for the physical and combat worlds' tests: it keeps
// the bodies' activity and poses like the real host, records every call in
// order, refuses the n-th call of a kind on request, hands the events a test
// injects to the sink during a step, and refuses (and counts) every call made
// from inside a step.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "qorv_host_api/product_host.h"

namespace qorv_runtime::testing {

enum class PhysicsCallKind : std::uint8_t {
  CreateWorld,
  DestroyWorld,
  CreateBody,
  PrepareVariant,
  SelectVariant,
  CreateHeightfield,
  DestroyBody,
  SetTransform,
  SetAngularVelocity,
  SetActive,
  Step,
};

// One call as the host received it (refused calls included).
struct PhysicsCall {
  PhysicsCallKind kind = PhysicsCallKind::CreateWorld;
  std::uint32_t id = 0;
  bool active = false;                          // SetActive
  qorv_host_api::PhysicsTransform transform;    // SetTransform; CreateBody: the initial transform
  qorv_host_api::PhysicsVector3 vector;         // CreateWorld: gravity; SetAngularVelocity
  std::vector<qorv_host_api::PhysicsShape> shapes;  // CreateBody
  float mass = 0.0f;
  std::uint32_t group = 0;                      // CreateBody, CreateHeightfield
  std::uint32_t mask = 0;
  bool kinematic = false;
  bool no_contact_response = false;
  float linear_damping = 0.0f;
  float angular_damping = 0.0f;
  float time_step = 0.0f;                       // Step
  bool refused = false;
};

class FakePhysicsHost final : public qorv_host_api::PhysicsWorld {
 public:
  // Runs inside every step with the step's sink: a test hands body updates
  // and collisions to it (and may try host calls, which are refused).
  std::function<void(qorv_host_api::PhysicsEventSink&)> during_step;

  // Refuses the `nth` (1-based, counted from the host's creation) call of
  // `kind` with `error`.
  void refuse(PhysicsCallKind kind, std::size_t nth,
              qorv_host_api::HostPhysicsError error = qorv_host_api::HostPhysicsError::HostFailure);

  const std::vector<PhysicsCall>& calls() const { return calls_; }
  std::size_t count(PhysicsCallKind kind) const;
  // Calls made from inside a step (each was refused with HostFailure).
  std::size_t calls_inside_step() const { return calls_inside_step_; }
  bool world_exists() const { return world_; }
  std::size_t body_count() const { return bodies_.size(); }
  // A live body's activity and last pose; none for an unknown id.
  std::optional<bool> active(std::uint32_t id) const;
  std::optional<qorv_host_api::PhysicsTransform> transform(std::uint32_t id) const;
  void clear_calls() { calls_.clear(); }
  // This world, named as HalvexHost names its own, so a fixture runs on
  // either host through physics().
  qorv_host_api::PhysicsWorld& physics() { return *this; }

  std::expected<void, qorv_host_api::HostPhysicsError> create_physics_world(
      qorv_host_api::PhysicsVector3 gravity) override;
  void destroy_physics_world() override;
  std::expected<void, qorv_host_api::HostPhysicsError> create_physics_body(
      const qorv_host_api::PhysicsBodySpec& request) override;
  std::expected<void, qorv_host_api::HostPhysicsError> prepare_physics_body_variant(
      const qorv_host_api::PhysicsBodyVariantSpec& request) override;
  std::expected<void, qorv_host_api::HostPhysicsError> select_physics_body_variant(qorv_host_api::PhysicsBodyId id,
                                                                                   std::uint8_t variant) override;
  std::expected<void, qorv_host_api::HostPhysicsError> create_physics_heightfield(
      const qorv_host_api::PhysicsHeightfieldSpec& request) override;
  std::expected<void, qorv_host_api::HostPhysicsError> destroy_physics_body(qorv_host_api::PhysicsBodyId id) override;
  std::expected<void, qorv_host_api::HostPhysicsError> set_physics_body_transform(
      qorv_host_api::PhysicsBodyId id, const qorv_host_api::PhysicsTransform& transform) override;
  std::expected<void, qorv_host_api::HostPhysicsError> set_physics_body_angular_velocity(
      qorv_host_api::PhysicsBodyId id, qorv_host_api::PhysicsVector3 velocity) override;
  std::expected<void, qorv_host_api::HostPhysicsError> set_physics_body_active(qorv_host_api::PhysicsBodyId id,
                                                                               bool active) override;
  std::expected<void, qorv_host_api::HostPhysicsError> step_physics_world(
      float time_step, qorv_host_api::PhysicsEventSink& sink) override;

 private:
  struct Body {
    bool active = true;
    qorv_host_api::PhysicsTransform transform;
  };
  struct Refusal {
    PhysicsCallKind kind;
    std::size_t nth;
    qorv_host_api::HostPhysicsError error;
  };

  // Records `call`; the error the host answers it with, if any.
  std::optional<qorv_host_api::HostPhysicsError> admit(PhysicsCall call);
  std::optional<qorv_host_api::HostPhysicsError> body_call(PhysicsCall call);

  std::vector<PhysicsCall> calls_;
  std::vector<Refusal> refusals_;
  std::map<PhysicsCallKind, std::size_t> seen_;
  std::map<std::uint32_t, Body> bodies_;
  std::size_t calls_inside_step_ = 0;
  bool world_ = false;
  bool stepping_ = false;
};

}  // namespace qorv_runtime::testing
