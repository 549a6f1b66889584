// A ship's hull against the arena's static geometry, on the real world of
// the ledge fixture: ledge step-up, push-out and the wall bounce, wall damage
// and cues under their cooldowns, and a wall kill through the match.
#include <gtest/gtest.h>

#include <string_view>

#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_ship_world/static_collision.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace qorv_runtime {
namespace static_collision_test {
namespace {

using namespace qorv_runtime::testing;
using physical_ship_world::PhysicalPlayerShip;
using physical_ship_world::StaticHostContact;

// Each test gets a freshly started match on the ledge arena and works on ship 0. The tests set the
// ship's state by hand, pass a hand-made contact to resolve_static_collision through collide, then
// read the ship and its wall telemetry. No physics step runs between calls, so cooldowns and
// counters change only through the resolver or the test itself.
class StaticCollision : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = RuntimeMatch::start(arena_, default_ship(), host_.physics(), {.players_per_team = 1});
    // A fatal failure here keeps the test body from running, so no test dereferences an empty
    // driver_.
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
    PhysicalPlayerShip& s = ship();
    // The resolver ignores contacts of an inactive ship, so without this the collision tests would
    // see nothing happen.
    s.active = true;
    s.materialization_elapsed_ticks = 300;
    s.transform.orientation = {};
  }
  PhysicalPlayerShip& ship() { return *driver_->worlds().physical->ships[0]; }
  physical_ship_world::StaticWallImpactTelemetry& telemetry() { return driver_->worlds().physical->wall_telemetry[0]; }
  // The host body that holds the named arena box, and the box's index.
  std::pair<std::uint32_t, std::uint32_t> body_of(std::string_view box) const {
    // The pair's two numbers are not interchangeable: the first is the host body id that collide
    // takes, the second indexes collision_boxes. One body may hold several boxes, hence the inner
    // loop.
    for (const auto& body : driver_->worlds().physical->arena_bodies) {
      for (std::size_t i = 0; i < body.primitive_count; ++i) {
        if (arena_.data.collision_boxes[body.primitives[i]].id == box) return {body.body_id, body.primitives[i]};
      }
    }
    // ADD_FAILURE does not stop the test, so a misspelt box name marks it failed and the caller
    // goes on with body 0 and box 0.
    ADD_FAILURE() << "no body holds " << box;
    return {0, 0};
  }
  // The ship at `z` above the deck, flying north into the north wall at `speed`.
  std::expected<bool, PhysicalShipWorldUpdateError> hit_north_wall(float speed) {
    // Position and velocity are set anew on every call, but cooldowns, shield, armour and
    // telemetry carry over, so repeated calls act as successive hits. The wall's normal is +z and
    // the ship flies along -z, which makes the inward speed equal to `speed`.
    ship().transform.position = {100.0f, 3.25f, 4.4f};
    ship().transform.linear_velocity = {0.0f, 0.0f, -speed};
    const StaticHostContact contact{-0.3f, {100.0f, 3.0f, 4.0f}, {0.0f, 0.0f, 1.0f}};
    return collide(body_of("wall-north-body").first, contact);
  }
  std::expected<bool, PhysicalShipWorldUpdateError> collide(std::uint32_t body, std::optional<StaticHostContact> contact,
                                                            const qorv_arena_data::PreparedArenaData* arena = nullptr) {
    // A null `arena` means the fixture's own data. A changed copy alters only the boxes the
    // resolver reads; the host bodies and their ids still come from arena_, so ids from body_of
    // stay usable with it.
    return physical_ship_world::resolve_static_collision(*driver_->worlds().physical, driver_->match(),
                                                         arena ? *arena : arena_.data, 0, body, contact);
  }
  // Lets the wall cooldowns run out.
  void cool_down() {
    // Damage and cue have separate timers, and both must be cleared for the next hit to count in
    // full. Telemetry is left alone and keeps adding up.
    ship().static_damage_cooldown_remaining = 0.0f;
    ship().static_cue_cooldown_remaining = 0.0f;
  }

  // Members are destroyed in reverse order, so driver_ goes before the host and the arena it was
  // started with. Keep it declared last.
  qorv_arena_data::PreparedArena arena_ = generated_arena("ledge");
  HalvexHost host_;
  std::unique_ptr<RuntimeMatch> driver_;
};

