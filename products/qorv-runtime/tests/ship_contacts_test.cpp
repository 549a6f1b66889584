// Ram resolution between two ships: separation, the velocity exchange, ram
// damage under the cooldown, team and immunity rules, and destruction
// through a real match.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qorv_runtime/physical_ship_world/ship_contacts.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "veva_varu/panic.h"

namespace qorv_runtime {
namespace ship_contacts_test {
namespace {

using namespace qorv_runtime::testing;
using physical_ship_world::PhysicalPlayerShip;
using physical_ship_world::resolve_ram_pair;
using physical_ship_world::ShipSlots;

// Hands chosen contacts between two ships to the ram resolver and checks positions, speeds,
// vitality and the events of a real match. The setup ties four ships to their fleet entries, a
// test places two of them, and the call supplies normal and depth directly, so no physics host is
// needed. The resolver separates the pair first and then exchanges velocities; damage follows only
// if the ships' teams, immunity and cooldown allow it. The order of the two slots matters, both
// for the cooldown that is read and for the order of destruction events.
class Ram : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = started_match(rift_crucible(), {.players_per_team = 2});
    ASSERT_TRUE(made) << made.error();
    match_.emplace(std::move(made->match));
    const PlayerRoster roster = made->roster;
    // Slots 0, 1 team A; 2, 3 team B; all flying, out of immunity, facing +Z.
    for (std::size_t slot = 0; slot < 4; ++slot) {
      PhysicalPlayerShip ship;
      ship.active = true;
      ship.materialization_elapsed_ticks = 300;
      ship.ramming_immunity_remaining = 0.0f;
      ship.team_b = slot >= 2;
      ship.fleet_handle = *roster.slots[slot].fleet_handle;
      ships_[slot] = ship;
    }
  }
  // Slot `a` at +x closing on slot `b` at -x at `closing` metres per second.
  void head_on(std::size_t a, std::size_t b, float closing) {
    // The first ship stands on the +x side, which matches the default normal: it points from the
    // second ship to the first. Each gets half of the closing speed, 130 for 260, and a negative
    // value makes them move apart.
    ships_[a]->transform.position = {1.0f, 10.0f, 0.0f};
    ships_[a]->transform.linear_velocity = {-closing / 2.0f, 0.0f, 0.0f};
    ships_[b]->transform.position = {-1.0f, 10.0f, 0.0f};
    ships_[b]->transform.linear_velocity = {closing / 2.0f, 0.0f, 0.0f};
  }
  std::expected<physical_ship_world::RamResolution, PhysicalShipWorldUpdateError> ram(
      std::size_t a, std::size_t b, std::array<float, 3> normal = {1.0f, 0.0f, 0.0f}, float depth = 0.05f) {
    return resolve_ram_pair(ships_, a, b, normal, *match_, depth);
  }
  PhysicalPlayerShip& ship(std::size_t slot) { return *ships_[slot]; }
  std::vector<qorv_simulation::MatchEvent> destroyed_events() const {
    std::vector<qorv_simulation::MatchEvent> out;
    const auto runs = match_->events();
    // The match hands out its events in two runs. Reading the first before the second keeps their
    // order, on which the double kill test relies.
    for (auto run : {runs.first, runs.second}) {
      for (const auto& e : run) {
        if (e.kind == qorv_simulation::MatchEventKind::ShipDestroyed) out.push_back(e);
      }
    }
    return out;
  }

  std::optional<qorv_simulation::PowerGridMatch> match_;
  ShipSlots ships_{};
};

TEST_F(Ram, EnemiesHeadOnEachLoseTwelveShieldFirstThenTheCooldownHolds) {
  // At a closing speed of 260 each ship loses 12, so the shields go from 100 to 88 and the armor
  // stays whole.
  head_on(0, 2, 260.0f);
  // A running boost, so that the impact can be seen to end it and reset its time.
  ship(0).flight.boost_active = true;
  ship(0).flight.boost_elapsed_seconds = 0.5f;
  auto first = ram(0, 2);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->a_destroyed || first->b_destroyed);
  for (std::size_t slot : {0u, 2u}) {
    EXPECT_EQ(ship(slot).shield, 88.0f) << slot;
    EXPECT_EQ(ship(slot).armor, 100.0f) << slot;
    EXPECT_EQ(ship(slot).collision_impact_sequence, 1u);
    EXPECT_TRUE(ship(slot).transform_changed);
  }
  EXPECT_FALSE(ship(0).flight.boost_active);
  EXPECT_EQ(ship(0).flight.boost_elapsed_seconds, 0.0f);
  // The cooldown is kept only by the first ship of the call, under the other's slot. The second
  // ship's entry stays at zero, which is why the reversed call further down can do damage again.
  EXPECT_EQ(ship(0).ram_damage_cooldowns[2], physical_ship_world::kRamDamageCooldownTicks);
  EXPECT_EQ(ship(2).ram_damage_cooldowns[0], 0);
  // Separated by the depth along the normal, half each.
  EXPECT_FLOAT_EQ(ship(0).transform.position.x, 1.025f);
  EXPECT_FLOAT_EQ(ship(2).transform.position.x, -1.025f);

