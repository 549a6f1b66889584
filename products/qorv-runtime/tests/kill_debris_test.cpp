// Hero debris through whole ticks of the runtime on the real host physics
// world. Every way a ship dies (a plasma round, a rocket, the beam,
// a neighbour's explosion, a turret's round, a ram, a wall), a tower falls or
// a deployable is destroyed: with hero debris on, the debris leaves in the
// tick of the kill from the kill's own seed and impact, and the host's
// reports of it reach the debris; with it off nothing is thrown. Either way
// a thousand ticks run without an error or an allocation. A cancelled
// deployable throws nothing, and a tower's pending impact shapes its pieces.
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "combat_staging.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_testing/counting_allocator.h"
#include "vevo_daza_dove/prepared_ship.h"
#include "weapon_stage_fixture.h"

namespace qorv_runtime {
namespace kill_debris_test {
namespace {

using namespace qorv_runtime::testing;
using physical_ship_debris::DebrisTracking;
using physical_ship_debris::ShipDestructionImpact;
using physical_ship_world::StrategicTarget;
using qorv_host_api::PhysicsTransform;
using qorv_host_api::PhysicsVector3;
using qorv_simulation::ControlAxis;
using qorv_simulation::DeployableConfiguration;
using qorv_simulation::DeployableId;
using qorv_simulation::PrimaryWeaponMode;
using qorv_simulation::Team;
namespace ship_debris = physical_ship_debris;
namespace tower_debris = physical_tower_debris;
namespace deployable_debris = physical_deployable_debris;

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool same_bits(const PhysicsVector3& a, const PhysicsVector3& b) {
  return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z);
}
bool same_bits(const PhysicsTransform& a, const PhysicsTransform& b) {
  return same_bits(a.position, b.position) && same_bits(a.linear_velocity, b.linear_velocity) &&
         same_bits(a.orientation.w, b.orientation.w) && same_bits(a.orientation.x, b.orientation.x) &&
         same_bits(a.orientation.y, b.orientation.y) && same_bits(a.orientation.z, b.orientation.z);
}

// The socket of rift-crucible's relay that the tower case builds for team B.
constexpr std::uint16_t kTowerSocket = 10;

enum class Kill { Plasma, Rocket, Beam, Explosion, Turret, Ram, Wall, Tower, Deployable };

struct KillCase {
  const char* name;
  Kill kill;
  bool hero_debris;
};

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.name << (c.hero_debris ? " with hero debris" : " without hero debris");
}

std::string case_name(const ::testing::TestParamInfo<KillCase>& info) {
  return std::string(info.param.name) + (info.param.hero_debris ? "WithDebris" : "WithoutDebris");
}

// The impact kind a kill by `weapon` is thrown with: plasma 0, rockets and
// explosions 1, none for the beam and rams.
std::optional<ShipDestructionImpact> thrown_impact(const CombatEliminationEvent& e) {
  std::optional<std::uint8_t> kind;
  if (e.weapon == CombatWeapon::Plasma) kind = 0;
  if (e.weapon == CombatWeapon::KineticRocket || e.weapon == CombatWeapon::EmpRocket ||
      e.weapon == CombatWeapon::Explosion) {
    kind = 1;
  }
  if (!kind || !e.destruction_impact) return std::nullopt;
  return ShipDestructionImpact::from_compact(*kind, *e.destruction_impact);
}

class KillDebris : public WeaponStages, public ::testing::WithParamInterface<KillCase> {
 protected:
  void SetUp() override {
    use_real_host();
    hero_debris_ = GetParam().hero_debris;
  }

