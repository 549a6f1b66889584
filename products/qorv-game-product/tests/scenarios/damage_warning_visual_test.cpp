// The damage-warning visual acceptance: the staging asked of the authority
// for each switch, the warning level, the proof camera, the stage machine of
// the steady and collapse profiles with its lines, frame by frame over
// observations built here, on the real default arena; and the tower light
// check against that arena's compiled lights.
#include "qorv_game_product/scenarios/damage_warning_visual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qorv_game_presentation/arena_lighting.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_game_product/arena_presentation/damage_warnings.h"
#include "qorv_game_product/launch_switches.h"
#include "qorv_runtime/power_grid_visual_staging.h"
#include "support/fake_product_host.h"
#include "support/journal.h"
#include "support/recording_neighbours.h"
#include "support/runtime_arenas.h"
#include "support/seated_lobby.h"

namespace damage_warning_visual_test {
namespace {

namespace gp = qorv_game_product;
namespace dw = qorv_game_product::acceptance_damage_warning_visual;
namespace arena_lighting = qorv_game_presentation::arena_lighting;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::kDefaultArena;
using qorv_game_product_testing::prepared_arena;
using qorv_game_product_testing::RecordedApplication;

// ---- what the authority is asked to stage ----

TEST(DamageWarningStaging, ProfilesGiveTheModeAndTargetsTheTeamAndKind) {
  struct Case {
    std::uint8_t profile;
    std::optional<std::uint8_t> target;
    dw::StagingRequest request;
  };
  const Case cases[] = {
      {0, std::nullopt, {0, 2, 0}},  // healthy, the plain staging beside the player's root
      {1, std::nullopt, {1, 2, 0}},  // critical
      {2, std::nullopt, {2, 2, 0}},  // collapse
      {3, 0, {3, 0, 1}},             // disconnected, "power-core-a"
      {1, 1, {1, 1, 1}},             // "power-core-b"
      {2, 2, {2, 0, 0}},             // "relay-a"
      {0, 3, {0, 1, 0}},             // "relay-b"
  };
  for (const Case& c : cases) {
    gp::DamageWarningSwitch selection;
    selection.profile = c.profile;
    selection.target = c.target;
    EXPECT_EQ(dw::staging_request(selection), c.request)
        << int(c.profile) << " target " << (c.target ? int(*c.target) : -1);
  }
  EXPECT_EQ(dw::profile_name(dw::Profile::Healthy), "healthy-v1");
  EXPECT_EQ(dw::profile_name(dw::Profile::Critical), "critical-v1");
  EXPECT_EQ(dw::profile_name(dw::Profile::Collapse), "collapse-v1");
  EXPECT_EQ(dw::profile_name(dw::Profile::Disconnected), "disconnected-v1");
}

// ---- the warning level ----

TEST(DamageWarningLevel, CriticalAtThirtyFivePercentOfTheKindsReference) {
  struct Case {
    std::uint8_t kind;
    bool present;
    std::uint16_t build;
    std::uint32_t health;
    std::uint8_t level;
  };
  const Case cases[] = {
      {dw::kRelayKind, true, 1000, 875, 2},        // 35 % of 2500
      {dw::kRelayKind, true, 1000, 876, 1},        // just above: only damaged
      {dw::kRelayKind, true, 1000, 2499, 1},
      {dw::kRelayKind, true, 1000, 2500, 0},       // whole
      {dw::kRelayKind, true, 1000, 0, 0},          // no health
      {dw::kRelayKind, true, 999, 875, 0},         // not fully built
      {dw::kRelayKind, false, 1000, 875, 0},       // absent
      {dw::kPowerCoreKind, true, 1000, 1312, 2},   // 35 % of 3750 is 1312.5
      {dw::kPowerCoreKind, true, 1000, 1313, 1},
      {dw::kPowerCoreKind, true, 1000, 3000, 1},   // above a relay's whole hull, below the core's
      {2, true, 1000, 875, 2},                     // any other kind is measured as a relay
      {dw::kHangarRootKind, true, 1000, 1, 0},     // never warned
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dw::warning_level(c.kind, c.present, c.build, c.health), c.level)
        << int(c.kind) << " " << c.present << " " << c.build << " " << c.health;
  }
  EXPECT_EQ(dw::warning_reference_health(dw::kHangarRootKind), std::nullopt);
  EXPECT_EQ(dw::warning_reference_health(dw::kPowerCoreKind), 3750u);
  EXPECT_EQ(dw::warning_reference_health(dw::kRelayKind), 2500u);
}

// ---- the proof camera ----

// A short tower (rise below 75) on a small arena: unit scale, the far plane
// at its floor of 5000.
TEST(DamageWarningCamera, AShortTowerIsFramedAtUnitScale) {
  // Rift-crucible's 48 x 32 cells of 24: the centre is (576, 384), straight
  // along +x from the root.
  const auto camera = dw::warning_camera({100.0f, 10.0f, 384.0f}, 0.0f, 24.0f, 48.0f, 32.0f);
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->eye, (gp::Vec3{260.0f, 67.5f, 448.0f}));
  EXPECT_EQ(camera->target, (gp::Vec3{100.0f, 5.5f, 384.0f}));
  EXPECT_EQ(camera->field_of_view_degrees, 34.0f);
  EXPECT_EQ(camera->near_distance, 0.1f);
  EXPECT_EQ(camera->far_distance, 5000.0f);
  EXPECT_FALSE(camera->up);
  // A root below its floor still rises one unit.
  const auto sunk = dw::warning_camera({100.0f, -3.0f, 384.0f}, 2.0f, 24.0f, 48.0f, 32.0f);
  ASSERT_TRUE(sunk);
  EXPECT_EQ(sunk->target, (gp::Vec3{100.0f, 2.55f, 384.0f}));
}

