// Launch-time network and frontend configuration: plans read by the real
// launch-plan reader from a fake host, applied to an application over
// recording neighbours.
#include <gtest/gtest.h>

#include "qorv_game_product/frontend/systems_archive.h"
#include "qorv_game_product/game_application.h"
#include "support/fake_product_host.h"
#include "support/launch_plan_text.h"
#include "support/recording_neighbours.h"

namespace game_launch_configuration_test {
namespace {

namespace gp = qorv_game_product;
namespace gl = qorv_game_product::game_launch;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::launch_plan;
using qorv_game_product_testing::RecordedApplication;

// Checks what a launch plan does to an application. A test hands launch() a plan text; the fake
// host serves it, load_network reads it, and configure_game_network_launch applies the result and
// returns 0 on success or 1 on the refusals tested here. The effects are then read from the
// frontend state, the application's fields, the host's log lines and the journal. Several tests
// launch repeatedly on one application, so they also show what a later plan clears. Some build a
// scenario by hand and skip the reader; the last goes through initialize(), which reports error
// codes instead.
const std::string kKey = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";

// Member order matters, because members are initialised as declared: the host and the recorded
// application take the journal, and the references app, frontend and front point into the recorded
// application. Those references also mean that a test sees each change at once, without fetching
// the state again.
struct Launching {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  gp::GameFrontend& frontend = *recorded.parts.frontend;
  gp::GameFrontend::State& front = frontend.state;

