// Once a network and a fleet exist, ticks, recomputation, construction,
// damage, the field queries and the energy service allocate nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "qorv_simulation/energy_field.h"
#include "qorv_simulation/power_grid_fleet.h"
#include "qorv_simulation/power_grid_network.h"
#include "qorv_simulation/ship_energy.h"
#include "qorv_testing/counting_allocator.h"
#include "topology_builders.h"

namespace qorv_simulation {
namespace {

TEST(PowerGridAllocation, TenThousandTicksWithConstructionAndDamageAllocateNothing) {
  constexpr std::size_t kSockets = 64;
  PowerGridNetwork network(test_support::validated(test_support::chain_spec(kSockets, 40)), kDefaultMatchRules,
                           SideAssignment::Normal);
  PowerGridFleet fleet(kDefaultMatchRules, 24);
  for (int i = 0; i < 24; ++i) {
    const Team team = i % 2 == 0 ? Team::A : Team::B;
    ASSERT_TRUE(fleet.register_admitted("pilot-" + std::to_string(i), team, {i * 100, 0}, PlanarPosition{i * 100, 5}));
  }
  std::mt19937 random(16);
  std::uint64_t checksum = 0;

  const std::uint64_t before = qorv_testing::allocation_count();
  for (int tick = 0; tick < 10000; ++tick) {
    const auto socket = static_cast<SocketIndex>(random() % kSockets);
    const Team team = random() % 2 == 0 ? Team::A : Team::B;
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
    if (!service_ship_energy(network, fleet, kDefaultMatchRules)) FAIL();
    if (!fleet.advance_clock()) FAIL();
    (void)fleet.reserve_guided_launch("pilot-3", Team::B, GuidedPayload::Kinetic);
    (void)fleet.commit_guided_launch("pilot-3", Team::B, fleet.ship_by_handle(3)->guided_sequence);
    (void)fleet.commit_decoy_flare("pilot-4", Team::A);
    (void)spend_weapon_energy(fleet, static_cast<ActorHandle>(random() % 24), 50);
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_GT(checksum, 0u);
}

}  // namespace
}  // namespace qorv_simulation
