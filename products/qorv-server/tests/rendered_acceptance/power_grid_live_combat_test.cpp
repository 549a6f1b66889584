// The power-grid live-combat scenario on a real match of three players a
// team on rift-crucible over Bullet, advanced once per one-tick update as
// the authority does: the whole assault to its release, and the steps that
// wait, skip or fail on their own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "authority_host.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/power_grid_match_hash.h"
#include "qorv_server/rendered_authority/acceptance/power_grid_live_combat.h"

namespace qorv_server::rendered_authority {
namespace {

using qorv_runtime::testing::RuntimeAccess;
using qorv_runtime::testing::RuntimeMatch;
using State = PowerGridLiveCombatState;
namespace sim = qorv_simulation;

constexpr std::uint8_t kPlayersPerTeam = 3;

class LiveCombatScenario : public ::testing::Test {
 protected:
  void start(const sim::MatchRules& rules = sim::kDefaultMatchRules) {
    auto started = RuntimeMatch::start(qorv_runtime::testing::rift_crucible(), qorv_runtime::testing::default_ship(),
                                       host, {.players_per_team = kPlayersPerTeam, .rules = rules});
    ASSERT_TRUE(started) << started.error();
    match = std::move(*started);
    for (auto& slot : match->worlds().physical->ships) {
      if (!slot) continue;
      slot->active = true;
      slot->materialization_elapsed_ticks = 300;
    }
    // As in local play: the local pilot drives slot 0, the bots the rest.
    for (std::uint8_t slot = 1; slot < 2 * kPlayersPerTeam; ++slot) {
      ASSERT_TRUE(runtime().apply_player_control(qorv_runtime::ControlRelease{slot}));
    }
  }
  void SetUp() override { start(); }
  void TearDown() override {
    match.reset();
    host.destroy_physics_world();
  }

  qorv_runtime::QorvRuntime& runtime() { return match->runtime(); }
  sim::PowerGridMatch& strategic() { return RuntimeAccess::match(runtime()); }

  // One authority update: the frame's runtime tick, then the scenario.
  bool update() {
    auto hook = [] { return qorv_runtime::TickMode::Active; };
    if (!runtime().update_internal(host, qorv_runtime::testing::kOneTickDelta, qorv_runtime::LobbyHook(hook))) {
      ADD_FAILURE() << "the runtime's update failed";
      return true;
    }
    return scenario.advance(host, runtime());
  }
  // Updates until the scenario is in `state` (true) or fails or runs out of
  // `limit` updates (false).
  bool run_until(State state, int limit = 20000) {
    for (int i = 0; i < limit; ++i) {
      if (scenario.state() == state) return true;
      if (update()) {
        // The newest impact tells where an awaited shot ended.
        const auto impact = runtime().latest_plasma_impact();
        ADD_FAILURE() << "failed in state " << static_cast<int>(scenario.state()) << " after " << scenario.step().wait
                      << " updates; newest impact kind "
                      << (impact ? static_cast<int>(impact->target.kind) : -1) << "\n" << written();
        return false;
      }
    }
    ADD_FAILURE() << "still in state " << static_cast<int>(scenario.state());
    return false;
  }

  // The attacker's command takes the relay shield of `socket` down to 0.
  bool strip_shield(std::uint16_t socket) {
    if (strategic().network().sockets()[socket].shield == 0) return true;
    const qorv_runtime::PowerGridLiveCombatAction damage{.kind = sim::MatchCommandKind::DamageStructure,
                                                         .socket = socket,
                                                         .damage = strategic().network().sockets()[socket].shield};
    return runtime().apply_power_grid_live_combat_action(scenario.plan()->attacker, damage).has_value() &&
           strategic().network().sockets()[socket].shield == 0;
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& line : host.lines) {
      if (line.category == PowerGridLiveCombatAcceptance::kCategory ||
          line.category == PowerGridLiveCombatAcceptance::kShieldCategory) {
        out.push_back(line.message);
      }
    }
    return out;
  }
  std::string written() const {
    std::string out;
    for (const auto& line : lines()) out += line + "\n";
    return out;
  }