// A tall tower (rise 150) on a wide arena: scale 2 and a far plane that
// reaches across it.
TEST(DamageWarningCamera, ATallTowerScalesTheOffsetsAndAWideArenaTheFarPlane) {
  // 200 x 32 cells of 24: centre (2400, 384), straight along -z.
  const auto camera = dw::warning_camera({2400.0f, 156.0f, 700.0f}, 6.0f, 24.0f, 200.0f, 32.0f);
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->eye, (gp::Vec3{2528.0f, 212.5f, 380.0f}));
  EXPECT_EQ(camera->target, (gp::Vec3{2400.0f, 88.5f, 700.0f}));
  EXPECT_FLOAT_EQ(camera->far_distance, 1.7320508f * 9600.0f + 160.0f);
  // On the centre there is no direction to look from.
  EXPECT_FALSE(dw::warning_camera({576.0f, 10.0f, 384.0f}, 0.0f, 24.0f, 48.0f, 32.0f));
}

TEST(DamageWarningText, IntensitiesAndColoursCarrySixDecimals) {
  EXPECT_EQ(dw::six_decimals(1.25f), "1.250000");
  EXPECT_EQ(dw::six_decimals(0.0f), "0.000000");
  EXPECT_EQ(dw::six_decimals(0.045f), "0.045000");
  EXPECT_EQ(dw::six_decimals(5.405f), "5.405000");
}

// ---- the stage machine over the real default arena ----

// Rift-crucible's socket 1 ("a-north") is a relay socket beside team A's
// root.
constexpr std::uint16_t kRelaySocket = 1;

class DamageWarningScenario : public ::testing::Test {
 protected:
  DamageWarningScenario() : host(journal), arena(prepared_arena(kDefaultArena)) {}

  dw::StagedStructure relay(std::uint32_t health, bool powered = true) const {
    dw::StagedStructure staged;
    staged.health = health;
    staged.maximum_health = 2500;
    staged.socket = kRelaySocket;
    staged.side = 0;
    staged.owner = 0;
    staged.kind = dw::kRelayKind;
    staged.expected_powered = powered;
    return staged;
  }

