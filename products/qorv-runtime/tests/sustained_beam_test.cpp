// The sustained beam on the turret-field arena: the hold's timeline and its
// paid pulses, the energy lock, the contact choice and its line of sight, the
// pulse damage and kills, the pulse ring, and the turrets' pulses.
#include <gtest/gtest.h>

#include <vector>

#include "combat_staging.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_runtime/weapon_worlds/sustained_beam_world.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace qorv_runtime {
namespace sustained_beam_test {
namespace {

using namespace qorv_runtime::testing;
using qorv_simulation::PrimaryWeaponMode;
using qorv_simulation::Team;
using Kind = SustainedBeamWorldUpdateError::Kind;

// Two ships a team: slots 0 and 1 of team A, 2 and 3 of team B. The shooter
// (slot 0) stands at (100, 6, 200) facing +x; everyone else waits well out of
// the beam's way until a test places them.
class SustainedBeam : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_.reset();
    host_ = std::make_unique<FakePhysicsHost>();
    auto started = RuntimeMatch::start(turret_field(), default_ship(), *host_, {2});
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
    roster_ = driver_->roster();
    stage_ship(world(), 0, {100.0f, 6.0f, 200.0f});
    stage_ship(world(), 1, {60.0f, 6.0f, 20.0f});
    stage_ship(world(), 2, {80.0f, 6.0f, 20.0f});
    stage_ship(world(), 3, {100.0f, 6.0f, 20.0f});
    set_energy(0, 100000);
  }

  physical_ship_world::AuthoritativePhysicalShipWorld& world() { return *driver_->worlds().physical; }
  AuthoritativeSustainedBeamWorld& beam() { return *driver_->worlds().beam; }
  physical_ship_world::PhysicalPlayerShip& ship(std::size_t slot) { return world().ships[slot].value(); }
  qorv_simulation::ShipState& fleet(std::size_t slot) {
    return *driver_->match().fleet_mut().ship_by_handle_mut(ship(slot).fleet_handle);
  }
  void set_energy(std::size_t slot, std::uint32_t energy) {
    fleet(slot).energy = energy;
    fleet(slot).reserved_energy = 0;
  }
  void hold(std::size_t slot, bool held = true) {
    auto& weapons = roster_.slots[slot].weapons;
    weapons.primary_fire = held;
    weapons.primary_weapon = PrimaryWeaponMode::ShieldBeam;
  }
  SustainedBeamResult step() {
    SustainedBeamStepContext context{roster_, world(), driver_->match(), turret_field().data,
                                     *driver_->worlds().plasma, *driver_->worlds().combat, &default_ship()};
    return beam().step(context);
  }
  const SustainedBeamPlayerState& state(std::size_t slot) { return beam().player(slot).value(); }
  // The shooter's muzzle, where the beam starts.
  physics_frame::WorldFrame muzzle() {
    return muzzle_of(ship(0), driver_->worlds().plasma->player(0)->cannon_pitch_radians);
  }
  // Puts ship `slot` `distance` metres down the shooter's beam, shifted by
  // `side` metres along z.
  void on_beam(std::size_t slot, float distance, float side = 0.0f) {
    const auto m = muzzle();
    auto p = along(m.position, m.forward, distance);
    p[2] += side;
    stage_ship(world(), slot, p, -90.0f);
  }

  std::unique_ptr<FakePhysicsHost> host_;
  std::unique_ptr<RuntimeMatch> driver_;
  PlayerRoster roster_;  // what the beam stage reads: the runtime's roster as started, steered by the test
};