  server_test::AuthorityHost host;
  std::unique_ptr<RuntimeMatch> match;
  PowerGridLiveCombatAcceptance scenario;
};

// The assault as far as the runtime carries it on rift-crucible: every line
// in order up to the exposed hangar, the first forced shot at the hangar in
// flight. That shot ends on the hangar's shell (arena geometry around the
// hangar's aim point), so the run cannot go on to the capture here.
TEST_F(LiveCombatScenario, TheAssaultFortifiesProvesTheShieldRespawnsAndExposesTheHangar) {
  ASSERT_TRUE(run_until(State::AwaitingHangarImpact));
  const auto& plan = *scenario.plan();
  EXPECT_EQ(plan.sockets, (std::vector<std::uint16_t>{10, 11}));
  const std::vector<std::string> expected_prefixes = {
      "[relay-shield-scenario] active socket=10 support=5 health=6000 frontierEligible=false hull=2500 "
      "fieldVisible=false",
      "[relay-shield-scenario] impact socket=10 shieldBefore=6000 shieldAfter=",
      "[power-grid-live-combat] fortified hangar=1",
      "[power-grid-live-combat] destroyed ship=player:0",
      "[power-grid-live-combat] respawned ship=player:0 heading=",
      "[relay-shield-scenario] collapse socket=10 shield=0 hull=2500 overflowDiscarded=true",
      "[power-grid-live-combat] exposed hangar=1",
  };
  const auto written_lines = lines();
  ASSERT_EQ(written_lines.size(), expected_prefixes.size()) << written();
  for (std::size_t i = 0; i < expected_prefixes.size(); ++i) {
    EXPECT_TRUE(written_lines[i].starts_with(expected_prefixes[i])) << written_lines[i];
  }
  EXPECT_TRUE(written_lines[1].ends_with(
      " hullBefore=2500 hullAfter=2500 physics=sphere-sensor projectileRetired=true shotReveal=true"))
      << written_lines[1];
  EXPECT_NE(written_lines[4].find(" facingDot=1 tick="), std::string::npos) << written_lines[4];
  // Both relays fell, the support stands, the hangar is open to shots.
  for (const auto socket : plan.sockets) EXPECT_EQ(strategic().network().sockets()[socket].hull, 0u) << socket;
  EXPECT_EQ(strategic().network().sockets()[plan.approach_socket].progress_permille, 1000);
  EXPECT_EQ(strategic().network().hangar_defence(plan.target_hangar, strategic().tick()), sim::HangarDefence::Exposed);
  // The bots stay held; the local pilot's slot was never parked.
  EXPECT_TRUE(runtime().bots_suspended());
  EXPECT_FALSE(scenario.parked()[0]);
  for (std::size_t slot = 1; slot < 2 * kPlayersPerTeam; ++slot) EXPECT_TRUE(scenario.parked()[slot]) << slot;
  EXPECT_FALSE(scenario.finished());
}

// Planning needs more team B ships in play than relay sockets; short of
// that it waits, writing nothing and holding no slot. (An arena with too few
// relays beside the root never starts a match at all.)
TEST_F(LiveCombatScenario, PlanningWaitsWithoutFailingUntilTeamBHasShipsEnough) {
  match->worlds().physical->ships[kPlayersPerTeam]->active = false;
  for (int i = 0; i < 30; ++i) ASSERT_FALSE(scenario.advance(host, runtime()));
  EXPECT_EQ(scenario.state(), State::Planning);
  EXPECT_FALSE(scenario.plan());
  EXPECT_FALSE(scenario.parked()[1]);
  EXPECT_TRUE(lines().empty()) << written();
  // The ship back in play: the next update plans.
  match->worlds().physical->ships[kPlayersPerTeam]->active = true;
  ASSERT_FALSE(scenario.advance(host, runtime()));
  EXPECT_EQ(scenario.state(), State::Building);
}

// A socket that holds a structure already is only waited for: its builder
// stays where it stands and the match gets no command.
TEST_F(LiveCombatScenario, AStandingStructureIsNotBuiltAgain) {
  ASSERT_FALSE(scenario.advance(host, runtime()));
  ASSERT_EQ(scenario.state(), State::Building);
  const auto& plan = *scenario.plan();
  ASSERT_TRUE(strategic().stage_commissioned_structure_for_acceptance(plan.sockets[0], sim::Team::B,
                                                                      sim::PowerGridStructureKind::Relay));
  const auto before = match->physical().ships[plan.ships[0]]->transform.position;
  const auto sequence = strategic().last_sequence();
  ASSERT_FALSE(scenario.advance(host, runtime()));
  EXPECT_EQ(scenario.state(), State::AwaitingConstruction);
  EXPECT_EQ(strategic().last_sequence(), sequence);
  EXPECT_EQ(match->physical().ships[plan.ships[0]]->transform.position.x, before.x);
  EXPECT_EQ(match->physical().ships[plan.ships[0]]->transform.position.z, before.z);
  // Complete already: the next call moves on to the second relay.
  ASSERT_FALSE(scenario.advance(host, runtime()));
  EXPECT_EQ(scenario.state(), State::Building);
  EXPECT_EQ(scenario.step().socket_step, 1u);
}

// A shield short of full strength is charged 451 match ticks per update.
TEST_F(LiveCombatScenario, AWeakShieldChargesByWholeStepsOnePerUpdate) {
  ASSERT_TRUE(run_until(State::ChargingShield));
  const auto socket = scenario.plan()->sockets[0];
  // Strip the shield so that charging takes more than one step.
  ASSERT_TRUE(strip_shield(socket));
  ASSERT_EQ(strategic().network().sockets()[socket].shield, 0u);
  const auto tick = strategic().tick();
  ASSERT_FALSE(scenario.advance(host, runtime()));
  EXPECT_EQ(strategic().tick(), tick + 451);
  if (strategic().network().sockets()[socket].shield < 6000) {
    EXPECT_EQ(scenario.state(), State::ChargingShield);
    ASSERT_FALSE(scenario.advance(host, runtime()));
    EXPECT_EQ(strategic().tick(), tick + 902);
  }
  EXPECT_EQ(strategic().network().sockets()[socket].shield, 6000u);
  ASSERT_FALSE(scenario.advance(host, runtime()));
  EXPECT_EQ(scenario.state(), State::ShieldShotDelay);
  EXPECT_TRUE(lines().back().starts_with("[relay-shield-scenario] active socket=")) << written();
}

// Without recharge (rules word 42 = 0) a shield short of full can never
// charge: the scenario fails instead of dividing by zero.
TEST_F(LiveCombatScenario, ARulesRecordWithoutRechargeFailsTheCharge) {
  TearDown();
  auto rules = sim::kDefaultMatchRules;
  rules.shield_recharge_per_tick = 0;
  start(rules);
  ASSERT_TRUE(run_until(State::ChargingShield));
  const auto socket = scenario.plan()->sockets[0];
  ASSERT_TRUE(strip_shield(socket));
  EXPECT_TRUE(scenario.advance(host, runtime()));
  EXPECT_EQ(scenario.state(), State::ChargingShield);
}

}  // namespace
}  // namespace qorv_server::rendered_authority
