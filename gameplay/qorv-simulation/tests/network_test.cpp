// The energy network's operations on a small hand-made grid.
#include <gtest/gtest.h>

#include <vector>

#include "qorv_simulation/power_grid_network.h"
#include "qorv_testing/counting_allocator.h"
#include "topology_builders.h"

namespace qorv_simulation {
namespace network_test {
namespace {

using Kind = PowerGridStructureKind;
using Transition = NetworkTransitionKind;

// 0 root A (0,0) - 1 relay (100,0) - 2 relay (200,0) - 3 relay (300,0) - 7 relay (900,0) - 6 root B (1000,0)
// 0 - 4 relay (0,100); 1 - 5 utility (100,100); 6 - 8 relay (900,100).
// Edge 1 (1,5) comes before edge 2 (1,2), so socket 1 sees socket 5 first.
PowerGridTopologySpec small_grid_spec() {
  // The order of the three lists below fixes the indices used throughout the tests: a socket, an
  // edge and a hangar are each named by their place in their list. Inserting an entry in the
  // middle shifts the later ones and breaks expectations such as live_edges()[5].
  PowerGridTopologySpec spec;
  const auto socket = [](PowerGridSocketKind kind, std::int32_t x, std::int32_t y) {
    return PowerGridSocketSpec{.position = {x, y}, .kind = kind};
  };
  // Root B is socket 6 and comes before relay 7, although 7 lies between 3 and 6 on the map.
  // Neither position nor index order follows the way power runs.
  spec.sockets = {socket(PowerGridSocketKind::HangarRoot, 0, 0),    socket(PowerGridSocketKind::Relay, 100, 0),
                  socket(PowerGridSocketKind::Relay, 200, 0),       socket(PowerGridSocketKind::Relay, 300, 0),
                  socket(PowerGridSocketKind::Relay, 0, 100),       socket(PowerGridSocketKind::Utility, 100, 100),
                  socket(PowerGridSocketKind::HangarRoot, 1000, 0), socket(PowerGridSocketKind::Relay, 900, 0),
                  socket(PowerGridSocketKind::Relay, 900, 100)};
  // Edge 0 is 0 - 1, edge 3 is 2 - 3 and edge 5 is 3 - 7; the live_edges() checks rely on these
  // numbers.
  spec.edges = {{0, 1}, {1, 5}, {1, 2}, {2, 3}, {0, 4}, {3, 7}, {6, 7}, {6, 8}};
  // Hangar index and root socket differ for side B: hangar 1 has its root at socket 6.
  spec.hangars = {{.root = 0, .side = PhysicalSide::A}, {.root = 6, .side = PhysicalSide::B}};
  return spec;
}

PowerGridNetwork small_grid(SideAssignment side = SideAssignment::Normal) {
  return PowerGridNetwork(test_support::validated(small_grid_spec()), kDefaultMatchRules, side);
}

// ASSERT_TRUE in a void helper leaves only the helper, so a failed staging marks the test as
// failed but the caller carries on. The streamed socket number tells which call it was.
void stage(PowerGridNetwork& network, SocketIndex socket, Team team, Kind kind = Kind::Relay) {
  ASSERT_TRUE(network.stage_commissioned_structure_for_acceptance(socket, team, kind)) << socket;
}

// Advances `ticks` ticks and collects every transition they produced.
std::vector<NetworkTransition> run_ticks(PowerGridNetwork& network, int ticks) {
  // The transitions are copied into an owned vector in tick order, so the list stays usable after
  // the network has moved on. Ticks that report nothing add nothing, so an empty result means
  // every one of them was quiet.
  std::vector<NetworkTransition> all;
  for (int i = 0; i < ticks; ++i) {
    const NetworkTickResult result = network.advance_tick();
    all.insert(all.end(), result.transitions.begin(), result.transitions.end());
  }
  return all;
}

NetworkTransition transition(SocketIndex socket, Transition kind, Team team = Team::A) {
  return NetworkTransition::make(socket, kind, team);
}

TEST(PowerGridNetwork, StartsWithBothRootsOwnedAndPowered) {
  // Hangar 0 stays at socket 0 in both assignments; only the team that owns it changes. Normal
  // gives it to team A, Swapped to team B, and hangar 1 goes to the opponent.
  for (const SideAssignment side : {SideAssignment::Normal, SideAssignment::Swapped}) {
    PowerGridNetwork network = small_grid(side);
    const Team first = side == SideAssignment::Normal ? Team::A : Team::B;
    EXPECT_EQ(network.hangars()[0], (HangarRecord{3000, first}));
    EXPECT_EQ(network.hangars()[1], (HangarRecord{3000, opponent(first)}));
    const SocketState& root = network.sockets()[0];
    EXPECT_EQ(root.owner, first);
    EXPECT_TRUE(root.powered && root.operational());
    // A root is operational and powered without carrying a structure, so code that tests for a
    // structure alone would miss it.
    EXPECT_EQ(root.structure, Kind::None);
    EXPECT_EQ(network.sockets()[6].owner, opponent(first));
    EXPECT_EQ(network.distances()[0], 0u);
    // Distance is counted only over sockets that power reaches: the empty neighbour of a root is
    // unreached, not at distance 1.
    EXPECT_EQ(network.distances()[1], kUnreachedDistance);
    EXPECT_EQ(network.advance_tick().transitions.size(), 0u);
  }
}

TEST(PowerGridNetwork, ConstructionShowsProgressAndCompletesOnItsLastTick) {
  PowerGridNetwork network = small_grid();
  const auto started = network.begin_construction(1, Team::A, Kind::Relay);
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, (ConstructionStarted{90, 2500, 1, Team::A, Kind::Relay}));
  // Construction occupies the socket at once, but power arrives only with the completed relay.
  EXPECT_FALSE(network.sockets()[1].powered);
  EXPECT_TRUE(network.advance_tick().completed.empty());
  EXPECT_EQ(network.sockets()[1].progress_permille, 11);  // (90 - 90 + 1) x 1000 / 90
  // This loop runs ticks 2 to 89. After 89 ticks the integer division gives 89 x 1000 / 90 = 988,
  // so progress cannot read 1000 before the 90th tick completes the relay.
  for (int tick = 2; tick < 90; ++tick) ASSERT_TRUE(network.advance_tick().completed.empty()) << tick;
  EXPECT_EQ(network.sockets()[1].progress_permille, 988);
  const NetworkTickResult last = network.advance_tick();
  ASSERT_EQ(last.completed.size(), 1u);
  EXPECT_EQ(last.completed[0], (ConstructionCompleted{1, Team::A, Kind::Relay}));
  EXPECT_EQ(network.sockets()[1].progress_permille, 1000);
  // Power, distance and live edges already include the new relay when the completing tick returns;
  // no further tick is needed.
  EXPECT_TRUE(network.sockets()[1].powered);
  EXPECT_EQ(network.distances()[1], 1u);
  EXPECT_EQ(network.live_edges()[0], 1);
}

TEST(PowerGridNetwork, BeginConstructionRefusesInItsOrder) {
  PowerGridNetwork network = small_grid();
  stage(network, 1, Team::A);
  // Nothing screens socket 1, so it has no shield and a hit equal to its full hull of 2500
  // destroys it.
  ASSERT_TRUE(network.damage_structure(1, Team::B, 2500));  // destroyed: socket 1 cools down
  stage(network, 4, Team::A);
  struct Row {
    SocketIndex socket;
    Team team;
    Kind kind;
    NetworkMutationError expected;
  };
  // Several rows break more than one rule, and the expected error shows which check comes first.
  // Socket 4 is occupied, does not take a power core and belongs to the other team, yet reports
  // SocketOccupied; socket 1 reports its cooldown before the unsupported kind. Changing the order
  // of the checks changes these answers.
  const Row rows[] = {
      {9, Team::A, Kind::Relay, NetworkMutationError::SocketMissing},
      {0, Team::A, Kind::Relay, NetworkMutationError::HangarRootImmutable},
      {6, Team::B, Kind::Relay, NetworkMutationError::HangarRootImmutable},
      {4, Team::B, Kind::PowerCore, NetworkMutationError::SocketOccupied},
      {1, Team::A, Kind::PowerCore, NetworkMutationError::SocketCoolingDown},
      {7, Team::B, Kind::PowerCore, NetworkMutationError::StructureUnsupported},
      {7, Team::B, Kind::None, NetworkMutationError::StructureUnsupported},
      {7, Team::A, Kind::Relay, NetworkMutationError::OutOfConstructionReach},
      {5, Team::A, Kind::PowerCore, NetworkMutationError::OutOfConstructionReach},  // its neighbour 1 is gone
  };
  // All rows share one network, so a refused call must leave the grid as it was or the later rows
  // would meet a different state.
  for (const Row& row : rows) {
    const auto result = network.begin_construction(row.socket, row.team, row.kind);
    ASSERT_FALSE(result) << row.socket;
    EXPECT_EQ(result.error(), row.expected) << row.socket << " " << name(result.error());
  }
  // A power core fits a utility socket; the cooldown runs out after 90 ticks.
  run_ticks(network, 89);
  // One tick of the cooldown is still left here; the 90th tick below frees the socket.
  EXPECT_EQ(network.begin_construction(1, Team::A, Kind::Relay).error(), NetworkMutationError::SocketCoolingDown);
  run_ticks(network, 1);
  EXPECT_TRUE(network.begin_construction(1, Team::A, Kind::Relay));
  EXPECT_TRUE(network.begin_construction(8, Team::B, Kind::Relay));
}

TEST(PowerGridNetwork, DamageRefusesInItsOrder) {
  PowerGridNetwork network = small_grid();
  stage(network, 1, Team::A);
  EXPECT_EQ(network.damage_structure(9, Team::B, 1).error(), NetworkMutationError::SocketMissing);
  // Damage to a root is answered with StructureMissing, the same as for an empty socket, while
  // construction on a root has an error of its own.
  EXPECT_EQ(network.damage_structure(0, Team::B, 1).error(), NetworkMutationError::StructureMissing);
  EXPECT_EQ(network.damage_structure(2, Team::B, 1).error(), NetworkMutationError::StructureMissing);
  EXPECT_EQ(network.damage_structure(1, Team::A, 1).error(), NetworkMutationError::FriendlyTarget);
  EXPECT_EQ(network.damage_structure(1, Team::B, 0).error(), NetworkMutationError::InvalidDamage);
  // One point short of the full hull of 2500, so the relay survives with a hull of 1.
  const auto hit = network.damage_structure(1, Team::B, 2499);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->absorbed_damage, 2499u);
  EXPECT_EQ(hit->layer, StructureDamageLayer::HullMetal);
  EXPECT_FALSE(hit->structure_destroyed);
  EXPECT_EQ(network.sockets()[1].hull, 1u);
  // Absorbed damage is capped by what is left: 10 points against a hull of 1 absorb 1.
  const auto last = network.damage_structure(1, Team::B, 10);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->absorbed_damage, 1u);
  EXPECT_TRUE(last->structure_destroyed);
  // Comparing the whole state shows that destruction clears owner, structure and hull together;
  // the cooldown is all that differs from a fresh socket.
  EXPECT_EQ(network.sockets()[1], (SocketState{.cooldown_ticks = 90}));
}

