// The power-grid live-combat scenario on a real match of three players a
// team on rift-crucible over Bullet, advanced once per one-tick update as
// the authority does: the whole assault to its release, and the steps that
// wait, skip or fail on their own.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "authority_host.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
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

  // Records an impact of the newest round in flight on `target` at
  // `layer`, as the plasma world would on contact; the round flies on.
  void record_impact(const qorv_runtime::PlasmaImpactTarget& target, qorv_runtime::PlasmaImpactLayer layer) {
    const auto launch = runtime().latest_plasma_launch();
    ASSERT_TRUE(launch);
    ASSERT_TRUE(match->worlds().plasma->record_impact(launch->projectile_id, launch->player_id, target, layer, {},
                                                      std::nullopt));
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

// The whole assault on rift-crucible, from planning to the release: every
// line in order, the complete line's tick and hash those of the finished
// match, written once, and the held slots handed back to the bots.
TEST_F(LiveCombatScenario, TheAssaultRunsFromTheRelayChainToTeamAsCaptureAndReleasesTheSlots) {
  ASSERT_TRUE(run_until(State::Building));
  EXPECT_TRUE(scenario.deployed_sockets().empty());
  ASSERT_TRUE(run_until(State::Released));
  const auto& plan = *scenario.plan();
  EXPECT_EQ(plan.sockets, (std::vector<std::uint16_t>{10, 11}));
  // Each construction it began, in order: the two relays, then the support.
  EXPECT_EQ(scenario.deployed_sockets(), (std::vector<std::uint16_t>{10, 11, 5}));
  EXPECT_EQ(plan.attacker, 0);
  const auto& final_match = strategic();
  ASSERT_TRUE(final_match.outcome().complete);
  EXPECT_EQ(final_match.outcome().winner, sim::Team::A);
  EXPECT_EQ(final_match.outcome().captured_by, sim::Team::A);
  const auto hash = power_grid_match_hash::power_grid_match_sha256(runtime());
  ASSERT_TRUE(hash);
  ASSERT_EQ(hash->size(), 64u);
  EXPECT_EQ(hash->find_first_not_of("0123456789abcdef"), std::string::npos) << *hash;

  // Fixed lines in full; those carrying the shot's or the respawn's figures
  // by their fixed parts.
  const auto written_lines = lines();
  const std::uint32_t contacts = scenario.hangar_contacts();
  ASSERT_GE(contacts, 1u);
  ASSERT_EQ(written_lines.size(), 10u + contacts) << written();
  std::size_t at = 0;
  EXPECT_EQ(written_lines[at++],
            "[relay-shield-scenario] active socket=10 support=5 health=6000 frontierEligible=false hull=2500 "
            "fieldVisible=false");
  const auto& impact = written_lines[at++];
  EXPECT_TRUE(impact.starts_with("[relay-shield-scenario] impact socket=10 shieldBefore=6000 shieldAfter=")) << impact;
  EXPECT_TRUE(impact.ends_with(
      " hullBefore=2500 hullAfter=2500 physics=sphere-sensor projectileRetired=true shotReveal=true"))
      << impact;
  EXPECT_EQ(written_lines[at++], "[power-grid-live-combat] fortified hangar=1");
  EXPECT_EQ(written_lines[at++], "[power-grid-live-combat] destroyed ship=player:0");
  const auto& respawned = written_lines[at++];
  EXPECT_TRUE(respawned.starts_with("[power-grid-live-combat] respawned ship=player:0 heading=")) << respawned;
  EXPECT_NE(respawned.find(" facingDot=1 tick="), std::string::npos) << respawned;
  EXPECT_EQ(written_lines[at++],
            "[relay-shield-scenario] collapse socket=10 shield=0 hull=2500 overflowDiscarded=true");
  EXPECT_EQ(written_lines[at++], "[power-grid-live-combat] exposed hangar=1");
  // One contact line per accepted shot, the health falling to 0 on the last.
  std::uint64_t previous_health = std::numeric_limits<std::uint64_t>::max();
  for (std::uint32_t contact = 1; contact <= contacts; ++contact) {
    const auto& line = written_lines[at++];
    const std::string head = "[power-grid-live-combat] core projectile contact hangar=1 health=";
    const std::string tail = " contacts=" + std::to_string(contact);
    ASSERT_TRUE(line.starts_with(head) && line.ends_with(tail)) << line;
    const auto health = std::stoull(line.substr(head.size(), line.size() - head.size() - tail.size()));
    EXPECT_LT(health, previous_health) << line;
    previous_health = health;
  }
  EXPECT_EQ(previous_health, 0u);
  EXPECT_EQ(written_lines[at++], "[power-grid-live-combat] disabled hangar=1 projectileContacts=" +
                                     std::to_string(contacts) + " defenderPlasmaLaunches=0");
  EXPECT_EQ(written_lines[at++],
            "[power-grid-live-combat] automatic capture active actor=player:0 hangar=1 bot=false "
            "finalHangarFinisher=false diversionBlocks=0");
  EXPECT_EQ(written_lines[at++], "[power-grid-live-combat] complete winner=team_a territory=team_a tick=" +
                                     std::to_string(final_match.tick()) + " strategicHash=" + *hash);

  // Both relays fell and the support stands.
  for (const auto socket : plan.sockets) EXPECT_EQ(final_match.network().sockets()[socket].hull, 0u) << socket;
  EXPECT_EQ(final_match.network().sockets()[plan.approach_socket].progress_permille, 1000);

  // The release, on the update after the complete line: the held slots are
  // the bots' again; the local pilot's slot was never held, and the bots
  // stay suspended.
  EXPECT_TRUE(scenario.finished());
  const auto* controls = runtime().player_control();
  ASSERT_NE(controls, nullptr);
  const auto authority = [&](std::uint8_t slot) { return controls->slot(slot)->authority; };
  EXPECT_FALSE(scenario.parked()[0]);
  for (std::uint8_t slot = 1; slot < 2 * kPlayersPerTeam; ++slot) {
    EXPECT_TRUE(scenario.parked()[slot]) << int{slot};
    EXPECT_EQ(authority(slot), qorv_runtime::PlayerControlAuthority::Remote) << int{slot};
  }
  ASSERT_FALSE(update());
  for (std::size_t slot = 0; slot < scenario.parked().size(); ++slot) EXPECT_FALSE(scenario.parked()[slot]) << slot;
  for (std::uint8_t slot = 1; slot < 2 * kPlayersPerTeam; ++slot) {
    EXPECT_EQ(authority(slot), qorv_runtime::PlayerControlAuthority::Bot) << int{slot};
  }
  EXPECT_TRUE(runtime().bots_suspended());

  // Later updates keep the final state and write nothing more.
  const auto final_tick = final_match.tick();
  for (int i = 0; i < 60; ++i) ASSERT_FALSE(update());
  EXPECT_EQ(scenario.state(), State::Released);
  EXPECT_EQ(lines(), written_lines);
  EXPECT_EQ(strategic().tick(), final_tick);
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

// The shot at the relay shield counts only as a newer impact on that
// socket's shield layer, and then only if the shield alone took it. Each
// row records one impact while the real shot is still in flight (the match
// changed as the row says) and runs the scenario's next update without a
// runtime tick. An impact that does not count leaves the scenario waiting,
// up to 180 updates, and failing on the next.
struct ShieldImpactRow {
  const char* name;
  bool other_socket;
  qorv_runtime::PlasmaImpactLayer layer;
  bool lower_hull;  // the shield stripped and the hull lowered before the update reads it
  bool counts;      // qualifies (and then fails its check) rather than being ignored
};

void PrintTo(const ShieldImpactRow& row, std::ostream* out) { *out << row.name; }

class ShieldImpact : public LiveCombatScenario, public ::testing::WithParamInterface<ShieldImpactRow> {};

TEST_P(ShieldImpact, OnlyAShotTakenByTheShieldAloneCounts) {
  const auto& row = GetParam();
  ASSERT_TRUE(run_until(State::AwaitingShieldImpact));
  const auto& plan = *scenario.plan();
  ASSERT_EQ(scenario.step().wait, 0);
  const std::uint16_t socket = row.other_socket ? plan.sockets[1] : plan.first_socket;
  record_impact(qorv_runtime::PlasmaImpactTarget::relay_shield(socket), row.layer);
  if (row.lower_hull) {
    const auto hull = strategic().network().sockets()[socket].hull;
    ASSERT_TRUE(strip_shield(socket));
    const qorv_runtime::PowerGridLiveCombatAction damage{
        .kind = sim::MatchCommandKind::DamageStructure, .socket = socket, .damage = 100};
    ASSERT_TRUE(runtime().apply_power_grid_live_combat_action(plan.attacker, damage));
    ASSERT_LT(strategic().network().sockets()[socket].hull, hull);
  }
  if (row.counts) {
    EXPECT_TRUE(scenario.advance(host, runtime()));
  } else {
    for (int i = 0; i < 180; ++i) ASSERT_FALSE(scenario.advance(host, runtime())) << "update " << i;
    EXPECT_EQ(scenario.step().wait, 180);
    EXPECT_TRUE(scenario.advance(host, runtime()));
  }
  EXPECT_EQ(scenario.state(), State::AwaitingShieldImpact);
  EXPECT_FALSE(lines().back().starts_with("[relay-shield-scenario] impact")) << written();
}

using qorv_runtime::PlasmaImpactLayer;
INSTANTIATE_TEST_SUITE_P(
    LiveCombatScenario, ShieldImpact,
    ::testing::Values(ShieldImpactRow{"ShieldLeftAsItWas", false, PlasmaImpactLayer::Shield, false, true},
                      ShieldImpactRow{"HullLoweredWithTheShield", false, PlasmaImpactLayer::Shield, true, true},
                      ShieldImpactRow{"TheRelaysHullLayer", false, PlasmaImpactLayer::Hull, false, false},
                      ShieldImpactRow{"TheOtherRelaysShield", true, PlasmaImpactLayer::Shield, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The capture is staged at match tick 1600: a match already past it fails
// the step; one exactly at it starts team A's capture without running a
// tick first.
class CaptureTick : public LiveCombatScenario, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(CaptureTick, CaptureStagingFailsOnceTheMatchIsPastTick1600) {
  const std::uint64_t tick = GetParam();
  const bool fails = tick > 1600;
  ASSERT_TRUE(run_until(State::CaptureStaging));
  ASSERT_LT(strategic().tick(), tick);
  ASSERT_TRUE(runtime().advance_power_grid_live_combat_ticks(static_cast<std::uint32_t>(tick - strategic().tick())));
  ASSERT_EQ(strategic().tick(), tick);
  EXPECT_EQ(scenario.advance(host, runtime()), fails);
  const bool captured = lines().back().starts_with("[power-grid-live-combat] automatic capture active");
  if (fails) {
    EXPECT_EQ(scenario.state(), State::CaptureStaging);
    EXPECT_FALSE(captured) << written();
    EXPECT_EQ(strategic().tick(), tick);
  } else {
    EXPECT_EQ(scenario.state(), State::AwaitingCompletion);
    EXPECT_TRUE(captured) << written();
    // The staging tick, then the capture's remaining 149.
    EXPECT_EQ(strategic().tick(), tick + 150);
  }
}

INSTANTIATE_TEST_SUITE_P(LiveCombatScenario, CaptureTick, ::testing::Values(1600u, 1601u));

}  // namespace
}  // namespace qorv_server::rendered_authority
