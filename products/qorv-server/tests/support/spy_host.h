#pragma once
// A host for the server application's tests: no service but the ones the
// application uses, each recording what it was asked. Content items come
// from memory, the clock reads from a script, the physics world only keeps
// its bodies (with their activity), counts its steps, reports no contact and
// may refuse to switch a body off or to move one.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "null_product_host.h"
#include "server_fixtures.h"

namespace server_test {

class SpyHost final : public qorv_game_product_testing::NullProductHost {
 public:
  // Content items by kind.
  std::map<std::uint32_t, std::string> content;
  // Readings of the monotonic clock, in order; 0 once they run out.
  std::deque<std::uint64_t> clock;
  // A body whose switching off is refused.
  std::optional<std::uint32_t> refuse_inactive_body;
  // A body whose transform is refused.
  std::optional<std::uint32_t> refuse_transform_body;
  // With `record_transforms`, the body of every transform asked for, refused
  // or not, in order (off by default: recording allocates).
  bool record_transforms = false;
  std::vector<std::uint32_t> transform_calls;

  // With `random`, a secure random source of counting bytes (a listening
  // server draws its instance id); without, none.
  bool random = false;
  std::uint8_t random_counter = 0;

  // With `exit_service`, the host takes a request to end the application;
  // every request is counted either way.
  bool exit_service = false;
  int exit_requests = 0;

  std::vector<LogLine> lines;
  int physics_worlds_created = 0;
  int physics_worlds_destroyed = 0;
  int physics_steps = 0;
  int secrets_cleansed = 0;
  int transports_shut_down = 0;
  std::set<std::uint32_t> bodies;
  std::set<std::uint32_t> inactive_bodies;

  std::uint64_t monotonic_nanoseconds() override {
    if (clock.empty()) return 0;
    const std::uint64_t now = clock.front();
    clock.pop_front();
    return now;
  }
  std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    buffer.clear();
    const auto found = content.find(kind);
    if (found == content.end()) return qorv_host_api::ContentRead::Absent;
    if (found->second.size() > buffer.capacity()) {
      return std::unexpected(qorv_host_api::HostContentError{qorv_host_api::HostContentError::Kind::Capacity,
                                                             buffer.capacity(), found->second.size(), 0});
    }
    for (const char c : found->second) (void)buffer.push(static_cast<std::uint8_t>(c));
    return qorv_host_api::ContentRead::Found;
  }
  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t level, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override {
    lines.push_back({level, std::string(category), std::string(message.as_str())});
    return {};
  }
  std::expected<void, qorv_host_api::HostNetworkError> secure_random(std::span<std::uint8_t> buffer) override {
    if (!random) return NullProductHost::secure_random(buffer);
    for (auto& byte : buffer) byte = ++random_counter;
    return {};
  }
  void shutdown_transport() override { ++transports_shut_down; }
  bool request_exit() override {
    ++exit_requests;
    return exit_service;
  }
  void cleanse_secret(std::span<std::uint8_t> buffer) override {
    ++secrets_cleansed;
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  }
  std::expected<void, qorv_host_api::HostPhysicsError> create_physics_world(qorv_host_api::PhysicsVector3) override {
    ++physics_worlds_created;
    return {};
  }
  void destroy_physics_world() override {
    ++physics_worlds_destroyed;
    bodies.clear();
    inactive_bodies.clear();
  }
  std::expected<void, qorv_host_api::HostPhysicsError> create_physics_body(
      const qorv_host_api::PhysicsBodySpec& request) override {
    bodies.insert(request.id);
    return {};
  }
  std::expected<void, qorv_host_api::HostPhysicsError> create_physics_heightfield(
      const qorv_host_api::PhysicsHeightfieldSpec& request) override {
    bodies.insert(request.id);
    return {};
  }
  std::expected<void, qorv_host_api::HostPhysicsError> prepare_physics_body_variant(
      const qorv_host_api::PhysicsBodyVariantSpec& request) override {
    if (!bodies.contains(request.id)) return std::unexpected(qorv_host_api::HostPhysicsError::BodyMissing);
    return {};
  }
  std::expected<void, qorv_host_api::HostPhysicsError> select_physics_body_variant(qorv_host_api::PhysicsBodyId id,
                                                                                   std::uint8_t) override {
    if (!bodies.contains(id)) return std::unexpected(qorv_host_api::HostPhysicsError::BodyMissing);
    return {};
  }
  std::expected<void, qorv_host_api::HostPhysicsError> destroy_physics_body(qorv_host_api::PhysicsBodyId id) override {
    if (bodies.erase(id) == 0) return std::unexpected(qorv_host_api::HostPhysicsError::BodyMissing);
    inactive_bodies.erase(id);
    return {};
  }
  std::expected<void, qorv_host_api::HostPhysicsError> set_physics_body_angular_velocity(
      qorv_host_api::PhysicsBodyId id, qorv_host_api::PhysicsVector3) override {
    if (!bodies.contains(id)) return std::unexpected(qorv_host_api::HostPhysicsError::BodyMissing);
    return {};
  }
  std::expected<void, qorv_host_api::HostPhysicsError> step_physics_world(float,
                                                                          qorv_host_api::PhysicsEventSink&) override {
    ++physics_steps;
    return {};
  }
  std::expected<void, qorv_host_api::HostPhysicsError> set_physics_body_transform(
      qorv_host_api::PhysicsBodyId id, const qorv_host_api::PhysicsTransform&) override {
    if (record_transforms) transform_calls.push_back(id);
    if (!bodies.contains(id)) return std::unexpected(qorv_host_api::HostPhysicsError::BodyMissing);
    if (refuse_transform_body == id) return std::unexpected(qorv_host_api::HostPhysicsError::HostFailure);
    return {};
  }
  std::expected<void, qorv_host_api::HostPhysicsError> set_physics_body_active(qorv_host_api::PhysicsBodyId id,
                                                                               bool active) override {
    if (!bodies.contains(id)) return std::unexpected(qorv_host_api::HostPhysicsError::BodyMissing);
    if (!active && refuse_inactive_body == id) return std::unexpected(qorv_host_api::HostPhysicsError::HostFailure);
    if (active) {
      if (auto node = inactive_bodies.extract(id)) spare_nodes_.push_back(std::move(node));
    } else if (!inactive_bodies.contains(id)) {
      if (spare_nodes_.empty()) {
        inactive_bodies.insert(id);
      } else {
        auto node = std::move(spare_nodes_.back());
        spare_nodes_.pop_back();
        node.value() = id;
        inactive_bodies.insert(std::move(node));
      }
    }
    return {};
  }

 private:
  // The record of switched-off bodies keeps the nodes of bodies switched back
  // on, so that a ship destroyed and respawned in a running match costs the
  // spy no allocation: the runtime's ticks are measured allocation-free with
  // this host.
  std::vector<std::set<std::uint32_t>::node_type> spare_nodes_ = [] {
    std::vector<std::set<std::uint32_t>::node_type> nodes;
    nodes.reserve(256);
    return nodes;
  }();
};

}  // namespace server_test
