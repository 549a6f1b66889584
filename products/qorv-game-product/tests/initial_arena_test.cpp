// The end of the start-up: the prepared initial arena becomes the current
// one and is presented, or the start-up ends without an arena; then the
// frontend's scripted screens announce themselves.
#include <gtest/gtest.h>

#include <functional>

#include "qorv_game_product/game_application.h"
#include "support/fake_product_host.h"
#include "support/recording_neighbours.h"
#include "support/runtime_arenas.h"

namespace initial_arena_test {
namespace {

namespace gp = qorv_game_product;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::kDefaultArena;
using qorv_game_product_testing::kQuietArena;
using qorv_game_product_testing::prepared_arena;
using qorv_game_product_testing::RecordedApplication;

struct Startup {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  gp::GameFrontend::State& front = recorded.parts.frontend->state;
};

TEST(InitialArena, TheCandidateBecomesCurrentAndIsPresented) {
  Startup s;
  // An older pending candidate gives way, and a configuration left from
  // before is replaced by an empty one.
  s.app.arena.owner.pending = prepared_arena(kQuietArena);
  s.app.parts.arena_presentation->configuration.focus = gp::Vec3{1.0f, 2.0f, 3.0f};
  s.app.parts.arena_presentation->configuration.module = 3;
  auto candidate = prepared_arena(kDefaultArena);
  const gp::GameArenaCandidate* initial = candidate.get();

  ASSERT_TRUE(s.app.finish_initial_arena(s.host, std::move(candidate)));
  EXPECT_EQ(s.app.arena.owner.current.get(), initial);
  EXPECT_EQ(s.app.arena.owner.pending, nullptr);
  const gp::ArenaPresentation& view = *s.app.parts.arena_presentation;
  EXPECT_EQ(view.activated, initial);
  EXPECT_FALSE(view.configuration.focus);
  EXPECT_FALSE(view.configuration.module);
  // The configuration was published at once.
  EXPECT_EQ(s.recorded.parts.arena_presentation->published.size(), 1u);
  EXPECT_EQ(s.front.arena_transition.origin, "rift-crucible");
  EXPECT_FALSE(s.front.arena_transition.target);
  ASSERT_EQ(s.host.lines_of("arena").size(), 1u);
  EXPECT_TRUE(s.host.lines_of("arena")[0].starts_with("[arena] loaded rift-crucible: "));
}

// The application as the entry creates it, drawing through the client's
// picture: the default arena is presented, its sky logged, and the title
// screen's camera overlooks it (48 x 32 cells of 8 m).
TEST(InitialArena, TheCreatedApplicationPresentsTheDefaultArena) {
  Journal journal;
  FakeProductHost host{journal};
  const auto app = gp::GameApplication::create();
  ASSERT_TRUE(app->finish_initial_arena(host, prepared_arena(kDefaultArena)));
  ASSERT_NE(app->arena.owner.current, nullptr);
  EXPECT_EQ(app->parts.arena_presentation->activated, app->arena.owner.current.get());
  ASSERT_EQ(host.lines_of("arena").size(), 1u);
  ASSERT_EQ(host.lines_of("celestial").size(), 1u);
  EXPECT_TRUE(host.lines_of("celestial")[0].starts_with("[celestial-environment] id=celestial/map-seed-5150-"));

  const auto camera = app->live_camera();
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->target, (gp::Vec3{576.0f, 0.0f, 384.0f}));
  EXPECT_FLOAT_EQ(camera->eye[1], 0.44f * 576.0f);
  EXPECT_TRUE(app->parts.arena_presentation->set_camera(*camera));
}

TEST(InitialArena, WithoutACandidateTheStartupEndsWithoutAnArena) {
  Startup s;
  s.front.arena_transition.origin = "left-over";
  s.front.arena_transition.state = 3;
  ASSERT_TRUE(s.app.finish_initial_arena(s.host, nullptr));
  EXPECT_EQ(s.app.arena.owner.current, nullptr);
  EXPECT_EQ(s.app.parts.arena_presentation->activated, nullptr);
  EXPECT_TRUE(s.recorded.parts.arena_presentation->published.empty());
  EXPECT_FALSE(s.front.arena_transition.origin);
  EXPECT_EQ(s.front.arena_transition.state, 0u);
  EXPECT_TRUE(s.host.logs.empty());
}

TEST(InitialArena, FailuresOfActivationAndPresentation) {
  // A refused activation fails with 74; the candidate waits in the pending
  // slot and nothing is published.
  {
    Startup s;
    s.journal.failing = "arena_presentation.activate";
    ASSERT_EQ(s.app.finish_initial_arena(s.host, prepared_arena(kQuietArena)).error(), 74u);
    EXPECT_EQ(s.app.arena.owner.current, nullptr);
    EXPECT_NE(s.app.arena.owner.pending, nullptr);
    EXPECT_TRUE(s.recorded.parts.arena_presentation->published.empty());
    EXPECT_TRUE(s.host.logs.empty());
  }
  // A publication that fails passes its own code through; the arena is
  // current by then.
  {
    Startup s;
    s.journal.failing = "arena_presentation.publish";
    s.journal.code = 33;
    ASSERT_EQ(s.app.finish_initial_arena(s.host, prepared_arena(kQuietArena)).error(), 33u);
    EXPECT_NE(s.app.arena.owner.current, nullptr);
  }
}

TEST(InitialArena, TheScriptedScreensAnnounceThemselves) {
  gp::game_launch::FrontendScenario cinematic;
  cinematic.value = gp::game_launch::scenario::kTitleCinematic;
  struct Case {
    const char* name;
    std::function<void(Startup&)> arrange;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"archive with product states",
       [](Startup& s) {
         s.front.screen = gp::screen::kSystemsArchive;
         s.front.archive.subject = 4;  // relay-deployment-system
         s.front.archive.focus = 1;    // hatch
         s.front.archive.state = 1;    // hatch-open
         s.front.archive.overlay_hidden = true;
       },
       {"[systems-archive] event=opened schema=2 category=infrastructure subject=relay-deployment-system "
        "subjectIndex=5/20 focus=hatch focusIndex=2/7 state=hatch-open stateIndex=2/3 parts=7 cleanCapture=true"}},
      {"archive of a subject without product states",
       [](Startup& s) {
         s.front.screen = gp::screen::kSystemsArchive;
         s.front.archive.subject = 19;
       },
       {"[systems-archive] event=opened schema=2 category=structures subject=ridge-tall subjectIndex=20/20 "
        "focus=overview focusIndex=1/3 state=default stateIndex=1/1 parts=3 cleanCapture=false"}},
      {"archive selection outside the catalogue",
       [](Startup& s) {
         s.front.screen = gp::screen::kSystemsArchive;
         s.front.archive.subject = 20;
       },
       {}},
      {"title cinematic",
       [&](Startup& s) {
         s.app.remembered_scenario = cinematic;
         s.front.title_cinematic = {2.5f, false};
       },
       {"[title-cinematic] opened schema=2 reducedMotion=false shots=5 timeScale=2.5"}},
      {"reduced title cinematic",
       [&](Startup& s) {
         s.app.remembered_scenario = cinematic;
         s.front.title_cinematic = {1.0f, true};
       },
       {"[title-cinematic] opened schema=2 reducedMotion=true shots=5 timeScale=1.0"}},
      {"title without the cinematic", [](Startup&) {}, {}},
      {"title cinematic scenario on another screen",
       [&](Startup& s) {
         s.app.remembered_scenario = cinematic;
         s.front.screen = gp::screen::kSettings;
       },
       {}},
      {"settings verification after the title line",
       [&](Startup& s) {
         s.app.remembered_scenario = cinematic;
         s.recorded.parts.frontend->settings_opened = "[settings-acceptance] opened page=2";
       },
       {"[title-cinematic] opened schema=2 reducedMotion=false shots=5 timeScale=1.0",
        "[settings-acceptance] opened page=2"}},
  };
  for (const Case& c : cases) {
    Startup s;
    c.arrange(s);
    ASSERT_TRUE(s.app.finish_initial_arena(s.host, nullptr)) << c.name;
    EXPECT_EQ(s.host.lines_of("visual-scenario"), c.lines) << c.name;
    for (const auto& line : s.host.logs) EXPECT_EQ(line.level, 1u) << c.name;
  }

