// Projectile contacts with structures, rockets and the arena, through full
// physical steps of the runtime's ticks on the recording host: the host
// reports the collisions a test hands it during the step, and the tests read
// the weapon worlds' timelines and the match.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "match_builders.h"
#include "qorv_runtime/physical_ship_world/strategic_bodies.h"
#include "qorv_runtime/runtime_physics_events.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace qorv_runtime {
namespace projectile_resolution_test {
namespace {

using namespace qorv_runtime::testing;
using namespace physical_ship_world;
using qorv_simulation::MatchEventKind;
using qorv_simulation::Team;
namespace sim = qorv_simulation::test_support;

constexpr std::uint16_t kSocket = 1;  // a relay next to team A's root
// Body id of plasma pool slot 0. The body of slot n is this plus n, so slot 2 is reported as 259.
constexpr std::uint32_t kRound = 257;
// Body id of rocket pool slot 0, counted the same way: the second rocket is 358.
constexpr std::uint32_t kRocket = 357;

// A test sets up the match, puts projectiles in flight, hands the collisions of one tick to
// step_with() and then reads the weapon worlds. The projectiles fly far from everything, so the
// contacts are the reported ones and not the result of geometry.
class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = RuntimeMatch::start(rift_crucible(), default_ship(), host_, {.players_per_team = 1});
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
  }
  // Team A builds a relay on the socket and one on a neighbour farther out,
  // which screens it, and waits for the socket's shield.
  void raise_relay_shield() {
    auto& match = driver_->match();
    const auto& topology = match.network().topology();
    std::optional<qorv_simulation::SocketIndex> outer;
    // Takes a neighbour that is not the root of either hangar. If several qualify, the last one
    // visited is kept.
    for (const auto edge : topology.adjacency(kSocket)) {
      const auto other = topology.other_end(edge, kSocket);
      if (other != topology.hangars()[0].root && other != topology.hangars()[1].root) outer = other;
    }
    ASSERT_TRUE(outer);
    std::vector<qorv_simulation::DeployableCollisionInput> storage;
    for (const auto socket : {kSocket, *outer}) {
      auto position = topology.sockets()[socket].position;
      // The ship is moved to 20 units beside the socket before it builds there, once for each of
      // the two sockets.
      position.x += 20;
      ASSERT_TRUE(sim::apply(match, sim::move_ship("player-00", Team::A, position)));
      // Refills the builder's energy before each build, so the second relay does not depend on
      // what the first one cost.
      match.fleet_mut().ship_by_handle_mut(*match.fleet().actor_handle("player-00"))->energy =
          match.rules().max_energy_milli;
      const auto built = sim::apply(match, sim::build("player-00", Team::A, socket));
      ASSERT_TRUE(built) << qorv_simulation::message(built.error());
      // Bounded at 800 ticks, so a relay that never becomes operational cannot hang the test.
      for (int i = 0; i < 800 && !match.network().sockets()[socket].operational(); ++i) {
        ASSERT_TRUE(match.advance_tick_with_deployable_collisions(sim::clear_inputs(match, storage)));
      }
    }
    // The shield rises some time after the relays are operational, so this is a second wait. The
    // loop can also end by its limit, which is why the shield is checked again below.
    for (int i = 0; i < 800 && match.network().sockets()[kSocket].shield == 0; ++i) {
      ASSERT_TRUE(match.advance_tick_with_deployable_collisions(sim::clear_inputs(match, storage)));
    }
    ASSERT_GT(match.network().sockets()[kSocket].shield, 0u);
    auto& world = *driver_->worlds().physical;
    // The ticks above advanced the match alone. The physical bodies still show the old network
    // until they are synchronized, and the tests look up shield and tower bodies right after this
    // helper.
    ASSERT_TRUE(world.strategic.synchronize(host_, match, rift_crucible().data, world.debris));
  }
  // The key is the team for a hangar and the socket index for any other kind. A missing body
  // throws, since there is nothing to return a reference to.
  const PhysicalStrategicBody& body(StrategicBodyKind kind, std::uint16_t key) const {
    for (const auto& b : driver_->worlds().physical->strategic.bodies()) {
      if (b.kind == kind && (kind == StrategicBodyKind::Hangar ? b.team : b.socket_index) == key) return b;
    }
    throw std::runtime_error("no such body");
  }
  // A tap of slot `slot`'s cannon already in flight high above the arena.
  std::uint8_t round_of(std::size_t slot) {
    // Player id, fleet handle and team all come from the same slot, so the round has one
    // consistent owner. In these tests slot 0 is team A and slot 1 is team B.
    const auto& ship = *driver_->worlds().physical->ships[slot];
    PendingPlasmaLaunch launch;
    launch.shot = qorv_simulation::PlasmaChargeShot::of_charge(0);
    launch.muzzle = {{0.0f, 600.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    launch.player_id = static_cast<std::uint8_t>(slot);
    launch.actor = ship.fleet_handle;
    launch.team = ship.team_b ? Team::B : Team::A;
    // Returns the pool slot. Adding it to kRound gives the body id to report.
    return *plasma().commit_launch(launch, 0, 0);
  }
  // A rocket of slot `slot` in flight far above the arena, armed after
  // `flown` ticks of flight.
  void rocket_of(std::size_t slot, int flown) {
    const auto& ship = *driver_->worlds().physical->ships[slot];
    qorv_simulation::GuidedProjectileLaunch l;
    l.position = {0.0f, 900.0f, 0.0f};
    l.direction = {0.0f, 1.0f, 0.0f};
    l.rules = {0, 320, 240, 2560, 4000, 30};
    l.identity = {ship.fleet_handle, 0, static_cast<std::uint8_t>(ship.team_b ? 1 : 0), 0};
    auto& pool = guided().pool_mut();
    ASSERT_TRUE(pool.launch(l));
    // Advances pool slot 0, so a rocket that needs flight time must be the first one launched.
    // Calls with `flown` 0 skip the loop and can use any slot.
    for (int i = 0; i < flown; ++i) ASSERT_TRUE(pool.advance_projectile(0, std::nullopt, 0.016666668f));
  }
  // The next step's host reports: body `a` against body `b`, one contact
  // with the point `at` on both.
  struct Report {
    std::uint32_t a;
    std::uint32_t b;
    std::array<float, 3> at;
  };
  void step_with(std::vector<Report> reports) {
    // The reports are captured by value, so the callback does not depend on the argument's
    // lifetime. Each contact is a local passed as a span of one, valid just for the duration of
    // the collision call.
    host_.during_step = [reports](qorv_host_api::PhysicsEventSink& sink) {
      for (const Report& r : reports) {
        qorv_host_api::PhysicsContact contact;
        contact.distance = -0.01f;
        // Both bodies get the same point, so a test may name them in either order without changing
        // where the impact lies.
        contact.point_on_a = contact.point_on_b = {r.at[0], r.at[1], r.at[2]};
        sink.collision({r.a, r.b, std::span(&contact, 1)});
      }
    };
    auto result = driver_->tick();
    // Cleared before the result is checked, so the reports belong to this one tick even when it
    // fails.
    host_.during_step = nullptr;
    ASSERT_TRUE(result) << result.error();
  }
  // Counts over the whole match, including what happened during setup, so the tests compare a
  // count taken before the step with one taken after it.
  std::size_t match_events(MatchEventKind kind) const {
    std::size_t n = 0;
    for (const auto& e : sim::all_events(driver_->match())) n += e.kind == kind ? 1 : 0;
    return n;
  }
  std::optional<PlasmaRetirementRecord> last_retirement() {
    // The world exposes the number its next retirement will get, so the latest one is one below
    // it.
    return plasma().retirement(plasma().next_retirement_sequence() - 1);
  }
  AuthoritativePlasmaWeaponWorld& plasma() { return *driver_->worlds().plasma; }
  AuthoritativeGuidedWeaponWorld& guided() { return *driver_->worlds().guided; }

  FakePhysicsHost host_;
  std::unique_ptr<RuntimeMatch> driver_;
};

TEST_F(Resolution, AnEnemyRoundMeetsAStandingRelayShieldAndNeverTheTowerBehindIt) {
  raise_relay_shield();
  const std::uint32_t shield = body(StrategicBodyKind::RelayShield, kSocket).body_id;
  const std::uint32_t tower = body(StrategicBodyKind::Tower, kSocket).body_id;

  // The tower alone, behind its standing shield: the round flies on.
  const std::uint8_t first = round_of(1);
  // The round stays in flight and no impact is counted: a tower contact is dropped while an
  // enemy's shield stands over it, even when the shield itself was not reported.
  step_with({{tower, kRound + first, {1.0f, 2.0f, 3.0f}}});
  EXPECT_TRUE(plasma().pool().projectile(first));
  EXPECT_EQ(plasma().acceptance_counts().impacts, 0u);

  // Shield and tower together: the shield absorbs it.
  const std::uint32_t points_before = driver_->match().network().sockets()[kSocket].shield;
  const std::size_t damaged_before = match_events(MatchEventKind::RelayShieldDamaged);
  const std::uint8_t second = round_of(1);
  // The tower is listed first, yet the shield takes the round, so the order of the reports does
  // not decide. The first round is still in flight, so this one has another slot and another body
  // id.
  step_with({{tower, kRound + second, {1.0f, 2.0f, 3.0f}}, {shield, kRound + second, {4.0f, 5.0f, 6.0f}}});
  const auto impact = latest_plasma_impact(&plasma());
  ASSERT_TRUE(impact);
  EXPECT_EQ(impact->target, PlasmaImpactTarget::relay_shield(kSocket));
  EXPECT_EQ(impact->layer, PlasmaImpactLayer::Shield);
  EXPECT_EQ(impact->owner_player_id, 1);
  // The position is the shield's point, not the tower's (1, 2, 3), which shows which contact was
  // resolved.
  EXPECT_EQ(impact->position, (PlasmaVector3{4.0f, 5.0f, 6.0f}));
  EXPECT_FALSE(impact->ship_impact);
  EXPECT_EQ(plasma().acceptance_counts().impacts, 1u);
  EXPECT_EQ(match_events(MatchEventKind::RelayShieldDamaged), damaged_before + 1);
  EXPECT_LT(driver_->match().network().sockets()[kSocket].shield, points_before);
  EXPECT_FALSE(plasma().pool().projectile(second));
  EXPECT_EQ(last_retirement()->reason, static_cast<std::uint8_t>(PlasmaRetirementReason::Structure));
  // The round's body was already switched off on the host within the same tick, so no deactivation
  // is left pending for its slot.
  EXPECT_EQ(host_.active(kRound + second), false);
  EXPECT_FALSE(plasma().body_to_deactivate(second));
}

TEST_F(Resolution, AnOwnTeamRoundPassesItsShieldAndStrikesTheTowerInside) {
  raise_relay_shield();
  const std::uint32_t shield = body(StrategicBodyKind::RelayShield, kSocket).body_id;
  const std::uint32_t tower = body(StrategicBodyKind::Tower, kSocket).body_id;
  // A copy, not a reference, so the hull can be compared with its value from before the step.
  const auto socket_before = driver_->match().network().sockets()[kSocket];
  const std::size_t damaged_before = match_events(MatchEventKind::RelayShieldDamaged);
  const std::uint8_t round = round_of(0);
  // The shield lies nearer the round's path than the tower.
  step_with({{tower, kRound + round, {0.0f, 605.0f, 0.0f}}, {shield, kRound + round, {0.0f, 600.0f, 0.0f}}});
  EXPECT_EQ(plasma().acceptance_counts().impacts, 1u);
  const auto impact = latest_plasma_impact(&plasma());
  ASSERT_TRUE(impact);
  EXPECT_EQ(impact->target, PlasmaImpactTarget::tower(kSocket));
  EXPECT_EQ(impact->layer, PlasmaImpactLayer::Metal);
  EXPECT_EQ(impact->owner_player_id, 0);
  // The mark for a passed shield is gone once the round has retired, so the next round in this
  // slot does not inherit it.
  EXPECT_FALSE(plasma().shield_pass_mark(round));
  EXPECT_EQ(last_retirement()->reason, static_cast<std::uint8_t>(PlasmaRetirementReason::Structure));
  // A team's own structure takes no damage.
  EXPECT_EQ(match_events(MatchEventKind::RelayShieldDamaged), damaged_before);
  EXPECT_EQ(driver_->match().network().sockets()[kSocket].hull, socket_before.hull);
}

TEST_F(Resolution, ARoundIntoAHangarRetiresEvenWhenTheMatchRefusesTheDamage) {
  // For hangars the key 0 is the team, here team A, so the round of slot 1 is an enemy's.
  const auto& hangar = body(StrategicBodyKind::Hangar, 0);
  const auto integrity = driver_->match().network().hangars()[0].integrity;
  const std::uint64_t sequence = driver_->match().last_sequence();
  const std::uint8_t round = round_of(1);
  step_with({{hangar.body_id, kRound + round, {7.0f, 8.0f, 9.0f}}});
  const auto impact = latest_plasma_impact(&plasma());
  ASSERT_TRUE(impact);
  EXPECT_EQ(impact->target, PlasmaImpactTarget::hangar(qorv_simulation::PhysicalSide::A));
  EXPECT_EQ(impact->layer, PlasmaImpactLayer::Metal);
  // The round ends as a structure hit whatever the match answers. Impact and retirement do not
  // wait for the damage to be accepted.
  EXPECT_EQ(last_retirement()->reason, static_cast<std::uint8_t>(PlasmaRetirementReason::Structure));
  EXPECT_EQ(driver_->match().network().hangars()[0].integrity, integrity);  // protected
  EXPECT_EQ(driver_->match().last_sequence(), sequence + 1);  // the command was submitted and refused
}

TEST_F(Resolution, ARoundIntoADeployableDamagesItAndNamesTheIdentifierItsBodyLastSaw) {
  auto& match = driver_->match();
  const auto& topology = match.network().topology();
  const auto root = topology.sockets()[topology.hangars()[0].root].position;
  // The request counts in thousandths, and the map's y becomes z. A root at x 100 gives 100 * 1000
  // + 30000 = 130000, which is 30 units beside it.
  const qorv_simulation::DeployablePlacementRequest request{
      .x = root.x * 1000 + 30000, .y = 0, .z = root.y * 1000, .yaw = 0, .sequence = 1, .socket = topology.hangars()[0].root};
  const auto placed = match.deployables_mut().request_placement(0, Team::A, request, 1000, 0);
  ASSERT_TRUE(placed);
  auto& world = *driver_->worlds().physical;
  // The deployable was placed in the match alone. This call ties a physical body to it, and the
  // search below finds that body by the identifier it recorded.
  ASSERT_TRUE(world.strategic.synchronize(host_, match, rift_crucible().data, world.debris));
  std::uint32_t placement = 0;
  for (const auto& b : world.strategic.bodies()) {
    if (b.kind == StrategicBodyKind::DeployablePlacement && b.last_deployable_id == placed->id) placement = b.body_id;
  }
  ASSERT_NE(placement, 0u);
  // Looks the slot up anew at each call, so it reads the health after the latest step. Damage is
  // the limit minus the current health.
  const auto damage_taken = [&] {
    const auto* slot = match.deployables().slot(placed->id);
    const auto& tuning = match.deployables().tuning();
    return slot->health_limit(tuning) - slot->health_now(tuning);
  };
  ASSERT_EQ(damage_taken(), 0u);
  const std::uint8_t round = round_of(1);
  step_with({{placement, kRound + round, {5.0f, 5.0f, 5.0f}}});
  const auto impact = latest_plasma_impact(&plasma());
  ASSERT_TRUE(impact);
  EXPECT_EQ(impact->target, PlasmaImpactTarget::deployable(placed->id));
  EXPECT_EQ(impact->layer, PlasmaImpactLayer::Metal);
  EXPECT_EQ(last_retirement()->reason, static_cast<std::uint8_t>(PlasmaRetirementReason::Structure));
  EXPECT_EQ(damage_taken(), match.rules().structure_hit_damage);  // a tap: multiplier 1

  // A team-mate's round is refused by the field but still ends there.
  const std::uint8_t own = round_of(0);
  // The round belongs to slot 0, on the same team as the deployable. It retires on contact, while
  // the damage taken stays at the single hit from before.
  step_with({{placement, kRound + own, {5.0f, 5.0f, 5.0f}}});
  EXPECT_EQ(latest_plasma_impact(&plasma())->target, PlasmaImpactTarget::deployable(placed->id));
  EXPECT_FALSE(plasma().pool().projectile(own));
  EXPECT_EQ(damage_taken(), match.rules().structure_hit_damage);
}

TEST_F(Resolution, ARoundTouchingARocketEndsAsAnArenaImpactAndTheRocketFliesOn) {
  rocket_of(1, 0);
  const std::uint8_t round = round_of(0);
  // Here the projectile is the first body of the report, whereas the structure tests above name it
  // second. Both orders have to be understood.
  step_with({{kRound + round, kRocket, {1.0f, 1.0f, 1.0f}}});
  const auto impact = latest_plasma_impact(&plasma());
  ASSERT_TRUE(impact);
  EXPECT_EQ(impact->target, PlasmaImpactTarget::arena());
  EXPECT_EQ(impact->layer, PlasmaImpactLayer::Metal);
  EXPECT_EQ(last_retirement()->reason, static_cast<std::uint8_t>(PlasmaRetirementReason::Arena));
  EXPECT_TRUE(guided().pool().projectile(0));
  // Retirement numbers start at 1, so a next number of 1 means that no rocket has retired.
  EXPECT_EQ(guided().next_retirement_sequence(), 1u);

  // Two rounds, or two rockets, touching each other are ignored.
  const std::uint8_t a = round_of(0);
  const std::uint8_t b = round_of(1);
  // The first rocket is still flying, so this one takes slot 1 and is reported as kRocket + 1.
  rocket_of(0, 0);
  step_with({{kRound + a, kRound + b, {}}, {kRocket, kRocket + 1, {}}});
  EXPECT_TRUE(plasma().pool().projectile(a));
  EXPECT_TRUE(plasma().pool().projectile(b));
  EXPECT_EQ(guided().pool().live_count(), 2u);
}

TEST_F(Resolution, AnUnarmedRocketRetiresOnContactAndItsBodyGoesOff) {
  rocket_of(1, 0);
  ASSERT_FALSE(guided().pool().projectile(0)->armed);
  const std::uint32_t arena = driver_->worlds().physical->arena_bodies.front().body_id;
  // The rocket has flown 0 ticks and is not armed yet, so any touch ends it without an explosion.
  // The next detonation number is still 1 at the end.
  step_with({{arena, kRocket, {3.0f, 2.0f, 1.0f}}});
  EXPECT_FALSE(guided().pool().projectile(0));
  const auto retired = guided().retirement(1);
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->reason, GuidedRetirementReason::UnarmedContact);
  EXPECT_EQ(retired->position, (std::array<float, 3>{3.0f, 2.0f, 1.0f}));
  // The host body is already off when the tick returns, and nothing remains pending for the slot,
  // as with plasma rounds.
  EXPECT_EQ(host_.active(kRocket), false);
  EXPECT_FALSE(guided().body_to_deactivate(0));
  EXPECT_EQ(guided().next_detonation_sequence(), 1u);
}

TEST_F(Resolution, AnArmedRocketPassesItsOwnTeamsShieldAndIgnoresItsOwnShip) {
  raise_relay_shield();
  // Eight ticks of 1/60 s make 0.133 s of flight, which is enough to arm the rocket. An armed
  // rocket would detonate on a contact that counts, so its survival shows that each of the three
  // was ignored.
  rocket_of(0, 8);  // team A, 42 m and 0.13 s flown
  ASSERT_TRUE(guided().pool().projectile(0)->armed);
  const auto& ship = *driver_->worlds().physical->ships[0];
  const std::uint32_t shield = body(StrategicBodyKind::RelayShield, kSocket).body_id;
  // All three contacts arrive in one step, so passing one of them must not end the search or let a
  // later one count.
  step_with({{shield, kRocket, {0.0f, 1.0f, 0.0f}}, {ship.shield_body_id, kRocket, {0.0f, 2.0f, 0.0f}},
             {ship.hull_body_id, kRocket, {0.0f, 3.0f, 0.0f}}});
  EXPECT_TRUE(guided().pool().projectile(0));
  EXPECT_EQ(guided().next_retirement_sequence(), 1u);
  EXPECT_EQ(guided().next_detonation_sequence(), 1u);
  EXPECT_FALSE(guided().body_to_deactivate(0));
}

TEST_F(Resolution, OwnersAreFoundByFleetHandle) {
  auto& ships = driver_->worlds().physical->ships;
  // The fleet handle is translated into the player's slot number, 1 for the second ship.
  const auto owner = owner_player_id(ships, ships[1]->fleet_handle);
  ASSERT_TRUE(owner);
  EXPECT_EQ(*owner, 1);
  // No ship here has handle 200. The lookup answers with an error value and does not throw, so
  // callers have to check it before using the id.
  const auto missing = owner_player_id(ships, 200);
  ASSERT_FALSE(missing);
  EXPECT_EQ(message(missing.error()), "plasma weapon player is missing");
}

}  // namespace
}  // namespace projectile_resolution_test
}  // namespace qorv_runtime
