// The cosmetic debris world of network play: its build on a recording host
// (families, identifiers, groups, masks, activity, capacity), its triggers
// and fixed step (refusals, the accumulator, settling and slot lifetimes),
// and the world presentation's update over it on the real host physics
// world: built once per arena, fallen back and not retried, torn down when
// not wanted, a wreck thrown by an elimination that comes to rest, and a
// warm frame that allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/world/cosmetic_physics.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_testing/counting_allocator.h"
#include "world/scripted_world.h"

namespace qorv_game_product {
namespace cosmetic_physics_test {
namespace {

using qorv_host_api::HostPhysicsError;
using qorv_runtime::PhysicalArenaMaterializationError;
using qorv_runtime::testing::FakePhysicsHost;
using qorv_runtime::testing::PhysicsCall;
using qorv_runtime::testing::PhysicsCallKind;
using world::RenderedCosmeticDestructionPhysics;
using MaterializationKind = PhysicalArenaMaterializationError::Kind;
namespace body_plan = qorv_runtime::physical_ship_world::body_plan;

const qorv_arena_data::PreparedArena& arena() { return qorv_runtime::testing::rift_crucible(); }
const vevo_daza_dove::PreparedShip& ship() { return qorv_runtime::testing::default_ship(); }

// Folds every failed build into a null pointer and drops both the error and the created flag, so
// callers only assert the pointer. Tests that care about the refusal itself call build directly.
std::unique_ptr<RenderedCosmeticDestructionPhysics> built(FakePhysicsHost& host,
                                                          const qorv_arena_data::PreparedArena& a = arena()) {
  bool created = false;
  auto world = RenderedCosmeticDestructionPhysics::build(host, a, &ship(), created);
  if (!world) return nullptr;
  return std::move(*world);
}

// The default arena with `extra` more tower products, copies of its one
// product with debris, each mounted on a socket of its own.
qorv_arena_data::PreparedArena with_debris_towers(std::size_t extra) {
  qorv_arena_data::PreparedArena copy = arena();
  auto& data = copy.data;
  const auto source = std::find_if(data.infrastructure_products.begin(), data.infrastructure_products.end(),
                                   [](const auto& p) { return p.destruction && !p.destruction->components.empty(); });
  // Copied by value because the push_back below can reallocate the product vector, which would
  // leave the iterator dangling.
  const auto product = *source;
  std::size_t socket = 0;
  for (std::size_t i = 0; i < extra; ++i) {
    auto added = product;
    // The new index equals the position the copy is about to take in the vector, so a socket that
    // names this index finds the copy when the index is used as a subscript.
    added.index = static_cast<std::uint32_t>(data.infrastructure_products.size());
    data.infrastructure_products.push_back(added);
    while (!(data.sockets[socket].deployment_assembly_index == product.index)) ++socket;
    // The socket is taken over from the original product, not added, so each copy costs the
    // original one socket. The increment moves past it, which keeps the next copy off the same
    // socket. The arena must have at least `extra` sockets of the original product, as the search
    // has no end check.
    data.sockets[socket++].deployment_assembly_index = added.index;
  }
  return copy;
}

// The sockets of the default arena that carry the product with debris.
std::vector<std::uint32_t> tower_sockets() {
  std::vector<std::uint32_t> out;
  const auto& data = arena().data;
  for (const auto& socket : data.sockets) {
    // The assembly index is optional, and an empty socket must be skipped before the dereference
    // below.
    if (!socket.deployment_assembly_index) continue;
    const auto& product = data.infrastructure_products[*socket.deployment_assembly_index];
    if (product.destruction && !product.destruction->components.empty()) out.push_back(socket.index);
  }
  return out;
}

// Counts over the host's recorded calls, so the result covers what was logged since the last
// clear_calls. It serves conditions that look at a call's fields, where host.count only takes a
// kind.
std::size_t count_if(const FakePhysicsHost& host, const std::function<bool(const PhysicsCall&)>& test) {
  return static_cast<std::size_t>(std::count_if(host.calls().begin(), host.calls().end(), test));
}

// ---------------------------------------------------------------------------
// Building

TEST(CosmeticWorldBuild, FillsTheFamiliesInOrderWithTheirIdentifiersGroupsMasksAndActivity) {
  FakePhysicsHost host;
  const auto world = built(host);
  ASSERT_TRUE(world);
  const auto& calls = host.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].kind, PhysicsCallKind::CreateWorld);
  EXPECT_EQ(calls[0].vector.y, -10.5f);