  // A host that refuses the lines does not fail the start-up.
  Startup refused;
  refused.host.rejected_log_category = "visual-scenario";
  refused.app.remembered_scenario = cinematic;
  EXPECT_TRUE(refused.app.finish_initial_arena(refused.host, prepared_arena(kQuietArena)));
}

gp::game_launch::FrontendScenario scenario_of(std::uint8_t value, std::uint8_t choice = 0) {
  gp::game_launch::FrontendScenario scenario;
  scenario.value = value;
  scenario.choice = choice;
  return scenario;
}

gp::game_launch::LocalLaunchSetup local_setup(std::uint8_t per_team) {
  gp::game_launch::LocalLaunchSetup launch;
  launch.player_name = *qorv_client_network::PlayerName::from_str("Ace");
  launch.players_per_team = per_team;
  launch.runtime_arena_path = "maps/rift-crucible.runtime-arena.json";
  launch.server_name = "Local Arena";
  return launch;
}

// The local matches without an authority hook start in process from the
// launch's LocalLaunchSetup and show the live match with the
// scenario's view.
TEST(InitialArena, LocalMatchScenariosStartFromTheLaunch) {
  const struct {
    std::uint8_t value;
    std::uint8_t choice;
    std::uint8_t view;
    const char* line;
  } cases[] = {
      {12, 0, 255, "[visual-scenario] scenario=local-lobby-v1 event=local-match-started owner=application"},
      {13, 0, 255, "[visual-scenario] scenario=local-deployment-v1 event=local-match-started owner=application"},
      {16, 2, 2, "[visual-scenario] scenario=local-gameplay-target-v1 event=local-match-started owner=application"},
      {16, 3, 3, "[visual-scenario] scenario=local-gameplay-tactical-v1 event=local-match-started owner=application"},
      {17, 0, 0, "[visual-scenario] scenario=camera-rig-suite-v3 event=local-match-started owner=application"},
  };
  for (const auto& c : cases) {
    Startup s;
    s.app.local_launch_setup = local_setup(6);
    s.app.remembered_scenario = scenario_of(c.value, c.choice);
    ASSERT_TRUE(s.app.finish_initial_arena(s.host, nullptr)) << c.line;
    ASSERT_TRUE(s.app.authority) << c.line;
    EXPECT_EQ(s.app.network_mode, qorv_client_network::mode::kLocalMatch) << c.line;
    const auto& server_setup = s.recorded.parts.authorities->last->setups.front();
    EXPECT_EQ(server_setup.player_name, "Ace") << c.line;
    EXPECT_EQ(server_setup.players_per_team, 6) << c.line;
    EXPECT_EQ(server_setup.arena_locator, "maps/rift-crucible.runtime-arena.json") << c.line;
    EXPECT_FALSE(server_setup.lan_host) << c.line;
    EXPECT_EQ(s.front.screen, gp::screen::kLiveMatch) << c.line;
    EXPECT_EQ(s.app.scenario_view, c.view) << c.line;
    EXPECT_EQ(s.host.lines_of("visual-scenario"), std::vector<std::string>{c.line});
    EXPECT_EQ(s.host.logs.back().level, 1u) << c.line;
    EXPECT_FALSE(s.app.authority->staged_start()) << c.line;
  }
}

