// A destroyed ship's wreck and components: the pools built with the world,
// the launch of each death (on the real host and on the recording one), the
// lifetimes, the dropped deaths, the seeds, the choice of components and the
// settling of tracked bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>

#include "qorv_runtime/physical_ship_world/hero_debris.h"
#include "qorv_runtime/physical_ship_world/start.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_runtime {
namespace ship_debris_test {
namespace {

using namespace qorv_runtime::testing;
using namespace physical_ship_debris;
using physical_ship_world::HeroDebrisPools;
using physical_ship_world::PhysicalPlayerShip;
using qorv_host_api::HostPhysicsError;
using qorv_host_api::PhysicsBodyUpdate;
using qorv_host_api::PhysicsShape;
using qorv_host_api::PhysicsTransform;
using qorv_host_api::PhysicsVector3;

// The float nearest to 1/60 second. Only the real host is stepped in time; the other tests count
// calls to `step_lifetimes`.
constexpr float kTick = 0.016666668f;

// Dereferences the destruction product without a check, so the shipped ship must carry one.
const vevo_daza_dove::ShipDestructionProduct& product() { return *default_ship().manifest().destruction; }

// A ship of slot `slot` flying at `position`, dead unless `armor` is given.
PhysicalPlayerShip ship_at(std::uint8_t slot, PhysicsVector3 position, float armor = 0.0f) {
  // Hull and shield ids come from the slot: slot 3 gets hull 4 and shield 28. The two ranges stay
  // apart for slots below 24, and both lie under 429, where the debris ids begin. The non-zero
  // velocity lets a test see what a thrown piece takes over from its ship.
  PhysicalPlayerShip ship;
  ship.player_id = slot;
  ship.hull_body_id = slot + 1u;
  ship.shield_body_id = slot + 25u;
  ship.armor = armor;
  ship.transform.position = position;
  ship.transform.orientation = {0.70710677f, 0.0f, 0.70710677f, 0.0f};  // facing +x
  ship.transform.linear_velocity = {12.0f, 0.5f, -3.0f};
  return ship;
}

// A kill report as the debris code receives it. Without `impact` the event carries only a seed and
// a weapon, as for a death with no known hit point.
CombatEliminationEvent elimination(std::uint8_t victim, std::uint32_t seed, CombatWeapon weapon,
                                   std::optional<CombatDestructionImpact> impact = std::nullopt) {
  CombatEliminationEvent event;
  event.victim_player_id = victim;
  event.destruction_seed = seed;
  event.weapon = weapon;
  event.destruction_impact = impact;
  return event;
}

// Compares bit patterns instead of values, so 0.0 and -0.0 count as different. Launch motions must
// be reproducible to the last bit from the same seed, and a tolerance would hide a drift.
bool same_bits(const PhysicsVector3& a, const PhysicsVector3& b) {
  return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
         std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
         std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
}

// The debris pools of rift-crucible and the shipped ship on a recording host.
class RecordedDebris : public ::testing::Test {
 public:
  void SetUp() override {
    // The physics world has to exist before the pools, because building them creates their bodies
    // in it.
    ASSERT_TRUE(host_.create_physics_world({0.0f, -10.5f, 0.0f}));
    auto pools = physical_ship_world::materialize_hero_debris(host_, rift_crucible().data, &default_ship());
    ASSERT_TRUE(pools) << message(pools.error());
    pools_ = std::move(*pools);
    // Forgets the calls that built the pools, so call counts in the tests cover only what the test
    // itself causes.
    host_.clear_calls();
  }
  HostResult sync() { return pools_.ship.synchronize(host_, &default_ship(), ships_, nullptr); }
  std::size_t calls(PhysicsCallKind kind, std::uint32_t id) const {
    return static_cast<std::size_t>(std::count_if(host_.calls().begin(), host_.calls().end(),
                                                  [&](const PhysicsCall& c) { return c.kind == kind && c.id == id; }));
  }