  // Slot `slot` in play at `at` facing `yaw_degrees`, kept there, its
  // vitality as staged.
  void hold(std::size_t slot, Vector3 at, float yaw_degrees = 0.0f) {
    place(slot, at, yaw_degrees);
    ship(slot).position_held = true;
    ship(slot).vitality_held = true;
  }
  // Slots 1 and 3 held high and far from everything.
  void hold_bystanders() {
    hold(1, {300.0f, 100.0f, -300.0f});
    hold(3, {340.0f, 100.0f, -300.0f});
  }
  // Slot `slot` in play at `at` facing `yaw_degrees`, flying forward under
  // boost from the first tick.
  void charge(std::size_t slot, Vector3 at, float yaw_degrees) {
    place(slot, at, yaw_degrees);
    ship(slot).flight = {};
    ship(slot).flight.yaw_degrees = yaw_degrees;
    ship(slot).hover = {};
    ship(slot).ramming_immunity_remaining = 0.0f;
    pressed_[slot] = [this, slot] {
      controls(slot).flight.forward = ControlAxis::Positive;
      controls(slot).flight.boost = ticks_ > 0;  // pressed on the second tick
    };
  }
  // No shield and one point of armour, never recharged: the next hit kills.
  void weaken(std::size_t slot) {
    ship(slot).shield = 0.0f;
    ship(slot).armor = 1.0f;
    ship(slot).vitality_held = true;
  }
  // Slot `shooter` holds its beam.
  void beam(std::size_t shooter) {
    pressed_[shooter] = [this, shooter] {
      controls(shooter).weapons.primary_weapon = PrimaryWeaponMode::ShieldBeam;
      controls(shooter).weapons.primary_fire = true;
    };
  }
  std::uint32_t hull(std::uint16_t socket) { return match().network().sockets()[socket].hull; }
  // Whether the staged deployable is destroyed; none without one, or once
  // its slot is released.
  std::optional<bool> deployable_destroyed() {
    const auto* turret = deployable_ ? match().deployables().slot(*deployable_) : nullptr;
    if (turret == nullptr) return std::nullopt;
    return turret->phase == qorv_simulation::DeployablePhase::Destroyed;
  }