  // Within the cooldown: the impulse is exchanged again, no damage.
  head_on(0, 2, 260.0f);
  ASSERT_TRUE(ram(0, 2));
  EXPECT_EQ(ship(0).shield, 88.0f);
  EXPECT_EQ(ship(2).shield, 88.0f);
  EXPECT_EQ(ship(0).collision_impact_sequence, 1u);
  EXPECT_GT(ship(0).transform.linear_velocity.x, -130.0f);

  // The opposite order consults slot 2's own entry.
  head_on(2, 0, 260.0f);
  ASSERT_TRUE(ram(2, 0));
  EXPECT_EQ(ship(0).shield, 76.0f);
  EXPECT_EQ(ship(2).ram_damage_cooldowns[0], physical_ship_world::kRamDamageCooldownTicks);
}

TEST_F(Ram, TeammatesAndImmuneShipsExchangeImpulseOnly) {
  struct Case {
    const char* name;
    std::size_t a, b;
    float immunity_a;
  };
  // The closing speed is the one that costs enemies 12 each, so only the team or the immunity can
  // prevent the damage. Immunity on one ship is enough to spare both.
  for (const Case& c : {Case{"same team", 0, 1, 0.0f}, Case{"immune", 0, 2, 0.5f}}) {
    // A fresh match and fresh ships for each case, so that nothing carries over from the one
    // before.
    SetUp();
    head_on(c.a, c.b, 260.0f);
    ship(c.a).ramming_immunity_remaining = c.immunity_a;
    ASSERT_TRUE(ram(c.a, c.b)) << c.name;
    EXPECT_EQ(ship(c.a).shield, 100.0f) << c.name;
    EXPECT_EQ(ship(c.b).shield, 100.0f) << c.name;
    // A contact without damage starts no cooldown and counts no impact, so it cannot shield a ship
    // from a later ram.
    EXPECT_EQ(ship(c.a).ram_damage_cooldowns[c.b], 0) << c.name;
    EXPECT_EQ(ship(c.a).collision_impact_sequence, 0u) << c.name;
    EXPECT_GT(ship(c.a).transform.linear_velocity.x, -130.0f) << c.name;  // pushed back
  }
}

TEST_F(Ram, AVerticalContactOnlyStopsTheApproachingVerticalSpeeds) {
  ship(0).transform.position = {0.0f, 12.0f, 0.0f};
  ship(0).transform.linear_velocity = {3.0f, -5.0f, 4.0f};
  ship(2).transform.position = {0.0f, 10.0f, 0.0f};
  ship(2).transform.linear_velocity = {-2.0f, 6.0f, 1.0f};
  // The upper ship falls at 5 and the lower one rises at 6. Both vertical speeds go to zero while
  // the horizontal ones stay, and half of the depth 0.1 lifts the upper ship from 12 to 12.05.
  ASSERT_TRUE(ram(0, 2, {0.0f, 1.0f, 0.0f}, 0.1f));
  EXPECT_EQ(ship(0).transform.linear_velocity.x, 3.0f);
  EXPECT_EQ(ship(0).transform.linear_velocity.y, 0.0f);
  EXPECT_EQ(ship(2).transform.linear_velocity.y, 0.0f);
  EXPECT_EQ(ship(2).transform.linear_velocity.z, 1.0f);
  EXPECT_FLOAT_EQ(ship(0).transform.position.y, 12.05f);
  EXPECT_EQ(ship(0).shield, 100.0f);
  // Moving apart vertically keeps the speeds.
  ship(0).transform.linear_velocity.y = 2.0f;
  ASSERT_TRUE(ram(0, 2, {0.0f, 1.0f, 0.0f}, 0.1f));
  EXPECT_EQ(ship(0).transform.linear_velocity.y, 2.0f);
}

TEST_F(Ram, ARamKillingBothReportsTheFirstSlotFirst) {
  head_on(3, 1, 260.0f);
  for (std::size_t slot : {1u, 3u}) {
    // With no shield and 5 armor, the 12 damage of this ram destroys either ship.
    ship(slot).shield = 0.0f;
    ship(slot).armor = 5.0f;
  }
  auto result = ram(3, 1);
  ASSERT_TRUE(result) << message(result.error());
  EXPECT_TRUE(result->a_destroyed);
  EXPECT_TRUE(result->b_destroyed);
  EXPECT_FALSE(ship(1).active);
  EXPECT_FALSE(ship(3).active);
  const auto events = destroyed_events();
  ASSERT_EQ(events.size(), 2u);
  // Slot 3 was passed first, so its event comes first although slot 1 is the lower number.
  EXPECT_EQ(events[0].actor, ship(3).fleet_handle);
  EXPECT_EQ(events[1].actor, ship(1).fleet_handle);
}

