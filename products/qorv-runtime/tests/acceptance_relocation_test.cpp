// The runtime's acceptance staging between ticks: one ship relocated to a
// pose, the guided pair at altitude, the plasma pair at short range, the
// plasma target's refresh, the verification plasma round, the retirement of
// a player's guided rockets and the bots' rebase. A match of two ships a
// team on rift-crucible over the recording host (which refuses a chosen
// call), and the real host where the round and the bots must act on what
// the staging placed.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "qorv_runtime/bot_world/bot_world.h"
#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "vevo_daza_dove/weapon_rig.h"

namespace qorv_runtime {
namespace acceptance_relocation_test {
namespace {

using namespace qorv_runtime::testing;
using physical_ship_world::PhysicalPlayerShip;
using qorv_host_api::PhysicsOrientation;
using qorv_host_api::PhysicsTransform;
using qorv_host_api::PhysicsVector3;

// The two non-finite inputs of the refusal cases: infinity goes into a position, NaN into a yaw
// and a muzzle direction. NaN compares unequal even to itself, so a value holding it cannot be
// checked for "unchanged" with EXPECT_EQ.
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Yaw 90 degrees: (cos 45, 0, sin 45, 0), the ship's +z turned to world +x.
constexpr float kHalfRoot = 0.70710677f;
// The scalar part comes first. An orientation left as {} faces world +z, as the guided pair's
// first case shows, so these two facings send "ahead" down different world axes.
constexpr PhysicsOrientation kFacingX{kHalfRoot, 0.0f, kHalfRoot, 0.0f};

// Slots 0 and 1 fly for team A, 2 and 3 for team B. Every ship is in play
// over open ground with some motion, hover and attitude state for the
// resets to clear.
class Staging : public ::testing::Test {
 public:
  // Also called by the tables, once for each case: a new match on the same
  // host.
  void SetUp() override {
    // On a repeated call within one test the old match goes first, then the physics world it was
    // built on, so that the next start finds the same host without the previous match's bodies.
    // References to ships taken before this point are dead afterwards.
    if (match_) {
      match_.reset();
      host_.destroy_physics_world();
    }
    // Two players for each of two teams give the four slots 0 to 3 that the loop below fills.
    auto started = RuntimeMatch::start(rift_crucible(), default_ship(), host_, {.players_per_team = 2});
    ASSERT_TRUE(started) << started.error();
    match_ = std::move(*started);
    for (std::size_t slot = 0; slot < 4; ++slot) {
      PhysicalPlayerShip& s = ship(slot);
      s.active = true;
      s.armor = 80.0f;
      s.shield = 60.0f;
      // Slots stand 10 apart on x at height 10: slot 0 at (0, 10, 40), slot 2 at (20, 10, 40). The
      // velocity is nonzero so that a staging that brings a ship to rest, or a rollback that
      // restores its motion, can be seen.
      s.transform = {{10.0f * static_cast<float>(slot), 10.0f, 40.0f}, {}, {3.0f, -1.0f, 2.0f}};
      s.flight.yaw_degrees = 0.0f;
      s.flight.local_forward_velocity = 12.0f;
      s.flight.boost_active = true;
      s.hover.retained_support_top = 4.0f;
      s.surface_attitude.pitch_radians = 0.2f;
      s.manual_lift_delivered = true;
      s.transform_changed = true;
      s.static_damage_cooldown_remaining = 0.5f;
      // The lines above edit only the ship's record. The host's bodies must be given the same
      // pose, or the rollback checks, which compare the bodies with the record, would start from a
      // mismatch.
      ASSERT_TRUE(s.set_native_transform(host_, s.transform));
    }
  }

  // Only for slots 0 to 3, since the pointer is dereferenced unchecked. The tests hand slots such
  // as 7 and 9 to the runtime and not to this helper.
  PhysicalPlayerShip& ship(std::size_t slot) { return *match_->physical().ships[slot]; }
  QorvRuntime& runtime() { return match_->runtime(); }
  // A running total, so tests compare it before and after an operation or count on from it. The
  // calls SetUp makes are already in it when a test first reads it.
  std::size_t transforms() const { return host_.count(PhysicsCallKind::SetTransform); }
  // Refuses the `k`-th transform call from now on.
  void refuse_transform(std::size_t k) { host_.refuse(PhysicsCallKind::SetTransform, transforms() + k); }
  // Reads the pose back from the host and not from the ship's record, which lets a test notice
  // when the two disagree.
  std::optional<PhysicsTransform> hull(std::size_t slot) const {
    return host_.transform(match_->physical().ships[slot]->hull_body_id);
  }
  std::optional<PhysicsTransform> shield_body(std::size_t slot) const {
    return host_.transform(match_->physical().ships[slot]->shield_body_id);
  }

