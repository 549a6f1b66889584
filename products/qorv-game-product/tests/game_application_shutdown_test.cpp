// Shutdown over recording neighbours.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/world/cosmetic_physics.h"
#include "qorv_testing/environment.h"
#include "support/fake_product_host.h"
#include "support/recording_neighbours.h"

namespace game_application_shutdown_test {
namespace {

namespace gp = qorv_game_product;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;
using qorv_game_product_testing::RecordingAuthority;
using qorv_game_product_testing::RecordingModelResidency;

// Member order matters: the journal comes first because the host and the recorded application are
// built on it, and app is a reference into recorded, so it has to follow recorded.
struct Running {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  // A borrowed pointer for setting up the residency before shutdown. The arena presentation owns
  // the object and its slot is empty afterwards, so the tests do not read it once shutdown has
  // run.
  RecordingModelResidency* residency = nullptr;

  Running() {
    recorded.parts.lobby->started = true;
    auto res = std::make_unique<RecordingModelResidency>(journal);
    // Taken before the move below, which leaves res null.
    residency = res.get();
    app.parts.arena_presentation->model_residency = std::move(res);
    app.arena.owner.current = std::make_unique<gp::GameArenaCandidate>();
    app.arena.library = std::make_unique<gp::arena_library::GameArenaLibrary>(
        std::vector<gp::arena_library::GrantedArena>{}, std::nullopt);
    app.content_server = gp::ActiveContentServer{{"maps/a.kelmap", "9f", 1, {}}, 47100};
    app.authority = std::make_unique<RecordingAuthority>(journal);
    app.content_transfer_address = "10.0.0.2:47100";
    app.parts.world->cosmetic_physics = std::make_unique<gp::world::RenderedCosmeticDestructionPhysics>();
    // Phase, player name and screen all start away from the values Order expects at the end (0,
    // Operator and the title screen), so a shutdown that left any of them alone would be noticed.
    app.startup_phase = 3;
    app.player_name = "Ace";
    recorded.parts.frontend->state.screen = gp::screen::kLiveMatch;
  }
};

TEST(GameApplicationShutdown, Order) {
  Running r;
  r.app.shutdown(r.host);
  // The whole vector is compared, so an extra, missing or swapped call fails as well. The
  // presentation is reset before the residency is drained, the content server stops before the
  // authority, and the client goes down last.
  EXPECT_EQ(r.journal.calls,
            (std::vector<std::string>{
                "lobby.stop_http", "lobby.retire_session", "arena_presentation.reset",
                "residency.retire_audio_demand", "residency.release_retained", "residency.report",
                "host.stop_content_server", "authority.shutdown", "relay.clear_connection_marks", "relay.reset",
                "match_ui.reset", "frontend.reset", "scenarios.reset", "world.retire", "host.destroy_physics_world",
                "world.reset", "client.shutdown"}));
  EXPECT_FALSE(r.app.authority);
  EXPECT_FALSE(r.app.content_server);
  EXPECT_FALSE(r.app.content_transfer_address);
  EXPECT_FALSE(r.app.arena.owner.current);
  EXPECT_FALSE(r.app.arena.library);
  EXPECT_FALSE(r.app.parts.arena_presentation->model_residency);
  EXPECT_EQ(r.app.startup_phase, 0);
  // Running does not set this flag itself. The client.shutdown call above depends on it, as
  // NotInitializedLeavesTheClientAlone shows.
  EXPECT_FALSE(r.app.client_core_initialized);
  EXPECT_EQ(r.recorded.parts.frontend->state.screen, gp::screen::kTitle);
  EXPECT_EQ(r.app.player_name, "Operator");
  // The only line is the world presentation's retirement.
  EXPECT_EQ(r.host.logs.size(), 1u);
  // The counts are all zero because no frame ran before the shutdown.
  EXPECT_EQ(r.host.lines_of("world-presentation"),
            std::vector<std::string>{"[world-presentation] phase=scene-retiring event=projectile-launch spawned=0 "
                                     "active=0 retired=0 evictedAtCapacity=0 duplicatePresented=0"});
}

TEST(GameApplicationShutdown, SecondShutdownStopsNothing) {
  Running r;
  r.app.shutdown(r.host);
  // Drops the first shutdown's calls, so the loop judges the second one alone.
  r.journal.clear();
  r.app.shutdown(r.host);
  for (const auto& call : r.journal.calls) {
    // The prefix covers the content server and the physics world together. Resets of the
    // neighbours may repeat, so they are not forbidden here.
    EXPECT_FALSE(call.starts_with("host.")) << call;
    EXPECT_NE(call, "authority.shutdown");
    EXPECT_NE(call, "client.shutdown");
  }
}

TEST(GameApplicationShutdown, NotInitializedLeavesTheClientAlone) {
  Running r;
  r.app.client_core_initialized = false;
  r.app.shutdown(r.host);
  EXPECT_FALSE(r.journal.has("client.shutdown"));
}

TEST(GameApplicationShutdown, PendingModelsListThree) {
  Running r;
  // Four models are pending but only three get a line of their own: the summary still counts 4,
  // the first three are listed in the order given, and arena/tower.glb is left out. Each listed
  // key gains the assets/ prefix.
  r.residency->pending = {{"ship/hull.glb", "Loading"}, {"ship/cannon.glb", "Queued"},
                          {"arena/relay.glb", "Preparing"}, {"arena/tower.glb", "Queued"}};
  r.app.shutdown(r.host);
  EXPECT_EQ(r.host.lines_of("model-residency"),
            (std::vector<std::string>{"[model-residency] phase=shutdown pending=4 cpuBytes=1024 gpuBytes=2048",
                                      "[model-residency] pending key=assets/ship/hull.glb state=Loading",
                                      "[model-residency] pending key=assets/ship/cannon.glb state=Queued",
                                      "[model-residency] pending key=assets/arena/relay.glb state=Preparing"}));
}

TEST(GameApplicationShutdown, ResidencyFailuresAreLoggedAndShutdownGoesOn) {
  Running r;
  // Makes the middle one of the three residency calls fail, so that there is still work after it
  // to be carried on with.
  r.journal.failing = "residency.release_retained";
  r.app.shutdown(r.host);
  EXPECT_EQ(r.host.lines_of("model-residency"),
            std::vector<std::string>{"[model-residency] status=failed operation=shutdown"});
  // The loop alone would pass with no residency line at all; the exact comparison above makes sure
  // there is one to look at.
  for (const auto& line : r.host.logs) {
    if (line.category == "model-residency") {
      EXPECT_EQ(line.level, 3u);
    }
  }
  // In the normal order the report follows the failed release directly and client.shutdown is the
  // final call, so the two together show that shutdown went on right to its end.
  EXPECT_TRUE(r.journal.has("residency.report"));
  EXPECT_TRUE(r.journal.has("client.shutdown"));
}

TEST(GameApplicationCreate, BeamAudioEvidenceSwitch) {
  // The off values are matched exactly and by case: unset, empty, "0" and "false" leave the switch
  // off, while "FALSE" turns it on like any other text in the table.
  const std::vector<std::pair<std::optional<std::string>, bool>> rows = {
      {std::nullopt, false}, {"", false}, {"0", false}, {"false", false}, {"FALSE", true}, {"on", true}, {"1", true},
  };
  for (const auto& [value, on] : rows) {
    // The variable is put in place before create runs, as the flag is checked on the new
    // application without any further call in between.
    qorv_testing::ScopedEnvironment env;
    if (value) {
      env.set("QORV_BEAM_AUDIO_EVIDENCE", *value);
    } else {
      env.unset("QORV_BEAM_AUDIO_EVIDENCE");
    }
    const auto app = gp::GameApplication::create();
    EXPECT_EQ(app->beam_audio_evidence, on) << value.value_or("(unset)");
    EXPECT_FALSE(app->authority);
    EXPECT_FALSE(app->content_server);
    EXPECT_EQ(app->network_mode, 0);
    EXPECT_EQ(app->startup_phase, 0);
  }
}

// The null neighbours run a whole frame and a shutdown over a host without
// any service.
TEST(GameApplicationCreate, NullsRunAFrame) {
  Journal journal;
  FakeProductHost host(journal);
  const auto app = gp::GameApplication::create();
  // With this flag false a frame skips the game session, so it is set to make the frame take the
  // full path.
  app->client_core_initialized = true;
  EXPECT_TRUE(app->update(host, 0.0, 0.016f));
  app->shutdown(host);
  EXPECT_EQ(host.lines_of("title-residency"), std::vector<std::string>{"[title-residency] state=ready"});
}

}  // namespace

}  // namespace game_application_shutdown_test