  void stage(Kill kill) {
    switch (kill) {
      case Kill::Plasma:
        start(2);
        hold_bystanders();
        hold(0, {100.0f, 60.0f, 140.0f}, 90.0f);
        hold(2, {150.0f, 60.0f, 140.0f}, -90.0f);
        weaken(2);
        // A tap: held for the second tick (the first takes the pilot's new
        // control record up), fired on the release.
        pressed_[0] = [this] { controls(0).weapons.primary_fire = ticks_ == 1; };
        break;
      case Kill::Rocket:
        start(2);
        hold_bystanders();
        hold(0, {300.0f, 30.0f, 150.0f});
        hold(2, {300.0f, 31.0f, 400.0f}, 180.0f);
        weaken(2);
        pressed_[0] = [this] {
          controls(0).guided_target = 2;
          controls(0).weapons.guided_ordnance = ticks_ > 0;  // pressed on the second tick, then held
        };
        break;
      case Kill::Beam:
      case Kill::Explosion:
        start(2);
        hold_bystanders();
        hold(0, {100.0f, 60.0f, 140.0f}, 90.0f);
        hold(2, {160.0f, 60.0f, 140.0f}, -90.0f);
        weaken(2);
        if (kill == Kill::Explosion) {
          // A team-mate 8 m away dies in the victim's explosion.
          hold(3, {160.0f, 60.0f, 148.0f}, -90.0f);
          weaken(3);
        }
        beam(0);
        break;
      case Kill::Turret:
        // Slot 0's cannon turret 60 m from its enemy.
        start(2, qorv_simulation::kDefaultMatchRules, qorv_simulation::SideAssignment::Normal, turret_field());
        hold_bystanders();
        hold(2, {160.0f, 6.0f, 180.0f}, -90.0f);
        weaken(2);
        stage_turret(match(), ship(0).fleet_handle, Team::A, DeployableConfiguration::Cannon,
                     {100000, 0, 180000, 90000}, 0);
        break;
      case Kill::Ram:
        // Head on across the open deck.
        start(2);
        hold_bystanders();
        charge(0, {115.0f, 6.0f, 180.0f}, 90.0f);
        charge(2, {265.0f, 6.0f, 181.5f}, -90.0f);
        weaken(2);
        break;
      case Kill::Wall:
        // Under boost into the turret field's pillar, too tall to climb,
        // from 200 m away.
        start(2, qorv_simulation::kDefaultMatchRules, qorv_simulation::SideAssignment::Normal, turret_field());
        hold_bystanders();
        hold(0, {60.0f, 100.0f, -300.0f});
        charge(2, {324.0f, 6.0f, 250.0f}, 180.0f);
        weaken(2);
        break;
      case Kill::Tower: {
        // Team B's weakened tower beside a team B ship that slot 0's beam
        // kills: the ship's explosion brings the tower down.
        start(2);
        build_relay(kTowerSocket, "player-02", Team::B);
        ASSERT_TRUE(
            match().apply_structure_damage(ship(0).fleet_handle, Team::A, kTowerSocket, hull(kTowerSocket) - 1));
        ASSERT_EQ(hull(kTowerSocket), 1u);
        const Vector3 tower = aim_point({StrategicTarget::Tower{kTowerSocket}});
        hold(1, {300.0f, 100.0f, -300.0f});
        hold(2, {340.0f, 100.0f, -300.0f});
        hold(3, {tower[0] + 12.0f, 10.0f, tower[2]}, 180.0f);
        weaken(3);
        hold(0, {tower[0] + 12.0f, 10.0f, tower[2] + 60.0f}, 180.0f);
        beam(0);
        break;
      }
      case Kill::Deployable: {
        // A weakened team B turret beside a team B ship that slot 0's beam
        // kills: the ship's explosion destroys the turret.
        start(2, qorv_simulation::kDefaultMatchRules, qorv_simulation::SideAssignment::Normal, turret_field());
        hold(1, {300.0f, 100.0f, -300.0f});
        hold(2, {340.0f, 100.0f, -300.0f});
        deployable_ = stage_turret(match(), ship(2).fleet_handle, Team::B, DeployableConfiguration::Cannon,
                                   {400000, 0, 180000, -90000}, 5);
        auto& field = match().deployables_mut();
        const std::uint32_t health = field.slot(*deployable_)->health_now(field.tuning());
        ASSERT_TRUE(field.damage(*deployable_, Team::A, health - 1));
        hold(3, {400.0f, 6.0f, 168.0f});
        weaken(3);
        hold(0, {400.0f, 6.0f, 108.0f});
        beam(0);
        break;
      }
    }
    for (auto& fleet_ship : match().fleet_mut().ships_mut()) fleet_ship.energy = match().rules().max_energy_milli;
  }

  // One tick: the staged controls until the first kill, then none.
  void step() {
    const std::uint64_t eliminations = combat().next_elimination_sequence();
    const bool tower_standing = GetParam().kill == Kill::Tower && hull(kTowerSocket) != 0;
    const bool deployable_standing = deployable_destroyed() == false;
    for (std::size_t s = 0; s < 4; ++s) {
      controls(s).flight = {};
      controls(s).weapons = {};
      controls(s).guided_target.reset();
      if (!killed_ && pressed_[s]) pressed_[s]();
    }
    if (HasFatalFailure()) return;
    send_roster_controls();
    const auto r = driver_->tick();
    ASSERT_TRUE(r) << "tick " << ticks_ << ": " << r.error();
    ++ticks_;
    for (const std::size_t w : reported_) check_reported(w);
    reported_.clear();
    for (std::uint64_t s = eliminations; s < combat().next_elimination_sequence(); ++s) {
      const auto event = combat().elimination(s);
      ASSERT_TRUE(event);
      kills_.push_back(*event);
      check_ship_debris(*event);
      if (!killed_) first_kill_ = ticks_;
      killed_ = true;
    }
    if (tower_standing && hull(kTowerSocket) == 0) {
      tower_fell_ = ticks_;
      killed_ = true;
      check_tower_debris();
    }
    if (deployable_standing && deployable_destroyed() == true) {
      deployable_fell_ = ticks_;
      killed_ = true;
      check_deployable_debris();
    }
  }