  FakePhysicsHost host_;
  std::unique_ptr<RuntimeMatch> match_;
};

// Exact comparison, without tolerance: a pose that was handed over or put back must arrive bit for
// bit. Positions worked out from a facing are checked with EXPECT_NEAR instead.
void expect_same(const PhysicsTransform& a, const PhysicsTransform& b) {
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.orientation, b.orientation);
  EXPECT_EQ(a.linear_velocity, b.linear_velocity);
}

// What a refused operation must leave alone.
struct ShipRecord {
  // Held by value, so it keeps the old pose while the ship changes. Velocity is part of it, so a
  // ship put back in place but left at rest would still count as changed.
  PhysicsTransform transform;
  float forward = 0.0f;
  float shield = 0.0f;
  float armor = 0.0f;
  bool active = false;
  bool boost = false;
};
// Filled by position, with shield before armour. Reordering the float fields would still compile,
// but would then compare 60 with 80. The yaw is left out, which lets a test record a ship whose
// yaw is NaN.
ShipRecord record_of(const PhysicalPlayerShip& s) {
  return {s.transform, s.flight.local_forward_velocity, s.shield, s.armor, s.active, s.flight.boost_active};
}
void expect_unchanged(const PhysicalPlayerShip& s, const ShipRecord& before) {
  expect_same(s.transform, before.transform);
  EXPECT_EQ(s.flight.local_forward_velocity, before.forward);
  EXPECT_EQ(s.shield, before.shield);
  EXPECT_EQ(s.armor, before.armor);
  EXPECT_EQ(s.active, before.active);
  EXPECT_EQ(s.flight.boost_active, before.boost);
}

// --- Relocation ---

TEST_F(Staging, RelocationPutsTheShipAtRestAtThePoseAndKeepsVitality) {
  const PhysicsVector3 to{-25.0f, 14.5f, 60.0f};
  ASSERT_TRUE(runtime().relocate_acceptance_ship_with_pose(host_, 1, to, 90.0f, kFacingX));

  const PhysicalPlayerShip& s = ship(1);
  // The empty third member is a zero velocity: the ship had (3, -1, 2) and must lose it in the
  // record and in both bodies.
  const PhysicsTransform expected{to, kFacingX, {}};
  expect_same(s.transform, expected);
  expect_same(*hull(1), expected);
  expect_same(*shield_body(1), expected);
  EXPECT_EQ(s.flight.yaw_degrees, 90.0f);
  EXPECT_EQ(s.flight.local_forward_velocity, 0.0f);
  EXPECT_FALSE(s.flight.boost_active);
  EXPECT_FALSE(s.hover.retained_support_top.has_value());
  EXPECT_EQ(s.surface_attitude.pitch_radians, 0.0f);
  EXPECT_FALSE(s.manual_lift_delivered);
  EXPECT_FALSE(s.transform_changed);
  // Relocation clears motion, hover and attitude but not the ship's condition: shield, armour and
  // the running damage cooldown keep the values from SetUp.
  EXPECT_EQ(s.shield, 60.0f);
  EXPECT_EQ(s.armor, 80.0f);
  EXPECT_EQ(s.static_damage_cooldown_remaining, 0.5f);

  // Without a pose the ship keeps its orientation and yaw.
  ASSERT_TRUE(runtime().relocate_acceptance_ship(host_, 1, {5.0f, 20.0f, 5.0f}));
  expect_same(ship(1).transform, {{5.0f, 20.0f, 5.0f}, kFacingX, {}});
  EXPECT_EQ(ship(1).flight.yaw_degrees, 90.0f);
}

TEST_F(Staging, RefusedRelocationsMoveNothing) {
  // Each case receives the fixture instead of a ship, because SetUp builds a new match before
  // every case and a captured ship would belong to the old one.
  const struct {
    std::string name;
    std::function<void(Staging&)> arrange;
    PhysicsVector3 position;
    float yaw;
    std::string error;
  } cases[] = {
      {"destroyed", [](Staging& t) { t.ship(1).armor = 0.0f; }, {0, 5, 0}, 0.0f, "physical ship player is missing"},
      {"out of play", [](Staging& t) { t.ship(1).active = false; }, {0, 5, 0}, 0.0f, "physical ship player is missing"},
      {"no control world", [](Staging& t) { RuntimeAccess::drop_player_control(t.runtime()); }, {0, 5, 0}, 0.0f,
       "physical ship player is missing"},
      {"infinite position", [](Staging&) {}, {0, kInfinity, 0}, 0.0f, "acceptance relocation position is invalid"},
      {"NaN yaw", [](Staging&) {}, {0, 5, 0}, kNaN, "yaw_degrees must be finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange(*this);
    // Taken after the case's own change, so the armour of 0 or the cleared active flag counts as
    // the state to be kept.
    const ShipRecord before = record_of(ship(1));
    const std::size_t calls = transforms();
    const auto r = runtime().relocate_acceptance_ship_with_pose(host_, 1, c.position, c.yaw, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), c.error);
    // An equal count shows that the refusal comes before the first host call. Moving the ship and
    // then putting it back would leave the same pose but a higher count.
    EXPECT_EQ(transforms(), calls);
    expect_unchanged(ship(1), before);
  }
  // A slot with no ship gives the same error as a destroyed ship or one out of play.
  EXPECT_EQ(message(runtime().relocate_acceptance_ship(host_, 9, {}).error()), "physical ship player is missing");
}

TEST_F(Staging, AShieldBodyRefusalPutsTheHullBackAndKeepsTheRecord) {
  // Read before the refusal is armed; it holds the pose and the velocity that the hull must get
  // back.
  const ShipRecord before = record_of(ship(1));
  refuse_transform(2);  // the hull takes the pose, the shield body does not
  const auto r = runtime().relocate_acceptance_ship_with_pose(host_, 1, {0.0f, 50.0f, 0.0f}, 0.0f, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), PhysicalShipWorldUpdateError::of(qorv_host_api::HostPhysicsError::HostFailure));
  expect_unchanged(ship(1), before);
  // The hull had already moved to (0, 50, 0) when the shield body refused. Only that one call is
  // refused, so the write that puts the hull back goes through.
  expect_same(*hull(1), before.transform);
}

// --- The guided pair ---

TEST_F(Staging, TheGuidedShooterRises120AndItsTargetStands350AheadAtRest) {
  // The shooter's facing decides where the target goes: +z gives an offset of 350 on z, the
  // quarter turn gives 350 on x. One facing alone could not tell "ahead" from a fixed world axis.
  const struct {
    PhysicsOrientation facing;
    PhysicsVector3 ahead;  // the target's offset from the raised shooter
  } cases[] = {{{}, {0.0f, 0.0f, 350.0f}}, {kFacingX, {350.0f, 0.0f, 0.0f}}};
  for (const auto& c : cases) {
    SetUp();
    ship(0).transform.orientation = c.facing;
    // In the first case this differs from the shooter's facing, so the orientation check further
    // down shows that the target keeps its own and does not copy the shooter's.
    ship(2).transform.orientation = kFacingX;
    ASSERT_TRUE(runtime().stage_guided_acceptance_pair(host_, 0, 2));

    // Slot 0 starts at (0, 10, 40), and 10 + 120 = 130. The target is then expected at (0, 130,
    // 390) in the first case and at (350, 130, 40) in the second.
    const PhysicsVector3 raised{0.0f, 130.0f, 40.0f};
    expect_same(ship(0).transform, {raised, c.facing, {}});
    const PhysicsTransform& target = ship(2).transform;
    // A tolerance is needed because the offset is rotated through the rounded 0.7071 components of
    // the facing.
    EXPECT_NEAR(target.position.x, raised.x + c.ahead.x, 1e-3f);
    EXPECT_NEAR(target.position.y, 130.0f, 1e-3f);
    EXPECT_NEAR(target.position.z, raised.z + c.ahead.z, 1e-3f);
    EXPECT_EQ(target.orientation, kFacingX);
    EXPECT_EQ(target.linear_velocity, PhysicsVector3{});
    expect_same(*hull(2), target);
    expect_same(*shield_body(0), ship(0).transform);
    // Only the transforms change: the flight state is the pilots' own.
    EXPECT_EQ(ship(0).flight.local_forward_velocity, 12.0f);
    EXPECT_TRUE(ship(2).flight.boost_active);
    EXPECT_TRUE(ship(2).transform_changed);
  }
}

TEST_F(Staging, PairsNeedTwoOpposingShipsInPlay) {
  using Stage = std::function<std::expected<void, PhysicalShipWorldUpdateError>(Staging&, std::uint8_t, std::uint8_t)>;
  // Both stagings run against each of the five cases, which makes ten runs. They share one check
  // of the pair, so the plasma staging reports the guided wording too.
  const struct {
    std::string name;
    Stage stage;
  } pairs[] = {
      {"guided", [](Staging& t, std::uint8_t a, std::uint8_t b) {
         return t.runtime().stage_guided_acceptance_pair(t.host_, a, b);
       }},
      {"plasma", [](Staging& t, std::uint8_t a, std::uint8_t b) {
         return t.runtime().stage_plasma_acceptance_pair(t.host_, a, b);
       }},
  };
  // Here a ship that exists but is destroyed or out of play fails the pair rule, and only a slot
  // without a ship is "missing". Single-ship relocation reports "missing" for all of these.
  const struct {
    std::string name;
    std::function<void(Staging&)> arrange;
    std::uint8_t shooter;
    std::uint8_t target;
    std::string error;
  } cases[] = {
      {"one slot twice", [](Staging&) {}, 0, 0, "guided acceptance requires two active opposing ships"},
      {"one team", [](Staging&) {}, 0, 1, "guided acceptance requires two active opposing ships"},
      {"target out of play", [](Staging& t) { t.ship(2).active = false; }, 0, 2,
       "guided acceptance requires two active opposing ships"},
      {"shooter destroyed", [](Staging& t) { t.ship(0).armor = 0.0f; }, 0, 2,
       "guided acceptance requires two active opposing ships"},
      {"no target ship", [](Staging&) {}, 0, 9, "physical ship player is missing"},
  };
  for (const auto& pair : pairs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(pair.name + ": " + c.name);
      SetUp();
      c.arrange(*this);
      // Only slot 0 is recorded, as it is the shooter in each case. The unchanged call count below
      // covers the target, whose slot may hold no ship.
      const ShipRecord shooter = record_of(ship(0));
      const std::size_t calls = transforms();
      const auto r = pair.stage(*this, c.shooter, c.target);
      ASSERT_FALSE(r);
      EXPECT_EQ(message(r.error()), c.error);
      EXPECT_EQ(transforms(), calls);
      expect_unchanged(ship(0), shooter);
    }
  }
}