  // A frame showing the staged relay of team A with `health`.
  static dw::Observation standing(std::uint32_t health, std::uint32_t active, bool powered = true) {
    dw::Observation o;
    o.structure = {dw::kRelayKind, true, health, 1000, powered, 1};
    o.tick = 600;
    o.active_fields = active;
    o.light = {2, 0xA000000000001002ull, 1.25f, {0.8f, 0.0672f, 0.0105f}};
    return o;
  }
  // A frame after the destruction: nothing stands, `fragments` fields fall.
  static dw::Observation fallen(std::uint32_t fragments) {
    dw::Observation o = standing(0, 0, false);
    o.structure = {dw::kRelayKind, false, 0, 0, false, 0};
    o.fragment_fields = fragments;
    return o;
  }

  // Observes `frame` `count` times; the verdicts asked for.
  std::vector<dw::Verdict> run(dw::DamageWarningVisualAcceptance& scenario, const dw::Observation& frame, int count) {
    std::vector<dw::Verdict> verdicts;
    for (int i = 0; i < count; ++i) {
      const auto verdict = scenario.observe(host, frame);
      EXPECT_TRUE(verdict);
      if (!verdict) break;
      if (*verdict != dw::Verdict::Continue) verdicts.push_back(*verdict);
    }
    return verdicts;
  }

  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& text : host.lines_of(dw::kCategory)) {
      const auto start = text.find("] ") + 2;
      out.push_back(text.substr(start, text.find(' ', start) - start));
    }
    return out;
  }

  Journal journal;
  FakeProductHost host;
  std::unique_ptr<gp::arena_owner::GameArenaCandidate> arena;
};

TEST_F(DamageWarningScenario, ConfigureWritesTheArmedLineWithTheWarningRoot) {
  dw::DamageWarningVisualAcceptance scenario(dw::Profile::Critical);
  const auto& data = arena->prepared.data;
  ASSERT_TRUE(scenario.configure(host, data, "rift-crucible", relay(875)));
  const gp::Vec3 root = gp::arena_presentation::warning_root(data, data.sockets[kRelaySocket]);
  const auto lines = host.lines_of(dw::kCategory);
  ASSERT_EQ(lines.size(), 1u);
  const std::string anchor = lines[0].substr(lines[0].find(" anchor=") + 8);
  EXPECT_EQ(lines[0],
            "[damage-warning-visual] armed profile=critical-v1 arena=rift-crucible socket=1 health=875 "
            "maximumHealth=2500 anchor=" + anchor.substr(0, anchor.find(' ')) +
                " owner=1 structure=Relay expectedPowered=true severedUpstream=None");
  EXPECT_EQ(std::stof(anchor), root[0]);
  ASSERT_TRUE(scenario.camera());
  EXPECT_EQ(scenario.camera()->target[0], root[0]);
  EXPECT_EQ(scenario.camera()->target[2], root[2]);

  // A cut-off power core names the socket that severed it.
  dw::DamageWarningVisualAcceptance cut(dw::Profile::Disconnected);
  dw::StagedStructure core = relay(3750, false);
  core.socket = 13;  // "util-west"
  core.side = 1;
  core.kind = dw::kPowerCoreKind;
  core.maximum_health = 3750;
  core.severed_upstream = 1;
  ASSERT_TRUE(cut.configure(host, data, "rift-crucible", core));
  const std::string last = host.lines_of(dw::kCategory).back();
  EXPECT_NE(last.find(" structure=PowerCore expectedPowered=false severedUpstream=Some(1)"), std::string::npos) << last;
}

TEST_F(DamageWarningScenario, ConfigureRefusesAStagingTheArenaDoesNotShow) {
  const auto& data = arena->prepared.data;
  dw::StagedStructure outside = relay(875);
  outside.socket = static_cast<std::uint16_t>(data.sockets.size());
  dw::StagedStructure wrong_side = relay(875);
  wrong_side.side = 1;  // socket 1 is a relay socket
  const dw::StagedStructure no_health = relay(0);
  for (const auto& staged : {outside, wrong_side, no_health}) {
    dw::DamageWarningVisualAcceptance scenario(dw::Profile::Critical);
    EXPECT_EQ(scenario.configure(host, data, "rift-crucible", staged), std::unexpected(84u));
    EXPECT_FALSE(scenario.configured());
  }
  EXPECT_TRUE(host.lines_of(dw::kCategory).empty());
  // A line the host fails to write fails the configuration.
  host.rejected_log_category = "*";
  dw::DamageWarningVisualAcceptance scenario(dw::Profile::Critical);
  EXPECT_EQ(scenario.configure(host, data, "rift-crucible", relay(875)), std::unexpected(84u));
}