TEST_F(SustainedBeam, AHoldPaysThirtyPulsesOverItsFirst180TicksThenLocksUntilReleased) {
  hold(0);
  std::vector<int> paid;
  for (int tick = 1; tick <= 200; ++tick) {
    ASSERT_TRUE(step()) << tick;
    const auto& s = state(0);
    if (s.flags & kBeamPulsePaid) paid.push_back(tick);
    if (tick == 1) {
      EXPECT_EQ(s.ramp_permille, 5);
    }
    if (tick <= 180) {
      EXPECT_EQ(s.state, SustainedBeamState::Emitting) << tick;
      EXPECT_EQ(s.length, kSustainedBeamRange) << tick;
      EXPECT_FALSE(s.has_contact);
      EXPECT_EQ(s.origin, muzzle().position);
    }
    if (tick == 180) {
      EXPECT_EQ(s.ramp_permille, 1000);
      EXPECT_EQ(s.flags & kBeamLocked, kBeamLocked);
    }
    if (tick > 180) {
      EXPECT_EQ(s.state, SustainedBeamState::Idle) << tick;
      EXPECT_EQ(s.flags, kBeamLocked) << tick;
      EXPECT_EQ(s.length, 0.0f);
      EXPECT_EQ(s.origin, (std::array<float, 3>{}));
    }
  }
  std::vector<int> expected;
  for (int tick = 1; tick <= 175; tick += 6) expected.push_back(tick);
  EXPECT_EQ(paid, expected);
  EXPECT_EQ(paid.size(), 30u);
  EXPECT_EQ(fleet(0).energy, 100000u - 75000u);
  EXPECT_EQ(driver_->match().fleet().counters(fleet(0).handle)->energy_spent_milli, 75000u) << "each pulse is booked";

  // Every pulse went into nothing and says what it cost.
  ASSERT_EQ(beam().next_sequence(), 31u);
  for (std::uint64_t sequence = 1; sequence <= 30; ++sequence) {
    const auto pulse = beam().pulse(sequence).value();
    EXPECT_EQ(pulse.outcome, SustainedBeamPulseOutcome::NoShipDamage);
    EXPECT_FALSE(pulse.contact_point.has_value());
    EXPECT_FALSE(pulse.ship_contact);
    EXPECT_EQ(pulse.length, 300.0f);
    EXPECT_EQ(pulse.energy_before_milli, 100000u - 2500u * (sequence - 1));
    EXPECT_EQ(pulse.energy_after_milli, pulse.energy_before_milli - 2500u);
    EXPECT_EQ(pulse.shooter, 0);
  }

  // Releasing clears the hold; pressing again starts a new one with a pulse.
  hold(0, false);
  ASSERT_TRUE(step());
  EXPECT_EQ(state(0).flags, 0);
  EXPECT_EQ(state(0).timeline, SustainedBeamTimeline{});
  hold(0);
  ASSERT_TRUE(step());
  EXPECT_EQ(state(0).flags, kBeamEmitting | kBeamPulsePaid);
  EXPECT_EQ(state(0).pulse_countdown, 5);
}

// A hold restarted between ticks (two at a time, as a slow frame runs them)
// keeps emitting past the 180th tick at its pulse pace, until the energy
// runs out; a slot without a beam is left alone.
TEST_F(SustainedBeam, ARestartedHoldEmitsPastTheHoldLimitUntilTheEnergyRunsOut) {
  hold(0);
  std::vector<int> paid;
  int emitting = 0;
  for (int tick = 1; tick <= 260; ++tick) {
    ASSERT_TRUE(step()) << tick;
    const auto& s = state(0);
    if (s.flags & kBeamPulsePaid) paid.push_back(tick);
    if (s.state == SustainedBeamState::Emitting) ++emitting;
    EXPECT_LE(s.ramp_permille, 11) << tick;
    if (tick % 2 == 0) beam().restart_hold(0);
  }
  // Forty pulses of 2,500 spend the 100,000 the shooter had.
  std::vector<int> expected;
  for (int tick = 1; tick <= 235; tick += 6) expected.push_back(tick);
  EXPECT_EQ(paid, expected);
  EXPECT_EQ(emitting, 240);
  EXPECT_EQ(state(0).flags, kBeamEnergyLocked | kBeamLocked);

  beam().restart_hold(24);
  beam().restart_hold(1000);
}

TEST_F(SustainedBeam, AHoldWithoutThePriceOfAPulseIsEnergyLockedUntilReleased) {
  set_energy(0, 2499);
  hold(0);
  for (int tick = 1; tick <= 10; ++tick) {
    ASSERT_TRUE(step());
    EXPECT_EQ(state(0).flags, kBeamEnergyLocked | kBeamLocked) << tick;
    EXPECT_EQ(state(0).state, SustainedBeamState::Idle);
    EXPECT_EQ(state(0).length, 0.0f);
    if (tick == 5) set_energy(0, 100000);  // energy that comes later does not unlock the hold
  }
  EXPECT_EQ(beam().next_sequence(), 1u);
  EXPECT_EQ(fleet(0).energy, 100000u);
  hold(0, false);
  ASSERT_TRUE(step());
  hold(0);
  ASSERT_TRUE(step());
  EXPECT_EQ(state(0).flags, kBeamEmitting | kBeamPulsePaid);
}