TEST_F(Staging, ATargetBodyRefusalPutsTheShooterBackAndChangesNeitherRecord) {
  const struct {
    std::string name;
    std::function<std::expected<void, PhysicalShipWorldUpdateError>(Staging&)> stage;
  } pairs[] = {
      {"guided", [](Staging& t) { return t.runtime().stage_guided_acceptance_pair(t.host_, 0, 2); }},
      {"plasma", [](Staging& t) { return t.runtime().stage_plasma_acceptance_pair(t.host_, 0, 2); }},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.name);
    SetUp();
    // Both records are needed: by the time the target refuses, the shooter's two bodies have
    // moved. For the plasma pair the target's record also shows that its shield is still 60 and
    // not drained.
    const ShipRecord shooter = record_of(ship(0));
    const ShipRecord target = record_of(ship(2));
    refuse_transform(3);  // shooter hull, shooter shield, then the target's hull
    const auto r = pair.stage(*this);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "native physics host operation failed");
    expect_unchanged(ship(0), shooter);
    expect_unchanged(ship(2), target);
    // Back where the record says, old velocity included.
    expect_same(*hull(0), shooter.transform);
    expect_same(*shield_body(0), shooter.transform);
    expect_same(*hull(2), target.transform);
  }
}

// --- The plasma pair and its target ---

