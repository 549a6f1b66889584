#pragma once
// The official lane in-process, as start-up builds it: a real QorvRuntime
// match on rift-crucible (physics kept by the lane host), the admission
// record with its real join-ticket authority and handshake guard, a receive
// pump answering with the active configuration, the battle-result authority
// (with an outbox in a temporary directory, or disabled), a rotation of one
// or two maps (the second a copy of rift-crucible under its own arena id)
// and the active server configuration. Clients join through the pump with
// real hellos (challenge, admission, bootstrap opened with their own keys)
// and then send sealed map statuses, inputs and lobby commands; every
// datagram goes through the host's queue and every line into its log.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "handshake_lane.h"
#include "official_lane_bench.h"
#include "official_pump_lane.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/input_packet_codec.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/battle_result_outbox_runtime.h"
#include "qorv_server/battle_result_round.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/community_security.h"
#include "qorv_server/official_runtime.h"
#include "qorv_server/server_admission.h"
#include "qorv_server/source_admission.h"
#include "sealing_lane_host.h"
#include "server_fixtures.h"

namespace official_runtime_lane {

namespace qs = qorv_server::session;
namespace qp = qorv_protocol;
namespace orun = qorv_server::official_runtime;
namespace maps_ns = qorv_server::community_maps;
using session_test::Bytes;

// The lane host with a wall clock the test sets (the battle-result round
// reads it); everything else as SealingLaneHost.
class RuntimeLaneHost : public server_test::SealingLaneHost {
 public:
  std::expected<std::uint64_t, qorv_host_api::HostTimeError> wall =
      static_cast<std::uint64_t>(official_lane_bench::kNow + 1);
  std::expected<std::uint64_t, qorv_host_api::HostTimeError> unix_seconds() override { return wall; }
};

struct LaneSetup {
  std::uint8_t players_per_team = 1;
  bool outbox = false;      // results on, into a temporary directory
  bool second_map = false;  // the rotation holds a copy of rift-crucible too
  orun::OfficialRuntimeSetup runtime{};
  qorv_simulation::MatchRules rules = qorv_simulation::kDefaultMatchRules;  // the rules its match runs by
};

// The arena id of the second map.
inline constexpr std::string_view kSecondArena = "rift-crucible-copy";

// A joined client: the hello side (its keys from the bootstrap) and the
// sealing side (its session keys, counter and message sequence).
struct LaneClient {
  std::unique_ptr<handshake_lane::Client> hello;
  official_pump_lane::Client session;
  std::uint16_t port() const { return session.port; }
  std::string_view address() const { return official_pump_lane::address_of(session.peer.source); }
};

// The map entry of `arena`, offered as a preinstalled map.
inline maps_ns::VerifiedCommunityServerMap verified_map(std::string id, const qorv_arena_data::PreparedArena& arena) {
  return {.id = std::move(id),
          .file = arena.arena_id + ".runtime-arena.json",
          .arena_id = arena.arena_id,
          .gameplay_sha256 = arena.source_gameplay_sha256,
          .artifact_sha256 = arena.artifact_sha256,
          .schema_version = arena.schema_version,
          .offer = *maps_ns::preinstalled_map_offer(arena, arena.artifact_sha256)};
}

class RuntimeLane {
 public:
  explicit RuntimeLane(const LaneSetup& setup = {})
      : maps(initial_maps(setup)), policy(initial_policy(setup, maps)), setup_(setup) {
    host.now = handshake_lane::kAdmittedAt + 1'000'000'000;
    const auto& arena = qorv_runtime::testing::rift_crucible();
    auto started = qorv_runtime::testing::RuntimeMatch::start(arena, qorv_runtime::testing::default_ship(), host,
                                                              {.players_per_team = setup.players_per_team, .rules = setup.rules});
    if (!started) throw std::runtime_error(started.error());
    match = std::move(*started);
    auto pump = qs::OfficialReceivePump::try_with_source_policy(
        qorv_server::source_admission::kSourceAdmissionPolicy,
        *qs::PartySlotInventory::for_players_per_team(setup.players_per_team),
        qorv_server::server_admission::official_configuration_template(policy));
    if (!pump) throw std::runtime_error("the lane's receive pump did not start");

    std::unique_ptr<qorv_server::battle_result_outbox_runtime::BattleResultOutboxRuntime> outbox;
    if (setup.outbox) {
      std::string pattern = (std::filesystem::temp_directory_path() / "official-lane-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
      outbox_directory = pattern;
      outbox = std::make_unique<qorv_server::battle_result_outbox_runtime::BattleResultOutboxRuntime>(pattern);
    }
    auto configuration = qorv_server::battle_result_round::BattleResultConfiguration::build(
        server_test::fixture_config(), arena.arena_id, arena.source_gameplay_sha256);
    if (!configuration) throw std::runtime_error(qorv_server::battle_result_round::message(configuration.error()));
    lane = std::make_unique<orun::OfficialServerRuntime>(
        std::move(*pump),
        qorv_server::battle_result_round::OfficialBattleResultAuthority(std::move(*configuration), std::move(outbox)),
        setup.runtime);
  }
  // rift-crucible in play, then (second_map) its copy.
  static maps_ns::VerifiedCommunityServerMaps initial_maps(const LaneSetup& setup) {
    const auto& arena = qorv_runtime::testing::rift_crucible();
    maps_ns::VerifiedCommunityServerMaps maps;
    maps.maps.push_back(verified_map("rift-crucible", arena));
    maps.arenas.emplace_back();  // in play: the runtime holds it
    maps.rotation.push_back(0);
    if (setup.second_map) {
      qorv_arena_data::PreparedArena copy = arena;
      copy.arena_id = std::string(kSecondArena);
      maps.maps.push_back(verified_map("rift-crucible-copy", copy));
      maps.arenas.emplace_back(std::move(copy));
      maps.rotation.push_back(1);
    }
    return maps;
  }
  static qorv_server::server_admission::ServerConfigurationPolicy initial_policy(
      const LaneSetup& setup, const maps_ns::VerifiedCommunityServerMaps& maps) {
    return *qorv_server::server_admission::ServerConfigurationPolicy::try_local("Official Lane",
                                                                              setup.players_per_team,
                                                                              maps.maps[0].offer);
  }

  RuntimeLane(const RuntimeLane&) = delete;
  ~RuntimeLane() {
    lane.reset();
    clients.clear();
    handshakes.reset();
    if (!outbox_directory.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(outbox_directory, ignored);
    }
  }

  // One update of `delta` seconds.
  std::expected<void, orun::OfficialServerRuntimeUpdateError> update(float delta = 0.0f) {
    return lane->update(host, *handshakes->admission, runtime(), delta, maps, policy);
  }
  // An update that must succeed.
  void step(float delta = 0.0f) {
    const auto updated = update(delta);
    EXPECT_TRUE(updated) << (updated ? "" : updated.error().text);
  }

  qorv_runtime::QorvRuntime& runtime() { return match->runtime(); }
  qorv_server::community_security::OfficialCommunityServerSecurity& security() { return *handshakes->admission; }
  qs::OfficialServerSessions& sessions() { return handshakes->admission->sessions; }

  // Client `n` joins through the pump (hello, challenge, hello with the
  // cookie), each hello taken by an update of delta 0; it opens its
  // bootstrap. Its map is not admitted yet.
  LaneClient& join(int n) {
    auto hello = std::make_unique<handshake_lane::Client>(*handshakes, n);
    const std::string address(official_pump_lane::address_of(hello->source));
    const std::size_t before = host.sent.size();
    host.queue(hello->hello(), hello->source.port, address);
    step();
    bool challenged = false;
    for (std::size_t i = before; i < host.sent.size() && !challenged; ++i) {
      if (host.sent[i].port == hello->source.port) challenged = hello->take_challenge(host.sent[i].payload);
    }
    EXPECT_TRUE(challenged) << "client " << n << " was not challenged";
    const std::size_t answered = host.sent.size();
    host.queue(hello->hello(), hello->source.port, address);
    step();
    bool opened = false;
    for (std::size_t i = answered; i < host.sent.size() && !opened; ++i) {
      if (host.sent[i].port == hello->source.port) opened = hello->open_bootstrap(host.sent[i].payload).has_value();
    }
    EXPECT_TRUE(opened) << "client " << n << " got no bootstrap";
    qs::OfficialPeerSnapshot peer{};
    for (const auto& entry : sessions().peers().entries()) {
      if (!entry.vacant() && entry.source == hello->source) peer = entry;
    }
    EXPECT_FALSE(peer.vacant()) << "client " << n << " holds no session";
    clients.push_back(LaneClient{std::move(hello), official_pump_lane::client_of(security(), peer)});
    return clients.back();
  }
  // One hello of `hello` taken by the lane's receive pump alone, at the
  // host's time (the runtime's update does not see it); the response the
  // pump routed for it, none when it was dropped. The client takes a
  // challenge or opens a bootstrap sent back to it.
  std::optional<handshake_lane::response::OfficialHandshakeResponse> pump_hello(handshake_lane::Client& hello) {
    const std::size_t before = host.sent.size();
    host.queue(hello.hello(), hello.source.port, std::string(official_pump_lane::address_of(hello.source)));
    const auto pumped = lane->pump->pump(host, security(), qs::SessionSeconds{});
    EXPECT_TRUE(pumped) << (pumped ? "" : qs::message(pumped.error()));
    if (!pumped) return std::nullopt;
    std::optional<handshake_lane::response::OfficialHandshakeResponse> routed;
    for (const auto& event : pumped->get().events()) {
      if (const auto* handshake = std::get_if<handshake_lane::router::RoutedHandshake>(&event)) {
        routed = handshake->response;
      }
    }
    for (std::size_t i = before; i < host.sent.size(); ++i) {
      if (host.sent[i].port != hello.source.port) continue;
      if (!hello.open_bootstrap(host.sent[i].payload)) hello.take_challenge(host.sent[i].payload);
    }
    return routed;
  }
  // `hello`'s hello, and again with the cookie when challenged, each taken
  // by the pump alone; the response to the last.
  std::optional<handshake_lane::response::OfficialHandshakeResponse> pump_handshake(handshake_lane::Client& hello) {
    auto routed = pump_hello(hello);
    if (routed && routed->sent() && routed->sent_kind == handshake_lane::response::sent_kind::kAddressChallenge) {
      routed = pump_hello(hello);
    }
    return routed;
  }
  // `client` comes back under its session's token with a new key pair and
  // nonce, as the game's client does after a time-out: its handshake
  // through the pump (the hello numbered after its last message, or the
  // server takes it for a replay). On a bootstrap the client opens it and
  // takes the re-keyed session's keys.
  std::optional<handshake_lane::response::OfficialHandshakeResponse> reconnect(LaneClient& client) {
    handshake_lane::Client& hello = *client.hello;
    hello.next_handshake();
    hello.use_token();
    hello.sequence = ++client.session.sequence;
    const auto routed = pump_handshake(hello);
    if (routed && routed->sent_kind == handshake_lane::response::sent_kind::kReconnected) {
      const auto* peer = sessions().peers().find(routed->generation, routed->slot);
      EXPECT_NE(peer, nullptr);
      if (peer != nullptr) {
        const std::uint32_t sequence = client.session.sequence;
        client.session = official_pump_lane::client_of(security(), *peer);
        client.session.sequence = sequence;
      }
    }
    return routed;
  }

  // Client `n` joins and has its map admitted (a "verified" status for the
  // offered map, taken by an update of delta 0).
  LaneClient& join_with_map(int n) {
    LaneClient& client = join(n);
    send_map_status(client);
    step();
    return client;
  }

  // Queues the client's sealed messages; the next update's pump takes them.
  void send(LaneClient& client, std::span<const std::uint8_t> plaintext) {
    host.queue(official_pump_lane::seal(host.real, client.session, plaintext), client.port(),
               std::string(client.address()));
  }
  void send_control(LaneClient& client, qp::ClientControlPacket::Body body) {
    auto& c = client.session;
    send(client, official_pump_lane::encoded(official_pump_lane::control(c, ++c.sequence, std::move(body))));
  }
  // A status naming the active offer's map.
  void send_map_status(LaneClient& client) {
    const auto& offer = policy.map_offer.fields();
    send_control(client, qp::ClientControlPacket::MapStatus{.gameplay_digest = offer.gameplay_digest,
                                                            .artifact_digest = offer.artifact_digest});
  }
  void send_heartbeat(LaneClient& client) { send_control(client, qp::ClientControlPacket::Heartbeat{}); }
  void send_lobby(LaneClient& client, qp::ClientControlPacket::LobbyCommand command) {
    send_control(client, std::move(command));
  }
  void send_ready(LaneClient& client, bool ready = true) { send_lobby(client, {.ready = ready}); }
  // Input frames (1..4, ticks strictly rising) as one sealed input message.
  void send_input(LaneClient& client, std::span<const qp::InputFrame> frames) {
    auto& c = client.session;
    const qp::InputMessage input{++c.sequence, c.token, *qp::InputCommand::try_new(c.client_id, frames, 0)};
    send(client, official_pump_lane::bytes_of(qp::InputPacketCodec::encode(input)->bytes()));
  }
  void send_input(LaneClient& client, std::uint64_t tick, const qp::ControlState& controls = {}) {
    const qp::InputFrame frame{.tick = tick, .controls = controls};
    send_input(client, std::span(&frame, 1));
  }

  // The messages written under `category`, in order.
  std::vector<std::string> lines(std::string_view category) const { return host.messages(category); }
  bool logged(std::string_view text) const { return host.logged(text); }

  // Built first, gone last: the physics world the match lives in.
  RuntimeLaneHost host;
  // The admission record (session table, guard, ticket authority).
  std::unique_ptr<handshake_lane::Lane> handshakes = std::make_unique<handshake_lane::Lane>();
  std::unique_ptr<qorv_runtime::testing::RuntimeMatch> match;
  maps_ns::VerifiedCommunityServerMaps maps;
  qorv_server::server_admission::ServerConfigurationPolicy policy;
  std::string outbox_directory;  // empty without an outbox
  std::unique_ptr<orun::OfficialServerRuntime> lane;
  std::deque<LaneClient> clients;  // stable references

 private:
  LaneSetup setup_;
};

// A test over one lane: once it is gone, no secret-holding value may have
// been dropped unretired.
class RuntimeLaneTest : public ::testing::Test {
 protected:
  session_test::UnretiredSecretWatch unretired;
  std::unique_ptr<RuntimeLane> lane;

  RuntimeLane& start(const LaneSetup& setup = {}) {
    lane.reset();
    lane = std::make_unique<RuntimeLane>(setup);
    return *lane;
  }
  void TearDown() override {
    lane.reset();
    EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty());
  }
};

}  // namespace official_runtime_lane
