// Tower and deployable debris: the pools, the spawns with their groups and
// dropped destructions, the launch rows, deployable pieces over a real deck,
// and a cosmetic world that replays ship and tower launches bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <set>

#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_ship_world/hero_debris.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_testing/counting_allocator.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_runtime {
namespace structure_debris_test {
namespace {

using namespace qorv_runtime::testing;
using physical_ship_world::HeroDebrisPools;
using qorv_host_api::HostPhysicsError;
using qorv_host_api::PhysicsBodyUpdate;
using qorv_host_api::PhysicsShape;
using qorv_host_api::PhysicsTransform;
using qorv_host_api::PhysicsVector3;
namespace tower = physical_tower_debris;
namespace deployable = physical_deployable_debris;
using MaterializationKind = PhysicalArenaMaterializationError::Kind;

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool same_bits(const PhysicsVector3& a, const PhysicsVector3& b) {
  return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z);
}
bool same_bits(const PhysicsTransform& a, const PhysicsTransform& b) {
  return same_bits(a.position, b.position) && same_bits(a.linear_velocity, b.linear_velocity) &&
         same_bits(a.orientation.w, b.orientation.w) && same_bits(a.orientation.x, b.orientation.x) &&
         same_bits(a.orientation.y, b.orientation.y) && same_bits(a.orientation.z, b.orientation.z);
}

// The horizontal heading of a velocity, in radians.
float heading(const PhysicsVector3& v) { return std::atan2(v.x, v.z); }

qorv_simulation::DeployableSnapshot turret(qorv_simulation::DeployableId id, std::array<std::int32_t, 3> mm,
                                           std::int32_t yaw = 0) {
  qorv_simulation::DeployableSnapshot s;
  s.id = id;
  s.pose = {mm[0], mm[1], mm[2], yaw};
  s.team = qorv_simulation::Team::B;
  s.phase = qorv_simulation::DeployablePhase::Destroyed;
  s.occupancy = qorv_simulation::DeployableOccupancy::Settled;
  return s;
}

// Body reports of one host step.
struct Reports final : qorv_host_api::PhysicsEventSink {
  std::vector<PhysicsBodyUpdate> updates;
  void body_updated(const PhysicsBodyUpdate& u) override { updates.push_back(u); }
  void collision(const qorv_host_api::PhysicsCollision&) override {}
  const PhysicsBodyUpdate* find(std::uint32_t id) const {
    for (const auto& u : updates) {
      if (u.id == id) return &u;
    }
    return nullptr;
  }
};

class RecordedStructureDebris : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.create_physics_world({0.0f, -10.5f, 0.0f}));
    auto pools = physical_ship_world::materialize_hero_debris(host_, arena(), &default_ship());
    ASSERT_TRUE(pools) << message(pools.error());
    pools_ = std::move(*pools);
    host_.clear_calls();
  }
  static const qorv_arena_data::PreparedArenaData& arena() { return rift_crucible().data; }
  void steps(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(pools_.step_lifetimes(host_));
  }

  FakePhysicsHost host_;
  HeroDebrisPools pools_;
};