// The first plasma muzzle of the shipped ship at its neutral pitch, placed by
// `transform`.
physics_frame::WorldFrame neutral_muzzle(const PhysicsTransform& transform) {
  const auto& ship = default_ship();
  const auto* joint = ship.cannon_pitch_joint();
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot stand in
  // a function that returns a frame.
  EXPECT_NE(joint, nullptr);
  const auto local = ship.plasma_muzzle_frame(0, static_cast<float>(joint->neutral_radians));
  EXPECT_TRUE(local);
  return *physics_frame::world_ship_frame(*local, transform);
}

TEST_F(Staging, ThePlasmaTargetStands50AheadOfTheMuzzleWithItsShieldDrained) {
  // Orientation and yaw are separate fields and are set to agree. The staging resets the flight to
  // the ship's own yaw, so the 90 must still be there afterwards.
  ship(0).transform.orientation = kFacingX;
  ship(0).flight.yaw_degrees = 90.0f;
  // A copy, because the staging zeroes the velocity in the record. The shooter keeps its position
  // and facing, so the muzzle worked out from this copy is also the muzzle after staging.
  const PhysicsTransform shooter_before = ship(0).transform;
  ASSERT_TRUE(runtime().stage_plasma_acceptance_pair(host_, 0, 2));

  const auto muzzle = neutral_muzzle(shooter_before);
  const PhysicalPlayerShip& target = ship(2);
  // The 50 units are measured on the ground plane only. The target's height is the shooter's and
  // not the muzzle's, so a distance that included y could come out longer. With 50 in all, a dx
  // above 49 leaves less than 10 for dz.
  const float dx = target.transform.position.x - muzzle.position[0];
  const float dz = target.transform.position.z - muzzle.position[2];
  EXPECT_NEAR(std::hypot(dx, dz), 50.0f, 1e-3f);
  EXPECT_GT(dx, 49.0f);  // ahead along the shooter's +x
  EXPECT_EQ(target.transform.position.y, shooter_before.position.y);
  EXPECT_EQ(target.transform.linear_velocity, PhysicsVector3{});
  EXPECT_EQ(target.shield, 0.0f);
  EXPECT_EQ(target.armor, 80.0f);

  // The shooter stays where it was, at rest; both flights are reset to
  // their own yaws; the attitudes are left alone.
  expect_same(ship(0).transform, {shooter_before.position, kFacingX, {}});
  EXPECT_EQ(ship(0).flight.yaw_degrees, 90.0f);
  // Less is cleared here than by a relocation: speed and boost go, while the attitude pitch of 0.2
  // and the lift flag stay.
  for (const std::size_t slot : {0u, 2u}) {
    EXPECT_EQ(ship(slot).flight.local_forward_velocity, 0.0f);
    EXPECT_FALSE(ship(slot).flight.boost_active);
    EXPECT_EQ(ship(slot).surface_attitude.pitch_radians, 0.2f);
    EXPECT_TRUE(ship(slot).manual_lift_delivered);
  }
  // Only the target's shield is drained.
  EXPECT_EQ(ship(0).shield, 60.0f);
}

