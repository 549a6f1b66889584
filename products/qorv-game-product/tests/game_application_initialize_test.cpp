// Initialization end to end: the real model residency opened over a fake
// host that grants the catalogue and answers the residency at once, the real
// switch, tooling and launch-plan readers, and recording neighbours.
#include <gtest/gtest.h>

#include <variant>

#include "qorv_game_product/arena_presentation/live_arena_presentation.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_game_product/tooling/asset_preview.h"
#include "qorv_game_product/tooling/game_tooling.h"
#include "qorv_server/headless_client/rendered_network_beam_pilot.h"
#include "qorv_testing/environment.h"
#include "support/fake_product_host.h"
#include "support/launch_plan_text.h"
#include "support/recording_neighbours.h"

namespace game_application_initialize_test {
namespace {

namespace gp = qorv_game_product;
namespace mr = qorv_game_product::model_residency;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::launch_plan;
using qorv_game_product_testing::RecordedApplication;
using qorv_host_api::HostResourceError;

// Both the switches and the secondary variables they bring along are cleared before a run, so a
// value set in the shell that starts the tests cannot change a result. A variable that
// initialization newly reads belongs in this list too, or the default-start tests depend on the
// machine.
constexpr const char* kSwitches[] = {
    "QORV_PROGRESSIVE_LOD_SCENE",         "QORV_RENDER_LOD",
    "QORV_RENDER_RESOURCE_TRACE",         "QORV_NETWORK_RAMMING_SCENARIO",
    "QORV_NETWORK_BEAM_SCENARIO",         "QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY",
    "QORV_HEADLESS_SCRIPTED_PILOT_START_ID", "QORV_EXPLOSION_VISUAL_FIXTURE",
    "TESSIVAR_CANDIDATE",
    "QORV_SUSTAINED_BEAM_VISUAL_SCENARIO",   "QORV_SUSTAINED_BEAM_VISUAL_PROFILE",
    "QORV_SUSTAINED_BEAM_VISUAL_VIEW",       "QORV_ROCKET_SMOKE",
    "QORV_ORDNANCE_REPLAY_SCENARIO",         "QORV_ROCKET_DETONATION_REVIEW",
    "QORV_WEAPON_LAUNCH_ORIGIN_SCENARIO",    "QORV_WEAPON_LAUNCH_ORIGIN_VIEW",
    "QORV_TERRAIN_VISUAL_SCENARIO",          "QORV_DAMAGE_WARNING_VISUAL_SCENARIO",
    "QORV_DAMAGE_WARNING_VISUAL_TARGET",     "QORV_DEPLOYABLE_VISUAL_SCENARIO",
    "QORV_RELAY_DEPLOYMENT_SCENARIO",        "QORV_RELAY_DEPLOYMENT_VIEW",
    "QORV_SECTOR_RESIDENCY_SCENARIO",        "QORV_ARENA_RESIDENCY_SCENARIO",
};
// Thirty-two lower-case hexadecimal characters, the form the beam observer accepts. The observer
// table derives its refusals from it: the same id cut to 31 characters, and the same digits with
// upper-case letters.
const std::string kRunId = "0123456789abcdef0123456789abcdef";
// The journal entry of the profile read. Its absence proves that a run stopped before the profile,
// its count that the profile was read just once.
const std::string kProfileRead = "host.read_preference:player_profile_v1";

// An application over recording neighbours as creation leaves it, a host
// that grants what initialization asks for, and an environment without any
// of the switches.
struct Initializing {
  // Members are built in this order and destroyed in reverse, so the environment outlives the
  // application. The journal has to precede the host and the recorded application, which are both
  // constructed from it.
  qorv_testing::ScopedEnvironment env;
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  // Bound through the recorded application, so it must be declared after that member. Tests use it
  // to look at the state initialization left behind.
  gp::GameApplication& app = *recorded.app;