TEST_F(RecordedStructureDebris, ATowerThrowsItsThreePiecesAndAFifthTowerIsDropped) {
  ASSERT_EQ(pools_.tower.bodies.size(), 12u);
  ASSERT_TRUE(pools_.tower.spawn(host_, arena(), 1, {}));
  // Relay socket 1 at (204, 0, 84): frame, crown and beacon at their heights.
  const float heights[] = {9.9f, 23.7f, 26.7f};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& body = pools_.tower.bodies[i];
    EXPECT_EQ(host_.active(body.body_id), true);
    EXPECT_EQ(body.in_use, 1u);
    EXPECT_EQ(body.socket, 1u);
    EXPECT_EQ(body.transform.position, (PhysicsVector3{204.0f, heights[i], 84.0f}));
    const auto& v = body.transform.linear_velocity;
    const float speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    EXPECT_GE(speed, 1.5f - 1e-5f);
    EXPECT_LE(speed, 4.0f + 1e-5f);
    EXPECT_GT(v.y, 0.0f);  // thrown upward
    EXPECT_EQ(body.tracking.motion_flags, physical_ship_debris::DebrisTracking::kTracked);
  }
  const auto& record = pools_.tower.destructions[0];
  EXPECT_EQ(record.tag, 1u);
  EXPECT_EQ(record.socket, 1u);
  EXPECT_EQ(record.remaining_ticks, 216);
  EXPECT_EQ(record.group, 0);

  for (std::uint32_t socket : {2u, 3u, 4u}) ASSERT_TRUE(pools_.tower.spawn(host_, arena(), socket, {}));
  for (std::size_t g = 0; g < 4; ++g) EXPECT_EQ(pools_.tower.destructions[g].group, g);
  const auto made = host_.calls().size();
  ASSERT_TRUE(pools_.tower.spawn(host_, arena(), 5, {}));
  EXPECT_EQ(pools_.tower.dropped_spawns, 1u);
  EXPECT_EQ(host_.calls().size(), made);

  // 215 steps count down; the 216th switches all four groups off.
  steps(215);
  EXPECT_EQ(pools_.tower.destructions[0].remaining_ticks, 1);
  steps(1);
  for (const auto& body : pools_.tower.bodies) {
    EXPECT_EQ(host_.active(body.body_id), false) << body.body_id;
    EXPECT_EQ(body.in_use, 0u);
  }
  for (const auto& d : pools_.tower.destructions) EXPECT_EQ(d.tag, 0u);
  ASSERT_TRUE(pools_.tower.spawn(host_, arena(), 6, {}));
  EXPECT_EQ(pools_.tower.destructions[0].group, 0);
  EXPECT_EQ(host_.active(429), true);

  // A socket without a tower product cannot throw.
  EXPECT_EQ(pools_.tower.spawn(host_, arena(), 13, {}).error(), HostPhysicsError::InvalidArgument);
}

TEST(TowerDebrisPool, AProductNeedsExactlyThreeEligiblePieces) {
  struct Row {
    const char* name;
    std::function<void(qorv_arena_data::ArenaInfrastructureProduct&)> change;
    std::optional<MaterializationKind> error;
  };
  const Row rows[] = {
      {"shipped", [](auto&) {}, std::nullopt},
      {"two eligible", [](auto& p) { p.destruction->components[0].collision_eligible = false; },
       MaterializationKind::InvalidCollisionPrimitive},
      {"four eligible", [](auto& p) { p.destruction->components[1].collision_eligible = true; },
       MaterializationKind::InvalidCollisionPrimitive},
      {"flat piece", [](auto& p) { p.destruction->components[3].collision_shapes[0].half_extent_y_millimeters = 0; },
       MaterializationKind::InvalidCollisionPrimitive},
      {"piece of no component", [](auto& p) { p.destruction->components[2].component_index = 40; },
       MaterializationKind::InvalidCollisionPrimitive},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qorv_arena_data::PreparedArenaData arena = rift_crucible().data;
    row.change(arena.infrastructure_products[0]);
    FakePhysicsHost host;
    ASSERT_TRUE(host.create_physics_world({0.0f, -10.5f, 0.0f}));
    const auto pool = tower::materialize_tower_debris(host, arena);
    if (row.error) {
      ASSERT_FALSE(pool);
      EXPECT_EQ(pool.error().kind, *row.error);
    } else {
      ASSERT_TRUE(pool);
      EXPECT_EQ(pool->bodies.size(), 12u);
    }
  }
}

// The launch of one relay-tower piece of socket 1 (the frame).
struct TowerPiece {
  const qorv_arena_data::ArenaSocket& socket;
  const qorv_arena_data::ArenaInfrastructureProduct& product;
  const qorv_arena_data::ArenaInfrastructureDestructionComponent& frame;
  static TowerPiece of_socket_one() {
    const auto found = tower::product_for_socket(rift_crucible().data, 1);
    if (!found) throw std::runtime_error("socket 1 has no tower product");
    return {*found->socket, *found->product, found->product->destruction->components[0]};
  }
  std::expected<PhysicsTransform, HostPhysicsError> launch(std::uint32_t seed,
                                                           const tower::TowerPendingImpact& impact = {}) const {
    return tower::debris_transform(socket, product, frame, seed, impact);
  }
};