TEST_F(DamageWarningScenario, ACriticalRelayIsReadyCapturedAndPassed) {
  dw::DamageWarningVisualAcceptance scenario(dw::Profile::Critical);
  ASSERT_TRUE(scenario.configure(host, arena->prepared.data, "rift-crucible", relay(875)));
  // Without its plume the frame is not ready.
  run(scenario, standing(875, 0), 50);
  EXPECT_EQ(scenario.stage(), 0);
  run(scenario, standing(875, 1), 71);
  EXPECT_EQ(events(), (std::vector<std::string>{"armed", "ready"}));
  run(scenario, standing(875, 1), 1);  // the 72nd ready frame
  EXPECT_EQ(events(), (std::vector<std::string>{"armed", "ready", "capture"}));
  run(scenario, standing(875, 1), 47);
  EXPECT_FALSE(scenario.passed());
  run(scenario, standing(875, 1), 1);  // the 120th
  EXPECT_TRUE(scenario.passed());
  run(scenario, standing(875, 1), 30);
  const auto lines = host.lines_of(dw::kCategory);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1],
            "[damage-warning-visual] ready profile=critical-v1 socket=1 health=875 maximumHealth=2500 tick=600 "
            "activeFields=1 fragmentFields=0 lightCount=2 lightId=11529215046068473858 lightIntensity=1.250000 "
            "lightColor=0.800000,0.067200,0.010500 anchor=" +
                lines[0].substr(lines[0].find(" anchor=") + 8, lines[0].find(" owner=") - lines[0].find(" anchor=") - 8) +
                " frame=1");
  EXPECT_NE(lines[2].find(" frame=72"), std::string::npos);
  EXPECT_NE(lines[3].find("[damage-warning-visual] passed "), std::string::npos);
  EXPECT_NE(lines[3].find(" frame=120"), std::string::npos);
}

TEST_F(DamageWarningScenario, ARelayAboveThirtyFivePercentIsNeverReadyAsCritical) {
  dw::DamageWarningVisualAcceptance scenario(dw::Profile::Critical);
  ASSERT_TRUE(scenario.configure(host, arena->prepared.data, "rift-crucible", relay(876)));
  run(scenario, standing(876, 1), 200);
  run(scenario, standing(876, 0), 200);
  EXPECT_EQ(events(), (std::vector<std::string>{"armed"}));
}

TEST_F(DamageWarningScenario, ASteadyProfileWaitsForEveryConditionOfItsFrame) {
  dw::DamageWarningVisualAcceptance scenario(dw::Profile::Healthy);
  ASSERT_TRUE(scenario.configure(host, arena->prepared.data, "rift-crucible", relay(2500)));
  std::vector<dw::Observation> off;
  off.push_back(standing(2499, 0));           // another health
  off.push_back(standing(2500, 1));           // a plume over a whole relay
  off.push_back(standing(2500, 0, false));    // unpowered
  dw::Observation other_team = standing(2500, 0);
  other_team.structure.owner = 2;
  off.push_back(other_team);
  dw::Observation building = standing(2500, 0);
  building.structure.build_permille = 999;
  off.push_back(building);
  dw::Observation falling = standing(2500, 0);
  falling.fragment_fields = 1;
  off.push_back(falling);
  for (const auto& frame : off) run(scenario, frame, 130);
  EXPECT_EQ(scenario.stage(), 0);
  run(scenario, standing(2500, 0), 120);
  EXPECT_EQ(events(), (std::vector<std::string>{"armed", "ready", "capture", "passed"}));
}

