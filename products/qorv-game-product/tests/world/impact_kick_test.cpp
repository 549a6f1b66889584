/*
 * Tests that feed ImpactKick hand-made ship samples and check its two results: the camera offsets
 * returned by step and the ImpactEvent left in the caller's optional. Pilot holds the kick, the
 * event and one running sample, and its constructor makes the first step, which sets the baseline
 * that later losses are measured against. A test then changes the sample, through hit or by hand,
 * and steps again. Changes to the sample add up, so the order of hits within a test matters.
 */
#include "qorv_game_product/world/impact_kick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace qorv_game_product::world {
namespace impact_kick_test {
namespace {

// The owner's samples, one tick apart, starting at full shield and armour.
struct Pilot {
  ImpactKick kick;
  std::optional<ImpactEvent> event;
  ImpactSample sample;

  Pilot() {
    sample.tick = 1;
    sample.shield = 100.0f;
    sample.armour = 100.0f;
    sample.position = {10.0f, 2.0f, -5.0f};
    sample.slot = 6;
    sample.alive = true;
    sample.live_player_view = true;
    step();
  }
  // Sends the sample as it stands, without moving its tick. The kick still decays on such a step,
  // which the count of 24 steps below relies on.
  KickOffsets step() { return kick.step(sample, event); }
  KickOffsets hit(float shield_loss, float armour_loss, std::uint32_t collision, std::int16_t vx, std::int16_t vz) {
    // The tick moves on so that the losses count as damage between two samples; a tick that goes
    // back makes them a new baseline instead.
    ++sample.tick;
    sample.shield -= shield_loss;
    sample.armour -= armour_loss;
    sample.collision_flag = collision;
    // Velocities are in tenths, so 180 is a speed of 18 and -400 is 40 along the negative axis.
    sample.impact_velocity = {vx, vz};
    return step();
  }
};

TEST(ImpactKick, HardCollisionsWithDamageBecomeImpactsWithTheirSound) {
  struct Row {
    const char* name;
    float shield_loss;
    float armour_loss;
    std::int16_t velocity_x;  // tenths
    std::optional<std::uint8_t> kind;
    std::uint16_t permille;
    float speed;
  };
  const Row rows[] = {
      {"18 with shield loss 1", 1.0f, 0.0f, 180, 0, 271, 18.0f},
      {"260 with armour loss 12", 0.0f, 12.0f, 2600, 1, 1000, 260.0f},
      {"faster than 260 counts as 260", 5.0f, 0.0f, 3000, 0, 854, 260.0f},
      {"17.9 is no impact", 1.0f, 0.0f, 179, std::nullopt, 0, 0.0f},
      {"18 without damage is no impact", 0.0f, 0.0f, 180, std::nullopt, 0, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Pilot pilot;
    pilot.hit(row.shield_loss, row.armour_loss, 3, row.velocity_x, 0);
    ASSERT_EQ(pilot.event.has_value(), row.kind.has_value());
    if (!row.kind) continue;
    const ImpactEvent& event = *pilot.event;
    EXPECT_EQ(event.kind, *row.kind);
    EXPECT_EQ(event.strength_permille, row.permille);
    EXPECT_EQ(event.speed, row.speed);
    EXPECT_EQ(event.slot, 6);
    EXPECT_EQ(event.position, (Vec3{10.0f, 2.0f, -5.0f}));
    EXPECT_EQ(event.direction, (Vec3{1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(event.normal[0], -1.0f);
    // The normal is the direction negated, so its zero components become -0.0. An equality check
    // cannot tell -0.0 from 0.0, hence signbit.
    EXPECT_TRUE(std::signbit(event.normal[1]));
    const ImpactAudioFact fact = impact_audio_fact(event, pilot.kick.samples);
    EXPECT_EQ(fact.kind, 4u);
    EXPECT_EQ(fact.mode, 1u);
    EXPECT_EQ(fact.id, 7u);
    EXPECT_EQ(fact.sequence, 1u);
    EXPECT_EQ(fact.values[0], row.speed);
    EXPECT_NEAR(fact.values[1], row.permille / 1000.0f, 1e-6f);
    EXPECT_EQ(fact.vector, (Vec3{row.speed, 0.0f, 0.0f}));
    EXPECT_EQ(pilot.kick.impacts, 1u);
  }
}

TEST(ImpactKick, ACollisionReportedAgainIsOneImpact) {
  Pilot pilot;
  pilot.hit(2.0f, 0.0f, 41, 0, -400);
  EXPECT_TRUE(pilot.event.has_value());
  pilot.event.reset();
  // The tick and the damage are new, but the collision value is still 41, so no second impact
  // follows.
  pilot.hit(2.0f, 0.0f, 41, 0, -400);
  EXPECT_FALSE(pilot.event.has_value());
  pilot.hit(2.0f, 0.0f, 42, 0, -400);
  ASSERT_TRUE(pilot.event.has_value());
  EXPECT_EQ(pilot.event->direction, (Vec3{0.0f, 0.0f, -1.0f}));
  EXPECT_EQ(pilot.kick.impacts, 2u);
}

TEST(ImpactKick, DamageSetsTheStrengthAndTheKickDecaysWithin24Steps) {
  Pilot shielded;
  shielded.hit(50.0f, 0.0f, 0, 0, 0);
  // A shield loss of 50 kicks with 0.6 and the same step already takes off a 24th, leaving about
  // 0.558. The same loss of armour below starts from 1.0 and leaves about 0.958.
  EXPECT_NEAR(shielded.kick.intensity, 0.6f - 1.0f / 24.0f, 1e-6f);

  Pilot armoured;
  armoured.hit(1.0f, 0.0f, 9, 300, 0);  // sets the direction
  armoured.hit(0.0f, 50.0f, 10, 0, 300);
  EXPECT_NEAR(armoured.kick.intensity, 1.0f - 1.0f / 24.0f, 1e-6f);
  EXPECT_EQ(armoured.kick.direction, (Vec3{1.0f, 0.0f, 0.0f}));  // a full kick keeps its direction
  int kicked_steps = 1;  // the damaging step kicked
  for (int i = 0; i < 100; ++i) {
    const KickOffsets kick = armoured.step();
    EXPECT_LE(std::fabs(kick.eye[0]), 0.32f);
    EXPECT_LE(std::fabs(kick.look[2]), 0.7f);
    if (kick.eye != Vec3{} || kick.look != Vec3{}) ++kicked_steps;
  }
  // The damaging step counts as one and 23 of the 100 further steps still move the eye or the
  // look.
  EXPECT_EQ(kicked_steps, 24);
  EXPECT_EQ(armoured.step().eye, (Vec3{}));
}

TEST(ImpactKick, NoKickOrImpactOutsideLivePlayerViews) {
  Pilot pilot;
  // An armour loss of 30 at speed 200 would otherwise give both a kick and an impact.
  pilot.sample.live_player_view = false;
  const KickOffsets kick = pilot.hit(0.0f, 30.0f, 5, 2000, 0);
  EXPECT_EQ(kick.eye, (Vec3{}));
  EXPECT_EQ(kick.look, (Vec3{}));
  EXPECT_FALSE(pilot.event.has_value());
  EXPECT_EQ(pilot.kick.intensity, 0.0f);
  EXPECT_EQ(pilot.kick.impacts, 0u);
}

TEST(ImpactKick, ResamplingAndLossOfTheShipClearTheKick) {
  Pilot pilot;
  pilot.hit(20.0f, 0.0f, 0, 0, 0);
  EXPECT_GT(pilot.kick.intensity, 0.0f);
  // An older tick re-baselines: no damage counted, the kick is gone.
  pilot.sample.tick = 1;
  // The shield falls from 80 to 50 while the tick goes from 2 back to 1, so 50 becomes the
  // baseline.
  pilot.sample.shield -= 30.0f;
  EXPECT_EQ(pilot.step().eye, (Vec3{}));
  EXPECT_EQ(pilot.kick.intensity, 0.0f);
  EXPECT_EQ(pilot.kick.baseline[0], pilot.sample.shield);

  pilot.hit(20.0f, 0.0f, 0, 0, 0);
  pilot.sample.alive = false;
  // A planted event shows that losing the ship also empties what the caller still holds.
  pilot.event = ImpactEvent{};
  pilot.step();
  EXPECT_FALSE(pilot.event.has_value());
  EXPECT_FALSE(pilot.kick.tracking);
  EXPECT_EQ(pilot.kick.samples, 0u);

  pilot.sample.alive = true;
  pilot.sample.shield = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(pilot.step().eye, (Vec3{}));
}

TEST(ImpactKick, AStagedVitalityJumpIsANewBaselineOnceNotAHit) {
  Pilot pilot;
  pilot.kick.expected_vitality = std::array{1.0f, 100.0f};
  // A frame still at the old values leaves the expectation waiting.
  pilot.hit(0.0f, 0.0f, 0, 0, 0);
  ASSERT_TRUE(pilot.kick.expected_vitality);

  // The shield drops from 100 to 1 with armour at 100, exactly the expected pair, so the loss of
  // 99 is not applied.
  EXPECT_EQ(pilot.hit(99.0f, 0.0f, 0, 0, 0).applied, 0.0f);  // the staged 1 %, 100 %
  EXPECT_EQ(pilot.kick.shield_loss, 0.0f);
  EXPECT_FALSE(pilot.kick.expected_vitality);
  EXPECT_EQ(pilot.kick.baseline, (std::array{1.0f, 100.0f}));

  // Another pair is a real hit, and the notice keeps waiting.
  pilot.kick.expected_vitality = std::array{0.0f, 14.0f};
  EXPECT_GT(pilot.hit(1.0f, 0.0f, 0, 0, 0).applied, 0.0f);  // not the staged pair: a hit
  EXPECT_EQ(pilot.kick.shield_loss, 1.0f);
  EXPECT_TRUE(pilot.kick.expected_vitality);
}

}  // namespace
}  // namespace impact_kick_test
}  // namespace qorv_game_product::world