  // The wreck and components of `e`'s victim left in this tick from its
  // pose, with the elimination's seed and impact.
  void check_ship_debris(const CombatEliminationEvent& e) {
    const auto& debris = world().debris.ship;
    if (!hero_debris_) {
      EXPECT_TRUE(debris.wrecks.empty());
      return;
    }
    const auto& victim = ship(e.victim_player_id);
    std::optional<std::size_t> w;
    for (std::size_t i = 0; i < debris.wrecks.size(); ++i) {
      const auto& wreck = debris.wrecks[i];
      if (wreck.active && wreck.ship_slot == e.victim_player_id && wreck.tracking == DebrisTracking::launched()) w = i;
    }
    ASSERT_TRUE(w) << "no wreck of slot " << int{e.victim_player_id} << " left in the kill's tick";
    EXPECT_TRUE(ship_debris::wreck_slot_in_use(debris.wreck_slots[*w]));
    EXPECT_EQ(ship_debris::wreck_slot_lifetime(debris.wreck_slots[*w]), 216);
    const auto impact = thrown_impact(e);
    const auto expected = ship_debris::motion::wreck_motion(e.destruction_seed, victim.transform, impact);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(same_bits(debris.wrecks[*w].transform, expected->transform));
    EXPECT_TRUE(same_bits(debris.wrecks[*w].angular_velocity, expected->angular_velocity));
    // The seed's components fly; an unselected one stays where it was.
    const auto& product = *default_ship().manifest().destruction;
    const auto selected = ship_debris::selected_components(product, e.destruction_seed);
    ASSERT_TRUE(selected);
    const auto group = ship_debris::PhysicalShipHeroDebris::destruction_body_indices(
        debris.components, static_cast<std::uint8_t>(*w), product.components.size());
    ASSERT_TRUE(group);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(debris.components[(*group)[i]].active, (*selected)[i]) << i;
    }
    reported_.push_back(*w);
  }
  // The host simulated the wreck in the next step and its report reached the
  // debris.
  void check_reported(std::size_t w) {
    const auto& wreck = world().debris.ship.wrecks[w];
    EXPECT_NE(wreck.tracking.motion_flags & DebrisTracking::kReported, 0) << int{wreck.tracking.motion_flags};
    EXPECT_EQ(wreck.tracking.age_ticks, 1);
  }

  // The tower's three pieces left in this tick, pushed by the blast that
  // brought it down.
  void check_tower_debris() {
    const auto& debris = world().debris.tower;
    EXPECT_FALSE(world().strategic.pending_tower_impact(kTowerSocket));  // taken by the pieces
    if (!hero_debris_) {
      EXPECT_TRUE(debris.bodies.empty());
      return;
    }
    const auto record = std::find_if(debris.destructions.begin(), debris.destructions.end(),
                                     [](const auto& d) { return d.tag == 1 && d.socket == kTowerSocket; });
    ASSERT_NE(record, debris.destructions.end());
    EXPECT_EQ(record->remaining_ticks, 216);
    const auto found = tower_debris::product_for_socket(arena_->data, kTowerSocket);
    ASSERT_TRUE(found);
    std::size_t thrown = 0;
    for (const auto& piece : debris.bodies) {
      if (piece.product_index != record->product_index || piece.group != record->group) continue;
      ++thrown;
      EXPECT_EQ(piece.in_use, 1u);
      EXPECT_EQ(piece.socket, kTowerSocket);
      const auto& components = found->product->destruction->components;
      const auto component = std::find_if(components.begin(), components.end(), [&](const auto& c) {
        return c.component_index == piece.component_index;
      });
      ASSERT_NE(component, components.end());
      const auto unpushed = tower_debris::debris_transform(*found->socket, *found->product, *component,
                                                           kTowerSocket + tower_debris::kSpawnSeedBase, {});
      ASSERT_TRUE(unpushed);
      EXPECT_EQ(piece.transform.position, unpushed->position);
      EXPECT_NE(piece.transform.linear_velocity, unpushed->linear_velocity);
    }
    EXPECT_EQ(thrown, 3u);
  }