TEST_F(DamageWarningScenario, TheCollapseIsAskedForAndFollowedToItsRetirement) {
  dw::DamageWarningVisualAcceptance scenario(dw::Profile::Collapse);
  ASSERT_TRUE(scenario.configure(host, arena->prepared.data, "rift-crucible", relay(875)));
  EXPECT_TRUE(run(scenario, standing(875, 1), 29).empty());
  EXPECT_EQ(run(scenario, standing(875, 1), 1), std::vector<dw::Verdict>{dw::Verdict::DestroyRequested});
  // Asked once: the frames that still show the relay change nothing.
  EXPECT_TRUE(run(scenario, standing(875, 1), 10).empty());
  run(scenario, fallen(0), 5);  // gone, the fragments not yet thrown
  EXPECT_EQ(events(), (std::vector<std::string>{"armed", "ready", "destroy-request"}));
  run(scenario, fallen(1), 24);
  run(scenario, fallen(0), 120);  // the retirement, then 119 frames
  EXPECT_EQ(events(), (std::vector<std::string>{"armed", "ready", "destroy-request", "collapse", "capture", "retired"}));
  run(scenario, fallen(0), 1);
  EXPECT_TRUE(scenario.passed());
  const auto lines = host.lines_of(dw::kCategory);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[2].find(" health=875 "), std::string::npos);
  EXPECT_NE(lines[2].find(" frame=30"), std::string::npos);
  EXPECT_NE(lines[3].find(" health=0 maximumHealth=2500 tick=600 activeFields=0 fragmentFields=1 "), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find(" frame=1"), std::string::npos);
  EXPECT_NE(lines[4].find(" fragmentFields=1 "), std::string::npos);
  EXPECT_NE(lines[4].find(" frame=24"), std::string::npos);
  EXPECT_NE(lines[5].find(" fragmentFields=0 "), std::string::npos);
  EXPECT_NE(lines[5].find(" frame=24"), std::string::npos);
  EXPECT_NE(lines[6].find(" frame=120"), std::string::npos);
}

TEST_F(DamageWarningScenario, FragmentsGoneBeforeTheTwentyFourthFrameRetireWithoutACapture) {
  dw::DamageWarningVisualAcceptance scenario(dw::Profile::Collapse);
  ASSERT_TRUE(scenario.configure(host, arena->prepared.data, "rift-crucible", relay(875)));
  run(scenario, standing(875, 1), 30);
  run(scenario, fallen(2), 23);
  run(scenario, fallen(0), 1);
  EXPECT_EQ(events(), (std::vector<std::string>{"armed", "ready", "destroy-request", "collapse", "retired"}));
  EXPECT_NE(host.lines_of(dw::kCategory).back().find(" frame=23"), std::string::npos);
}

TEST_F(DamageWarningScenario, TheCollapseNeedsACriticalPoweredStructureFirst) {
  dw::DamageWarningVisualAcceptance scenario(dw::Profile::Collapse);
  ASSERT_TRUE(scenario.configure(host, arena->prepared.data, "rift-crucible", relay(876)));
  EXPECT_TRUE(run(scenario, standing(876, 1), 100).empty());  // only damaged
  // Nor before the match runs: the presentation follows no fall there.
  dw::DamageWarningVisualAcceptance early(dw::Profile::Collapse);
  ASSERT_TRUE(early.configure(host, arena->prepared.data, "rift-crucible", relay(875)));
  dw::Observation countdown = standing(875, 1);
  countdown.tick = 0;
  EXPECT_TRUE(run(early, countdown, 100).empty());
  EXPECT_EQ(run(early, standing(875, 1), 30), std::vector<dw::Verdict>{dw::Verdict::DestroyRequested});
  dw::DamageWarningVisualAcceptance unpowered(dw::Profile::Collapse);
  ASSERT_TRUE(unpowered.configure(host, arena->prepared.data, "rift-crucible", relay(875, false)));
  EXPECT_TRUE(run(unpowered, standing(875, 1, false), 100).empty());
  EXPECT_EQ(events(), (std::vector<std::string>{"armed", "armed", "ready", "destroy-request", "armed"}));
}