  // The static compounds from 49 on (mask 454 holds every debris group),
  // the terrain right after them on the same counter (mask 452).
  const std::size_t compounds = world->static_compounds.size();
  const std::size_t terrain = arena().data.terrain_products.size();
  ASSERT_GT(compounds, 0u);
  ASSERT_GT(terrain, 0u);
  EXPECT_EQ(world->terrain_bodies, terrain);
  for (std::size_t i = 0; i < compounds; ++i) {
    // Call 0 made the world, so the static bodies start at call 1. The kind is asserted, not
    // expected, because the fields checked after it belong to a body creation.
    const PhysicsCall& c = calls[1 + i];
    ASSERT_EQ(c.kind, PhysicsCallKind::CreateBody) << i;
    EXPECT_EQ(c.id, 49 + i);
    EXPECT_EQ(c.group, 1u);
    EXPECT_EQ(c.mask, 454u);
    EXPECT_EQ(c.mass, 0.0f);
    EXPECT_LE(c.shapes.size(), 8u);
  }
  for (std::size_t i = 0; i < terrain; ++i) {
    const PhysicsCall& c = calls[1 + compounds + i];
    ASSERT_EQ(c.kind, PhysicsCallKind::CreateHeightfield);
    // With 3 compounds, for example, they take 49 to 51 and the first terrain body takes 52, so
    // adding a compound shifts every terrain identifier.
    EXPECT_EQ(c.id, 49 + compounds + i);
    EXPECT_EQ(c.group, 8u);
    EXPECT_EQ(c.mask, 452u);
  }
  // 454 is 256 + 128 + 64 + 4 + 2 and 452 is the same sum without the 2, so both contain all three
  // debris bits. Comparing the masked value with the whole group proves the bit is set.
  for (const std::uint32_t group : {0x40u, 0x80u, 0x100u}) {
    EXPECT_EQ(454u & group, group) << "the floor keeps debris group " << group;
    EXPECT_EQ(452u & group, group) << "the ground keeps debris group " << group;
  }

