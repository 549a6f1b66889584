// Ship motion on the real host world: the runtime's fixed ticks fly ships of the
// default ship over rift-crucible and the generated fixtures (a walled
// corridor, a ledge) and the tests read the slots, the fleet and the energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "qorv_runtime/physical_ship_motion.h"
#include "qorv_runtime/physical_ship_world/ship_contacts.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_testing/counting_allocator.h"

namespace qorv_runtime {
namespace physical_ship_motion_test {
namespace {

using namespace qorv_runtime::testing;
using physical_ship_world::PhysicalPlayerShip;
using qorv_simulation::ControlAxis;

// Members are destroyed in reverse order, so driver_ goes before host_, whose physics interface it
// was started with. Keep host_ declared first.
class ShipMotion : public ::testing::Test {
 protected:
  // The count is per team: 3 gives six ships, with slots 0 to 2 on one side and 3 to 5 on the
  // other. The arena is kept by address and not copied, because the allocation tests pass its data
  // straight to the physical stage.
  void start(const qorv_arena_data::PreparedArena& arena, std::uint8_t players = 1) {
    arena_ = &arena;
    auto started = RuntimeMatch::start(arena, default_ship(), host_.physics(), {players});
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
  }
  void tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      auto r = driver_->tick();
      ASSERT_TRUE(r) << "tick " << driver_->fixed_tick() << ": " << r.error();
    }
  }
  // The reference is to the live slot, so its values change with the next tick. Copy the ship when
  // a test needs the state from before a tick.
  const PhysicalPlayerShip& ship(std::size_t slot) const { return *driver_->worlds().physical->ships[slot]; }
  // Goes from the roster slot through its fleet handle to the strategic ship, so the slot must
  // hold a player with a handle. The result is mutable because the energy test sets the balance by
  // hand.
  qorv_simulation::ShipState& fleet(std::size_t slot) {
    return *driver_->match().fleet_mut().ship_by_handle_mut(*driver_->roster().slots[slot].fleet_handle);
  }
  // Input written here stays in force on later ticks; tests set it once and then tick many times.
  qorv_simulation::ShipFlightControl& controls(std::size_t slot) { return driver_->controls(slot).flight; }
  // Ticks until the ship flies (the 300th fixed tick after it materialized).
  void materialize() { tick(300 - static_cast<int>(driver_->fixed_tick())); }