  // The deployable's three pieces left in this tick from its last pose.
  void check_deployable_debris() {
    const auto& debris = world().debris.deployable;
    if (!hero_debris_) {
      EXPECT_TRUE(debris.bodies.empty());
      return;
    }
    const auto snapshot = match().deployables().snapshot(*deployable_);
    ASSERT_TRUE(snapshot);
    const auto record = std::find_if(debris.destructions.begin(), debris.destructions.end(),
                                     [&](const auto& d) { return d.tag == 1 && d.deployable_id == *deployable_; });
    ASSERT_NE(record, debris.destructions.end());
    EXPECT_EQ(record->remaining_ticks, 150);
    const auto pieces = deployable_debris::PhysicalDeployableHeroDebris::pool_indices(debris.bodies, record->group);
    ASSERT_TRUE(pieces);
    for (const std::size_t i : *pieces) {
      const auto& piece = debris.bodies[i];
      EXPECT_EQ(piece.in_use, 1u);
      const auto expected = deployable_debris::component_motion(*snapshot, piece.piece);
      ASSERT_TRUE(expected);
      EXPECT_TRUE(same_bits(piece.transform, expected->transform)) << int{piece.piece};
      EXPECT_TRUE(same_bits(piece.angular_velocity, expected->angular_velocity)) << int{piece.piece};
    }
  }

  std::array<std::function<void()>, 4> pressed_{};
  std::optional<DeployableId> deployable_;
  int ticks_ = 0;
  bool killed_ = false;
  std::vector<CombatEliminationEvent> kills_;
  std::optional<int> first_kill_;  // the tick of the first elimination
  std::optional<int> tower_fell_;
  std::optional<int> deployable_fell_;
  std::vector<std::size_t> reported_;
};