TEST_F(SustainedBeam, OnlyAnArmedActiveShipWithTheBeamSelectedEmits) {
  struct Case {
    const char* name;
    std::uint16_t materialization;
    bool active;
    float armor;
    PrimaryWeaponMode mode;
    bool emits;
  };
  const Case cases[] = {
      {"materializing", 299, true, 100.0f, PrimaryWeaponMode::ShieldBeam, false},
      {"armed", 300, true, 100.0f, PrimaryWeaponMode::ShieldBeam, true},
      {"inactive", 300, false, 100.0f, PrimaryWeaponMode::ShieldBeam, false},
      {"no armour", 300, true, 0.0f, PrimaryWeaponMode::ShieldBeam, false},
      {"plasma selected", 300, true, 100.0f, PrimaryWeaponMode::Plasma, false},
  };
  for (const Case& c : cases) {
    ship(0).materialization_elapsed_ticks = c.materialization;
    ship(0).active = c.active;
    ship(0).armor = c.armor;
    hold(0);
    roster_.slots[0].weapons.primary_weapon = c.mode;
    ASSERT_TRUE(step()) << c.name;
    EXPECT_EQ(state(0).state == SustainedBeamState::Emitting, c.emits) << c.name;
    hold(0, false);
    ASSERT_TRUE(step());
  }
}

TEST_F(SustainedBeam, TheNearestVisibleEnemyIsInContactAndExactTiesGoToTheLowerPlayer) {
  // A teammate nearer on the beam does not count; two enemies at one spot
  // are at exactly the same distance.
  on_beam(1, 20.0f);
  on_beam(2, 50.0f);
  on_beam(3, 50.0f);
  hold(0);
  ASSERT_TRUE(step());
  EXPECT_TRUE(state(0).has_contact);
  EXPECT_EQ(state(0).contact_player_id, 2);
  EXPECT_NEAR(state(0).length, 50.0f - world().profile.shield_radius, 1e-3f);

  const auto pulse = beam().latest_pulse().value();
  EXPECT_TRUE(pulse.ship_contact);
  EXPECT_EQ(pulse.target_player_id, 2);
  EXPECT_EQ(pulse.length, state(0).length);
  const auto m = muzzle();
  EXPECT_EQ(pulse.contact_point, (std::array<float, 3>{std::fma(m.forward[0], pulse.length, m.position[0]),
                                                       std::fma(m.forward[1], pulse.length, m.position[1]),
                                                       std::fma(m.forward[2], pulse.length, m.position[2])}));
  EXPECT_EQ(ship(2).shield, 95.0f);
  EXPECT_EQ(ship(3).shield, 100.0f);
  EXPECT_EQ(ship(1).shield, 100.0f);

  // Beyond 300 m nobody is in contact.
  on_beam(2, 300.0f + world().profile.shield_radius + 1.0f);
  on_beam(3, 300.0f + world().profile.shield_radius + 1.0f);
  ASSERT_TRUE(step());
  EXPECT_FALSE(state(0).has_contact);
  EXPECT_EQ(state(0).length, 300.0f);
}

TEST_F(SustainedBeam, ANearerEnemyBehindAWallLosesToAFartherOneInClearSight) {
  // The beam runs along +x 6 m beside the pillar (x 321..327, z 41..47): the
  // nearer enemy's centre is behind the pillar though its shield sphere
  // reaches the beam.
  stage_ship(world(), 0, {280.0f, 6.0f, 50.0f});
  const auto m = muzzle();
  stage_ship(world(), 2, {335.0f, m.position[1], 43.0f});
  stage_ship(world(), 3, {380.0f, m.position[1], 56.0f});
  hold(0);
  ASSERT_TRUE(step());
  EXPECT_TRUE(state(0).has_contact);
  EXPECT_EQ(state(0).contact_player_id, 3);
  EXPECT_GT(state(0).length, 80.0f);

  // With the pillar's shadow left, the nearer one wins.
  stage_ship(world(), 2, {335.0f, m.position[1], 53.0f});
  ASSERT_TRUE(step());
  EXPECT_EQ(state(0).contact_player_id, 2);
}

