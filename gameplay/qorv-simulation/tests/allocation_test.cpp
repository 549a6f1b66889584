// Once a network and a fleet exist, ticks, recomputation, construction,
// damage, the field queries and the energy service allocate nothing; once a
// match exists, its ticks, commands (other than a new ship's registration),
// deployables and weapons allocate nothing either.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "match_builders.h"
#include "qorv_simulation/energy_field.h"
#include "qorv_simulation/power_grid_fleet.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation/power_grid_network.h"
#include "qorv_simulation/ship_energy.h"
#include "qorv_testing/counting_allocator.h"
#include "topology_builders.h"

namespace qorv_simulation {
namespace qorv_simulation_allocation_test {
namespace {

// Everything that may allocate, the network, the fleet and its 24 registrations, is built before
// the baseline count is taken; the loop then drives construction, damage, queries and energy
// service, and the count must not have moved.
TEST(PowerGridAllocation, TenThousandTicksWithConstructionAndDamageAllocateNothing) {
  constexpr std::size_t kSockets = 64;
  PowerGridNetwork network(test_support::validated(test_support::chain_spec(kSockets, 40)), kDefaultMatchRules,
                           SideAssignment::Normal);
  PowerGridFleet fleet(kDefaultMatchRules, 24);
  for (int i = 0; i < 24; ++i) {
    // Even numbers go to team A and odd to B, so the loop below names pilot-3 with team B and
    // pilot-4 with team A; a mismatched team would not exercise the same path.
    const Team team = i % 2 == 0 ? Team::A : Team::B;
    ASSERT_TRUE(fleet.register_admitted("pilot-" + std::to_string(i), team, {i * 100, 0}, PlanarPosition{i * 100, 5}));
  }
  // A fixed seed gives the same stream of draws in each run, so a failure can be reproduced.
  std::mt19937 random(16);
  // Sums what the calls return, so their results are used and the final check can tell that the
  // loop did real work.
  std::uint64_t checksum = 0;

  const std::uint64_t before = qorv_testing::allocation_count();
  for (int tick = 0; tick < 10000; ++tick) {
    const auto socket = static_cast<SocketIndex>(random() % kSockets);
    const Team team = random() % 2 == 0 ? Team::A : Team::B;
    // A request may well be refused, for instance on an occupied socket; has_value() then adds 0
    // and the loop goes on, so refusal paths are counted for allocations too.
    if (random() % 3 == 0) {
      checksum += network.begin_construction(socket, team, PowerGridStructureKind::Relay).has_value();
    }
    if (random() % 7 == 0) {
      checksum += network.stage_commissioned_structure_for_acceptance(socket, team, PowerGridStructureKind::Relay)
                      .has_value();
    }
    if (random() % 2 == 0) {
      const auto hit = network.damage_structure(static_cast<SocketIndex>(random() % kSockets), team, random() % 3000);
      if (hit) checksum += hit->transitions.size() + hit->absorbed_damage;
    }
    const NetworkTickResult result = network.advance_tick();
    checksum += result.completed.size() + result.transitions.size();
    network.recompute_network();
    const PlanarPosition point{static_cast<std::int32_t>(random() % 2600), static_cast<std::int32_t>(random() % 50)};
    checksum += static_cast<std::uint64_t>(energy_flow_at(network, kDefaultMatchRules, team, point));
    checksum += hostile_power_envelope_count_between(network, kDefaultMatchRules, team, point, {1300, 700});
    checksum += static_cast<std::uint64_t>(network.hangar_defence(tick % 2, static_cast<std::uint64_t>(tick)));
    checksum += network.relay_shield(socket)->shield;
    // A plain if keeps the assertion macros out of the counted loop unless a call has failed.
    if (!service_ship_energy(network, fleet, kDefaultMatchRules)) FAIL();
    if (!fleet.advance_clock()) FAIL();
    (void)fleet.reserve_guided_launch("pilot-3", Team::B, GuidedPayload::Kinetic);
    (void)fleet.commit_guided_launch("pilot-3", Team::B, fleet.ship_by_handle(3)->guided_sequence);
    (void)fleet.commit_decoy_flare("pilot-4", Team::A);
    (void)spend_weapon_energy(fleet, static_cast<ActorHandle>(random() % 24), 50);
  }
  // One allocation anywhere in the 10000 ticks makes the two counts differ. The check stands after
  // the loop, so it tells that something allocated, not which tick did.
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_GT(checksum, 0u);
}

// The same baseline method for a whole match: populate() fills it with 24 ships and 36 deployables
// first, then commands, weapons, queries and ticks run against the count.
TEST(PowerGridAllocation, TwoThousandMatchTicksWithAFullFleetAndFieldAllocateNothing) {
  using namespace test_support;
  PowerGridMatch match = new_match();
  populate(match, 24);
  ASSERT_EQ(match.deployables().len(), 36u);
  std::vector<DeployableCollisionInput> inputs;
  // Reserved before the baseline, so that refilling the inputs for each tick needs no new storage
  // inside the counted loop.
  inputs.reserve(kDeployableSlots);
  const char* ids[] = {"pilot-00", "pilot-01", "pilot-02", "pilot-03", "pilot-04", "pilot-05"};
  std::mt19937 random(17);
  std::uint64_t checksum = 0;

  const std::uint64_t before = qorv_testing::allocation_count();
  for (int tick = 0; tick < 2000; ++tick) {
    const std::size_t pick = random() % 6;
    // Matches the ids by parity: "pilot-00", "pilot-02" and "pilot-04" act for team A, the others
    // for B.
    const Team team = pick % 2 == 0 ? Team::A : Team::B;
    const PlanarPosition to{static_cast<std::int32_t>(random() % 1000), static_cast<std::int32_t>(random() % 200) - 100};
    checksum += apply(match, move_ship(ids[pick], team, to)).has_value();
    checksum += apply(match, build(ids[pick], team, static_cast<SocketIndex>(random() % 9))).has_value();
    checksum += apply(match, damage_socket(ids[pick], team, static_cast<SocketIndex>(random() % 9), 600)).has_value();
    // The index is the opposing hangar's: team A damages 1 and team B damages 0.
    checksum += apply(match, damage_hangar(ids[pick], team, team == Team::A ? 1 : 0, 40)).has_value();
    if (random() % 40 == 0) {
      checksum += apply(match, MatchCommand{.actor = ids[pick], .kind = MatchCommandKind::DestroyShip, .team = team})
                      .has_value();
    }
    // Draws ids 1 to 40 though the match starts with 36 deployables, so unknown and friendly
    // targets come up as well; those refusals add 0.
    checksum += match.deployables_mut().damage(random() % 40 + 1, team, 50).has_value();
    // Has each operational deployable try a shot at one of the 24 ship handles; half of the draws
    // can be friendly ships, which are refused.
    for (const DeployableState& s : match.deployables().slots()) {
      if (s.phase != DeployablePhase::Operational) continue;
      const DeployableWeaponRequest request{.target = {DeployableTargetTag::Ship, static_cast<std::uint8_t>(random() % 24), 0},
                                            .line_of_sight = true,
                                            .in_range = true,
                                            .capacity_available = true};
      checksum += match.resolve_deployable_weapon(s.id, request).has_value();
    }
    checksum += match.deployable_placement_admission(team, to.x * 1000, to.y * 1000, 0, 0).quality;
    checksum += static_cast<std::uint64_t>(match.energy_flow_at(team, to.x, to.y));
    checksum += match.request_tactical_designation(ids[pick], team, false, 0, 1).has_value();
    if (!match.advance_tick_with_deployable_collisions(clear_inputs(match, inputs))) FAIL();
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_GT(checksum, 0u);
  EXPECT_EQ(match.events().size(), 512u) << "the ring wrapped";

  // A copy keeps every reservation: its ticks allocate nothing either, and it
  // goes on exactly as the original does.
  PowerGridMatch copy = match;
  // Taken after the copy is made, since copying a match may itself allocate.
  const std::uint64_t copied = qorv_testing::allocation_count();
  for (int tick = 0; tick < 200; ++tick) {
    if (!copy.advance_tick_with_deployable_collisions(clear_inputs(copy, inputs))) FAIL();
  }
  EXPECT_EQ(qorv_testing::allocation_count(), copied);
  for (int tick = 0; tick < 200; ++tick) {
    if (!match.advance_tick_with_deployable_collisions(clear_inputs(match, inputs))) FAIL();
  }
  // Both matches ran the same 200 ticks with clear inputs and no commands after the copy, so any
  // state the copy lost or still shared would show as a different digest.
  EXPECT_EQ(state_digest(copy), state_digest(match));
}

}  // namespace
}  // namespace qorv_simulation_allocation_test
}  // namespace qorv_simulation