  // Both markers start from their untouched values, so a test that later finds the core
  // initialized or the phase at 1 knows that this run did it.
  Initializing() {
    for (const char* name : kSwitches) env.unset(name);
    app.client_core_initialized = false;
    app.startup_phase = 0;
  }
  // The environment, the host's plan and the stored profile have to be in place before this call,
  // because initialization reads them while it runs. The error is the numeric start-up code the
  // tests compare.
  std::expected<void, std::uint32_t> run() { return app.initialize(host); }
  // The presentation holds the residency by a more general type, hence the cast. The result is
  // null when no residency was opened, so a test asserts on it or has to know that the run
  // succeeded.
  mr::GameModelResidency* residency() {
    return dynamic_cast<mr::GameModelResidency*>(app.parts.arena_presentation->model_residency.get());
  }
  // Nothing past the failing step ran.
  void expect_stopped_before_profile() {
    // These are expectations and not assertions, so a failing row reports each step that ran too
    // far. The profile read is the earliest of them: the switches, the residency and the launch
    // plan's tooling half are all settled before it.
    EXPECT_FALSE(journal.has(kProfileRead));
    EXPECT_FALSE(journal.has("client.initialize"));
    EXPECT_FALSE(app.client_core_initialized);
    EXPECT_EQ(app.startup_phase, 0);
  }
};

// The baseline for the other tests: no switch set, no launch plan and no stored profile. The cases
// below change one of these inputs or make one step fail.
TEST(GameApplicationInitialize, NoSwitchesAndNoPlanStartOfflineOnTheLoadingFrame) {
  Initializing i;
  ASSERT_TRUE(i.run());
  EXPECT_TRUE(i.app.client_core_initialized);
  EXPECT_EQ(i.app.startup_phase, 1);
  EXPECT_FALSE(i.app.tooling);
  EXPECT_FALSE(i.app.local_launch_present);
  EXPECT_FALSE(i.app.remembered_scenario);
  EXPECT_FALSE(i.app.parts.lobby->configuration);
  // The name a player gets when the host has no profile stored; the profile table below expects
  // the same name for lines it rejects.
  EXPECT_EQ(i.app.player_name, "Operator");

  // The residency: the client's limits, the bootstrap worker running.
  EXPECT_EQ(i.host.residency_limits, mr::kClientResidencyLimits);
  // An assertion, because the lines below go through the pointer and would crash the whole test
  // program on null.
  ASSERT_NE(i.residency(), nullptr);
  EXPECT_TRUE(i.residency()->bootstrapping());
  // The manifest can already be read while the bootstrap worker is still running, and holds one
  // entry at this point.
  EXPECT_EQ(i.residency()->current_manifest()->size(), 1u);
  EXPECT_TRUE(i.residency()->scene().enabled());
  EXPECT_FALSE(i.residency()->trace());

  // The order of what it asked, and the profile's defaults handed on.
  const std::vector<std::string> expected = {"host.grant_resource:17",
                                             "host.open_residency",
                                             kProfileRead,
                                             "world.load_camera_preference",
                                             "client.initialize",
                                             "client.apply_player_input_settings",
                                             "arena_presentation.publish_startup_loading"};
  // The journal is compared as a whole, so an extra, missing or reordered call fails as well. The
  // residency is opened before the profile is read, the profile is read before the client core
  // starts, and the loading frame comes last. A new call to a neighbour needs its place in this
  // list.
  EXPECT_EQ(i.journal.calls, expected);
  // The relay takes the settings as encoded text, while the client takes the record itself. The
  // one-element vector also shows that they were handed over once.
  EXPECT_EQ(i.recorded.parts.relay->audio_settings,
            std::vector<std::string>{gp::PlayerSettings::defaults().encode()});
  // The profile is optional in the recording client, so its presence is asserted before it is
  // read.
  ASSERT_TRUE(i.recorded.parts.client->profile);
  EXPECT_EQ(i.recorded.parts.client->profile->settings, gp::PlayerSettings::defaults());
  EXPECT_EQ(i.recorded.parts.client->input_settings, gp::PlayerSettings::defaults());
  EXPECT_EQ(i.app.player_settings, gp::PlayerSettings::defaults());
}

// With the client's own neighbours the loading frame reaches the picture.
TEST(GameApplicationInitialize, LoadingFrameReachesThePicture) {
  // The fixture above always brings recording neighbours, so this test builds the application
  // through its own creation function and has to clear the switches itself, before initialization
  // reads them.
  qorv_testing::ScopedEnvironment env;
  for (const char* name : kSwitches) env.unset(name);
  Journal journal;
  FakeProductHost host{journal};
  const auto created = gp::GameApplication::create();
  gp::GameApplication& app = *created;
  ASSERT_TRUE(app.initialize(host));
  // The cast gives null for any other presentation, so this also checks that creation chose the
  // live one. Only that one has a picture to look into.
  const auto* live = dynamic_cast<const gp::LiveArenaPresentation*>(app.parts.arena_presentation.get());
  ASSERT_NE(live, nullptr);
  const auto& ui = live->picture().store().frame().ui;
  // The count is asserted first because the next line indexes the texts.
  ASSERT_EQ(ui.texts().size(), 2u);
  EXPECT_EQ(ui.texts()[0].as_str(), "PREPARING ARENA");
  EXPECT_TRUE(app.client_core_initialized);
  EXPECT_EQ(app.startup_phase, 1);
  // Shutdown runs while the host is still alive, and the residency that was opened over that host
  // must be gone when it returns.
  app.shutdown(host);
  EXPECT_EQ(app.parts.arena_presentation->model_residency, nullptr);
}

// The two switches have opposite defaults. Level of detail is on unless the value is exactly "0"
// or "off", so "OFF" and "false" leave it on. The trace is off by default, and "1" turns it on
// where "true" does not.
TEST(GameApplicationInitialize, LevelOfDetailAndTraceSwitches) {
  const struct {
    // No value here means that the variable stays unset, as the fixture's constructor left it,
    // which is not the same as setting it to an empty text.
    std::optional<const char*> lod;
    bool enabled;
  } cases[] = {{std::nullopt, true}, {"false", true}, {"1", true}, {"OFF", true}, {"0", false}, {"off", false}};
  for (const auto& c : cases) {
    Initializing i;
    if (c.lod) i.env.set("QORV_RENDER_LOD", *c.lod);
    ASSERT_TRUE(i.run());
    ASSERT_NE(i.residency(), nullptr);
    // The value is streamed into the message because the rows have no names; the unset row needs a
    // text of its own.
    EXPECT_EQ(i.residency()->scene().enabled(), c.enabled) << c.lod.value_or("(unset)");
  }
  // "true" is the telling row: a reader that took any non-empty value as on would pass the first
  // row and fail this one.
  for (const auto& [value, on] : std::vector<std::pair<const char*, bool>>{{"1", true}, {"true", false}}) {
    Initializing i;
    i.env.set("QORV_RENDER_RESOURCE_TRACE", value);
    ASSERT_TRUE(i.run());
    EXPECT_EQ(i.residency()->trace(), on) << value;
  }
}

// The two known names select their scene, and a near miss such as "dense-v2" is refused instead of
// being ignored, so a mistyped name cannot pass for an ordinary run.
TEST(GameApplicationInitialize, ProgressiveVerificationSwitch) {
  for (const auto& [value, scene] : std::vector<std::pair<const char*, gp::ProgressiveLodScene>>{
           {"dense-v1", gp::ProgressiveLodScene::Dense}, {"moving-v1", gp::ProgressiveLodScene::Moving}}) {
    Initializing i;
    i.env.set("QORV_PROGRESSIVE_LOD_SCENE", value);
    ASSERT_TRUE(i.run());
    EXPECT_EQ(i.app.launch_switches.progressive, scene);
  }
  Initializing i;
  i.env.set("QORV_PROGRESSIVE_LOD_SCENE", "dense-v2");
  // Residency failures give 90 as well, so the code alone does not tell the two apart. The empty
  // journal does: not even the resource grant was requested.
  EXPECT_EQ(i.run().error(), 90u);
  EXPECT_TRUE(i.journal.calls.empty()) << "refused before the residency is asked for";
}

// Two ways to have no usable catalogue, both ending in 90. In the first the host grants nothing,
// so the residency is never opened and the presentation is left without one.
TEST(GameApplicationInitialize, ResidencyFailuresAre90) {
  Initializing refused;
  refused.host.catalogue.reset();
  EXPECT_EQ(refused.run().error(), 90u);
  EXPECT_FALSE(refused.journal.has("host.open_residency"));
  EXPECT_EQ(refused.app.parts.arena_presentation->model_residency, nullptr);
  refused.expect_stopped_before_profile();

  Initializing empty;
  // Here the host does answer, but with a default-constructed grant. An empty grant has to fail
  // just like a missing one.
  empty.host.catalogue = qorv_host_api::ResourceReadGrant();
  EXPECT_EQ(empty.run().error(), 90u);
  empty.expect_stopped_before_profile();
}

// The observers and the explosion fixture are refused with 79, except where the launch plan is
// refused first with 70. Each row is a full initialization, so the table also fixes which check
// comes first.
TEST(GameApplicationInitialize, ObserverAndFixtureSwitches) {
  using Env = std::vector<std::pair<const char*, std::string>>;
  // The order of the three pairs matters: rows pick them by index, with 0 the scenario, 1 the
  // weapon policy and 2 the run id. The row without its policy, for example, takes 0 and 2.
  const Env beam = {{"QORV_NETWORK_BEAM_SCENARIO", "owner-contact-v1"},
                    {"QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY", "network-beam-contact"},
                    {"QORV_HEADLESS_SCRIPTED_PILOT_START_ID", kRunId}};
  // Works on its own copies, so the shared base stays as it is. It appends and does not replace,
  // which is why a row that changes a pair first leaves that pair out of its base.
  const auto with = [](Env base, Env more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  // Field 2 with the value "2" makes the launch a playtest, as the mode checked at the end of this
  // test shows. Nothing else is set, so neither a camera nor a fixture of the plan competes with
  // the environment's fixture.
  const std::string playtest = launch_plan(6, {{2, "2"}});
  const struct {
    const char* name;
    Env env;
    std::optional<std::string> plan;
    // Empty means that the run must succeed; otherwise this is the exact start-up code expected.
    std::optional<std::uint32_t> code;
  } cases[] = {
      {"ramming observer", {{"QORV_NETWORK_RAMMING_SCENARIO", "ram-reconciliation-v1"}}, {}, {}},
      {"beam observer", beam, {}, {}},
      {"both observers", with(beam, {{"QORV_NETWORK_RAMMING_SCENARIO", "ram-reconciliation-v1"}}), {}, 79},
      {"unknown ramming variant", {{"QORV_NETWORK_RAMMING_SCENARIO", "ram-v2"}}, {}, 79},
      {"beam without its policy", {beam[0], beam[2]}, {}, 79},
      {"beam with another policy", with({beam[0], beam[2]}, {{"QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY", "x"}}),
       {}, 79},
      {"beam without a run id", {beam[0], beam[1]}, {}, 79},
      {"beam with a run id of 31 characters",
       with({beam[0], beam[1]}, {{"QORV_HEADLESS_SCRIPTED_PILOT_START_ID", kRunId.substr(1)}}), {}, 79},
      {"beam with an upper-case run id",
       with({beam[0], beam[1]}, {{"QORV_HEADLESS_SCRIPTED_PILOT_START_ID", "0123456789ABCDEF0123456789ABCDEF"}}), {},
       79},
      {"fixture without candidate", {{"QORV_EXPLOSION_VISUAL_FIXTURE", "emp"}}, playtest, 79},
      {"fixture with a candidate of another value",
       {{"QORV_EXPLOSION_VISUAL_FIXTURE", "emp"}, {"TESSIVAR_CANDIDATE", "true"}}, playtest, 79},
      {"fixture without a plan", {{"QORV_EXPLOSION_VISUAL_FIXTURE", "emp"}, {"TESSIVAR_CANDIDATE", "1"}}, {}, 79},
      // A plan without tooling refuses a fixture of any origin.
      {"fixture without tooling",
       {{"QORV_EXPLOSION_VISUAL_FIXTURE", "emp"}, {"TESSIVAR_CANDIDATE", "1"}}, launch_plan(6), 70},
      {"fixture beside the plan's camera",
       {{"QORV_EXPLOSION_VISUAL_FIXTURE", "emp"}, {"TESSIVAR_CANDIDATE", "1"}}, launch_plan(6, {{2, "2"}, {3, "1"}}),
       79},
      {"fixture beside the plan's fixture",
       {{"QORV_EXPLOSION_VISUAL_FIXTURE", "emp"}, {"TESSIVAR_CANDIDATE", "1"}}, launch_plan(6, {{2, "2"}, {4, "16"}}),
       79},
      {"unknown fixture", {{"QORV_EXPLOSION_VISUAL_FIXTURE", "nova"}, {"TESSIVAR_CANDIDATE", "1"}}, playtest, 79},
      {"fixture in a playtest", {{"QORV_EXPLOSION_VISUAL_FIXTURE", "overflow-65"}, {"TESSIVAR_CANDIDATE", "1"}},
       playtest, {}},
  };
  // An assertion that fails in this loop ends the whole test, so the rows after it do not run. The
  // trace names the row that stopped it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Initializing i;
    for (const auto& [name, value] : c.env) i.env.set(name, value);
    // A row without a plan leaves the host with none, which is an ordinary start and not an error.
    i.host.plan = c.plan;
    const auto result = i.run();
    if (c.code) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.code);
      // A refused switch must leave no trace further on: no profile read, no client core, and the
      // phase still at 0.
      i.expect_stopped_before_profile();
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(i.app.startup_phase, 1);
    }
  }