TEST_F(StaticCollision, WallDamageFollowsTheInwardSpeed) {
  struct Case {
    float speed;
    float damage;
  };
  // The expected values fit (speed - 35) / 10 with a ceiling of 6: 45 gives 1, 95 gives 6, and 200
  // still gives 6 rather than 16.5.
  for (const Case c : {Case{35.0f, 0.0f}, Case{45.0f, 1.0f}, Case{95.0f, 6.0f}, Case{200.0f, 6.0f}}) {
    cool_down();
    ship().shield = 100.0f;
    auto r = hit_north_wall(c.speed);
    ASSERT_TRUE(r) << message(r.error());
    // The result tells whether the hit destroyed the ship, as the wall-kill test shows; success
    // alone only means that no error occurred.
    EXPECT_FALSE(*r);
    EXPECT_FLOAT_EQ(ship().shield, 100.0f - c.damage) << c.speed;
    EXPECT_EQ(ship().armor, 100.0f);
    // Pushed out by |distance| + 0.02 and bounced back south.
    EXPECT_FLOAT_EQ(ship().transform.position.z, 4.72f);
    EXPECT_GT(ship().transform.linear_velocity.z, 0.0f);
    EXPECT_TRUE(ship().transform_changed);
  }
  // The counters span the whole loop: all four hits are impacts, but the one at 35 does no damage
  // and so is no damage event.
  EXPECT_EQ(telemetry().damage_event_count, 3u);
  EXPECT_EQ(telemetry().static_wall_impact_count, 4u);
  EXPECT_EQ(telemetry().last_collision_index, body_of("wall-north-body").second);
  EXPECT_TRUE(telemetry().last_map_chunk_index.has_value());
  EXPECT_EQ(telemetry().maximum_inward_speed, 200.0f);
}

TEST_F(StaticCollision, TwoHardHitsWithinTheCooldownDamageOnce) {
  ASSERT_TRUE(hit_north_wall(95.0f));
  ASSERT_TRUE(hit_north_wall(95.0f));
  EXPECT_EQ(ship().shield, 94.0f);
  EXPECT_EQ(telemetry().damage_event_count, 1u);
  EXPECT_EQ(telemetry().cooldown_suppressed_damage_count, 1u);
  // No time passes between the two hits, so the cooldown still stands at its full 0.4.
  EXPECT_EQ(ship().static_damage_cooldown_remaining, 0.4f);
  EXPECT_EQ(ship().collision_impact_sequence, 1u);
}

TEST_F(StaticCollision, ACueNeedsEighteenAndItsOwnCooldown) {
  ASSERT_TRUE(hit_north_wall(17.0f));
  EXPECT_EQ(telemetry().cue_event_count, 0u);
  ASSERT_TRUE(hit_north_wall(18.0f));
  EXPECT_EQ(telemetry().cue_event_count, 1u);
  EXPECT_EQ(telemetry().last_cue_inward_speed, 18.0f);
  // This hit is fast enough for a cue but falls within the cooldown begun by the hit at 18. At 30
  // it is also below the damage threshold, so cues are seen to work without damage.
  ASSERT_TRUE(hit_north_wall(30.0f));
  EXPECT_EQ(telemetry().cue_event_count, 1u);
  EXPECT_EQ(telemetry().cue_cooldown_suppression_count, 1u);
  EXPECT_EQ(telemetry().damage_event_count, 0u);
}

TEST_F(StaticCollision, ALowLedgeLiftsTheShipWithoutDamage) {
  // The ledge top is 2 above the deck, its west face at x = 96.
  ship().transform.position = {95.5f, 3.25f, 28.0f};
  // Against a wall, 80 would cost 4.5 shield and turn the ship back. Keeping both the speed and
  // the shield therefore proves the step-up path was taken; the small descent shows that the lift
  // also clears downward speed.
  ship().transform.linear_velocity = {80.0f, -1.0f, 0.0f};
  const StaticHostContact contact{-0.2f, {96.0f, 1.0f, 28.0f}, {-1.0f, 0.0f, 0.0f}};
  auto r = collide(body_of("ledge-top").first, contact);
  ASSERT_TRUE(r) << message(r.error());
  // The ship ends 3.25 above the ledge top plus a 0.02 gap: 2 + 3.25 + 0.02 = 5.27.
  EXPECT_EQ(ship().transform.position.y, (2.0f + 3.25f) + 0.02f);
  EXPECT_EQ(ship().transform.position.x, 95.5f);
  EXPECT_EQ(ship().transform.linear_velocity.x, 80.0f);
  EXPECT_EQ(ship().transform.linear_velocity.y, 0.0f);
  EXPECT_EQ(ship().shield, 100.0f);
  EXPECT_EQ(telemetry().static_wall_impact_count, 0u);
}