TEST_F(Staging, ThePlasmaPairChecksTheYawsBeforeAnythingMoves) {
  // The bad yaw is the target's, the second ship to be placed. Were it checked only when its turn
  // came, the shooter would already have moved and the call count would show it.
  ship(2).flight.yaw_degrees = kNaN;
  const ShipRecord target = record_of(ship(2));
  const std::size_t calls = transforms();
  const auto r = runtime().stage_plasma_acceptance_pair(host_, 0, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "yaw_degrees must be finite");
  EXPECT_EQ(transforms(), calls);
  expect_unchanged(ship(2), target);
}

TEST_F(Staging, TheRefreshRestoresArmourOnlyForATargetInPlay) {
  // Both values start away from their results: the shield falls from 35 to 0 and the armour rises
  // from 12 to 100, leaving a bare hull with full armour for the next round.
  ship(2).shield = 35.0f;
  ship(2).armor = 12.0f;
  ASSERT_TRUE(runtime().refresh_plasma_acceptance_target_vitality(2));
  EXPECT_EQ(ship(2).shield, 0.0f);
  EXPECT_EQ(ship(2).armor, 100.0f);

  // Zero armour means destroyed, and the refresh must not bring such a ship back. Slot 7 has no
  // ship at all and gives the other error.
  ship(3).armor = 0.0f;
  EXPECT_EQ(message(runtime().refresh_plasma_acceptance_target_vitality(3).error()),
            "guided acceptance requires two active opposing ships");
  EXPECT_EQ(ship(3).armor, 0.0f);
  EXPECT_EQ(message(runtime().refresh_plasma_acceptance_target_vitality(7).error()), "physical ship player is missing");
}

// --- The verification plasma round ---

const PlasmaMuzzleFrame kMuzzle{{0.0f, 200.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}};