TEST(PowerGridNetwork, NewlyScreenedRelayWaitsThenRechargesToFull) {
  PowerGridNetwork network = small_grid();
  stage(network, 1, Team::A);
  stage(network, 2, Team::A);
  // The reference is read again after later ticks, so the test depends on the socket states
  // staying in place while the network advances.
  const SocketState& inner = network.sockets()[1];
  // Relay 2 is one step farther from the root than relay 1 and powered, so it screens 1. The
  // outermost relay has nothing beyond it and stays exposed.
  EXPECT_TRUE(inner.screened);
  EXPECT_EQ(inner.screened_by, SocketIndex{2});
  EXPECT_EQ(inner.collapse_delay_ticks, 60u);
  EXPECT_FALSE(network.sockets()[2].screened);
  // A screened relay with an empty shield counts as collapsed even if its shield has not been up
  // yet.
  EXPECT_EQ(network.relay_shield(1)->shield_class, RelayShieldClass::ShieldCollapsed);
  EXPECT_EQ(network.relay_shield(2)->shield_class, RelayShieldClass::RelayExposed);

  // The 60 ticks of delay add no shield. Tick 61 adds the first 20 points and reports Recharging
  // once.
  EXPECT_TRUE(run_ticks(network, 60).empty());
  EXPECT_EQ(run_ticks(network, 1), (std::vector{transition(1, Transition::Recharging)}));
  EXPECT_EQ(inner.shield, 20u);
  EXPECT_EQ(network.relay_shield(1)->shield_class, RelayShieldClass::ShieldRecharging);
  // The shield stands at 20 + 298 x 20 = 5980, one step below the capacity of 6000. The next tick
  // fills it, 300 charging ticks in all, and reports Restored.
  EXPECT_TRUE(run_ticks(network, 298).empty());
  EXPECT_EQ(inner.shield, 5980u);
  EXPECT_EQ(run_ticks(network, 1), (std::vector{transition(1, Transition::Restored)}));
  EXPECT_EQ(inner.shield, 6000u);
  EXPECT_EQ(network.relay_shield(1)->shield_class, RelayShieldClass::ShieldFull);
  // A full shield stays quiet; Restored is not repeated on later ticks.
  EXPECT_TRUE(run_ticks(network, 10).empty());
}

