// The client's strategic acceptance over what a real server publishes: a
// whole bot round of six a side on the default arena, flown by the runtime's
// own bots in a Bullet world, captured every third tick by the trusted-LAN
// lane's publication source, decoded as a client decodes the reassembled
// document and offered to the relay's acceptance in order, as one strategic
// timeline against the arena's own map offer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qorv_game_product/relay/strategic_acceptance.h"
#include "qorv_protocol/strategic_codec.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/trusted_lan/runtime_publication.h"

namespace strategic_bot_round_test {
namespace {

namespace qp = qorv_protocol;
namespace relay = qorv_game_product::relay;
namespace rt = qorv_runtime::testing;

TEST(StrategicPublicationAcceptance, EveryStateOfABotRoundOfSixASideIsAccepted) {
  const auto& arena = rt::rift_crucible();
  auto started = rt::start_runtime(arena, rt::default_ship(), {.players_per_team = 6});
  ASSERT_TRUE(started.has_value()) << started.error();
  auto& runtime = **started;
  rt::HalvexHost host;
  ASSERT_TRUE(runtime.start_physical_ship_world(host.physics()));
  runtime.set_bots_suspended(false);
  const auto offer = qorv_server::community_maps::preinstalled_map_offer(arena, arena.artifact_sha256);
  ASSERT_TRUE(offer.has_value());

  qorv_server::trusted_lan::RuntimePublicationSource source;
  std::optional<relay::StrategicTimeline> timeline;
  // A live turret between two shots: what a round must show for its
  // turrets' states to have been offered.
  bool turret_cycling = false;
  std::uint64_t last_tick = 0;
  std::size_t published = 0;
  std::size_t refused = 0;
  bool finished = false;
  auto active = [] { return qorv_runtime::TickMode::Active; };
  // The round runs out of time at 9,000 strategic ticks of two runtime
  // ticks each; the bound leaves room for a longer one.
  for (int tick = 1; tick <= 24'000 && !finished; ++tick) {
    const auto updated = runtime.update_internal(host.physics(), rt::kOneTickDelta, qorv_runtime::LobbyHook(active));
    ASSERT_TRUE(updated.has_value()) << qorv_runtime::message(updated.error());
    if (tick % 3 != 0) continue;
    source.observe(runtime);
    const auto publication = source.capture();
    ASSERT_TRUE(publication.has_value()) << publication.error().text;
    const auto state = qp::StrategicStateCodec::decode(publication->strategic->bytes());
    ASSERT_TRUE(state.has_value()) << qp::message(state.error());
    ++published;
    finished = state->finished();
    last_tick = state->tick();
    for (const auto& d : state->deployables()) turret_cycling |= d.lifecycle == 2 && d.cadence > 0;
    const auto accepted =
        relay::accept_strategic_state(*state, static_cast<std::int64_t>(runtime.match_epoch()), &*offer, timeline);
    if (!accepted && ++refused <= 3) {
      ADD_FAILURE() << "the state of strategic tick " << state->tick() << " was refused: "
                    << relay::debug_string(accepted.error());
    }
  }
  EXPECT_TRUE(finished) << "the round did not end";
  EXPECT_EQ(refused, 0u) << "of " << published << " states";
  ASSERT_TRUE(timeline.has_value());
  EXPECT_EQ(timeline->tick, last_tick);
  EXPECT_TRUE(turret_cycling) << "no turret fired in the round";
}

}  // namespace

}  // namespace strategic_bot_round_test
