// The replication capture and the strategic view: the first ship-count
// entries filled from the worlds, the failures before the physical world
// exists, the projectile lists at their capacity with their owners, and the
// view's queries over the running match.
#include <gtest/gtest.h>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_simulation/guided_projectile_pool.h"
#include "qorv_simulation/plasma_projectile_pool.h"

namespace qorv_runtime {
namespace replication_snapshot_test {
namespace {

using Error = RuntimeReplicationSnapshotError;
using testing::RuntimeAccess;

// Throws instead of returning null, so the tests can dereference the result at once. The gtest
// ASSERT macros need a function returning void, so they can't be used here; the exception carries
// the runtime's own message to the test report.
std::unique_ptr<QorvRuntime> authority(std::uint8_t players_per_team) {
  AuthoritySetup setup;
  setup.players_per_team = players_per_team;
  auto runtime = QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup);
  if (!runtime) throw std::runtime_error(message(runtime.error()));
  return std::move(*runtime);
}

TEST(ReplicationSnapshot, OnePlayerPerTeamFillsTwoEntries) {
  auto runtime = authority(1);
  testing::FakePhysicsHost host;
  ASSERT_TRUE(runtime->start_physical_ship_world(host));
  qorv_protocol::ControlState beam;
  beam.weapon.primary_weapon = qorv_simulation::PrimaryWeaponMode::ShieldBeam;
  // The frame goes to slot 1 with input tick 42. Both values come back from the capture below:
  // ships[1] reports tick 42 and the ShieldBeam mode, while slot 0 gets no frame at all.
  ASSERT_TRUE(runtime->apply_player_control(RemoteControlFrame{7, 42, beam, 1}));
  DirectServerLobbyHook direct;
  // One update moves the runtime to tick 1, which the snapshot must report. The control has to be
  // applied before it and the physical world started before that, or the capture would have no
  // physical ships to read.
  ASSERT_TRUE(runtime->update_internal(host, 0.02f, LobbyHook(direct)));

  const auto snapshot = runtime->capture_replication_snapshot();
  ASSERT_TRUE(snapshot) << message(snapshot.error());
  EXPECT_EQ(snapshot->ship_count, 2);
  EXPECT_EQ(snapshot->tick, 1u);
  EXPECT_EQ(snapshot->projectile_count, 0);
  for (std::uint8_t k = 0; k < 2; ++k) {
    const RuntimeShipEntry& entry = snapshot->ships[k];
    const auto& physical = *runtime->physical_world()->ships[k];
    EXPECT_EQ(entry.player_index, k);
    EXPECT_EQ(entry.physical.transform.position, physical.transform.position);
    EXPECT_EQ(entry.physical.shield, physical.shield);
    // The fleet ship is looked up through the slot's handle and not through k, because a slot
    // index and a fleet handle are separate numberings. FullPoolsFillTheCapacityExactly binds slot
    // 0 to handle 3 to show the difference.
    const auto fleet = runtime->match()->fleet().ship_by_handle(runtime->player_control()->slot(k)->fleet_handle);
    EXPECT_EQ(entry.fleet.energy, fleet->energy);
    EXPECT_EQ(entry.energy_capacity, 100000u);
    EXPECT_EQ(entry.ordnance_capacity, 20000u);
  }
  // A slot that has received no frame reports an empty tick rather than 0, so no input can be told
  // apart from input at tick 0.
  EXPECT_EQ(snapshot->ships[0].last_input_tick, std::nullopt);
  EXPECT_EQ(snapshot->ships[1].last_input_tick, std::optional<std::uint64_t>(42));
  EXPECT_EQ(snapshot->ships[1].primary_weapon, qorv_simulation::PrimaryWeaponMode::ShieldBeam);
  // The ships array has a fixed size, so entries past ship_count still exist. They must equal a
  // default-built entry; a value left in one of them would show up here.
  const RuntimeShipEntry fallback{};
  for (std::size_t k = 2; k < kRosterSlots; ++k) {
    EXPECT_EQ(snapshot->ships[k].player_index, fallback.player_index) << k;
    EXPECT_EQ(snapshot->ships[k].fleet, fallback.fleet) << k;
    EXPECT_EQ(snapshot->ships[k].physical.transform.position, fallback.physical.transform.position) << k;
  }
}

// The rows also fix the order of the checks. The prediction runtime lacks a match too, yet the
// control world is named; the unbound slot has no physical ship either, yet the missing actor is
// named. So the order is control world, match, actor, physical ship.
TEST(ReplicationSnapshot, EachMissingPartIsNamedForItsPlayer) {
  struct Row {
    const char* name;
    // Each capture runs in the loop below, not while the table is built. The result is returned by
    // value, so it outlives the runtime that the lambda creates and destroys.
    std::function<std::expected<RuntimeReplicationSnapshot, Error>()> capture;
    std::string expected;
  };
  const Row rows[] = {
      {"no control world", [] { return QorvRuntime::create_prediction()->capture_replication_snapshot(); },
       "runtime replication requires a player-control world"},
      {"no match",
       [] {
         auto runtime = authority(1);
         runtime->retire_power_grid_match();
         return runtime->capture_replication_snapshot();
       },
       "runtime replication requires a power-grid match"},
      {"before the physical world", [] { return authority(2)->capture_replication_snapshot(); },
       "runtime replication is missing physical player 0"},
      {"an unbound slot 0 before the physical world",
       [] {
         auto runtime = QorvRuntime::create_prediction();
         runtime->replace_arena(testing::rift_crucible());
         // The match starts before the control world exists, so there is no slot to bind to its
         // two ships. The control world started next therefore has an unbound slot 0, and swapping
         // these two calls would lose that case.
         runtime->start_power_grid_match(2, 0);
         runtime->start_player_control_world(1);
         return runtime->capture_replication_snapshot();
       },
       "runtime replication is missing actor for player 0"},
  };
  for (const Row& row : rows) {
    const auto captured = row.capture();
    ASSERT_FALSE(captured) << row.name;
    EXPECT_EQ(message(captured.error()), row.expected) << row.name;
  }
  // These errors are built by hand and only their texts are checked. The second member is the
  // player index that ends the text; for ProjectileCapacity it is not printed.
  const Error named[] = {{Error::Kind::MissingStrategicPlayer, 5},
                         {Error::Kind::MissingPlasmaState, 3},
                         {Error::Kind::MissingBeamState, 23},
                         {Error::Kind::MissingCombatState, 0},
                         {Error::Kind::ProjectileCapacity, 0}};
  const char* texts[] = {"runtime replication is missing strategic player 5",
                         "runtime replication is missing Plasma state for player 3",
                         "runtime replication is missing Beam state for player 23",
                         "runtime replication is missing combat state for player 0",
                         "runtime replication exceeded its bounded projectile capacity"};
  // The two arrays are paired by index and the loop runs to the size of the first, so a new error
  // needs its text at the same position.
  for (std::size_t i = 0; i < std::size(named); ++i) EXPECT_EQ(message(named[i]), texts[i]);
}

// Full pools: 100 plasma rounds, 72 rockets and 24 flares are 196 entries in
// pool order; one more flare is refused.
TEST(ReplicationSnapshot, FullPoolsFillTheCapacityExactly) {
  // The bindings are crossed on purpose: slot 0 flies handle 3 and slot 1 flies handle 0. Code
  // that reported the fleet handle as the owner would give 3 and 0 where the checks below expect 0
  // and 1.
  AuthoritativePlayerControlWorld controls(2);
  controls.bind(0, 3);
  controls.bind(1, 0);
  qorv_simulation::PlasmaProjectilePool plasma;
  // Each launch is asserted, so the pool is known to hold its full 100 rounds. One refused launch
  // would shift all later offsets in the snapshot.
  for (std::size_t i = 0; i < qorv_simulation::kPlasmaProjectileCapacity; ++i) {
    qorv_simulation::PlasmaProjectileLaunch launch;
    launch.position = {static_cast<float>(i), 1.0f, 2.0f};
    launch.direction = {0.0f, 0.0f, 1.0f};
    launch.shot = qorv_simulation::PlasmaChargeShot::of_charge(500);
    launch.actor = i % 2 == 0 ? 3 : 9;  // handle 9 is nobody's
    launch.team = 1;
    ASSERT_TRUE(plasma.launch(launch));
  }
  qorv_simulation::GuidedProjectilePool guided;
  for (std::size_t i = 0; i < qorv_simulation::kGuidedProjectileCapacity; ++i) {
    qorv_simulation::GuidedProjectileLaunch launch;
    launch.position = {0.0f, 5.0f, static_cast<float>(i)};
    launch.direction = {1.0f, 0.0f, 0.0f};
    // The last member alternates between 0 and 1, which makes round 0 a kinetic rocket and round 1
    // an EMP rocket, at entries 100 and 101.
    launch.identity = {0, 3, 0, static_cast<std::uint8_t>(i % 2)};
    ASSERT_TRUE(guided.launch(launch));
  }
  // One flare more than fits. The first capture takes a span of 24 and the second takes all 25, so
  // both run on the same data.
  std::vector<CapturedDecoyFlare> flares(25);
  for (std::size_t i = 0; i < flares.size(); ++i)
    flares[i] = {{1.0f, 2.0f, 3.0f}, {}, static_cast<std::uint8_t>(i), 3, 1};

  RuntimeReplicationSnapshot snapshot;
  // capture_projectiles is called directly, so the test sets the ship count that a whole capture
  // would fill: two teams of two.
  snapshot.ship_count = 4;
  ASSERT_TRUE(capture_projectiles(&plasma, &guided, std::span(flares).first(24), controls, snapshot));
  // The offsets below follow from the pool sizes: plasma takes entries 0 to 99, guided rounds 100
  // to 171 and flares 172 to 195.
  ASSERT_EQ(snapshot.projectile_count, 196);
  const auto& first = snapshot.projectiles[0];
  EXPECT_EQ(first.kind, RuntimeProjectileKind::Plasma);
  EXPECT_EQ(first.charge_permille, 500);
  EXPECT_TRUE(first.owner_known);
  EXPECT_EQ(first.owner, 0) << "slot 0 flies fleet ship 3";
  EXPECT_EQ(first.state, 1);
  EXPECT_FALSE(snapshot.projectiles[1].owner_known) << "fleet ship 9 has no slot";
  EXPECT_EQ(snapshot.projectiles[99].pool_index, 99);
  EXPECT_EQ(snapshot.projectiles[100].kind, RuntimeProjectileKind::KineticRocket);
  EXPECT_EQ(snapshot.projectiles[101].kind, RuntimeProjectileKind::EmpRocket);
  EXPECT_EQ(snapshot.projectiles[100].owner, 1) << "slot 1 flies fleet ship 0";
  EXPECT_EQ(snapshot.projectiles[172].kind, RuntimeProjectileKind::DecoyFlare);
  // The pool index starts again in each pool: entry 195 is flare 195 - 172 = 23.
  EXPECT_EQ(snapshot.projectiles[195].pool_index, 23);

  RuntimeReplicationSnapshot overfull;
  overfull.ship_count = 4;
  // 100 + 72 + 25 is 197, one over the capacity. The whole call fails with an error instead of
  // dropping the extra flare.
  const auto refused = capture_projectiles(&plasma, &guided, flares, controls, overfull);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::ProjectileCapacity);
}

TEST(ReplicationSnapshot, TheStrategicViewAnswersFromTheMatch) {
  auto runtime = authority(2);
  const auto view = runtime->strategic_view();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->arena_id(), testing::rift_crucible().arena_id);
  // The strategic state names the arena by the gameplay digest a client's
  // map offer carries, not by the compiled artifact's.
  EXPECT_EQ(view->arena_digest(), testing::rift_crucible().source_gameplay_sha256);
  EXPECT_NE(view->arena_digest(), testing::rift_crucible().artifact_sha256);
  EXPECT_EQ(view->match_epoch(), 1u);
  EXPECT_EQ(view->sides_swapped(), 0);

