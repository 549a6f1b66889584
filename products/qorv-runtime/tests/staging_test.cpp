// The ground the combat-feel and wall-impact stagings choose, on small
// purpose-built arenas: the cell rings and the order of the pair directions
// with the signs of their yaws, the level and clear-way rules, the boundary
// wall of each case, the wall run's transform and the reset between runs,
// which refuses before it changes anything.
#include "qorv_runtime/physical_ship_world/staging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_testing/counting_allocator.h"
#include "query_arena_builder.h"

namespace qorv_runtime {
namespace staging_test {
namespace {

namespace staging = physical_ship_world::staging;
using physical_ship_world::PhysicalPlayerShip;
using qorv_host_api::PhysicsTransform;
using query_test::ArenaPlan;
using query_test::PrimitiveSpec;
using query_test::TerrainSpec;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The probe half size of a hull narrow enough that the swept cube clears a
// second support up to 0.5 above the first (the cube's bottom stands at the
// higher top + 3.75 - probe).
constexpr float kProbe = 2.0f;

std::string text(const PhysicalShipWorldUpdateError& error) { return message(error); }

struct BuiltArena {
  explicit BuiltArena(const ArenaPlan& plan)
      : arena(query_test::build_arena(plan)), scratch(query_test::scratch_for(arena)) {}
  qorv_arena_data::PreparedArena arena;
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch scratch;
};

// --- Combat feel ---

// 16 x 16 cells of 8: a deck with its top at 0 over the whole grid. The
// centre cell (8, 8) has its centre at (68, 68).
ArenaPlan open_deck(std::vector<PrimitiveSpec> extra = {}, std::vector<TerrainSpec> terrain = {}) {
  ArenaPlan plan;
  plan.width = 16;
  plan.height = 16;
  plan.tile = 8;
  plan.primitives.push_back({"deck", false, {64, -1, 64}, {64, 1, 64}, {}, 1});
  for (auto& p : extra) plan.primitives.push_back(std::move(p));
  plan.terrain = std::move(terrain);
  return plan;
}

// A flat square of terrain at `millimetres`, centred on (x, z) in metres.
TerrainSpec terrain_square(std::int64_t x, std::int64_t z, std::int64_t half, std::int32_t millimetres) {
  TerrainSpec t;
  t.origin_x = (x - half) * 1000;
  t.origin_z = (z - half) * 1000;
  t.spacing = 2 * half * 1000;
  t.heights = {millimetres, millimetres, millimetres, millimetres};
  return t;
}

// A post of category 2 (not ground, but in the way) on the line from the
// centre cell toward (dx, dz).
PrimitiveSpec post_toward(int dx, int dz) { return {"post", false, {68 + 15 * dx, 2, 68 + 15 * dz}, {2, 2, 2}, {}, 2}; }

TEST(CombatFeelStaging, OpenGroundStagesTheCentreCellWithTheSecondShipThirtyAlongZ) {
  BuiltArena field(open_deck());
  const auto staged = staging::select_combat_feel_staging(field.arena.data, field.scratch, kProbe);
  ASSERT_TRUE(staged) << text(staged.error());
  EXPECT_EQ(staged->first_position, (std::array<float, 3>{68.0f, 3.75f, 68.0f}));
  EXPECT_EQ(staged->second_position, (std::array<float, 3>{68.0f, 3.75f, 98.0f}));
  EXPECT_FLOAT_EQ(staged->first_yaw_degrees, -90.0f);
  EXPECT_FLOAT_EQ(staged->second_yaw_degrees, -180.0f);

  // The first ship stands broadside facing -x, the second faces the first.
  const auto faces = [](float yaw) {
    return physics_frame::local_vector_to_world(staging::yaw_orientation(yaw), {0.0f, 0.0f, 1.0f});
  };
  const auto first = faces(staged->first_yaw_degrees);
  const auto second = faces(staged->second_yaw_degrees);
  EXPECT_NEAR(first[0], -1.0f, 1e-6f);
  EXPECT_NEAR(first[2], 0.0f, 1e-6f);
  EXPECT_NEAR(second[0], 0.0f, 1e-6f);
  EXPECT_NEAR(second[2], -1.0f, 1e-6f);
}

// Blocking the earlier directions picks the later ones, in the order +z,
// +x, -z, -x; negated zero components give the yaws their signs.
TEST(CombatFeelStaging, DirectionsAreTriedInOrderAndTheirYawsKeepTheSignOfZero) {
  struct Case {
    std::vector<std::pair<int, int>> blocked;
    std::array<float, 3> second;
    float first_yaw, second_yaw;
    bool first_negative, second_negative;
  };
  const Case cases[] = {
      {{{0, 1}}, {98.0f, 3.75f, 68.0f}, 0.0f, -90.0f, true, true},
      {{{0, 1}, {1, 0}}, {68.0f, 3.75f, 38.0f}, 90.0f, 0.0f, false, true},
      {{{0, 1}, {1, 0}, {0, -1}}, {38.0f, 3.75f, 68.0f}, -180.0f, 90.0f, true, false},
  };
  for (const Case& c : cases) {
    std::vector<PrimitiveSpec> posts;
    for (const auto& [dx, dz] : c.blocked) posts.push_back(post_toward(dx, dz));
    BuiltArena field(open_deck(posts));
    const auto staged = staging::select_combat_feel_staging(field.arena.data, field.scratch, kProbe);
    ASSERT_TRUE(staged) << text(staged.error());
    SCOPED_TRACE(c.blocked.size());
    EXPECT_EQ(staged->first_position, (std::array<float, 3>{68.0f, 3.75f, 68.0f}));
    EXPECT_EQ(staged->second_position, c.second);
    EXPECT_FLOAT_EQ(staged->first_yaw_degrees, c.first_yaw);
    EXPECT_FLOAT_EQ(staged->second_yaw_degrees, c.second_yaw);
    EXPECT_EQ(std::signbit(staged->first_yaw_degrees), c.first_negative);
    EXPECT_EQ(std::signbit(staged->second_yaw_degrees), c.second_negative);
  }
}

// What makes a direction fail: the second footprint more than 0.5 off level,
// a box of the sweep categories or terrain in the way. What does not: a rise
// within 0.5 (the pair then stands over the higher top) and a box outside
// the sweep categories.
TEST(CombatFeelStaging, TheSecondShipNeedsLevelGroundAndAClearWay) {
  struct Case {
    const char* name;
    std::vector<PrimitiveSpec> extra;
    std::vector<TerrainSpec> terrain;
    std::array<float, 3> second;
    float y;
  };
  const std::vector<Case> cases = {
      {"neighbour 0.6 higher", {}, {terrain_square(68, 98, 10, 600)}, {98.0f, 3.75f, 68.0f}, 3.75f},
      {"neighbour 0.4 higher", {}, {terrain_square(68, 98, 10, 400)}, {68.0f, 4.15f, 98.0f}, 4.15f},
      {"box in the way", {post_toward(0, 1)}, {}, {98.0f, 3.75f, 68.0f}, 3.75f},
      {"box of category 16 in the way",
       {{"glass", false, {68, 2, 83}, {2, 2, 2}, {}, 16}},
       {},
       {68.0f, 3.75f, 98.0f},
       3.75f},
      {"terrain ridge in the way", {}, {terrain_square(68, 83, 2, 3000)}, {98.0f, 3.75f, 68.0f}, 3.75f},
  };
  for (const Case& c : cases) {
    BuiltArena field(open_deck(c.extra, c.terrain));
    const auto staged = staging::select_combat_feel_staging(field.arena.data, field.scratch, kProbe);
    ASSERT_TRUE(staged) << c.name << ": " << text(staged.error());
    EXPECT_EQ(staged->first_position, (std::array<float, 3>{68.0f, c.y, 68.0f})) << c.name;
    EXPECT_EQ(staged->second_position, c.second) << c.name;
  }
}

// A centre cell whose every way out is blocked gives way to the first cell
// of the next ring: the lowest row, then the lowest column.
TEST(CombatFeelStaging, ABlockedCentreGivesWayToTheNextRingInRowOrder) {
  BuiltArena field(open_deck({{"pillar", false, {68, 10, 68}, {3, 10, 3}, {}, 2}}));
  const auto staged = staging::select_combat_feel_staging(field.arena.data, field.scratch, kProbe);
  ASSERT_TRUE(staged) << text(staged.error());
  EXPECT_EQ(staged->first_position, (std::array<float, 3>{60.0f, 3.75f, 60.0f}));
  EXPECT_EQ(staged->second_position, (std::array<float, 3>{60.0f, 3.75f, 90.0f}));
}

TEST(CombatFeelStaging, NoUsableGroundIsAnInvalidPosition) {
  BuiltArena narrow([] {
    ArenaPlan plan = open_deck();
    plan.width = 2;
    plan.primitives = {{"deck", false, {8, -1, 64}, {8, 1, 64}, {}, 1}};
    return plan;
  }());
  BuiltArena field(open_deck());
  // Ground that carries nothing: the deck is not of the support category.
  BuiltArena unsupported([] {
    ArenaPlan plan = open_deck();
    plan.primitives.front().category = 2;
    return plan;
  }());
  struct Case {
    const char* name;
    BuiltArena* arena;
    float probe;
  };
  for (const Case& c : {Case{"grid of width 2", &narrow, kProbe}, Case{"probe 0", &field, 0.0f},
                        Case{"probe not a number", &field, kNaN}, Case{"probe infinite", &field, kInf},
                        Case{"no ground", &unsupported, kProbe}}) {
    const auto staged = staging::select_combat_feel_staging(c.arena->arena.data, c.arena->scratch, c.probe);
    ASSERT_FALSE(staged) << c.name;
    EXPECT_EQ(text(staged.error()), "acceptance relocation position is invalid") << c.name;
  }
}

TEST(CombatFeelStaging, AQueryErrorEndsTheSelectionUnchanged) {
  BuiltArena field(open_deck());
  BuiltArena other(open_deck({post_toward(1, 0)}));
  // A scratch made for another arena fails every query.
  const auto staged = staging::select_combat_feel_staging(field.arena.data, other.scratch, kProbe);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().kind, PhysicalShipWorldUpdateError::Kind::Arena);
  EXPECT_EQ(text(staged.error()), "arena collision query found inconsistent prepared data");
}

TEST(CombatFeelStaging, TheTransformStandsAtRestFacingItsYaw) {
  for (const float yaw : {-180.0f, -90.0f, -0.0f, 0.0f, 90.0f, 37.5f}) {
    const auto pose = staging::combat_feel_transform({68.0f, 3.75f, 98.0f}, yaw);
    ASSERT_TRUE(pose) << yaw;
    EXPECT_EQ(pose->position, (qorv_host_api::PhysicsVector3{68.0f, 3.75f, 98.0f}));
    EXPECT_EQ(pose->linear_velocity, (qorv_host_api::PhysicsVector3{}));
    EXPECT_EQ(pose->orientation.x, 0.0f);
    EXPECT_EQ(pose->orientation.z, 0.0f);
    EXPECT_NEAR(staging::yaw_degrees_of(pose->orientation), yaw, 1e-4f) << yaw;
    const auto forward = physics_frame::local_vector_to_world(pose->orientation, {0.0f, 0.0f, 1.0f});
    EXPECT_NEAR(forward[0], std::sin(yaw * 0.017453292f), 1e-6f) << yaw;
    EXPECT_NEAR(forward[2], std::cos(yaw * 0.017453292f), 1e-6f) << yaw;
  }
  for (const auto& [position, yaw] : {std::pair{std::array<float, 3>{kInf, 0.0f, 0.0f}, 0.0f},
                                      std::pair{std::array<float, 3>{0.0f, kNaN, 0.0f}, 0.0f},
                                      std::pair{std::array<float, 3>{0.0f, 0.0f, 0.0f}, kNaN},
                                      std::pair{std::array<float, 3>{0.0f, 0.0f, 0.0f}, kInf}}) {
    const auto pose = staging::combat_feel_transform(position, yaw);
    ASSERT_FALSE(pose);
    EXPECT_EQ(text(pose.error()), "acceptance relocation position is invalid");
  }
}

TEST(CombatFeelVitality, ShieldNeedsFullArmourAndNoShieldNeedsSomeArmour) {
  struct Case {
    float shield, armor;
    bool accepted;
  };
  for (const Case c :
       {Case{50.0f, 100.0f, true}, Case{0.0f, 40.0f, true}, Case{100.0f, 100.0f, true}, Case{0.1f, 100.0f, true},
        Case{0.0f, 0.1f, true}, Case{50.0f, 99.5f, false}, Case{0.0f, 0.0f, false}, Case{101.0f, 100.0f, false},
        Case{0.0f, 100.5f, false}, Case{-1.0f, 100.0f, false}, Case{kNaN, 100.0f, false}, Case{0.0f, kInf, false}}) {
    const auto vitality = staging::combat_feel_vitality(c.shield, c.armor);
    ASSERT_EQ(vitality.has_value(), c.accepted) << c.shield << " " << c.armor;
    if (c.accepted) {
      // Exactly as asked: 100 - (100 - 0.1) would not give 0.1 back.
      EXPECT_EQ(*vitality, (staging::CombatFeelVitality{c.shield, c.armor}));
    } else {
      EXPECT_EQ(text(vitality.error()), "guided acceptance requires two active opposing ships");
    }
  }
}

// --- Wall impact ---

// 24 x 24 cells of 8 (192 x 192): a deck with its top at 0 and one boundary
// body 20 high from its centre on each side.
std::vector<PrimitiveSpec> boundary_walls() {
  return {
      {"gen-boundary-north-0/body", false, {96, 20, 2}, {96, 20, 2}, {}, 15},
      {"gen-boundary-south-0/body", false, {96, 20, 190}, {96, 20, 2}, {}, 15},
      {"gen-boundary-west-0/body", false, {2, 20, 96}, {2, 20, 92}, {}, 15},
      {"gen-boundary-east-0/body", false, {190, 20, 96}, {2, 20, 92}, {}, 15},
  };
}

ArenaPlan walled(std::vector<PrimitiveSpec> before, std::vector<PrimitiveSpec> walls = boundary_walls(),
                 std::uint32_t deck_category = 1) {
  ArenaPlan plan;
  plan.width = 24;
  plan.height = 24;
  plan.tile = 8;
  plan.primitives = std::move(before);
  plan.primitives.push_back({"deck", false, {96, -1, 96}, {96, 1, 96}, {}, deck_category});
  for (auto& w : walls) plan.primitives.push_back(std::move(w));
  return plan;
}

std::uint32_t index_of(const qorv_arena_data::PreparedArena& arena, const std::string& id) {
  for (const auto& box : arena.data.collision_boxes) {
    if (box.id == id) return box.index;
  }
  ADD_FAILURE() << "no box " << id;
  return 0;
}

TEST(WallImpactStaging, TheSouthWallIsMetHeadOnFromItsFixedLine) {
  BuiltArena field(walled({}));
  const auto wall = staging::select_wall_impact_staging(field.arena.data, field.scratch, true);
  ASSERT_TRUE(wall) << text(wall.error());
  const std::uint32_t south = index_of(field.arena, "gen-boundary-south-0/body");
  EXPECT_EQ(wall->box_index, south);
  EXPECT_EQ(wall->chunk_index, field.arena.data.spatial.collision_owner_chunk_index(south));
  EXPECT_EQ(wall->direction, (std::array<float, 2>{0.0f, -1.0f}));
  EXPECT_EQ(wall->anchor, (std::array<float, 2>{147.08284f, 188.0f}));
  EXPECT_EQ(wall->yaw_degrees, 0.0f);
  EXPECT_EQ(wall->top, 0.0f);
  EXPECT_TRUE(wall->south_wall_case);
}

// The straight case: the east body has the smallest id; it is thin along x
// and stands east of the centre, so the ship comes from the west facing +x.
TEST(WallImpactStaging, TheStraightCaseMeetsTheSmallestBoundaryIdFromTheCentreSide) {
  BuiltArena field(walled({}));
  const auto wall = staging::select_wall_impact_staging(field.arena.data, field.scratch, false);
  ASSERT_TRUE(wall) << text(wall.error());
  EXPECT_EQ(wall->box_index, index_of(field.arena, "gen-boundary-east-0/body"));
  EXPECT_EQ(wall->direction, (std::array<float, 2>{-1.0f, 0.0f}));
  EXPECT_EQ(wall->anchor, (std::array<float, 2>{188.0f, 96.0f}));
  EXPECT_FLOAT_EQ(wall->yaw_degrees, 90.0f);
  EXPECT_FALSE(wall->south_wall_case);

  const auto pose = staging::wall_impact_transform(*wall, 20.0f, 12.0f);
  ASSERT_TRUE(pose) << text(pose.error());
  EXPECT_EQ(pose->position, (qorv_host_api::PhysicsVector3{168.0f, 3.75f, 96.0f}));
  EXPECT_EQ(pose->linear_velocity, (qorv_host_api::PhysicsVector3{12.0f, 0.0f, 0.0f}));
  const auto forward = physics_frame::local_vector_to_world(pose->orientation, {0.0f, 0.0f, 1.0f});
  EXPECT_NEAR(forward[0], 1.0f, 1e-6f);
  const auto motion = staging::wall_impact_motion(*pose);
  ASSERT_TRUE(motion);
  EXPECT_EQ(motion->forward_speed, 12.0f);
  EXPECT_FLOAT_EQ(motion->yaw_degrees, 90.0f);
}

// Which bodies the straight case may take: a boundary box named
// "gen-boundary-...-/body" at least 10 half high; of those the smallest id in
// byte order, whatever the table order.
TEST(WallImpactStaging, OnlyTallBoundaryBoxesCountAndTheSmallestIdWins) {
  const auto wall_named = [](const char* id, std::int64_t half_height = 20, std::uint32_t category = 15,
                             bool ramp = false) {
    return PrimitiveSpec{id, ramp, {2, half_height, 96}, {2, half_height, 40}, {ramp ? 1 : 0, 0}, category};
  };
  struct Case {
    const char* name;
    std::vector<PrimitiveSpec> before;
    std::vector<PrimitiveSpec> walls;
    const char* chosen;
  };
  const std::vector<Case> cases = {
      {"a smaller id", {wall_named("gen-boundary-a-0/body")}, boundary_walls(), "gen-boundary-a-0/body"},
      {"half height 9", {wall_named("gen-boundary-a-0/body", 9)}, boundary_walls(), "gen-boundary-east-0/body"},
      {"a ramp", {wall_named("gen-boundary-a-0/body", 20, 15, true)}, boundary_walls(), "gen-boundary-east-0/body"},
      {"no boundary bit", {wall_named("gen-boundary-a-0/body", 20, 7)}, boundary_walls(), "gen-boundary-east-0/body"},
      {"not a body", {wall_named("gen-boundary-a-0/cap")}, boundary_walls(), "gen-boundary-east-0/body"},
      {"not generated", {wall_named("boundary-a-0/body")}, boundary_walls(), "gen-boundary-east-0/body"},
      {"index 1 listed first", {wall_named("gen-boundary-east-1/body")}, boundary_walls(), "gen-boundary-east-0/body"},
      {"index 1 listed last",
       {},
       {boundary_walls()[3], wall_named("gen-boundary-east-1/body")},
       "gen-boundary-east-0/body"},
  };
  for (const Case& c : cases) {
    BuiltArena field(walled(c.before, c.walls));
    const auto wall = staging::select_wall_impact_staging(field.arena.data, field.scratch, false);
    ASSERT_TRUE(wall) << c.name << ": " << text(wall.error());
    EXPECT_EQ(field.arena.data.collision_boxes[wall->box_index].id, c.chosen) << c.name;
  }
}

TEST(WallImpactStaging, AWallWithoutGroundOrOwnerInFrontIsAnInvalidPosition) {
  BuiltArena no_walls(walled({}, {}));
  BuiltArena south_only_ramp(walled({}, {{"gen-boundary-south-0/body", true, {96, 20, 190}, {96, 20, 2}, {0, 1}, 15}}));
  BuiltArena no_ground(walled({}, boundary_walls(), 2));
  BuiltArena field(walled({}));
  // The same arena with no chunk owning any box.
  qorv_arena_data::PreparedArenaData unowned = field.arena.data;
  for (auto& chunk : unowned.spatial.chunks) chunk.owned_collision_box_index_count = 0;
  struct Case {
    const char* name;
    const qorv_arena_data::PreparedArenaData* arena;
    qorv_arena_data::collision_query::ArenaCollisionQueryScratch* scratch;
    bool south;
  };
  for (const Case& c : {Case{"no boundary body", &no_walls.arena.data, &no_walls.scratch, false},
                        Case{"no south wall", &no_walls.arena.data, &no_walls.scratch, true},
                        Case{"south wall a ramp", &south_only_ramp.arena.data, &south_only_ramp.scratch, true},
                        Case{"no ground in front", &no_ground.arena.data, &no_ground.scratch, false},
                        Case{"no owning chunk", &unowned, &field.scratch, true}}) {
    const auto wall = staging::select_wall_impact_staging(*c.arena, *c.scratch, c.south);
    ASSERT_FALSE(wall) << c.name;
    EXPECT_EQ(text(wall.error()), "acceptance relocation position is invalid") << c.name;
  }
  BuiltArena other(open_deck());
  const auto wall = staging::select_wall_impact_staging(field.arena.data, other.scratch, false);
  ASSERT_FALSE(wall);
  EXPECT_EQ(text(wall.error()), "arena collision query found inconsistent prepared data");
}

TEST(WallImpactStaging, TheRunStartsAtTheDistanceMovingTowardTheWall) {
  staging::WallImpactStaging south;
  south.direction = {0.0f, -1.0f};
  south.anchor = {147.08284f, 188.0f};
  south.top = 1.5f;
  const auto pose = staging::wall_impact_transform(south, 20.0f, 12.0f);
  ASSERT_TRUE(pose) << text(pose.error());
  EXPECT_EQ(pose->position, (qorv_host_api::PhysicsVector3{147.08284f, 1.5f + 3.75f, 168.0f}));
  EXPECT_EQ(pose->linear_velocity.z, 12.0f);
  EXPECT_EQ(pose->linear_velocity.x, 0.0f);
  EXPECT_EQ(pose->orientation, (qorv_host_api::PhysicsOrientation{1.0f, 0.0f, 0.0f, 0.0f}));

  const auto at_rest = staging::wall_impact_transform(south, 0.0f, 0.0f);
  ASSERT_TRUE(at_rest);
  EXPECT_EQ(at_rest->position.z, 188.0f);

  struct Case {
    float distance, speed;
  };
  for (const Case c :
       {Case{20.0f, -12.0f}, Case{kNaN, 12.0f}, Case{kInf, 12.0f}, Case{20.0f, kInf}, Case{20.0f, kNaN}}) {
    const auto refused = staging::wall_impact_transform(south, c.distance, c.speed);
    ASSERT_FALSE(refused) << c.distance << " " << c.speed;
    EXPECT_EQ(text(refused.error()), "acceptance relocation position is invalid");
  }
  // Finite inputs whose position overflows.
  south.anchor[1] = 3e38f;
  const auto overflowed = staging::wall_impact_transform(south, -1e38f, 12.0f);
  ASSERT_FALSE(overflowed);
  EXPECT_EQ(text(overflowed.error()), "acceptance relocation position is invalid");
}

// The whole combat-feel search (every ring of a grid with ground only in one
// terrain patch) and a wall choice run on the scratch they are lent.
TEST(StagingSearch, AllocatesNothing) {
  BuiltArena unsupported([] {
    ArenaPlan plan = open_deck({}, {terrain_square(68, 98, 10, 600)});
    plan.primitives.front().category = 2;
    return plan;
  }());
  BuiltArena walls(walled({}));
  const std::uint64_t before = qorv_testing::allocation_count();
  const auto staged = staging::select_combat_feel_staging(unsupported.arena.data, unsupported.scratch, kProbe);
  const auto wall = staging::select_wall_impact_staging(walls.arena.data, walls.scratch, false);
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_FALSE(staged);
  EXPECT_TRUE(wall);
}

// --- The reset between wall runs ---

// A ship in the middle of a run: moving, boosting, lifted, tilted, airborne
// and hit.
PhysicalPlayerShip ship_mid_run() {
  PhysicalPlayerShip ship;
  ship.transform.position = {10.0f, 9.0f, 20.0f};
  ship.transform.linear_velocity = {-3.0f, 1.0f, 4.0f};
  ship.flight.local_lateral_velocity = 2.0f;
  ship.flight.local_forward_velocity = 40.0f;
  ship.flight.yaw_degrees = 725.0f;
  ship.flight.yaw_velocity_degrees_per_second = 30.0f;
  ship.flight.boost_elapsed_seconds = 0.5f;
  ship.flight.post_boost_velocity = 8.0f;
  ship.flight.boost_active = true;
  ship.flight.boost_input_armed = true;
  ship.hover.retained_support_top = 2.0f;
  ship.hover.manual_lift_offset = 3.0f;
  ship.hover.glidable_support_step_count = 4;
  ship.hover.surface_airborne = true;
  ship.hover.surface_airborne_elapsed = 0.25f;
  ship.surface_attitude.pitch_radians = 0.1f;
  ship.surface_attitude.roll_velocity_radians_per_second = 0.2f;
  ship.surface_attitude.influence_active = true;
  ship.manual_lift_delivered = true;
  ship.transform_changed = true;
  ship.static_damage_cooldown_remaining = 0.4f;
  ship.shield = 30.0f;
  ship.armor = 90.0f;
  ship.active = false;
  return ship;
}

TEST(WallImpactReset, TheShipStartsTheRunAtRestButForItsSpeedTowardTheWall) {
  staging::WallImpactStaging east;
  east.direction = {-1.0f, 0.0f};
  east.anchor = {188.0f, 96.0f};
  east.yaw_degrees = 90.0f;
  const auto pose = staging::wall_impact_transform(east, 20.0f, 12.0f);
  ASSERT_TRUE(pose);
  for (const bool clear : {false, true}) {
    for (const bool armed : {false, true}) {
      PhysicalPlayerShip ship = ship_mid_run();
      ASSERT_TRUE(staging::reset_wall_impact_ship(ship, *pose, clear, armed));
      EXPECT_EQ(ship.transform.position, pose->position);
      EXPECT_EQ(ship.transform.linear_velocity, pose->linear_velocity);
      qorv_simulation::ShipFlightState flight;
      flight.local_forward_velocity = 12.0f;
      flight.yaw_degrees = staging::yaw_degrees_of(pose->orientation);
      flight.boost_input_armed = armed;
      EXPECT_EQ(ship.flight, flight);
      EXPECT_NEAR(ship.flight.yaw_degrees, 90.0f, 1e-4f);
      EXPECT_FALSE(ship.hover.retained_support_top.has_value());
      EXPECT_EQ(ship.hover.manual_lift_offset, 0.0f);
      EXPECT_EQ(ship.hover.glidable_support_step_count, 0u);
      EXPECT_FALSE(ship.hover.surface_airborne);
      EXPECT_EQ(ship.hover.surface_airborne_elapsed, 0.0f);
      EXPECT_EQ(ship.surface_attitude.pitch_radians, 0.0f);
      EXPECT_EQ(ship.surface_attitude.roll_velocity_radians_per_second, 0.0f);
      EXPECT_FALSE(ship.surface_attitude.influence_active);
      EXPECT_FALSE(ship.manual_lift_delivered);
      EXPECT_FALSE(ship.transform_changed);
      EXPECT_EQ(ship.static_damage_cooldown_remaining, clear ? 0.0f : 0.4f);
      // Out of play it stays; vitality is not the reset's business.
      EXPECT_FALSE(ship.active);
      EXPECT_EQ(ship.shield, 30.0f);
      EXPECT_EQ(ship.armor, 90.0f);
    }
  }
}

// A transform whose yaw or speed cannot be read is refused before anything
// is stored: the ship keeps its old transform and all the rest.
TEST(WallImpactReset, ARefusedResetChangesNothing) {
  PhysicsTransform no_yaw;
  no_yaw.orientation = {kNaN, 0.0f, 0.0f, 0.0f};
  PhysicsTransform runaway;
  runaway.position = {100.0f, 3.75f, 100.0f};
  runaway.linear_velocity = {kInf, 0.0f, 0.0f};
  struct Case {
    PhysicsTransform transform;
    const char* error;
  };
  for (const Case& c :
       {Case{no_yaw, "yaw_degrees must be finite"}, Case{runaway, "solid impact velocity must be finite"}}) {
    PhysicalPlayerShip ship = ship_mid_run();
    const PhysicalPlayerShip before = ship;
    const auto reset = staging::reset_wall_impact_ship(ship, c.transform, true, true);
    ASSERT_FALSE(reset) << c.error;
    EXPECT_EQ(text(reset.error()), c.error);
    EXPECT_EQ(ship.transform.position, before.transform.position) << c.error;
    EXPECT_EQ(ship.transform.orientation, before.transform.orientation) << c.error;
    EXPECT_EQ(ship.transform.linear_velocity, before.transform.linear_velocity) << c.error;
    EXPECT_EQ(ship.flight, before.flight) << c.error;
    EXPECT_EQ(ship.hover.retained_support_top, before.hover.retained_support_top) << c.error;
    EXPECT_EQ(ship.surface_attitude.pitch_radians, before.surface_attitude.pitch_radians) << c.error;
    EXPECT_EQ(ship.static_damage_cooldown_remaining, before.static_damage_cooldown_remaining) << c.error;
    EXPECT_EQ(ship.manual_lift_delivered, before.manual_lift_delivered) << c.error;
    EXPECT_EQ(ship.transform_changed, before.transform_changed) << c.error;
  }
}

}  // namespace
}  // namespace staging_test
}  // namespace qorv_runtime
