// The structure bodies mirror the match: towers by construction progress,
// relay shields by shield value, hangars by exposure, deployable bodies by
// the compacted deployable list; and the aim points of strategic targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "match_builders.h"
#include "qorv_runtime/physical_ship_world/start.h"
#include "qorv_runtime/physical_ship_world/strategic_bodies.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace qorv_runtime {
namespace strategic_bodies_test {
namespace {

using namespace qorv_runtime::testing;
using namespace physical_ship_world;
using qorv_simulation::DeployablePlacementRequest;
using qorv_simulation::Team;
namespace sim = qorv_simulation::test_support;

// Fixture that starts a match and its physical worlds on a fake host. A test changes the match,
// calls sync() or tick() to carry the change into the bodies, then reads them with body() or
// hangar(). Derived fixtures pick the arena and debris in their constructors, which googletest
// runs before SetUp().
class StrategicBodies : public ::testing::Test {
 protected:
  // The start inputs hold pointers to the match and the roster, so both are moved into their
  // members first and the pointers are taken from there. Taking them from `made` would tie the
  // inputs to a local.
  void SetUp() override {
    auto made = started_match(*arena_, {1});
    ASSERT_TRUE(made) << made.error();
    match_.emplace(std::move(made->match));
    roster_ = made->roster;
    PhysicalWorldStartInputs in;
    in.phase = RuntimePhase::Running;
    in.roster = &roster_;
    in.match = &*match_;
    in.arena = &arena_->data;
    in.ships = &ships_;
    in.hero_debris = hero_debris_;
    auto started = start_physical_ship_world(in, host_);
    // The result has two layers: the start can fail, or it can succeed without yielding worlds.
    // Both are tested before the double dereference below.
    ASSERT_TRUE(started && *started);
    worlds_ = std::move(**started);
    // Starting the worlds already talks to the host. Dropping those calls lets a test look at just
    // what its own synchronisations cause.
    host_.clear_calls();
  }
  // Carries the match's present state into the bodies without advancing it, for tests that stage
  // or destroy structures directly.
  void sync() {
    auto& world = *worlds_.physical;
    ASSERT_TRUE(world.strategic.synchronize(host_, *match_, arena_->data, world.debris));
  }
  // One strategic tick, then the synchronisation.
  void tick() {
    // Declared outside the call so that it outlives the advance that reads the inputs.
    std::vector<qorv_simulation::DeployableCollisionInput> storage;
    ASSERT_TRUE(match_->advance_tick_with_deployable_collisions(sim::clear_inputs(*match_, storage)));
    sync();
  }
  // Finds the first body of a kind by its key and throws when there is none, as a reference cannot
  // be empty. The reference points into the world's own body list, so one that is kept shows the
  // results of later synchronisations.
  const PhysicalStrategicBody& body(StrategicBodyKind kind, std::uint16_t socket_or_slot) const {
    for (const auto& b : worlds_.physical->strategic.bodies()) {
      if (b.kind != kind) continue;
      const bool deployable = kind == StrategicBodyKind::DeployablePlacement || kind == StrategicBodyKind::DeployableSolid;
      // The second argument is a deployable slot for the two deployable kinds and a socket index
      // for the rest. DeployablePlacement with 1 means pair 1 of the deployable list, while Tower
      // with 1 means socket 1.
      if ((deployable ? b.deployable_slot : b.socket_index) == socket_or_slot) return b;
    }
    throw std::runtime_error("no such body");
  }
  // Hangar bodies are told apart by team, which body() does not look at.
  const PhysicalStrategicBody& hangar(std::uint8_t team) const {
    for (const auto& b : worlds_.physical->strategic.bodies()) {
      if (b.kind == StrategicBodyKind::Hangar && b.team == team) return b;
    }
    throw std::runtime_error("no such hangar body");
  }
  // Requests a placement with x in millimetres, level with the root socket of hangar 0. A refusal
  // is recorded as a test failure and gives id 0, so the caller runs on.
  qorv_simulation::DeployableId place(std::uint8_t handle, Team team, std::int32_t x, std::uint64_t sequence) {
    const auto& topology = match_->network().topology();
    // Socket positions are planar and in metres: their y is the world's z, hence `root.y * 1000`
    // for the request's z.
    const auto root = topology.sockets()[topology.hangars()[0].root].position;
    const DeployablePlacementRequest request{.x = x, .y = 0, .z = root.y * 1000, .yaw = 0, .sequence = sequence,
                                             .socket = topology.hangars()[0].root};
    const auto placed = match_->deployables_mut().request_placement(handle, team, request, 1000, 0);
    EXPECT_TRUE(placed);
    return placed ? placed->id : 0;
  }