TEST(TowerDebrisRows, WithoutAnImpactThePieceKeepsItsSeededThrow) {
  const auto piece = TowerPiece::of_socket_one();
  const auto seeded = piece.launch(7);
  ASSERT_TRUE(seeded);
  tower::TowerPendingImpact stale;  // a presence other than 1 is no impact
  stale.presence = 2;
  stale.position = {0.0f, 100.0f, 0.0f};
  stale.direction = {1.0f, 0.0f, 0.0f};
  stale.speed = 500.0f;
  const auto ignored = piece.launch(7, stale);
  ASSERT_TRUE(ignored);
  EXPECT_TRUE(same_bits(*seeded, *ignored));
  stale.presence = 1;
  const auto reshaped = piece.launch(7, stale);
  ASSERT_TRUE(reshaped);
  EXPECT_FALSE(same_bits(seeded->linear_velocity, reshaped->linear_velocity));
  // Reshaping keeps the speed.
  const auto speed = [](const PhysicsVector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); };
  EXPECT_NEAR(speed(reshaped->linear_velocity), speed(seeded->linear_velocity), 1e-5f);
  EXPECT_EQ(piece.launch(7, stale)->orientation, (qorv_host_api::PhysicsOrientation{}));
}

TEST(TowerDebrisRows, AHitFromStraightAboveKeepsTheSeededHeading) {
  const auto piece = TowerPiece::of_socket_one();
  const auto seeded = piece.launch(8);
  ASSERT_TRUE(seeded);
  const auto& p = seeded->position;
  tower::TowerPendingImpact above{1, {p.x, p.y + 5.0f, p.z}, {0.0f, -1.0f, 0.0f}, 40.0f};
  const auto from_above = piece.launch(8, above);
  ASSERT_TRUE(from_above);
  // The same as a level hit travelling along the seeded heading itself.
  const auto& v = seeded->linear_velocity;
  const float h = std::hypot(v.x, v.z);
  tower::TowerPendingImpact along{1, {p.x, p.y, p.z}, {v.x / h, 0.0f, v.z / h}, 40.0f};
  const auto from_along = piece.launch(8, along);
  ASSERT_TRUE(from_along);
  EXPECT_NEAR(heading(from_above->linear_velocity), heading(from_along->linear_velocity), 1e-6f);
  EXPECT_LT(std::fabs(heading(from_above->linear_velocity) - heading(v)), 0.12f);
}

TEST(TowerDebrisRows, EvenAndOddSeedsPushToOppositeSides) {
  const auto piece = TowerPiece::of_socket_one();
  // Seeds 10 and 11 share the seeded direction (only the low byte differs).
  for (std::uint32_t even : {10u, 200u, 4096u}) {
    SCOPED_TRACE(even);
    const auto seeded = piece.launch(even);
    ASSERT_TRUE(seeded);
    const auto& v = seeded->linear_velocity;
    const float h = std::hypot(v.x, v.z);
    const float sx = v.x / h, sz = v.z / h;
    // A hit from ahead along the seeded heading, travelling the same way.
    const auto& p = seeded->position;
    tower::TowerPendingImpact hit{1, {p.x + 10.0f * sx, p.y, p.z + 10.0f * sz}, {sx, 0.0f, sz}, 30.0f};
    ASSERT_NEAR(heading(piece.launch(even + 1)->linear_velocity), heading(v), 1e-6f);
    const auto a = piece.launch(even, hit);
    const auto b = piece.launch(even + 1, hit);
    ASSERT_TRUE(a && b);
    // Which side of the hit line each throw leaves on.
    const auto side = [&](const PhysicsVector3& w) { return sx * w.z - sz * w.x; };
    EXPECT_LT(side(a->linear_velocity) * side(b->linear_velocity), 0.0f);
  }
}

TEST(TowerDebrisRows, TumbleFollowsTheFlightAndTheMassClass) {
  const PhysicsVector3 v{3.0f, 2.0f, 0.0f};
  float previous = 1e9f;
  for (std::uint8_t mass_class = 0; mass_class < 3; ++mass_class) {
    const auto w = tower::deterministic_tumble_angular_velocity(mass_class, v, 0x12345678u);
    // About the horizontal axis across the flight (+z for a flight along +x),
    // tilted a little.
    EXPECT_EQ(w.x, 0.0f);
    EXPECT_LT(w.z, 0.0f);
    const float rate = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
    EXPECT_LT(rate, previous);  // heavier pieces turn slower
    previous = rate;
  }
  const auto upright = tower::deterministic_tumble_angular_velocity(1, {0.0f, 5.0f, 0.0f}, 0xABCDEF01u);
  EXPECT_TRUE(std::isfinite(upright.x) && std::isfinite(upright.y) && std::isfinite(upright.z));
  EXPECT_GT(std::hypot(upright.x, upright.z), 0.3f);
}