TEST_F(Staging, AVerificationRoundTakesTheLowestFreeSlotAtFullCharge) {
  AuthoritativePlasmaWeaponWorld& plasma = *runtime().plasma_world();
  // These fill projectile slots 0, 1 and 2 and use up event sequences 1 to 3.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(plasma.launch_acceptance(host_, 40, 0, 7, qorv_simulation::Team::A, kMuzzle));
  // Leaves a gap below a used slot. The next launch must take slot 1 and not slot 3, while its
  // event sequence goes on to 4: slots are reused, sequences are not.
  ASSERT_TRUE(plasma.retire_projectile(1, {}, PlasmaRetirementReason::Range));

  const auto event = plasma.launch_acceptance(host_, 41, 0, 7, qorv_simulation::Team::A, kMuzzle);
  ASSERT_TRUE(event) << message(event.error());
  EXPECT_EQ(event->projectile_id, 1);
  EXPECT_EQ(event->event_sequence, 4u);
  EXPECT_EQ(event->server_tick, 41u);
  EXPECT_EQ(event->player_id, 0);
  EXPECT_EQ(event->actor, 7);
  EXPECT_EQ(event->source, PlasmaProjectileSource::Acceptance);
  EXPECT_EQ(event->shot_sequence, 3u);  // the cannon counted the three before it
  EXPECT_EQ(event->shot, (qorv_simulation::PlasmaChargeShot{1000, 15000, 42000, 1}));
  // The round reports a full charge spent to nothing, 15000 down to 0, although three rounds were
  // launched just before: a verification launch does not wait for the cannon to recharge.
  EXPECT_EQ(event->energy_before_milli, 15000u);
  EXPECT_EQ(event->energy_after_milli, 0u);
  EXPECT_EQ(event->cannon_pitch_radians, 0.0f);
  EXPECT_EQ(event->muzzle, kMuzzle);
  EXPECT_EQ(event->inherited_velocity, PlasmaVector3{});
  // Launch events are looked up by sequence, here 4, and not by the projectile slot, which is 1.
  EXPECT_EQ(plasma.launch(4), event);
  // Three launched, one retired, one launched again.
  EXPECT_EQ(plasma.live_projectiles(), 3u);
  EXPECT_EQ(plasma.remaining_damage_milli(1), 42000u);
  EXPECT_EQ(plasma.projectile_source(1), PlasmaProjectileSource::Acceptance);

  // A round's body follows from its slot, so the new round flies the body that the retired one
  // had.
  const std::uint32_t body = physical_ship_world::body_plan::kFirstPlasmaBody + 1;
  EXPECT_EQ(host_.active(body), true);
  // The muzzle's forward (0, 0, 1) times a speed of 400, with no ship velocity added.
  EXPECT_EQ(host_.transform(body)->linear_velocity, (PhysicsVector3{0.0f, 0.0f, 400.0f}));
  // No switch-off may be left pending for the reused slot: it would turn off the body that now
  // carries the live round.
  EXPECT_FALSE(plasma.body_to_deactivate(1));
}

TEST_F(Staging, RefusedVerificationRoundsLeaveThePoolAsItWas) {
  AuthoritativePlasmaWeaponWorld& plasma = *runtime().plasma_world();
  const auto launch = [&](std::uint8_t slot, const PlasmaMuzzleFrame& muzzle) {
    return plasma.launch_acceptance(host_, 1, slot, 7, qorv_simulation::Team::A, muzzle);
  };
  PlasmaMuzzleFrame bent = kMuzzle;
  bent.forward[0] = kNaN;
  EXPECT_EQ(message(launch(0, bent).error()), "plasma weapon muzzle frame is not representable");
  EXPECT_EQ(message(launch(9, kMuzzle).error()), "plasma weapon player is missing");
  // Refuses the next activation. The count is read here, after the two launches above have been
  // refused, so the refusal falls on the launch that follows.
  host_.refuse(PhysicsCallKind::SetActive, host_.count(PhysicsCallKind::SetActive) + 1);
  EXPECT_EQ(message(launch(0, kMuzzle).error()), "native physics host operation failed");
  EXPECT_EQ(plasma.live_projectiles(), 0u);
  // Sequence numbers start at 1, and none of the three failures used one up, not even the launch
  // that got as far as the host.
  EXPECT_EQ(plasma.next_launch_sequence(), 1u);

  // All one hundred slots can still be filled, so the failed launches have not kept any of them.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(launch(0, kMuzzle)) << i;
  // Counts calls of every kind. A full pool must be noticed before the host is touched.
  const std::size_t calls = host_.calls().size();
  EXPECT_EQ(message(launch(0, kMuzzle).error()), "plasma projectile pool is exhausted");
  EXPECT_EQ(plasma.live_projectiles(), 100u);
  EXPECT_EQ(plasma.next_launch_sequence(), 101u);
  EXPECT_EQ(host_.calls().size(), calls);
}

// --- Guided rockets of one player ---

// A rocket in flight from the ship of fleet handle `shooter`, in the
// lowest free slot.
void stage_rocket(AuthoritativeGuidedWeaponWorld& guided, std::uint8_t shooter) {
  qorv_simulation::GuidedProjectileLaunch launch;
  launch.position = {0.0f, 100.0f, 0.0f};
  launch.direction = {0.0f, 0.0f, 1.0f};
  launch.identity.shooter = shooter;
  // Goes straight into the pool without a host call, so nothing here switches a body on. The
  // result is checked on both levels, since the call can succeed without yielding a rocket.
  const auto id = guided.pool_mut().launch(launch);
  ASSERT_TRUE(id && *id);
}

