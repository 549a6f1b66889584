// A bot's combat claims on the real ship and arena: the rocket launch tick,
// kind and friendly screen, the suppressed moves of a structure attack with
// their arrival radius and braking, the disabled hangar's capture approach,
// the squad's spread when a friend blocks the line, holding the firing
// position, the fight's thrust and trigger, the sidestep around a friend,
// the retreat of a disengaging bot, and the projectile dodge with its
// reaction delay and side.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "bot_combat_fixture.h"
#include "qorv_runtime/bot_world/combat.h"
#include "qorv_runtime/bot_world/structure_attack.h"
#include "qorv_runtime/bot_world/tactical_claims.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_simulation_ai/attack_lane_policy.h"
#include "qorv_simulation_ai/bot_frame.h"
#include "qorv_simulation_ai/navigator.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_runtime {
namespace bot_combat_claims_test {
namespace {

namespace ai = qorv_simulation_ai;
namespace sa = structure_attack;
using ai::BotCommandAuthority;
using testing::CombatField;

// A fresh command frame over its own executor state.
struct Frame {
  Frame() : frame(*ai::BotFrame::begin(state)) {}
  const ai::BotFrame::Channels& channels() const { return frame.channels(); }
  ai::BotExecutorState state;
  ai::BotFrame frame;
};

// Bot 0 of team A stands on the open deck at (100, 100); its enemy is slot 3.
struct RocketField : CombatField {
  RocketField() { place(0, 100.0f, 100.0f); }
};

TEST(BotRocketClaim, RangeLaunchTickScoreScreenAndKind) {
  struct Row {
    const char* label;
    std::uint16_t base;      // the pilot's rocket base score
    std::uint8_t bot_slot;   // staggers the launch phase
    float distance;          // to the target along +x
    float shield;            // the target's, percent
    std::optional<float> friend_to_target;  // slot 1's distance from the target along +z
    std::optional<std::uint8_t> kind;       // the claimed warhead, none without a claim
  };
  // At match tick 0 the phase of slot s is 5 s mod P', P' = 30 for a bold
  // bot against a worthy target (score of at least 900), else 60.
  const Row rows[] = {
      {"120 units", 900, 0, 120.0f, 0.0f, {}, 0},
      {"just within 120 units", 900, 0, 119.99f, 0.0f, {}, {}},
      {"700 units", 900, 0, 700.0f, 0.0f, {}, 0},
      {"700.001 units", 900, 0, 700.001f, 0.0f, {}, {}},
      {"slot 1 launches five ticks after slot 0", 900, 1, 300.0f, 0.0f, {}, {}},
      {"slot 6 launches with slot 0", 900, 6, 300.0f, 0.0f, {}, 0},
      {"a timid bot waits twice as long", 400, 6, 300.0f, 0.0f, {}, {}},
      {"a timid bot's own tick", 400, 12, 300.0f, 0.0f, {}, 0},
      {"a weak target at base 850 waits twice as long", 850, 6, 300.0f, 59.999f, {}, {}},
      {"a full shield makes it worth the shorter period", 850, 6, 300.0f, 60.0f, {}, 0},
      {"a shield of exactly 60 percent takes the kinetic warhead", 900, 0, 300.0f, 60.0f, {}, 0},
      {"a shield above 60 percent takes the EMP", 900, 0, 300.0f, 60.001f, {}, 1},
      {"a friend 35 units from the target", 900, 0, 300.0f, 0.0f, 35.0f, {}},
      {"a friend 36 units from the target", 900, 0, 300.0f, 0.0f, 36.0f, 0},
  };
  for (const Row& row : rows) {
    RocketField f;
    ASSERT_EQ(f.runtime->match()->tick(), 0u);
    ASSERT_EQ(f.runtime->match()->rules().strategic_ticks_per_second, 30u);
    const float tx = 100.0f + row.distance;
    const float tz = 100.0f;
    if (row.friend_to_target) f.place(1, tx, tz + *row.friend_to_target);
    Frame frame;
    const combat::CombatTarget target{true, 3, tx, tz, row.shield, 0.0f};
    const auto claimed = combat::claim_rocket(frame.frame, row.base, row.bot_slot, f.view(0), target);
    ASSERT_TRUE(claimed) << row.label << ": " << message(claimed.error());
    const auto& c = frame.channels();
    ASSERT_EQ(c.auxiliary_held.claimed, row.kind.has_value()) << row.label;
    if (row.kind) {
      EXPECT_EQ(c.auxiliary_held.authority, BotCommandAuthority::TacticalCombat) << row.label;
      EXPECT_EQ(c.auxiliary, *row.kind) << row.label;
      EXPECT_EQ(c.auxiliary_argument, 3u) << row.label;
    }
  }
}

TEST(BotRocketClaim, AnInvalidTargetGetsNoRocketAndAnEarlierClaimDecides) {
  RocketField f;
  const combat::CombatTarget target{true, 3, 400.0f, 100.0f, 0.0f, 0.0f};
  {
    Frame frame;
    combat::CombatTarget gone = target;
    gone.valid = false;
    ASSERT_TRUE(combat::claim_rocket(frame.frame, 900, 0, f.view(0), gone));
    EXPECT_FALSE(frame.channels().auxiliary_held.claimed);
  }
  {  // a strategic mission's launch gives way
    Frame frame;
    ASSERT_TRUE(frame.frame.claim_auxiliary(BotCommandAuthority::StrategicMission, ai::kAuxiliaryNothing, 0));
    ASSERT_TRUE(combat::claim_rocket(frame.frame, 900, 0, f.view(0), target));
    EXPECT_EQ(frame.channels().auxiliary_held.authority, BotCommandAuthority::TacticalCombat);
    EXPECT_EQ(frame.channels().auxiliary, 0u);
  }
  {  // the same source asking for another launch is a conflict
    Frame frame;
    ASSERT_TRUE(frame.frame.claim_auxiliary(BotCommandAuthority::TacticalCombat, 1, 3));
    const auto claimed = combat::claim_rocket(frame.frame, 900, 0, f.view(0), target);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().kind, BotWorldUpdateError::Kind::Executor);
  }
  {  // a non-finite ship position is refused before anything else
    Frame frame;
    f.ship(0).transform.position.x = std::numeric_limits<float>::quiet_NaN();
    const auto claimed = combat::claim_rocket(frame.frame, 900, 0, f.view(0), target);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(message(claimed.error()), message(BotWorldUpdateError::of(ai::NavigationError::NonFinitePoint)));
  }
}

TEST(BotCombatRanges, PlanarDistancesAreTruncatedSquares) {
  struct Row {
    float distance;
    std::uint64_t squared;
    bool fire;
  };
  const Row rows[] = {
      {225.0f, 50625, true},
      {225.01f, 50629, false},
      {72.0f, 5184, true},
      {0.0f, 0, true},
  };
  for (const Row& row : rows) {
    const std::uint64_t d2 = combat::planar_distance_squared(10.0f, 20.0f, 10.0f + row.distance, 20.0f);
    EXPECT_EQ(d2, row.squared) << row.distance;
    EXPECT_EQ(d2 < planning::tactical::kFireRangeSquaredBound, row.fire) << row.distance;
  }
}

// The bot on the open deck with its navigator on the arena's grid.
struct MoveField : CombatField {
  MoveField() {
    place(0, 100.0f, 100.0f);
    (void)navigator.prepare(*navigation);
  }
  RouteContext at(float x, float z) { return RouteContext{&*navigation, {x, z}}; }
  ai::Navigator navigator;
};

bool holds(const ai::BotFrame::Channels& c) {
  return c.translation_held.claimed && c.translation == ai::kTranslationNone && c.yaw == ai::kYawNone;
}

TEST(BotSuppressedNavigation, ArrivalRadiusAndBraking) {
  struct Row {
    const char* label;
    float distance;  // to the destination straight ahead
    float speed;     // closing, units per second
    float radius;
    bool brake;
    std::uint8_t translation;
  };
  const Row rows[] = {
      {"exactly at the radius without braking", 5.0f, 0.0f, 5.0f, false, ai::kTranslationNone},
      {"just beyond the radius", 5.5f, 0.0f, 5.0f, false, ai::kTranslationForward},
      {"closing at 40 from 20 units", 20.0f, 40.0f, 2.0f, true, ai::kTranslationForward},
      {"closing at 40 from 17 units", 17.0f, 40.0f, 2.0f, true, ai::kTranslationReverse},
      {"closing at 40 from 17 units, not braking", 17.0f, 40.0f, 2.0f, false, ai::kTranslationForward},
      {"inside the radius but too fast", 1.0f, 40.0f, 2.0f, true, ai::kTranslationReverse},
      {"moving away inside the radius", 1.0f, -40.0f, 2.0f, true, ai::kTranslationNone},
  };
  for (const Row& row : rows) {
    MoveField f;
    f.ship(0).transform.linear_velocity = {0.0f, 0.0f, row.speed};
    Frame frame;
    const sa::SuppressedNavigationRequest request{f.at(100.0f, 100.0f), row.radius,
                                                  ai::NavigationPoint{100.0f, 100.0f + row.distance}, row.brake};
    const auto claimed = sa::claim_suppressed_navigation(frame.frame, f.navigator, f.view(0), request);
    ASSERT_TRUE(claimed) << row.label << ": " << message(claimed.error());
    const auto& c = frame.channels();
    EXPECT_EQ(c.translation, row.translation) << row.label;
    EXPECT_EQ(c.translation_held.authority, BotCommandAuthority::TacticalCombat) << row.label;
    EXPECT_EQ(c.primary, ai::kPrimarySuppress) << row.label;
    EXPECT_EQ(c.auxiliary, ai::kAuxiliaryNothing) << row.label;
  }
  MoveField f;
  Frame frame;
  ASSERT_TRUE(sa::claim_suppressed_navigation(frame.frame, f.navigator, f.view(0), {f.at(100.0f, 100.0f), 0.0f, std::nullopt, false}));
  EXPECT_TRUE(holds(frame.channels())) << "without a destination the bot only holds its fire";
}

TEST(BotDisabledHangar, TheFinisherStopsWithinAThirdOfTheCaptureRadius) {
  MoveField f;
  ASSERT_EQ(f.runtime->match()->rules().capture_radius, 90u);
  const auto& arena = f.runtime->arena()->data;
  const ai::NavigationPoint hangar{300.0f, 80.0f};
  const ai::NavigationPoint centre{static_cast<float>(arena.grid_width * arena.tile_size) * 0.5f,
                                   static_cast<float>(arena.grid_height * arena.tile_size) * 0.5f};
  const auto approach = ai::AttackLanePolicy::hangar_capture_approach(arena.tile_size, hangar, centre);
  ASSERT_TRUE(approach);
  const sa::DisabledHangarTarget target{true, hangar};
  struct Row {
    float offset;  // the bot's distance from the approach point, along -z
    bool moves;
  };
  for (const Row row : {Row{31.4f, false}, Row{31.6f, true}}) {
    Frame frame;
    const auto route = f.at(approach->x, approach->z - row.offset);
    f.place(0, route.position.x, route.position.z);
    ASSERT_TRUE(sa::claim_disabled_hangar(frame.frame, f.navigator, f.view(0), route, true, target, std::nullopt));
    EXPECT_EQ(!holds(frame.channels()), row.moves) << row.offset;
  }
  // Any other bot goes to its fallback point (radius 12), or holds without one.
  Frame frame;
  ASSERT_TRUE(sa::claim_disabled_hangar(frame.frame, f.navigator, f.view(0), f.at(100.0f, 100.0f), false, target,
                                        ai::NavigationPoint{100.0f, 111.0f}));
  EXPECT_TRUE(holds(frame.channels()));
  Frame lost;
  EXPECT_FALSE(sa::claim_disabled_hangar(lost.frame, f.navigator, f.view(0), f.at(100.0f, 100.0f), true,
                                         sa::DisabledHangarTarget{}, std::nullopt))
      << "a finisher without a hangar target is a broken composition";
}

// A committed sortie on an aim point 20 units beyond the firing position
// along +z: with a friend in the line, member 0 keeps to the firing position
// and the others spread 172.8 units short of the aim point and 48 units
// across, to -x for an even slot and +x for an odd one.
TEST(BotStructureAttack, BlockedSquadMembersSpreadBySlotParity) {
  const ai::NavigationPoint aim{100.0f, 220.0f};
  const ai::NavigationPoint firing{100.0f, 200.0f};
  const ai::NavigationPoint even{52.0f, 47.2f};
  const ai::NavigationPoint odd{148.0f, 47.2f};
  struct Row {
    const char* label;
    std::uint8_t member;
    std::uint8_t slot;
    ai::NavigationPoint at;
    bool moves;
  };
  const Row rows[] = {
      {"an even slot at its spread point", 1, 0, even, false},
      {"an odd slot at its spread point", 2, 1, odd, false},
      {"an even slot at the odd point", 1, 0, odd, true},
      {"member 0 at the firing position", 0, 0, firing, false},
      {"member 0 at a spread point", 0, 0, even, true},
  };
  for (const Row& row : rows) {
    MoveField f;
    f.place(0, row.at.x, row.at.z);
    sa::StructureAttackPlan plan;
    plan.aim = aim;
    plan.member = row.member;
    plan.firing_position = firing;
    plan.weapon.friendly_in_line = true;
    plan.committed = true;
    plan.phase = kAttackFire;
    BotStructureAttackSnapshot record;
    PlasmaCadence cadence;
    const BotTemperament temperament;
    Frame frame;
    const auto done = sa::StructureAttack::execute(row.slot, record, frame.frame, f.navigator, f.view(0),
                                                   f.at(row.at.x, row.at.z), plan, cadence, {&temperament, 7});
    ASSERT_TRUE(done) << row.label << ": " << message(done.error());
    EXPECT_EQ(!holds(frame.channels()), row.moves) << row.label;
    EXPECT_EQ(frame.channels().primary, ai::kPrimarySuppress) << row.label;
    EXPECT_FALSE(record.fire_corridor_hold) << row.label;
  }
}

TEST(BotStructureAttack, AtTheFiringPositionTheBotHoldsStillAndShoots) {
  struct Row {
    float drift;  // forward speed
    std::uint8_t translation;
  };
  for (const Row row : {Row{1.5f, ai::kTranslationReverse}, Row{-1.5f, ai::kTranslationForward},
                        Row{1.0f, ai::kTranslationNone}, Row{0.5f, ai::kTranslationNone}}) {
    MoveField f;
    f.ship(0).flight.local_forward_velocity = row.drift;
    sa::StructureAttackPlan plan;
    plan.aim = {100.0f, 160.0f};
    plan.firing_position = ai::NavigationPoint{100.0f, 100.0f};
    plan.weapon.alignment = 1.0f;
    plan.weapon.line_clear = true;
    plan.committed = true;
    plan.at_firing_position = true;
    plan.phase = kAttackApproach;
    BotStructureAttackSnapshot record;
    record.commit = ai::StructureSortieCommit{record.commit.target, true};
    PlasmaCadence cadence;
    const BotTemperament temperament;
    Frame frame;
    ASSERT_TRUE(sa::StructureAttack::execute(0, record, frame.frame, f.navigator, f.view(0), f.at(100.0f, 100.0f),
                                             plan, cadence, {&temperament, 7}));
    const auto& c = frame.channels();
    EXPECT_EQ(c.translation, row.translation) << row.drift;
    EXPECT_TRUE(c.primary_held.claimed && c.cannon_held.claimed) << row.drift;
    EXPECT_EQ(c.primary_held.authority, BotCommandAuthority::TacticalCombat) << row.drift;
    EXPECT_EQ(c.auxiliary, ai::kAuxiliaryNothing);
    EXPECT_TRUE(record.fire_corridor_hold);
  }
  // Withdrawing lets go of the commitment.
  MoveField f;
  sa::StructureAttackPlan plan;
  plan.phase = kAttackWithdraw;
  plan.withdraw_point = ai::NavigationPoint{100.0f, 150.0f};
  BotStructureAttackSnapshot record;
  record.commit = ai::StructureSortieCommit{record.commit.target, true};
  PlasmaCadence cadence;
  const BotTemperament temperament;
  Frame frame;
  ASSERT_TRUE(sa::StructureAttack::execute(0, record, frame.frame, f.navigator, f.view(0), f.at(100.0f, 100.0f),
                                           plan, cadence, {&temperament, 7}));
  EXPECT_FALSE(record.commit.committed);
  EXPECT_EQ(frame.channels().translation, ai::kTranslationForward);
}

// The tactical layer of one bot of team A with its own navigator and records,
// run through claim_tactical with the engagement decision a case gives.
struct TacticalField : CombatField {
  TacticalField() {
    if (!navigator.prepare(*navigation)) throw std::runtime_error("navigator refused the arena");
    temperament.temperament_a = 900;
  }
  std::expected<void, BotWorldUpdateError> claim(Frame& frame, std::uint8_t slot,
                                                 const EngagementDecision& decision) {
    auto& pilot = testing::RuntimeAccess::pilot(*runtime, slot);
    auto& director = testing::RuntimeAccess::bot_team(*runtime, 0).director;
    view_of_tick = view(slot);
    const auto& p = ship(slot).transform.position;
    const planning::tactical::TacticalInputs in{&view_of_tick, p.x, p.z, route(slot), decision, {}, &scratch};
    const planning::tactical::CombatInputs combat{&temperament, 7,          slot,     &navigator, &engagement,
                                                  &tactical,    &recovery, &cadence, slot};
    return planning::tactical::claim_tactical(frame.frame, director, pilot.mission, in, combat);
  }
  // The navigation cell the navigator heads for when its goal is `point`.
  std::uint32_t goal_cell_of(float x, float z) const {
    return *ai::Navigator::nearest_walkable(*navigation, ai::Navigator::interior_cell(*navigation, {x, z}));
  }
  void full_energy(std::uint8_t slot) {
    auto& fleet = testing::RuntimeAccess::match(*runtime).fleet_mut();
    fleet.ship_by_handle_mut(ship(slot).fleet_handle)->energy = runtime->match()->rules().max_energy_milli;
  }

