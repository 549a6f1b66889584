// The planar flight step and the boost yaw law: boosts (start, hold, duration,
// ending, running dry), the normal thrust and coast laws, and golden bit
// patterns of worked ticks so that a regrouped or fused operation shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "qorv_simulation/boost_control_policy.h"
#include "qorv_simulation/float_rules.h"
#include "qorv_simulation/ship_flight.h"

namespace qorv_simulation {
namespace ship_flight_test {
namespace {

// Steps a ShipFlightState with input axes and the energy at hand, then compares the changed state
// and the returned energy charge and motion flag with worked values. The state is changed in place
// and carries the boost from tick to tick: a press while armed may start it, later ticks add to
// its elapsed time, and either the time limit or empty energy ends it. The step does not deduct
// energy itself but reports the amount to charge, so loops can offer the same energy again. The
// last tests call the boost yaw law directly, without a flight state.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The six floats of a state as bit patterns, then the two flags.
struct StateBits {
  // Comparing bits tells -0 from +0 and lets a NaN equal itself, which the test of rejected ticks
  // needs in order to see that a NaN elapsed time was left in place.
  std::array<std::uint32_t, 6> floats;
  bool boost_active;
  bool boost_input_armed;
  bool operator==(const StateBits&) const = default;
};

StateBits bits_of(const ShipFlightState& s) {
  return {{f32_bits(s.local_lateral_velocity), f32_bits(s.local_forward_velocity), f32_bits(s.yaw_degrees),
           f32_bits(s.yaw_velocity_degrees_per_second), f32_bits(s.boost_elapsed_seconds),
           f32_bits(s.post_boost_velocity)},
          s.boost_active,
          s.boost_input_armed};
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// StateBits. It makes a mismatch readable in hex, the form in which the expected values are
// written.
void PrintTo(const StateBits& b, std::ostream* os) {
  for (const std::uint32_t v : b.floats) *os << std::hex << "0x" << v << ' ';
  *os << b.boost_active << ' ' << b.boost_input_armed;
}

// The values go into ShipFlightState by position, so this order must follow its field order. Two
// floats swapped here would still compile.
ShipFlightState state(float lateral, float forward, float yaw, float rate, float elapsed, float post, bool active,
                      bool armed) {
  return {lateral, forward, yaw, rate, elapsed, post, active, armed};
}

ShipFlightStep step(ShipFlightState& s, ShipFlightAxes axes, std::uint32_t energy) {
  const auto result = s.step(axes, energy);
  // The message is evaluated only when the check fails, and that matters because error() may not
  // be called on a result that holds a value. After a failure value_or supplies an empty step, so
  // the test can go on.
  EXPECT_TRUE(result.has_value()) << message(result.error());
  return result.value_or(ShipFlightStep{});
}

TEST(ShipFlight, TheMobilityFactorRunsFromFifteenHundredthsToOne) {
  EXPECT_EQ(f32_bits(flight_mobility(0)), 0x3E19999Au);  // 0.15 exactly
  // Mobility rises linearly with energy up to 20,000 and is then held at 1. Here 0.15 + 0.85 x
  // 1000 / 20000 gives 0.1925.
  EXPECT_EQ(f32_bits(flight_mobility(1000)), 0x3E451EB9u);
  EXPECT_EQ(f32_bits(flight_mobility(12345)), 0x3F2CB6B0u);
  EXPECT_EQ(flight_mobility(20000), 1.0f);
  EXPECT_EQ(flight_mobility(std::numeric_limits<std::uint32_t>::max()), 1.0f);
}

// One worked tick of each law, by bit pattern (lateral, forward, yaw, yaw
// rate, elapsed, post-boost allowance), worked out operation by operation
// in single precision.
TEST(ShipFlight, WorkedTicksKeepTheirBits) {
  struct Case {
    const char* name;
    ShipFlightState before;
    ShipFlightAxes axes;
    std::uint32_t energy;
    StateBits after;
    ShipFlightStep result;
  };
  // In the thrust row the mobility is 0.6747, and yaw input -1 raises the rate by 256 x 0.6747 /
  // 60 = 2.879 to 22.879, so the input sign is opposite to the rate. The yaw then moves by the new
  // rate: 10 + 22.879 / 60 = 10.381. Both boost rows gain 208 / 60 = 3.467 forward, with forward
  // input 0 as well as 1 and with mobility 1 as well as 0.1925. The coast row multiplies the rate
  // by 0.96 and leaves a yaw above 360 unwrapped.
  const Case cases[] = {
      {"thrust, opposing strafe and yaw", state(3.5f, 50.0f, 10.0f, 20.0f, 0.0f, 12.5f, false, true),
       {.boost = false, .forward = 1, .strafe = 1, .yaw = -1}, 12345,
       {{0x403923B2u, 0x424A56BEu, 0x412619D8u, 0x41B7074Bu, 0u, 0x41460000u}, false, true}, {0, true}},
      {"boost tick on the ramp", state(-5.0f, 300.0f, -30.0f, 40.0f, 0.2f, 0.0f, true, false),
       {.boost = true, .forward = 0, .strafe = -1, .yaw = 1}, 50000,
       {{0xC090BA5Au, 0x4397BBBCu, 0xC1EB029Du, 0x4215B18Fu, 0x3E5DDDDEu, 0u}, true, false}, {0, true}},
      {"boost start", state(2.0f, 60.0f, 0.0f, 0.0f, 0.0f, 0.0f, false, true),
       {.boost = true, .forward = 1, .strafe = 0, .yaw = 0}, 34334,
       {{0x3FA8F5C2u, 0x427DDDDEu, 0u, 0u, 0x3C888889u, 0u}, true, false}, {kBoostCostMilli, true}},
      {"coast", state(-7.25f, -20.0f, 370.0f, -55.0f, 0.0f, 3.0f, false, false),
       {.boost = false, .forward = 0, .strafe = 0, .yaw = 0}, 80000,
       {{0xC0D08F5Du, 0xC1978937u, 0x43B88F5Cu, 0xC2533333u, 0u, 0x403E147Bu}, false, true}, {0, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShipFlightState s = c.before;
    EXPECT_EQ(step(s, c.axes, c.energy), c.result);
    EXPECT_EQ(bits_of(s), c.after);
  }
}

// 34,333 is not enough; 34,334 starts a boost that charges 33,334 and flies
// the starting tick with the mobility of the 1,000 left.
TEST(ShipFlight, ABoostNeedsAThousandMoreThanItCosts) {
  const ShipFlightState before = state(10.0f, 60.0f, 0.0f, 5.0f, 0.0f, 0.0f, false, true);
  const ShipFlightAxes axes{.boost = true, .forward = 1, .strafe = 1, .yaw = 0};
  struct Case {
    std::uint32_t energy;
    ShipFlightStep result;
    std::uint32_t lateral;  // bits; the strafe thrust scales with the mobility
    bool boosting;
  };
  // At 34,333 the press is refused, and the normal strafe at full mobility takes 54 / 60 = 0.9 off
  // the lateral 10. A boost strafes more weakly: with 1,000 left it takes about 0.078, and with
  // 66,666 left about 0.406.
  const Case cases[] = {
      {34333, {0, true}, 0x4111999Au, false},
      {34334, {kBoostCostMilli, true}, 0x411EC02Eu, true},
      {100000, {kBoostCostMilli, true}, 0x4119829Bu, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.energy);
    ShipFlightState s = before;
    EXPECT_EQ(step(s, axes, c.energy), c.result);
    EXPECT_EQ(s.boost_active, c.boosting);
    // The refused press disarms the button as well, so a ship that gains energy while the button
    // stays down does not suddenly boost.
    EXPECT_FALSE(s.boost_input_armed);
    EXPECT_EQ(f32_bits(s.local_lateral_velocity), c.lateral);
  }
}

TEST(ShipFlight, AHeldButtonStartsOneBoostUntilReleased) {
  ShipFlightState s;
  s.boost_input_armed = true;
  const ShipFlightAxes held{.boost = true, .forward = 1};
  std::uint64_t charged = 0;
  // 300 ticks far outlast one boost and each tick offers enough energy for another, so the
  // disarmed button is all that prevents a second start.
  for (int tick = 0; tick < 300; ++tick) charged += step(s, held, 100000).boost_energy_milli;
  EXPECT_EQ(charged, kBoostCostMilli) << "held through a whole boost and beyond";
  EXPECT_FALSE(s.boost_active);

  EXPECT_EQ(step(s, {.boost = false, .forward = 1}, 100000).boost_energy_milli, 0u);
  EXPECT_EQ(step(s, held, 100000).boost_energy_milli, kBoostCostMilli) << "pressed again after one released tick";
  EXPECT_TRUE(s.boost_active);
  // A press while a boost runs does nothing.
  EXPECT_EQ(step(s, {.boost = false}, 100000).boost_energy_milli, 0u);
  EXPECT_EQ(step(s, held, 100000).boost_energy_milli, 0u);
}

// 90 steps of 0.016666668 sum to 1.4999993, below 1.5: the 91st tick still
// boosts (elapsed 1.5166659) and the 92nd ends the boost without motion.
TEST(ShipFlight, ABoostFliesNinetyOneTicksAndEndsOnTheNinetySecond) {
  ShipFlightState s;
  s.boost_input_armed = true;
  s.yaw_velocity_degrees_per_second = 30.0f;
  for (int tick = 1; tick <= 91; ++tick) {
    ASSERT_TRUE(step(s, {.boost = true, .forward = 1, .strafe = 1, .yaw = 1}, 100000).planar_motion) << tick;
    ASSERT_TRUE(s.boost_active);
  }
  EXPECT_EQ(f32_bits(s.boost_elapsed_seconds), 0x3FC2221Cu);  // 1.5166659
  // From rest, 91 gains of 208 / 60 make about 315.467. The allowance checked below follows from
  // it: 520 - 315.467 = 204.533.
  EXPECT_EQ(f32_bits(s.local_forward_velocity), 0x439DBBB8u);

  // A copy takes the ending tick, so the original still holds the values from before it. The full
  // input on that tick must move neither the velocities nor the yaw.
  ShipFlightState ending = s;
  EXPECT_EQ(step(ending, {.boost = false, .forward = 1, .strafe = 1, .yaw = 1}, 100000), (ShipFlightStep{0, false}));
  EXPECT_FALSE(ending.boost_active);
  // The button is up on this tick, and that arms it even though the same tick ends the boost.
  EXPECT_TRUE(ending.boost_input_armed);
  EXPECT_EQ(ending.boost_elapsed_seconds, 0.0f);
  EXPECT_EQ(f32_bits(ending.post_boost_velocity), 0x434C8890u);  // 520 minus the forward velocity
  EXPECT_EQ(f32_bits(ending.local_forward_velocity), f32_bits(s.local_forward_velocity));
  EXPECT_EQ(f32_bits(ending.local_lateral_velocity), f32_bits(s.local_lateral_velocity));
  EXPECT_EQ(f32_bits(ending.yaw_degrees), f32_bits(s.yaw_degrees));
  EXPECT_EQ(f32_bits(ending.yaw_velocity_degrees_per_second), f32_bits(s.yaw_velocity_degrees_per_second));

  // A boost that reached 520 leaves no allowance.
  ShipFlightState top = state(0.0f, 520.0f, 0.0f, 0.0f, 1.5f, 0.0f, true, false);
  // An elapsed time of exactly 1.5 already ends the boost; flying on needs less than 1.5.
  EXPECT_FALSE(step(top, {}, 100000).planar_motion);
  EXPECT_EQ(f32_bits(top.post_boost_velocity), 0u);
}

TEST(ShipFlight, RunningDryMidBoostDropsToTheCrawlEnvelopeAtOnce) {
  // Lateral speed, forward speed and yaw rate all start well above what mobility 0.15 permits.
  // Unlike a timed ending, this one grants no allowance and still runs the normal step in the same
  // tick, so all three are clamped at once. The yaw then advances by the clamped rate, 15 / 60 =
  // 0.25.
  ShipFlightState s = state(60.0f, 400.0f, 0.0f, 90.0f, 0.5f, 0.0f, true, false);
  EXPECT_EQ(step(s, {.boost = false, .forward = 1, .strafe = 0, .yaw = 1}, 0), (ShipFlightStep{0, true}));
  // 100 x 0.15 and 130 x 0.15 as floats: 15.000001 and 19.5.
  EXPECT_EQ(bits_of(s), (StateBits{{0x41700001u, 0x419C0000u, 0x3E800001u, 0x41700001u, 0u, 0u}, false, true}));

  ShipFlightState reversing = state(-60.0f, -50.0f, 0.0f, 0.0f, 0.0f, 0.0f, false, false);
  step(reversing, {.forward = -1}, 0);
  // The lateral limit has the same size on both sides. The reverse limit on the next line is 78,
  // which is 0.6 of the forward 130.
  EXPECT_EQ(reversing.local_lateral_velocity, -(100.0f * flight_mobility(0)));
  EXPECT_EQ(reversing.local_forward_velocity, -78.0f * flight_mobility(0));  // -11.7
}

TEST(ShipFlight, AnUnusableElapsedTimeFailsTheBoostTickAndKeepsTheState) {
  struct Case {
    float elapsed;
    std::string text;
  };
  const Case cases[] = {
      {kNaN, "elapsed_seconds must be finite"},
      {-1.0f, "elapsed_seconds is outside its valid range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ShipFlightState s = state(1.0f, 200.0f, 5.0f, 3.0f, c.elapsed, 2.0f, true, true);
    // Taken before the call because a failing step must be all or nothing: velocities, yaw and
    // flags stay as they were, and so does the elapsed time that caused the failure.
    const StateBits before = bits_of(s);
    const auto result = s.step({.boost = false, .forward = 1}, 50000);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(message(result.error()), c.text);
    EXPECT_EQ(bits_of(s), before);
  }
}

TEST(ShipFlight, YawAccumulatesWithoutWrapping) {
  ShipFlightState s;
  // The rate gains 256 / 60 = 4.267 per tick and reaches its limit of 100 within 24 ticks. After
  // that each tick adds about 1.667 degrees, so the sum runs through many full turns and also
  // shows any change in rounding.
  for (int tick = 0; tick < 10000; ++tick) step(s, {.yaw = -1}, 100000);
  EXPECT_EQ(f32_bits(s.yaw_degrees), 0x46821245u);  // 16,649.135 degrees
}

TEST(ShipFlight, ForwardThrustIsCappedByMobilityAndTheBoostAllowance) {
  ShipFlightState s;
  // At 52 / 60 per tick, 130 is reached after about 150 ticks, so 600 test the limit itself and
  // not the approach to it.
  for (int tick = 0; tick < 600; ++tick) step(s, {.forward = 1}, 100000);
  EXPECT_EQ(s.local_forward_velocity, 130.0f);
  for (int tick = 0; tick < 600; ++tick) step(s, {.forward = -1}, 100000);
  EXPECT_EQ(s.local_forward_velocity, -78.0f);
  // The climb begins at -78, so much of the allowance is gone before the ship can use it. After
  // 240 ticks 100 x 0.99^240 is only about 9, which is why the peak is compared with 135 and not
  // with something near 230.
  s.post_boost_velocity = 100.0f;
  float fastest = 0.0f;
  for (int tick = 0; tick < 1200; ++tick) {
    step(s, {.forward = 1}, 100000);
    fastest = std::max(fastest, s.local_forward_velocity);
  }
  // The allowance lifts the cap, decays by 0.99 per tick, and the cap
  // follows it back down.
  EXPECT_GT(fastest, 135.0f);
  EXPECT_GT(s.post_boost_velocity, 0.0f);
  // After 1200 ticks the allowance is about 0.0006: still positive, as the line above checks, but
  // within this tolerance.
  EXPECT_NEAR(s.local_forward_velocity, 130.0f, 0.001f);
}

// A request that passes every check. Tests change one or two fields of it, so an error or a
// different rate can be traced to that change.
BoostYawRequest yaw_request() {
  return {.current_velocity = 10.0f,
          .input_direction = 1.0f,
          .delta_seconds = kFixedTickSeconds,
          .base_acceleration = 256.0f,
          .base_maximum_velocity = 100.0f,
          .mobility = 1.0f,
          .yaw_acceleration = 0.5f,
          .yaw_maximum_velocity = 0.5f,
          .damping_factor = 0.96f};
}

TEST(BoostYawPolicy, EveryFieldIsCheckedInOrder) {
  struct Case {
    float BoostYawRequest::*field;
    float value;
    std::string text;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The rows follow the order of the checks, nine for finite values and then the ranges. As each
  // row breaks a single field, the table proves the messages and some values outside the bounds;
  // the order itself is shown by the request after the loop that breaks two.
  const Case cases[] = {
      {&BoostYawRequest::current_velocity, kNaN, "current_velocity must be finite"},
      {&BoostYawRequest::input_direction, inf, "input_direction must be finite"},
      {&BoostYawRequest::delta_seconds, kNaN, "delta_seconds must be finite"},
      {&BoostYawRequest::base_acceleration, -inf, "base_acceleration must be finite"},
      {&BoostYawRequest::base_maximum_velocity, kNaN, "base_maximum_velocity must be finite"},
      {&BoostYawRequest::mobility, kNaN, "mobility must be finite"},
      {&BoostYawRequest::yaw_acceleration, kNaN, "authority.yaw_acceleration must be finite"},
      {&BoostYawRequest::yaw_maximum_velocity, kNaN, "authority.yaw_maximum_velocity must be finite"},
      {&BoostYawRequest::damping_factor, kNaN, "damping_factor must be finite"},
      {&BoostYawRequest::input_direction, -1.5f, "input_direction is outside its valid range"},
      {&BoostYawRequest::delta_seconds, -0.1f, "delta_seconds is outside its valid range"},
      {&BoostYawRequest::base_acceleration, -1.0f, "base_acceleration is outside its valid range"},
      {&BoostYawRequest::base_maximum_velocity, -1.0f, "base_maximum_velocity is outside its valid range"},
      {&BoostYawRequest::mobility, -1.0f, "mobility is outside its valid range"},
      {&BoostYawRequest::yaw_acceleration, -0.5f, "authority.yaw_acceleration is outside its valid range"},
      {&BoostYawRequest::yaw_acceleration, 1.5f, "authority.yaw_acceleration is outside its valid range"},
      {&BoostYawRequest::yaw_maximum_velocity, 1.01f, "authority.yaw_maximum_velocity is outside its valid range"},
      {&BoostYawRequest::damping_factor, 2.0f, "damping_factor is outside its valid range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BoostYawRequest request = yaw_request();
    // The member access c.field binds before the pointer-to-member operator, so this writes
    // whichever field the row names.
    request.*c.field = c.value;
    const auto rate = BoostControlPolicy::step_yaw_velocity(request);
    ASSERT_FALSE(rate.has_value());
    EXPECT_EQ(message(rate.error()), c.text);
  }
  // A NaN early in the table wins over a range failure later in it.
  BoostYawRequest both = yaw_request();
  both.mobility = kNaN;
  both.input_direction = 3.0f;
  EXPECT_EQ(BoostControlPolicy::step_yaw_velocity(both).error(), SimulationInputError::non_finite("mobility"));
}

TEST(BoostYawPolicy, ARateAboveTheLimitDecaysInsteadOfBeingClipped) {
  // limit = 100 x 1 x 0.5 = 50; one step of input adds 256 x 0.5 / 60 = 2.1333335.
  struct Case {
    const char* name;
    float current;
    float direction;
    float expected;
  };
  // An input that would cross the limit stops at it: 49 + 2.133 becomes 50. A rate already at 80
  // falls to 76.8 and not to 50, so leaving a faster state causes no jump. Input against it gives
  // 80 - 2.133 = 77.867 with no damping on top. The comparison is exact, so the grouping of the
  // factors in the expected values matters.
  const Case cases[] = {
      {"within the limit", 10.0f, 1.0f, kFixedTickSeconds * (1.0f * 128.0f) + 10.0f},
      {"input toward the limit is clamped", 49.0f, 1.0f, 50.0f},
      {"above, input the same way: damped", 80.0f, 1.0f, 80.0f * 0.96f},
      {"above, input against it: the candidate", 80.0f, -1.0f, kFixedTickSeconds * (-1.0f * 128.0f) + 80.0f},
      {"no input: damped", 30.0f, 0.0f, 30.0f * 0.96f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoostYawRequest request = yaw_request();
    request.current_velocity = c.current;
    request.input_direction = c.direction;
    EXPECT_EQ(BoostControlPolicy::step_yaw_velocity(request).value(), c.expected);
  }
  BoostYawRequest no_limit = yaw_request();
  // With mobility 0 the limit is 0 and the rate becomes exactly 0 at once. The damping used above
  // a positive limit would have left 9.6 of the 10.
  no_limit.mobility = 0.0f;
  EXPECT_EQ(BoostControlPolicy::step_yaw_velocity(no_limit).value(), 0.0f);
}

}  // namespace
}  // namespace ship_flight_test
}  // namespace qorv_simulation