TEST_F(StaticCollision, AnObstacleMarkedLedgeIsAWall) {
  qorv_arena_data::PreparedArenaData marked = arena_.data;
  // Only this bit differs from the fixture's ledge, so it alone turns the step-up into a wall hit.
  marked.collision_boxes[body_of("ledge-top").second].category_bits |= 0x8u;
  ship().transform.position = {95.5f, 3.25f, 28.0f};
  ship().transform.linear_velocity = {80.0f, 0.0f, 0.0f};
  const StaticHostContact contact{-0.2f, {96.0f, 1.0f, 28.0f}, {-1.0f, 0.0f, 0.0f}};
  auto r = collide(body_of("ledge-top").first, contact, &marked);
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(ship().transform.position.y, 3.25f);
  // The push-out follows the normal, -x, by the depth plus 0.02: 95.5 - 0.2 - 0.02 = 95.28.
  EXPECT_FLOAT_EQ(ship().transform.position.x, 95.28f);
  EXPECT_LT(ship().transform.linear_velocity.x, 0.0f);
  EXPECT_FLOAT_EQ(ship().shield, 100.0f - 4.5f);
}

// The ledge made a steep ramp from x = 96 (the deck) to 104 (2 up): where
// the ship meets it decides the rise it would have to climb.
TEST_F(StaticCollision, ARiseBelowHalfAMetreIsAWallAndAboveItALedge) {
  qorv_arena_data::PreparedArenaData ramped = arena_.data;
  auto& ramp = ramped.collision_boxes[body_of("ledge-top").second];
  ramp.kind = qorv_arena_data::ArenaCollisionKind::Ramp;
  // A centre of 100 with a half extent of 4 puts the ramp's ends at 96 and 104. The box index, and
  // with it the owning body, stays the same.
  ramp.center_x = 100;
  ramp.half_extent_x = 4;
  ramp.slope_axis_x = 1;
  struct Case {
    float contact_x;  // the obstacle's top 1.25 in from here is (x + 1.45 - 96) / 4
    bool lifted;
  };
  // The rises work out as (96.15 + 1.45 - 96) / 4 = 0.4 and (96.95 + 1.45 - 96) / 4 = 0.6, one on
  // each side of the half-metre limit.
  for (const Case c : {Case{96.15f, false}, Case{96.95f, true}}) {
    // The first case does damage and starts the cooldown. Were it left running, a full shield in
    // the second case could mean suppressed damage instead of a lift.
    cool_down();
    ship().shield = 100.0f;
    ship().transform.position = {95.5f, 3.25f, 28.0f};
    ship().transform.linear_velocity = {80.0f, 0.0f, 0.0f};
    const StaticHostContact contact{-0.2f, {c.contact_x, 1.0f, 28.0f}, {-1.0f, 0.0f, 0.0f}};
    auto r = collide(body_of("ledge-top").first, contact, &ramped);
    ASSERT_TRUE(r) << message(r.error());
    if (c.lifted) {
      EXPECT_NEAR(ship().transform.position.y, (0.6f + 3.25f) + 0.02f, 1e-5f) << c.contact_x;
      EXPECT_EQ(ship().transform.linear_velocity.x, 80.0f) << c.contact_x;
      EXPECT_EQ(ship().shield, 100.0f) << c.contact_x;
    } else {
      EXPECT_EQ(ship().transform.position.y, 3.25f) << c.contact_x;
      EXPECT_FLOAT_EQ(ship().transform.position.x, 95.28f) << c.contact_x;
      EXPECT_LT(ship().transform.linear_velocity.x, 0.0f) << c.contact_x;
      EXPECT_FLOAT_EQ(ship().shield, 100.0f - 4.5f) << c.contact_x;
    }
  }
}

TEST_F(StaticCollision, AFloorContactStopsTheDescentOnly) {
  ship().transform.position = {60.0f, 0.5f, 28.0f};
  ship().transform.linear_velocity = {12.0f, -9.0f, 3.0f};
  const StaticHostContact contact{-0.1f, {60.0f, 0.0f, 28.0f}, {0.0f, 1.0f, 0.0f}};
  ASSERT_TRUE(collide(body_of("deck-slab").first, contact));
  // The ship is raised by the depth plus the gap: 0.5 + 0.1 + 0.02 = 0.62.
  EXPECT_FLOAT_EQ(ship().transform.position.y, 0.62f);
  EXPECT_EQ(ship().transform.linear_velocity.x, 12.0f);
  EXPECT_EQ(ship().transform.linear_velocity.y, 0.0f);
  EXPECT_EQ(ship().transform.linear_velocity.z, 3.0f);
  EXPECT_EQ(telemetry().static_wall_impact_count, 0u);
  EXPECT_EQ(ship().shield, 100.0f);
}