  // The table only shows that the beam variables are accepted. This run looks at what became of
  // them: the parsed switches, the pilot and its log line.
  Initializing observed;
  for (const auto& [name, value] : beam) observed.env.set(name, value);
  ASSERT_TRUE(observed.run());
  EXPECT_TRUE(observed.app.launch_switches.observers.beam);
  EXPECT_FALSE(observed.app.launch_switches.observers.ramming);
  EXPECT_EQ(observed.app.launch_switches.observers.beam_pilot_start_id, kRunId);
  // The scripted pilot is built and armed, waiting for the run's start.
  ASSERT_TRUE(observed.app.network_beam_pilot);
  // Initialization only prepares the pilot. A pilot already started here would be running before
  // there is a match for it.
  EXPECT_FALSE(observed.app.network_beam_pilot->pilot().started());
  const auto armed = observed.host.lines_of("network");
  ASSERT_EQ(armed.size(), 1u);
  EXPECT_NE(armed[0].find("phase=armed"), std::string::npos) << armed[0];
  // The spaces on both sides make this match the whole field, so an id with further characters
  // after it would not pass.
  EXPECT_NE(armed[0].find(" start_id=" + kRunId + " "), std::string::npos) << armed[0];

  // The fixture is named by the environment alone, since the plan only asks for a playtest. The
  // name has to arrive both in the launch switches and in the tooling built from the plan.
  Initializing fixture;
  fixture.env.set("QORV_EXPLOSION_VISUAL_FIXTURE", "spread-16");
  fixture.env.set("TESSIVAR_CANDIDATE", "1");
  fixture.host.plan = playtest;
  ASSERT_TRUE(fixture.run());
  EXPECT_EQ(fixture.app.launch_switches.explosion_fixture, gp::ExplosionFixture::Spread16);
  ASSERT_TRUE(fixture.app.tooling);
  EXPECT_EQ(fixture.app.tooling->mode, gp::ToolingMode::Playtest);
  EXPECT_EQ(fixture.app.tooling->fixture, 4) << "the case is the tooling's fixture kind";
  // This fixture leaves the launch part of the game session. The isolating one is covered in the
  // tooling test below.
  EXPECT_FALSE(fixture.app.tooling->isolated());
}

