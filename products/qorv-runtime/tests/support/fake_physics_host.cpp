/*
 * Answers physics calls from an in-memory map of bodies and logs each one in calls_. Every
 * operation builds a PhysicsCall and passes it to admit, which counts it by kind, decides whether
 * to refuse it and records it before any state changes. Operations on an existing body go through
 * body_call, which adds the world and body checks. A step simulates nothing: it only runs the
 * during_step hook, and stepping_ makes admit refuse whatever the hook calls on this host.
 */
#include "qorv_runtime_testing/fake_physics_host.h"

namespace qorv_runtime::testing {

using qorv_host_api::HostPhysicsError;
using Result = std::expected<void, HostPhysicsError>;

namespace {
PhysicsCall call_of(PhysicsCallKind kind) {
  PhysicsCall call;
  call.kind = kind;
  return call;
}

Result answer(std::optional<HostPhysicsError> error) {
  if (error) return std::unexpected(*error);
  return {};
}
}  // namespace

// The ordinal is compared with seen_, which clear_calls leaves alone. After two SetActive calls,
// nth = 3 hits the next one even if the log was cleared, while nth = 2 can no longer match.
void FakePhysicsHost::refuse(PhysicsCallKind kind, std::size_t nth, HostPhysicsError error) {
  refusals_.push_back({kind, nth, error});
}

// Counts the log, refused calls included, so clear_calls brings this back to zero although the
// ordinals in seen_ run on.
std::size_t FakePhysicsHost::count(PhysicsCallKind kind) const {
  std::size_t n = 0;
  for (const auto& call : calls_) n += call.kind == kind ? 1 : 0;
  return n;
}

std::optional<bool> FakePhysicsHost::active(std::uint32_t id) const {
  const auto it = bodies_.find(id);
  if (it == bodies_.end()) return std::nullopt;
  return it->second.active;
}

std::optional<qorv_host_api::PhysicsTransform> FakePhysicsHost::transform(std::uint32_t id) const {
  const auto it = bodies_.find(id);
  if (it == bodies_.end()) return std::nullopt;
  return it->second.transform;
}

std::optional<HostPhysicsError> FakePhysicsHost::admit(PhysicsCall call) {
  // The ordinal advances before any decision, so a refused call uses up its number too. The first
  // call of a kind gets 1, because operator[] starts a new entry at zero.
  const std::size_t nth = ++seen_[call.kind];
  std::optional<HostPhysicsError> error;
  if (stepping_) {
    ++calls_inside_step_;
    error = HostPhysicsError::HostFailure;
  }
  // A call from inside a step keeps its HostFailure, and of two refusals for the same kind and
  // ordinal the one added first wins.
  for (const Refusal& r : refusals_) {
    if (!error && r.kind == call.kind && r.nth == nth) error = r.error;
  }
  // Set only for refusals decided here. A call that later fails with BodyMissing, for example,
  // stays in the log with refused false.
  call.refused = error.has_value();
  calls_.push_back(std::move(call));
  return error;
}

std::optional<HostPhysicsError> FakePhysicsHost::body_call(PhysicsCall call) {
  // Copied out first because the call is moved into the log before the body lookup needs its id.
  const std::uint32_t id = call.id;
  if (auto error = admit(std::move(call))) return error;
  if (!world_) return HostPhysicsError::NotInitialized;
  if (!bodies_.contains(id)) return HostPhysicsError::BodyMissing;
  return std::nullopt;
}

Result FakePhysicsHost::create_physics_world(qorv_host_api::PhysicsVector3 gravity) {
  PhysicsCall call = call_of(PhysicsCallKind::CreateWorld);
  call.vector = gravity;
  if (auto error = admit(std::move(call))) return std::unexpected(*error);
  if (world_) return std::unexpected(HostPhysicsError::AlreadyInitialized);
  world_ = true;
  return {};
}

void FakePhysicsHost::destroy_physics_world() {
  // There is no return value to carry the error, so a refusal shows only in the log, and the world
  // and its bodies stay as they were.
  if (admit(call_of(PhysicsCallKind::DestroyWorld))) return;
  world_ = false;
  bodies_.clear();
}

Result FakePhysicsHost::create_physics_body(const qorv_host_api::PhysicsBodySpec& request) {
  PhysicsCall call = call_of(PhysicsCallKind::CreateBody);
  call.id = request.id;
  call.transform = request.initial_transform;
  call.shapes.assign(request.shapes.begin(), request.shapes.end());
  call.mass = request.mass;
  call.group = request.collision_group;
  call.mask = request.collision_mask;
  call.kinematic = request.kinematic;
  call.no_contact_response = request.no_contact_response;
  call.linear_damping = request.linear_damping;
  call.angular_damping = request.angular_damping;
  // Admission comes before validation, so a malformed request is still logged and counted.
  if (auto error = admit(std::move(call))) return std::unexpected(*error);
  if (!world_) return std::unexpected(HostPhysicsError::NotInitialized);
  // The order decides which error a request with several problems gets: 17 shapes under id 0 give
  // InvalidArgument, 17 shapes under an id in use give Capacity. Exactly 16 shapes pass.
  if (request.id == 0 || request.shapes.empty()) return std::unexpected(HostPhysicsError::InvalidArgument);
  if (request.shapes.size() > 16) return std::unexpected(HostPhysicsError::Capacity);
  if (bodies_.contains(request.id)) return std::unexpected(HostPhysicsError::BodyExists);
  bodies_[request.id] = Body{true, request.initial_transform};
  return {};
}

Result FakePhysicsHost::prepare_physics_body_variant(const qorv_host_api::PhysicsBodyVariantSpec& request) {
  PhysicsCall call = call_of(PhysicsCallKind::PrepareVariant);
  call.id = request.id;
  return answer(body_call(std::move(call)));
}

// The variant number is neither checked nor logged; only the body id is.
Result FakePhysicsHost::select_physics_body_variant(qorv_host_api::PhysicsBodyId id, std::uint8_t) {
  PhysicsCall call = call_of(PhysicsCallKind::SelectVariant);
  call.id = id;
  return answer(body_call(std::move(call)));
}

Result FakePhysicsHost::create_physics_heightfield(const qorv_host_api::PhysicsHeightfieldSpec& request) {
  PhysicsCall call = call_of(PhysicsCallKind::CreateHeightfield);
  call.id = request.id;
  call.group = request.collision_group;
  call.mask = request.collision_mask;
  if (auto error = admit(std::move(call))) return std::unexpected(*error);
  if (!world_) return std::unexpected(HostPhysicsError::NotInitialized);
  if (bodies_.contains(request.id)) return std::unexpected(HostPhysicsError::BodyExists);
  // A heightfield shares the id space of the bodies, counts in body_count and starts active with a
  // default transform.
  bodies_[request.id] = Body{};
  return {};
}

Result FakePhysicsHost::destroy_physics_body(qorv_host_api::PhysicsBodyId id) {
  PhysicsCall call = call_of(PhysicsCallKind::DestroyBody);
  call.id = id;
  if (auto error = body_call(std::move(call))) return std::unexpected(*error);
  bodies_.erase(id);
  return {};
}

Result FakePhysicsHost::set_physics_body_transform(qorv_host_api::PhysicsBodyId id,
                                                   const qorv_host_api::PhysicsTransform& transform) {
  PhysicsCall call = call_of(PhysicsCallKind::SetTransform);
  call.id = id;
  call.transform = transform;
  if (auto error = body_call(std::move(call))) return std::unexpected(*error);
  // body_call has proved that the id exists, so operator[] cannot insert a new body here.
  bodies_[id].transform = transform;
  return {};
}

Result FakePhysicsHost::set_physics_body_angular_velocity(qorv_host_api::PhysicsBodyId id,
                                                          qorv_host_api::PhysicsVector3 velocity) {
  PhysicsCall call = call_of(PhysicsCallKind::SetAngularVelocity);
  call.id = id;
  call.vector = velocity;
  // The velocity lives only in the log; the stored body has no field for it, and its pose does not
  // turn.
  return answer(body_call(std::move(call)));
}

Result FakePhysicsHost::set_physics_body_active(qorv_host_api::PhysicsBodyId id, bool active) {
  PhysicsCall call = call_of(PhysicsCallKind::SetActive);
  call.id = id;
  call.active = active;
  if (auto error = body_call(std::move(call))) return std::unexpected(*error);
  bodies_[id].active = active;
  return {};
}

Result FakePhysicsHost::step_physics_world(float time_step, qorv_host_api::PhysicsEventSink& sink) {
  PhysicsCall call = call_of(PhysicsCallKind::Step);
  call.time_step = time_step;
  // A step started from within during_step is refused here, so it cannot reach the code below and
  // clear stepping_ while the outer step is still running.
  if (auto error = admit(std::move(call))) return std::unexpected(*error);
  if (!world_) return std::unexpected(HostPhysicsError::NotInitialized);
  // An empty std::function would throw when called, so a step without a hook simply succeeds.
  if (during_step) {
    stepping_ = true;
    during_step(sink);
    stepping_ = false;
  }
  return {};
}

}  // namespace qorv_runtime::testing
