// The official lane in-process with fresh admission closed, as a drain
// closes it through the application: a new client's hellos get no
// bootstrap, while a client whose session timed out into a reconnect lease
// comes back under its session's token and gets its seat again.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "official_runtime_lane.h"

namespace official_runtime_admission_test {
namespace {

namespace qs = qorv_server::session;
namespace response = handshake_lane::response;
using official_runtime_lane::RuntimeLane;
using official_runtime_lane::RuntimeLaneTest;

TEST_F(RuntimeLaneTest, ClosedAdmissionTurnsANewClientAwayAndLetsALeasedOneBackIntoItsSeat) {
  RuntimeLane& lane = start({.players_per_team = 1});
  auto& first = lane.join_with_map(1);
  const std::uint8_t seat = first.session.peer.player_slot;
  const std::string old_token(first.hello->token()->as_str());
  // Silent past the 5 s limit: the session becomes a reconnect lease and its
  // seat goes to its bot.
  lane.step(6.0f);
  ASSERT_TRUE(lane.logged("[network] session timed out client-1; returning slot to AI"))
      << ::testing::PrintToString(lane.lines("network"));
  EXPECT_EQ(lane.sessions().reconnectable_count(), 1u);

  lane.sessions().set_fresh_admission_open(false);
  handshake_lane::Client stranger(*lane.handshakes, 2);
  const auto refused = lane.pump_handshake(stranger);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->code, response::response_code::kFreshRefused);
  EXPECT_EQ(refused->refusal, qs::OfficialFreshAdmissionRefusal::Closed);
  EXPECT_FALSE(stranger.config().has_value());
  EXPECT_EQ(lane.sessions().active_count(), 0u);

  const auto back = lane.reconnect(first);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->code, response::response_code::kSent) << "reason " << back->reason << " detail " << back->detail;
  EXPECT_EQ(back->sent_kind, response::sent_kind::kReconnected);
  // The client opened the new bootstrap: a new token, the same seat.
  ASSERT_TRUE(first.hello->config().has_value());
  EXPECT_NE(first.hello->token()->as_str(), old_token);
  EXPECT_EQ(first.hello->token()->as_str(), first.session.token.as_str());
  EXPECT_EQ(first.hello->config()->fields().assigned_player_id, seat);
  EXPECT_EQ(lane.sessions().active_count(), 1u);
  EXPECT_EQ(lane.sessions().reconnectable_count(), 0u);

  // The session goes on under its new keys.
  const std::uint64_t accepted = lane.lane->pump->counters()[qs::OfficialReceiveCounter::MessagesAccepted];
  lane.send_heartbeat(first);
  lane.step();
  EXPECT_EQ(lane.lane->pump->counters()[qs::OfficialReceiveCounter::MessagesAccepted], accepted + 1);
}

}  // namespace
}  // namespace official_runtime_admission_test