  // Read once, in SetUp(), so a derived fixture has to set it in its constructor; a change made in
  // a test body comes too late.
  bool hero_debris_ = false;
  const qorv_arena_data::PreparedArena* arena_ = &rift_crucible();
  // Declared before worlds_, so it is destroyed after it.
  FakePhysicsHost host_;
  // Empty until SetUp() emplaces the started match.
  std::optional<qorv_simulation::PowerGridMatch> match_;
  PlayerRoster roster_;
  ShipProductView ships_{&default_ship()};
  StartedPhysicalWorlds worlds_;
};

// Builds a relay through the match's own commands and compares the bodies with the socket's state
// after every tick, so that the switching points are tested and not just the end state.
TEST_F(StrategicBodies, TowersComeOnAtTheirCollisionStartAndShieldsWithTheirValue) {
  const std::uint16_t socket = 1;  // a relay next to team A's root
  // In thousandths of the construction: at 599 the tower is still off, at 600 it is on.
  EXPECT_EQ(body(StrategicBodyKind::Tower, socket).collision_start_permille, 600);
  auto position = match_->network().topology().sockets()[socket].position;
  position.x += 20;  // beside the bay, within reach
  ASSERT_TRUE(sim::apply(*match_, sim::move_ship("player-00", Team::A, position)));
  // The ship has to be moved first, since building needs it within reach of the socket.
  const auto built = sim::apply(*match_, sim::build("player-00", Team::A, socket));
  ASSERT_TRUE(built) << qorv_simulation::message(built.error());
  bool tower_on = false;
  for (int i = 0; i < 400; ++i) {
    tick();
    const auto& state = match_->network().sockets()[socket];
    EXPECT_EQ(body(StrategicBodyKind::Tower, socket).active, state.progress_permille >= 600) << i;
    // The body's own flag and the host's state are kept separately, so they are compared to show
    // that a switch really reached the host.
    EXPECT_EQ(host_.active(body(StrategicBodyKind::Tower, socket).body_id), body(StrategicBodyKind::Tower, socket).active);
    EXPECT_EQ(body(StrategicBodyKind::RelayShield, socket).active, state.shield != 0) << i;
    // The comparisons in the loop would also hold for a tower that never got to 600. This flag
    // proves that the switch took place within the 400 ticks.
    tower_on = tower_on || body(StrategicBodyKind::Tower, socket).active;
  }
  EXPECT_TRUE(tower_on);
  // Only changes reach the host.
  host_.clear_calls();
  // The match has not moved since the last synchronisation, so this one has nothing to send.
  sync();
  EXPECT_TRUE(host_.calls().empty());
}

// With the towers' hero debris pools in the world.
class StrategicBodiesWithDebris : public StrategicBodies {
 protected:
  // The base's default initialiser has set the flag to false by now, and SetUp() has yet to read
  // it.
  StrategicBodiesWithDebris() { hero_debris_ = true; }
};

// A destroyed relay throws its tower's debris; a power core on a utility
// socket has no tower product and falls without debris, the world going on.
TEST_F(StrategicBodiesWithDebris, OnlyATowerProductThrowsDebrisWhenItFalls) {
  using qorv_simulation::PowerGridStructureKind;
  // Without a pool, the missing debris of the power core below would prove nothing.
  ASSERT_FALSE(worlds_.physical->debris.tower.bodies.empty());
  // The power core on "util-west" (13) draws its power through the relay
  // on "a-north" (1).
  constexpr std::uint16_t kRelay = 1;
  constexpr std::uint16_t kCore = 13;
  // Staging puts up finished structures without the ticks of construction, so a single
  // synchronisation finds both towers active. The relay comes first because the core depends on
  // it.
  ASSERT_TRUE(match_->stage_commissioned_structure_for_acceptance(kRelay, Team::A, PowerGridStructureKind::Relay));
  ASSERT_TRUE(match_->stage_commissioned_structure_for_acceptance(kCore, Team::A, PowerGridStructureKind::PowerCore));
  sync();
  ASSERT_TRUE(body(StrategicBodyKind::Tower, kRelay).active);
  ASSERT_TRUE(body(StrategicBodyKind::Tower, kCore).active);
  // Entries with tag 0 are passed over whatever socket they hold; a destruction counts when its
  // tag is set and its socket matches.
  const auto thrown = [this](std::uint16_t socket) {
    return std::ranges::any_of(worlds_.physical->debris.tower.destructions,
                               [&](const auto& d) { return d.tag != 0 && d.socket == socket; });
  };
  // The core falls while its relay still stands, so its own destruction is the one cause at work.
  // The relay follows as the counterexample in the same world.
  ASSERT_TRUE(match_->destroy_damage_warning_for_acceptance(kCore));
  sync();
  EXPECT_FALSE(body(StrategicBodyKind::Tower, kCore).active);
  EXPECT_FALSE(thrown(kCore));
  ASSERT_TRUE(match_->destroy_damage_warning_for_acceptance(kRelay));
  sync();
  EXPECT_FALSE(body(StrategicBodyKind::Tower, kRelay).active);
  EXPECT_TRUE(thrown(kRelay));
}

// On every arena shipped beside the default one the utility sockets carry a
// power core tower of their own: a power core falling there throws that
// tower's debris.
class StrategicBodiesOnShippedArena : public StrategicBodiesWithDebris,
                                      public ::testing::WithParamInterface<const char*> {
 protected:
  // googletest sets the parameter before it constructs the fixture, so GetParam() can be used
  // here, ahead of SetUp().
  StrategicBodiesOnShippedArena() { arena_ = &shipped_arena(GetParam()); }

  // Looks the socket up by id, so the test does not rely on the index numbers of one arena. It
  // returns the socket's own `index` field; an unknown id records a failure and gives 0.
  std::uint16_t socket_index(std::string_view id) const {
    const auto& sockets = arena_->data.sockets;
    const auto found = std::ranges::find(sockets, id, &qorv_arena_data::ArenaSocket::id);
    EXPECT_NE(found, sockets.end()) << id;
    return found == sockets.end() ? 0 : static_cast<std::uint16_t>(found->index);
  }
};

TEST_P(StrategicBodiesOnShippedArena, APowerCoreThrowsItsTowerWhenItFalls) {
  using qorv_simulation::PowerGridStructureKind;
  // "util-west" hangs from the relay on "a-north", next to team A's root.
  const std::uint16_t relay = socket_index("a-north");
  const std::uint16_t core = socket_index("util-west");
  const auto& socket = arena_->data.sockets.at(core);
  // The index is optional. It has to be present before it is dereferenced to find the product
  // below.
  ASSERT_TRUE(socket.deployment_assembly_index);
  const auto& product = arena_->data.infrastructure_products.at(*socket.deployment_assembly_index);
  EXPECT_EQ(product.socket_kind, qorv_arena_data::ArenaSocketKind::Utility);
  // The product must bring destruction data, or there would be no debris to expect at the end.
  ASSERT_TRUE(product.destruction);

  ASSERT_TRUE(match_->stage_commissioned_structure_for_acceptance(relay, Team::A, PowerGridStructureKind::Relay));
  ASSERT_TRUE(match_->stage_commissioned_structure_for_acceptance(core, Team::A, PowerGridStructureKind::PowerCore));
  sync();
  ASSERT_TRUE(body(StrategicBodyKind::Tower, core).active);
  ASSERT_TRUE(match_->destroy_damage_warning_for_acceptance(core));
  sync();
  EXPECT_FALSE(body(StrategicBodyKind::Tower, core).active);
  // The same test as in the default arena's case, with the opposite result for a power core.
  EXPECT_TRUE(std::ranges::any_of(worlds_.physical->debris.tower.destructions,
                                  [&](const auto& d) { return d.tag != 0 && d.socket == core; }));
}

INSTANTIATE_TEST_SUITE_P(Arenas, StrategicBodiesOnShippedArena,
                         ::testing::Values("aurora-bastion", "obsidian-reach", "cinder-trenches", "helix-foundry",
                                           "iron-meridian", "shattered-crown"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // googletest allows just letters, digits and underscores in these
                           // names, so "aurora-bastion" becomes "aurora_bastion".
                           std::string name = info.param;
                           std::ranges::replace(name, '-', '_');
                           return name;
                         });

TEST_F(StrategicBodies, HangarsAreSolidOnlyWhileExposed) {
  for (int i = 0; i < 30; ++i) {
    tick();
    for (std::uint8_t side = 0; side < 2; ++side) {
      // The expectation is worked out anew from the match after each tick. Both conditions are
      // needed: a hangar with no integrity left is not solid, whatever its defence state says.
      const bool exposed = match_->network().hangars()[side].integrity != 0 &&
                           match_->network().hangar_defence(side, match_->tick()) == qorv_simulation::HangarDefence::Exposed;
      EXPECT_EQ(hangar(side).active, exposed) << static_cast<int>(side);
    }
  }
}

// Bodies belong to places in the list, not to deployables. When a deployable leaves, the next one
// moves down and takes over the lower pair.
TEST_F(StrategicBodies, DeployableBodiesFollowTheCompactedList) {
  const auto& topology = match_->network().topology();
  const auto root = topology.sockets()[topology.hangars()[0].root].position;
  // The two stand 30 m and 60 m from the root along x, so a body's position tells which deployable
  // it follows.
  const auto first = place(0, Team::A, root.x * 1000 + 30000, 1);
  const auto second = place(0, Team::A, root.x * 1000 + 60000, 2);
  sync();
  // These references are kept to the end of the test, through all later synchronisations, and
  // therefore show each new state without another lookup.
  const auto& p0 = body(StrategicBodyKind::DeployablePlacement, 0);
  const auto& p1 = body(StrategicBodyKind::DeployablePlacement, 1);
  EXPECT_EQ(p0.last_deployable_id, first);
  EXPECT_EQ(p1.last_deployable_id, second);
  EXPECT_TRUE(p0.active);  // constructing and not yet settled
  EXPECT_FALSE(body(StrategicBodyKind::DeployableSolid, 0).active);
  // Placements are in millimetres and bodies in metres: root.x * 1000 + 60000 becomes root.x + 60.
  EXPECT_EQ(host_.transform(p1.body_id)->position.x, static_cast<float>(root.x) + 60.0f);
  EXPECT_EQ(body(StrategicBodyKind::DeployablePlacement, 2).last_deployable_state, kDeployableSlotEmpty);

  // Turning a deployable in place moves nothing.
  match_->deployables_mut().slot_mut(second)->pose.yaw = 45000;
  // Cleared after the yaw has been changed, so the count below covers the next synchronisation
  // alone.
  host_.clear_calls();
  sync();
  EXPECT_EQ(host_.count(PhysicsCallKind::SetTransform), 0u);

  // Cancelled, the first switches off; once its slot is freed the second
  // moves down the list and pair 0 is re-posed to it.
  ASSERT_TRUE(match_->deployables_mut().request_cancellation(0, Team::A, 3));
  // The cancelled deployable still holds its slot here; its placement body goes off before the
  // list is compacted.
  sync();
  EXPECT_FALSE(p0.active);
  // Each tick also synchronises, so the bodies are up to date as soon as the slot is gone. The
  // limit of 120 ticks keeps a slot that is never freed from hanging the test.
  for (int i = 0; i < 120 && match_->deployables().slot(first) != nullptr; ++i) tick();
  ASSERT_EQ(match_->deployables().slot(first), nullptr);
  EXPECT_EQ(p0.last_deployable_id, second);
  // Pair 0 stood at root.x + 30 before; it now has the place of the second deployable.
  EXPECT_EQ(host_.transform(p0.body_id)->position.x, static_cast<float>(root.x) + 60.0f);
  // An emptied pair keeps its last id, so the state, not the id, tells whether it is in use.
  EXPECT_EQ(p1.last_deployable_state, kDeployableSlotEmpty);
  EXPECT_FALSE(p1.active);
  EXPECT_EQ(p1.last_deployable_id, second);  // remembered
  EXPECT_FALSE(host_.active(p1.body_id).value());
}

// The strategic tick's collision inputs: a deployable is clear unless the
// boxes of a settled ship overlap its box at its pose.
TEST(DeployableCollisionInputs, DeployablesUnderAShipAreNotClear) {
  FakePhysicsHost host;
  auto started = RuntimeMatch::start(rift_crucible(), default_ship(), host, {1});
  ASSERT_TRUE(started) << started.error();
  auto& d = **started;
  auto& ship = *d.worlds().physical->ships[0];
  ship.active = true;
  // Set by hand in place of waiting; a count equal to the hold already makes the ship settled.
  ship.materialization_elapsed_ticks = physical_ship_world::kMaterializationHoldTicks;
  const auto& pose = ship.transform.position;
  auto& match = d.match();
  const auto root = match.network().topology().sockets()[match.network().topology().hangars()[0].root];
  // Takes metres and requests whole millimetres, cutting off any remainder towards zero: 1.5
  // becomes 1500.
  const auto at = [&](float x, float z, std::uint64_t sequence) {
    const DeployablePlacementRequest request{.x = static_cast<std::int32_t>(x * 1000.0f),
                                             .y = 0,
                                             .z = static_cast<std::int32_t>(z * 1000.0f),
                                             .yaw = 0,
                                             .sequence = sequence,
                                             .socket = match.network().topology().hangars()[0].root};
    return match.deployables_mut().request_placement(0, Team::A, request, 1000, 0)->id;
  };
  const auto under = at(pose.x, pose.z, 1);
  // The socket's planar y is passed as z; 60 m along x keeps this deployable clear of the ship.
  const auto away = at(static_cast<float>(root.position.x) + 60.0f, static_cast<float>(root.position.y), 2);
  DeployableCollisionList inputs;
  build_deployable_collisions(match, d.worlds().physical.get(), inputs);
  // Entries come in the order of placement, so entry 0 is the deployable under the ship.
  ASSERT_EQ(inputs.count, 2u);
  EXPECT_EQ(inputs.entries[0].id, under);
  EXPECT_FALSE(inputs.entries[0].clear);
  EXPECT_EQ(inputs.entries[1].id, away);
  EXPECT_TRUE(inputs.entries[1].clear);
}

TEST(StrategicGeometry, TargetPoints) {
  const auto& arena = rift_crucible().data;
  const auto& rules = qorv_simulation::kDefaultMatchRules;
  const auto& tuning = qorv_simulation::kDeployableTuning;
  // Unwraps the outer result, which must succeed, and returns the inner optional. A target that
  // does not exist is thus an empty point and not an error.
  const auto point = [&](StrategicTarget target) {
    auto p = strategic_target_point(arena, rules, tuning, target);
    EXPECT_TRUE(p);
    return *p;
  };
  const float s = static_cast<float>(arena.tile_size);
  const auto& socket = arena.sockets[1];
  const auto tower = point({StrategicTarget::Tower{1}});
  ASSERT_TRUE(tower);
  EXPECT_EQ((*tower)[0], static_cast<float>(socket.world_x));
  // The aim point is half the tower's height above the socket. With a tile size of 10 that is 0.4
  // * 10 * 2/3, about 2.67. The comparison is exact, so the order of the float operations matters.
  EXPECT_EQ((*tower)[1], static_cast<float>(socket.world_y.value_or(0)) + (0.4f * s) * 0.6666667f);
  // The first index past the end; the valid ones stop at size() - 1.
  EXPECT_FALSE(point({StrategicTarget::Tower{static_cast<std::uint16_t>(arena.sockets.size())}}));
  EXPECT_FALSE(point({StrategicTarget::RelayShield{60000}}));
  const auto hangar_b = point({StrategicTarget::Hangar{1}});
  ASSERT_TRUE(hangar_b);
  // With a tile size of 10 this is 0.8 + 3 = 3.8 above the objective's height.
  EXPECT_EQ((*hangar_b)[1], static_cast<float>(arena.hangars[1].compiled_objective_world_y.value_or(0)) + s * 0.08f + 0.3f * s);
  auto one_team = arena;
  // Changed in a copy, as the fixture arena is shared. With both hangars on team A, side 1 has
  // none, although entry 1 is still in the list: hangars are found by team slot.
  one_team.hangars[1].team_slot = "team-a";
  auto none = strategic_target_point(one_team, rules, tuning, {StrategicTarget::Hangar{1}});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Millimetres become metres, and the height gains 7.5 for a solid body: 250 gives 0.25 + 7.5 =
  // 7.75. A placement, below, gains 0.75 and ends at 1.0.
  const auto solid = point({StrategicTarget::Deployable{true, {1500, 250, -2000}}});
  EXPECT_EQ(*solid, (std::array<float, 3>{1.5f, 0.25f + 7.5f, -2.0f}));
  const auto placement = point({StrategicTarget::Deployable{false, {1500, 250, -2000}}});
  EXPECT_EQ(*placement, (std::array<float, 3>{1.5f, 0.25f + 0.75f, -2.0f}));
}

TEST(StrategicGeometry, ShieldsWithoutAnAssemblyWrapTheTowerBox) {
  auto arena = rift_crucible().data;
  auto socket = arena.sockets[1];
  // Without an assembly to measure, the shield must fall back on the plain tower box.
  socket.deployment_assembly_index.reset();
  const auto shield = strategic_geometry::relay_shield_geometry(arena, socket, nullptr, 1080);
  ASSERT_TRUE(shield);
  const float s = static_cast<float>(arena.tile_size);
  const float h = (0.4f * s) * 0.6666667f;
  const float w = (s * 0.3f) * 0.6666667f;
  // The radius is the box's half diagonal times 1080 thousandths. With a tile size of 10, h is
  // 2.67 and w is 2, the half diagonal is about 3.89 and the radius about 4.20. The nested fma
  // fixes the rounding for the exact comparison.
  EXPECT_EQ(shield->shape.half_extents[0], (1080.0f * std::sqrt(std::fma(w, w, std::fma(h, h, w * w)))) / 1000.0f);
  EXPECT_EQ(shield->transform.position.y, static_cast<float>(socket.world_y.value_or(0)) + h);

  // A fitted assembly (the relay tower) centres the sphere on its parts.
  const auto fitted = strategic_geometry::relay_shield_geometry(
      arena, arena.sockets[1], &arena.infrastructure_products[*arena.sockets[1].deployment_assembly_index], 1080);
  ASSERT_TRUE(fitted);
  EXPECT_GT(fitted->shape.half_extents[0], 0.0f);
  EXPECT_EQ(fitted->shape.kind, qorv_host_api::PhysicsShape::kSphere);

  // A zero tile size would give a box without extent, which is refused as an error and not
  // returned as an empty shape.
  arena.tile_size = 0;
  EXPECT_EQ(strategic_geometry::tower_shape(arena).error().kind,
            PhysicalArenaMaterializationError::Kind::InvalidCollisionPrimitive);
}

TEST(StrategicGeometry, DeployablesTurnAboutTheVertical) {
  qorv_simulation::DeployableSnapshot snapshot;
  // Yaw is in thousandths of a degree, so 90000 is a quarter turn. The quaternion takes half the
  // angle: cos 45 and sin 45 degrees, both 0.7071, in w and y.
  snapshot.pose = {1000, 2000, -3000, 90000};
  const auto t = strategic_geometry::deployable_transform(snapshot);
  EXPECT_EQ(t.position, (qorv_host_api::PhysicsVector3{1.0f, 2.0f, -3.0f}));
  EXPECT_NEAR(t.orientation.w, 0.70710677f, 1e-6f);
  EXPECT_NEAR(t.orientation.y, 0.70710677f, 1e-6f);
  EXPECT_EQ(t.orientation.x, 0.0f);
}

}  // namespace
}  // namespace strategic_bodies_test
}  // namespace qorv_runtime
