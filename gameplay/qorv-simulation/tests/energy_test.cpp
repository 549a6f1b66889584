// Energy fields at points around a grid, and the per-tick ship energy service.
#include <gtest/gtest.h>

#include <limits>

#include "qorv_simulation/energy_field.h"
#include "qorv_simulation/ship_energy.h"
#include "topology_builders.h"

namespace qorv_simulation {
namespace energy_test {
namespace {

using Kind = PowerGridStructureKind;
// These are the ends of a 32-bit coordinate. Two points at opposite ends lie 2^32 - 1 apart on an
// axis, more than std::int32_t holds, so a distance between them has to be worked out in a wider
// type.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Team A: root 0 (0,0), relays 1 (0,1000), 2 (0,-1000) and X = 3 (2000,0).
// Team B: root 4 (4000,0), relays 5 (4000,1000), 6 (4000,-1000), Y = 7
// (2400,0) and Z = 8 at the far corner (kMin, kMax). X and Y are 400 m apart.
PowerGridNetwork energy_grid(bool build_team_b = true, const MatchRules& rules = kDefaultMatchRules) {
  // Socket 2 is never built. With build_team_b false, team B builds no relay, and since roots
  // radiate no hostile field, team A then meets no drain anywhere on the map.
  PowerGridTopologySpec spec;
  const auto socket = [](PowerGridSocketKind kind, std::int32_t x, std::int32_t y) {
    return PowerGridSocketSpec{.position = {x, y}, .kind = kind};
  };
  const auto relay = PowerGridSocketKind::Relay;
  spec.sockets = {socket(PowerGridSocketKind::HangarRoot, 0, 0),    socket(relay, 0, 1000),
                  socket(relay, 0, -1000),                          socket(relay, 2000, 0),
                  socket(PowerGridSocketKind::HangarRoot, 4000, 0), socket(relay, 4000, 1000),
                  socket(relay, 4000, -1000),                       socket(relay, 2400, 0),
                  socket(relay, kMin, kMax)};
  spec.edges = {{0, 1}, {0, 2}, {1, 3}, {4, 5}, {4, 6}, {5, 7}, {3, 7}, {6, 8}};
  spec.hangars = {{.root = 0, .side = PhysicalSide::A}, {.root = 4, .side = PhysicalSide::B}};
  PowerGridNetwork network(test_support::validated(std::move(spec), rules), rules, SideAssignment::Normal);
  // The order follows the edges outwards from each root: 1 hangs on root 0 and 3 on 1, while for
  // team B 5 comes before 7 and 6 before 8. The checks are EXPECT_ because an ASSERT_ returns
  // without a value and would not compile in a function that returns the network.
  for (const SocketIndex s : {1, 3}) EXPECT_TRUE(network.stage_commissioned_structure_for_acceptance(s, Team::A, Kind::Relay));
  if (build_team_b) {
    for (const SocketIndex s : {5, 7, 6, 8}) {
      EXPECT_TRUE(network.stage_commissioned_structure_for_acceptance(s, Team::B, Kind::Relay));
    }
  }
  return network;
}

// The field is 250 up to 240 m and ends at 480 m. The values between fit a fall that is linear in
// the squared distance, 250 x (480² - d²) / (480² - 240²), rounded down: 241 m gives 249.3, so
// 249, and 479 m gives 1.39, so 1. The first member of the result is the squared distance.
TEST(EnergyFields, FriendlyFieldIsFullInsideItsInnerRadiusAndEndsAtItsReach) {
  const PowerGridNetwork grid = energy_grid();
  const MatchRules& rules = kDefaultMatchRules;
  EXPECT_EQ(friendly_field(grid, rules, Team::A, {2000, 480}), std::nullopt);
  EXPECT_EQ(friendly_field(grid, rules, Team::A, {2000, 479}), (FriendlyField{229441, 1}));
  EXPECT_EQ(friendly_field(grid, rules, Team::A, {2000, 241}), (FriendlyField{58081, 249}));
  EXPECT_EQ(friendly_field(grid, rules, Team::A, {2000, 240}), (FriendlyField{57600, 250}));
  EXPECT_EQ(friendly_field(grid, rules, Team::A, {2000, 0}), (FriendlyField{0, 250}));
  // The point is 900 m from Y, team B's nearest structure. X is nearer but belongs to team A and
  // gives team B nothing.
  EXPECT_EQ(friendly_field(grid, rules, Team::B, {1500, 0}), std::nullopt);
  EXPECT_EQ(friendly_field(grid, rules, Team::None, {0, 0}), std::nullopt);
}

// Beyond 420 m the field is a flat 75 out to 960 m, both ends included. Inside 420 m it rises with
// q = 1000 x (1 - d² / 420²) and u = q² / 1000, each rounded down. At the structure itself q and u
// are both 1000, so the field peaks at 75 + 300 = 375.
TEST(EnergyFields, HostileFieldGrowsTowardsTheStructure) {
  const PowerGridNetwork grid = energy_grid();
  const MatchRules& rules = kDefaultMatchRules;
  // 100 m from Y: q = 943, u = 889, 75 + 75 x 889 x 4 / 1000.
  EXPECT_EQ(hostile_power_field_at(grid, rules, Team::A, {2500, 0}), (HostileField{10000, 341}));
  // X is 500 m away, beyond its 480 m reach, so no friendly field contests this point and the
  // whole 341 drains. The limit of 50 in the next test applies only where both fields meet.
  EXPECT_EQ(energy_flow_at(grid, rules, Team::A, {2500, 0}), -341);
  EXPECT_EQ(hostile_power_field_at(grid, rules, Team::B, {2000, 0}), (HostileField{0, 375}));
  EXPECT_EQ(hostile_power_field_at(grid, rules, Team::B, {2420, 0}), (HostileField{176400, 75}));
  EXPECT_EQ(hostile_power_field_at(grid, rules, Team::B, {2960, 0}), (HostileField{921600, 75}));
  EXPECT_EQ(hostile_power_field_at(grid, rules, Team::B, {2961, 0}), std::nullopt);
  // Hangar roots radiate no hostile field.
  EXPECT_EQ(hostile_power_field_at(grid, rules, Team::A, {4000, 0}), std::nullopt);
  EXPECT_EQ(hostile_power_field_at(grid, rules, Team::None, {2400, 0}), std::nullopt);
  // A structure still under construction radiates nothing either.
  PowerGridNetwork building = energy_grid(false);
  // The point checked next is the building site itself, at distance 0, where a finished relay
  // would give the full 375. Y cannot interfere, because this grid was made without team B's
  // relays.
  ASSERT_TRUE(building.begin_construction(5, Team::B, Kind::Relay));
  EXPECT_EQ(hostile_power_field_at(building, rules, Team::A, {4000, 1000}), std::nullopt);
}

// Where both fields reach a point, the flow starts from f - h and the nearer source sets a floor
// under it. If the enemy is nearer, the floor is minus the drain limit; if the friend is as near
// or nearer, it is the friendly share, f x contested_share_permille / 1000.
TEST(EnergyFields, ContestedFlowKeepsTheNearerSourcesSay) {
  const PowerGridNetwork grid = energy_grid();
  const MatchRules& rules = kDefaultMatchRules;
  // The enemy is nearer: f 203 - h 341 is held at the drain limit.
  EXPECT_EQ(energy_flow_at(grid, rules, Team::A, {2300, 0}), -50);
  // Equally near: the friendly share (half of 250) outweighs f - h = -4.
  EXPECT_EQ(energy_flow_at(grid, rules, Team::A, {2200, 0}), 125);
  // The friend is nearer and stronger: f - h.
  EXPECT_EQ(energy_flow_at(grid, rules, Team::A, {2000, 0}), 250 - 77);
  // With no share the floor at the midpoint drops to 0, which still beats f - h = -4. The ship
  // neither gains nor loses there.
  MatchRules no_share = rules;
  no_share.contested_share_permille = 0;
  EXPECT_EQ(energy_flow_at(grid, no_share, Team::A, {2200, 0}), 0);  // g = f x 0 / 1000
  // A limit of 0 turns the drain of 138 at this point into no flow at all. It does not mean that
  // the drain is unlimited.
  MatchRules no_limit = rules;
  no_limit.contested_drain_limit_milli = 0;
  EXPECT_EQ(energy_flow_at(grid, no_limit, Team::A, {2300, 0}), 0);
}

// A zero friendly peak and a 5000 m hostile radius leave the emergency supply as the only gain
// near the root. At 181 m the friend is still nearer, so the share of 0 outweighs 0 - 75 and the
// flow is 0; one metre closer the supply lifts it to 125.
TEST(EnergyFields, EmergencySupplyIsAFloorNearTheTeamsOwnRoot) {
  MatchRules rules;
  rules.friendly_field_peak_milli = 0;
  rules.hostile_field_radius_metres = 5000;
  const PowerGridNetwork grid = energy_grid(true, rules);
  EXPECT_TRUE(hangar_emergency_supply_active(grid, rules, Team::A, {180, 0}));
  EXPECT_EQ(energy_flow_at(grid, rules, Team::A, {180, 0}), 125);
  EXPECT_FALSE(hangar_emergency_supply_active(grid, rules, Team::A, {181, 0}));
  EXPECT_EQ(energy_flow_at(grid, rules, Team::A, {181, 0}), 0);
  // The supply belongs to the team that owns the root, so team B gets none while standing on team
  // A's.
  EXPECT_FALSE(hangar_emergency_supply_active(grid, rules, Team::B, {0, 0}));
  EXPECT_TRUE(hangar_emergency_supply_active(grid, rules, Team::B, {4000, 100}));
  MatchRules off = rules;
  off.emergency_supply_milli = 0;
  EXPECT_FALSE(hangar_emergency_supply_active(grid, off, Team::A, {0, 0}));
}

// The count takes team B's relays whose distance to the closed segment is at most the radius, so
// exactly 960 m counts. When a relay's foot point falls outside the segment, the distance to the
// nearer end decides, and equal ends reduce the segment to a point.
TEST(EnergyFields, EnvelopeCountMeetsCirclesOfTheHostileRadius) {
  const PowerGridNetwork grid = energy_grid();
  MatchRules rules;
  struct Row {
    PlanarPosition a, b;
    std::uint8_t expected;
  };
  const Row rows[] = {
      {{1440, -5000}, {1440, 5000}, 1},  // passes 960 m from Y
      {{1439, -5000}, {1439, 5000}, 0},  // 961 m
      {{2400, 960}, {2400, 960}, 1},     // a single point
      {{2400, 961}, {2400, 961}, 0},
      {{2400, 960}, {2400, 5000}, 1},    // Y lies before the start
      {{2400, 5000}, {2400, 960}, 1},    // and beyond the end
      {{2400, 5000}, {2400, 961}, 0},
      {{0, 0}, {4000, 0}, 1},            // through Y; 5 and 6 lie 1,000 m beyond the end
  };
  for (const Row& row : rows) {
    EXPECT_EQ(hostile_power_envelope_count_between(grid, rules, Team::A, row.a, row.b), row.expected)
        << row.a.x << "," << row.a.y << " -> " << row.b.x << "," << row.b.y;
  }
}

// Corner to corner of the coordinate range the squared terms reach 2^130;
// the count stays exact. Z lies (2^32 - 1) / sqrt(2) = 3,037,000,499.27 m
// from the diagonal.
TEST(EnergyFields, EnvelopeCountIsExactAcrossTheWholeCoordinateRange) {
  const PowerGridNetwork grid = energy_grid();
  MatchRules rules;
  const PlanarPosition a{kMin, kMin}, b{kMax, kMax};
  // With the default 960 m nothing is met: the diagonal passes Y at 2400 / sqrt(2), about 1,697 m,
  // and 5 and 6 lie farther off still.
  EXPECT_EQ(hostile_power_envelope_count_between(grid, rules, Team::A, a, b), 0);
  rules.hostile_field_radius_metres = 3'037'000'499;
  EXPECT_EQ(hostile_power_envelope_count_between(grid, rules, Team::A, a, b), 3);
  rules.hostile_field_radius_metres = 3'037'000'500;
  EXPECT_EQ(hostile_power_envelope_count_between(grid, rules, Team::A, a, b), 4);
  rules.hostile_field_radius_metres = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(hostile_power_envelope_count_between(grid, rules, Team::A, b, a), 4);
  // From this corner Z is sqrt(2) x (2^32 - 1) m away, beyond even the largest radius, while 5, 6
  // and Y near the origin are only about 3.04 million km off.
  EXPECT_EQ(hostile_power_envelope_count_between(grid, rules, Team::A, {kMax, kMin}, {kMax, kMin}), 3);  // not Z
}

// One active pilot of team A, registered first and so holding handle 0. The ship pointer leads
// into this object's own fleet, and further registrations can move ships within the roster, so
// tests using it add no one else.
struct ServiceCase {
  PowerGridFleet fleet{kDefaultMatchRules, 4};
  ShipState* ship = nullptr;