TEST(PowerGridNetwork, DestroyingTheOuterRelayCollapsesThenExposesTheInnerShield) {
  PowerGridNetwork network = small_grid();
  stage(network, 1, Team::A);
  stage(network, 2, Team::A);
  stage(network, 3, Team::A);
  EXPECT_EQ(network.sockets()[2].screened_by, SocketIndex{3});
  // 60 ticks of delay and 40 x 20 leave 800 points on relay 2, so there is a shield to lose when
  // its screen goes.
  run_ticks(network, 100);
  ASSERT_GT(network.sockets()[2].shield, 0u);
  // Relay 3 is the outermost one and has no shield, so the hit goes to its hull of 2500 and
  // destroys it.
  const auto destroyed = network.damage_structure(3, Team::B, 5000);
  ASSERT_TRUE(destroyed);
  EXPECT_TRUE(destroyed->structure_destroyed);
  // The order matters to readers of the list: the raised shield collapses first, then the relay is
  // reported as exposed. Both come back with the damage result, not with the next tick.
  EXPECT_EQ(std::vector(destroyed->transitions.begin(), destroyed->transitions.end()),
            (std::vector{transition(2, Transition::Collapsed), transition(2, Transition::Exposed)}));
  EXPECT_FALSE(network.sockets()[2].screened);
  EXPECT_EQ(network.sockets()[2].shield, 0u);
  EXPECT_TRUE(network.sockets()[1].screened);  // still screened by 2

  // An exposed relay with an empty shield emits exposed alone.
  PowerGridNetwork fresh = small_grid();
  // No tick runs before the hit here, so relay 1 is screened but its shield is still 0.
  stage(fresh, 1, Team::A);
  stage(fresh, 2, Team::A);
  const auto gone = fresh.damage_structure(2, Team::B, 2500);
  ASSERT_TRUE(gone);
  EXPECT_EQ(std::vector(gone->transitions.begin(), gone->transitions.end()),
            (std::vector{transition(1, Transition::Exposed)}));
}