  FakePhysicsHost host_;
  HeroDebrisPools pools_;
  // Indexed by player slot and empty at first; a test fills in only the ships it needs.
  ShipSlotTable ships_{};
};

TEST(ShipDebrisPools, StartWithHeroDebrisBuildsEveryFamilyInThePlanOrder) {
  auto setup = started_match(rift_crucible(), {1});
  ASSERT_TRUE(setup) << setup.error();
  auto match = &setup->match;
  const PlayerRoster roster = setup->roster;
  const ShipProductView ships{&default_ship()};
  // The inputs hold pointers to locals of this test, so `setup`, `roster` and `ships` must outlive
  // the start call.
  PhysicalWorldStartInputs in;
  in.phase = RuntimePhase::Running;
  in.roster = &roster;
  in.match = &*match;
  in.arena = &rift_crucible().data;
  in.ships = &ships;
  in.hero_debris = true;
  FakePhysicsHost host;
  auto started = start_physical_ship_world(in, host);
  // Two checks: the start must not have failed, and it must also have produced a world.
  ASSERT_TRUE(started && *started);
  const auto& debris = (*started)->physical->debris;

  // After the last guided round, each debris body is made and switched off:
  // tower pieces, deployable pieces, wrecks, then components.
  const auto& calls = host.calls();
  // Searches from the back for the creation of body 428, the highest id before the debris range.
  const auto last_guided = std::find_if(calls.rbegin(), calls.rend(), [](const PhysicsCall& c) {
    return c.kind == PhysicsCallKind::CreateBody && c.id == 428;
  });
  ASSERT_NE(last_guided, calls.rend());
  std::vector<const PhysicsCall*> made;
  // `base()` of the reverse iterator is already the call after the creation of 428. The extra step
  // also passes over that follow-up call, so the loop starts at the second call after the
  // creation.
  for (auto it = last_guided.base() + 1; it != calls.end(); ++it) {
    if (it->kind == PhysicsCallKind::CreateBody) {
      // Pointers into the recorded call list stay valid because nothing calls this host again in
      // the test.
      made.push_back(&*it);
      const auto next = it + 1;
      ASSERT_NE(next, calls.end());
      // The switch-off must be the very next call and name the same body, so no debris body is
      // left active between its creation and a later call.
      EXPECT_TRUE(next->kind == PhysicsCallKind::SetActive && next->id == it->id && !next->active) << it->id;
    }
  }
  std::vector<std::uint32_t> ids;
  for (const auto* c : made) ids.push_back(c->id);
  // Creation order is not id order: the deployable pieces have the highest ids but are made
  // second. The counts are 12 tower pieces, 108 deployable pieces, 16 wrecks and 48 components,
  // 184 bodies in all. Ids 441 to 464 are not among them.
  std::vector<std::uint32_t> expected;
  for (std::uint32_t id = 429; id < 441; ++id) expected.push_back(id);  // 4 groups of 3 relay-tower pieces
  for (std::uint32_t id = 529; id <= 636; ++id) expected.push_back(id);
  for (std::uint32_t id = 513; id <= 528; ++id) expected.push_back(id);
  for (std::uint32_t id = 465; id <= 512; ++id) expected.push_back(id);
  EXPECT_EQ(ids, expected);

  // An inclusive id range with the settings its bodies share. Wrecks and components are in the
  // same collision group, 0x80, but wrecks are damped less, 0.3 against 0.9 and 0.8.
  struct Family {
    std::uint32_t first, last, group;
    float linear_damping, angular_damping;
  };
  for (const Family& f : {Family{429, 440, 0x40, 0.9f, 0.8f}, Family{529, 636, 0x100, 0.9f, 0.8f},
                          Family{513, 528, 0x80, 0.3f, 0.3f}, Family{465, 512, 0x80, 0.9f, 0.8f}}) {
    for (const auto* c : made) {
      if (c->id < f.first || c->id > f.last) continue;
      EXPECT_EQ(c->group, f.group) << c->id;
      EXPECT_EQ(c->mask, 0x09u) << c->id;
      EXPECT_EQ(c->linear_damping, f.linear_damping) << c->id;
      EXPECT_EQ(c->angular_damping, f.angular_damping) << c->id;
      EXPECT_FALSE(c->kinematic || c->no_contact_response) << c->id;
    }
  }
  // Finds a created body by id. The result is dereferenced at once, so the id must be one of those
  // in `made`.
  const auto body = [&](std::uint32_t id) {
    return *std::find_if(made.begin(), made.end(), [&](const PhysicsCall* c) { return c->id == id; });
  };
  // Relay tower: frame (heavy), crown (medium), beacon (light), each its box
  // as drawn at a 24-unit tile (three times the model).
  EXPECT_EQ(body(429)->mass, 18.0f);
  EXPECT_EQ(body(430)->mass, 9.0f);
  EXPECT_EQ(body(431)->mass, 4.0f);
  EXPECT_EQ(body(429)->shapes.at(0).half_extents, (std::array<float, 3>{1.2f * 3.0f, 9.0f, 1.2f * 3.0f}));
  // Deployable pieces by weight; wrecks of the nine hull boxes as one hull.
  EXPECT_EQ(body(529)->mass, 280.0f);
  EXPECT_EQ(body(530)->mass, 110.0f);
  EXPECT_EQ(body(636)->mass, 90.0f);
  EXPECT_EQ(body(531)->shapes.at(0).centre, (std::array<float, 3>{0.0f, 0.721875f, 4.65f}));
  EXPECT_EQ(body(513)->mass, 109.0f);
  // The size is asserted first, because the loop below would pass without checking anything on an
  // empty list.
  ASSERT_EQ(body(528)->shapes.size(), 9u);
  for (const auto& s : body(528)->shapes) EXPECT_EQ(s.kind, PhysicsShape::kHullCorners);
  // Components: wing, wing, cannon, sixteen times.
  EXPECT_EQ(body(465)->mass, 420.0f);
  EXPECT_EQ(body(512)->mass, 90.0f);
  EXPECT_EQ(body(512)->shapes.at(0).half_extents, (std::array<float, 3>{0.125f, 0.125f, 0.75f}));

  EXPECT_EQ(debris.ship.wrecks.size(), 16u);
  EXPECT_EQ(debris.ship.components.size(), 48u);
  // Components are stored by group, three to a wreck, so entry 47 is 15 * 3 + 2: the last
  // component of the last wreck. Its body id follows the same pattern, 465 + 47 = 512.
  EXPECT_EQ(debris.ship.components[47].group, 15);
  EXPECT_EQ(debris.ship.components[47].component_index, 2);
  // The pools remember which ship they were built for; `synchronize` throws nothing for a ship
  // with another identity.
  EXPECT_EQ(debris.ship.artifact_identity, default_ship().artifact_identity());
}

TEST(ShipDebrisPools, APoolThatCannotBeBuiltFailsTheStartAndLeavesNoWorld) {
  // A copy, so that the change below does not reach the arena the other tests share.
  qorv_arena_data::PreparedArena arena = rift_crucible();
  // Makes a fourth tower piece eligible where the pools hold groups of three, which the tower pool
  // refuses to build.
  arena.data.infrastructure_products[0].destruction->components[1].collision_eligible = true;  // four pieces
  auto setup = started_match(arena, {1});
  ASSERT_TRUE(setup) << setup.error();
  auto match = &setup->match;
  const PlayerRoster roster = setup->roster;
  const ShipProductView ships{&default_ship()};
  PhysicalWorldStartInputs in;
  in.phase = RuntimePhase::Running;
  in.roster = &roster;
  in.match = &*match;
  in.arena = &arena.data;
  in.ships = &ships;
  FakePhysicsHost without;
  // The same altered arena starts without error here, which ties the failure below to the debris
  // pools alone.
  EXPECT_TRUE(start_physical_ship_world(in, without));  // nothing is built without hero debris
  in.hero_debris = true;
  FakePhysicsHost host;
  const auto started = start_physical_ship_world(in, host);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), PhysicalShipWorldStartError::of(PhysicalArenaMaterializationError::of(
                                 PhysicalArenaMaterializationError::Kind::InvalidCollisionPrimitive)));
  // A failed start must also remove the world it had already created on the host.
  EXPECT_FALSE(host.world_exists());
}