// The scenario switches and what the launch must be for them. A refusal
// names the variable it refused in the start-up line.
TEST(GameApplicationInitialize, ScenarioSwitches) {
  using Env = std::vector<std::pair<const char*, std::string>>;
  using gp::ScenarioSwitches;
  // This plan names a camera as well, which the explosion fixture would refuse but the scenario
  // switches accept.
  const std::string playtest = launch_plan(6, {{2, "2"}, {3, "1"}});
  // The editor also has tooling, so the row using it shows that a visual scenario needs a playtest
  // in particular and not just any tooling launch.
  const std::string editor = launch_plan(6, {{2, "1"}, {3, "2"}});
  // Each helper starts from default switches and arms a single one. Because the outcome is
  // compared as a whole, a row also proves that no other scenario was armed along with it.
  const auto beam = [](std::uint8_t profile, std::uint8_t view) {
    ScenarioSwitches s;
    s.sustained_beam_visual = gp::SustainedBeamVisualSwitch{profile, view};
    return s;
  };
  // A review of 0 stands for none, and the kinetic row expects 2. The replay and a review exclude
  // each other, so no accepted row has both.
  const auto rocket = [](bool replay, std::uint8_t review) {
    ScenarioSwitches s;
    s.rocket_smoke = gp::RocketSmokeSwitch{replay, review};
    return s;
  };
  // The target is optional because only the disconnected profile insists on one. The collapse row
  // leaves it empty, while "relay-b" arrives as 3.
  const auto damage = [](std::uint8_t profile, std::optional<std::uint8_t> target) {
    ScenarioSwitches s;
    s.damage_warning = gp::DamageWarningSwitch{profile, target};
    return s;
  };
  // The switch is created with its defaults first and then only the kind is set: 0 for the
  // rotation, 1 for play.
  const auto arena = [](std::uint8_t kind) {
    ScenarioSwitches s;
    s.arena_residency = gp::ArenaResidencySwitch{};
    s.arena_residency->kind = kind;
    return s;
  };
  ScenarioSwitches relay_close;
  relay_close.relay_deployment = gp::RelayDeploymentSwitch{0};
  ScenarioSwitches relay_tactical;
  relay_tactical.relay_deployment = gp::RelayDeploymentSwitch{2};
  ScenarioSwitches distant_chase;
  distant_chase.weapon_launch_origin = gp::WeaponLaunchOriginSwitch{4};
  ScenarioSwitches terrain;
  terrain.terrain_close = true;
  ScenarioSwitches sector;
  sector.sector_residency = true;
  ScenarioSwitches deployable;
  deployable.deployable_visual = true;
  // The damage-warning and deployable scenarios are accepted only with this variable beside them.
  // The rows without it are refused under the scenario's own name.
  const Env candidate = {{"TESSIVAR_CANDIDATE", "1"}};
  const auto with = [](Env base, Env more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };

  // The variable is the one the start-up line must blame, which may be a secondary one. A bad view
  // beside a valid scenario, for instance, is reported as the view.
  struct Refused {
    std::uint32_t code;
    const char* variable;
  };
  const struct {
    const char* name;
    Env env;
    std::optional<std::string> plan;
    // A row holds either the complete switches a successful start must produce or the refusal it
    // must end in, so it cannot ask for both.
    std::variant<ScenarioSwitches, Refused> outcome;
  } cases[] = {
      {"nothing armed", {}, {}, ScenarioSwitches{}},
      // A switch compared with "1" is off for any other value, and its
      // secondary variables are then never read.
      {"rocket smoke 0", {{"QORV_ROCKET_SMOKE", "0"}, {"QORV_ORDNANCE_REPLAY_SCENARIO", "x"}}, {}, ScenarioSwitches{}},
      {"sustained beam off with a bad profile",
       {{"QORV_SUSTAINED_BEAM_VISUAL_SCENARIO", "true"}, {"QORV_SUSTAINED_BEAM_VISUAL_PROFILE", "x"}}, {},
       ScenarioSwitches{}},
      {"sustained beam defaults", {{"QORV_SUSTAINED_BEAM_VISUAL_SCENARIO", "1"}}, playtest, beam(0, 0)},
      {"sustained beam without contact from the side",
       {{"QORV_SUSTAINED_BEAM_VISUAL_SCENARIO", "1"}, {"QORV_SUSTAINED_BEAM_VISUAL_PROFILE", "no-contact"}}, playtest,
       beam(1, 0)},
      {"sustained beam without contact in the gameplay view",
       {{"QORV_SUSTAINED_BEAM_VISUAL_SCENARIO", "1"},
        {"QORV_SUSTAINED_BEAM_VISUAL_PROFILE", "no-contact"},
        {"QORV_SUSTAINED_BEAM_VISUAL_VIEW", "gameplay"}},
       playtest, Refused{84, "QORV_SUSTAINED_BEAM_VISUAL_VIEW"}},
      {"sustained beam with an unknown view",
       {{"QORV_SUSTAINED_BEAM_VISUAL_SCENARIO", "1"}, {"QORV_SUSTAINED_BEAM_VISUAL_VIEW", "Side"}}, playtest,
       Refused{84, "QORV_SUSTAINED_BEAM_VISUAL_VIEW"}},
      {"ordnance replay", {{"QORV_ROCKET_SMOKE", "1"}, {"QORV_ORDNANCE_REPLAY_SCENARIO", "v1"}}, playtest,
       rocket(true, 0)},
      {"ordnance replay of another name", {{"QORV_ROCKET_SMOKE", "1"}, {"QORV_ORDNANCE_REPLAY_SCENARIO", "tarn-v1"}},
       playtest, Refused{84, "QORV_ORDNANCE_REPLAY_SCENARIO"}},
      {"an empty review beside the replay",
       {{"QORV_ROCKET_SMOKE", "1"}, {"QORV_ORDNANCE_REPLAY_SCENARIO", "v1"}, {"QORV_ROCKET_DETONATION_REVIEW", ""}},
       playtest, rocket(true, 0)},
      {"kinetic review", {{"QORV_ROCKET_SMOKE", "1"}, {"QORV_ROCKET_DETONATION_REVIEW", "kinetic"}}, playtest,
       rocket(false, 2)},
      {"a review beside the replay",
       {{"QORV_ROCKET_SMOKE", "1"}, {"QORV_ORDNANCE_REPLAY_SCENARIO", "v1"}, {"QORV_ROCKET_DETONATION_REVIEW", "emp"}},
       playtest, Refused{84, "QORV_ROCKET_DETONATION_REVIEW"}},
      {"weapon launch origin from the distant chase",
       {{"QORV_WEAPON_LAUNCH_ORIGIN_SCENARIO", "1"}, {"QORV_WEAPON_LAUNCH_ORIGIN_VIEW", "distant-chase"}}, playtest,
       distant_chase},
      {"weapon launch origin without a playtest", {{"QORV_WEAPON_LAUNCH_ORIGIN_SCENARIO", "1"}}, {},
       Refused{84, "QORV_WEAPON_LAUNCH_ORIGIN_SCENARIO"}},
      {"weapon launch origin in the editor", {{"QORV_WEAPON_LAUNCH_ORIGIN_SCENARIO", "1"}}, editor,
       Refused{84, "QORV_WEAPON_LAUNCH_ORIGIN_SCENARIO"}},
      // The terrain close-up is the one visual scenario that needs no playtest.
      {"terrain close-up", {{"QORV_TERRAIN_VISUAL_SCENARIO", "terrain-close-v1"}}, {}, terrain},
      {"terrain of another name", {{"QORV_TERRAIN_VISUAL_SCENARIO", "1"}}, {}, Refused{84, "QORV_TERRAIN_VISUAL_SCENARIO"}},
      {"two visual scenarios in a playtest",
       {{"QORV_WEAPON_LAUNCH_ORIGIN_SCENARIO", "1"}, {"QORV_TERRAIN_VISUAL_SCENARIO", "terrain-close-v1"}}, playtest,
       Refused{84, "QORV_WEAPON_LAUNCH_ORIGIN_SCENARIO"}},
      {"damage warning", with(candidate, {{"QORV_DAMAGE_WARNING_VISUAL_SCENARIO", "collapse-v1"}}), playtest,
       damage(2, std::nullopt)},
      {"damage warning without candidate", {{"QORV_DAMAGE_WARNING_VISUAL_SCENARIO", "healthy-v1"}}, playtest,
       Refused{84, "QORV_DAMAGE_WARNING_VISUAL_SCENARIO"}},
      {"disconnected without a target", with(candidate, {{"QORV_DAMAGE_WARNING_VISUAL_SCENARIO", "disconnected-v1"}}),
       playtest, Refused{84, "QORV_DAMAGE_WARNING_VISUAL_TARGET"}},
      {"disconnected with an empty target",
       with(candidate,
            {{"QORV_DAMAGE_WARNING_VISUAL_SCENARIO", "disconnected-v1"}, {"QORV_DAMAGE_WARNING_VISUAL_TARGET", ""}}),
       playtest, Refused{84, "QORV_DAMAGE_WARNING_VISUAL_TARGET"}},
      {"disconnected from relay b",
       with(candidate, {{"QORV_DAMAGE_WARNING_VISUAL_SCENARIO", "disconnected-v1"},
                        {"QORV_DAMAGE_WARNING_VISUAL_TARGET", "relay-b"}}),
       playtest, damage(3, 3)},
      {"damage warning at an unknown target",
       with(candidate,
            {{"QORV_DAMAGE_WARNING_VISUAL_SCENARIO", "healthy-v1"}, {"QORV_DAMAGE_WARNING_VISUAL_TARGET", "relay-c"}}),
       playtest, Refused{84, "QORV_DAMAGE_WARNING_VISUAL_TARGET"}},
      {"deployable visual", with(candidate, {{"QORV_DEPLOYABLE_VISUAL_SCENARIO", "operator-fabrication-v1"}}),
       playtest, deployable},
      {"deployable visual without candidate", {{"QORV_DEPLOYABLE_VISUAL_SCENARIO", "operator-fabrication-v1"}},
       playtest, Refused{84, "QORV_DEPLOYABLE_VISUAL_SCENARIO"}},
      {"relay deployment close", {{"QORV_RELAY_DEPLOYMENT_SCENARIO", "v1"}, {"QORV_RELAY_DEPLOYMENT_VIEW", "close"}},
       playtest, relay_close},
      {"relay deployment tactical",
       {{"QORV_RELAY_DEPLOYMENT_SCENARIO", "v1"}, {"QORV_RELAY_DEPLOYMENT_VIEW", "tactical"}}, playtest, relay_tactical},
      {"relay deployment without its view", {{"QORV_RELAY_DEPLOYMENT_SCENARIO", "v1"}}, playtest,
       Refused{84, "QORV_RELAY_DEPLOYMENT_VIEW"}},
      {"relay deployment of another name",
       {{"QORV_RELAY_DEPLOYMENT_SCENARIO", "tarn-v1"}, {"QORV_RELAY_DEPLOYMENT_VIEW", "close"}}, playtest,
       Refused{84, "QORV_RELAY_DEPLOYMENT_SCENARIO"}},
      {"sector residency", {{"QORV_SECTOR_RESIDENCY_SCENARIO", "window-v1"}}, playtest, sector},
      {"sector residency without a playtest", {{"QORV_SECTOR_RESIDENCY_SCENARIO", "window-v1"}}, {},
       Refused{84, "QORV_SECTOR_RESIDENCY_SCENARIO"}},
      {"arena rotation", {{"QORV_ARENA_RESIDENCY_SCENARIO", "frontend-rotation-v1"}}, {}, arena(0)},
      {"arena play", {{"QORV_ARENA_RESIDENCY_SCENARIO", "frontend-play-v1"}}, {}, arena(1)},
      {"arena residency of another name", {{"QORV_ARENA_RESIDENCY_SCENARIO", "frontend-v1"}}, {},
       Refused{84, "QORV_ARENA_RESIDENCY_SCENARIO"}},
      {"arena residency set empty", {{"QORV_ARENA_RESIDENCY_SCENARIO", ""}}, {},
       Refused{84, "QORV_ARENA_RESIDENCY_SCENARIO"}},
      {"arena residency of stray bytes", {{"QORV_ARENA_RESIDENCY_SCENARIO", "frontend-play-v1\xFF"}}, {},
       Refused{84, "QORV_ARENA_RESIDENCY_SCENARIO"}},
      {"arena residency with a tooling launch", {{"QORV_ARENA_RESIDENCY_SCENARIO", "frontend-play-v1"}}, playtest,
       Refused{84, "QORV_ARENA_RESIDENCY_SCENARIO"}},
      {"arena residency beside the terrain close-up",
       {{"QORV_ARENA_RESIDENCY_SCENARIO", "frontend-play-v1"}, {"QORV_TERRAIN_VISUAL_SCENARIO", "terrain-close-v1"}},
       {}, Refused{84, "QORV_TERRAIN_VISUAL_SCENARIO"}},
  };
  // One row at a time, so that a failed assertion skips only its own row.
  const auto check = [](const auto& c) {
    SCOPED_TRACE(c.name);
    Initializing i;
    for (const auto& [name, value] : c.env) i.env.set(name, value);
    // Set for rows without a plan too, where the host then has none. The arena rows depend on
    // that, because a tooling launch refuses them.
    i.host.plan = c.plan;
    const auto result = i.run();
    // A null pointer here means that the row expects success, and the other branch then reads the
    // switches from the same outcome.
    if (const auto* refused = std::get_if<Refused>(&c.outcome)) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), refused->code);
      i.expect_stopped_before_profile();
      // Exactly one line is expected, so a refusal is reported once and not again by a later step.
      // The count also guards the indexing below.
      const auto lines = i.host.lines_of("startup");
      ASSERT_EQ(lines.size(), 1u);
      // The variable has to be followed directly by " reason=", so a longer name that merely
      // begins the same way does not match. The wording of the reason is left open, and only the
      // code at the end is fixed as well.
      EXPECT_TRUE(lines[0].starts_with("[startup-error] refused=" + std::string(refused->variable) + " reason="))
          << lines[0];
      EXPECT_TRUE(lines[0].ends_with(" code=" + std::to_string(refused->code))) << lines[0];
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(i.app.startup_phase, 1);
      EXPECT_TRUE(i.app.launch_switches.scenarios == std::get<ScenarioSwitches>(c.outcome));
    }
  };
  for (const auto& c : cases) check(c);
}