TEST_F(StaticCollision, ContactsThatCannotBeResolvedAreIgnored) {
  ship().transform.position = {100.0f, 3.25f, 4.4f};
  const auto before = ship().transform.position;
  const StaticHostContact contact{-0.3f, {100.0f, 3.0f, 4.0f}, {0.0f, 0.0f, 1.0f}};
  const std::uint32_t wall = body_of("wall-north-body").first;
  // EXPECT_TRUE on the returned expected checks only that there was no error, not the bool inside.
  // The cases here are no contact, a body that is not the arena's, a normal too short to give a
  // direction, and an inactive ship.
  EXPECT_TRUE(collide(wall, std::nullopt));
  EXPECT_TRUE(collide(ship().shield_body_id, contact));
  EXPECT_TRUE(collide(wall, StaticHostContact{-0.3f, {}, {0.0f, 0.00005f, 0.0f}}));
  // This case must come last, since an inactive ship would hide whether the earlier contacts were
  // ignored for their own reasons.
  ship().active = false;
  EXPECT_TRUE(collide(wall, contact));
  // One check covers all four calls, because nothing puts the position back in between and a
  // push-out by any of them would remain.
  EXPECT_EQ(ship().transform.position, before);
}

TEST_F(StaticCollision, AWallKillDestroysTheShipThroughTheMatch) {
  ship().shield = 0.0f;
  ship().armor = 3.0f;
  auto r = hit_north_wall(95.0f);
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_TRUE(*r);
  EXPECT_FALSE(ship().active);
  // Armour damage counts only the 3 points the ship had left, while the total keeps the full 6 of
  // the hit.
  EXPECT_EQ(telemetry().armor_damage, 3.0f);
  EXPECT_EQ(telemetry().total_damage, 6.0f);
}

TEST_F(StaticCollision, AWallKillThroughTheEventSinkRecordsOneUnattributedEliminationAndOneDestruction) {
  ship().shield = 0.0f;
  ship().armor = 3.0f;
  ship().transform.position = {100.0f, 3.25f, 4.4f};
  ship().transform.linear_velocity = {0.0f, 0.0f, -95.0f};
  const auto& combat = *driver_->worlds().combat;
  // Read before the collision, this is the number the next elimination will take, so it later
  // serves both to look up the record and to show that exactly one was added.
  const std::uint64_t first = combat.next_elimination_sequence();
  const auto scores_before = driver_->match().team_scores();
  PhysicalStepContext context{*driver_->worlds().physical, host_.physics(), driver_->roster(), driver_->match(),
                              arena_.data, driver_->worlds().combat.get(), 1, false};
  PhysicalEvents sink(context);
  // The same contact as in hit_north_wall, but given as a host contact between the hull and wall
  // bodies, so the sink has to find the ship and the wall from their body ids.
  qorv_host_api::PhysicsContact contact;
  contact.distance = -0.3f;
  contact.point_on_b = {100.0f, 3.0f, 4.0f};
  contact.normal_on_b = {0.0f, 0.0f, 1.0f};
  sink.collision({ship().hull_body_id, body_of("wall-north-body").first, std::span(&contact, 1)});
  ASSERT_FALSE(sink.first_error().has_value()) << message(*sink.first_error());
  EXPECT_FALSE(ship().active);
  ASSERT_EQ(combat.next_elimination_sequence(), first + 1);
  const auto recorded = combat.elimination(first);
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->weapon, CombatWeapon::Ramming);
  EXPECT_EQ(recorded->relation, CombatEliminationRelation::Unattributed);
  EXPECT_FALSE(recorded->attacker_player_id.has_value());
  EXPECT_EQ(recorded->victim_player_id, ship().player_id);
  EXPECT_EQ(driver_->match().team_scores(), scores_before);  // nobody is paid
  std::size_t destroyed = 0;
  const auto events = driver_->match().events();
  // The match hands out its events as two runs, and both must be walked or a destruction in the
  // second would be missed.
  for (const auto run : {events.first, events.second}) {
    for (const auto& event : run) destroyed += event.kind == qorv_simulation::MatchEventKind::ShipDestroyed ? 1 : 0;
  }
  EXPECT_EQ(destroyed, 1u);
}

}  // namespace
}  // namespace static_collision_test
}  // namespace qorv_runtime