TEST(ShipDebrisPools, TheShippedShipThrowsTwoWingsAndItsArticulatedCannon) {
  const auto& p = product();
  // Later tests write these values as plain numbers: 216 as the lifetime in a new wreck slot word,
  // and three as the number of components per wreck. A change in the ship data shows up here
  // first.
  EXPECT_EQ(p.lifetime_ticks, 216);
  EXPECT_EQ(p.maximum_hero_bodies, 3);
  ASSERT_EQ(p.components.size(), 3u);
  EXPECT_EQ(p.components[0].module_id, "wing-port");
  EXPECT_EQ(p.components[1].module_id, "wing-starboard");
  EXPECT_EQ(p.components[2].node_id, "plasma-cannon");
  // The cannon hangs on the pitch joint, so its launch position depends on the pitch angle, unlike
  // that of the wings.
  EXPECT_EQ(default_ship().cannon_pitch_joint()->child_node_id, "plasma-cannon");
}

// The real host: a kill throws the wreck and the selected components in the
// same tick, and only those move.
TEST(ShipDebrisLaunch, EvenSeedsThrowTwoComponentsAndOddSeedsThree) {
  HalvexHost halvex;
  auto& host = halvex.physics();
  ASSERT_TRUE(host.create_physics_world({0.0f, -10.5f, 0.0f}));
  auto pools = physical_ship_world::materialize_hero_debris(host, rift_crucible().data, &default_ship());
  ASSERT_TRUE(pools) << message(pools.error());
  auto& debris = pools->ship;

  ShipSlotTable ships{};
  ships[3] = ship_at(3, {10.0f, 30.0f, 10.0f});
  ships[4] = ship_at(4, {60.0f, 30.0f, 10.0f});
  ships[5] = ship_at(5, {90.0f, 30.0f, 10.0f}, 100.0f);  // alive
  // Records go in before `synchronize`, which uses them for the ships it finds dead and then drops
  // them.
  debris.record_destruction(elimination(3, 1000, CombatWeapon::Plasma));
  debris.record_destruction(elimination(4, 1001, CombatWeapon::KineticRocket));
  ASSERT_TRUE(debris.synchronize(host, &default_ship(), ships, nullptr));

  // A slot word packs the remaining lifetime with the ship's slot, and zero means the wreck is
  // free. Dead ships are served in slot order, so ship 3 gets wreck 0 and ship 4 gets wreck 1.
  EXPECT_EQ(debris.wreck_slots[0], wreck_slot_word(216, 3));
  EXPECT_EQ(debris.wreck_slots[1], wreck_slot_word(216, 4));
  EXPECT_EQ(debris.wreck_slots[2], 0u);
  EXPECT_TRUE(debris.spawned[3] && debris.spawned[4]);
  EXPECT_FALSE(debris.spawned[5]);
  // Counts the launches of this slot, not its deaths; it also feeds the seed of a death that has
  // no record.
  EXPECT_EQ(debris.spawn_counters[3], 1u);

  // Calls the selection directly with the same seed, so the flags can be compared with what was
  // really launched.
  const auto even = selected_components(product(), 1000);
  ASSERT_TRUE(even);
  EXPECT_EQ(std::count(even->begin(), even->end(), true), 2);
  std::set<std::uint32_t> flying{debris.wrecks[0].body_id, debris.wrecks[1].body_id};
  std::uint32_t resting = 0;
  // Wreck w owns components 3w to 3w + 2, so entries 0 to 2 belong to ship 3 and entries 3 to 5 to
  // ship 4.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& c = debris.components[i];
    EXPECT_EQ(c.active, (*even)[i]) << i;
    if (c.active) {
      flying.insert(c.body_id);
      // Only the tracked flag is set at launch; the lower bits appear with the first body report.
      EXPECT_EQ(c.tracking.motion_flags, DebrisTracking::kTracked);
      EXPECT_EQ(c.ship_slot, 3);
    } else {
      // Two of the three were selected, so exactly one body ends up here. It must look as it did
      // before the launch.
      resting = c.body_id;
      EXPECT_EQ(c.angular_velocity, (PhysicsVector3{}));
      EXPECT_EQ(c.tracking, DebrisTracking{});
    }
  }
  for (std::size_t i = 3; i < 6; ++i) {
    EXPECT_TRUE(debris.components[i].active) << i;  // the odd seed throws all three
    flying.insert(debris.components[i].body_id);
  }
  EXPECT_TRUE(debris.wrecks[0].active && debris.wrecks[1].active);
  EXPECT_FALSE(debris.wrecks[2].active);

  // One host step reports exactly the launched bodies, and each starts from
  // its launch: the wreck where the ship was, at the ship's orientation.
  struct Reports final : qorv_host_api::PhysicsEventSink {
    std::set<std::uint32_t> ids;
    void body_updated(const PhysicsBodyUpdate& u) override { ids.insert(u.id); }
    void collision(const qorv_host_api::PhysicsCollision&) override {}
  } reports;
  ASSERT_TRUE(host.step_physics_world(kTick, reports));
  std::set<std::uint32_t> debris_reports;
  // Keeps only ids from the debris range, which starts at 429.
  for (const auto id : reports.ids) {
    if (id >= 429) debris_reports.insert(id);
  }
  // Set equality works both ways: no launched body is missing and no parked one moves. Here that
  // is two wrecks, two components of the even seed and three of the odd one, seven bodies.
  EXPECT_EQ(debris_reports, flying);
  EXPECT_FALSE(reports.ids.contains(resting));
  // The step reported to the local sink and not to the pools, so the wreck entry still holds its
  // launch pose after the host has moved the body.
  EXPECT_EQ(debris.wrecks[0].transform.position, ships[3]->transform.position);
  EXPECT_EQ(debris.wrecks[0].transform.orientation, ships[3]->transform.orientation);
}