TEST_F(SustainedBeam, APulseTakesUpToFiveShieldAndTheArmourShareTheShieldLeft) {
  struct Case {
    float shield;
    float armor;
    float shield_damage;
    float armor_damage;
    float overflow;
    SustainedBeamPulseOutcome outcome;
  };
  const Case cases[] = {
      {100.0f, 100.0f, 5.0f, 0.0f, 0.0f, SustainedBeamPulseOutcome::Damaged},
      {3.0f, 100.0f, 3.0f, 0.5f, 0.0f, SustainedBeamPulseOutcome::Damaged},
      {0.0f, 100.0f, 0.0f, 1.25f, 0.0f, SustainedBeamPulseOutcome::Damaged},
      {0.0f, 1.0f, 0.0f, 1.0f, 0.25f, SustainedBeamPulseOutcome::Eliminated},
  };
  for (const Case& c : cases) {
    SetUp();
    on_beam(2, 40.0f);
    ship(2).shield = c.shield;
    ship(2).armor = c.armor;
    hold(0);
    ASSERT_TRUE(step());
    const auto pulse = beam().latest_pulse().value();
    EXPECT_EQ(pulse.shield_damage, c.shield_damage) << c.shield;
    EXPECT_EQ(pulse.armor_damage, c.armor_damage) << c.shield;
    EXPECT_EQ(pulse.overflow_damage, c.overflow) << c.shield;
    EXPECT_EQ(pulse.outcome, c.outcome) << c.shield;
    EXPECT_EQ(ship(2).shield, c.shield - c.shield_damage);
    EXPECT_EQ(ship(2).armor, c.armor - c.armor_damage);
  }
}

TEST_F(SustainedBeam, ABeamKillRecordsOneEliminationAndTheHullLeavesTheHostInTheSameTick) {
  on_beam(2, 40.0f);
  ship(2).shield = 0.0f;
  ship(2).armor = 1.0f;
  const auto victim_handle = ship(2).fleet_handle;
  const auto shooter_score = driver_->match().team_scores()[0];
  hold(0);
  ASSERT_TRUE(step());

  const auto pulse = beam().latest_pulse().value();
  ASSERT_TRUE(pulse.elimination.has_value());
  EXPECT_EQ(pulse.elimination->weapon, CombatWeapon::ShieldBeam);
  EXPECT_EQ(pulse.elimination->attacker_player_id, 0);
  EXPECT_EQ(pulse.elimination->victim_player_id, 2);
  EXPECT_EQ(pulse.elimination->relation, CombatEliminationRelation::Enemy);
  auto& combat = *driver_->worlds().combat;
  EXPECT_EQ(combat.next_elimination_sequence(), 2u);
  EXPECT_EQ(combat.elimination(1), pulse.elimination);
  EXPECT_EQ(combat.player(0)->eliminations, 1u);
  EXPECT_EQ(combat.player(2)->deaths, 1u);
  EXPECT_FALSE(driver_->match().fleet().ship_by_handle(victim_handle)->active);
  EXPECT_GT(driver_->match().team_scores()[0], shooter_score);
  EXPECT_FALSE(ship(2).active);
  EXPECT_TRUE(ship(2).transform_changed);

  // The host step of the tick switches the dead hull off.
  PhysicalStepContext context{world(), *host_, roster_, driver_->match(), turret_field().data,
                              driver_->worlds().combat.get(), 1};
  ASSERT_TRUE(step_native_contacts(context));
  EXPECT_EQ(host_->active(ship(2).hull_body_id), false);
  EXPECT_FALSE(ship(2).transform_changed);

  // The dead ship is no longer in contact, and nothing records it twice.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(step());
  EXPECT_FALSE(state(0).has_contact);
  EXPECT_EQ(combat.next_elimination_sequence(), 2u);
}

TEST_F(SustainedBeam, ErrorsNameWhatIsMissing) {
  roster_.slots[1] = PlayerControlSlot{};
  hold(0);
  const auto missing = step();
  ASSERT_FALSE(missing);
  EXPECT_EQ(message(missing.error()), "sustained Beam player is missing");
  // Slot 0 ran before the missing one and keeps its tick.
  EXPECT_EQ(state(0).flags, kBeamEmitting | kBeamPulsePaid);

  SetUp();
  ship(1).fleet_handle = 200;
  EXPECT_EQ(message(step().error()), "sustained Beam strategic ship is missing");

  SetUp();
  SustainedBeamStepContext without_ship{roster_, world(), driver_->match(), turret_field().data,
                                        *driver_->worlds().plasma, *driver_->worlds().combat, nullptr};
  EXPECT_EQ(beam().step(without_ship).error().kind, Kind::MissingPlayer);
}