TEST_F(Staging, RetirementTakesOnlyThePlayersOwnRocketsAndSwitchesTheirBodiesOff) {
  AuthoritativeGuidedWeaponWorld& guided = *RuntimeAccess::worlds(runtime()).guided;
  // Rockets carry the fleet handle of their shooter, while the retirement call takes a player
  // slot. The handle is read from the ship because the two numbers need not be equal.
  const std::uint8_t own = ship(0).fleet_handle;
  const std::uint8_t other = ship(2).fleet_handle;
  // Having no rockets in flight is a success with a count of 0.
  EXPECT_EQ(runtime().retire_guided_acceptance_projectiles(host_, 0), 0);
  // Own rockets land in slots 0, 2 and 4, the other ship's in 1 and 3. The interleaving shows that
  // the walk goes past foreign rockets and does not stop at one.
  for (const std::uint8_t shooter : {own, other, own, other, own}) stage_rocket(guided, shooter);

  ASSERT_EQ(runtime().retire_guided_acceptance_projectiles(host_, 0), 3);
  for (const std::size_t slot : {0u, 2u, 4u}) {
    EXPECT_FALSE(guided.pool().projectile(slot));
    EXPECT_EQ(host_.active(physical_ship_world::body_plan::kFirstGuidedBody + slot), false);
  }
  EXPECT_TRUE(guided.pool().projectile(1));
  EXPECT_TRUE(guided.pool().projectile(3));
  EXPECT_EQ(guided.pool().live_count(), 2u);

  // A refused switch stops the walk; the rocket it retired stays retired.
  stage_rocket(guided, other);
  stage_rocket(guided, other);
  // The two new rockets filled the lowest free slots, 0 and 2, so the other ship now has four, in
  // 0 to 3. The walk retires slot 0, its switch-off is refused, and slots 1, 2 and 3 stay live.
  host_.refuse(PhysicsCallKind::SetActive, host_.count(PhysicsCallKind::SetActive) + 1);
  const auto refused = runtime().retire_guided_acceptance_projectiles(host_, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "native physics host operation failed");
  EXPECT_EQ(guided.pool().live_count(), 3u);
  EXPECT_FALSE(guided.pool().projectile(0));

  EXPECT_EQ(message(runtime().retire_guided_acceptance_projectiles(host_, 9).error()),
            "guided weapon player is missing");
}

// --- On the real host ---

// A round fired from the staged shooter's muzzle flies through the real
// world into the staged target, whose drained shield lets the whole shot
// reach the armour.
TEST(StagingOnTheRealHost, AVerificationRoundFromTheStagedShooterHitsTheStagedTarget) {
  // Declared before the match so that it is destroyed after it; the match holds on to this host's
  // physics.
  HalvexHost halvex;
  MatchSetup setup{.players_per_team = 1};
  setup.rules.strategic_ticks_per_second = 0;
  auto started = RuntimeMatch::start(rift_crucible(), default_ship(), halvex.physics(), setup);
  ASSERT_TRUE(started) << started.error();
  RuntimeMatch& match = **started;
  for (std::size_t slot = 0; slot < 2; ++slot) {
    PhysicalPlayerShip& s = *match.physical().ships[slot];
    // The ships hang at height 300, 100 apart, and the staging then closes that gap.
    s.transform = {{0.0f, 300.0f, 100.0f * static_cast<float>(slot)}, {}, {}};
    s.position_held = true;
    s.vitality_held = true;
    // Puts the materialization count at its full hold, so that the ships need not sit it out
    // before the round is fired.
    s.materialization_elapsed_ticks = physical_ship_world::kMaterializationHoldTicks;
    ASSERT_TRUE(s.set_native_transform(halvex.physics(), s.transform));
  }
  ASSERT_TRUE(match.tick());
  QorvRuntime& runtime = match.runtime();
  ASSERT_TRUE(runtime.stage_plasma_acceptance_pair(match.host(), 0, 1));
  const PhysicalPlayerShip& target = *match.physical().ships[1];
  // The armour figure at the end depends on this: any shield left would take part of the 42.
  ASSERT_EQ(target.shield, 0.0f);

  // Worked out after the staging from the shooter's current pose, so the muzzle points at the
  // place where the target was just put.
  const auto world = neutral_muzzle(match.physical().ships[0]->transform);
  const PlasmaMuzzleFrame muzzle{world.position, world.forward, world.up};
  ASSERT_TRUE(runtime.plasma_world()->launch_acceptance(match.host(), runtime.tick(), 0,
                                                        match.physical().ships[0]->fleet_handle,
                                                        qorv_simulation::Team::A, muzzle));
  // The next impact sequence stays at 1 until something is hit. At 400 units a second the 50 units
  // take 0.125 s, about eight ticks of 1/60 s, so 30 ticks leave room and still end the loop on a
  // miss.
  for (int i = 0; i < 30 && runtime.plasma_world()->next_impact_sequence() == 1; ++i) ASSERT_TRUE(match.tick());
  const auto impact = runtime.plasma_world()->impact(1);
  ASSERT_TRUE(impact);
  EXPECT_EQ(impact->target, PlasmaImpactTarget::player(1));
  EXPECT_EQ(impact->source, PlasmaProjectileSource::Acceptance);
  EXPECT_EQ(impact->layer, PlasmaImpactLayer::Hull);
  EXPECT_EQ(target.armor, 58.0f);  // 100 less the shot's 42
}