TEST(TowerDebrisRows, PendingImpactBytesRoundTrip) {
  const tower::TowerPendingImpact impact{1, {1.5f, -2.0f, 3.25f}, {0.0f, -0.6f, 0.8f}, 77.0f};
  std::array<std::uint8_t, 28> bytes{};
  impact.to_bytes(bytes);
  EXPECT_EQ(bytes[0], 0x00);  // 1.5f = 0x3FC00000, little-endian
  EXPECT_EQ(bytes[3], 0x3F);
  const auto back = tower::TowerPendingImpact::from_bytes(1, bytes);
  EXPECT_EQ(back.position, impact.position);
  EXPECT_EQ(back.direction, impact.direction);
  EXPECT_EQ(back.speed, impact.speed);
  EXPECT_TRUE(back.present());
  EXPECT_FALSE(tower::TowerPendingImpact::from_bytes(0, bytes).present());
}

// --- Deployables ---

TEST_F(RecordedStructureDebris, ADeployableSpawnsOnceAndA37thIsDropped) {
  const auto first = turret(9, {10'000, 0, 20'000});
  ASSERT_TRUE(pools_.deployable.spawn(host_, first));
  for (std::uint32_t id = 529; id <= 531; ++id) EXPECT_EQ(host_.active(id), true) << id;
  const auto made = host_.calls().size();
  ASSERT_TRUE(pools_.deployable.spawn(host_, first));  // the same deployable again
  EXPECT_EQ(host_.calls().size(), made);
  EXPECT_EQ(pools_.deployable.dropped_spawns, 0u);
  for (qorv_simulation::DeployableId id = 10; id < 45; ++id) {
    ASSERT_TRUE(pools_.deployable.spawn(host_, turret(id, {0, 0, 0})));
  }
  EXPECT_EQ(pools_.deployable.destructions[35].group, 35);
  EXPECT_EQ(host_.active(636), true);
  ASSERT_TRUE(pools_.deployable.spawn(host_, turret(45, {0, 0, 0})));
  EXPECT_EQ(pools_.deployable.dropped_spawns, 1u);
  const auto& piece = pools_.deployable.bodies[3];
  EXPECT_EQ(piece.deployable_id, 10u);
  EXPECT_EQ(piece.team, 1);

  // 149 steps count down; the 150th switches the groups off and resets them.
  steps(149);
  EXPECT_EQ(host_.active(529), true);
  steps(1);
  EXPECT_EQ(host_.active(529), false);
  EXPECT_EQ(pools_.deployable.bodies[0].in_use, 0u);
  EXPECT_EQ(pools_.deployable.bodies[0].transform.position, (PhysicsVector3{}));
  EXPECT_EQ(pools_.deployable.destructions[0].tag, 0u);
}

TEST(DeployableDebris, WithoutAPoolADestroyedDeployableThrowsNothing) {
  FakePhysicsHost host;
  deployable::PhysicalDeployableHeroDebris none;
  ASSERT_TRUE(none.spawn(host, turret(3, {0, 0, 0})));
  EXPECT_TRUE(host.calls().empty());
  EXPECT_EQ(none.dropped_spawns, 0u);
  tower::PhysicalTowerHeroDebris no_towers;
  ASSERT_TRUE(no_towers.spawn(host, rift_crucible().data, 1, {}));
  EXPECT_TRUE(host.calls().empty());
  EXPECT_EQ(deployable::PhysicalDeployableHeroDebris::pool_indices(none.bodies, 0).error(),
            HostPhysicsError::InvalidArgument);
}