  Launching() {
    // Present before any plan is read, so no test depends on secrets from the real environment.
    host.secrets = {{"env:QORV_NETWORK_JOIN_TICKET", "ticket.tag"}, {"env:QORV_NETWORK_PACKET_KEY", kKey}};
  }
  // Reads `plan` as initialization does and applies it.
  int launch(const std::string& plan) {
    host.plan = plan;
    // The fake host fills both host parameters of the reader.
    auto read = gl::load_network(host, host, "Pilot");
    EXPECT_TRUE(read) << plan;
    // A gtest ASSERT needs a void function, so the failure is recorded with EXPECT and the
    // function leaves here before the missing value is dereferenced. -1 matches neither 0 nor 1,
    // the results the tests expect.
    if (!read) return -1;
    return app.configure_game_network_launch(host, std::move(*read));
  }
};

TEST(ConfigureGameNetworkLaunch, PlainLocalLaunchOnlyResets) {
  Launching l;
  // These three values differ from what the launch should leave, so the checks below prove a reset
  // and not merely untouched defaults.
  l.app.lobby_acceptance.auto_command = true;
  l.app.teammate_label = true;
  l.front.screen = gp::screen::kSettings;
  EXPECT_EQ(l.app.configure_game_network_launch(l.host, gl::LocalLaunch{}), 0);
  EXPECT_FALSE(l.app.lobby_acceptance.auto_command);
  EXPECT_FALSE(l.app.teammate_label);
  EXPECT_EQ(l.front.screen, gp::screen::kTitle);
  EXPECT_FALSE(l.app.local_launch_present);
  EXPECT_TRUE(l.host.logs.empty());
  // A plain local launch does not configure the client's network at all, not even with mode 0.
  EXPECT_FALSE(l.journal.has("client.configure_rendered_network:0"));
}

TEST(ConfigureGameNetworkLaunch, StagedLocalLaunchAndCommunityFields) {
  Launching l;
  EXPECT_EQ(l.launch(launch_plan(6, {{14, "Ace"}, {17, "/maps/ridge.json"}, {18, "4"}, {19, "Local"},
                                     {15, "https://c.example"}, {16, "1"}, {24, "packaged-production"}})),
            0);
  EXPECT_TRUE(l.app.local_launch_present);
  ASSERT_TRUE(l.app.local_launch_setup);
  EXPECT_EQ(l.app.local_launch_setup->runtime_arena_path, "/maps/ridge.json");
  // Neither the plan's "Ace" nor the "Pilot" given to the reader becomes the local pilot's name in
  // a staged local launch.
  EXPECT_EQ(l.app.local_pilot_name, "Operator");
  // The title offers QUICK WAR and HOST LAN WAR at the launch's team size.
  EXPECT_TRUE(l.front.local_play_available);
  EXPECT_EQ(l.front.team_size, 4);
  ASSERT_TRUE(l.app.parts.lobby->configuration);
  EXPECT_EQ(l.app.parts.lobby->configuration->base_url, "https://c.example");
  // A plan without fields must undo the previous one: the lobby configuration, the staged launch
  // and the local play offer all go.
  EXPECT_EQ(l.launch(launch_plan(6)), 0);
  EXPECT_FALSE(l.app.parts.lobby->configuration);
  EXPECT_FALSE(l.app.local_launch_present);
  EXPECT_FALSE(l.front.local_play_available);
  // A network launch offers no local play either.
  l.front.local_play_available = true;
  // The flag was set by hand just before, since the empty plan had already cleared it and a false
  // here would otherwise prove nothing.
  EXPECT_EQ(l.launch(launch_plan(6, {{20, "direct-connect-v1"}, {23, "arena-host"}})), 0);
  EXPECT_FALSE(l.front.local_play_available);
}

TEST(ConfigureGameNetworkLaunch, CommunityScreen) {
  Launching without;
  // Without a configured service the launch reports 1, yet the lobby has been opened and the
  // official screen is showing: a failure result does not roll back the steps already taken.
  EXPECT_EQ(without.launch(launch_plan(6, {{20, "community-screen-v1"}})), 1);
  EXPECT_TRUE(without.journal.has("lobby.open"));
  EXPECT_EQ(without.front.screen, gp::screen::kOfficial);

  Launching with;
  with.host.http_supported = true;
  EXPECT_EQ(with.launch(launch_plan(6, {{20, "community-screen-v1"}, {15, "https://c.example"}, {16, "1"},
                                        {24, "explicit-current-launch"}})),
            0);
  // The lobby's first snapshot shows its status on the official screen.
  EXPECT_EQ(with.front.status_copy, "OFFICIAL NETWORK // LINK A PLAYER PROFILE TO USE ONLINE PLAY");
  ASSERT_TRUE(with.front.community);
  EXPECT_TRUE(with.front.community->official_available);
  // The line repeats the launch's own values: explicit comes from field 24, the origin from field
  // 15, and httpSupported from the host flag set above.
  EXPECT_EQ(with.host.lines_of("community-lobby"),
            std::vector<std::string>{"[community-lobby] opened configured=true mode=official-control-plane "
                                     "httpSupported=true configurationSource=explicit origin=https://c.example"});
  Launching rejected;
  // The host refuses lines of this category, and a refused log line is enough to fail the launch.
  rejected.host.rejected_log_category = "community-lobby";
  EXPECT_EQ(rejected.launch(launch_plan(6, {{20, "community-screen-v1"}, {15, "https://c.example"}, {16, "1"},
                                            {24, "packaged-production"}})),
            1);
}

TEST(ConfigureGameNetworkLaunch, CommunityFixtures) {
  Launching l;
  EXPECT_EQ(l.launch(launch_plan(6, {{20, "community-quick-progress-v1"}})), 0);
  EXPECT_EQ(l.front.status_message, "Connecting securely to your game server\xe2\x80\xa6");
  // size() counts bytes: 39 ASCII characters plus three for the UTF-8 ellipsis make 42.
  EXPECT_EQ(l.front.status_message.size(), 42u);
  EXPECT_EQ(l.front.community_visual_state, 0);
  EXPECT_EQ(l.front.status_text, l.front.status_message) << "the connection notice the screen shows";
  EXPECT_EQ(l.launch(launch_plan(6, {{20, "community-quick-error-v1"}})), 0);
  // Recovery is optional, so its presence is asserted before the fields are read. The reason
  // reappears as the code inside the diagnostics line.
  ASSERT_TRUE(l.front.recovery);
  EXPECT_EQ(l.front.recovery->reason, "secure-bootstrap-timeout");
  EXPECT_EQ(l.front.recovery->diagnostics,
            "QORV-QP-v1 stage=failed code=secure-bootstrap-timeout retries=4 tx=4 rx=0");
  EXPECT_EQ(l.launch(launch_plan(6, {{20, "community-party-code-v1"}})), 0);
  EXPECT_EQ(l.front.code_entry_fixture, 1);
  EXPECT_TRUE(l.frontend.official_ui().party_code_visible) << "the party invite code entry";
  EXPECT_EQ(l.launch(launch_plan(6, {{20, "community-device-code-v1"}})), 0);
  // The device code plan follows the party code plan on the same application, so this also shows
  // that the party entry is closed again.
  EXPECT_FALSE(l.frontend.official_ui().party_code_visible);
  ASSERT_TRUE(l.front.community);
  EXPECT_FALSE(l.front.community->handle) << "a player not linked yet: the device link code entry";
}

TEST(ConfigureGameNetworkLaunch, DirectScreenIpv6) {
  Launching l;
  // The brackets separate the colons of the IPv6 address from the one before the port. The
  // endpoint reaches the screen's text field unchanged, and this plan only opens the screen.
  EXPECT_EQ(l.launch(launch_plan(6, {{20, "direct-screen-v1"}, {23, "[::1]:47070"}})), 0);
  EXPECT_EQ(l.front.direct_endpoint_text, "[::1]:47070");
  EXPECT_EQ(l.front.screen, gp::screen::kDirectEndpoint);
  EXPECT_EQ(l.front.status_copy, "TYPE SERVER ADDRESS AND OPTIONAL PORT");
  EXPECT_EQ(l.host.lines_of("frontend"),
            std::vector<std::string>{"[frontend] direct connect screen ready endpoint=[::1]:47070"});
  Launching rejected;
  rejected.host.rejected_log_category = "frontend";
  // The refused log line causes this failure, not the address: the port is optional.
  EXPECT_EQ(rejected.launch(launch_plan(6, {{20, "direct-screen-v1"}, {23, "127.0.0.1"}})), 1);
}

TEST(ConfigureGameNetworkLaunch, DirectConnect) {
  Launching l;
  EXPECT_EQ(l.launch(launch_plan(6, {{20, "direct-connect-v1"}, {23, "arena-host"}})), 0);
  // With no port in the plan, 47070 is filled in. The status copy shows the host in capitals,
  // while the log lines keep it as it was given.
  EXPECT_EQ(l.front.status_copy, "CONNECTING TO ARENA-HOST:47070");
  EXPECT_FALSE(l.front.status_text);
  EXPECT_EQ(l.host.lines_of("frontend"),
            (std::vector<std::string>{"[frontend] direct connect screen ready endpoint=arena-host:47070",
                                      "[frontend] direct connect accepted endpoint=arena-host:47070"}));
  // The journal entry ends in the mode handed to the client, the same 2 that the application then
  // holds in network_mode.
  EXPECT_TRUE(l.journal.has("client.configure_rendered_network:2"));
  EXPECT_EQ(l.app.network_mode, 2);
  // The live match screen, which the live controls need.
  EXPECT_EQ(l.front.screen, gp::screen::kLiveMatch);
  ASSERT_TRUE(l.app.remembered_scenario);
  EXPECT_EQ(l.app.remembered_scenario->value, gl::scenario::kDirectConnect);

  Launching refused;
  // Makes the recorded client call of this name fail, which shows that the client's refusal
  // reaches the launch result.
  refused.journal.failing = "client.configure_rendered_network:2";
  EXPECT_EQ(refused.launch(launch_plan(6, {{20, "direct-connect-v1"}, {23, "arena-host"}})), 1);
}

TEST(ConfigureGameNetworkLaunch, LobbyFlags) {
  const std::map<int, std::string> official = {{11, "2"}, {12, "arena.example"}, {13, "47070"}, {14, "Pilot"}};
  // Copies the base fields and then overlays the extra ones, so each case differs from a plain
  // official launch only in what it names, and no case affects the next.
  const auto with = [&](std::map<int, std::string> extra) {
    auto lines = official;
    for (const auto& [k, v] : extra) lines[k] = v;
    return launch_plan(6, lines);
  };
  Launching delayed;
  EXPECT_EQ(delayed.launch(with({{22, "ready-team-v1|2500"}, {21, "teammate-label-acceptance-v1"}})), 0);
  // The number after the bar is in milliseconds: 2500 becomes 2.5 seconds, which float holds
  // exactly, so comparing with == is fine.
  EXPECT_EQ(delayed.app.lobby_acceptance.activation_delay_seconds, 2.5f);
  EXPECT_TRUE(delayed.app.lobby_acceptance.delay_active);
  // While the delay runs, the title stays up; the undelayed ready-stay launch below goes straight
  // to the live match screen.
  EXPECT_EQ(delayed.front.screen, gp::screen::kTitle);
  EXPECT_TRUE(delayed.app.lobby_acceptance.auto_command);
  EXPECT_TRUE(delayed.app.teammate_label);

  Launching stay;
  EXPECT_EQ(stay.launch(with({{22, "ready-stay-v1"}})), 0);
  EXPECT_TRUE(stay.app.lobby_acceptance.auto_command);
  EXPECT_EQ(stay.front.screen, gp::screen::kLiveMatch);
  Launching afk;
  EXPECT_EQ(afk.launch(with({{22, "afk-reclaim-v1"}})), 0);
  // Of the launches here with field 11 set to 2, this one turns the automatic command off; the
  // plain one, without field 22, has it on.
  EXPECT_FALSE(afk.app.lobby_acceptance.auto_command);
  Launching plain;
  EXPECT_EQ(plain.launch(with({})), 0);
  EXPECT_TRUE(plain.app.lobby_acceptance.auto_command);
  Launching fleet;
  EXPECT_EQ(fleet.launch(with({{22, "pf-v2-fleet"}})), 0);
  EXPECT_TRUE(fleet.app.lobby_acceptance.armed);
  Launching client;
  // The same ready-team flag as in the first case, but with field 11 set to 1: the automatic
  // command stays off.
  EXPECT_EQ(client.launch(launch_plan(6, {{11, "1"}, {12, "h"}, {13, "1"}, {22, "ready-team-v1"}})), 0);
  EXPECT_FALSE(client.app.lobby_acceptance.auto_command);
}

TEST(ConfigureFrontendScenario, SystemsArchive) {
  Launching l;
  gl::FrontendScenario archive;
  archive.value = gl::scenario::kSystemsArchive;
  // The parts are subject, focus, state and whether the overlay is hidden.
  archive.archive = {0, 0, 0, true};
  EXPECT_EQ(l.app.configure_frontend_scenario(l.host, archive), 0);
  EXPECT_EQ(l.front.screen, gp::screen::kSystemsArchive);
  EXPECT_EQ(l.front.status_copy, "LOCAL FIELD MANUAL // COMPILED PRODUCTS");
  EXPECT_TRUE(l.front.archive.overlay_hidden);

  // Any focus part of the subject opens; a state only on a subject with
  // states. The archive opens on the subject's view with that focus and
  // state, and its deployment shows the state at once.
  const struct {
    // The rows probe both sides of the limits: subject 0 takes focus 4 but not 5, and subject 5
    // takes focus 4 with state 2 but neither focus 5 nor state 3. Subject 20 is refused outright.
    gl::ArchiveScenario scenario;
    bool accepted;
  } rows[] = {
      {{0, 1, 0, false}, true},   // the ship's cannon
      {{0, 4, 0, false}, true},   // its last part
      {{0, 5, 0, false}, false},  // past its parts
      {{0, 0, 1, false}, false},  // no states on the ship
      {{6, 2, 0, false}, true},   // "power-core-tower" / "energy"
      {{4, 1, 1, false}, true},   // "hatch" in "hatch-open"
      {{5, 4, 2, false}, true},
      {{5, 5, 0, false}, false},
      {{5, 4, 3, false}, false},
      {{20, 0, 0, false}, false},
  };
  for (const auto& row : rows) {
    // Each row needs its own application: after an accepted row the archive screen would still be
    // showing, and the check on a refused row would fail.
    Launching fresh;
    archive.archive = row.scenario;
    const int s = row.scenario.subject;
    EXPECT_EQ(fresh.app.configure_frontend_scenario(fresh.host, archive) == 0, row.accepted) << s;
    if (!row.accepted) {
      EXPECT_NE(fresh.front.screen, gp::screen::kSystemsArchive) << s;
      continue;
    }
    gp::SystemsArchive expected;
    // The subject goes in first, because the view reset takes no argument and can learn it only
    // from the archive. Focus and state follow, so the reset cannot overwrite them.
    expected.subject = row.scenario.subject;
    expected.reset_subject_view();
    expected.focus = row.scenario.focus;
    expected.state = row.scenario.state;
    // A subject without states has nothing to index, so its two deployment values stay as the
    // reset left them.
    if (!gp::frontend::archive::subject(expected.subject).states.empty()) {
      // Target and shown value are set to the same number, so the archive opens with the state
      // fully reached instead of moving towards it.
      expected.target_permille = expected.presentation_permille =
          gp::frontend::archive::subject(expected.subject).states[expected.state].target_permille;
    }
    EXPECT_EQ(fresh.front.archive, expected) << s;
  }
  // Reuses the first application, whose overlay was hidden, to show that a new scenario replaces
  // that flag too.
  archive.archive = {4, 1, 1, false};
  ASSERT_EQ(l.app.configure_frontend_scenario(l.host, archive), 0);
  EXPECT_EQ(l.front.archive.presentation_permille, 200.0f) << "the hatch opens at 200 permille";
  EXPECT_FALSE(l.front.archive.overlay_hidden);
  // Every shortcut of the plan configures.
  for (const char* text : {"systems-archive-cannon-v1", "systems-archive-guided-round-v1",
                           "systems-archive-infrastructure-v1", "systems-archive-deployment-open-v1"}) {
    EXPECT_EQ(l.launch(launch_plan(6, {{20, text}})), 0) << text;
  }
}

TEST(ConfigureFrontendScenario, TitleCinematicAndSettings) {
  Launching l;
  // Gives the host graphics settings to hand out, which the settings screen is later expected to
  // hold.
  l.host.graphics = qorv_host_api::GraphicsSettings{};
  EXPECT_EQ(l.launch(launch_plan(6, {{20, "title-cinematic-showcase-v1|3|0"}})), 0);
  // The 3 after the first bar of the plan text becomes the time scale.
  EXPECT_EQ(l.front.title_cinematic.time_scale, 3.0f);
  EXPECT_EQ(l.front.screen, gp::screen::kTitle);
  EXPECT_EQ(l.launch(launch_plan(6, {{20, "settings-keyboard-screen-v1"}})), 0);
  EXPECT_EQ(l.front.screen, gp::screen::kSettings);
  EXPECT_EQ(l.front.settings_page, 6);
  EXPECT_TRUE(l.front.graphics);
  EXPECT_EQ(l.launch(launch_plan(6, {{20, "hover-glide-v1"}})), 0);
  // The previous plan left the settings screen open, so this shows that hover-glide returns to the
  // title.
  EXPECT_EQ(l.front.screen, gp::screen::kTitle);
  EXPECT_EQ(l.app.remembered_scenario->value, 24);
}

// Initialization reads the plan from the host and applies it; a plan the
// network reader refuses is 81, one that breaks the form both readers share
// is refused by the tooling reader first (70).
TEST(GameApplicationInitialize, LaunchPlan) {
  Launching l;
  l.host.plan = launch_plan(6, {{20, "direct-screen-v1"}, {23, "[::1]:47070"}});
  // Takes the whole path, with the plan coming from the host instead of being passed in.
  EXPECT_TRUE(l.app.initialize(l.host));
  EXPECT_EQ(l.front.direct_endpoint_text, "[::1]:47070");
  l.host.plan = launch_plan(6, {{11, "4"}});
  EXPECT_EQ(l.app.initialize(l.host).error(), 81u);
  // A single trailing newline already breaks the shared form, so the result is 70 and not 81.
  l.host.plan = launch_plan(6) + "\n";
  EXPECT_EQ(l.app.initialize(l.host).error(), 70u);
  // This plan reads well but fails when applied, as in the CommunityScreen test, where it returned
  // 1. Initialization reports that as 81 too, so the code alone does not tell a refused plan from
  // one that could not be applied.
  l.host.plan = launch_plan(6, {{20, "community-screen-v1"}});
  EXPECT_EQ(l.app.initialize(l.host).error(), 81u);
}

}  // namespace

}  // namespace game_launch_configuration_test