  // Then the pools, each body created and at once switched off, in the
  // order towers, deployables, wrecks, components.
  struct Family {
    std::uint32_t first, count, group;
  };
  // The rows follow the order of creation, not of identifiers. By number the ranges are 429 to
  // 440, 465 to 512, 513 to 528 and 529 to 636, so components, wrecks and deployables lie end to
  // end. Growing one of the first two would run into its neighbour.
  const Family families[] = {{429, 12, 0x40}, {529, 108, 0x100}, {513, 16, 0x80}, {465, 48, 0x80}};
  std::size_t at = 1 + compounds + terrain;
  for (const Family& f : families) {
    // Each body accounts for two calls, its creation and its switch-off, hence the stride of 2.
    // The 184 bodies of the four families make 368 calls.
    for (std::uint32_t i = 0; i < f.count; ++i, at += 2) {
      ASSERT_LT(at + 1, calls.size());
      const PhysicsCall& body = calls[at];
      ASSERT_EQ(body.kind, PhysicsCallKind::CreateBody) << f.first;
      EXPECT_EQ(body.id, f.first + i);
      EXPECT_EQ(body.group, f.group) << body.id;
      // 9 is 1 + 8, the static compounds' group and the terrain's group. It holds none of the
      // debris bits 0x40, 0x80 and 0x100, so no piece lists other debris in its mask.
      EXPECT_EQ(body.mask, 9u) << body.id;
      EXPECT_FALSE(body.kinematic) << body.id;
      const PhysicsCall& off = calls[at + 1];
      EXPECT_EQ(off.kind, PhysicsCallKind::SetActive);
      EXPECT_EQ(off.id, body.id);
      EXPECT_FALSE(off.active);
      // Only wrecks and towers have their mass and damping pinned here. A tower's pieces differ in
      // mass, so any of the three values passes.
      if (f.first == 513) {
        EXPECT_EQ(body.mass, 109.0f);
        EXPECT_EQ(body.linear_damping, 0.3f);
        EXPECT_EQ(body.angular_damping, 0.3f);
      } else if (f.first == 429) {
        EXPECT_TRUE(body.mass == 4.0f || body.mass == 9.0f || body.mass == 18.0f) << body.mass;
        EXPECT_EQ(body.linear_damping, 0.9f);
        EXPECT_EQ(body.angular_damping, 0.8f);
      }
    }
  }
  // The cursor has stepped over the world, the static bodies and every pool pair, so equality with
  // the log's size rules out any extra call.
  EXPECT_EQ(at, calls.size()) << "nothing after the component bodies";
}

TEST(CosmeticWorldBuild, RefusesWhatDoesNotFitItsFamilies) {
  struct Row {
    const char* name;
    qorv_arena_data::PreparedArena arena;
    std::optional<MaterializationKind> error;
    std::size_t tower_bodies = 0;
  };
  // The argument counts added products, so 2 gives three towers with debris and 3 gives four.
  // Eighteen bodies are six groups of three pieces: four groups for the first tower and one for
  // each of the two others.
  const Row rows[] = {
      // Four groups of the first tower's eleven sockets, one of each other's.
      {"three towers carry debris", with_debris_towers(2), std::nullopt, 18},
      {"a fourth tower carries debris", with_debris_towers(3), MaterializationKind::Capacity},
      {"static compounds and terrain past identifier 256",
       qorv_runtime::testing::generated_arena("arena-capacity"), MaterializationKind::Capacity},
  };
  for (const Row& row : rows) {
    FakePhysicsHost host;
    bool created = false;
    const auto world = RenderedCosmeticDestructionPhysics::build(host, row.arena, &ship(), created);
    // The flag is true even for the refused rows, because capacity is found exceeded only after
    // the host made its world. A caller must read it on failure to know whether there is a world
    // to destroy.
    EXPECT_TRUE(created) << row.name;
    if (!row.error) {
      ASSERT_TRUE(world) << row.name << ": " << qorv_runtime::message(world.error());
      EXPECT_EQ((*world)->pools.tower.bodies.size(), row.tower_bodies) << row.name;
      // Eighteen bodies from 429 on end at 446, still below the component family that starts at
      // 465.
      EXPECT_EQ((*world)->pools.tower.bodies.back().body_id, 429 + row.tower_bodies - 1) << row.name;
      continue;
    }
    ASSERT_FALSE(world) << row.name;
    EXPECT_EQ(world.error().kind, *row.error) << row.name;
    EXPECT_EQ(qorv_runtime::message(world.error()), "compiled arena exceeds the fixed native physics body capacity");
  }

  // A host that refuses the world: nothing was created to destroy.
  FakePhysicsHost refusing;
  refusing.refuse(PhysicsCallKind::CreateWorld, 1);
  // Starts as true so that the false expected below can only come from build writing the flag.
  bool created = true;
  const auto world = RenderedCosmeticDestructionPhysics::build(refusing, arena(), &ship(), created);
  ASSERT_FALSE(world);
  EXPECT_FALSE(created);
  EXPECT_EQ(qorv_runtime::message(world.error()), "native host rejected a compiled arena physics body");
}

// Kind-7 shapes are accepted only as a body of at least two, all of kind 7.
TEST(CosmeticWorldBuild, HullCornerShapesStandOnlyInBodiesOfTheirOwn) {
  using qorv_host_api::PhysicsShape;
  const PhysicsShape corner{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, PhysicsShape::kHullCorners};
  const PhysicsShape box{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, PhysicsShape::kBox};
  struct Row {
    std::vector<PhysicsShape> shapes;
    bool accepted;
  };
  // The last row shows that the rule leaves bodies without corner shapes alone; the two middle
  // rows fail for different reasons, one for being single and one for being mixed.
  const Row rows[] = {{{corner, corner}, true}, {{corner}, false}, {{corner, box}, false}, {{box, box}, true}};
  for (const Row& row : rows) {
    EXPECT_EQ(qorv_runtime::physical_ship_world::hull_corner_rule(row.shapes), row.accepted) << row.shapes.size();
  }
}

// ---------------------------------------------------------------------------
// Triggers and the fixed step

TEST(CosmeticWorldTriggers, AFifthTowerIsRefusedAndCountedWhileFourSlotsFly) {
  FakePhysicsHost host;
  auto world = built(host);
  ASSERT_TRUE(world);
  const auto sockets = tower_sockets();
  ASSERT_GE(sockets.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(world->trigger_tower(host, arena(), sockets[i]));
  const std::size_t placed = host.count(PhysicsCallKind::SetTransform);
  // Four towers of three pieces each, one transform per piece, which uses up the twelve tower
  // bodies of the default arena.
  EXPECT_EQ(placed, 12u);
  // A full pool is reported as success and only shows in dropped_spawns. A false return would mean
  // a real error, so callers can tell lost debris from a broken world.
  ASSERT_TRUE(world->trigger_tower(host, arena(), sockets[4]));
  EXPECT_EQ(host.count(PhysicsCallKind::SetTransform), placed) << "the fifth tower throws nothing";
  EXPECT_EQ(world->pools.tower.dropped_spawns, 1u);

  std::vector<world::AuthorityDebrisBody> towers, deployables, components, wrecks;
  world->read_debris(towers, deployables, components, wrecks);
  ASSERT_EQ(towers.size(), 12u);
  EXPECT_EQ(towers[0].body, 429u);
  EXPECT_EQ(towers[0].socket, sockets[0]);
  // No step has run since the triggers, so this is the full lifetime a tower slot starts with.
  EXPECT_EQ(towers[0].lifetime, 216u);

  // With a slot free, a socket without a product is an error (the world
  // then ends).
  FakePhysicsHost fresh_host;
  // A second world is needed because all four slots of the first are taken, and a trigger there is
  // dropped with success.
  auto fresh = built(fresh_host);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->trigger_tower(fresh_host, arena(), 16));
}

TEST(CosmeticWorldTriggers, ADeployableIsThrownOnceWhileItsSlotLives) {
  FakePhysicsHost host;
  auto world = built(host);
  ASSERT_TRUE(world);
  world::StrategicExplosion e;
  e.deployable_id = 77;
  e.deployable_pose = {120'000, 0, 28'000, 30'000};
  e.deployable_team = 1;
  ASSERT_TRUE(world->trigger_deployable(host, e));
  // The identical explosion comes again while the first slot is alive and must not throw again.
  // Changing nothing but the id, as done below, is enough to get a new throw.
  ASSERT_TRUE(world->trigger_deployable(host, e));
  EXPECT_EQ(host.count(PhysicsCallKind::SetTransform), 3u) << "one throw of three pieces";
  e.deployable_id = 78;
  ASSERT_TRUE(world->trigger_deployable(host, e));
  EXPECT_EQ(host.count(PhysicsCallKind::SetTransform), 6u);

  // The pieces stay awake for their slot's 150 steps, then go off.
  host.clear_calls();
  // Each delta is exactly one fixed step long, so 149 calls run 149 steps and leave a lifetime of
  // 150 - 149 = 1.
  for (int step = 0; step < 149; ++step) ASSERT_TRUE(world->step(host, 1.0f / 60.0f));
  // Building already logged one switch-off per body, so this zero holds only because the log was
  // cleared before the loop.
  EXPECT_EQ(host.count(PhysicsCallKind::SetActive), 0u);
  std::vector<world::AuthorityDebrisBody> towers, deployables, components, wrecks;
  world->read_debris(towers, deployables, components, wrecks);
  ASSERT_EQ(deployables.size(), 6u);
  EXPECT_EQ(deployables[0].lifetime, 1u);
  ASSERT_TRUE(world->step(host, 1.0f / 60.0f));
  // Both deployables were thrown before any step ran, so their slots expire on the same step and
  // switch off two times three pieces.
  EXPECT_EQ(host.count(PhysicsCallKind::SetActive), 6u);
  world->read_debris(towers, deployables, components, wrecks);
  EXPECT_TRUE(deployables.empty());
}

TEST(CosmeticWorldStep, RunsFixedStepsFromACappedAccumulator) {
  struct Row {
    const char* name;
    std::vector<float> deltas;
    std::size_t steps;
    float carried;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A 0.2 s frame would be twelve steps of 1/60 s; the cap runs four and discards the rest instead
  // of carrying it over. Two frames of 0.01 s reach 0.02 s, which pays for one step and leaves
  // about 0.0033 s. In the last row the NaN and the negative delta must leave the earlier 0.01 s
  // untouched.
  const Row rows[] = {
      {"a 0.2 s frame: four steps, nothing carried", {0.2f}, 4, 0.0f},
      {"a 0.01 s frame: none, 0.01 carried", {0.01f}, 0, 0.01f},
      {"two 0.01 s frames: one step", {0.01f, 0.01f}, 1, 0.02f - 1.0f / 60.0f},
      {"a non-finite or negative delta adds nothing", {0.01f, nan, -1.0f}, 0, 0.01f},
  };
  for (const Row& row : rows) {
    FakePhysicsHost host;
    auto world = built(host);
    ASSERT_TRUE(world);
    host.clear_calls();
    for (const float d : row.deltas) ASSERT_TRUE(world->step(host, d)) << row.name;
    EXPECT_EQ(host.count(PhysicsCallKind::Step), row.steps) << row.name;
    EXPECT_NEAR(world->accumulator, row.carried, 1e-6f) << row.name;
    for (const PhysicsCall& c : host.calls()) {
      if (c.kind == PhysicsCallKind::Step) {
        EXPECT_EQ(c.time_step, 1.0f / 60.0f);
      }
    }
  }
}

// A tower piece that reports rest sleeps after 12 steps at rest; one that
// never rests sleeps at 102 steps, before its slot's 216 run out.
TEST(CosmeticWorldStep, TowerPiecesSettleAtRestOrByAge) {
  for (const bool resting : {true, false}) {
    FakePhysicsHost host;
    auto world = built(host);
    ASSERT_TRUE(world);
    ASSERT_TRUE(world->trigger_tower(host, arena(), tower_sockets()[0]));
    // Plays the part of the simulation: on each host step it reports the three pieces of the first
    // tower slot, either motionless or moving at 5 units, so the test alone decides whether they
    // count as resting.
    host.during_step = [&](qorv_host_api::PhysicsEventSink& sink) {
      for (std::uint32_t id = 429; id < 432; ++id) {
        qorv_host_api::PhysicsBodyUpdate u;
        u.id = id;
        u.position = {0.0f, 1.0f, 0.0f};
        u.linear_velocity = resting ? qorv_host_api::PhysicsVector3{0.0f, 0.0f, 0.0f}
                                    : qorv_host_api::PhysicsVector3{0.0f, 5.0f, 0.0f};
        sink.body_updated(u);
      }
    };
    host.clear_calls();
    std::optional<int> slept;
    // The limit of 120 lies above the 102 steps of settling by age and below the slot's 216, so
    // the switch-offs counted here cannot come from the slot expiring.
    for (int step = 1; step <= 120 && !slept; ++step) {
      ASSERT_TRUE(world->step(host, 1.0f / 60.0f));
      if (count_if(host, [](const PhysicsCall& c) { return c.kind == PhysicsCallKind::SetActive && !c.active; }) ==
          3) {
        slept = step;
      }
    }
    ASSERT_TRUE(slept) << resting;
    // The first step's report arrives during its host step; rest counts
    // from the next lifetime stage on.
    EXPECT_EQ(*slept, resting ? 13 : 102) << resting;
    std::vector<world::AuthorityDebrisBody> towers, deployables, components, wrecks;
    world->read_debris(towers, deployables, components, wrecks);
    ASSERT_EQ(towers.size(), 3u) << "asleep, still in their slot";
    // In the moving run the last report said 5 units upward, so the zero shows that falling asleep
    // clears the stored velocity.
    EXPECT_EQ(towers[0].velocity, (Vec3{0.0f, 0.0f, 0.0f}));
  }
}

// ---------------------------------------------------------------------------
// The update over the cosmetic world

class CosmeticUpdate : public ::testing::Test {
 protected:
  CosmeticUpdate() {
    // The fixture runs on the real host physics by default; tests that need refusals swap this
    // pointer for a fake before their first update.
    host.physics = &physics.physics();
    input.host = &host;
    input.relay = &relay;
    input.arena = &arena();
    input.installed_ship = &ship();
    input.cosmetic_physics_allowed = true;
    relay.live_match(2);
    relay.world = world_test::world_of(2);
  }

  // The default delta equals one fixed step, so one call advances the debris by one step and frame
  // counts in the tests can be read as step counts.
  std::expected<void, std::uint32_t> step(float delta = 1.0f / 60.0f) {
    input.frame_delta = delta;
    return presentation.update(input);
  }

  std::vector<std::string> cosmetic_lines() const {
    std::vector<std::string> out;
    for (const auto& line : host.lines) {
      // The host collects other lines too, so only those with this prefix are kept and the tests
      // can count exact numbers of them.
      if (line.starts_with("cosmetic-physics ")) out.push_back(line);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the presentation goes before the host, relay and
  // physics that the input and host point to. Keep these declared first.
  qorv_runtime::testing::HalvexHost physics;
  world_test::WorldHost host;
  world_test::ScriptedRelay relay;
  WorldPresentation presentation;
  WorldPresentationInput input;
};

TEST_F(CosmeticUpdate, IsBuiltOncePerArenaAndGoesWhenNotWanted) {
  ASSERT_TRUE(step());
  ASSERT_TRUE(step());
  ASSERT_TRUE(presentation.cosmetic_physics);
  const std::size_t compounds = presentation.cosmetic_physics->static_compounds.size();
  const auto lines = cosmetic_lines();
  // Two updates but a single ready line, which is how the test sees that the second frame did not
  // build again.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "cosmetic-physics [cosmetic-physics] phase=ready owner=remote-rendered arena=rift-crucible "
                      "staticCompounds=" +
                          std::to_string(compounds) + " terrainBodies=" +
                          std::to_string(arena().data.terrain_products.size()) +
                          " gameplayBodies=0 transformStream=0");
  EXPECT_TRUE(presentation.cosmetic_ready.holds(arena()));

  // Each reason the world is not wanted takes it down and clears the marks;
  // the next wanted frame builds it again.
  const std::vector<std::function<void(WorldPresentationInput&)>> unwanted = {
      [](WorldPresentationInput& in) { in.installed_ship = nullptr; },
      [](WorldPresentationInput& in) { in.arena = nullptr; },
      [](WorldPresentationInput& in) { in.cosmetic_physics_allowed = false; },
  };
  // A running expected total. Each later check increments it first, so every teardown must destroy
  // exactly one world, neither none nor two.
  int destroyed = host.physics_worlds_destroyed;
  for (const auto& change : unwanted) {
    // The whole input is saved and put back, so each reason is tested alone and the following
    // update sees a wanted world again.
    WorldPresentationInput kept = input;
    change(input);
    ASSERT_TRUE(step());
    EXPECT_FALSE(presentation.cosmetic_physics);
    EXPECT_FALSE(presentation.cosmetic_ready.set);
    EXPECT_FALSE(presentation.cosmetic_fallback.set);
    EXPECT_EQ(host.physics_worlds_destroyed, ++destroyed);
    input = kept;
    ASSERT_TRUE(step());
    ASSERT_TRUE(presentation.cosmetic_physics);
  }
  // One line from the first build and one from each of the three rebuilds; taking the world down
  // writes none.
  EXPECT_EQ(cosmetic_lines().size(), 4u);

  // A same-process world takes it down as well.
  world::WorldPresentationState same;
  input.same_process = &same;
  ASSERT_TRUE(step());
  EXPECT_FALSE(presentation.cosmetic_physics);
  EXPECT_EQ(host.physics_worlds_destroyed, ++destroyed);

  // Retirement destroys only a world the presentation holds.
  input.same_process = nullptr;
  // Builds the world once more, since the retirement below needs one to destroy. The second
  // retirement then finds nothing and must leave the count alone.
  ASSERT_TRUE(step());
  presentation.retire(host);
  EXPECT_EQ(host.physics_worlds_destroyed, ++destroyed);
  presentation.retire(host);
  EXPECT_EQ(host.physics_worlds_destroyed, destroyed);
}

TEST_F(CosmeticUpdate, AFailedBuildFallsBackAndIsNotRetriedUntilTheArenaChanges) {
  FakePhysicsHost refusing;
  // Only the first creation is refused, so the same host accepts the attempt for the other arena
  // further down.
  refusing.refuse(PhysicsCallKind::CreateWorld, 1);
  host.physics = &refusing;
  ASSERT_TRUE(step()) << "a failed build is no failure of the update";
  ASSERT_TRUE(step());
  auto lines = cosmetic_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "cosmetic-physics [cosmetic-physics] phase=fallback owner=remote-rendered arena=rift-crucible "
                      "error=native host rejected a compiled arena physics body");
  EXPECT_EQ(refusing.count(PhysicsCallKind::CreateWorld), 1u);
  EXPECT_EQ(host.physics_worlds_destroyed, 0) << "no world was made, none is destroyed";
  EXPECT_TRUE(presentation.cosmetic_fallback.holds(arena()));

  // Another arena (the same name, regenerated) is tried again, and builds.
  qorv_arena_data::PreparedArena other = with_debris_towers(1);
  // The copy keeps the arena's name, so one flipped bit gives it a digest different from the
  // default arena's.
  other.artifact_sha256[0] ^= 1;
  input.arena = &other;
  ASSERT_TRUE(step());
  EXPECT_EQ(refusing.count(PhysicsCallKind::CreateWorld), 2u);
  EXPECT_TRUE(presentation.cosmetic_physics);

  // A build that fails after the world was made destroys it.
  FakePhysicsHost failing;
  // Terrain is created after the world and the static compounds, so this refusal strikes a
  // half-filled world and tests its cleanup.
  failing.refuse(PhysicsCallKind::CreateHeightfield, 1);
  host.physics = &failing;
  presentation.retire(host);
  input.arena = &arena();
  ASSERT_TRUE(step());
  EXPECT_FALSE(failing.world_exists());
  EXPECT_FALSE(presentation.cosmetic_physics);
  lines = cosmetic_lines();
  EXPECT_EQ(lines.back(), "cosmetic-physics [cosmetic-physics] phase=fallback owner=remote-rendered "
                          "arena=rift-crucible error=native host rejected a compiled arena physics body");
}

qorv_protocol::EliminationEvent elimination(std::uint8_t victim) {
  // The name field has no default to rely on here, so it is built first; five characters fit the
  // 64 allowed, which makes the dereference valid.
  qorv_protocol::EliminationEvent e{.victim_name = *qorv_protocol::ProtocolText<64>::try_new("pilot")};
  e.victim_id = victim;
  e.destruction_seed = 0x5EED;
  e.weapon = qorv_protocol::EliminationWeapon::KineticRocket;
  e.impact = qorv_protocol::DestructionImpact{{0, 300, 100}, 4000, {0, 0, 1000}};
  return e;
}

// A ship eliminated over the deck: its wreck flies from its pose, comes to
// rest well before its slot runs out, and holds that pose from then on.
TEST_F(CosmeticUpdate, AnEliminatedShipsWreckFliesAndComesToRest) {
  auto victim = world_test::ship(1);
  // Starts 40 units up, so the wreck has room to fall before it comes to rest and the later height
  // check has something to measure.
  victim.position = {0.0f, 40.0f, 0.0f};
  relay.world = world_test::InterpolatedWorldFrame{};
  relay.world->push(world_test::ship(0));
  relay.world->push(victim);
  ASSERT_TRUE(step());
  ASSERT_TRUE(presentation.cosmetic_physics);
  relay.eliminations.push_back(elimination(1));
  ASSERT_TRUE(step());
  ASSERT_EQ(presentation.ship_debris_valid, world::kDebrisFromCosmeticWorld);
  ASSERT_EQ(presentation.authority_wreck_hulls.size(), 1u);
  // A copy, not a reference, because later updates refresh the list it comes from.
  const world::AuthorityDebrisBody thrown = presentation.authority_wreck_hulls[0];
  EXPECT_EQ(thrown.body, 513u);
  EXPECT_EQ(thrown.player_slot, 1u);
  EXPECT_FALSE(presentation.authority_detached_components.empty());

  std::vector<world::AuthorityDebrisBody> poses;
  // Counting starts at 2 because the update that threw the wreck was frame 1.
  for (int frame = 2; frame <= 160; ++frame) {
    ASSERT_TRUE(step());
    // Frame 108 lies just past the 102 steps by which a piece is asleep, and 156 is 48 frames
    // later. Equal poses at both show that it stays put, not that it was caught at a turning
    // point.
    if (frame == 108 || frame == 156) poses.push_back(presentation.authority_wreck_hulls.at(0));
  }
  ASSERT_EQ(poses.size(), 2u);
  EXPECT_NE(poses[0].position, thrown.position) << "the wreck flew";
  EXPECT_EQ(poses[0].position, poses[1].position) << "and rests (asleep within 102 steps)";
  EXPECT_EQ(poses[0].rotation, poses[1].rotation);
  EXPECT_GT(poses[1].lifetime, 0u) << "before its slot runs out";
  EXPECT_LT(poses[1].position[1], victim.position[1]);
  EXPECT_TRUE(cosmetic_lines().size() == 1u) << "no fallback";
}

TEST_F(CosmeticUpdate, AWarmFrameWithFlyingDebrisAllocatesNothing) {
  ASSERT_TRUE(step());
  relay.eliminations.push_back(elimination(1));
  ASSERT_TRUE(step());
  ASSERT_TRUE(presentation.cosmetic_physics);
  ASSERT_FALSE(presentation.authority_wreck_hulls.empty());
  // Thirty frames with debris in flight let buffers grow to their working size, so the count taken
  // next covers only steady frames.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(step());
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(step());
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  // Confirms that the measured frames really carried a wreck; with an empty list the unchanged
  // allocation count would prove little.
  EXPECT_FALSE(presentation.authority_wreck_hulls.empty());
}

// A host refusal in a trigger or a step ends the cosmetic world for the
// arena with its stage; the update goes on, and the world is not rebuilt.
TEST_F(CosmeticUpdate, ARefusedHostCallEndsTheWorldWithItsStage) {
  struct Row {
    const char* stage;
    PhysicsCallKind refused;
  };
  for (const Row& row : {Row{"ship-trigger", PhysicsCallKind::SetTransform}, Row{"step", PhysicsCallKind::Step}}) {
    FakePhysicsHost fake;
    world_test::WorldHost local;
    local.physics = &fake;
    // Each row gets its own presentation, host and fake, so a fallback mark left by the first row
    // cannot keep the second from building.
    WorldPresentation p;
    input.host = &local;
    input.frame_delta = 1.0f / 60.0f;
    ASSERT_TRUE(p.update(input));
    ASSERT_TRUE(p.cosmetic_physics) << row.stage;
    // Counts the calls already made and refuses the next one of that kind, so the first update
    // passes and the refusal falls in the update that follows.
    fake.refuse(row.refused, fake.count(row.refused) + 1);
    relay.eliminations.push_back(elimination(1));
    ASSERT_TRUE(p.update(input)) << row.stage;
    EXPECT_FALSE(p.cosmetic_physics) << row.stage;
    EXPECT_FALSE(fake.world_exists()) << row.stage;
    EXPECT_TRUE(p.cosmetic_fallback.holds(arena())) << row.stage;
    EXPECT_EQ(local.lines.back(), std::string("cosmetic-physics [cosmetic-physics] phase=fallback "
                                              "owner=remote-rendered failedAt=") +
                                      row.stage);
    // The debris lists must be emptied with the world, or the last poses would stay on show with
    // nothing moving them.
    EXPECT_TRUE(p.authority_wreck_hulls.empty()) << row.stage;
    ASSERT_TRUE(p.update(input));
    EXPECT_FALSE(p.cosmetic_physics) << "not rebuilt for the arena";
    EXPECT_EQ(fake.count(PhysicsCallKind::CreateWorld), 1u) << row.stage;
  }
}

}  // namespace
}  // namespace cosmetic_physics_test
}  // namespace qorv_game_product