TEST(DeployableDebrisRows, PiecesTurnByTheMountAimOnlyWhileTheTurretHasATarget) {
  auto s = turret(21, {5'000, 2'000, -3'000}, 90'000);
  s.aim = {-45'000, 20'000};
  const auto yaw_quarter = deployable::component_motion(s, 0);
  ASSERT_TRUE(yaw_quarter);
  EXPECT_NEAR(yaw_quarter->transform.orientation.w, 0.70710677f, 1e-6f);
  EXPECT_NEAR(yaw_quarter->transform.orientation.y, 0.70710677f, 1e-6f);
  EXPECT_EQ(yaw_quarter->transform.position, (PhysicsVector3{5.0f, 2.0f, -3.0f}));
  for (std::uint8_t piece : {1, 2}) {
    const auto m = deployable::component_motion(s, piece);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->transform.orientation, yaw_quarter->transform.orientation) << int{piece};
    EXPECT_EQ(m->transform.position.y, 2.0f + 11.5f);
  }
  s.target.tag = qorv_simulation::DeployableTargetTag::Ship;
  const auto cradle = deployable::component_motion(s, 1);
  const auto mount = deployable::component_motion(s, 2);
  ASSERT_TRUE(cradle && mount);
  EXPECT_NEAR(cradle->transform.orientation.y, std::sin(-45.0f * 0.017453292f / 2.0f), 1e-6f);
  EXPECT_EQ(cradle->transform.orientation.x, 0.0f);
  const auto& q = mount->transform.orientation;
  EXPECT_NE(q.x, 0.0f);  // pitched
  EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0f, 1e-5f);
  EXPECT_EQ(deployable::component_motion(s, 0)->transform.orientation, yaw_quarter->transform.orientation);
  EXPECT_EQ(deployable::component_motion(s, 3).error(), HostPhysicsError::InvalidArgument);

  // Thrown up and outward at seeded speeds; the heavier pieces lower and slower.
  for (std::uint8_t piece = 0; piece < 3; ++piece) {
    const auto m = deployable::component_motion(s, piece);
    const auto& v = m->transform.linear_velocity;
    EXPECT_GE(v.y, 17.0f + 4.0f * piece);
    EXPECT_LE(v.y, 29.0f + 4.0f * piece);
    const float horizontal = std::hypot(v.x, v.z);
    EXPECT_GE(horizontal, 10.0f + 3.0f * piece - 1e-4f);
    EXPECT_LE(horizontal, 20.0f + 3.0f * piece + 1e-4f);
  }
}

// The lowest corner of a deployable piece at `transform`.
float lowest_corner(std::uint8_t piece, const PhysicsTransform& t) {
  const auto& box = deployable::kPieces[piece];
  float lowest = 1e30f;
  for (int corner = 0; corner < 8; ++corner) {
    const std::array<float, 3> c{box.centre[0] + ((corner & 1) ? 1.0f : -1.0f) * box.half_extents[0],
                                 box.centre[1] + ((corner & 2) ? 1.0f : -1.0f) * box.half_extents[1],
                                 box.centre[2] + ((corner & 4) ? 1.0f : -1.0f) * box.half_extents[2]};
    const auto& q = t.orientation;
    // y of q * c * q^-1.
    const float y = 2.0f * (q.x * q.y + q.w * q.z) * c[0] + (1.0f - 2.0f * (q.x * q.x + q.z * q.z)) * c[1] +
                    2.0f * (q.y * q.z - q.w * q.x) * c[2];
    lowest = std::min(lowest, t.position.y + y);
  }
  return lowest;
}