TEST_F(RecordedDebris, AWreckSlotIsFreeAgainInThe216thStepAfterItsLaunch) {
  ships_[2] = ship_at(2, {0.0f, 20.0f, 0.0f});
  pools_.ship.record_destruction(elimination(2, 77, CombatWeapon::Plasma));
  ASSERT_TRUE(sync());
  // Body 513 is wreck 0, the first of the ids 513 to 528.
  ASSERT_EQ(host_.active(513), true);
  // Each step takes one from the lifetime: 216 at launch, 1 after these 215 steps, and the slot is
  // freed by the step after them.
  for (int step = 1; step <= 215; ++step) ASSERT_TRUE(pools_.step_lifetimes(host_)) << step;
  EXPECT_EQ(host_.active(513), true);  // a wreck never sleeps by age
  EXPECT_EQ(wreck_slot_lifetime(pools_.ship.wreck_slots[0]), 1);
  ASSERT_TRUE(pools_.step_lifetimes(host_));
  EXPECT_EQ(host_.active(513), false);
  // Seed 77 is odd, so all three components were thrown; expiry must leave every one of them
  // switched off along with the wreck.
  for (std::uint32_t id = 465; id <= 467; ++id) EXPECT_EQ(host_.active(id), false) << id;
  EXPECT_EQ(pools_.ship.wreck_slots[0], 0u);
  EXPECT_FALSE(pools_.ship.wrecks[0].active);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(pools_.ship.components[i].active);

  // The freed slot serves the next death.
  ships_[7] = ship_at(7, {40.0f, 20.0f, 0.0f});
  // Ship 2 is still dead in the table but already marked as spawned, so it does not claim the
  // freed slot again and ship 7 gets it.
  ASSERT_TRUE(sync());
  EXPECT_EQ(pools_.ship.wreck_slots[0], wreck_slot_word(216, 7));
}

TEST_F(RecordedDebris, ADeathWhileEveryWreckIsBusyIsOnlyCounted) {
  // Seventeen deaths for sixteen wrecks: slots 0 to 15 each take the wreck of the same number and
  // slot 16 finds none left.
  for (std::uint8_t s = 0; s < 17; ++s) ships_[s] = ship_at(s, {5.0f * s, 20.0f, 0.0f});
  ASSERT_TRUE(sync());
  for (std::size_t w = 0; w < 16; ++w) EXPECT_EQ(pools_.ship.wreck_slots[w], wreck_slot_word(216, w)) << w;
  EXPECT_EQ(pools_.ship.dropped_spawns, 1u);
  // The drop marks the ship as handled, yet its launch count stays at zero because nothing was
  // thrown.
  EXPECT_TRUE(pools_.ship.spawned[16]);
  EXPECT_EQ(pools_.ship.spawn_counters[16], 0u);
  // Handled once: later synchronisations do not count it again.
  const auto made = host_.calls().size();
  ASSERT_TRUE(sync());
  EXPECT_EQ(pools_.ship.dropped_spawns, 1u);
  EXPECT_EQ(host_.calls().size(), made);
}