TEST(InitialArena, LocalMatchScenarioRefusals) {
  const struct {
    const char* name;
    std::uint8_t value;
    std::optional<std::uint8_t> per_team;  // none: no LocalLaunchSetup
    const char* failing;
    bool refuse_line;
    std::uint32_t code;
    std::uint8_t mode;  // the network mode left behind: 0 untouched
    bool authority;
    bool live;  // the live match was shown
  } cases[] = {
      {"no local launch record", 12, std::nullopt, "", false, 84, 0, false, false},
      {"invalid configuration", 12, 13, "", false, 81, 0, false, false},
      {"preparation refused", 12, 6, "authority.prepare", false, 84, 4, false, false},
      // A scenario with an authority side needs the server's authority
      // behind the same-process one, which the recording one has not.
      {"hooked: hover glide", 24, 6, "", false, 84, 4, true, false},
      {"hooked: round reset", 14, 6, "", false, 84, 4, true, false},
      {"hooked: wall impact", 22, 6, "", false, 84, 4, true, false},
      {"hooked: combat feel", 20, 6, "", false, 84, 4, true, false},
      // The underpass camera holds the bots of the server's runtime.
      {"hooked: underpass camera", 18, 6, "", false, 84, 4, true, false},
      {"the started line refused", 12, 6, "", true, 84, 4, true, true},
  };
  for (const auto& c : cases) {
    Startup s;
    if (c.per_team) s.app.local_launch_setup = local_setup(*c.per_team);
    s.app.remembered_scenario = scenario_of(c.value);
    s.journal.failing = c.failing;
    if (c.refuse_line) s.host.rejected_log_category = "visual-scenario";
    const auto result = s.app.finish_initial_arena(s.host, nullptr);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.code) << c.name;
    EXPECT_EQ(s.app.network_mode, c.mode) << c.name;
    EXPECT_EQ(s.journal.has("client.retire_rendered_network"), c.mode != 0) << c.name;
    EXPECT_EQ(static_cast<bool>(s.app.authority), c.authority) << c.name;
    EXPECT_EQ(s.front.screen == gp::screen::kLiveMatch, c.live) << c.name;
    EXPECT_TRUE(s.host.lines_of("visual-scenario").empty()) << c.name;
    // The start-up's refusal line says what and why.
    ASSERT_TRUE(s.app.startup_refusal) << c.name;
    EXPECT_EQ(s.app.startup_refusal->what, "local-match") << c.name;
  }
}

// "settings-audio-live-v1": the settings screen on the scenario's page over
// the live match, its opened line before the started line.
TEST(InitialArena, TheLiveAudioSettingsOpenOnTheirPage) {
  Startup s;
  s.app.local_launch_setup = local_setup(6);
  s.app.remembered_scenario = scenario_of(11, 2);
  s.recorded.parts.frontend->settings_opened = "[player-settings] opened page=audio";
  ASSERT_TRUE(s.app.finish_initial_arena(s.host, nullptr));
  EXPECT_EQ(s.front.screen, gp::screen::kSettings);
  EXPECT_EQ(s.front.settings_page, 2);
  EXPECT_EQ(s.app.scenario_view, 0);
  // (The recording frontend offers its opened line on every screen, so the
  // opening lines of the start-up wrote it once already.)
  const auto lines = s.host.lines_of("visual-scenario");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "[player-settings] opened page=audio");
  EXPECT_EQ(lines.back(),
            "[visual-scenario] scenario=settings-audio-live-v1 event=local-match-started owner=application");
}

}  // namespace

}  // namespace initial_arena_test