  BotTickView view_of_tick;
  ai::Navigator navigator;
  BotTemperament temperament;
  Engagement engagement;
  BotTacticalLayer tactical;
  EnergyRecoveryState recovery;
  PlasmaCadence cadence;
};

constexpr EngagementDecision kDuelWithSlot3{true, 3, true, kEngagementFavourableDuel};

// Bot 0 at (100, 100) faces +z; its enemy (slot 3) stands still straight
// ahead at the height of the cannon's muzzle, so the cannon is on target at
// its neutral pitch. The fight closes in to 72 units and then only aims and
// shoots; it fires only while the hull turns no faster than 12 degrees per
// second, the ship's own yaw-rate unit; its weapons stay locked on the enemy.
TEST(BotFight, ThrustStopsInsideSeventyTwoUnitsAndTheHullMustBeSteadyToFire) {
  struct Row {
    const char* label;
    float distance;
    float yaw_degrees_per_second;
    std::uint8_t translation;
    bool fires;
  };
  const Row rows[] = {
      {"50 units", 50.0f, 0.0f, ai::kTranslationNone, true},
      {"72 units", 72.0f, 0.0f, ai::kTranslationNone, true},
      {"72.5 units", 72.5f, 0.0f, ai::kTranslationForward, true},
      {"turning at 12 degrees per second", 50.0f, 12.0f, ai::kTranslationNone, true},
      {"turning at 12.5 degrees per second", 50.0f, 12.5f, ai::kTranslationNone, false},
      {"turning back at 12.5 degrees per second", 50.0f, -12.5f, ai::kTranslationNone, false},
      {"turning at 0.2 rad/s (11.5 degrees per second)", 50.0f, 11.459156f, ai::kTranslationNone, true},
  };
  for (const Row& row : rows) {
    TacticalField f;
    f.place(0, 100.0f, 100.0f);
    f.full_energy(0);
    const auto local = testing::default_ship().plasma_muzzle_frame(0, 0.0f);
    ASSERT_TRUE(local);
    const auto muzzle = physics_frame::world_ship_frame(*local, f.ship(0).transform);
    ASSERT_TRUE(muzzle);
    f.place(3, 100.0f, 100.0f + row.distance, muzzle->position[1]);
    f.ship(0).flight.yaw_velocity_degrees_per_second = row.yaw_degrees_per_second;
    Frame frame;
    const auto claimed = f.claim(frame, 0, kDuelWithSlot3);
    ASSERT_TRUE(claimed) << row.label << ": " << message(claimed.error());
    const auto& c = frame.channels();
    EXPECT_TRUE(c.translation_held.claimed) << row.label;
    EXPECT_EQ(c.translation_held.authority, BotCommandAuthority::TacticalCombat) << row.label;
    EXPECT_EQ(c.translation, row.translation) << row.label;
    // The cannon is aimed in every case, the trigger pulled only when steady.
    ASSERT_TRUE(c.cannon_held.claimed && c.primary_held.claimed) << row.label;
    EXPECT_EQ(c.primary_held.authority, BotCommandAuthority::TacticalCombat) << row.label;
    EXPECT_EQ(c.primary, row.fires ? ai::kPrimaryHoldShieldBeam : ai::kPrimarySuppress) << row.label;
    EXPECT_EQ(f.tactical.combat_target, 3u) << row.label;
    // The weapons are locked on the enemy they aim at, firing or not.
    EXPECT_EQ(c.target_designate, 1u) << row.label;
    EXPECT_EQ(c.target_slot, 3u) << row.label;
  }
}

// A friend between the bot at (100, 100) and its enemy 100 units along +z:
// the bot sidesteps to 162 units short of the enemy, (100, 38), and 45 units
// across, to -x for an even slot and to +x for an odd one.
TEST(BotFight, AFriendInTheLineSendsTheBotToItsSidestepPoint) {
  struct Row {
    std::uint8_t slot;
    std::uint8_t friend_slot;
    float x;  // of the sidestep point
  };
  for (const Row row : {Row{0, 1, 55.0f}, Row{1, 2, 145.0f}}) {
    TacticalField f;
    f.place(row.slot, 100.0f, 100.0f);
    f.place(3, 100.0f, 200.0f);
    f.place(row.friend_slot, 100.0f, 150.0f);
    Frame frame;
    const auto claimed = f.claim(frame, row.slot, kDuelWithSlot3);
    ASSERT_TRUE(claimed) << message(claimed.error());
    const auto& c = frame.channels();
    EXPECT_EQ(c.translation_held.authority, BotCommandAuthority::TacticalCombat) << int{row.slot};
    EXPECT_EQ(c.primary, ai::kPrimarySuppress) << int{row.slot};
    EXPECT_EQ(c.auxiliary, ai::kAuxiliaryNothing) << "no rocket while repositioning";
    EXPECT_EQ(c.target_designate, 0u) << "no lock while repositioning";
    ASSERT_TRUE(f.navigator.goal_known());
    EXPECT_EQ(f.navigator.goal_cell(), f.goal_cell_of(row.x, 38.0f)) << int{row.slot};
  }
}

// With the bot on top of its target the line to it has no direction: the
// sidestep runs along -x from the target, 162 units, and 45 units across.
TEST(BotFight, ASidestepFromOnTopOfTheTargetRunsAlongMinusX) {
  struct Row {
    bool side;
    float z;  // of the sidestep point
  };
  TacticalField probe;
  ASSERT_NE(probe.goal_cell_of(138.0f, 145.0f), probe.goal_cell_of(138.0f, 55.0f));
  for (const Row row : {Row{false, 145.0f}, Row{true, 55.0f}}) {
    TacticalField f;
    f.place(0, 300.0f, 100.0f);
    Frame frame;
    const auto claimed = combat::claim_friendly_reposition(frame.frame, row.side, f.navigator, f.view(0), 300.0f,
                                                           100.0f, f.route(0));
    ASSERT_TRUE(claimed) << message(claimed.error());
    EXPECT_EQ(frame.channels().translation_held.authority, BotCommandAuthority::TacticalCombat);
    EXPECT_EQ(frame.channels().primary, ai::kPrimarySuppress);
    EXPECT_EQ(f.navigator.goal_cell(), f.goal_cell_of(138.0f, row.z)) << row.side;
  }
}

// A disengaging bot heads 135 units straight away from its target; on top of
// it, along -x for an even slot and +x for an odd one. It holds its fire.
TEST(BotDisengage, TheBotRetreatsStraightAwayFromItsTarget) {
  struct Row {
    const char* label;
    std::uint8_t slot;
    float target_dx;  // the target's offset from the bot
    float target_dz;
    float retreat_x;  // the retreat point
    float retreat_z;
  };
  const Row rows[] = {
      {"an even slot on top of its target", 0, 0.0f, 0.0f, 65.0f, 180.0f},
      {"an odd slot on top of its target", 1, 0.0f, 0.0f, 335.0f, 180.0f},
      {"a target to +z", 0, 0.0f, 20.0f, 200.0f, 45.0f},
      {"an odd slot's target to +x", 1, 20.0f, 0.0f, 65.0f, 180.0f},
  };
  for (const Row& row : rows) {
    TacticalField f;
    f.place(row.slot, 200.0f, 180.0f);
    f.place(3, 200.0f + row.target_dx, 180.0f + row.target_dz);
    Frame frame;
    const auto claimed = f.claim(frame, row.slot, EngagementDecision{true, 3, false, kEngagementDisengage});
    ASSERT_TRUE(claimed) << row.label << ": " << message(claimed.error());
    const auto& c = frame.channels();
    EXPECT_EQ(c.translation_held.authority, BotCommandAuthority::TacticalCombat) << row.label;
    EXPECT_EQ(c.primary, ai::kPrimarySuppress) << row.label;
    EXPECT_EQ(f.navigator.goal_cell(), f.goal_cell_of(row.retreat_x, row.retreat_z)) << row.label;
    EXPECT_EQ(f.tactical.mode, kTacticalDisengage) << row.label;
  }
}

TEST(BotDodge, TheSideIsBitZeroOfTheMixedSlotSeedAndThreat) {
  struct Row {
    std::uint64_t seed;
    std::uint8_t slot;
    std::uint32_t threat;
    std::uint8_t side;
  };
  const Row rows[] = {
      {0, 0, 0, 1},
      {13505232362044841418ull, 0, 1, 1},
      {13505232362044841418ull, 1, 1, 0},
      {13505232362044841418ull, 7, 42, 0},
      {29, 23, 4294967295u, 1},
      {1, 5, 3, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(planning::tactical::dodge_side(row.seed, row.slot, row.threat), row.side)
        << row.seed << " " << int{row.slot} << " " << row.threat;
  }
}

// The tactical layer of bot 0 with no target and no objective, a projectile
// coming at it: the threat is noted on the tick it is first seen with the
// bot's reaction delay, and nothing of the fight's claims is taken over while
// the delay runs.
TEST(BotDodge, NoDodgeBeforeTheReactionDelayHasPassed) {
  CombatField f;
  f.place(0, 100.0f, 100.0f);
  auto& pilot = testing::RuntimeAccess::pilot(*f.runtime, 0);
  auto& director = testing::RuntimeAccess::bot_team(*f.runtime, 0).director;
  ai::Navigator navigator;
  ASSERT_TRUE(navigator.prepare(*f.navigation));
  BotTemperament temperament;
  temperament.temperament_a = 700;
  BotTacticalLayer tactical;
  Engagement engagement;
  EnergyRecoveryState energy;
  PlasmaCadence cadence;
  const std::uint64_t seed = 13505232362044841418ull;
  const Threat threat{1, 0.5f};
  planning::tactical::CombatInputs combat{&temperament, seed,     0, &navigator, &engagement, &tactical, &energy,
                                          &cadence,     0};

  const std::uint64_t first = 100;
  for (std::uint64_t now = first; now == first || now < first + tactical.evasion.reaction_delay; ++now) {
    auto view = f.view(0);
    view.now = now;
    planning::tactical::TacticalInputs in{&view, 100.0f, 100.0f, f.route(0), {}, threat, &f.scratch};
    Frame frame;
    // The fight's claim of this tick: forward and a held trigger.
    ASSERT_TRUE(frame.frame.claim_movement(BotCommandAuthority::TacticalCombat, ai::kTranslationForward));
    ASSERT_TRUE(frame.frame.claim_trigger(BotCommandAuthority::TacticalCombat, ai::kPrimaryHoldPlasma));
    const auto claimed = planning::tactical::claim_tactical(frame.frame, director, pilot.mission, in, combat);
    ASSERT_TRUE(claimed) << message(claimed.error());
    const auto& c = frame.channels();
    EXPECT_EQ(c.translation_held.authority, BotCommandAuthority::TacticalCombat) << now;
    EXPECT_EQ(c.translation, ai::kTranslationForward) << now;
    EXPECT_EQ(c.primary, ai::kPrimaryHoldPlasma) << now;
    EXPECT_EQ(tactical.evasion.pending_threat, threat.id) << now;
    EXPECT_EQ(tactical.evasion.detection_tick, first) << now;
    EXPECT_EQ(tactical.evasion.dodge_counter, 0u) << now;
  }
  EXPECT_GT(tactical.evasion.reaction_delay, 1u);
}

}  // namespace
}  // namespace bot_combat_claims_test
}  // namespace qorv_runtime