TEST(PowerGridNetwork, ARaisedShieldTakesTheWholeHit) {
  PowerGridNetwork network = small_grid();
  stage(network, 1, Team::A);
  stage(network, 2, Team::A);
  run_ticks(network, 110);  // 60 delay, then 50 x 20
  ASSERT_EQ(network.sockets()[1].shield, 1000u);
  const auto hit = network.damage_structure(1, Team::B, 5000);
  ASSERT_TRUE(hit);
  // The 4000 points beyond the shield are dropped, not passed on: the hull below still reads 2500.
  EXPECT_EQ(hit->absorbed_damage, 1000u);
  EXPECT_EQ(hit->layer, StructureDamageLayer::RelayShield);
  EXPECT_TRUE(hit->shield_collapsed);
  EXPECT_FALSE(hit->structure_destroyed);
  // A shield brought down by damage is reported through shield_collapsed alone; the Collapsed
  // transition belongs to the loss of the screen.
  EXPECT_TRUE(hit->transitions.empty());
  const SocketState& s = network.sockets()[1];
  EXPECT_EQ(s.hull, 2500u);
  EXPECT_EQ(s.shield, 0u);
  // The collapse starts both delays side by side, so the longer one, 90 ticks, decides when
  // charging can resume.
  EXPECT_EQ(s.collapse_delay_ticks, 60u);
  EXPECT_EQ(s.damage_delay_ticks, 90u);
  EXPECT_TRUE(s.screened);
  // A smaller hit leaves the shield up; both delays run before recharging.
  PowerGridNetwork other = small_grid();
  stage(other, 1, Team::A);
  stage(other, 2, Team::A);
  run_ticks(other, 110);
  const auto partial = other.damage_structure(1, Team::B, 400);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->shield_collapsed);
  EXPECT_EQ(other.sockets()[1].shield, 600u);
  // The shield did not fall to 0, so the collapse delay stays off and only the damage delay holds
  // back the charge: 90 ticks at 600, then 620.
  EXPECT_EQ(other.sockets()[1].collapse_delay_ticks, 0u);
  EXPECT_TRUE(run_ticks(other, 90).empty());
  EXPECT_EQ(other.sockets()[1].shield, 600u);
  run_ticks(other, 1);
  EXPECT_EQ(other.sockets()[1].shield, 620u);
}