TEST_F(DamageWarningScenario, AReportNeedsItsConfigurationAndTheHostsWrite) {
  dw::DamageWarningVisualAcceptance unconfigured(dw::Profile::Healthy);
  EXPECT_EQ(unconfigured.report(host, "ready", standing(2500, 0), 1), std::unexpected(84u));
  EXPECT_EQ(unconfigured.observe(host, standing(2500, 0)), std::unexpected(84u));

  dw::DamageWarningVisualAcceptance scenario(dw::Profile::Healthy);
  ASSERT_TRUE(scenario.configure(host, arena->prepared.data, "rift-crucible", relay(2500)));
  // No light evidence observed yet.
  EXPECT_EQ(scenario.report(host, "ready", standing(2500, 0), 1), std::unexpected(84u));
  host.rejected_log_category = std::string(dw::kCategory);
  EXPECT_EQ(scenario.observe(host, standing(2500, 0)), std::unexpected(84u));
}

// ---- the tower lights ----

class TowerLights : public ::testing::Test {
 protected:
  TowerLights() : arena(prepared_arena(kDefaultArena)) {
    compiled = arena_lighting::compile_arena_practical_lights(arena->prepared.data).lights;
    lane.owner = qorv_protocol::ReplicatedTeam::A;
    lane.structure = 1;
    lane.construction_permille = 1000;
    lane.health = 875;
    lane.powered = true;
    // The frame as the arena presentation publishes it.
    for (const auto& source : compiled) {
      qorv_presentation::SceneLight light = arena_lighting::scene_light(source);
      if (source.source == arena_lighting::PracticalLightSource::Socket) {
        gp::arena_presentation::apply_socket_state(light, source, lane, kTick);
      }
      published.push_back(light);
    }
  }

  static constexpr std::uint64_t kTick = 600;
  std::unique_ptr<gp::arena_owner::GameArenaCandidate> arena;
  std::vector<arena_lighting::ArenaPracticalLight> compiled;
  qorv_protocol::StrategicSocketState lane;
  std::vector<qorv_presentation::SceneLight> published;
};

TEST_F(TowerLights, TheSocketsTwoPublishedLightsAreItsEvidence) {
  const auto evidence = gp::lighting::tower_practical_light_evidence(compiled, kRelaySocket, &lane, kTick, published);
  ASSERT_TRUE(evidence);
  EXPECT_EQ(evidence->count, 2u);
  EXPECT_EQ(evidence->first_id, arena_lighting::kPracticalLightIdentityBase + arena_lighting::kSocketLightIdBase + 2);
  // The critical relay's light browns out from team A's green.
  EXPECT_EQ(evidence->colour, (qorv_presentation::Vec3{0.42f + 0.58f * 0.045f, 0.0672f + 0.58f * 1.0f,
                                                       0.0105f + 0.58f * 0.22f}));
  EXPECT_GT(evidence->intensity, 0.0f);
  // A critical power core browns out its utility socket's lights too: it is
  // measured against its own hull.
  auto core = lane;
  core.structure = 2;
  core.health = 1312;
  std::vector<qorv_presentation::SceneLight> lit;
  for (const auto& source : compiled) {
    if (source.source != arena_lighting::PracticalLightSource::Socket || source.owner_index != 13) continue;
    lit.push_back(arena_lighting::scene_light(source));
    gp::arena_presentation::apply_socket_state(lit.back(), source, core, kTick);
  }
  const auto utility = gp::lighting::tower_practical_light_evidence(compiled, 13, &core, kTick, lit);
  ASSERT_TRUE(utility);
  EXPECT_EQ(utility->colour, evidence->colour);
  // A hangar root has no tower lights.
  EXPECT_EQ(gp::lighting::tower_practical_light_evidence(compiled, 0, &lane, kTick, published),
            std::unexpected(84u));
}