TEST_F(RecordedDebris, ADeathWithoutARecordIsSeededByTheSlotsLaunchCount) {
  ships_[5] = ship_at(5, {0.0f, 20.0f, 0.0f});
  ASSERT_TRUE(sync());
  // With no record, the seed comes from the slot, its launch count so far and the absent impact.
  // This is the first launch, so the count is 0.
  const auto first = motion::wreck_motion(destruction_event_seed(5, 0, std::nullopt), ships_[5]->transform,
                                          std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_TRUE(same_bits(pools_.ship.wrecks[0].angular_velocity, first->angular_velocity));

  ships_[5]->armor = 100.0f;  // respawned
  // This synchronisation has to run while the ship is alive. It clears the spawned mark, without
  // which the second death would pass for the first one, already handled.
  ASSERT_TRUE(sync());
  EXPECT_FALSE(pools_.ship.spawned[5]);
  ships_[5]->armor = 0.0f;  // and killed again where it died before
  ASSERT_TRUE(sync());
  // Slot and place are the same as before, so only the count, now 1, can give a different seed and
  // a different throw.
  const auto second = motion::wreck_motion(destruction_event_seed(5, 1, std::nullopt), ships_[5]->transform,
                                           std::nullopt);
  ASSERT_TRUE(second);
  // The second death uses wreck 1, because no lifetime step has run and wreck 0 is still busy.
  EXPECT_TRUE(same_bits(pools_.ship.wrecks[1].angular_velocity, second->angular_velocity));
  EXPECT_FALSE(same_bits(pools_.ship.wrecks[0].angular_velocity, pools_.ship.wrecks[1].angular_velocity));
  EXPECT_EQ(pools_.ship.spawn_counters[5], 2u);
}

TEST_F(RecordedDebris, ARecordedKillIsThrownWithItsSeedAndImpact) {
  ships_[1] = ship_at(1, {30.0f, 20.0f, -4.0f});
  // The compact form uses integers: position and speed in hundredths, direction in thousandths. So
  // 2150 becomes 21.5, -600 becomes -0.6 and 9000 becomes 90. The direction has unit length, since
  // 0.36 + 0.64 = 1.
  const CombatDestructionImpact hit{{3000, 2150, -350}, {0, -600, 800}, 9000};
  pools_.ship.record_destruction(elimination(1, 4242, CombatWeapon::EmpRocket, hit));
  ASSERT_TRUE(sync());
  const auto impact = ShipDestructionImpact::from_compact(1, hit);
  ASSERT_TRUE(impact);
  EXPECT_EQ(impact->position, (std::array<float, 3>{30.0f, 21.5f, -3.5f}));
  EXPECT_EQ(impact->direction, (std::array<float, 3>{0.0f, -0.6f, 0.8f}));
  EXPECT_EQ(impact->speed, 90.0f);
  // The recorded seed 4242 goes into the motion as it is, not through `destruction_event_seed`,
  // which serves deaths without a record.
  const auto wreck = motion::wreck_motion(4242, ships_[1]->transform, impact);
  ASSERT_TRUE(wreck);
  EXPECT_TRUE(same_bits(pools_.ship.wrecks[0].transform.linear_velocity, wreck->transform.linear_velocity));
  EXPECT_TRUE(same_bits(pools_.ship.wrecks[0].angular_velocity, wreck->angular_velocity));
  // The record is consumed: the next synchronisation of the dead ship is a no-op.
  EXPECT_FALSE(pools_.ship.destruction_records[1]);

  // Beams and rams leave no impact, but their seed still drives the throw.
  pools_.ship.record_destruction(elimination(9, 5, CombatWeapon::ShieldBeam, hit));
  pools_.ship.record_destruction(elimination(10, 6, CombatWeapon::Ramming, hit));
  pools_.ship.record_destruction(elimination(11, 7, CombatWeapon::Explosion, hit));
  // No synchronisation follows, so the records stay in place and can be read directly.
  EXPECT_EQ(pools_.ship.destruction_records[9]->seed, 5u);
  EXPECT_FALSE(pools_.ship.destruction_records[9]->impact);
  EXPECT_FALSE(pools_.ship.destruction_records[10]->impact);
  // An explosion, unlike the two weapons above, keeps the hit.
  EXPECT_EQ(pools_.ship.destruction_records[11]->impact->kind, 1);
}

// Deaths the pools cannot serve are handled without a throw and without
// failing the step.
TEST_F(RecordedDebris, DeathsThePoolsCannotServeAreMarkedHandled) {
  // Every flag defaults to true and each row turns one of them off, so only one reason for not
  // serving the death applies at a time.
  struct Row {
    const char* name;
    bool ship = true;
    bool same_identity = true;
    bool pools = true;
  };
  const Row rows[] = {{"no prepared ship", false}, {"pools of another ship", true, false}, {"no pools", true, true, false}};
  ships_[6] = ship_at(6, {0.0f, 20.0f, 0.0f});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A copy for each row, so the marks and records of one row do not carry over to the next.
    PhysicalShipHeroDebris debris = row.pools ? pools_.ship : PhysicalShipHeroDebris{};
    // Flipping one byte is enough to make the identity differ from the shipped ship's.
    if (!row.same_identity) debris.artifact_identity->at(0) ^= 0xFF;
    debris.record_destruction(elimination(6, 99, CombatWeapon::Plasma));
    const auto* ship = row.ship ? &default_ship() : nullptr;
    ASSERT_TRUE(debris.synchronize(host_, ship, ships_, nullptr));
    EXPECT_TRUE(debris.spawned[6]);
    EXPECT_FALSE(debris.destruction_records[6]);
    // The dropped count is for deaths that found every wreck busy, so these do not add to it.
    EXPECT_EQ(debris.dropped_spawns, 0u);
    // The call list is not cleared between rows, so this also covers the rows before.
    EXPECT_TRUE(host_.calls().empty());
    ASSERT_TRUE(debris.synchronize(host_, ship, ships_, nullptr));
  }
}

TEST_F(RecordedDebris, ARefusedComponentLaunchSwitchesTheLaunchOffAgain) {
  ships_[0] = ship_at(0, {0.0f, 20.0f, 0.0f});
  // A separate host and pools, so the refusal set up below touches nothing of the fixture.
  FakePhysicsHost fresh;
  ASSERT_TRUE(fresh.create_physics_world({0.0f, -10.5f, 0.0f}));
  auto pools = physical_ship_world::materialize_hero_debris(fresh, rift_crucible().data, &default_ship());
  ASSERT_TRUE(pools);
  // Switch-ons: the wreck, component 0, then component 1 is refused.
  fresh.refuse(PhysicsCallKind::SetActive, fresh.count(PhysicsCallKind::SetActive) + 3);
  auto& debris = pools->ship;
  debris.record_destruction(elimination(0, 1001, CombatWeapon::Plasma));  // all three fly
  const auto r = debris.synchronize(fresh, &default_ship(), ships_, nullptr);
  ASSERT_FALSE(r);
  // The host's refusal reaches the caller as an error, unlike a death the pools cannot serve,
  // which counts as success.
  EXPECT_EQ(r.error(), HostPhysicsError::HostFailure);
  // The wreck and component 0 had been switched on before the refusal and must be off again.
  // Component 2 (467) comes after the refused one and must be off too.
  EXPECT_EQ(fresh.active(513), false);
  EXPECT_EQ(fresh.active(465), false);
  EXPECT_EQ(fresh.active(466), false);
  EXPECT_EQ(fresh.active(467), false);
  EXPECT_FALSE(debris.wrecks[0].active);
  // The slot word is cleared as well; otherwise the wreck would stay reserved although nothing
  // flies.
  EXPECT_EQ(debris.wreck_slots[0], 0u);
}

// --- Rows of the launch functions ---