// The tooling half is read before the network half: a plan both would
// refuse is the tooling reader's 70, and a launch apart from the game
// session never reads the network half at all.
TEST(GameApplicationInitialize, ToolingLaunchAndIsolation) {
  // Field 2 with "4" is refused by the tooling reader, and field 11 with "9" by the network
  // reader, which would give 81 as the last test shows. Getting 70 proves which of them ran first.
  Initializing refused;
  refused.host.plan = launch_plan(6, {{2, "4"}, {11, "9"}});
  EXPECT_EQ(refused.run().error(), 70u);
  refused.expect_stopped_before_profile();
  EXPECT_FALSE(refused.app.tooling);

  // The isolated rows carry the bad field 11 on purpose: they can only start if the network half
  // is never read. The other two rows leave it out, since it would stop them with 81.
  const struct {
    const char* name;
    std::string plan;
    gp::ToolingMode mode;
    bool isolated;
  } cases[] = {
      {"editor", launch_plan(6, {{2, "1"}, {3, "2"}, {11, "9"}}), gp::ToolingMode::Editor, true},
      {"asset preview", launch_plan(6, {{2, "3"}, {6, "1"}, {9, "1"}, {11, "9"}}), gp::ToolingMode::AssetPreview,
       true},
      {"playtest of the isolating fixture", launch_plan(6, {{2, "2"}, {4, "8192"}, {11, "9"}}),
       gp::ToolingMode::Playtest, true},
      {"playtest of another fixture", launch_plan(6, {{2, "2"}, {4, "4096"}}), gp::ToolingMode::Playtest, false},
      {"playtest camera", launch_plan(6, {{2, "2"}, {3, "1"}}), gp::ToolingMode::Playtest, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Initializing i;
    i.host.plan = c.plan;
    ASSERT_TRUE(i.run());
    ASSERT_TRUE(i.app.tooling);
    EXPECT_EQ(i.app.tooling->mode, c.mode);
    // Isolation is seen from both sides: the application's own marker and the call the recording
    // client would have noted.
    EXPECT_EQ(i.app.client_core_initialized, !c.isolated);
    EXPECT_EQ(i.journal.has("client.initialize"), !c.isolated);
    EXPECT_EQ(i.app.startup_phase, 1) << "every launch starts the pipeline";
    // An isolated launch skips the client core but still reads the profile, so the relay gets its
    // settings and the camera preference is loaded.
    EXPECT_EQ(i.recorded.parts.relay->audio_settings.size(), 1u);
    EXPECT_TRUE(i.journal.has("world.load_camera_preference"));
  }
}

// The tooling is built from what the plan asked for: the launch values, and
// the asset preview exactly for an asset launch.
TEST(GameApplicationInitialize, TheToolingCarriesTheLaunch) {
  // Field 4 alone supplies three values here: the fixture, the core's owner and the red clear. The
  // camera stays at 255 because this plan has no field 3.
  Initializing core;
  core.host.plan = launch_plan(6, {{2, "2"}, {4, "2816"}, {5, "run-7"}});
  ASSERT_TRUE(core.run());
  ASSERT_TRUE(core.app.tooling);
  EXPECT_EQ(core.app.tooling->fixture, 13);
  EXPECT_EQ(core.app.tooling->hangar_core_owner, 1);
  EXPECT_TRUE(core.app.tooling->diagnostic_red_clear);
  EXPECT_EQ(core.app.tooling->camera, 255);
  EXPECT_EQ(core.app.tooling->session, "run-7");
  EXPECT_FALSE(core.app.tooling->asset_preview);

  Initializing editor;
  // The same field 4 means something else in the editor: it turns on watch and selection, and the
  // fixture stays at 255. The camera shows that the plan's number is not passed on as it is, since
  // "4" arrives as 3.
  editor.host.plan = launch_plan(6, {{2, "1"}, {3, "4"}, {4, "3"}});
  ASSERT_TRUE(editor.run());
  ASSERT_TRUE(editor.app.tooling);
  EXPECT_EQ(editor.app.tooling->camera, 3);
  EXPECT_TRUE(editor.app.tooling->watch);
  EXPECT_TRUE(editor.app.tooling->selection);
  EXPECT_EQ(editor.app.tooling->fixture, 255);

  Initializing asset;
  asset.host.plan = launch_plan(6, {{2, "3"}, {6, "3"}, {7, "1"}, {8, "4"}, {9, "2"}});
  ASSERT_TRUE(asset.run());
  ASSERT_TRUE(asset.app.tooling);
  // Asserted apart from the tooling, because the preview may be absent even when the tooling
  // exists, as in the playtest above.
  ASSERT_TRUE(asset.app.tooling->asset_preview);
  EXPECT_EQ(asset.app.tooling->asset_preview->launch().view, gp::tooling::asset_preview::AssetView::Side);
  EXPECT_EQ(asset.app.tooling->asset_preview->launch().control, gp::tooling::asset_preview::AssetControl::Left);
}

// The profile is read once, and the client core is handed what was read.
TEST(GameApplicationInitialize, PlayerProfileIsReadOnce) {
  using Origin = qorv_player_input::InputProfileOrigin;
  // The origin separates cases that otherwise look the same: a missing profile and an unreadable
  // one both give the default name and version 0. The longest row is 12 characters of prefix plus
  // 2035 of filling, 2047 bytes in all, and must still be accepted.
  const struct {
    const char* name;
    std::optional<std::string> stored;
    std::string player_name;
    Origin origin;
    std::uint8_t version;
  } cases[] = {
      {"missing", std::nullopt, "Operator", Origin::NothingStored, 0},
      {"version 0", "v0|ln=0041|m=20", "Operator", Origin::Rejected, 0},
      // A newer build's line is told apart, so that saving leaves it alone.
      {"version 12", "v12|ln=0041|m=20", "Operator", Origin::Rejected, 12},
      {"not a profile", "\xFF\xFE", "Operator", Origin::Rejected, 0},
      {"longest", "v11|ln=0041|" + std::string(2047 - 12, 'x'), "A", Origin::Stored, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Initializing i;
    i.host.profile = c.stored;
    ASSERT_TRUE(i.run());
    // Rejecting a line must not lead to a second read, so the count is checked for every row and
    // not just for the stored one.
    EXPECT_EQ(i.journal.count(kProfileRead), 1u);
    EXPECT_EQ(i.app.player_name, c.player_name);
    ASSERT_TRUE(i.recorded.parts.client->profile);
    EXPECT_EQ(i.recorded.parts.client->profile->settings.local_name, c.player_name);
    EXPECT_EQ(i.recorded.parts.client->profile->input.origin, c.origin);
    // Version 12 is kept although the line was rejected. Without the number, a newer line could
    // not be told from damaged text.
    EXPECT_EQ(i.recorded.parts.client->profile->input.version, c.version);
    // None of these rows logs anything, not even the rejected ones. The notice is kept for a
    // profile that is too long to read.
    EXPECT_TRUE(i.host.lines_of("player-profile").empty());
  }
}

// The stored line is decoded once and every reader gets its part: the
// client the whole record and its input half, the relay the line the
// record writes, the application the name.
TEST(GameApplicationInitialize, TheStoredProfileReachesEveryReader) {
  Initializing i;
  // An older version than the 11 used above, so this also covers reading an earlier line. The name
  // is written as four hexadecimal digits per character: 0052 is R, 0065 is e, 0064 is d, 0020 the
  // space.
  i.host.profile = "v9|ln=0052006500640020004c00650061006400650072|m=20|pm=album|k=7,90,-1|d=30|c=pad-2";
  ASSERT_TRUE(i.run());
  EXPECT_EQ(i.app.player_name, "Red Leader");
  EXPECT_EQ(i.app.player_settings.music_volume, 20);
  EXPECT_EQ(i.app.player_settings.playback_mode, gp::PlaybackMode::Album);
  // The second number of "k=7,90,-1" arrives as the primary key of Boost.
  EXPECT_EQ(i.app.player_settings.input.keys(qorv_player_input::QorvAction::Boost).primary, 90);
  EXPECT_EQ(i.app.player_settings.selected_controller, "pad-2");
  ASSERT_TRUE(i.recorded.parts.client->profile);
  // The values were checked one by one on the application's copy above, so comparing the client's
  // record with that copy is enough.
  EXPECT_EQ(i.recorded.parts.client->profile->settings, i.app.player_settings);
  EXPECT_EQ(i.recorded.parts.client->profile->input.version, 9);
  EXPECT_EQ(i.recorded.parts.client->profile->input.bindings, i.app.player_settings.input);
  EXPECT_EQ(i.recorded.parts.client->input_settings, i.app.player_settings);
  EXPECT_EQ(i.recorded.parts.relay->audio_settings, std::vector<std::string>{i.app.player_settings.encode()});
}

// A failed read is not the same as an empty one: the host refused, so what is stored remains
// unknown. The game session stops with 85, whatever code the host gave, while an isolated launch
// carries on.
TEST(GameApplicationInitialize, ProfileReadFailureStopsOnlyTheGameSession) {
  const HostResourceError rejected{HostResourceError::Kind::HostRejected, 0, 0, 5};
  Initializing game;
  game.host.profile_error = rejected;
  EXPECT_EQ(game.run().error(), 85u);
  EXPECT_EQ(game.journal.count(kProfileRead), 1u);
  EXPECT_FALSE(game.journal.has("client.initialize"));
  EXPECT_FALSE(game.app.client_core_initialized);
  EXPECT_EQ(game.app.startup_phase, 0);

  Initializing editor;
  editor.host.profile_error = rejected;
  editor.host.plan = launch_plan(6, {{2, "1"}, {3, "2"}});
  ASSERT_TRUE(editor.run());
  EXPECT_EQ(editor.journal.count(kProfileRead), 1u);
  // The editor does not treat the failure as fatal and goes on with the defaults, without asking
  // the host a second time.
  EXPECT_EQ(editor.app.player_settings, gp::PlayerSettings::defaults());
  EXPECT_EQ(editor.app.startup_phase, 1);
}

// A stored profile too long for the read is set aside with one notice; the
// game starts on the defaults.
TEST(GameApplicationInitialize, OverlongProfileGivesTheDefaults) {
  Initializing i;
  // The prefix is 12 characters and the filling 2036, which makes 2048 bytes, one more than the
  // longest row accepted above.
  i.host.profile = "v11|ln=0041|" + std::string(2048 - 12, 'x');
  ASSERT_TRUE(i.run());
  EXPECT_TRUE(i.app.client_core_initialized);
  EXPECT_EQ(i.journal.count(kProfileRead), 1u);
  EXPECT_EQ(i.app.player_settings, gp::PlayerSettings::defaults());
  // Rejected and not "nothing stored": a profile does exist, and the client has to be able to tell
  // that from a first start.
  EXPECT_EQ(i.recorded.parts.client->profile->input.origin, qorv_player_input::InputProfileOrigin::Rejected);
  // Counts the lines of all categories, so the notice is the only thing this start logs.
  ASSERT_EQ(i.host.logs.size(), 1u);
  EXPECT_EQ(i.host.logs[0].level, qorv_host_api::kLogNotice);
  EXPECT_EQ(i.host.logs[0].category, "player-profile");
  EXPECT_EQ(i.host.logs[0].message, "[player-profile] stored profile exceeds 2047 bytes; using defaults");

  // A host that refuses the notice does not stop the start either.
  Initializing quiet;
  quiet.host.profile = std::string(5000, 'x');
  quiet.host.rejected_log_category = "*";
  EXPECT_TRUE(quiet.run());
}

// The steps after the profile, each made to fail in turn. The phase and the core's marker show how
// far the run got before it stopped.
TEST(GameApplicationInitialize, ClientCoreLaunchPlanAndLoadingFrameFailures) {
  Initializing client;
  client.journal.failing = "client.initialize";
  // A number that no other step uses, so finding it in the result shows that the client's code is
  // passed on unchanged.
  client.journal.code = 33;
  EXPECT_EQ(client.run().error(), 33u) << "the client core's own code";
  EXPECT_FALSE(client.app.client_core_initialized);
  EXPECT_FALSE(client.journal.has("client.apply_player_input_settings"));
  EXPECT_EQ(client.app.startup_phase, 0);

  Initializing plan;
  plan.host.plan = launch_plan(6, {{11, "9"}});
  EXPECT_EQ(plan.run().error(), 81u);
  // The plan's network half is read after the client core has started, so this failure leaves the
  // core initialized while the phase is still 0.
  EXPECT_TRUE(plan.app.client_core_initialized);
  EXPECT_EQ(plan.app.startup_phase, 0);

  Initializing configured;
  configured.host.plan = launch_plan(6, {{11, "3"}});
  // Field 11 is readable this time and the client refuses the configuration built from it. Both
  // failures give 81, so the code does not say which half went wrong.
  configured.journal.failing = "client.configure_rendered_network:1";
  EXPECT_EQ(configured.run().error(), 81u);

  // The loading frame last: its failure is 74, with the pipeline armed.
  Initializing loading;
  loading.journal.failing = "arena_presentation.publish_startup_loading";
  EXPECT_EQ(loading.run().error(), 74u);
  // The phase is set before the frame is published, so this is the one failure in this test that
  // leaves it at 1.
  EXPECT_EQ(loading.app.startup_phase, 1);
}

}  // namespace

}  // namespace game_application_initialize_test