// Turret pulses, fired from a muzzle frame by the deployable weapon stage.
TEST_F(SustainedBeam, TurretPulsesPayExactlyTheBeamPriceAndFillTheRing) {
  const auto m = muzzle();
  const PlasmaMuzzleFrame frame{m.position, m.forward, m.up};
  on_beam(2, 60.0f);
  qorv_simulation::DeployableWeaponShot shot;
  shot.target = {qorv_simulation::DeployableTargetTag::Ship, ship(2).fleet_handle, 0};
  shot.energy_before_milli = 7500;
  shot.cost_milli = 2400;
  shot.team = Team::A;
  shot.operator_index = ship(0).fleet_handle;
  const auto refused = beam().fire_deployable(shot, world(), driver_->match(), *driver_->worlds().combat, frame);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Physics);
  EXPECT_EQ(message(refused.error()), "deployable Beam fire cost is outside its valid range");
  EXPECT_EQ(beam().next_sequence(), 1u);

  // 65 pulses at one ship: the 65th record takes the first one's place.
  shot.cost_milli = 2500;
  for (int i = 0; i < 65; ++i) {
    ASSERT_TRUE(beam().fire_deployable(shot, world(), driver_->match(), *driver_->worlds().combat, frame)) << i;
  }
  EXPECT_EQ(beam().next_sequence(), 66u);
  EXPECT_FALSE(beam().pulse(1).has_value());
  ASSERT_TRUE(beam().pulse(2).has_value());
  const auto last = beam().pulse(65).value();
  EXPECT_EQ(last.shooter, 0);
  EXPECT_EQ(last.target_player_id, 2);
  EXPECT_EQ(last.energy_before_milli, 7500u);
  EXPECT_EQ(last.energy_after_milli, 5000u);
  EXPECT_NEAR(last.length, 60.0f, 1e-3f);
  // 20 pulses emptied the shield, 45 took 1.25 armour each.
  EXPECT_EQ(ship(2).shield, 0.0f);
  EXPECT_NEAR(ship(2).armor, 100.0f - 45 * 1.25f, 1e-4f);

  // A turret whose operator has no ship, or a target ship that is gone.
  shot.operator_index = 99;
  EXPECT_EQ(beam().fire_deployable(shot, world(), driver_->match(), *driver_->worlds().combat, frame).error().kind,
            Kind::MissingPlayer);
  shot.operator_index = ship(0).fleet_handle;
  ship(2).active = false;
  EXPECT_EQ(beam().fire_deployable(shot, world(), driver_->match(), *driver_->worlds().combat, frame).error().kind,
            Kind::MissingPlayer);
}

TEST_F(SustainedBeam, ATurretPulseAtADeployableDamagesItAndRecordsWhereItHit) {
  auto& match = driver_->match();
  const auto& topology = match.network().topology();
  const std::uint16_t b_root = topology.hangars()[1].root;
  const auto id = stage_turret(match, ship(2).fleet_handle, Team::B, qorv_simulation::DeployableConfiguration::Cannon,
                               {200000, 0, 200000, 0}, b_root);
  const auto health = match.deployables().snapshot(id)->health;
  const PlasmaMuzzleFrame frame{{200.0f, 7.5f, 150.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}};
  qorv_simulation::DeployableWeaponShot shot;
  shot.target = {qorv_simulation::DeployableTargetTag::Deployable, 0, id};
  shot.energy_before_milli = 2500;
  shot.cost_milli = 2500;
  shot.team = Team::A;
  shot.operator_index = ship(0).fleet_handle;
  ASSERT_TRUE(beam().fire_deployable(shot, world(), match, *driver_->worlds().combat, frame));
  EXPECT_EQ(match.deployables().snapshot(id)->health, health - match.rules().structure_hit_damage);
  const auto pulse = beam().latest_pulse().value();
  EXPECT_EQ(pulse.outcome, SustainedBeamPulseOutcome::NoShipDamage);
  EXPECT_FALSE(pulse.ship_contact);
  EXPECT_EQ(pulse.length, 50.0f);
  EXPECT_EQ(pulse.contact_point, (std::array<float, 3>{200.0f, 7.5f, 200.0f}));
  EXPECT_EQ(pulse.energy_after_milli, 0u);

  // A friendly or unknown deployable is refused by the field.
  shot.team = Team::B;
  EXPECT_EQ(message(beam().fire_deployable(shot, world(), match, *driver_->worlds().combat, frame).error()),
            "deployable damage target is friendly");
  shot.target.deployable = 999;
  EXPECT_EQ(message(beam().fire_deployable(shot, world(), match, *driver_->worlds().combat, frame).error()),
            "deployable damage target is missing");
}

}  // namespace
}  // namespace sustained_beam_test
}  // namespace qorv_runtime