TEST(ShipDebrisRows, SelectionKeepsTheLowerIndexOnEqualScores) {
  struct Row {
    std::array<std::int32_t, 3> priorities;
    std::uint32_t seed;
    std::array<bool, 3> flags;
  };
  // Equal component seeds give equal jitter, so the priorities alone order
  // the components.
  const Row rows[] = {
      {{2, 2, 2}, 10, {true, true, false}}, {{2, 2, 2}, 11, {true, true, true}},
      {{1, 2, 3}, 10, {false, true, true}}, {{3, 2, 1}, 10, {true, true, false}},
      {{1, 3, 3}, 10, {false, true, true}}, {{3, 1, 3}, 10, {true, false, true}},
  };
  for (const Row& row : rows) {
    // A copy whose priorities and seeds can be changed without touching the shared product.
    auto p = product();
    for (std::size_t k = 0; k < 3; ++k) {
      p.components[k].quality_priority = row.priorities[k];
      p.components[k].deterministic_seed = 555;
    }
    const auto flags = selected_components(p, row.seed);
    ASSERT_TRUE(flags);
    EXPECT_EQ(*flags, row.flags) << row.priorities[0] << row.priorities[1] << row.priorities[2] << " seed " << row.seed;
  }
  auto two = product();
  two.components.pop_back();
  // The selection needs all three components; two are an invalid argument, not a shorter answer.
  EXPECT_EQ(selected_components(two, 10).error(), HostPhysicsError::InvalidArgument);
}

TEST(ShipDebrisRows, AHitAtAComponentsCentreThrowsItAlongItsSeparation) {
  const auto ship = ship_at(0, {10.0f, 20.0f, 10.0f}).transform;
  const auto& cannon = product().components[2];
  // Seed 31 and pitch 0.2 are used again for the throw with a hit, so the impact is the only
  // difference between the two.
  const auto plain = motion::component_motion(default_ship(), cannon, 31, ship, std::nullopt, 0.2f);
  ASSERT_TRUE(plain);
  const PhysicsVector3& pw = plain->transform.position;
  // The separation direction in the world, from the throw without a hit.
  const std::array<float, 3> d{plain->transform.linear_velocity.x - ship.linear_velocity.x,
                               plain->transform.linear_velocity.y - ship.linear_velocity.y,
                               plain->transform.linear_velocity.z - ship.linear_velocity.z};
  const float dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // The hit lies exactly at the component's centre, so there is no offset between them to give a
  // direction of its own. Its direction is the separation itself, so the throw should come out as
  // it did without a hit.
  ShipDestructionImpact at_centre;
  at_centre.position = {pw.x, pw.y, pw.z};
  at_centre.direction = {d[0] / dl, d[1] / dl, d[2] / dl};
  at_centre.speed = 40.0f;
  const auto hit = motion::component_motion(default_ship(), cannon, 31, ship, at_centre, 0.2f);
  ASSERT_TRUE(hit);
  const auto& v = hit->transform.linear_velocity;
  const std::array<float, 3> e{v.x - ship.linear_velocity.x, v.y - ship.linear_velocity.y, v.z - ship.linear_velocity.z};
  // Along d at the same seeded speed.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(e[i], d[i], 1e-4f) << i;
  // The cannon's place follows the pitch; a wing's does not.
  const auto raised = motion::component_motion(default_ship(), cannon, 31, ship, std::nullopt, -0.2f);
  ASSERT_TRUE(raised);
  EXPECT_NE(raised->transform.position.y, pw.y);
  const auto wing_a = motion::component_motion(default_ship(), product().components[0], 31, ship, std::nullopt, 0.2f);
  const auto wing_b = motion::component_motion(default_ship(), product().components[0], 31, ship, std::nullopt, -0.2f);
  ASSERT_TRUE(wing_a && wing_b);
  EXPECT_EQ(wing_a->transform.position, wing_b->transform.position);

  auto lost = cannon;
  // A component whose node the ship does not have cannot be placed, and the call fails instead of
  // falling back to some default position.
  lost.node_id = "no-such-node";
  EXPECT_EQ(motion::component_motion(default_ship(), lost, 31, ship, std::nullopt, 0.0f).error(),
            HostPhysicsError::InvalidArgument);
  // 1e300 is a finite double but far above the float range of about 3.4e38, so the result could
  // not be stored as a float.
  EXPECT_EQ(motion::angular_velocity({}, 1, 1.0, 1e300).error(), HostPhysicsError::InvalidArgument);
}

TEST(ShipDebrisRows, EventSeedsDependOnEveryInput) {
  ShipDestructionImpact impact;
  impact.position = {1.0f, 2.0f, 3.0f};
  impact.direction = {0.0f, 0.0f, 1.0f};
  impact.speed = 50.0f;
  const std::uint32_t base = destruction_event_seed(3, 0, std::nullopt);
  // A set drops duplicates, so its final size shows whether any two seeds were equal: four here
  // and one from each of the three variations below make seven.
  std::set<std::uint32_t> seeds{base, destruction_event_seed(4, 0, std::nullopt),
                                destruction_event_seed(3, 1, std::nullopt), destruction_event_seed(3, 0, impact)};
  auto harder = impact;
  harder.kind = 1;
  seeds.insert(destruction_event_seed(3, 0, harder));
  auto faster = impact;
  faster.speed = 51.0f;
  seeds.insert(destruction_event_seed(3, 0, faster));
  auto turned = impact;
  // -0.0 equals 0.0 as a number, so a seed built from values rather than bits would repeat an
  // earlier one.
  turned.direction[0] = -0.0f;  // the bit pattern counts
  seeds.insert(destruction_event_seed(3, 0, turned));
  EXPECT_EQ(seeds.size(), 7u);
  // The same inputs must give the same seed again, or a death could not be replayed.
  EXPECT_EQ(destruction_event_seed(3, 0, std::nullopt), base);
}

