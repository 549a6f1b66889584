/*
 * Answers an authority's host calls from memory and from a real physics world, so that a test can
 * steer and observe its preparation. The constructor loads the arena document once, and later
 * resource reads copy from those bytes, while the manifest comes from data embedded in the
 * runtime. Transport calls open nothing and are merely recorded. Physics calls go straight to the
 * Halvex member, apart from world creation, which can be refused first, and destruction, which is
 * also counted.
 */
#pragma once
// The host an in-client authority is prepared on in-process: the lane host's
// datagrams, clock, random source and log, the runtime arena document and
// the shipped ship manifest read from the checkout, a transport whose
// opening can be refused and whose shutdowns are counted, and a real Bullet
// world inside Halvex for the physics.
#include <optional>
#include <string>
#include <vector>

#include "lane_host.h"
#include "qorv_runtime/shipping_collision_contract.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"

namespace server_test {

// The switches are public data read at the moment of each call, so a test may change them between
// two calls on the same host.
class AuthorityHost : public LaneHost {
 public:
  // If the document can't be opened, the bytes stay empty and arena reads answer Absent, just as
  // when a test clears them.
  AuthorityHost() {
    const std::string path = qorv_runtime::testing::source_path("assets/maps/rift-crucible.runtime-arena.json");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
      char buffer[65536];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) arena.insert(arena.end(), buffer, buffer + n);
      std::fclose(file);
    }
  }

  // The bytes every game-arena locator reads; empty: the resource is absent.
  std::vector<std::uint8_t> arena;
  // Takes precedence over the bytes: while it is set, an arena read fails even if the document was
  // loaded. Other kinds of resource still answer Absent.
  std::optional<qorv_host_api::HostResourceError> arena_error;
  // One entry per resource read in call order, including kinds that are then answered Absent; a
  // request without a locator adds an empty string.
  std::vector<std::string> arena_reads;
  // When false, the manifest is reported Absent, as any other kind of content is.
  bool ship_manifest = true;
  // The transport's opening refused with this error.
  std::optional<qorv_host_api::HostNetworkError> refuse_transport;
  // Each opening asked for: bind address and port.
  std::vector<std::pair<std::string, std::uint16_t>> transports;
  // Counts calls, whether or not an opening was asked for or accepted before.
  int transport_shutdowns = 0;
  int world_destructions = 0;

  std::expected<qorv_host_api::ResourceRead, qorv_host_api::HostResourceError> read_resource(
      const qorv_host_api::HostResourceRequest& request, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    // Cleared before any early return, so a failed or absent read leaves no bytes of an earlier
    // one behind.
    buffer.clear();
    arena_reads.push_back(request.locator ? std::string(request.locator->as_str()) : std::string());
    if (request.kind != 12) return qorv_host_api::ResourceRead::Absent;
    if (arena_error) return std::unexpected(*arena_error);
    if (arena.empty()) return qorv_host_api::ResourceRead::Absent;
    for (const auto byte : arena) (void)buffer.push(byte);
    return qorv_host_api::ResourceRead::Read;
  }
  std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    buffer.clear();
    if (kind != 3 || !ship_manifest) return qorv_host_api::ContentRead::Absent;
    for (const auto byte : qorv_runtime::shipping_collision_contract::embedded_ship_manifest()) (void)buffer.push(byte);
    return qorv_host_api::ContentRead::Found;
  }
  std::expected<void, qorv_host_api::HostNetworkError> initialize_transport(
      const qorv_host_api::TransportConfiguration& configuration) override {
    // Recorded before the refusal is looked at, so refused attempts are listed too. A missing bind
    // address is stored as an empty string. The refusal isn't used up: openings keep failing until
    // the test resets it.
    transports.emplace_back(std::string(configuration.bind_address.value_or("")), configuration.bind_port);
    if (refuse_transport) return std::unexpected(*refuse_transport);
    return {};
  }
  void shutdown_transport() override { ++transport_shutdowns; }

  // --- Physics, in Halvex ---
  std::expected<void, qorv_host_api::HostPhysicsError> create_physics_world(qorv_host_api::PhysicsVector3 gravity) override {
    // Works as a countdown: with 2, the first two creations fail without reaching Halvex and the
    // third creates the world. This lets a test cover a retry as well as a lasting failure.
    if (refuse_world_creations > 0) {
      --refuse_world_creations;
      return std::unexpected(qorv_host_api::HostPhysicsError::HostFailure);
    }
    return halvex.physics().create_physics_world(gravity);
  }
  void destroy_physics_world() override {
    // Counted on each call, before forwarding, so a repeated destruction shows up as a higher
    // number.
    ++world_destructions;
    halvex.physics().destroy_physics_world();
  }
  // This and the body calls below pass their arguments and results through unchanged, so errors a
  // test sees from them come from Halvex itself.
  std::expected<void, qorv_host_api::HostPhysicsError> create_physics_body(
      const qorv_host_api::PhysicsBodySpec& request) override {
    return halvex.physics().create_physics_body(request);
  }
  std::expected<void, qorv_host_api::HostPhysicsError> prepare_physics_body_variant(
      const qorv_host_api::PhysicsBodyVariantSpec& request) override {
    return halvex.physics().prepare_physics_body_variant(request);
  }
  std::expected<void, qorv_host_api::HostPhysicsError> select_physics_body_variant(qorv_host_api::PhysicsBodyId id,
                                                                                   std::uint8_t variant) override {
    return halvex.physics().select_physics_body_variant(id, variant);
  }
  std::expected<void, qorv_host_api::HostPhysicsError> create_physics_heightfield(
      const qorv_host_api::PhysicsHeightfieldSpec& request) override {
    return halvex.physics().create_physics_heightfield(request);
  }
  std::expected<void, qorv_host_api::HostPhysicsError> destroy_physics_body(qorv_host_api::PhysicsBodyId id) override {
    return halvex.physics().destroy_physics_body(id);
  }
  std::expected<void, qorv_host_api::HostPhysicsError> set_physics_body_transform(
      qorv_host_api::PhysicsBodyId id, const qorv_host_api::PhysicsTransform& transform) override {
    return halvex.physics().set_physics_body_transform(id, transform);
  }
  std::expected<void, qorv_host_api::HostPhysicsError> set_physics_body_angular_velocity(
      qorv_host_api::PhysicsBodyId id, qorv_host_api::PhysicsVector3 velocity) override {
    return halvex.physics().set_physics_body_angular_velocity(id, velocity);
  }
  std::expected<void, qorv_host_api::HostPhysicsError> set_physics_body_active(qorv_host_api::PhysicsBodyId id,
                                                                               bool active) override {
    return halvex.physics().set_physics_body_active(id, active);
  }
  // Events go from Halvex directly into the caller's sink; this host keeps no copy of them.
  std::expected<void, qorv_host_api::HostPhysicsError> step_physics_world(
      float time_step, qorv_host_api::PhysicsEventSink& sink) override {
    return halvex.physics().step_physics_world(time_step, sink);
  }

  // Held by value, so the object behind the physics calls lives as long as this host and isn't
  // shared with another one.
  qorv_runtime::testing::HalvexHost halvex;
};

}  // namespace server_test
