// The rocket visual scenario's authority side: the formation's plan; the staging and the flare diagnostic on a
// real match over Bullet (two a team on rift-crucible), with guided events written into the real weapon worlds
// and a real flare; and the hooks on a real in-client authority.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "authority_host.h"
#include "course_map.h"
#include "rendered_authority_fixture.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/start.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/weapon_worlds/decoy_flare_world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/rendered_authority/acceptance/rocket_visual.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace qorv_server::rendered_authority {
namespace {

namespace rv = rocket_visual_acceptance;
namespace flag = rv::flare_flag;
namespace hooks = authority_acceptance;
using Kind = RenderedServerAuthorityErrorKind;

// Keeps the messages of one category in the order they were logged. The match on the category is
// exact, and with no such line the result is an empty vector, which is what the tests compare when
// nothing should be written.
std::vector<std::string> lines_of(const server_test::AuthorityHost& host, std::string_view category) {
  std::vector<std::string> lines;
  for (const auto& line : host.lines) {
    if (line.category == category) lines.push_back(line.message);
  }
  return lines;
}

// Reads one ship's state as a snapshot. A runtime without a physical world gives nullopt instead
// of a null dereference, so a caller must check the result or know that the world is there.
std::optional<qorv_runtime::physical_ship_world::PhysicalPlayerShipSnapshot> ship(
    const qorv_runtime::QorvRuntime& runtime, std::uint8_t slot) {
  const auto* world = runtime.physical_world();
  return world != nullptr ? qorv_runtime::physical_ship_world::snapshot(*world, slot) : std::nullopt;
}

// --- The formation's plan ---

TEST(RocketVisualFormation, NeedsTwoEnemiesAndAnAlly) {
  // Enemy and ally slots are separate lists, so each call below lacks just one thing: the first
  // has an ally but one enemy, the second two enemies but no ally. One enemy cannot fill both the
  // near and the primary role.
  const std::uint8_t one[] = {7};
  const std::uint8_t two[] = {6, 7};
  const std::uint8_t ally[] = {1};
  EXPECT_FALSE(rv::plan_formation({}, 0, one, ally));
  EXPECT_FALSE(rv::plan_formation({}, 0, two, {}));
  EXPECT_TRUE(rv::plan_formation({}, 0, two, ally));
}

TEST(RocketVisualFormation, PlacesEnemiesAroundTheOwnerAndKeepsEvidenceOfAllButTheNearOne) {
  // Six a team: enemies in slots 3, 5 and 9, allies 7 and 8, the owner in 6.
  const std::uint8_t enemies[] = {3, 5, 9};
  const std::uint8_t allies[] = {7, 8};
  // The owner's y of 5 is raised by 120 to 125, and that height is shared by every placement; only
  // x and z differ from ship to ship.
  const auto plan = rv::plan_formation({10.0f, 5.0f, 20.0f}, 6, enemies, allies);
  ASSERT_TRUE(plan);
  // The roles follow the order of the lists: the near enemy is the first enemy slot, the primary
  // target the last, and the first ally the head of the ally list.
  EXPECT_EQ(plan->primary_target, 9);
  EXPECT_EQ(plan->near_enemy, 3);
  EXPECT_EQ(plan->first_ally, 7);
  EXPECT_EQ(plan->enemy_count, 3);
  EXPECT_EQ(plan->owner, (rv::Position{10.0f, 125.0f, 20.0f}));
  // Offsets from the owner at (10, 20) in x and z: near enemy z 20 - 90 = -70; primary z 20 + 180
  // = 200; the one between them x 10 + (0 - 1) * 34 = -24 and z 20 + 420 = 440; allies x 10 + 600
  // and 35 more for the second, z 20 - 400 = -380. The flag is true for the enemies only, the
  // ships that staging turns to yaw 180.
  const std::vector<rv::Placement> expected = {
      {{10.0f, 125.0f, 20.0f}, 6, false},     // the owner, lifted
      {{10.0f, 125.0f, -70.0f}, 3, true},     // the near enemy behind
      {{-24.0f, 125.0f, 440.0f}, 5, true},    // the first of the rest: k 0, E / 2 = 1
      {{10.0f, 125.0f, 200.0f}, 9, true},     // the primary target ahead
      {{610.0f, 125.0f, -380.0f}, 7, false},  // the allies aside
      {{645.0f, 125.0f, -380.0f}, 8, false},
  };
  // The count has to match before the loop below indexes the placements; a fatal check here keeps
  // it from comparing entries the plan never filled.
  ASSERT_EQ(plan->placement_count, expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(plan->placements[i], expected[i]) << i;
  ASSERT_TRUE(plan->evidence[0] && plan->evidence[1]);
  // Evidence holds the squared horizontal distance from the owner: slot 5 stands at (-34, +420),
  // so 1156 + 176400 = 177556. The entries keep the order of the enemy list, not of distance: slot
  // 9 at 180 * 180 = 32400 is nearer yet comes second.
  EXPECT_EQ(*plan->evidence[0], (rv::RocketTargetEvidence{34.0f * 34.0f + 420.0f * 420.0f, 5}));
  EXPECT_EQ(*plan->evidence[1], (rv::RocketTargetEvidence{180.0f * 180.0f, 9}));
  for (std::size_t i = 2; i < plan->evidence.size(); ++i) EXPECT_FALSE(plan->evidence[i]) << i;
}

TEST(RocketVisualFormation, TheRestSpreadAcrossAndDeepen) {
  const std::uint8_t enemies[] = {12, 13, 14, 15, 16};
  const std::uint8_t allies[] = {1};
  // Placements 0 and 1 are the owner and the near enemy, so the rest begin at index 2. Each has x
  // (k - 2) * 34 and z 420 + 28 * k: k 1 gives -34 and 448, k 2 gives 0 and 476.
  const auto plan = rv::plan_formation({}, 0, enemies, allies);
  ASSERT_TRUE(plan);
  // E 5, E / 2 = 2: the rest are 13, 14, 15 at k 0, 1, 2.
  EXPECT_EQ(plan->placements[2].position, (rv::Position{-68.0f, 120.0f, 420.0f}));
  EXPECT_EQ(plan->placements[3].position, (rv::Position{-34.0f, 120.0f, 448.0f}));
  EXPECT_EQ(plan->placements[4].position, (rv::Position{0.0f, 120.0f, 476.0f}));
}

// --- Staging and the diagnostics on a real match ---

class RocketVisualRun : public server_test::CourseRun<server_test::AuthorityHost> {
 protected:
  // With two a team, slots 0 and 1 are the owner's side and 2 and 3 the enemy's. The near enemy is
  // the lower enemy slot and the primary target the higher, as the plan picks them.
  static constexpr std::uint8_t kOwner = 0;
  static constexpr std::uint8_t kAlly = 1;
  static constexpr std::uint8_t kNear = 2;
  static constexpr std::uint8_t kPrimary = 3;

  void SetUp() override { start_on(qorv_runtime::testing::rift_crucible(), {.players_per_team = 2}); }

  // Staged, the threat marked after every launch so far.
  void stage_threat(RocketVisualAcceptance& scenario) {
    ASSERT_TRUE(scenario.advance(host, match->runtime()));
    ASSERT_TRUE(scenario.staged());
    // The newest launch sequences become the floor: only a later rocket or flare can answer the
    // threat. A match without any launch so far gives 0.
    const auto rocket = match->runtime().latest_guided_launch();
    const auto flare = match->runtime().latest_decoy_flare_launch();
    scenario.mark_flare_threat(rocket ? rocket->event_sequence : 0, flare ? flare->event_sequence : 0);
    // Marking alone leaves the flare diagnostic at its defaults; this refresh writes it for the
    // first time, so the tests start from a filled record.
    ASSERT_TRUE(scenario.refresh_diagnostic(match->runtime()));
  }

  qorv_runtime::AuthoritativeGuidedWeaponWorld& guided() { return *match->worlds().guided; }

  // Writes only the launch event; no rocket enters the pool. A test that needs a live rocket calls
  // launch_rocket first and passes the id it returned, while one that only checks the filter can
  // name any id.
  void publish_launch(std::uint8_t shooter, std::uint8_t target, std::uint8_t projectile) {
    qorv_runtime::GuidedLaunchEvent event;
    event.player_slot = shooter;
    event.target_player_slot = target;
    event.projectile_id = projectile;
    ASSERT_TRUE(guided().publish_launch(event));
  }

  // A rocket in flight in the lowest free pool slot, at `position`.
  std::uint8_t launch_rocket(const std::array<float, 3>& position) {
    qorv_simulation::GuidedProjectileLaunch launch;
    launch.position = position;
    launch.direction = {0.0f, 0.0f, 1.0f};
    launch.rules.speed_world_per_second = 100;
    launch.rules.lifetime_ticks = 240;
    // Puts the rocket in the pool without a launch event, the other half of publish_launch. The
    // scenario looks for the event, so a rocket made here alone is not taken as the incoming one.
    const auto id = guided().pool_mut().launch(launch);
    // Both layers of the result must hold before the id can be read. On failure the expectation is
    // recorded and 0 returned, which cannot be told from a real slot 0.
    EXPECT_TRUE(id && *id);
    return id && *id ? **id : 0;
  }

  // Refers into the staged state, so it may be called only once the scenario has staged. The tests
  // call it anew after each refresh.
  const rv::RocketFlareAuthorityDiagnostic& flare_of(const RocketVisualAcceptance& scenario) {
    return scenario.staged()->flare;
  }

};

TEST_F(RocketVisualRun, WaitsForTheOwnerThenStagesTheFormation) {
  RocketVisualAcceptance scenario(kOwner);
  // An owner that has not finished materializing is a reason to wait: advance succeeds and stages
  // nothing. At 300 elapsed ticks the same call goes through.
  match->worlds().physical->ships[kOwner]->materialization_elapsed_ticks = 0;
  ASSERT_TRUE(scenario.advance(host, match->runtime()));
  EXPECT_FALSE(scenario.staged());
  // Taken before the staging call moves the ship, because every offset in the table below is
  // measured from where the owner stood.
  const auto before = ship(match->runtime(), kOwner)->transform.position;
  match->worlds().physical->ships[kOwner]->materialization_elapsed_ticks = 300;
  ASSERT_TRUE(scenario.advance(host, match->runtime()));
  ASSERT_TRUE(scenario.staged());
  const auto& formation = scenario.staged()->formation;
  EXPECT_EQ(formation.primary_target, kPrimary);
  EXPECT_EQ(formation.near_enemy, kNear);
  EXPECT_EQ(formation.first_ally, kAlly);
  const struct {
    std::uint8_t slot;
    float dx, dz;
    float yaw;
  } cases[] = {{kOwner, 0, 0, 0}, {kPrimary, 0, 180, 180}, {kNear, 0, -90, 180}, {kAlly, 600, -400, 0}};
  // All four ships rise by 120. The primary target, 180 ahead at yaw 180, faces the owner; the
  // near enemy, 90 behind at the same yaw, faces away from it.
  for (const auto& c : cases) {
    const auto placed = ship(match->runtime(), c.slot);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->transform.position.x, before.x + c.dx) << int(c.slot);
    EXPECT_EQ(placed->transform.position.y, before.y + 120.0f) << int(c.slot);
    EXPECT_EQ(placed->transform.position.z, before.z + c.dz) << int(c.slot);
    EXPECT_EQ(placed->flight.yaw_degrees, c.yaw) << int(c.slot);
  }
  // Staging suspends the bots, so they do not fly the placed ships out of the formation.
  EXPECT_TRUE(match->runtime().bots_suspended());
  // Only the primary target's evidence: the near enemy has none.
  ASSERT_TRUE(formation.evidence[0]);
  // With two enemies nobody stands between the near one and the primary target, so the primary's
  // entry comes first and is the only one.
  EXPECT_EQ(formation.evidence[0]->slot, kPrimary);
  EXPECT_FALSE(formation.evidence[1]);
  // The guided diagnostic is written, the flare one waits for the threat.
  EXPECT_EQ(scenario.staged()->guided.fixed_tick, match->runtime().tick());
  EXPECT_EQ(flare_of(scenario), rv::RocketFlareAuthorityDiagnostic{});
}

TEST_F(RocketVisualRun, StagingFailsWithOneEnemyInPlay) {
  // A ship without armor does not count as in play, which leaves one enemy. Unlike an owner still
  // materializing, this is an error and not a wait: advance itself fails.
  match->worlds().physical->ships[kNear]->armor = 0.0f;
  RocketVisualAcceptance scenario(kOwner);
  EXPECT_FALSE(scenario.advance(host, match->runtime()));
  EXPECT_FALSE(scenario.staged());
}

TEST_F(RocketVisualRun, TakesOnlyThePrimaryTargetsRocketAtTheOwnerFiredAfterTheThreat) {
  publish_launch(kPrimary, kOwner, 4);  // before the threat
  RocketVisualAcceptance scenario(kOwner);
  stage_threat(scenario);
  EXPECT_EQ(flare_of(scenario).flags.bits, flag::kWritten);
  EXPECT_FALSE(flare_of(scenario).incoming_projectile_id);
  EXPECT_FALSE(flare_of(scenario).flare_id);
  EXPECT_FALSE(flare_of(scenario).flare_sequence);
  EXPECT_EQ(flare_of(scenario).minimum_clearance, 32.0f);  // the rules' 8 + 24
  EXPECT_EQ(flare_of(scenario).hold_height, 32.0f);
  EXPECT_FLOAT_EQ(flare_of(scenario).rise_seconds, 0.4f);
  // Each row breaks one condition: the first has the wrong shooter, the second the wrong target.
  // Both events are newer than the threat, so it is the slots that rule them out and not the
  // sequence floor.
  const struct {
    std::uint8_t shooter, target;
  } strangers[] = {{kNear, kOwner}, {kPrimary, kAlly}};
  for (const auto& s : strangers) {
    publish_launch(s.shooter, s.target, 5);
    ASSERT_TRUE(scenario.refresh_diagnostic(match->runtime()));
    EXPECT_FALSE(flare_of(scenario).incoming_projectile_id) << int(s.shooter) << "->" << int(s.target);
  }
  // The rocket enters the pool before its event is published, so the refresh finds both the launch
  // and a live projectile with that id and can copy its position.
  const std::uint8_t id = launch_rocket({1.0f, 2.0f, 3.0f});
  publish_launch(kPrimary, kOwner, id);
  ASSERT_TRUE(scenario.refresh_diagnostic(match->runtime()));
  EXPECT_EQ(flare_of(scenario).incoming_projectile_id, id);
  EXPECT_EQ(flare_of(scenario).flags.bits, flag::kWritten | flag::kRocketLive);
  EXPECT_EQ(flare_of(scenario).incoming_position, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
  // Once found it stays: a later launch at the owner does not replace it.
  publish_launch(kPrimary, kOwner, 7);
  ASSERT_TRUE(scenario.refresh_diagnostic(match->runtime()));
  EXPECT_EQ(flare_of(scenario).incoming_projectile_id, id);

  // Diverted, then gone: bits 1 and 2 and the diversion clear, the position stays.
  ASSERT_TRUE(guided().pool_mut().divert_to_decoy(id, 77));
  // The diversion is read from the rocket while it is in the pool, which is why it clears again
  // once the rocket has been retired.
  ASSERT_TRUE(scenario.refresh_diagnostic(match->runtime()));
  EXPECT_EQ(flare_of(scenario).incoming_diversion_sequence, 77u);
  ASSERT_TRUE(guided().retire_contact(id, {9.0f, 9.0f, 9.0f}, qorv_runtime::GuidedRetirementReason::ArmedContact));
  ASSERT_TRUE(scenario.refresh_diagnostic(match->runtime()));
  EXPECT_EQ(flare_of(scenario).flags.bits, flag::kWritten);
  EXPECT_FALSE(flare_of(scenario).incoming_diversion_sequence);
  // The contact was at (9, 9, 9), but the diagnostic keeps the last position it saw in flight.
  EXPECT_EQ(flare_of(scenario).incoming_position, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
}

TEST_F(RocketVisualRun, TheFlareRisesAndItsInterceptionKeepsWhatItCarried) {
  // A flare fired before the threat is ignored.
  match->controls(kOwner).weapon.countermeasure = true;
  // One tick with the button down fires the first flare. Its sequence becomes part of the floor
  // when the threat is marked below.
  ASSERT_TRUE(match->tick());
  match->controls(kOwner).weapon.countermeasure = false;
  ASSERT_TRUE(match->runtime().latest_decoy_flare_launch());
  RocketVisualAcceptance scenario(kOwner);
  stage_threat(scenario);
  EXPECT_FALSE(flare_of(scenario).flare_id);

  // The answering flare: wait out the launcher's recovery, fire, and watch it rise.
  const auto& flares = *match->worlds().decoy_flares;
  // The first flare's sequence; the loop stops as soon as a newer launch appears, or gives up
  // after 400 ticks.
  const auto floor = match->runtime().latest_decoy_flare_launch()->event_sequence;
  for (int n = 0; n < 400 && match->runtime().latest_decoy_flare_launch()->event_sequence == floor; ++n) {
    // Down on even ticks and up on odd ones, so the launcher gets a fresh press every second tick
    // and one of them soon follows the end of its recovery.
    match->controls(kOwner).weapon.countermeasure = (n % 2) == 0;
    ASSERT_TRUE(match->tick());
  }
  // The loop can end with the button down. Released here, it cannot fire a further flare during
  // the ticks of the climb.
  match->controls(kOwner).weapon.countermeasure = false;
  ASSERT_TRUE(scenario.refresh_diagnostic(match->runtime()));
  ASSERT_TRUE(flare_of(scenario).flare_id) << "no second flare";
  const std::uint8_t id = *flare_of(scenario).flare_id;
  EXPECT_TRUE(flare_of(scenario).flags.has(flag::kFlareLive));
  EXPECT_FALSE(flare_of(scenario).flags.has(flag::kFlareRisen));
  for (int n = 0; n < 120 && !flare_of(scenario).flags.has(flag::kFlareRisen); ++n) {
    // The scenario sees the match only when refreshed, so each tick is followed by a refresh;
    // ticking alone would never set the risen flag.
    ASSERT_TRUE(match->tick());
    ASSERT_TRUE(scenario.refresh_diagnostic(match->runtime()));
  }
  ASSERT_TRUE(flare_of(scenario).flags.has(flag::kFlareRisen));
  const auto live = flares.pool().flare(id);
  ASSERT_TRUE(live);
  // The diagnostic's sequence is the flare's identity, not its pool slot. The identity is also
  // what retires it below, and it still names the flare once the slot is empty.
  EXPECT_EQ(flare_of(scenario).flare_sequence, live->identity);

  // A rocket of the primary target at the owner, intercepted by that flare: the flare's slot is empty, its
  // interception event still speaks for it, and bit 5 holds while both events are the newest.
  const std::uint8_t rocket = launch_rocket({0.0f, 50.0f, 0.0f});
  publish_launch(kPrimary, kOwner, rocket);
  ASSERT_TRUE(match->worlds().decoy_flares->retire_intercepted(live->identity));
  // No tick runs from here on. The flare's and the rocket's retirements are written by hand and
  // stay the newest events until the test adds another.
  ASSERT_TRUE(guided().retire_contact(rocket, {0.0f, 50.0f, 0.0f}, qorv_runtime::GuidedRetirementReason::FlareIntercept));
  ASSERT_TRUE(scenario.refresh_diagnostic(match->runtime()));
  // A copy of the flags, so it has to be read again after the next refresh.
  auto bits = flare_of(scenario).flags;
  EXPECT_FALSE(bits.has(flag::kFlareLive));
  EXPECT_FALSE(bits.has(flag::kRocketLive));
  EXPECT_TRUE(bits.has(flag::kFlareRisen));
  EXPECT_TRUE(bits.has(flag::kIntercepted));
  EXPECT_FALSE(bits.has(flag::kDetonated));
  EXPECT_EQ(flare_of(scenario).flare_sequence, live->identity);
  // Another rocket's retirement is newer now: bit 5 clears, the sticky risen bit stays.
  const std::uint8_t other = launch_rocket({5.0f, 50.0f, 5.0f});
  // This rocket never had a launch event, so the scenario does not track it; its retirement
  // matters only by taking the place of the intercepted one as the newest.
  ASSERT_TRUE(guided().retire_contact(other, {5.0f, 50.0f, 5.0f}, qorv_runtime::GuidedRetirementReason::LifetimeOrRange));
  ASSERT_TRUE(scenario.refresh_diagnostic(match->runtime()));
  bits = flare_of(scenario).flags;
  EXPECT_FALSE(bits.has(flag::kIntercepted));
  EXPECT_TRUE(bits.has(flag::kFlareRisen));
}

TEST_F(RocketVisualRun, AFlareClearanceOfZeroLeavesTheMinimumClearanceAt24) {
  qorv_simulation::MatchRules zero = qorv_simulation::kDefaultMatchRules;
  zero.decoy_flare_clearance_margin = 0;
  // SetUp has already started a match with the default rules. It and the host's physics world go
  // first, in that order, before a match with the changed rules can start on the same host.
  match.reset();
  host.destroy_physics_world();
  start_on(qorv_runtime::testing::rift_crucible(), {.players_per_team = 2, .rules = zero});
  RocketVisualAcceptance scenario(kOwner);
  stage_threat(scenario);
  // The margin is added to a fixed 24: the default 8 gives 32, and 0 gives 24 rather than falling
  // back to the default.
  EXPECT_EQ(flare_of(scenario).minimum_clearance, 24.0f);
}

TEST_F(RocketVisualRun, DiagnosticsBeforeStagingOrWithoutTheOwnersPilotFail) {
  RocketVisualAcceptance scenario(kOwner);
  EXPECT_FALSE(scenario.refresh_diagnostic(match->runtime()));
  // Marking a threat before staging is accepted, but it does not make the flare diagnostic
  // available: the refresh still fails.
  scenario.mark_flare_threat(0, 0);
  EXPECT_FALSE(scenario.refresh_flare_diagnostic(match->runtime()));
  // Handed back to its bot, the owner's slot is no longer the player's.
  ASSERT_TRUE(scenario.advance(host, match->runtime()));
  ASSERT_TRUE(match->runtime().apply_player_control(qorv_runtime::ControlRelease{kOwner}));
  // The formation is staged by now, yet advance still checks on each call that the player flies
  // the owner's slot, and fails once the bot has it.
  EXPECT_FALSE(scenario.advance(host, match->runtime()));
}

// --- The hooks on a real in-client authority ---

using RocketHookTest = server_test::RenderedAuthorityTest;

// Frames as the client runs them, its (ready, neutral) command submitted before each update, until the scenario
// has staged its formation; false when it does not.
bool run_until_staged(RenderedServerAuthority& authority, server_test::AuthorityHost& host) {
  LocalSubmission submission;
  submission.lobby.ready = true;
  for (int frame = 0; frame < 3000; ++frame) {
    // Tested before each frame, so a formation staged in the last of the 3000 frames is caught by
    // the return after the loop.
    if (authority.scenarios().rocket_visual->staged()) return true;
    if (!authority.submit(host, submission)) return false;
    if (!authority.update(host, server_test::kAuthorityTick)) return false;
    server_test::drain_events(authority);
  }
  return authority.scenarios().rocket_visual->staged().has_value();
}

TEST_F(RocketHookTest, RocketHooksNeedTheStateLocalPlayAndTheFormation) {
  {
    auto authority = prepare(server_test::local_authority_setup());
    ASSERT_NE(authority, nullptr);
    // Before the scenario is enabled, all three hooks fail with the scenario's own error kind
    // instead of reaching for state that is not there.
    EXPECT_EQ(hooks::stage_rocket_service_acceptance(*authority, host).error().kind, Kind::RocketVisual);
    EXPECT_EQ(hooks::stage_rocket_flare_threat(*authority, host).error().kind, Kind::RocketVisual);
    EXPECT_EQ(hooks::retire_rocket_paced_projectiles(*authority, host).error().kind, Kind::RocketVisual);
    ASSERT_TRUE(hooks::enable_rocket_visual_acceptance(*authority));
    // Only one scenario can be installed: enabling the same one twice and adding another are both
    // refused as configuration errors.
    EXPECT_EQ(hooks::enable_rocket_visual_acceptance(*authority).error().kind, Kind::Configuration);
    EXPECT_EQ(hooks::enable_hover_glide_acceptance(*authority).error().kind, Kind::Configuration);
    // Installed but not yet staged.
    EXPECT_EQ(hooks::stage_rocket_flare_threat(*authority, host).error().kind, Kind::RocketVisual);
    EXPECT_EQ(hooks::stage_rocket_service_acceptance(*authority, host).error().kind, Kind::RocketVisual);
    // With the scenario installed, having nothing to retire is a success with count 0, while the
    // two staging hooks still fail until the formation stands.
    EXPECT_EQ(hooks::retire_rocket_paced_projectiles(*authority, host), 0u);
    authority->shutdown(host);
  }
  {
    auto authority = prepare(server_test::lan_authority_setup());
    ASSERT_NE(authority, nullptr);
    EXPECT_EQ(hooks::enable_rocket_visual_acceptance(*authority).error().kind, Kind::Configuration);
    // The scenario is absent here too, yet the error is Configuration and not RocketVisual: the
    // kind of play is checked before the scenario's state.
    EXPECT_EQ(hooks::stage_rocket_flare_threat(*authority, host).error().kind, Kind::Configuration);
    EXPECT_EQ(hooks::retire_rocket_paced_projectiles(*authority, host).error().kind, Kind::Configuration);
    authority->shutdown(host);
  }
  {
    auto authority = prepare(server_test::local_authority_setup());
    ASSERT_NE(authority, nullptr);
    authority->lane().local_peer.reset();
    EXPECT_EQ(hooks::enable_rocket_visual_acceptance(*authority).error().kind, Kind::Trusted);
    // The refused call leaves nothing installed.
    EXPECT_FALSE(authority->scenarios().any());
    authority->shutdown(host);
  }
}

TEST_F(RocketHookTest, TheFlareThreatPutsThePrimaryTarget225BackAndItsRocketIsFound) {
  auto authority = prepare(server_test::local_authority_setup());
  ASSERT_NE(authority, nullptr);
  ASSERT_TRUE(hooks::enable_rocket_visual_acceptance(*authority));
  ASSERT_TRUE(run_until_staged(*authority, host));
  const auto& scenario = *authority->scenarios().rocket_visual;
  // A copy, so the checks below compare with the formation as first staged. Slots 6 to 11 are the
  // enemies, hence near 6 and primary 11.
  const auto formation = scenario.staged()->formation;
  EXPECT_EQ(formation.primary_target, 11);
  EXPECT_EQ(formation.near_enemy, 6);
  EXPECT_EQ(formation.first_ally, 1);
  // Every bot-flown slot was handed a neutral input; the local player's was not.
  for (std::uint8_t slot = 1; slot < 12; ++slot) EXPECT_TRUE(scenario.suspended()[slot]) << int(slot);
  EXPECT_FALSE(scenario.suspended()[0]);

  ASSERT_TRUE(hooks::stage_rocket_flare_threat(*authority, host));
  const auto owner = ship(authority->runtime(), 0);
  const auto attacker = ship(authority->runtime(), 11);
  ASSERT_TRUE(owner && attacker);
  EXPECT_EQ(owner->transform.position.x, formation.owner.x);
  EXPECT_EQ(owner->transform.position.z, formation.owner.z);
  EXPECT_EQ(attacker->transform.position.x, formation.owner.x);
  EXPECT_EQ(attacker->transform.position.y, formation.owner.y);
  // The primary target moves from 180 ahead of the owner to 225 behind it. Yaw 0 turns it towards
  // the owner, ready to fire.
  EXPECT_EQ(attacker->transform.position.z, formation.owner.z - 225.0f);
  EXPECT_EQ(attacker->flight.yaw_degrees, 0.0f);
  EXPECT_EQ(lines_of(host, "flare-smoke"), std::vector<std::string>{"[flare-smoke] staged owner=0 attacker=11 distance=225"});
  // The hook also marks the threat and refreshes: the diagnostic is written, and launches made
  // before it are not counted.
  EXPECT_EQ(scenario.staged()->flare.flags.bits, flag::kWritten);

  // The attacker's guided launch at the owner is found within a few seconds.
  for (int frame = 0; frame < 300 && !scenario.staged()->flare.incoming_projectile_id; ++frame) {
    // Nothing is submitted in this loop; the launch comes out of the authority's own updates, and
    // each update also refreshes the diagnostic that ends the loop.
    const auto updated = authority->update(host, server_test::kAuthorityTick);
    ASSERT_TRUE(updated) << updated.error().text;
    server_test::drain_events(*authority);
  }
  EXPECT_TRUE(scenario.staged()->flare.incoming_projectile_id);
  authority->shutdown(host);
}

TEST_F(RocketHookTest, AGuidedPressIsLoggedOnlyWithTheRocketScenario) {
  for (const bool with_scenario : {false, true}) {
    SCOPED_TRACE(with_scenario);
    // Both passes share one host, so lines from the pass before must not be counted in this one.
    host.lines.clear();
    auto authority = prepare(server_test::local_authority_setup());
    ASSERT_NE(authority, nullptr);
    if (with_scenario) {
      ASSERT_TRUE(hooks::enable_rocket_visual_acceptance(*authority));
    }
    LocalSubmission submission;
    // A neutral submission goes first, so the next one changes the guided button from up to down.
    ASSERT_TRUE(authority->submit(host, submission));
    submission.control.weapon.guided_ordnance = true;
    const auto sequence = authority->submit(host, submission);
    ASSERT_TRUE(sequence);
    const auto lines = lines_of(host, "rocket-smoke");
    if (with_scenario) {
      EXPECT_EQ(lines, std::vector<std::string>{"[rocket-smoke] control=guided-press stage=authority-submit inputTick=" +
                                                std::to_string(*sequence)});
      // A refused line fails the submission.
      host.refuse_logs = 7;
      EXPECT_EQ(authority->submit(host, submission).error().kind, Kind::Log);
      // Logging is allowed again before the shutdown, so only the submission above meets the
      // refusal.
      host.refuse_logs.reset();
    } else {
      // The same press is accepted without the scenario as well; it just leaves no line.
      EXPECT_TRUE(lines.empty());
    }
    authority->shutdown(host);
  }
}

}  // namespace
}  // namespace qorv_server::rendered_authority