TEST(ShipDebrisRows, ComponentAndWreckShapesRefuseWhatCannotBeRepresented) {
  auto components = product().components;
  FakePhysicsHost host;
  ASSERT_TRUE(host.create_physics_world({0.0f, -10.5f, 0.0f}));
  // Zero is the lowest mass accepted; the same component with -1 is refused below. Each attempt
  // gets its own host, so bodies made by one do not affect the next.
  components[1].presentation_mass = 0.0;
  EXPECT_TRUE(materialization::materialize_components(host, components));
  FakePhysicsHost other;
  ASSERT_TRUE(other.create_physics_world({0.0f, -10.5f, 0.0f}));
  components[1].presentation_mass = -1.0;
  const auto invalid = PhysicalArenaMaterializationError::of(PhysicalArenaMaterializationError::Kind::InvalidCollisionPrimitive);
  EXPECT_EQ(materialization::materialize_components(other, components).error(), invalid);

  auto four = product().components;
  // A fourth component is reported as a capacity error, not as an invalid shape, so the two causes
  // can be told apart.
  four.push_back(four[0]);
  FakePhysicsHost third;
  ASSERT_TRUE(third.create_physics_world({0.0f, -10.5f, 0.0f}));
  EXPECT_EQ(materialization::materialize_components(third, four).error(),
            PhysicalArenaMaterializationError::of(PhysicalArenaMaterializationError::Kind::Capacity));

  auto flat = product().components[0];
  flat.collision_shapes[0].half_extents.y = 0.0;
  EXPECT_EQ(materialization::component_shapes(flat).error(), invalid);
  auto tiny = product().components[0];
  // Smaller than the smallest normal float (about 1.2e-38) but still above zero after conversion.
  // The limit is therefore strictly greater than zero, not some minimum size.
  tiny.collision_shapes[0].half_extents.y = 1e-40;  // a positive subnormal float
  EXPECT_TRUE(materialization::component_shapes(tiny));

  auto hull = default_ship().manifest().gameplay_collision;
  EXPECT_EQ(materialization::ship_wreck_shapes(hull)->size(), 9u);
  // One shape of an unsupported kind among the nine refuses the whole wreck; it is not left out.
  hull.shapes[4].kind = "sphere";
  EXPECT_EQ(materialization::ship_wreck_shapes(hull).error(), invalid);
}

TEST(ShipDebrisRows, GroupIndicesNeedExactlyThreeBodies) {
  std::vector<PhysicalShipHeroDebrisBody> list(7);
  // Alternating groups over seven entries: group 0 gets indices 0, 2, 4 and 6, one too many, and
  // group 1 gets exactly 1, 3 and 5.
  for (std::size_t i = 0; i < list.size(); ++i) list[i].group = static_cast<std::uint8_t>(i % 2);
  EXPECT_EQ(PhysicalShipHeroDebris::destruction_body_indices(list, 0, 3).error(), HostPhysicsError::Capacity);
  const auto odd = PhysicalShipHeroDebris::destruction_body_indices(list, 1, 3);
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, (std::array<std::size_t, 3>{1, 3, 5}));
  EXPECT_EQ(PhysicalShipHeroDebris::destruction_body_indices(list, 1, 2).error(), HostPhysicsError::InvalidArgument);
  // Group 2 has no entry at all. Having none is an invalid argument, while having too many is a
  // capacity error.
  EXPECT_EQ(PhysicalShipHeroDebris::destruction_body_indices(list, 2, 3).error(), HostPhysicsError::InvalidArgument);
  EXPECT_EQ(PhysicalShipHeroDebris::destruction_body_indices({}, 0, 3).error(), HostPhysicsError::InvalidArgument);
}

// --- Body reports and settling ---

PhysicsBodyUpdate report(std::uint32_t id, PhysicsVector3 velocity, PhysicsVector3 spin) {
  // The position is fixed and unlike any launch position used here, so a test can tell whether the
  // pools took over the report.
  PhysicsBodyUpdate u;
  u.id = id;
  u.position = {1.0f, 2.0f, 3.0f};
  u.linear_velocity = velocity;
  u.angular_velocity = spin;
  return u;
}

TEST_F(RecordedDebris, ReportsAreClassifiedAtTheRestThresholds) {
  // The tower pieces have to be launched first, because a report for a body that is not tracked
  // changes nothing.
  ASSERT_TRUE(pools_.tower.spawn(host_, rift_crucible().data, 1, {}));
  const std::uint32_t id = pools_.tower.bodies[0].body_id;
  struct Row {
    PhysicsVector3 velocity, spin;
    std::uint8_t low_bits;
  };
  // A body is at rest up to and including speed 0.35, but only below spin 0.2. Rest adds 4 to the
  // bits 3 that any report sets on a tracked body, giving 7. The third row follows one at rest, so
  // it also shows that a moving report takes the 4 away again.
  const Row rows[] = {
      {{0.35f, 0.0f, 0.0f}, {0.0f, 0.19f, 0.0f}, 7},
      {{0.0f, 0.0f, -0.35f}, {0.19f, 0.0f, 0.0f}, 7},
      {{0.36f, 0.0f, 0.0f}, {0.0f, 0.19f, 0.0f}, 3},
      {{0.35f, 0.0f, 0.0f}, {0.0f, 0.2f, 0.0f}, 3},
      {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 7},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(pools_.body_updated(report(id, row.velocity, row.spin)));
    const auto& body = pools_.tower.bodies[0];
    EXPECT_EQ(body.tracking.motion_flags, DebrisTracking::kTracked | row.low_bits)
        << row.velocity.x << " " << row.velocity.z << " / " << row.spin.x << " " << row.spin.y;
    EXPECT_EQ(body.transform.position, (PhysicsVector3{1.0f, 2.0f, 3.0f}));
  }
  // Unknown bodies are not debris; a debris body not launched is, unchanged.
  EXPECT_FALSE(pools_.body_updated(report(5, {}, {})));
  EXPECT_FALSE(pools_.body_updated(report(9999, {}, {})));
  // A copy, not a reference, so the entry can be compared with its state before the report.
  const auto idle = pools_.tower.bodies[5];
  EXPECT_TRUE(pools_.body_updated(report(idle.body_id, {}, {})));
  EXPECT_EQ(pools_.tower.bodies[5].transform.position, idle.transform.position);
  EXPECT_TRUE(pools_.body_updated(report(513, {}, {})));
  EXPECT_EQ(pools_.ship.wrecks[0].tracking, DebrisTracking{});
  // Body 560 is one of the deployable pieces, 529 to 636, which are debris too even when not
  // launched.
  EXPECT_TRUE(pools_.body_updated(report(560, {}, {})));
}