// Deployable pieces over the walled corridor's deck (top at y 0) on the real
// host: the deck stops them, and the group is switched off after 150 ticks.
TEST(DeployableDebris, PiecesFlyAboveTheDeckAndTheFoundationLands) {
  const qorv_arena_data::PreparedArena corridor = generated_arena("walled-corridor");
  HalvexHost halvex;
  auto& host = halvex.physics();
  MatchSetup setup;
  setup.players_per_team = 1;
  setup.hero_debris = true;
  auto driver = RuntimeMatch::start(corridor, default_ship(), host, setup);
  ASSERT_TRUE(driver) << driver.error();
  auto& debris = driver->get()->worlds().physical->debris;
  ASSERT_EQ(debris.deployable.bodies.size(), 108u);

  // A turret whose foundation is thrown low (U(54) below 0.2: under 19.4 m/s).
  std::optional<qorv_simulation::DeployableSnapshot> low;
  for (qorv_simulation::DeployableId id = 1; id < 200 && !low; ++id) {
    auto s = turret(id, {120'000, 0, 28'000}, 30'000);
    if (deployable::component_motion(s, 0)->transform.linear_velocity.y < 19.4f) low = s;
  }
  ASSERT_TRUE(low);
  ASSERT_TRUE(debris.deployable.spawn(host, *low));
  EXPECT_EQ(debris.deployable.bodies[1].transform.position.y, 11.5f);
  EXPECT_EQ(debris.deployable.bodies[2].transform.position.y, 11.5f);

  CosmeticPhysicsEvents sink(debris.tower, debris.deployable, debris.ship);
  std::optional<int> landed;
  std::array<float, 3> lowest{1e30f, 1e30f, 1e30f};
  bool descended = false;
  // The launch tick's host step has run; each later tick runs the lifetime
  // stage first, then its host step.
  for (int tick = 1; tick <= 150; ++tick) {
    ASSERT_TRUE(debris.step_lifetimes(host));
    if (tick == 150) break;
    ASSERT_TRUE(host.step_physics_world(kPhysicalTimeStep, sink));
    for (std::uint8_t piece = 0; piece < 3; ++piece) {
      const auto& body = debris.deployable.bodies[piece];
      ASSERT_EQ(body.in_use, 1u) << tick;
      lowest[piece] = std::min(lowest[piece], lowest_corner(piece, body.transform));
    }
    const auto& foundation = debris.deployable.bodies[0].transform;
    descended = descended || foundation.linear_velocity.y < -1.0f;
    // Landed: back down on the deck after its climb (it then topples there).
    if (!landed && descended && lowest_corner(0, foundation) < 0.05f) landed = tick;
  }
  EXPECT_GE(lowest[1], -0.1f);
  EXPECT_GE(lowest[2], -0.1f);
  EXPECT_GE(lowest[0], -0.1f);
  ASSERT_TRUE(landed) << "lowest " << lowest[0];
  EXPECT_LT(*landed, 150);
  // The 150th tick after the launch switched the group off.
  EXPECT_EQ(debris.deployable.bodies[0].in_use, 0u);
  Reports after;
  ASSERT_TRUE(host.step_physics_world(kPhysicalTimeStep, after));
  for (std::uint32_t id = 529; id <= 531; ++id) EXPECT_EQ(after.find(id), nullptr) << id;
}

// Once the pools exist, throwing, settling and expiring debris allocates
// nothing, launches included.
TEST(HeroDebris, LaunchesAndLifetimesAllocateNothing) {
  HalvexHost halvex;
  auto& host = halvex.physics();
  MatchSetup setup;
  setup.players_per_team = 1;
  setup.hero_debris = true;
  auto driver = RuntimeMatch::start(rift_crucible(), default_ship(), host, setup);
  ASSERT_TRUE(driver) << driver.error();
  auto& debris = driver->get()->worlds().physical->debris;
  physical_ship_debris::ShipSlotTable ships{};
  for (std::uint8_t s = 0; s < 20; ++s) {
    physical_ship_world::PhysicalPlayerShip ship;
    ship.player_id = s;
    ship.transform.position = {50.0f + 10.0f * (s % 5), 9.0f, 40.0f + 10.0f * (s / 5)};
    ships[s] = ship;
  }
  CosmeticPhysicsEvents sink(debris.tower, debris.deployable, debris.ship);
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int round = 0; round < 2; ++round) {
    for (auto& ship : ships) ship->armor = 0.0f;
    for (std::uint8_t s = 0; s < 20; ++s) {
      CombatEliminationEvent event;
      event.destruction_seed = 100u + s;
      event.victim_player_id = s;
      debris.ship.record_destruction(event);
    }
    ASSERT_TRUE(debris.ship.synchronize(host, &default_ship(), ships, nullptr));
    for (std::uint32_t socket = 1; socket <= 5; ++socket) {
      ASSERT_TRUE(debris.tower.spawn(host, rift_crucible().data, socket, {1, {68.0f, 5.0f, 30.0f}, {1.0f, 0.0f, 0.0f}, 20.0f}));
    }
    for (qorv_simulation::DeployableId id = 1; id <= 37; ++id) {
      ASSERT_TRUE(debris.deployable.spawn(host, turret(id + 100 * round, {60'000, 0, 130'000})));
    }
    for (int tick = 0; tick < 220; ++tick) {
      ASSERT_TRUE(debris.step_lifetimes(host));
      ASSERT_TRUE(host.step_physics_world(kPhysicalTimeStep, sink));
    }
    for (auto& ship : ships) ship->armor = 100.0f;
    ASSERT_TRUE(debris.ship.synchronize(host, &default_ship(), ships, nullptr));
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_EQ(debris.ship.dropped_spawns, 8u);
  EXPECT_EQ(debris.tower.dropped_spawns, 2u);
  EXPECT_EQ(debris.deployable.dropped_spawns, 2u);
}

// --- The cosmetic replay ---

// The client's cosmetic world: its own pools, launched from the replicated
// elimination and tower destruction with the shared functions.
class CosmeticWorld {
 public:
  explicit CosmeticWorld(qorv_host_api::PhysicsWorld& host) : host_(host) {
    if (!host.create_physics_world({0.0f, -10.5f, 0.0f})) throw std::runtime_error("no cosmetic world");
    const auto& ship = default_ship();
    const auto wreck = physical_ship_debris::materialization::ship_wreck_shapes(ship.manifest().gameplay_collision);
    for (std::uint32_t w = 0; w < 16; ++w) {
      qorv_host_api::PhysicsBodySpec spec;
      spec.id = 513 + w;
      spec.shapes = *wreck;
      spec.mass = 109.0f;
      spec.collision_group = 0x80;
      spec.collision_mask = 0x09;
      spec.linear_damping = spec.angular_damping = 0.3f;
      if (!host.create_physics_body(spec) || !host.set_physics_body_active(spec.id, false)) {
        throw std::runtime_error("no cosmetic wreck");
      }
    }
    components_ = *physical_ship_debris::materialization::materialize_components(
        host, ship.manifest().destruction->components);
    // Tower pieces of the relay tower, one group, shaped like the authority's.
    const auto found = tower::product_for_socket(rift_crucible().data, 1);
    std::uint32_t id = 429;
    for (const auto& c : found->product->destruction->components) {
      if (!c.collision_eligible) continue;
      const float scale = found->product->components[c.component_index].scale_permille / 1000.0f;
      const auto shapes = tower::tower_debris_shapes(c, scale);
      qorv_host_api::PhysicsBodySpec spec;
      spec.id = id++;
      spec.shapes = *shapes;
      spec.mass = c.mass_class == qorv_arena_data::ArenaDestructionMassClass::Heavy    ? 18.0f
                  : c.mass_class == qorv_arena_data::ArenaDestructionMassClass::Medium ? 9.0f
                                                                                       : 4.0f;
      spec.collision_group = 0x40;
      spec.collision_mask = 0x09;
      spec.linear_damping = 0.9f;
      spec.angular_damping = 0.8f;
      if (!host.create_physics_body(spec) || !host.set_physics_body_active(spec.id, false)) {
        throw std::runtime_error("no cosmetic tower piece");
      }
    }
  }

  struct ShipLaunch {
    physical_ship_debris::DebrisMotion wreck;
    std::array<std::optional<physical_ship_debris::DebrisMotion>, 3> components;
  };
  // The ship debris of a replicated elimination of a ship at `pose`.
  ShipLaunch throw_ship(const CombatEliminationEvent& event, const PhysicsTransform& pose, float pitch) {
    using namespace physical_ship_debris;
    const auto& ship = default_ship();
    const auto& product = *ship.manifest().destruction;
    std::optional<ShipDestructionImpact> impact;
    if (event.destruction_impact) impact = ShipDestructionImpact::from_compact(0, *event.destruction_impact);
    const auto group = PhysicalShipHeroDebris::destruction_body_indices(components_, 0, product.components.size());
    const auto flags = selected_components(product, event.destruction_seed);
    ShipLaunch out;
    out.wreck = *motion::wreck_motion(event.destruction_seed, pose, impact);
    launch(513, out.wreck);
    for (std::size_t i = 0; i < 3; ++i) {
      if (!(*flags)[i]) continue;
      const auto& body = components_[(*group)[i]];
      out.components[i] = *motion::component_motion(ship, product.components[body.component_index],
                                                     event.destruction_seed, pose, impact, pitch);
      launch(body.body_id, *out.components[i]);
    }
    return out;
  }
  // The pieces of the tower of socket `socket`.
  std::array<physical_ship_debris::DebrisMotion, 3> throw_tower(std::uint32_t socket,
                                                                const tower::TowerPendingImpact& impact) {
    const auto found = tower::product_for_socket(rift_crucible().data, socket);
    const std::uint32_t seed = socket + tower::kSpawnSeedBase;
    std::array<physical_ship_debris::DebrisMotion, 3> out{};
    std::size_t i = 0;
    for (const auto& c : found->product->destruction->components) {
      if (!c.collision_eligible) continue;
      out[i].transform = *tower::debris_transform(*found->socket, *found->product, c, seed, impact);
      out[i].angular_velocity = tower::deterministic_tumble_angular_velocity(
          static_cast<std::uint8_t>(c.mass_class), out[i].transform.linear_velocity,
          seed + c.deterministic_seed + found->socket->index * 0x9E3779B9u);
      launch(429 + static_cast<std::uint32_t>(i), out[i]);
      ++i;
    }
    return out;
  }

 private:
  void launch(std::uint32_t id, const physical_ship_debris::DebrisMotion& m) {
    if (!host_.set_physics_body_transform(id, m.transform) ||
        !host_.set_physics_body_angular_velocity(id, m.angular_velocity) || !host_.set_physics_body_active(id, true)) {
      throw std::runtime_error("cosmetic launch refused");
    }
  }
  qorv_host_api::PhysicsWorld& host_;
  std::vector<physical_ship_debris::PhysicalShipHeroDebrisBody> components_;
};

TEST(CosmeticReplay, ASecondWorldThrowsTheSameDebrisBitForBit) {
  HalvexHost authority_host;
  MatchSetup setup;
  setup.players_per_team = 1;
  setup.hero_debris = true;
  auto driver = RuntimeMatch::start(rift_crucible(), default_ship(), authority_host.physics(), setup);
  ASSERT_TRUE(driver) << driver.error();
  auto& worlds = driver->get()->worlds();
  auto& debris = worlds.physical->debris;

  // The authority kills slot 1 with a plasma hit and destroys the tower of
  // socket 1 with a pending impact.
  auto& victim = *worlds.physical->ships[1];
  victim.armor = 0.0f;
  victim.transform.linear_velocity = {7.0f, 0.25f, -2.0f};
  const auto impact = CombatDestructionImpact::from_motion(
      {victim.transform.position.x + 0.4f, victim.transform.position.y + 0.3f, victim.transform.position.z - 1.1f},
      {-60.0f, -4.0f, 35.0f});
  ASSERT_TRUE(impact);
  auto event = worlds.combat->record_elimination(0, CombatWeapon::Plasma, 0, qorv_simulation::Team::A, 1,
                                                 qorv_simulation::Team::B, impact);
  ASSERT_TRUE(event);
  debris.ship.record_destruction(*event);
  ASSERT_TRUE(debris.ship.synchronize(authority_host.physics(), &default_ship(), worlds.physical->ships,
                                      worlds.plasma.get()));
  const tower::TowerPendingImpact tower_hit{1, {70.0f, 6.0f, 27.0f}, {-0.8f, -0.2f, 0.56f}, 52.0f};
  ASSERT_TRUE(debris.tower.spawn(authority_host.physics(), rift_crucible().data, 1, tower_hit));

  // The client replays both from what it received.
  HalvexHost cosmetic_host;
  CosmeticWorld cosmetic(cosmetic_host.physics());
  const float pitch = worlds.plasma->player(1)->cannon_pitch_radians;
  const auto ship = cosmetic.throw_ship(*event, victim.transform, pitch);
  const auto pieces = cosmetic.throw_tower(1, tower_hit);

  EXPECT_TRUE(same_bits(debris.ship.wrecks[0].transform, ship.wreck.transform));
  EXPECT_TRUE(same_bits(debris.ship.wrecks[0].angular_velocity, ship.wreck.angular_velocity));
  std::size_t thrown = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& body = debris.ship.components[i];
    ASSERT_EQ(body.active, ship.components[i].has_value()) << i;
    if (!body.active) continue;
    ++thrown;
    EXPECT_TRUE(same_bits(body.transform, ship.components[i]->transform)) << i;
    EXPECT_TRUE(same_bits(body.angular_velocity, ship.components[i]->angular_velocity)) << i;
  }
  EXPECT_GE(thrown, 2u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(same_bits(debris.tower.bodies[i].transform, pieces[i].transform)) << i;
    EXPECT_TRUE(same_bits(debris.tower.bodies[i].angular_velocity, pieces[i].angular_velocity)) << i;
  }

  // One step of each world moves the free-flying ship debris identically.
  Reports authority, replay;
  ASSERT_TRUE(authority_host.physics().step_physics_world(kPhysicalTimeStep, authority));
  ASSERT_TRUE(cosmetic_host.physics().step_physics_world(kPhysicalTimeStep, replay));
  std::size_t compared = 0;
  for (const auto& u : replay.updates) {
    if (u.id < 465 || u.id > 528) continue;
    const auto* a = authority.find(u.id);
    ASSERT_NE(a, nullptr) << u.id;
    EXPECT_TRUE(same_bits(a->position, u.position) && same_bits(a->linear_velocity, u.linear_velocity) &&
                same_bits(a->angular_velocity, u.angular_velocity))
        << u.id;
    ++compared;
  }
  EXPECT_EQ(compared, 1 + thrown);
}

}  // namespace
}  // namespace structure_debris_test
}  // namespace qorv_runtime