  std::size_t ships = 0;
  // An index past the last ship gives an empty result, which ends the loop. The count of 4
  // afterwards also proves that the loop body ran.
  while (const auto ship = view->ship(ships)) {
    EXPECT_EQ(ship->actor.substr(0, 7), "player-");
    EXPECT_EQ(ship->ship.actor_id, ship->actor);
    // The friendly field is present exactly when the ship is active, so both directions are
    // checked by comparing the two flags.
    EXPECT_EQ(ship->friendly_field.has_value(), ship->ship.active);
    EXPECT_FALSE(ship->deployable_request);
    ++ships;
  }
  EXPECT_EQ(ships, 4u);
  EXPECT_FALSE(view->deployable(0));
  ASSERT_TRUE(view->designation(1));
  EXPECT_FALSE(view->designation(2));
  const auto hangar = view->hangar(0);
  ASSERT_TRUE(hangar);
  EXPECT_EQ(hangar->team, qorv_simulation::Team::A);
  EXPECT_EQ(hangar->integrity, 3000u);
  EXPECT_EQ(hangar->defence, qorv_simulation::HangarDefence::Protected);
  EXPECT_EQ(hangar->capture_progress_permille, 0);
  EXPECT_FALSE(view->hangar(2));

  // A deployable placed by slot 1's ship: its owner and, while it is not yet
  // solid, its operator's position.
  auto& match = RuntimeAccess::match(*runtime);
  // With two players per team, slots 0 and 1 belong to team A, which is why the request below
  // names Team::A for this handle.
  const std::uint8_t handle = runtime->player_control()->slot(1)->fleet_handle;
  qorv_simulation::DeployablePlacementRequest request;
  request.x = 60000;
  request.z = 60000;
  request.sequence = 1;
  ASSERT_TRUE(match.deployables_mut().request_placement(handle, qorv_simulation::Team::A, request, 1000, 0));
  // The view is a temporary that is gone after this statement, while the result is read below, so
  // the answer must not depend on the view object.
  const auto deployable = runtime->strategic_view()->deployable(0);
  ASSERT_TRUE(deployable);
  EXPECT_EQ(deployable->owner_actor, match.fleet().ship_by_handle(handle)->actor_id);
  EXPECT_EQ(deployable->operator_position, match.fleet().ship_by_handle(handle)->position);

  // This comes last because the match reference above must not be used once the match is retired.
  // Without a match there is no view at all.
  runtime->retire_power_grid_match();
  EXPECT_FALSE(runtime->strategic_view());
}

}  // namespace
}  // namespace replication_snapshot_test
}  // namespace qorv_runtime
