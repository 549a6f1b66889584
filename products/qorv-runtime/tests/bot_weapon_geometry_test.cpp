// A bot's weapon geometry on the real ship and arena: the cannon envelope of
// a joint list, the hull's planar steering, and the whole solution of a shot
// with its stage texts, the arena sweep and the friendly line-of-fire test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bot_combat_fixture.h"
#include "qorv_runtime/bot_world/weapon_geometry.h"
#include "qorv_runtime/muzzle_frame_memo.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_simulation/float_rules.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_runtime {
namespace bot_weapon_geometry_test {
namespace {

namespace wg = weapon_geometry;
using testing::CombatField;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

vevo_daza_dove::ShipJoint joint(const char* id, double minimum, double neutral, double maximum) {
  vevo_daza_dove::ShipJoint j;
  j.id = id;
  j.minimum_radians = minimum;
  j.neutral_radians = neutral;
  j.maximum_radians = maximum;
  return j;
}

TEST(BotWeaponGeometry, TheEnvelopeIsTheOrderedCannonPitchJoint) {
  const auto composition = BotWorldUpdateError::composition();
  struct Row {
    std::vector<vevo_daza_dove::ShipJoint> joints;
    std::optional<wg::CannonEnvelope> envelope;
  };
  const Row rows[] = {
      {{joint("gear", -1, 0, 1), joint("cannon-pitch", -0.25, 0.0, 0.25)}, wg::CannonEnvelope{-0.25f, 0.0f, 0.25f}},
      {{joint("cannon-pitch", 0.1, 0.1, 0.1)}, wg::CannonEnvelope{0.1f, 0.1f, 0.1f}},
      {{}, std::nullopt},
      {{joint("cannon-pitch-2", -0.25, 0.0, 0.25)}, std::nullopt},  // the id must match exactly
      {{joint("cannon-pitch", -0.25, 0.3, 0.25)}, std::nullopt},    // neutral above the maximum
      {{joint("cannon-pitch", -0.25, -0.3, 0.25)}, std::nullopt},   // neutral below the minimum
      {{joint("cannon-pitch", -1e300, 0.0, 0.25)}, std::nullopt},   // no finite float
  };
  for (const Row& row : rows) {
    const auto envelope = wg::cannon_envelope(row.joints);
    if (row.envelope) {
      ASSERT_TRUE(envelope) << row.joints.size();
      EXPECT_EQ(*envelope, *row.envelope);
    } else {
      ASSERT_FALSE(envelope);
      EXPECT_EQ(envelope.error(), composition);
    }
  }
}

TEST(BotWeaponGeometry, PlanarSteeringFollowsTheHullsForwardAxis) {
  CombatField f;
  const auto view = f.view(0);
  const float x = 100.0f;
  const float z = 100.0f;
  struct Row {
    float to_x, to_z;
    wg::PlanarSteeringResult result;
  };
  const Row rows[] = {
      {100.0f, 150.0f, {true, 1.0f, 0.0f}},   // straight ahead on +z
      {150.0f, 100.0f, {true, 0.0f, 1.0f}},   // on +x: positive yaw
      {50.0f, 100.0f, {true, 0.0f, -1.0f}},   // on -x
      {100.0f, 50.0f, {true, -1.0f, 0.0f}},   // behind
      {100.05f, 100.05f, {false, 0.0f, 0.0f}},  // 0.07 away: nothing to steer to
  };
  for (const Row& row : rows) {
    const auto s = wg::planar_steering(view, x, z, row.to_x, row.to_z);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->valid, row.result.valid) << row.to_x << "," << row.to_z;
    if (row.result.valid) {
      EXPECT_FLOAT_EQ(s->alignment, row.result.alignment);
      EXPECT_NEAR(s->turn, row.result.turn, 1e-6f);
    }
  }
  // A hull pointing its nose straight up has no planar forward.
  f.ship(0).transform.orientation = {0.70710677f, -0.70710677f, 0.0f, 0.0f};
  const auto up = wg::planar_steering(f.view(0), x, z, 150.0f, 150.0f);
  ASSERT_TRUE(up);
  EXPECT_FALSE(up->valid);
  // A quaternion that is not one is a broken pose.
  const auto composition = BotWorldUpdateError::composition();
  f.ship(0).transform.orientation = {0.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(wg::planar_steering(f.view(0), x, z, 150.0f, 150.0f).error(), composition);
  f.ship(0).transform.orientation = {kNaN, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(wg::planar_steering(f.view(0), x, z, 150.0f, 150.0f).error(), composition);
  f.ship(0).transform.orientation = {1.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(wg::planar_steering(f.view(0), x, z, kNaN, 150.0f).error(), composition);
}

// Bot 0 on the open deck at (100, 100) facing +z; the shot lands 60 units
// ahead at the ship's own height.
struct Shot : CombatField {
  Shot() { place(0, 100.0f, 100.0f); }
  std::expected<wg::WeaponSolution, BotWorldUpdateError> fire(std::array<float, 3> target) {
    return wg::resolve(view(0), target, scratch, target[0], target[2]);
  }
  std::array<float, 3> ahead{100.0f, 2.0f, 160.0f};
};

TEST(BotWeaponGeometry, AClearShotStraightAhead) {
  Shot f;
  const auto s = f.fire(f.ahead);
  ASSERT_TRUE(s) << message(s.error());
  EXPECT_TRUE(s->line_clear);
  EXPECT_FALSE(s->friendly_in_line);
  EXPECT_GT(s->alignment, 0.999f);
  EXPECT_LE(s->alignment, 1.0f);
  EXPECT_LT(s->pitch_state, wg::kPitchOutside);
  EXPECT_GE(s->pitch_drive, -1.0f);
  EXPECT_LE(s->pitch_drive, 1.0f);

  // A point far above the cannon lies outside its envelope, clamped to it.
  const auto high = f.fire({100.0f, 60.0f, 160.0f});
  ASSERT_TRUE(high);
  EXPECT_EQ(high->pitch_state, wg::kPitchOutside);
  EXPECT_EQ(high->pitch_drive, 1.0f);

  // Behind the boundary wall (z 744..768) the sweep hits it.
  const auto walled = f.fire({100.0f, 2.0f, 800.0f});
  ASSERT_TRUE(walled);
  EXPECT_FALSE(walled->line_clear);
}

TEST(BotWeaponGeometry, AnAimPointAtTheMuzzleGivesNoSteeringAndNoClearLine) {
  Shot f;
  // Where the muzzle stands now: the sweep from it to a point beside it is
  // clear, but the hull has nothing to turn toward.
  const float pitch = f.runtime->plasma_world()->player(0)->cannon_pitch_radians;
  const auto muzzle_local = *f.runtime->initial_ship()->plasma_muzzle_frame(0, pitch);
  const auto muzzle = *physics_frame::world_ship_frame(muzzle_local, f.ship(0).transform);
  const std::array<float, 3> target{muzzle.position[0] + 0.05f, muzzle.position[1], muzzle.position[2] + 0.05f};
  const auto s = f.fire(target);
  ASSERT_TRUE(s) << message(s.error());
  EXPECT_EQ(s->alignment, 1.0f);
  EXPECT_EQ(s->turn, 0.0f);
  EXPECT_FALSE(s->line_clear);
}

// The kept muzzle frame answers, call after call, what resolving and placing
// the muzzle afresh answers, bit for bit: after the pose alone moves, the
// pitch alone moves (to -0 and to not-a-number as well), a pose off the
// float range leaves no frame, and the inputs come back.
TEST(BotWeaponGeometry, AKeptMuzzleFrameIsAlwaysTheFreshOne) {
  Shot f;
  const vevo_daza_dove::PreparedShip& ship = *f.runtime->initial_ship();
  const qorv_host_api::PhysicsTransform start = f.ship(0).transform;
  qorv_host_api::PhysicsTransform moved = start;
  moved.position.x += 0.25f;
  qorv_host_api::PhysicsTransform turned = moved;
  turned.orientation = {0.9238795f, 0.0f, 0.38268343f, 0.0f};
  qorv_host_api::PhysicsTransform far = start;
  far.position.x = std::numeric_limits<float>::infinity();
  struct Step {
    const char* label;
    float pitch;
    const qorv_host_api::PhysicsTransform* pose;
  };
  const Step steps[] = {
      {"first", 0.1f, &start},        {"again", 0.1f, &start},          {"moved", 0.1f, &moved},
      {"turned", 0.1f, &turned},      {"pitched", -0.2f, &turned},      {"zero", 0.0f, &turned},
      {"minus zero", -0.0f, &turned}, {"not a number", kNaN, &turned},     {"back", -0.2f, &turned},
      {"off the range", -0.2f, &far}, {"off the range again", -0.2f, &far},  {"home", 0.1f, &start},
  };
  const auto bits = [](const physics_frame::WorldFrame& w) {
    std::array<std::uint32_t, 9> b{};
    for (std::size_t k = 0; k < 3; ++k) {
      b[k] = qorv_simulation::f32_bits(w.position[k]);
      b[3 + k] = qorv_simulation::f32_bits(w.forward[k]);
      b[6 + k] = qorv_simulation::f32_bits(w.up[k]);
    }
    return b;
  };
  MuzzleFrameMemo memo;
  std::size_t faults = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    const auto kept = memo.frame(ship, step.pitch, *step.pose);
    const auto local = ship.plasma_muzzle_frame(0, step.pitch);
    ASSERT_TRUE(local);
    const auto fresh = physics_frame::world_ship_frame(*local, *step.pose);
    if (!fresh) {
      ASSERT_FALSE(kept);
      EXPECT_EQ(kept.error(), MuzzleFrameFault::World);
      ++faults;
      continue;
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(bits(*kept), bits(*fresh));
  }
  EXPECT_EQ(faults, 2u);  // both off the range
}

TEST(BotWeaponGeometry, FriendsBetweenShooterAndImpactBlockOthersDoNot) {
  struct Row {
    const char* label;
    std::size_t slot;  // 1 a friend, 3 an enemy
    float x, z;        // the other ship's place; its height is the shooter's
    bool active;
    bool blocks;
  };
  // The segment runs from the shooter's position (100, 2, 100) to the
  // impact (100, 2, 160).
  const Row rows[] = {
      {"a friend midway", 1, 100.0f, 130.0f, true, true},
      {"a friend midway, off to the side within reach", 1, 105.0f, 130.0f, true, true},
      {"a friend level with the shooter", 1, 103.0f, 100.0f, true, false},
      {"a friend at the impact", 1, 100.0f, 160.0f, true, false},
      {"a friend beyond the impact", 1, 100.0f, 170.0f, true, false},
      {"a friend far to the side", 1, 130.0f, 130.0f, true, false},
      {"an inactive friend midway", 1, 100.0f, 130.0f, false, false},
      {"an enemy midway", 3, 100.0f, 130.0f, true, false},
  };
  for (const Row& row : rows) {
    Shot f;
    f.place(row.slot, row.x, row.z);
    f.ship(row.slot).active = row.active;
    const auto s = f.fire(f.ahead);
    ASSERT_TRUE(s) << row.label << ": " << message(s.error());
    EXPECT_EQ(s->friendly_in_line, row.blocks) << row.label;
  }
}

TEST(BotWeaponGeometry, EveryInconsistencyNamesItsStage) {
  Shot f;
  const auto staged = [](std::string_view stage) { return BotWorldUpdateError::composition_during(stage); };
  auto no_plasma = f.view(0);
  no_plasma.plasma = nullptr;
  EXPECT_EQ(wg::resolve(no_plasma, f.ahead, f.scratch, 100.0f, 160.0f).error(), staged("weapon Plasma state"));
  EXPECT_EQ(message(wg::resolve(no_plasma, f.ahead, f.scratch, 100.0f, 160.0f).error()),
            "bot world composition is inconsistent during weapon Plasma state");

  EXPECT_EQ(f.fire({kNaN, 2.0f, 160.0f}).error(), staged("weapon target vector"));

  const auto view = f.view(0);
  const std::vector<vevo_daza_dove::ShipJoint> none;
  EXPECT_EQ(wg::resolve_with_joints(view, none, f.ahead, f.scratch, 100.0f, 160.0f).error(),
            staged("weapon cannon joint"));
  // A neutral pitch outside the limits: every resolve fails at the envelope.
  for (const double neutral : {0.3, -0.3}) {
    const std::vector<vevo_daza_dove::ShipJoint> joints{joint("cannon-pitch", -0.25, neutral, 0.25)};
    const auto s = wg::resolve_with_joints(view, joints, f.ahead, f.scratch, 100.0f, 160.0f);
    ASSERT_FALSE(s);
    EXPECT_EQ(message(s.error()), "bot world composition is inconsistent during weapon cannon envelope");
  }

  f.ship(0).flight.yaw_velocity_degrees_per_second = kNaN;
  EXPECT_EQ(f.fire(f.ahead).error(), staged("weapon yaw velocity"));
  f.ship(0).flight.yaw_velocity_degrees_per_second = 0.0f;
  f.ship(0).transform.orientation = {kNaN, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(f.fire(f.ahead).error(), staged("weapon neutral world frame"));
}

TEST(BotWeaponGeometry, TheStructureWrapperAnswersTheSame) {
  Shot f;
  const auto direct = wg::resolve(f.view(0), f.ahead, f.scratch, 90.0f, 150.0f);
  const auto wrapped = structure_attack::weapon::resolve(f.view(0), {f.ahead, 90.0f, 150.0f}, f.scratch);
  ASSERT_TRUE(direct && wrapped);
  EXPECT_EQ(*direct, *wrapped);
  EXPECT_LT(wrapped->turn, 0.0f) << "the hull faces the aim point, not the impact";
}

}  // namespace
}  // namespace bot_weapon_geometry_test
}  // namespace qorv_runtime
