// The hover suspension: the spring over a support, the fall without one, the
// manual lift, surface launches from single steps and remembered rises, the
// hop and its landing, and golden bit patterns of worked steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "qorv_simulation/float_rules.h"
#include "qorv_simulation/hover_suspension.h"
#include "qorv_simulation/ship_flight.h"

namespace qorv_simulation {
namespace hover_suspension_test {
namespace {

constexpr float kDt = kFixedTickSeconds;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A ship with its height and vertical velocity, stepped like the motion stage does.
struct Ship {
  HoverSuspensionState hover;
  float y = 6.0f;
  float vy = 0.0f;

  HoverStep step(std::optional<float> support, float speed, bool lift = false) {
    const auto r = hover.step({y, vy, support, speed, lift, kDt});
    EXPECT_TRUE(r.has_value()) << message(r.error());
    y = r->y;
    vy = r->vertical_velocity;
    return *r;
  }
};

std::uint32_t bits_or_none(std::optional<float> v) { return v ? f32_bits(*v) : 0xFFFFFFFFu; }

// Result and state after one step, worked out operation by operation: target,
// support, y, vy; then lift offset, launch count, airborne, elapsed, ceiling,
// accumulated rise and rise memory.
TEST(HoverSuspension, WorkedStepsKeepTheirBits) {
  struct Case {
    const char* name;
    HoverSuspensionState before;
    HoverInput input;
    std::array<std::uint32_t, 4> result;  // 0xFFFFFFFF: none
    std::array<std::uint32_t, 5> state;   // offset, elapsed, ceiling, accumulated, memory
    std::uint32_t launches;
    bool airborne;
  };
  HoverSuspensionState lifted;
  lifted.manual_lift_offset = 2.0f;
  lifted.retained_support_top = 1.0f;
  HoverSuspensionState on_ground;
  on_ground.retained_support_top = 0.0f;
  HoverSuspensionState hopping;
  hopping.surface_airborne = true;
  hopping.surface_airborne_elapsed = 0.2f;
  hopping.surface_airborne_ceiling_y = 20.0f;
  HoverSuspensionState landing = hopping;
  landing.surface_airborne_elapsed = 0.15f;
  landing.retained_support_top = 2.0f;
  const Case cases[] = {
      {"spring with the lift held", lifted, {9.3f, -2.0f, 1.0f, 10.0f, true, kDt},
       {0x4114CCCDu, 0x3F800000u, 0x411492E8u, 0xBF591BF0u}, {0x40133333u, 0u, 0u, 0u, 0u}, 0, false},
      {"launch from a 1.25 step at 60", on_ground, {6.0f, 0.5f, 1.25f, 60.0f, false, kDt},
       {0xFFFFFFFFu, 0x3FA00000u, 0x40C4EBBAu, 0x41139FCEu}, {0u, 0x3C888889u, 0x412C0000u, 0u, 0u}, 1, true},
      {"hop over a gap", hopping, {12.0f, -3.0f, std::nullopt, 50.0f, false, kDt},
       {0xFFFFFFFFu, 0xFFFFFFFFu, 0x413F1358u, 0xC05DDDDEu}, {0u, 0x3E5DDDDEu, 0x41A00000u, 0u, 0u}, 0, true},
      {"landing into the spring", landing, {8.5f, -1.0f, 2.0f, 50.0f, false, kDt},
       {0x41000000u, 0x40000000u, 0x4106CFE0u, 0xC03F3F96u}, {0u, 0u, 0x41A00000u, 0u, 0u}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HoverSuspensionState s = c.before;
    const auto r = s.step(c.input);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((std::array{bits_or_none(r->target_y), bits_or_none(r->support_top), f32_bits(r->y),
                          f32_bits(r->vertical_velocity)}),
              c.result);
    EXPECT_EQ((std::array{f32_bits(s.manual_lift_offset), f32_bits(s.surface_airborne_elapsed),
                          f32_bits(s.surface_airborne_ceiling_y), f32_bits(s.accumulated_rising_support),
                          f32_bits(s.support_rise_memory_remaining)}),
              c.state);
    EXPECT_EQ(s.surface_launch_count, c.launches);
    EXPECT_EQ(s.surface_airborne, c.airborne);
  }
}

// A rise of exactly 1.25 launches at 42; at 41.99 it does not, but the rise
// stays remembered for 0.14 s and a flat tick at 42 inside that window
// launches; after the window it does not.
TEST(HoverSuspension, AStepLaunchesAtSpeedOrFromMemoryShortlyAfter) {
  struct Case {
    const char* name;
    float speed_on_step;
    int flat_ticks_before_speed;  // flat ticks at 41.99 between the step and the tick at 42
    bool launches_on_step;
    bool launches_later;
  };
  const Case cases[] = {
      {"at 42", 42.0f, 0, true, false},
      {"at 41.99, then 42 on the next tick", 41.99f, 0, false, true},
      {"at 41.99, then 42 after 0.117 s", 41.99f, 7, false, true},
      {"at 41.99, then 42 after the memory faded", 41.99f, 8, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ship ship;
    ship.step(0.0f, 20.0f);
    ship.step(1.25f, c.speed_on_step);
    EXPECT_EQ(ship.hover.surface_launch_count, c.launches_on_step ? 1u : 0u);
    EXPECT_EQ(ship.hover.glidable_support_step_count, 1u);
    EXPECT_EQ(ship.hover.last_glidable_support_rise, 1.25f);
    if (c.launches_on_step) continue;
    for (int i = 0; i < c.flat_ticks_before_speed; ++i) ship.step(1.25f, 41.99f);
    ship.step(1.25f, 42.0f);
    EXPECT_EQ(ship.hover.surface_airborne, c.launches_later);
    EXPECT_EQ(ship.hover.surface_launch_count, c.launches_later ? 1u : 0u);
  }
}

// Ten rises of 0.05 below launch speed, then a flat tick at 60: base 0.5,
// launch speed max(7, 0.2045 x 4 + 7.75) = 8.568, less one tick of gravity.
TEST(HoverSuspension, ACrestedRampLaunchesFromTheRememberedRise) {
  Ship ship;
  float top = 0.0f;
  ship.step(top, 60.0f);
  for (int i = 0; i < 10; ++i) {
    top += 0.05f;
    ship.step(top, 30.0f);
    EXPECT_FALSE(ship.hover.surface_airborne);
  }
  EXPECT_EQ(f32_bits(ship.hover.accumulated_rising_support), 0x3F000001u);
  EXPECT_EQ(ship.hover.glidable_support_step_count, 0u) << "0.05 is below a glidable rise";
  ship.vy = 0.0f;
  const HoverStep launch = ship.step(top, 60.0f);
  EXPECT_TRUE(ship.hover.surface_airborne);
  EXPECT_EQ(launch.target_y, std::nullopt);
  EXPECT_EQ(f32_bits(launch.vertical_velocity), 0x41019FCEu);
  EXPECT_NEAR(launch.vertical_velocity + 28.0f * kDt, 8.568f, 0.001f);
  EXPECT_EQ(ship.hover.accumulated_rising_support, 0.0f);
  EXPECT_EQ(ship.hover.support_rise_memory_remaining, 0.0f);
}

TEST(HoverSuspension, ALaunchGivesSevenToFifteenUpwardAndNeverLessThanTheShipHad) {
  const float gravity_tick = -28.0f * kDt;
  struct Case {
    float speed;
    float rise;
    float vertical_velocity;
    float low;  // bounds of the launch speed
    float high;
  };
  const Case cases[] = {
      {42.0f, 1.25f, 0.0f, 7.0f, 15.0f},
      {500.0f, 3.0f, -20.0f, 15.0f, 15.0f},  // 4 + 11.5 capped at 15
      {130.0f, 1.5f, 0.0f, 13.25f, 13.25f},  // 4 + 9.25
      {42.0f, 1.25f, 14.0f, 14.0f, 14.0f},   // already faster upward
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    Ship ship;
    ship.step(0.0f, 0.0f);
    ship.vy = c.vertical_velocity;
    const HoverStep r = ship.step(c.rise, c.speed);
    ASSERT_TRUE(ship.hover.surface_airborne);
    const float launch = r.vertical_velocity - gravity_tick;
    EXPECT_GE(launch, c.low - 1e-5f);
    EXPECT_LE(launch, c.high + 1e-5f);
  }
}

TEST(HoverSuspension, AHopLandsOnlyOverASupportAndAfterItsTime) {
  // Over a gap the hop falls under -28 and never lands.
  Ship gap;
  gap.step(0.0f, 60.0f);
  gap.step(1.25f, 60.0f);
  for (int tick = 0; tick < 120; ++tick) gap.step(std::nullopt, 60.0f);
  EXPECT_TRUE(gap.hover.surface_airborne);
  EXPECT_EQ(gap.vy, -24.0f);

  // Over the support it lands once falling within 1.25 of the rest height
  // (after at least 0.12 s), at the latest after 0.72 s.
  Ship ship;
  ship.step(0.0f, 60.0f);
  ship.step(1.25f, 60.0f);
  int ticks = 1;
  while (ship.hover.surface_airborne && ticks < 100) {
    const float vy_before = ship.vy;
    ship.step(1.25f, 60.0f);
    ++ticks;
    if (!ship.hover.surface_airborne) {
      EXPECT_LE(vy_before - 28.0f * kDt, 0.0f);
    }
  }
  EXPECT_FALSE(ship.hover.surface_airborne);
  EXPECT_GE(ticks * kDt, 0.12f);
  EXPECT_LE(ticks * kDt, 0.72f + kDt);
  EXPECT_EQ(ship.hover.surface_airborne_elapsed, 0.0f);

  // A hop that keeps rising (launched from far below) lands by the 0.72 s rule.
  HoverSuspensionState late;
  late.surface_airborne = true;
  late.surface_airborne_elapsed = 0.71f;
  late.surface_airborne_ceiling_y = 100.0f;
  const auto r = late.step({50.0f, 10.0f, 0.0f, 60.0f, false, kDt});
  EXPECT_FALSE(late.surface_airborne);
  EXPECT_EQ(r->target_y, 6.0f);
}

TEST(HoverSuspension, TheFloorTakesAwayDownwardSpeed) {
  HoverSuspensionState s;
  const auto r = s.step({3.25f + 2.0f, -10.0f, 2.0f, 0.0f, false, kDt});
  EXPECT_EQ(r->y, 5.25f);
  EXPECT_EQ(r->vertical_velocity, 0.0f);
  EXPECT_EQ(r->target_y, 8.0f);
}

TEST(HoverSuspension, WithoutSupportTheShipFallsAndKeepsWhatItRetained) {
  HoverSuspensionState s;
  s.retained_support_top = 4.0f;
  const auto r = s.step({10.0f, -23.9f, std::nullopt, 0.0f, false, kDt});
  EXPECT_EQ(r->vertical_velocity, -24.0f);
  EXPECT_EQ(r->y, 10.0f + kDt * -24.0f);
  EXPECT_EQ(r->support_top, std::nullopt);
  EXPECT_EQ(s.retained_support_top, 4.0f);
}

TEST(HoverSuspension, TheManualLiftCapsAfterTwentyTicksAndDropsInFifteen) {
  HoverSuspensionState s;
  for (int tick = 1; tick <= 20; ++tick) {
    ASSERT_TRUE(s.step({6.0f, 0.0f, 0.0f, 0.0f, true, kDt}));
    if (tick == 19) {
      EXPECT_LT(s.manual_lift_offset, 6.0f);
    }
  }
  EXPECT_EQ(s.manual_lift_offset, 6.0f);
  for (int tick = 1; tick <= 15; ++tick) {
    ASSERT_TRUE(s.step({6.0f, 0.0f, 0.0f, 0.0f, false, kDt}));
    if (tick == 14) {
      EXPECT_GT(s.manual_lift_offset, 0.0f);
    }
  }
  EXPECT_EQ(s.manual_lift_offset, 0.0f);
}

TEST(HoverSuspension, RefusedInputsLeaveTheStateAlone) {
  struct Case {
    HoverInput input;
    std::string text;
  };
  const Case cases[] = {
      {{kNaN, 0.0f, 0.0f, 0.0f, false, kDt}, "hover motion must be finite"},
      {{0.0f, kInf, 0.0f, 0.0f, false, kDt}, "hover motion must be finite"},
      {{0.0f, 0.0f, 0.0f, kNaN, false, kDt}, "hover motion must be finite"},
      {{0.0f, 0.0f, kInf, 0.0f, false, kDt}, "support_top must be finite"},
      {{0.0f, 0.0f, 0.0f, 0.0f, false, kNaN}, "delta_time must be finite"},
      {{0.0f, 0.0f, 0.0f, -1.0f, false, kDt}, "hover step is outside its valid range"},
      {{0.0f, 0.0f, 0.0f, 0.0f, false, -kDt}, "hover step is outside its valid range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HoverSuspensionState s;
    s.manual_lift_offset = 1.0f;
    s.retained_support_top = 0.5f;
    s.support_rise_memory_remaining = 0.1f;
    s.accumulated_rising_support = 0.3f;
    const auto r = s.step(c.input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(message(r.error()), c.text);
    EXPECT_EQ(s.manual_lift_offset, 1.0f);
    EXPECT_EQ(s.retained_support_top, 0.5f);
    EXPECT_EQ(s.support_rise_memory_remaining, 0.1f);
    EXPECT_EQ(s.accumulated_rising_support, 0.3f);
  }
}

TEST(HoverSuspension, CountersSaturate) {
  HoverSuspensionState s;
  s.retained_support_top = 0.0f;
  s.glidable_support_step_count = std::numeric_limits<std::uint32_t>::max();
  s.surface_launch_count = std::numeric_limits<std::uint32_t>::max();
  ASSERT_TRUE(s.step({6.0f, 0.0f, 2.0f, 100.0f, false, kDt}));
  EXPECT_TRUE(s.surface_airborne);
  EXPECT_EQ(s.glidable_support_step_count, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(s.surface_launch_count, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace hover_suspension_test
}  // namespace qorv_simulation