TEST(PowerGridNetwork, EqualScreeningNeighboursGiveTheLowerSocket) {
  PowerGridNetwork network = small_grid();
  stage(network, 1, Team::A);
  stage(network, 5, Team::A);  // a relay on the utility socket, seen first from socket 1
  // With relay 5 as the only neighbour farther out, it becomes the screen.
  EXPECT_EQ(network.sockets()[1].screened_by, SocketIndex{5});
  stage(network, 2, Team::A);
  EXPECT_EQ(network.distances()[2], 2u);
  EXPECT_EQ(network.distances()[5], 2u);
  // Relay 2 ties with 5 at distance 2 and takes over, although 5 comes first among the neighbours
  // and already held the role. The lower socket index breaks the tie, not the order of edges or of
  // building.
  EXPECT_EQ(network.sockets()[1].screened_by, SocketIndex{2});
}

TEST(PowerGridNetwork, PowerFollowsOnlyCompletedStructuresOfTheSameTeam) {
  PowerGridNetwork network = small_grid();
  stage(network, 1, Team::A);
  stage(network, 2, Team::A);
  stage(network, 3, Team::A);
  stage(network, 7, Team::B);
  EXPECT_TRUE(network.sockets()[3].powered);
  EXPECT_TRUE(network.sockets()[7].powered);
  EXPECT_EQ(network.live_edges()[5], 0);  // 3 - 7 joins two teams
  // Relay 7 is measured from root B, its own team's root; the powered relay 3 beside it does not
  // count.
  EXPECT_EQ(network.distances()[7], 1u);
  // Socket 2 is the only link between relay 3 and root A, so 3 loses power while its structure
  // stays intact and operational.
  ASSERT_TRUE(network.damage_structure(2, Team::B, 2500));
  EXPECT_FALSE(network.sockets()[3].powered);
  EXPECT_TRUE(network.sockets()[3].operational());
  EXPECT_EQ(network.distances()[3], kUnreachedDistance);
  EXPECT_EQ(network.live_edges()[3], 0);
  EXPECT_EQ(network.relay_shield(3)->shield_class, RelayShieldClass::RelayUnpowered);
  EXPECT_EQ(network.relay_shield(3)->distance, std::nullopt);
  // An index past the last socket gives no value at all, while a root gives a record that says
  // NoRelay. Callers have to tell the two apart.
  EXPECT_EQ(network.relay_shield(9), std::nullopt);
  EXPECT_EQ(network.relay_shield(0)->shield_class, RelayShieldClass::NoRelay);
}

