/*
 * Answers host calls from state held in memory: display metrics, a surface, a preference store and
 * an optional physics world. Log messages and preference writes are also printed through `out_`,
 * so they appear in the output in the order of the calls. Physics calls are forwarded to physics_
 * when it is set; without it, those that return a result answer one fixed error.
 */
#include "scripted_host.h"

namespace world_probe {

namespace host_api = qorv_host_api;

// Sets both snapshots together, so metrics and surface agree on the size after each call. The
// surface is built anew, so its other fields go back to their defaults.
void ScriptedHost::set_display(std::uint32_t width, std::uint32_t height) {
  display_ = host_api::DisplayMetrics{width, height, width, height};
  host_api::PresentationSurfaceSnapshot surface;
  surface.pixel_width = width;
  surface.pixel_height = height;
  surface.camera_forward = {0.0f, 0.0f, 1.0f};
  surface_ = surface;
}

// The first argument is ignored and does not show in the printed line. The call reports success in
// every case.
std::expected<void, host_api::HostLogError> ScriptedHost::write_log(std::uint32_t, std::string_view category,
                                                                    host_api::HostLogMessage message) {
  out_.line("log " + std::string(category) + " " + std::string(message.as_str()));
  return {};
}

std::expected<host_api::PreferenceRead, host_api::HostResourceError> ScriptedHost::read_preference(
    std::string_view key, veva_varu::BoundedVec<std::uint8_t>& buffer) {
  // Cleared first, so a missing key or a capacity error leaves the buffer empty instead of holding
  // bytes from an earlier read.
  buffer.clear();
  const auto it = preferences_.find(key);
  if (it == preferences_.end()) return host_api::PreferenceRead::Missing;
  // A value that does not fit is refused whole, not cut short: with capacity 4 and a value of 5
  // bytes, the error carries 4 and 5. Past this check, push has room for each byte.
  if (it->second.size() > buffer.capacity()) {
    return std::unexpected(
        host_api::HostResourceError{host_api::HostResourceError::Kind::Capacity, buffer.capacity(), it->second.size()});
  }
  for (const char c : it->second) (void)buffer.push(static_cast<std::uint8_t>(c));
  return host_api::PreferenceRead::Found;
}

std::expected<host_api::PreferenceWrite, host_api::HostResourceError> ScriptedHost::write_preference(
    std::string_view key, std::string_view value) {
  // Counted and printed before the comparison, so a write that changes nothing still shows in
  // both.
  ++preference_writes_;
  out_.line("preference-write " + std::string(value));
  const auto it = preferences_.find(key);
  // A key not stored yet counts as written even when its value is empty.
  if (it != preferences_.end() && it->second == value) return host_api::PreferenceWrite::Unchanged;
  store_preference(key, value);
  return host_api::PreferenceWrite::Written;
}

// ---- physics: the world handed over, or none ----

namespace {
constexpr auto kNoPhysics = host_api::HostPhysicsError::Unavailable;
}

ScriptedHost::PhysicsResult ScriptedHost::create_physics_world(host_api::PhysicsVector3 gravity) {
  if (physics_ == nullptr) return std::unexpected(kNoPhysics);
  return physics_->create_physics_world(gravity);
}

void ScriptedHost::destroy_physics_world() {
  // There is no result to carry an error, so without a world the call does nothing.
  if (physics_ != nullptr) physics_->destroy_physics_world();
}

ScriptedHost::PhysicsResult ScriptedHost::create_physics_body(const host_api::PhysicsBodySpec& request) {
  if (physics_ == nullptr) return std::unexpected(kNoPhysics);
  return physics_->create_physics_body(request);
}

ScriptedHost::PhysicsResult ScriptedHost::create_physics_heightfield(const host_api::PhysicsHeightfieldSpec& request) {
  if (physics_ == nullptr) return std::unexpected(kNoPhysics);
  return physics_->create_physics_heightfield(request);
}

ScriptedHost::PhysicsResult ScriptedHost::set_physics_body_transform(host_api::PhysicsBodyId id,
                                                                     const host_api::PhysicsTransform& transform) {
  if (physics_ == nullptr) return std::unexpected(kNoPhysics);
  return physics_->set_physics_body_transform(id, transform);
}

ScriptedHost::PhysicsResult ScriptedHost::set_physics_body_angular_velocity(host_api::PhysicsBodyId id,
                                                                            host_api::PhysicsVector3 velocity) {
  if (physics_ == nullptr) return std::unexpected(kNoPhysics);
  return physics_->set_physics_body_angular_velocity(id, velocity);
}

ScriptedHost::PhysicsResult ScriptedHost::set_physics_body_active(host_api::PhysicsBodyId id, bool active) {
  if (physics_ == nullptr) return std::unexpected(kNoPhysics);
  return physics_->set_physics_body_active(id, active);
}

ScriptedHost::PhysicsResult ScriptedHost::step_physics_world(float time_step, host_api::PhysicsEventSink& sink) {
  // Without a world the sink is left untouched and only the error comes back.
  if (physics_ == nullptr) return std::unexpected(kNoPhysics);
  return physics_->step_physics_world(time_step, sink);
}

}  // namespace world_probe
