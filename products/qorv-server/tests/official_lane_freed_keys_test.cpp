// The official lane in-process (a real match, clients joined through the
// receive pump with real hellos, sealed traffic both ways, a battle result
// into a real outbox) through a round and its shutdown, under a freed-memory
// scan: no block the lane frees, while it plays or as it goes away, still
// holds a session key or the join-ticket key.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "official_runtime_lane.h"
#include "qorv_testing/freed_memory_scan.h"

namespace official_lane_freed_keys_test {
namespace {

using official_runtime_lane::LaneClient;
using official_runtime_lane::RuntimeLane;
using official_runtime_lane::RuntimeLaneTest;
using session_test::Bytes;
namespace phase = qorv_server::lobby_lifecycle::phase;

constexpr std::uint64_t kFrameNanoseconds = 16'666'667;

// One frame of the lane: the clock moves on, every client sends a heartbeat
// once a second and an input frame every sixth frame, and one update runs.
void play_frame(RuntimeLane& lane, std::uint64_t frame) {
  lane.host.now += kFrameNanoseconds;
  for (LaneClient& client : lane.clients) {
    if (frame % 60 == 0) lane.send_heartbeat(client);
    if (frame % 6 == 0) {
      qorv_protocol::ControlState controls;
      controls.flight.forward = qorv_simulation::ControlAxis::Positive;
      lane.send_input(client, frame / 6 + 1, controls);
    }
  }
  lane.step(1.0f / 60.0f);
}

TEST_F(RuntimeLaneTest, NoFreedBlockHoldsASessionKeyOrTheJoinTicketKey) {
  const struct {
    const char* name;
    std::function<Bytes(RuntimeLane&)> secret;
  } rows[] = {
      {"client-to-server key",
       [](RuntimeLane& lane) {
         return Bytes(lane.clients[0].session.send_key.begin(), lane.clients[0].session.send_key.end());
       }},
      {"server-to-client key",
       [](RuntimeLane& lane) {
         return Bytes(lane.clients[1].session.receive_key.begin(), lane.clients[1].session.receive_key.end());
       }},
      {"join-ticket key", [](RuntimeLane&) { return official_lane_bench::ticket_key(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RuntimeLane& lane = start({.players_per_team = 1, .outbox = true, .runtime = {.quick_rotation = true}});
    for (int n = 1; n <= 2; ++n) lane.send_ready(lane.join_with_map(n));
    lane.step();
    const Bytes secret = row.secret(lane);

    std::optional<qorv_testing::FreedMemoryScan> scan(std::in_place, secret);
    // Lobby, countdown, the round cut short by the quick rotation, and the
    // intermission with its result written.
    std::uint64_t frame = 0;
    while (lane.lane->lifecycle.phase != phase::kIntermission && frame < 60 * 40) play_frame(lane, ++frame);
    ASSERT_EQ(lane.lane->lifecycle.phase, phase::kIntermission) << "after " << frame << " frames";
    for (int i = 0; i < 60; ++i) play_frame(lane, ++frame);
    EXPECT_TRUE(lane.logged("[rotation-acceptance-v1] phase=round-handoff owner=logic reason=explicit-quick-play "
                            "authority=official result=timeout"));

    // Shutdown as the application does it: the lane retired (its outbox
    // flushed), then everything dropped. The test's own copies of the
    // session keys go first.
    lane.lane->retire(lane.host);
    for (LaneClient& client : lane.clients) {
      std::ranges::fill(client.session.send_key, 0);
      std::ranges::fill(client.session.receive_key, 0);
    }
    this->lane.reset();
    EXPECT_EQ(scan->hits(), 0u);
    EXPECT_GT(scan->freed(), 100u) << "the lane's blocks were freed under the scan";
    scan.reset();
  }
}

}  // namespace
}  // namespace official_lane_freed_keys_test