TEST_P(KillDebris, TheKillThrowsItsDebrisInItsTickAndAThousandTicksRunWithoutAnAllocation) {
  const Kill kill = GetParam().kill;
  stage(kill);
  ASSERT_FALSE(HasFatalFailure());
  kills_.reserve(1000);
  reported_.reserve(64);
  const std::uint64_t before = qorv_testing::allocation_count();
  while (ticks_ < 1000 && !HasFatalFailure()) step();
  EXPECT_EQ(qorv_testing::allocation_count(), before);

  // The kill the case stages happened, by the expected hand.
  ASSERT_FALSE(kills_.empty());
  const auto first = [&](CombatWeapon weapon) {
    const auto found = std::find_if(kills_.begin(), kills_.end(), [&](const auto& e) { return e.weapon == weapon; });
    return found == kills_.end() ? std::optional<CombatEliminationEvent>{} : std::optional(*found);
  };
  switch (kill) {
    case Kill::Plasma:
    case Kill::Turret:
      ASSERT_TRUE(first(CombatWeapon::Plasma));
      EXPECT_EQ(first(CombatWeapon::Plasma)->victim_player_id, 2);
      EXPECT_EQ(first(CombatWeapon::Plasma)->attacker_player_id, 0);
      break;
    case Kill::Rocket:
      ASSERT_TRUE(first(CombatWeapon::KineticRocket));
      EXPECT_EQ(first(CombatWeapon::KineticRocket)->victim_player_id, 2);
      break;
    case Kill::Beam:
      ASSERT_TRUE(first(CombatWeapon::ShieldBeam));
      EXPECT_EQ(first(CombatWeapon::ShieldBeam)->victim_player_id, 2);
      break;
    case Kill::Explosion:
      ASSERT_TRUE(first(CombatWeapon::Explosion));
      EXPECT_EQ(first(CombatWeapon::Explosion)->victim_player_id, 3);
      EXPECT_EQ(first(CombatWeapon::Explosion)->server_tick, first(CombatWeapon::ShieldBeam)->server_tick);
      break;
    case Kill::Ram:
    case Kill::Wall:
      ASSERT_TRUE(first(CombatWeapon::Ramming));
      EXPECT_EQ(first(CombatWeapon::Ramming)->victim_player_id, 2);
      EXPECT_EQ(first(CombatWeapon::Ramming)->attacker_player_id.has_value(), kill == Kill::Ram);
      break;
    case Kill::Tower:
      EXPECT_EQ(tower_fell_, first_kill_);  // in the blast of the ship's explosion
      ASSERT_TRUE(first(CombatWeapon::ShieldBeam));
      EXPECT_EQ(first(CombatWeapon::ShieldBeam)->victim_player_id, 3);
      break;
    case Kill::Deployable:
      EXPECT_EQ(deployable_fell_, first_kill_);
      ASSERT_TRUE(first(CombatWeapon::ShieldBeam));
      EXPECT_EQ(first(CombatWeapon::ShieldBeam)->victim_player_id, 3);
      break;
  }
  const auto& debris = world().debris;
  if (!hero_debris_) {
    EXPECT_TRUE(debris.ship.wrecks.empty() && debris.tower.bodies.empty() && debris.deployable.bodies.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryKill, KillDebris,
    ::testing::Values(KillCase{"Plasma", Kill::Plasma, true}, KillCase{"Plasma", Kill::Plasma, false},
                      KillCase{"Rocket", Kill::Rocket, true}, KillCase{"Rocket", Kill::Rocket, false},
                      KillCase{"Beam", Kill::Beam, true}, KillCase{"Beam", Kill::Beam, false},
                      KillCase{"Explosion", Kill::Explosion, true}, KillCase{"Explosion", Kill::Explosion, false},
                      KillCase{"Turret", Kill::Turret, true}, KillCase{"Turret", Kill::Turret, false},
                      KillCase{"Ram", Kill::Ram, true}, KillCase{"Ram", Kill::Ram, false},
                      KillCase{"Wall", Kill::Wall, true}, KillCase{"Wall", Kill::Wall, false},
                      KillCase{"Tower", Kill::Tower, true}, KillCase{"Tower", Kill::Tower, false},
                      KillCase{"Deployable", Kill::Deployable, true},
                      KillCase{"Deployable", Kill::Deployable, false}),
    case_name);

// The same driver on the recording host, with hero debris on.
class DebrisOnTheRecordingHost : public WeaponStages {
 protected:
  void SetUp() override { hero_debris_ = true; }
  std::uint32_t hull(std::uint16_t socket) { return match().network().sockets()[socket].hull; }
};

// A rocket's blast leaves its impact on the tower it brings down; the next
// structure synchronisation throws the tower's pieces along it, bit for bit
// as the shared launch functions give them, and the impact is used up.
TEST_F(DebrisOnTheRecordingHost, ATowersPiecesLeaveAlongTheImpactThatBroughtItDown) {
  start(1);
  build_relay(kTowerSocket, "player-01", Team::B);
  const Vector3 tower = aim_point({StrategicTarget::Tower{kTowerSocket}});
  ASSERT_TRUE(
      match().apply_structure_damage(ship(0).fleet_handle, Team::A, kTowerSocket, hull(kTowerSocket) - 300));
  place(0, {100.0f, 100.0f, 0.0f});
  place(1, {tower[0] + 40.0f, tower[1], tower[2]});
  qorv_simulation::GuidedProjectileView rocket;
  rocket.velocity = {320.0f, 0.0f, 0.0f};
  rocket.identity = {ship(0).fleet_handle, ship(1).fleet_handle, 0, 0};
  auto context = contacts();
  ASSERT_TRUE(guided().detonate_parts(context, rocket, {tower[0] - 4.0f, tower[1], tower[2]}, {}));
  ASSERT_EQ(hull(kTowerSocket), 0u);
  const auto pending = world().strategic.pending_tower_impact(kTowerSocket);
  ASSERT_TRUE(pending);
  const tower_debris::TowerPendingImpact impact{1, pending->position, pending->direction, pending->speed};

  ASSERT_TRUE(world().strategic.synchronize(physics(), match(), arena_->data, world().debris));
  EXPECT_FALSE(world().strategic.pending_tower_impact(kTowerSocket));
  const auto found = tower_debris::product_for_socket(arena_->data, kTowerSocket);
  ASSERT_TRUE(found);
  const std::uint32_t seed = kTowerSocket + tower_debris::kSpawnSeedBase;
  std::size_t thrown = 0;
  for (const auto& component : found->product->destruction->components) {
    if (!component.collision_eligible) continue;
    const auto& piece = world().debris.tower.bodies[thrown++];
    ASSERT_EQ(piece.component_index, component.component_index);
    const auto expected = tower_debris::debris_transform(*found->socket, *found->product, component, seed, impact);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(same_bits(piece.transform, *expected));
    const auto spin = tower_debris::deterministic_tumble_angular_velocity(
        static_cast<std::uint8_t>(component.mass_class), expected->linear_velocity,
        seed + component.deterministic_seed + found->socket->index * 0x9E3779B9u);
    EXPECT_TRUE(same_bits(piece.angular_velocity, spin));
    EXPECT_EQ(host_.active(piece.body_id), true);
  }
  EXPECT_EQ(thrown, 3u);
  EXPECT_EQ(world().debris.tower.destructions[0].socket, kTowerSocket);
}

// An operator's turret taken back while it is still being built switches
// its body off and throws nothing.
TEST_F(DebrisOnTheRecordingHost, ACancelledDeployableThrowsNothing) {
  start(1, qorv_simulation::kDefaultMatchRules, qorv_simulation::SideAssignment::Normal, turret_field());
  const qorv_simulation::DeployablePlacementRequest request{
      .x = 100000, .y = 0, .z = 180000, .yaw = 0, .sequence = 1, .socket = 0};
  const auto placed = match().deployables_mut().request_placement(ship(0).fleet_handle, Team::A, request, 1000, 0);
  ASSERT_TRUE(placed);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(driver_->tick());
  const auto placement = std::find_if(world().strategic.bodies().begin(), world().strategic.bodies().end(),
                                      [](const auto& b) {
                                        return b.kind == physical_ship_world::StrategicBodyKind::DeployablePlacement &&
                                               b.deployable_slot == 0;
                                      });
  ASSERT_TRUE(placement->active);

  ASSERT_TRUE(match().deployables_mut().request_cancellation(ship(0).fleet_handle, Team::A, 2));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(driver_->tick());
  EXPECT_EQ(match().deployables().slot(placed->id)->phase, qorv_simulation::DeployablePhase::Retired);
  EXPECT_FALSE(placement->active);
  const auto& debris = world().debris.deployable;
  for (const auto& d : debris.destructions) EXPECT_EQ(d.tag, 0u);
  EXPECT_EQ(debris.dropped_spawns, 0u);
  for (const auto& piece : debris.bodies) EXPECT_EQ(host_.active(piece.body_id), false) << piece.body_id;
}

// A host refusal while debris is launched ends the tick with the host's own
// error, whether a tower's pieces or a ship's wreck were being thrown.
TEST_F(DebrisOnTheRecordingHost, AHostRefusalWhileThrowingDebrisEndsTheTickWithTheHostsError) {
  struct Case {
    const char* name;
    std::function<void()> destroy;
  };
  const Case cases[] = {
      {"a tower", [this] {
         ASSERT_TRUE(match().apply_structure_damage(ship(0).fleet_handle, Team::A, kTowerSocket, hull(kTowerSocket)));
       }},
      {"a ship", [this] {
         // Destroyed as a weapon leaves it, without an elimination record.
         ship(1).armor = 0.0f;
         ship(1).active = false;
         ship(1).transform_changed = true;
         ASSERT_TRUE(match().destroy_physical_ship(ship(1).fleet_handle));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    build_relay(kTowerSocket, "player-01", Team::B);
    ASSERT_TRUE(driver_->tick());
    c.destroy();
    host_.refuse(PhysicsCallKind::SetAngularVelocity, host_.count(PhysicsCallKind::SetAngularVelocity) + 1,
                 qorv_host_api::HostPhysicsError::BodyMissing);
    const auto r = driver_->tick();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), qorv_host_api::error_text(qorv_host_api::HostPhysicsError::BodyMissing));
  }
}

}  // namespace
}  // namespace kill_debris_test
}  // namespace qorv_runtime