TEST(PowerGridNetwork, HangarDefenceCountsPoweredRelayNeighboursAfterTheProtection) {
  PowerGridNetwork network = small_grid();
  EXPECT_EQ(network.hangar_defence(0, 0), HangarDefence::Protected);
  // The tick is an argument, so the window can be probed without advancing the network: 899 is its
  // last protected tick and 900 the first on which relays decide.
  EXPECT_EQ(network.hangar_defence(0, 899), HangarDefence::Protected);
  EXPECT_EQ(network.hangar_defence(0, 900), HangarDefence::Exposed);
  ASSERT_TRUE(network.begin_construction(1, Team::A, Kind::Relay));
  EXPECT_EQ(network.hangar_defence(0, 900), HangarDefence::Exposed);  // still building
  stage(network, 4, Team::A);
  // One powered neighbour relay gives Weakened, two give Protected, none gives Exposed. Root A has
  // two neighbours, 1 and 4.
  EXPECT_EQ(network.hangar_defence(0, 900), HangarDefence::Weakened);
  // These 90 ticks complete relay 1. The query still passes 900, so the change comes from the grid
  // and not from time.
  run_ticks(network, 90);
  EXPECT_EQ(network.hangar_defence(0, 900), HangarDefence::Protected);
  EXPECT_EQ(network.hangar_defence(1, 900), HangarDefence::Exposed);
}

TEST(PowerGridNetwork, AcceptanceHooksStageAndDestroy) {
  PowerGridNetwork network = small_grid();
  const auto commissioned = network.stage_commissioned_structure_for_acceptance(1, Team::A, Kind::Relay);
  ASSERT_TRUE(commissioned);
  EXPECT_TRUE(commissioned->operational() && commissioned->powered);
  EXPECT_EQ(commissioned->construction_ticks_left, 0u);

  const auto warned = network.stage_damage_warning_for_acceptance(5, Team::A, Kind::PowerCore, true);
  ASSERT_TRUE(warned);
  // The product is 1312.5, and integer division drops the half.
  EXPECT_EQ(warned->hull, 1312u);  // 3,750 x 350 / 1,000
  EXPECT_EQ(warned->structure, Kind::PowerCore);
  // With the flag false the same hook leaves the hull full.
  const auto untouched = network.stage_damage_warning_for_acceptance(2, Team::A, Kind::Relay, false);
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched->hull, 2500u);
  EXPECT_EQ(network.stage_damage_warning_for_acceptance(0, Team::A, Kind::Relay, true).error(),
            NetworkMutationError::HangarRootImmutable);

  // Relay 2 screens socket 1, so its shield charges once the delay has run. The hook must then
  // remove the relay in one call, where an ordinary hit would stop at the shield.
  run_ticks(network, 200);  // socket 1's shield charges
  ASSERT_GT(network.sockets()[1].shield, 0u);
  EXPECT_TRUE(network.destroy_damage_warning_for_acceptance(1));
  EXPECT_EQ(network.sockets()[1].owner, Team::None);
  EXPECT_EQ(network.sockets()[1].cooldown_ticks, 90u);
  EXPECT_EQ(network.destroy_damage_warning_for_acceptance(1).error(), NetworkMutationError::StructureMissing);
  ASSERT_TRUE(network.begin_construction(4, Team::A, Kind::Relay));
  // A relay still under construction does not count as a structure to destroy here, and neither
  // does a root.
  EXPECT_EQ(network.destroy_damage_warning_for_acceptance(4).error(), NetworkMutationError::StructureMissing);
  EXPECT_EQ(network.destroy_damage_warning_for_acceptance(0).error(), NetworkMutationError::StructureMissing);
}

