// The underpass camera scenario in a local match of the real application:
// the server's authority in a Bullet world, its replication through the
// live relay and the world presentation's camera, frame by frame in the
// order of the application's update (the command shaped by the switchboard,
// submitted, the authority and the relay pumped, the presented world
// rebased, the world presented, the camera judged).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "authority_host.h"
#include "qorv_game_product/authority/same_process_authority.h"
#include "qorv_game_product/client/live_client_application.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/relay/presentation_relay.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "support/runtime_arenas.h"
#include "support/null_neighbours.h"

namespace underpass_camera_match_test {
namespace {

namespace gp = qorv_game_product;
namespace cn = qorv_client_network;

constexpr float kFrame = 1.0f / 30.0f;
constexpr const char* kLoopArena = "products/qorv-game-product/tests/data/underpass-loop.runtime-arena.json";

// An application with the live client, relay and in-process authority, the
// switchboard as its scenario drivers, and "underpass-camera-view-suite-v2"
// started on the arena at `arena` (the host serves the same document).
struct Match {
  server_test::AuthorityHost host;
  std::unique_ptr<gp::GameApplication> app;
  gp::ScenarioSwitchboard* board = nullptr;
  double time = 0.0;
  bool started = false;  // the local match started and its scenario armed

  explicit Match(const std::string& arena) {
    const std::string document = qorv_game_product_testing::arena_document(arena);
    host.arena.assign(document.begin(), document.end());
    gp::GameNeighbours parts = qorv_game_product_testing::null_neighbours();
    parts.client = std::make_unique<gp::LiveClientApplication>();
    parts.relay = std::make_unique<gp::relay::PresentationRelay>(parts.client.get());
    parts.authority_factory = std::make_unique<gp::SameProcessAuthorityFactory>();
    auto switchboard = std::make_unique<gp::ScenarioSwitchboard>();
    board = switchboard.get();
    parts.scenarios = std::move(switchboard);
    app = std::make_unique<gp::GameApplication>(std::move(parts), false);
    app->arena.owner.current = qorv_game_product_testing::prepared_arena(arena);

    gp::game_launch::LocalLaunchSetup launch;
    launch.player_name = *cn::PlayerName::from_str("Ace");
    launch.players_per_team = 2;
    launch.runtime_arena_path = "maps/underpass.runtime-arena.json";
    launch.server_name = "Local Arena";
    app->local_launch_setup = launch;
    gp::game_launch::FrontendScenario scenario;
    scenario.value = gp::game_launch::scenario::kUnderpassCamera;
    app->remembered_scenario = scenario;
    started = app->start_local_match(host, scenario).has_value();
  }

  // One frame in the update's order; the first failing step's code.
  std::expected<void, std::uint32_t> frame() {
    gp::LiveCommand command;
    if (auto r = board->prepare_acceptance_command(*app, host, command, kFrame); !r) return r;
    if (!app->submit_rendered_network_command(host, command)) return std::unexpected(60u);
    if (!app->authority->update(host, kFrame)) return std::unexpected(60u);
    time += kFrame;
    if (auto r = app->pump_presentation_relay(host, time, kFrame); !r) return std::unexpected(r.error());
    if (!board->reconcile_acceptance_underpass_presentation(*app, host)) return std::unexpected(84u);
    if (auto r = app->update_world_presentation(host, kFrame); !r) return std::unexpected(r.error());
    if (!board->observe_acceptance_underpass_camera(*app, host)) return std::unexpected(84u);
    return {};
  }

  std::vector<std::string> lines() const { return host.messages("underpass-camera"); }
  bool said(std::string_view prefix) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [prefix](const std::string& l) { return l.starts_with(prefix); });
  }
};

// The four views pass on the fixture: the ship is placed every frame, the
// presented world follows each jump back to the start once the authority
// shows the placed pose, and the rig's camera stays clear of the span.
TEST(UnderpassCameraMatch, FourViewsPassOnTheFixtureArena) {
  Match m(kLoopArena);
  ASSERT_TRUE(m.started);
  ASSERT_TRUE(m.app->authority && m.app->authority->server());
  EXPECT_TRUE(m.app->authority->server()->runtime().bots_suspended()) << "the match start holds the bots";

  int frames = 0;
  for (; frames < 8000 && !m.board->underpass.acceptance.has_value(); ++frames) ASSERT_TRUE(m.frame()) << frames;
  ASSERT_TRUE(m.board->underpass.acceptance) << "the route is built once both ships are presented";
  const gp::underpass_camera::UnderpassCameraAcceptance& record = *m.board->underpass.acceptance;
  for (; frames < 8000 && !record.finished; ++frames) {
    const auto r = m.frame();
    ASSERT_TRUE(r) << frames << ": " << (m.lines().empty() ? "" : m.lines().back());
  }
  ASSERT_TRUE(record.finished) << (m.lines().empty() ? "" : m.lines().back());
  const auto lines = m.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "[underpass-camera] passed scenario=view-suite-v2 arena=fixtures/underpass-loop "
            "views=chase,target-focus,tactical,spectator unsafe=0");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.starts_with("[underpass-camera] presentation-rebased owner=authenticated-world");
                          }),
            4);
  for (const char* view : {"chase", "target-focus", "tactical", "spectator"}) {
    EXPECT_TRUE(m.said(std::string("[underpass-camera] view-passed view=") + view + " entries=3 exits=3 "
                       "chamberReversals=2 "))
        << view;
  }
  // Finished, the requested camera is the chase view again and the ship
  // holds still under a neutral command.
  EXPECT_EQ(m.app->scenario_view, 0);
  ASSERT_TRUE(m.frame());
  EXPECT_TRUE(record.finished);
}

// The default arena has no relay underpass: the first frame in which both
// ships are presented fails with 84 and says why.
TEST(UnderpassCameraMatch, AnArenaWithoutAnUnderpassFailsOnItsFirstActiveFrame) {
  Match m(qorv_game_product_testing::kDefaultArena);
  ASSERT_TRUE(m.started);
  std::expected<void, std::uint32_t> r;
  int frames = 0;
  for (; frames < 2000 && r; ++frames) r = m.frame();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), 84u);
  EXPECT_EQ(m.lines(), std::vector<std::string>{"[underpass-camera] failure=no-underpass error=the arena has no "
                                                "relay underpass"});
  EXPECT_TRUE(m.board->underpass.target) << "it failed once a target was designated";
}

}  // namespace
}  // namespace underpass_camera_match_test