TEST_F(Ram, ADepthThatIsNotAUsableNumberSeparatesNothingButStillExchanges) {
  // None of these depths is an error: the call succeeds, the position stays exactly where it was,
  // and the velocities are still exchanged.
  for (float depth : {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SetUp();
    head_on(0, 2, 100.0f);
    ASSERT_TRUE(ram(0, 2, {1.0f, 0.0f, 0.0f}, depth)) << depth;
    EXPECT_EQ(ship(0).transform.position.x, 1.0f) << depth;
    EXPECT_GT(ship(0).transform.linear_velocity.x, -50.0f) << depth;
  }
}

TEST_F(Ram, ShipsMovingApartKeepTheirBoostAndFlight) {
  // A closing speed of -40 gives the first ship +20 and the second -20 along x, so they already
  // part. The boost that a head-on ram would end is kept.
  head_on(0, 2, -40.0f);  // separating
  ship(0).flight.boost_active = true;
  ship(0).flight.local_forward_velocity = 7.0f;
  ASSERT_TRUE(ram(0, 2));
  EXPECT_TRUE(ship(0).flight.boost_active);
  EXPECT_EQ(ship(0).flight.local_forward_velocity, 7.0f);
  EXPECT_EQ(ship(0).shield, 100.0f);
}

TEST_F(Ram, InactiveShipsAreLeftAloneAndBadSlotsAreInvariantViolations) {
  head_on(0, 2, 260.0f);
  ship(2).active = false;
  ASSERT_TRUE(ram(0, 2));
  // One inactive ship is enough to skip the contact: no separation and no velocity exchange, and
  // the call still succeeds.
  EXPECT_EQ(ship(0).transform.position.x, 1.0f);
  EXPECT_EQ(ship(0).transform.linear_velocity.x, -130.0f);
  // The same slot twice, or a slot without a ship, throws instead of returning an error.
  EXPECT_THROW((void)ram(0, 0), veva_varu::InvariantViolation);
  EXPECT_THROW((void)ram(0, 5), veva_varu::InvariantViolation);
}

TEST_F(Ram, NonFiniteStateFailsWithTheFieldNamed) {
  head_on(0, 2, 100.0f);
  // Put on the second ship, so the failure shows that both velocities are checked and not just the
  // first one's.
  ship(2).transform.linear_velocity.x = std::numeric_limits<float>::infinity();
  auto result = ram(0, 2);
  ASSERT_FALSE(result);
  EXPECT_EQ(message(result.error()), "contact velocity must be finite");
  // The separation runs before the velocity check, and the error does not take it back: half of
  // 0.05 has been added to 1.
  EXPECT_EQ(ship(0).transform.position.x, 1.025f);  // ship a already moved
}

TEST(ShipDamage, ShieldFirstThenArmourAndBadDamageIsRefused) {
  PhysicalPlayerShip ship;
  ship.active = true;
  ship.shield = 5.0f;
  ship.armor = 10.0f;
  // The shield takes 5 of the 8 and the armor the other 3, which leaves 7. The result is false
  // because the ship survives.
  auto hit = physical_ship_world::apply_damage_only(ship, 8.0f);
  ASSERT_TRUE(hit);
  EXPECT_FALSE(*hit);
  EXPECT_EQ(ship.shield, 0.0f);
  EXPECT_EQ(ship.armor, 7.0f);
  EXPECT_TRUE(*physical_ship_world::apply_damage_only(ship, 20.0f));
  EXPECT_FALSE(ship.active);
  EXPECT_EQ(ship.armor, 0.0f);
  // A ship that is already down takes no more damage and answers false, so a destruction is
  // reported once.
  EXPECT_FALSE(*physical_ship_world::apply_damage_only(ship, 5.0f));  // already down
  // The ship is down by now and the errors still come, so the damage value is checked before the
  // ship's state.
  EXPECT_EQ(message(physical_ship_world::apply_damage_only(ship, -1.0f).error()),
            "ship damage is outside its valid range");
  EXPECT_EQ(message(physical_ship_world::apply_damage_only(ship, std::numeric_limits<float>::quiet_NaN()).error()),
            "ship damage must be finite");
}

}  // namespace
}  // namespace ship_contacts_test
}  // namespace qorv_runtime