// With shields that come up at once and fill in one tick, each screened relay
// of a long chain reports recharging and restored in the same tick: more
// transitions than the network has sockets, still without allocating.
TEST(PowerGridNetwork, OneTickMayReportMoreTransitionsThanSockets) {
  MatchRules rules;
  rules.shield_collapse_delay_ticks = 0;
  rules.shield_recharge_per_tick = rules.relay_shield_capacity;
  // The same rules go to the validation and to the network, so the topology is checked against the
  // values it then runs with.
  PowerGridNetwork network(test_support::validated(test_support::chain_spec(12), rules), rules, SideAssignment::Normal);
  // Relay 9 is the outermost and has no screen. The seven screened relays give two transitions
  // each, 14 in all.
  for (SocketIndex s = 1; s <= 9; ++s) stage(network, s, Team::A);  // 2..8 are screened
  // The count is taken right before the tick and compared right after it, so allocations by the
  // staging or by later checks do not blur the result.
  const std::uint64_t before = qorv_testing::allocation_count();
  const NetworkTickResult tick = network.advance_tick();
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  ASSERT_EQ(tick.transitions.size(), 14u);
  EXPECT_EQ(tick.transitions[0], transition(2, Transition::Recharging));
  EXPECT_EQ(tick.transitions[1], transition(2, Transition::Restored));
  EXPECT_EQ(tick.transitions[13], transition(8, Transition::Restored));
}

// A copy of a network (a copied match) keeps its scratch lists reserved: its
// recomputations report transitions, and a tick allocates nothing.
TEST(PowerGridNetwork, ACopyWorksLikeTheOriginal) {
  PowerGridNetwork original = small_grid();
  stage(original, 1, Team::A);
  stage(original, 2, Team::A);
  stage(original, 3, Team::A);
  run_ticks(original, 100);
  PowerGridNetwork copy = original;
  const std::uint64_t before = qorv_testing::allocation_count();
  // This is the first tick the copy runs; had its lists lost their reserved space, they would have
  // to grow here.
  const NetworkTickResult tick = copy.advance_tick();
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  // The original advances as well, which keeps both networks at the same tick before only the copy
  // is damaged.
  EXPECT_EQ(tick.transitions.size(), original.advance_tick().transitions.size());
  const auto destroyed = copy.damage_structure(3, Team::B, 5000);
  ASSERT_TRUE(destroyed);
  EXPECT_EQ(std::vector(destroyed->transitions.begin(), destroyed->transitions.end()),
            (std::vector{transition(2, Transition::Collapsed), transition(2, Transition::Exposed)}));
  // The copy owns its state: relay 3 is gone there and still stands in the original.
  EXPECT_NE(copy.sockets()[3], original.sockets()[3]);
}

TEST(PowerGridNetwork, ResetEmptiesTheGrid) {
  PowerGridNetwork network = small_grid();
  stage(network, 1, Team::A);
  stage(network, 2, Team::A);
  run_ticks(network, 5);
  network.reset(SideAssignment::Swapped);
  EXPECT_EQ(network.side_assignment(), SideAssignment::Swapped);
  // Reset leaves no trace of the former relay, not even a cooldown, so the socket can be built on
  // at once.
  EXPECT_EQ(network.sockets()[1], SocketState{});
  EXPECT_EQ(network.sockets()[0].owner, Team::B);
  // Root 0 now belongs to team B, so socket 1 is within B's reach and out of A's.
  EXPECT_EQ(network.begin_construction(1, Team::A, Kind::Relay).error(), NetworkMutationError::OutOfConstructionReach);
  EXPECT_TRUE(network.begin_construction(1, Team::B, Kind::Relay));
}

}  // namespace
}  // namespace network_test
}  // namespace qorv_simulation