TEST_F(RecordedDebris, TwelveSettlingsAtRestPutABodyToSleepAndMotionStartsOver) {
  ASSERT_TRUE(pools_.tower.spawn(host_, rift_crucible().data, 1, {}));
  const std::uint32_t id = pools_.tower.bodies[0].body_id;
  // One step, with an optional report before it: no value sends none, true sends a resting body,
  // false a moving one.
  const auto tick = [&](std::optional<bool> at_rest) {
    if (at_rest) {
      const PhysicsVector3 v = *at_rest ? PhysicsVector3{0.1f, 0.0f, 0.0f} : PhysicsVector3{3.0f, 0.0f, 0.0f};
      // Two reports in one step. The spin of 0.3 in the first is above the rest limit, the second
      // has none, and the step goes by the last one.
      pools_.body_updated(report(id, v, {0.0f, 0.3f, 0.0f}));
      pools_.body_updated(report(id, v, {}));
    }
    ASSERT_TRUE(pools_.step_lifetimes(host_));
  };
  // Twenty steps are more than the twelve that put a resting body to sleep, so counting a body
  // without reports would show here.
  for (int i = 0; i < 20; ++i) tick(std::nullopt);  // never reported: never counts
  EXPECT_EQ(host_.active(id), true);
  for (int i = 0; i < 11; ++i) tick(true);
  EXPECT_EQ(pools_.tower.bodies[0].tracking.rest_ticks, 11);
  // One moving step sets the count back to zero, so the twelve steps must follow one another.
  tick(false);
  EXPECT_EQ(pools_.tower.bodies[0].tracking.rest_ticks, 0);
  for (int i = 0; i < 11; ++i) tick(true);
  EXPECT_EQ(host_.active(id), true);
  // The twelfth resting step in a row. Only 44 steps have passed since the launch, so the sleep
  // cannot come from age.
  tick(true);
  EXPECT_EQ(host_.active(id), false);
  const auto& body = pools_.tower.bodies[0];
  EXPECT_FALSE(body.tracking.tracked());
  EXPECT_EQ(body.transform.linear_velocity, (PhysicsVector3{}));
  EXPECT_EQ(body.angular_velocity, (PhysicsVector3{}));
  EXPECT_EQ(body.transform.position, (PhysicsVector3{1.0f, 2.0f, 3.0f}));  // the pose is kept
  EXPECT_EQ(body.in_use, 1u);  // until its group expires

  // A body reported once and then silent (the host let it sleep) counts too.
  const std::uint32_t other = pools_.tower.bodies[1].body_id;
  // The last report says moving. The first step uses it up, and the silent steps after it count as
  // rest: eleven leave the body on and the twelfth switches it off.
  pools_.body_updated(report(other, {5.0f, 0.0f, 0.0f}, {}));
  ASSERT_TRUE(pools_.step_lifetimes(host_));  // the report, moving
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(pools_.step_lifetimes(host_));
  EXPECT_EQ(host_.active(other), true);
  ASSERT_TRUE(pools_.step_lifetimes(host_));
  EXPECT_EQ(host_.active(other), false);
}

TEST_F(RecordedDebris, ComponentsAndTowerPiecesSleepPastAge101AndWrecksNever) {
  ships_[0] = ship_at(0, {0.0f, 20.0f, 0.0f});
  // An odd seed throws all three components, so body 465 is certain to fly.
  pools_.ship.record_destruction(elimination(0, 1001, CombatWeapon::Plasma));
  ASSERT_TRUE(sync());
  ASSERT_TRUE(pools_.tower.spawn(host_, rift_crucible().data, 1, {}));
  const std::uint32_t moving[] = {513, 465, pools_.tower.bodies[0].body_id};
  const auto tick = [&] {
    // A speed of 4 is far above the rest limit, so settling cannot put these bodies to sleep and
    // only age is left.
    for (const auto id : moving) pools_.body_updated(report(id, {4.0f, 0.0f, 0.0f}, {}));
    ASSERT_TRUE(pools_.step_lifetimes(host_));
  };
  for (int i = 0; i < 101; ++i) tick();
  for (const auto id : moving) EXPECT_EQ(host_.active(id), true) << id;
  // The 102nd step is the first past age 101, and it switches off the component and the tower
  // piece but not the wreck.
  tick();
  EXPECT_EQ(host_.active(465), false);
  EXPECT_EQ(host_.active(moving[2]), false);
  EXPECT_EQ(host_.active(513), true);
  // 101 + 1 + 113 = 215 steps, the last at which the wreck is still on; the next one ends its
  // lifetime of 216.
  for (int i = 0; i < 113; ++i) tick();
  EXPECT_EQ(host_.active(513), true);  // 215 steps
  tick();
  EXPECT_EQ(host_.active(513), false);
}

}  // namespace
}  // namespace ship_debris_test
}  // namespace qorv_runtime