  HalvexHost host_;
  const qorv_arena_data::PreparedArena* arena_ = nullptr;
  std::unique_ptr<RuntimeMatch> driver_;
};

// The spawn height is the top of the surface under the pad plus 6. The deck at 0 gives 6, and the
// corridor's platform at 10 gives 16, which shows that the height is read from the arena and is
// not a constant.
TEST_F(ShipMotion, ShipsSpawnSixUnitsAboveTheirPads) {
  start(rift_crucible(), 3);
  for (std::size_t s = 0; s < 6; ++s) {
    EXPECT_EQ(ship(s).transform.position.y, 6.0f) << s;  // deck top 0: 0 + 2.5 + 3.5
    EXPECT_EQ(ship(s).transform.position.x, static_cast<float>(ship(s).spawn_position[0]));
  }
  // The two teams face each other: 90 degrees points along +x and -90 along -x.
  EXPECT_EQ(ship(0).flight.yaw_degrees, 90.0f);
  EXPECT_EQ(ship(3).flight.yaw_degrees, -90.0f);

  const qorv_arena_data::PreparedArena corridor = generated_arena("walled-corridor");
  // The first match is still alive on host_, so the corridor match gets a host of its own.
  HalvexHost other;
  auto driver = RuntimeMatch::start(corridor, default_ship(), other.physics(), {1});
  ASSERT_TRUE(driver) << driver.error();
  EXPECT_EQ((*driver)->worlds().physical->ships[1]->transform.position.y, 16.0f);  // a platform top of 10.0
}

// Forward is held from the first tick, so the exact equality after 299 ticks shows that input does
// not leak into the hold and that the ship does not sink either. The 300th tick is already a
// flying one: the counter reaches 300 and the ship moves within the same tick.
TEST_F(ShipMotion, HeldAtTheSpawnFor299TicksThenFlies) {
  start(rift_crucible());
  controls(0).forward = ControlAxis::Positive;
  const auto spawn = ship(0).transform;
  tick(299);
  EXPECT_EQ(ship(0).materialization_elapsed_ticks, 299);
  EXPECT_EQ(ship(0).transform.position, spawn.position);
  EXPECT_EQ(ship(0).transform.linear_velocity, (qorv_host_api::PhysicsVector3{}));
  tick();
  EXPECT_EQ(ship(0).materialization_elapsed_ticks, 300);
  EXPECT_GT(ship(0).transform.position.x, spawn.position.x);  // facing +x
  EXPECT_GT(ship(0).flight.local_forward_velocity, 0.0f);
}

// Runs tick by tick until the nose comes within 0.1 of the wall, then checks what the contact left
// behind. Forward and boost stay pressed throughout, so whatever slows the ship comes from the
// wall and not from released input.
TEST_F(ShipMotion, BoostIntoAWallStopsAtTheSkinThenBouncesOff) {
  const qorv_arena_data::PreparedArena corridor = generated_arena("walled-corridor");
  start(corridor);
  materialize();
  controls(0).forward = ControlAxis::Positive;
  controls(0).boost = true;
  const float wall_face = 240.0f;
  // The hull's nose: the farthest box face ahead (local +z, world +x here).
  float front = 0.0f;
  // Taken from the profile instead of a fixed number, so the limits below follow the hull if its
  // boxes change. Local +z maps to world +x only while the ship keeps its spawn heading, so the
  // test gives no yaw input.
  for (const auto& box : driver_->worlds().physical->profile.hull_boxes) {
    front = std::max(front, box.centre[2] + box.half_extents[2]);
  }
  bool stopped = false;
  for (int i = 0; i < 240 && !stopped; ++i) {
    // A copy is needed here: ship() returns the live slot, and a reference would compare the new
    // position with itself and always give a difference of 0.
    const PhysicalPlayerShip before = ship(0);
    tick();
    const PhysicalPlayerShip& after = ship(0);
    // The three allowances add up to 0.071, so the nose may reach 240.071 at most. The check runs
    // on every tick, because a ship that tunnelled through and came back would look fine at the
    // end.
    ASSERT_LE(after.transform.position.x + front, wall_face + 0.05f + 0.02f + 0.001f) << "tick " << i;
    if (after.transform.position.x + front > wall_face - 0.1f) {
      // The sweep stopped it at the skin; the host contact then bounced it.
      EXPECT_GT(after.transform.position.x - before.transform.position.x, 0.0f);
      stopped = true;
    }
  }
  // Without this the checks below could run on a ship that never got near the wall within 240
  // ticks.
  ASSERT_TRUE(stopped) << "never reached the wall at sweep speed";
  const auto& telemetry = driver_->worlds().physical->wall_telemetry[0];
  // At least one, because a single approach may register more than one contact.
  EXPECT_GE(telemetry.static_wall_impact_count, 1u);
  EXPECT_GT(telemetry.maximum_inward_speed, 0.0f);
  // The ship was flying towards +x, so zero or less means that the inward speed was taken away or
  // turned round. The boost has ended too, although its control is still pressed.
  EXPECT_LE(ship(0).transform.linear_velocity.x, 0.0f);
  EXPECT_FALSE(ship(0).flight.boost_active);
  // It never passes the wall on the following ticks.
  for (int i = 0; i < 60; ++i) {
    // The controls still push the ship at the wall, so these 60 ticks test repeated contact and
    // not just the first hit.
    tick();
    ASSERT_LE(ship(0).transform.position.x + front, wall_face + 0.05f + 0.02f + 0.001f) << "tick " << i;
  }
}

// A launch needs speed, so the run is boosted and the speed is checked as well; if the launch is
// ever missing, the first expectation tells a slow approach apart from a broken launch.
TEST_F(ShipMotion, FastOverALedgeLaunchesAndLands) {
  const qorv_arena_data::PreparedArena ledge = generated_arena("ledge");
  start(ledge);
  materialize();
  controls(0).forward = ControlAxis::Positive;
  controls(0).boost = true;
  float fastest = 0.0f;
  bool launched = false;
  bool landed = false;
  for (int i = 0; i < 240 && !landed; ++i) {
    tick();
    const auto& s = ship(0);
    // Speed counts only before x = 96, so anything gained later cannot hide a slow approach.
    if (s.transform.position.x < 96.0f) fastest = std::max(fastest, s.flight.local_forward_velocity);
    // Once set, launched stays set. It is updated before landed, but on the first airborne tick
    // landed is still false, so a landing takes at least one later tick on which the ship is no
    // longer airborne.
    launched = launched || s.hover.surface_airborne;
    landed = launched && !s.hover.surface_airborne;
  }
  EXPECT_GE(fastest, 42.0f);
  EXPECT_TRUE(launched);
  EXPECT_TRUE(landed);
  EXPECT_GE(ship(0).hover.surface_launch_count, 1u);
}

// Energy is compared on odd ticks only, because the strategic tick on even ones may change the
// balance by itself. Each tick() below therefore has a fixed place, and adding or removing one
// shifts every later check to the wrong parity.
TEST_F(ShipMotion, BoostAndLiftSpendFleetEnergy) {
  start(rift_crucible());
  materialize();  // 300 ticks: the strategic tick runs on even fixed ticks
  fleet(0).energy = 60000;
  controls(0).boost = true;
  controls(0).forward = ControlAxis::Positive;
  tick();  // 301: the boost starts
  // Starting a boost takes the whole 33334 at once, which leaves 26666.
  EXPECT_EQ(fleet(0).energy, 60000u - 33334u);
  EXPECT_TRUE(ship(0).flight.boost_active);
  tick();
  // Tick 302 is even, so the balance is read again after it. The next tick is odd, and an
  // unchanged value then means that holding the boost costs nothing more.
  const std::uint32_t held = fleet(0).energy;
  tick();  // 303: still held, charged once only
  EXPECT_EQ(fleet(0).energy, held);

  controls(0).boost = false;
  controls(0).vertical_thrust = true;
  tick();  // 304
  // Lift costs 250 for a tick and is all or nothing: 250 is spent down to 0, while 249 buys no
  // lift and stays 249.
  for (const auto& [energy, granted] : {std::pair{250u, true}, std::pair{249u, false}}) {
    fleet(0).energy = energy;
    tick();  // odd ticks: no strategic tick
    EXPECT_EQ(ship(0).manual_lift_delivered, granted) << energy;
    EXPECT_EQ(fleet(0).energy, granted ? 0u : energy);
    // An even tick in between, so that the next row's charge falls on an odd one again.
    tick();
  }
}

// The fleet map is flat: its x is world x and its y is world z. The two ships cover plain forward
// flight and a strafe combined with a turn.
TEST_F(ShipMotion, FleetPositionsFollowTheRoundedWorldPositions) {
  start(rift_crucible(), 2);
  materialize();
  controls(0).forward = ControlAxis::Positive;
  controls(2).strafe = ControlAxis::Negative;
  controls(2).yaw = ControlAxis::Positive;
  // Ends on tick 337, which is odd, so the fleet position has to be written by the physical side
  // and cannot wait for the next strategic tick.
  tick(37);
  for (std::size_t s : {0u, 2u}) {
    const auto& p = ship(s).transform.position;
    // Halves go up: 12.5 becomes 13 and -12.5 becomes -12. std::round would give -13 for the
    // second, so it is no replacement here.
    EXPECT_EQ(fleet(s).position.x, static_cast<std::int32_t>(std::floor(p.x + 0.5f))) << s;
    EXPECT_EQ(fleet(s).position.y, static_cast<std::int32_t>(std::floor(p.z + 0.5f))) << s;
  }
  // Rules out a pass in which both positions agree because nothing moved.
  EXPECT_NE(fleet(0).position.x, ship(0).spawn_position[0]);
}

// Calls the motion stage directly instead of tick(), so the count covers that stage and nothing
// else in the runtime.
TEST_F(ShipMotion, TheStageAllocatesNothing) {
  start(rift_crucible(), 12);
  materialize();
  for (std::size_t s = 0; s < 24; ++s) {
    // A mix of turns in both directions, boost on four ships and lift on every third sends the
    // ships through different branches of the stage.
    controls(s).forward = ControlAxis::Positive;
    controls(s).yaw = s % 2 == 0 ? ControlAxis::Positive : ControlAxis::Negative;
    controls(s).boost = s < 4;
    controls(s).vertical_thrust = s % 3 == 0;
  }
  auto& world = *driver_->worlds().physical;
  // Read after start and materialization, whose allocations are not part of the claim.
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(physical_ship_motion::advance_ship_motion(world, host_.physics(), driver_->roster(), driver_->match(),
                                                          arena_->data));
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
}

// Covers the complete physical step with every slot filled, host step and contacts included.
// Forward flight sends the two teams at each other, so ramming has to run without allocating as
// well.
TEST_F(ShipMotion, AThousandFullPhysicalStepsOfTwentyFourShipsAllocateNothing) {
  start(rift_crucible(), 12);
  materialize();
  for (std::size_t s = 0; s < 24; ++s) {
    controls(s).forward = ControlAxis::Positive;
    controls(s).strafe = s % 4 == 1 ? ControlAxis::Negative : ControlAxis::Neutral;
    controls(s).yaw = s % 5 == 0 ? ControlAxis::Positive : ControlAxis::Neutral;
    controls(s).boost = s < 6;
    controls(s).vertical_thrust = s % 3 == 0;
  }
  // The context is built once, before the count is read, and reused for all steps. It starts at
  // the tick after the last one that the driver ran, as though the driver were going on.
  PhysicalStepContext context{*driver_->worlds().physical, host_.physics(), driver_->roster(), driver_->match(),
                              arena_->data, driver_->worlds().combat.get(), driver_->fixed_tick() + 1, false};
  int rammed = 0;
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int i = 0; i < 1000; ++i) {
    auto r = step_physical_world(context);
    ASSERT_TRUE(r) << "step " << i << ": " << message(r.error());
    // The driver is bypassed, so the test has to advance the tick number itself.
    ++context.tick_counter;
    for (std::size_t s = 0; s < 24; ++s) {
      // A cooldown at its full value has just been set, so it marks a ram in this step. One ram
      // may be counted more than once, which does no harm because only a total above zero is asked
      // for.
      for (const auto c : ship(s).ram_damage_cooldowns) rammed += c == physical_ship_world::kRamDamageCooldownTicks ? 1 : 0;
    }
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_GT(rammed, 0);  // the opposing ships met and rammed on the way
}

TEST(ShipMotionKernels, PlanarVectorsTurnIntoTheShipsFrame) {
  using physical_ship_motion::world_planar_to_local;
  // Yaw 90: forward is world +x, the ship's lateral axis world -z.
  const qorv_host_api::PhysicsOrientation yaw90{0.70710677f, 0.0f, 0.70710677f, 0.0f};
  const auto forward = world_planar_to_local(yaw90, 1.0f, 0.0f);
  EXPECT_NEAR(forward[0], 0.0f, 1e-6f);
  EXPECT_NEAR(forward[1], 1.0f, 1e-6f);
  // A default orientation is no rotation, so world x and z come back unchanged and can be compared
  // exactly; the turned case above needs a tolerance for its rounded factors.
  const auto identity = world_planar_to_local({}, 3.0f, -2.0f);
  EXPECT_EQ(identity, (std::array<float, 2>{3.0f, -2.0f}));
}

// The balance starts at 300 and the two costs are judged by their sum: 100 + 250 = 350 is refused,
// although each part alone would fit. A refused call must leave the 300 untouched, since the last
// call relies on it to end at 50.
TEST(ShipMotionKernels, FlightEnergyIsCheckedBeforeItIsSpent) {
  auto match = started_match(rift_crucible(), {1})->match;
  auto& fleet = match.fleet_mut();
  fleet.ship_by_handle_mut(0)->energy = 300;
  using Kind = qorv_simulation::FleetMutationErrorKind;
  // std::get insists that the payload is a fleet error, so a failure of another type cannot pass
  // as the expected kind.
  const auto fleet_kind = [](const std::expected<void, PhysicalShipWorldUpdateError>& r) {
    return std::get<qorv_simulation::FleetMutationError>(r.error().payload).kind;
  };
  EXPECT_TRUE(physical_ship_motion::commit_flight_energy(fleet, 0, 0, 0));
  EXPECT_EQ(fleet_kind(physical_ship_motion::commit_flight_energy(fleet, 0, 100, 250)), Kind::InsufficientEnergy);
  EXPECT_EQ(fleet.ship_by_handle(0)->energy, 300u);
  // With one player per team there is no ship with handle 9.
  EXPECT_EQ(fleet_kind(physical_ship_motion::commit_flight_energy(fleet, 9, 0, 250)), Kind::ActorMissing);
  // In 32 bits this sum would wrap round to 249, which the balance of 300 could pay. The overflow
  // has to be caught before the comparison with the balance.
  const auto overflow = physical_ship_motion::commit_flight_energy(fleet, 0, 0xFFFFFFFFu, 250);
  EXPECT_EQ(message(overflow.error()), "flight energy is outside its valid range");
  EXPECT_TRUE(physical_ship_motion::commit_flight_energy(fleet, 0, 0, 250));
  EXPECT_EQ(fleet.ship_by_handle(0)->energy, 50u);
}

// Where a module's model stands (its lower corner and footprint) takes no
// part in the physical world: the default arena with its modules written the
// other way (centres and turned footprints, as the arena generator once wrote
// them) flies every ship through the same ticks, wall and ramp contacts
// included, to the same bits.
TEST(ShipMotionPlacement, ModulePlacementTakesNoPartInThePhysicalWorld) {
  // A private copy, so the edits below do not reach the arena that match a starts from.
  qorv_arena_data::PreparedArena centred = rift_crucible();
  const std::int64_t tile = centred.data.tile_size;
  for (auto& module : centred.data.modules) {
    const bool odd = module.rotation_quarter_turns % 2 == 1;
    // The swap has to come before the shift, because the centre is half of the turned footprint. A
    // 4 by 2 module turned once becomes 2 by 4 and moves by one tile in x and two in z; shifting
    // first would exchange those.
    if (odd) std::swap(module.footprint_width_cells, module.footprint_height_cells);
    module.world_x += static_cast<std::int32_t>(module.footprint_width_cells * tile / 2);
    module.world_z += static_cast<std::int32_t>(module.footprint_height_cells * tile / 2);
  }
  // If the rewrite changed nothing, both matches would be equal by construction and the comparison
  // would prove nothing.
  ASSERT_NE(centred.data.modules[0].world_x, rift_crucible().data.modules[0].world_x);

  HalvexHost host_a, host_b;
  auto a = RuntimeMatch::start(rift_crucible(), default_ship(), host_a.physics(), {3});
  auto b = RuntimeMatch::start(centred, default_ship(), host_b.physics(), {3});
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // Both matches get the same input, so the module placement is the one thing that differs between
  // them. Slots vary in boost and yaw to spread the flight paths.
  for (auto* match : {a->get(), b->get()}) {
    for (std::size_t slot = 0; slot < 6; ++slot) {
      auto& flight = match->controls(slot).flight;
      flight.forward = ControlAxis::Positive;
      flight.boost = slot % 2 == 0;
      flight.yaw = slot % 3 == 1 ? ControlAxis::Negative : ControlAxis::Neutral;
    }
  }
  // The first 299 ticks hold the ships at their spawns, which leaves about 900 ticks of real
  // flight to compare.
  for (int tick = 0; tick < 1200; ++tick) {
    ASSERT_TRUE((*a)->tick());
    ASSERT_TRUE((*b)->tick());
    for (std::size_t slot = 0; slot < 6; ++slot) {
      const auto& ship_a = *(*a)->worlds().physical->ships[slot];
      const auto& ship_b = *(*b)->worlds().physical->ships[slot];
      // Exact equality and a fatal check: once two runs differ, the gap feeds into every later
      // tick, so only the first differing tick is worth reporting.
      ASSERT_EQ(ship_a.transform.position, ship_b.transform.position) << "slot " << slot << " tick " << tick;
      ASSERT_EQ(ship_a.transform.linear_velocity, ship_b.transform.linear_velocity) << "slot " << slot << " tick " << tick;
      ASSERT_EQ(ship_a.transform.orientation, ship_b.transform.orientation) << "slot " << slot << " tick " << tick;
    }
  }
  // The ships did fly.
  EXPECT_NE((*a)->worlds().physical->ships[0]->transform.position.x,
            static_cast<float>((*a)->worlds().physical->ships[0]->spawn_position[0]));
}

}  // namespace
}  // namespace physical_ship_motion_test
}  // namespace qorv_runtime