// Bots that flew a while forget everything about their plans when a harness
// moved them, then plan and fly again from there: their command sequence
// runs on unbroken.
TEST(StagingOnTheRealHost, RebasedBotsPlanAgainFromWhereTheyStand) {
  QorvRuntime::create_prediction()->rebase_bots_after_acceptance_relocation();  // no bot world: nothing

  HalvexHost halvex;
  AuthoritySetup setup;
  setup.players_per_team = 2;
  auto created = QorvRuntime::create_authority(rift_crucible(), default_ship(), setup);
  ASSERT_TRUE(created);
  QorvRuntime& runtime = **created;
  ASSERT_TRUE(runtime.start_physical_ship_world(halvex.physics()));
  // Steps the runtime directly at 60 ticks a second; run(420) is seven seconds of play. The hook
  // object lives for the whole run because each step's LobbyHook is built from it.
  const auto run = [&](int ticks) {
    DirectServerLobbyHook direct;
    for (int i = 0; i < ticks; ++i) {
      const auto r = runtime.update_internal(halvex.physics(), 1.0f / 60.0f, LobbyHook(direct));
      ASSERT_TRUE(r) << "tick " << runtime.tick() << ": " << message(r.error());
    }
  };
  // Summed over both teams, so a result of 0 means that neither director has any assignment left.
  const auto assigned = [&] {
    std::size_t n = 0;
    for (const auto& team : runtime.bot_world()->teams()) n += team.director.assignment_count();
    return n;
  };
  run(420);
  // A precondition: without assignments and a bound tracker beforehand, finding them gone after
  // the rebase would prove nothing.
  ASSERT_GT(assigned(), 0u);
  // Kept as a reference and read again after the rebase and the second run, so the checks at the
  // end see this pilot's current state.
  const BotPilot& pilot = *runtime.bot_world()->pilot(0);
  const std::uint64_t sequence = pilot.frame_sequence();
  const std::uint64_t seed = runtime.bot_world()->seed();
  ASSERT_TRUE(pilot.mission.tracker().bound);

  // A reference into the ship's own transform. The new position is built from it before the call
  // runs; after the call it reads the new place.
  const auto& from = runtime.physical_world()->ships[0]->transform.position;
  ASSERT_TRUE(runtime.relocate_acceptance_ship(halvex.physics(), 0, {from.x + 6.0f, from.y, from.z}));
  // A separate step that must follow the relocation: moving the ship does not by itself make the
  // bots drop their plans.
  runtime.rebase_bots_after_acceptance_relocation();
  EXPECT_EQ(assigned(), 0u);
  // One ship was moved, but all four bots must have forgotten their plans.
  for (std::uint8_t slot = 0; slot < 4; ++slot) {
    const BotPilot& bot = *runtime.bot_world()->pilot(slot);
    EXPECT_FALSE(bot.mission.tracker().bound) << int(slot);
    EXPECT_EQ(bot.mission.mode(), 0xFF) << int(slot);
    EXPECT_FALSE(bot.engagement.has_target) << int(slot);
  }
  // Only the plans are dropped. The frame sequence and the seed carry over, so the rebase is not a
  // fresh start of the bot world.
  EXPECT_EQ(pilot.frame_sequence(), sequence);
  EXPECT_EQ(runtime.bot_world()->seed(), seed);

  // One further second is enough for new assignments and a bound tracker, and the sequence must
  // have grown from the value it kept.
  run(60);
  EXPECT_GT(assigned(), 0u);
  EXPECT_GT(pilot.frame_sequence(), sequence);
  EXPECT_TRUE(pilot.mission.tracker().bound);
}

}  // namespace
}  // namespace acceptance_relocation_test
}  // namespace qorv_runtime