  explicit ServiceCase(PlanarPosition at) {
    EXPECT_TRUE(fleet.register_admitted("pilot", Team::A, at, at));
    ship = fleet.ship_by_handle_mut(0);
  }
};

// Charge goes to energy alone until it reaches 60000. What is left is split 60 to 40 between
// energy and the cells, the cells filling in index order, and whatever one side has no room for
// goes to the other. The service state tells what gained: 1 energy, 2 both, 3 cells only, 0
// nothing.
TEST(ShipEnergy, ChargingFillsTheCoreThenSharesTheRest) {
  MatchRules rules;
  rules.friendly_field_peak_milli = 100;
  const PowerGridNetwork grid = energy_grid(false, rules);
  ServiceCase c({2000, 100});
  ASSERT_EQ(energy_flow_at(grid, rules, Team::A, {2000, 100}), 100);
  c.ship->energy = 59990;
  c.ship->cells = {0, 0, 0};
  ASSERT_TRUE(service_ship_energy(grid, c.fleet, rules));
  EXPECT_EQ(c.ship->energy, 60054u);  // 10 to the core, 54 of the other 90
  EXPECT_EQ(c.ship->cells, (std::array<std::uint32_t, 3>{36, 0, 0}));
  EXPECT_EQ(c.ship->service_state, 2);

  struct Row {
    std::uint32_t energy;
    std::array<std::uint32_t, 3> cells;
    std::uint32_t energy_after;
    std::array<std::uint32_t, 3> cells_after;
    std::uint8_t state;
  };
  const Row rows[] = {
      {1000, {0, 0, 0}, 1100, {0, 0, 0}, 1},                                     // core only
      {59900, {0, 0, 0}, 60000, {0, 0, 0}, 1},                                   // the core takes all
      {100000, {20000, 19990, 0}, 100000, {20000, 20000, 90}, 3},                // energy full: cells only
      {100000, {20000, 20000, 20000}, 100000, {20000, 20000, 20000}, 0},         // nothing has room
      {90000, {20000, 20000, 20000}, 90100, {20000, 20000, 20000}, 1},           // cells full: all to energy
      {99990, {0, 0, 0}, 100000, {90, 0, 0}, 2},                                 // the share overflows to cells
      {70000, {20000, 20000, 19990}, 70090, {20000, 20000, 20000}, 2},           // cell room 10: the rest to energy
  };
  // Each row sets energy and cells afresh, so rows do not depend on one another. For 99990 the
  // shares are 60 and 40, but energy has room for 10, and the other 50 join the cells' 40 to make
  // 90.
  for (const Row& row : rows) {
    c.ship->energy = row.energy;
    c.ship->cells = row.cells;
    ASSERT_TRUE(service_ship_energy(grid, c.fleet, rules));
    EXPECT_EQ(c.ship->energy, row.energy_after) << row.energy;
    EXPECT_EQ(c.ship->cells, row.cells_after) << row.energy;
    EXPECT_EQ(c.ship->service_state, row.state) << row.energy;
  }
}

TEST(ShipEnergy, DrainingStopsAtTheReservedEnergy) {
  const PowerGridNetwork grid = energy_grid();
  ServiceCase c({2500, 0});  // 341 per tick
  c.ship->service_state = 2;
  c.ship->energy = 8100;
  // The reservation holds 8000 of the 8100, so only 100 of the 341 can be drained. The state left
  // at 2 above must also fall back to 0, as nothing is charged.
  ASSERT_TRUE(c.fleet.reserve_guided_launch("pilot", Team::A, GuidedPayload::Kinetic));
  ASSERT_TRUE(service_ship_energy(grid, c.fleet, kDefaultMatchRules));
  EXPECT_EQ(c.ship->energy, 8000u);
  EXPECT_EQ(c.ship->service_state, 0);
  // The launch and its energy hold are cleared together, since the hold alone would go on blocking
  // the drain. With nothing reserved, 200 less 341 stops at 0 instead of wrapping the unsigned
  // value.
  c.ship->guided_launch.reset();
  c.ship->reserved_energy = 0;
  c.ship->energy = 200;
  ASSERT_TRUE(service_ship_energy(grid, c.fleet, kDefaultMatchRules));
  EXPECT_EQ(c.ship->energy, 0u);
  // Inactive ships are not serviced.
  c.ship->active = false;
  c.ship->energy = 500;
  ASSERT_TRUE(service_ship_energy(grid, c.fleet, kDefaultMatchRules));
  EXPECT_EQ(c.ship->energy, 500u);
}

// The fresh ship has 100000 and the launch holds 8000, so 92000 is the most a weapon can take. The
// refused 92001 changes nothing, or the full 92000 would not succeed after it.
TEST(ShipEnergy, WeaponSpendingTakesOnlyUnreservedEnergy) {
  ServiceCase c({0, 0});
  EXPECT_EQ(spend_weapon_energy(c.fleet, 3, 1).error().kind, FleetMutationErrorKind::ActorMissing);
  ASSERT_TRUE(c.fleet.reserve_guided_launch("pilot", Team::A, GuidedPayload::Kinetic));
  EXPECT_EQ(spend_weapon_energy(c.fleet, 0, 92001).error().kind, FleetMutationErrorKind::InsufficientEnergy);
  ASSERT_TRUE(spend_weapon_energy(c.fleet, 0, 92000));
  EXPECT_EQ(c.ship->energy, 8000u);
  // No unreserved energy is left by now either, so the answer also shows that activity is checked
  // before energy.
  c.ship->active = false;
  EXPECT_EQ(spend_weapon_energy(c.fleet, 0, 1).error().kind, FleetMutationErrorKind::ActorInactive);
  EXPECT_EQ(c.fleet.counters(0)->energy_spent_milli, 92000u) << "refusals count nothing";
  EXPECT_EQ(c.fleet.counters(1), nullptr);
}

// The energy-spent counter takes the weapons' spend only: a committed decoy
// flare and guided launch leave it alone, and it saturates.
TEST(ShipEnergy, OnlyTheWeaponSpendCountsAsEnergySpent) {
  // The flare takes 5000 and the launch 8000, yet the counter must still read 0 afterwards. The
  // launch can be committed only from its commit tick, hence the loop that moves the clock.
  ServiceCase c({0, 0});
  const std::uint32_t before = c.ship->energy;
  ASSERT_TRUE(c.fleet.commit_decoy_flare("pilot", Team::A));
  const auto reserved = c.fleet.reserve_guided_launch("pilot", Team::A, GuidedPayload::Kinetic);
  ASSERT_TRUE(reserved);
  while (c.fleet.clock() < reserved->commit_tick) ASSERT_TRUE(c.fleet.advance_clock());
  ASSERT_TRUE(c.fleet.commit_guided_launch("pilot", Team::A, reserved->sequence));
  ASSERT_LT(c.ship->energy, before);
  EXPECT_EQ(c.fleet.counters(0)->energy_spent_milli, 0u);

  ASSERT_TRUE(spend_weapon_energy(c.fleet, 0, 2500));
  ASSERT_TRUE(spend_weapon_energy(c.fleet, 0, 100));
  EXPECT_EQ(c.fleet.counters(0)->energy_spent_milli, 2600u);
  // A plain addition would wrap round to 98 here; the counter has to stay at its maximum.
  c.fleet.counters_mut(0)->energy_spent_milli = UINT64_MAX - 1;
  ASSERT_TRUE(spend_weapon_energy(c.fleet, 0, 100));
  EXPECT_EQ(c.fleet.counters(0)->energy_spent_milli, UINT64_MAX);
}

}  // namespace
}  // namespace energy_test
}  // namespace qorv_simulation