TEST_F(TowerLights, APublishedLightDifferingInAnyComponentFails) {
  using qorv_presentation::SceneLight;
  const std::uint64_t id = arena_lighting::kPracticalLightIdentityBase + arena_lighting::kSocketLightIdBase + 3;
  struct Case {
    std::string_view what;
    void (*change)(SceneLight&);
  };
  const Case cases[] = {
      {"position", [](SceneLight& l) { l.position[1] += 0.001f; }},
      {"colour", [](SceneLight& l) { l.colour[2] = std::nextafter(l.colour[2], 2.0f); }},
      {"range", [](SceneLight& l) { l.range += 1.0f; }},
      {"direction", [](SceneLight& l) { l.direction = {0.0f, 1.0f, 0.0f}; }},
      {"cone", [](SceneLight& l) { l.cone = 0.5f; }},
      {"kind", [](SceneLight& l) { l.kind = 1; }},
      {"variant word", [](SceneLight& l) { l.variant_word += 1; }},
      {"identity", [](SceneLight& l) { l.id += 1000000; }},
      {"no intensity", [](SceneLight& l) { l.intensity = 0.0f; }},
      {"intensity not finite", [](SceneLight& l) { l.intensity = std::numeric_limits<float>::infinity(); }},
  };
  for (const Case& c : cases) {
    auto frame = published;
    const auto light = std::ranges::find(frame, id, &SceneLight::id);
    ASSERT_NE(light, frame.end());
    c.change(*light);
    EXPECT_EQ(gp::lighting::tower_practical_light_evidence(compiled, kRelaySocket, &lane, kTick, frame),
              std::unexpected(84u))
        << c.what;
  }
  // Lit under another state than the one the frame was drawn from.
  auto other = lane;
  other.owner = qorv_protocol::ReplicatedTeam::B;
  EXPECT_EQ(gp::lighting::tower_practical_light_evidence(compiled, kRelaySocket, &other, kTick, published),
            std::unexpected(84u));
}

// ---- the switchboard ----

// While the scenario runs the ship holds still; the playtest's ready goes
// once, when the local player is known in the lobby. The slot exists only
// with the switch, and arming needs the same-process authority.
TEST(DamageWarningSwitchboard, TheShipHoldsStillAndTheReadyGoesOnce) {
  namespace qp = qorv_protocol;
  constexpr std::uint32_t kLocal = 3;
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  gp::ScenarioSwitchboard board;
  EXPECT_FALSE(board.holds_playtest_acceptance(app, gp::PlaytestAcceptance::DamageWarningVisual));
  ASSERT_TRUE(board.run(gp::ScenarioHook::DamageWarningVisual, app, host));
  EXPECT_FALSE(board.damage_warning);

  app.launch_switches.scenarios.damage_warning = gp::DamageWarningSwitch{1, std::nullopt};
  EXPECT_TRUE(board.holds_playtest_acceptance(app, gp::PlaytestAcceptance::DamageWarningVisual));
  const auto frame = [&] {
    gp::LiveCommand command;
    command.control.flight.forward = qorv_simulation::ControlAxis::Positive;
    command.control.weapon.primary_fire = true;
    EXPECT_TRUE(board.prepare_acceptance_command(app, host, command, 0.016f));
    EXPECT_EQ(command.control.flight.forward, qorv_simulation::ControlAxis::Neutral);
    EXPECT_FALSE(command.control.weapon.primary_fire);
    return command.lobby_ready;
  };
  EXPECT_FALSE(frame());  // no lobby yet
  recorded.parts.relay->lobby = qorv_game_product_testing::seated_lobby(kLocal, qp::LobbyController::Human,
                                                                        qp::LobbyPhase::Lobby);
  EXPECT_FALSE(frame());  // the local player not yet known
  recorded.parts.relay->assigned = kLocal;
  EXPECT_TRUE(frame());
  EXPECT_FALSE(frame());
  EXPECT_TRUE(board.progress.ready_submitted);

  // Unarmed, the observer waits and no camera is held.
  ASSERT_TRUE(board.run(gp::ScenarioHook::DamageWarningVisual, app, host));
  ASSERT_TRUE(board.damage_warning);
  EXPECT_EQ(board.damage_warning->profile(), dw::Profile::Critical);
  EXPECT_FALSE(board.cameras().damage_warning);
  EXPECT_FALSE(board.arm_playtest_acceptance(gp::PlaytestAcceptance::DamageWarningVisual, app, host));
  EXPECT_FALSE(board.damage_warning->configured());
  EXPECT_TRUE(host.lines_of(dw::kCategory).empty());
}

}  // namespace
}  // namespace damage_warning_visual_test
