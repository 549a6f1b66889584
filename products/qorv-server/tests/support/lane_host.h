#pragma once
// A host for driving a network lane in-process: datagrams queued by the test
// (or a poll error in their place), every send recorded (or refused for a
// chosen port), a clock that moves only when told to, a counting secure
// random source, a physics world that keeps its bodies, reports no contact
// and, when asked, records or refuses the poses and switches of a body, and
// a log that keeps its lines.
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "null_product_host.h"
#include "qorv_protocol/server_config.h"

namespace server_test {

class LaneHost : public qorv_game_product_testing::NullProductHost {
 public:
  struct Incoming {
    std::vector<std::uint8_t> payload;
    std::string address = "127.0.0.1";
    std::uint16_t port = 40000;
    // In place of a datagram: what the poll reports.
    std::optional<qorv_host_api::HostNetworkError> error;
    // In place of a datagram: one the host passed over (empty, too long).
    bool skipped = false;
  };
  struct Sent {
    std::string address;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> payload;
  };
  struct Line {
    std::uint32_t level = 0;
    std::string category;
    std::string message;
  };

  std::deque<Incoming> inbox;
  std::vector<Sent> sent;
  std::vector<Line> lines;
  // Sends to this port are refused by the host.
  std::optional<std::uint16_t> refuse_sends_to;
  // The monotonic clock, and how far each reading moves it on.
  std::uint64_t now = 1'000'000'000;
  std::uint64_t step_per_reading = 0;
  std::uint8_t random_counter = 0;
  // Every log line refused with this status.
  std::optional<std::uint32_t> refuse_logs;
  // The next physics world creations refused.
  int refuse_world_creations = 0;
  std::set<std::uint32_t> bodies;
  // A body's pose (transform) or activity switch, recorded while
  // `record_body_calls` is set.
  struct BodyCall {
    std::uint32_t body = 0;
    bool transform = false;
    qorv_host_api::PhysicsTransform pose{};
    bool active = false;
  };
  bool record_body_calls = false;
  std::vector<BodyCall> body_calls;
  // This body's pose (true) or activity (false) calls are refused.
  std::optional<std::pair<std::uint32_t, bool>> refuse_body_call;

  void queue(std::span<const std::uint8_t> payload, std::uint16_t port = 40000, std::string address = "127.0.0.1") {
    inbox.push_back({std::vector<std::uint8_t>(payload.begin(), payload.end()), std::move(address), port, {}});
  }
  // `count` datagrams the host passes over.
  void queue_skipped(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) inbox.push_back({{}, "127.0.0.1", 40000, {}, true});
  }

  std::uint64_t monotonic_nanoseconds() override {
    const std::uint64_t reading = now;
    now += step_per_reading;
    return reading;
  }
  std::expected<qorv_host_api::DatagramPoll, qorv_host_api::HostNetworkError> poll_datagram(
      qorv_host_api::ReceivedDatagram& received) override {
    received.payload_length = 0;
    received.sender_port = 0;
    received.sender_address.reset();
    if (inbox.empty()) return qorv_host_api::DatagramPoll::NothingWaiting;
    Incoming next = std::move(inbox.front());
    inbox.pop_front();
    if (next.error) return std::unexpected(*next.error);
    if (next.skipped) return qorv_host_api::DatagramPoll::Skipped;
    const std::size_t length = std::min(next.payload.size(), received.payload_buffer.size());
    if (length > 0) std::memcpy(received.payload_buffer.data(), next.payload.data(), length);
    received.payload_length = length;
    received.sender_port = next.port;
    received.sender_address = qorv_host_api::NetworkAddress::try_new(next.address);
    return qorv_host_api::DatagramPoll::Received;
  }
  std::expected<void, qorv_host_api::HostNetworkError> send_datagram(const qorv_host_api::DatagramEndpoint& endpoint,
                                                                     std::span<const std::uint8_t> payload) override {
    if (refuse_sends_to == endpoint.port()) {
      return std::unexpected(qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::HostRejected, -9});
    }
    sent.push_back({std::string(endpoint.address().as_str()), endpoint.port(),
                    std::vector<std::uint8_t>(payload.begin(), payload.end())});
    return {};
  }
  std::expected<void, qorv_host_api::HostNetworkError> secure_random(std::span<std::uint8_t> buffer) override {
    for (auto& byte : buffer) byte = ++random_counter;
    return {};
  }
  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t level, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override {
    if (refuse_logs) {
      return std::unexpected(qorv_host_api::HostLogError{qorv_host_api::HostLogError::Kind::HostRejected, *refuse_logs});
    }
    lines.push_back({level, std::string(category), std::string(message.as_str())});
    return {};
  }
  std::expected<void, qorv_host_api::HostPhysicsError> create_physics_world(qorv_host_api::PhysicsVector3) override {
    if (refuse_world_creations > 0) {
      --refuse_world_creations;
      return std::unexpected(qorv_host_api::HostPhysicsError::HostFailure);
    }
    return {};
  }
  void destroy_physics_world() override { bodies.clear(); }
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
      const qorv_host_api::PhysicsBodyVariantSpec&) override {
    return {};
  }
  std::expected<void, qorv_host_api::HostPhysicsError> select_physics_body_variant(qorv_host_api::PhysicsBodyId,
                                                                                   std::uint8_t) override {
    return {};
  }
  std::expected<void, qorv_host_api::HostPhysicsError> destroy_physics_body(qorv_host_api::PhysicsBodyId id) override {
    bodies.erase(id);
    return {};
  }
  std::expected<void, qorv_host_api::HostPhysicsError> set_physics_body_angular_velocity(
      qorv_host_api::PhysicsBodyId, qorv_host_api::PhysicsVector3) override {
    return {};
  }
  std::expected<void, qorv_host_api::HostPhysicsError> step_physics_world(float,
                                                                          qorv_host_api::PhysicsEventSink&) override {
    return {};
  }
  std::expected<void, qorv_host_api::HostPhysicsError> set_physics_body_transform(
      qorv_host_api::PhysicsBodyId id, const qorv_host_api::PhysicsTransform& transform) override {
    return body_call({id, true, transform, false});
  }
  std::expected<void, qorv_host_api::HostPhysicsError> set_physics_body_active(qorv_host_api::PhysicsBodyId id,
                                                                               bool active) override {
    return body_call({id, false, {}, active});
  }

  // The server configurations sent to `port`, decoded, in order.
  std::vector<qorv_protocol::ServerConfig> configs_to(std::uint16_t port) const {
    std::vector<qorv_protocol::ServerConfig> out;
    for (const auto& datagram : sent) {
      if (datagram.port != port) continue;
      if (auto config = qorv_protocol::ServerConfigPacketCodec::decode(datagram.payload)) out.push_back(*config);
    }
    return out;
  }

  // The messages written under `category`, in order.
  std::vector<std::string> messages(std::string_view category = "network") const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      if (line.category == category) out.push_back(line.message);
    }
    return out;
  }
  std::expected<void, qorv_host_api::HostPhysicsError> body_call(const BodyCall& call) {
    if (record_body_calls) body_calls.push_back(call);
    if (refuse_body_call && refuse_body_call->first == call.body && refuse_body_call->second == call.transform) {
      return std::unexpected(qorv_host_api::HostPhysicsError::HostFailure);
    }
    return {};
  }
  bool logged(std::string_view text) const {
    for (const auto& line : lines) {
      if (line.message == text) return true;
    }
    return false;
  }
};

}  // namespace server_test
