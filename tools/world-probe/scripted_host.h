#pragma once
// The host world-probe runs the world presentation on: log lines are printed
// as "log CATEGORY MESSAGE", preferences live in memory and every write is
// printed as "preference-write VALUE", and the display metrics and the
// presentation surface are the script's `display` size. Physics calls go to
// the world handed to `use_physics`, when one is. Every other service is
// absent.
#include <map>
#include <optional>
#include <string>

#include "null_product_host.h"
#include "output.h"

namespace world_probe {

class ScriptedHost final : public qorv_game_product_testing::NullProductHost {
 public:
  explicit ScriptedHost(Output& out) : out_(out) {}

  // Both the framebuffer and the logical window are `width` x `height`.
  void set_display(std::uint32_t width, std::uint32_t height);
  void store_preference(std::string_view key, std::string_view value) {
    preferences_.insert_or_assign(std::string(key), std::string(value));
  }
  void use_physics(qorv_host_api::PhysicsWorld& physics) { physics_ = &physics; }
  // How many preference writes the host has seen.
  std::size_t preference_writes() const { return preference_writes_; }

  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t level, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override;
  std::expected<qorv_host_api::PreferenceRead, qorv_host_api::HostResourceError> read_preference(
      std::string_view key, veva_varu::BoundedVec<std::uint8_t>& buffer) override;
  std::expected<qorv_host_api::PreferenceWrite, qorv_host_api::HostResourceError> write_preference(
      std::string_view key, std::string_view value) override;
  std::optional<qorv_host_api::DisplayMetrics> read_display_metrics() override { return display_; }
  std::optional<qorv_host_api::PresentationSurfaceSnapshot> read_presentation_surface() override {
    return surface_;
  }

  using PhysicsResult = std::expected<void, qorv_host_api::HostPhysicsError>;
  PhysicsResult create_physics_world(qorv_host_api::PhysicsVector3 gravity) override;
  void destroy_physics_world() override;
  PhysicsResult create_physics_body(const qorv_host_api::PhysicsBodySpec& request) override;
  PhysicsResult create_physics_heightfield(const qorv_host_api::PhysicsHeightfieldSpec& request) override;
  PhysicsResult set_physics_body_transform(qorv_host_api::PhysicsBodyId id,
                                           const qorv_host_api::PhysicsTransform& transform) override;
  PhysicsResult set_physics_body_angular_velocity(qorv_host_api::PhysicsBodyId id,
                                                  qorv_host_api::PhysicsVector3 velocity) override;
  PhysicsResult set_physics_body_active(qorv_host_api::PhysicsBodyId id, bool active) override;
  PhysicsResult step_physics_world(float time_step, qorv_host_api::PhysicsEventSink& sink) override;

 private:
  Output& out_;
  std::map<std::string, std::string, std::less<>> preferences_;
  std::size_t preference_writes_ = 0;
  std::optional<qorv_host_api::DisplayMetrics> display_;
  std::optional<qorv_host_api::PresentationSurfaceSnapshot> surface_;
  qorv_host_api::PhysicsWorld* physics_ = nullptr;
};

}  // namespace world_probe
