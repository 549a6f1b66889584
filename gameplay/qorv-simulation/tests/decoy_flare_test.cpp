// Decoy flare flight plans and the flare pool, and the sustained beam's
// sphere contact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "qorv_simulation/decoy_flare_flight_plan.h"
#include "qorv_simulation/decoy_flare_pool.h"
#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/sustained_beam_contact.h"
#include "veva_varu/panic.h"

namespace qorv_simulation {
namespace decoy_flare_test {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint32_t kTicksPerSecond = 30;
// The three coordinates differ, so a mixed-up axis changes the expected points below.
constexpr FlareVector3 kLaunch{100.0f, 10.0f, 50.0f};

// A ship at kLaunch heading along +Z; side +1 ejects to its right (+X).
DecoyFlareFlightPlan plan(float side = 1.0f) {
  return *DecoyFlareFlightPlan::try_new(kLaunch, 0.0f, 1.0f, DecoyFlareRules::of(kDefaultMatchRules), kTicksPerSecond,
                                        side, 24.0f);
}

// Ticks become seconds through the rate of 30 per second: 12 rise ticks give 0.4 s, 120 lifetime
// ticks 4 s and 30 fade ticks 1 s.
TEST(DecoyFlarePlan, DefaultRulesRiseForPointFourSecondsAndFadeOverTheLastSecond) {
  const DecoyFlareRules rules = DecoyFlareRules::of(kDefaultMatchRules);
  EXPECT_EQ(rules.lifetime_ticks, 120u);
  EXPECT_EQ(rules.rise_ticks, 12u);
  EXPECT_EQ(rules.fade_ticks, 30u);
  EXPECT_EQ(rules.rise_height, 32u);
  EXPECT_EQ(rules.clearance_margin, 8u);

  const DecoyFlareFlightPlan right = plan(1.0f);
  EXPECT_EQ(right.rise_seconds, 0.4f);
  EXPECT_EQ(right.lifetime_seconds, 4.0f);
  EXPECT_EQ(right.fade_seconds, 1.0f);
  // The clearance passed to plan() plus the rules' margin: 24 + 8 = 32.
  EXPECT_EQ(right.diversion_clearance, 32.0f);
  EXPECT_EQ(right.ejection_point, (FlareVector3{104.0f, 16.0f, 47.0f}));  // 3 back, 4 right, 6 up
  // The rise height counts from the launch height, not from the ejection point: 10 + 32 = 42. The
  // flare itself therefore climbs 26, from 16 to 42.
  EXPECT_EQ(right.rise_top, (FlareVector3{104.0f, 42.0f, 47.0f}));
  // The other side mirrors the sideways offset alone: x is 100 - 4 = 96, while height and setback
  // stay as they were.
  EXPECT_EQ(plan(-1.0f).ejection_point, (FlareVector3{96.0f, 16.0f, 47.0f}));

  // Heading along +X: back is -X, right is -Z.
  const auto east = DecoyFlareFlightPlan::try_new(kLaunch, 2.0f, 0.0f, rules, kTicksPerSecond, 1.0f, 24.0f);
  // The heading (2, 0) has length 2, yet the offsets are still 3 back and 4 right, so the heading
  // counts by direction and not by length.
  EXPECT_EQ(east->ejection_point, (FlareVector3{97.0f, 16.0f, 46.0f}));
}

// Walks one plan through its phases with exact float comparison: rise up to 0.4 s, hang until 3 s,
// then a linear fade to 0 at 4 s.
TEST(DecoyFlarePlan, SamplesRiseSmoothlyThenHangAndFade) {
  const DecoyFlareFlightPlan p = plan();
  struct Case {
    float t;
    FlareVector3 position;
    FlareVector3 velocity;
    float intensity;
  };
  // Halfway through the rise the height is 16 + 26 / 2 = 29 and the speed 1.5 x 26 / 0.4 = 97.5,
  // as a smoothstep curve gives, with rest at both ends. At 3.5 s half of the last second is left,
  // hence 0.5. Times past the end hold the final sample, but a negative or non-finite time,
  // infinity included, gives the sample at 0.
  const Case cases[] = {
      {0.0f, {104.0f, 16.0f, 47.0f}, {0.0f, 0.0f, 0.0f}, 1.0f},
      {kNaN, {104.0f, 16.0f, 47.0f}, {0.0f, 0.0f, 0.0f}, 1.0f},
      {-3.0f, {104.0f, 16.0f, 47.0f}, {0.0f, 0.0f, 0.0f}, 1.0f},
      {0.2f, {104.0f, 29.0f, 47.0f}, {0.0f, 97.5f, 0.0f}, 1.0f},  // halfway up at the fastest
      {0.4f, {104.0f, 42.0f, 47.0f}, {0.0f, 0.0f, 0.0f}, 1.0f},
      {3.0f, {104.0f, 42.0f, 47.0f}, {0.0f, 0.0f, 0.0f}, 1.0f},
      {3.5f, {104.0f, 42.0f, 47.0f}, {0.0f, 0.0f, 0.0f}, 0.5f},
      {4.0f, {104.0f, 42.0f, 47.0f}, {0.0f, 0.0f, 0.0f}, 0.0f},
      {9.0f, {104.0f, 42.0f, 47.0f}, {0.0f, 0.0f, 0.0f}, 0.0f},
      {kInf, {104.0f, 16.0f, 47.0f}, {0.0f, 0.0f, 0.0f}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const DecoyFlareSample s = p.sample(c.t);
    EXPECT_EQ(s.position, c.position);
    EXPECT_EQ(s.velocity, c.velocity);
    EXPECT_EQ(s.intensity, c.intensity);
  }
}

TEST(DecoyFlarePlan, RefusalsCarryTheirTexts) {
  const DecoyFlareRules good = DecoyFlareRules::of(kDefaultMatchRules);
  // Changes one field on a copy of the default rules, so a row is refused for that field and the
  // defaults stay untouched for the next row.
  const auto rules_with = [&](auto change) {
    DecoyFlareRules r = good;
    change(r);
    return r;
  };
  const std::string plan_text = "decoy flare plan is outside its valid range";
  const std::string heading_text = "decoy flare heading is outside its valid range";
  const std::string clearance_text = "decoy flare diversion clearance is outside its valid range";
  const std::string vector_text = "plasma projectile vector must be finite";
  struct Case {
    const char* what;
    FlareVector3 launch;
    float heading_x, heading_z;
    DecoyFlareRules rules;
    std::uint32_t ticks_per_second;
    float side;
    float clearance;
    std::string text;
  };
  // The hang lasts 120 - 12 = 108 ticks, so a fade of 109 is too long. The rise top lies (4, 32,
  // -3) from the launch point, a distance of sqrt(1049) = 32.39; a clearance of 24.5 + 8 = 32.5
  // exceeds it. With a rise of 20 the distance is sqrt(425) = 20.6, short of 32. A NaN heading
  // gets the plan text, while a heading too short to give a direction gets the heading text.
  const Case cases[] = {
      {"fade 0", kLaunch, 0, 1, rules_with([](auto& r) { r.fade_ticks = 0; }), 30, 1, 24, plan_text},
      {"fade past the hang", kLaunch, 0, 1, rules_with([](auto& r) { r.fade_ticks = 109; }), 30, 1, 24, plan_text},
      {"no rise", kLaunch, 0, 1, rules_with([](auto& r) { r.rise_ticks = 0; }), 30, 1, 24, plan_text},
      {"no height", kLaunch, 0, 1, rules_with([](auto& r) { r.rise_height = 0; }), 30, 1, 24, plan_text},
      {"life = rise", kLaunch, 0, 1, rules_with([](auto& r) { r.lifetime_ticks = 12; }), 30, 1, 24, plan_text},
      {"no tick rate", kLaunch, 0, 1, good, 0, 1, 24, plan_text},
      {"half side", kLaunch, 0, 1, good, 30, 0.5f, 24, plan_text},
      {"zero clearance", kLaunch, 0, 1, good, 30, 1, 0, plan_text},
      {"infinite clearance", kLaunch, 0, 1, good, 30, 1, kInf, plan_text},
      {"NaN heading", kLaunch, kNaN, 1, good, 30, 1, 24, plan_text},
      {"no heading", kLaunch, 0, 0, good, 30, 1, 24, heading_text},
      {"tiny heading", kLaunch, 0.00005f, 0, good, 30, 1, 24, heading_text},
      {"launch at infinity", {kInf, 0, 0}, 0, 1, good, 30, 1, 24, vector_text},
      {"launch at NaN height", {0, kNaN, 0}, 0, 1, good, 30, 1, 24, vector_text},
      {"clearance beyond the rise top", kLaunch, 0, 1, good, 30, 1, 24.5f, clearance_text},
      {"low rise", kLaunch, 0, 1, rules_with([](auto& r) { r.rise_height = 20; }), 30, 1, 24, clearance_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto refused = DecoyFlareFlightPlan::try_new(c.launch, c.heading_x, c.heading_z, c.rules,
                                                       c.ticks_per_second, c.side, c.clearance);
    // Must stop the test here: error() may not be read from a result that holds a plan.
    ASSERT_FALSE(refused);
    EXPECT_EQ(message(refused.error()), c.text);
  }
  // Fading over the whole hang is allowed; the rise top 32.39 from the launch
  // point clears 24.3 + 8.
  EXPECT_TRUE(DecoyFlareFlightPlan::try_new(kLaunch, 0, 1, rules_with([](auto& r) { r.fade_ticks = 108; }), 30, 1,
                                            24.0f));
  // Side -1 mirrors the rise top, so its distance is unchanged and 24.3 + 8 = 32.3 still fits
  // under 32.39.
  EXPECT_TRUE(DecoyFlareFlightPlan::try_new(kLaunch, 0, 1, good, 30, -1.0f, 24.3f));
}

// Owner 5 on team 1, the values the view is checked against below; tests vary just the identity,
// which may not be 0 because the pool refuses it.
DecoyFlareLaunchRequest flare(std::uint64_t identity) { return {identity, plan(), 5, 1, {9, 9}}; }

TEST(DecoyFlarePool, HoldsTwentyFourFlaresAndReusesAFreedSlotFirst) {
  DecoyFlarePool pool;
  EXPECT_EQ(pool.launch(flare(0)), std::nullopt);
  // An empty pool hands out slots in ascending order, so slot i holds identity i + 1; the checks
  // on slot 6 rely on this.
  for (std::uint8_t i = 0; i < kDecoyFlareCapacity; ++i) ASSERT_EQ(pool.launch(flare(i + 1u)), i);
  EXPECT_EQ(pool.launch(flare(99)), std::nullopt);
  EXPECT_EQ(pool.live_count(), 24u);

  // Retiring returns the flare that was in the slot, identity 7 in slot 6, and a second retire of
  // the same slot finds nothing.
  const auto retired = pool.retire(6);
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->identity, 7u);
  EXPECT_EQ(pool.retire(6), std::nullopt);
  EXPECT_EQ(pool.live_count(), 23u);
  EXPECT_EQ(pool.advance(6, 0.1f).kind, DecoyFlareAdvance::Kind::Vacant);
  // Slot 6 is the one free slot, so the flare refused while the pool was full now gets it.
  EXPECT_EQ(pool.launch(flare(99)), 6);
  EXPECT_EQ(pool.flare(6)->identity, 99u);
  // Valid slots are 0 to 23. An index past them breaks an invariant and throws, unlike a free
  // slot, which gives an empty result.
  EXPECT_THROW((void)pool.flare(24), veva_varu::InvariantViolation);
}

// A mark names both slot and identity, so a late mark meant for a flare that has gone cannot land
// on the one that took its slot.
TEST(DecoyFlarePool, TheDivertedMarkNeedsTheSameLiveFlare) {
  DecoyFlarePool pool;
  ASSERT_EQ(pool.launch(flare(42)), 0);
  EXPECT_FALSE(pool.mark_diverted(0, 41));  // another flare's identity
  EXPECT_FALSE(pool.mark_diverted(1, 42));  // a free slot
  EXPECT_EQ(pool.flare(0)->status, kDecoyFlareLive);
  EXPECT_TRUE(pool.mark_diverted(0, 42));
  EXPECT_EQ(pool.flare(0)->status, kDecoyFlareHasDiverted);
  // The mark stays through the flight and goes with the flare.
  EXPECT_EQ(pool.advance(0, 0.5f).view.status, kDecoyFlareHasDiverted);
  ASSERT_TRUE(pool.retire(0));
  EXPECT_FALSE(pool.mark_diverted(0, 42));
  // The new flare takes the same slot 0 and must start as live, without the mark of the flare
  // before it.
  ASSERT_EQ(pool.launch(flare(43)), 0);
  EXPECT_EQ(pool.flare(0)->status, kDecoyFlareLive);
}

TEST(DecoyFlarePool, DivertsOnceRisenAndExpiresAtTheEndOfItsLifetime) {
  DecoyFlarePool pool;
  ASSERT_EQ(pool.launch(flare(42)), 0);
  const DecoyFlareView first = *pool.flare(0);
  EXPECT_EQ(first.elapsed_seconds, 0.0f);
  EXPECT_EQ(first.sample, plan().sample(0.0f));
  EXPECT_EQ(first.owner, 5);
  EXPECT_EQ(first.owner_team, 1);
  EXPECT_EQ(first.status, kDecoyFlareLive);
  EXPECT_FALSE(first.diverting);

  const float step = 1.0f / 30.0f;
  // Adds the same float step in the same order as the pool, so both sums round alike and can be
  // compared exactly.
  float elapsed = 0.0f;
  // The bound of 1000 merely ends the loop should the flare fail to expire; 4 s at 30 steps per
  // second takes about 120.
  for (int tick = 1; tick < 1000; ++tick) {
    SCOPED_TRACE(tick);
    const DecoyFlareAdvance advance = pool.advance(0, step);
    elapsed += step;
    EXPECT_EQ(advance.view.elapsed_seconds, elapsed);
    // A flare starts to divert when its rise ends, at 0.4 s.
    EXPECT_EQ(advance.view.diverting, elapsed >= 0.4f);
    if (elapsed >= 4.0f) {
      // The expiring step still returns a full view, with the intensity faded to 0.
      EXPECT_EQ(advance.kind, DecoyFlareAdvance::Kind::Expired);
      EXPECT_EQ(advance.view.sample.intensity, 0.0f);
      break;
    }
    ASSERT_EQ(advance.kind, DecoyFlareAdvance::Kind::Flying);
    // A step that is not positive and finite does not move the time.
    EXPECT_EQ(pool.advance(0, kNaN).view.elapsed_seconds, elapsed);
    EXPECT_EQ(pool.advance(0, -1.0f).view.elapsed_seconds, elapsed);
  }
  // Expiry frees the slot by itself; no call to retire() is needed.
  EXPECT_EQ(pool.live_count(), 0u);
  EXPECT_EQ(pool.flare(0), std::nullopt);
}

TEST(SustainedBeamContact, DistanceToTheSphereAlongTheRay) {
  using sustained_beam::beam_ray_sphere_contact_distance;
  using V = sustained_beam::Vector3;
  struct Case {
    const char* what;
    V origin, direction, center;
    float radius, maximum;
    // Empty when the beam makes no contact.
    std::optional<float> distance;
  };
  // The direction's length does not scale the result: (0, 0, 2) still meets the sphere at 10 - 2 =
  // 8, and that distance is accepted when it equals the maximum. From inside, the distance is 0 if
  // the centre lies ahead, but pointing away gives no contact. A ray 2 beside the centre of a
  // sphere of radius 2 touches it at 10. A direction as short as 0.0009, a zero radius and
  // non-finite input give none.
  const Case cases[] = {
      {"straight ahead", {0, 0, 0}, {0, 0, 2}, {0, 0, 10}, 2, 100, 8.0f},
      {"at the maximum", {0, 0, 0}, {0, 0, 1}, {0, 0, 10}, 2, 8, 8.0f},
      {"just beyond the maximum", {0, 0, 0}, {0, 0, 1}, {0, 0, 10}, 2, 7.999f, std::nullopt},
      {"inside, centre ahead", {0, 0, 9}, {0, 0, 1}, {0, 0, 10}, 2, 100, 0.0f},
      {"inside, pointing away", {0, 0, 9}, {0, 0, -1}, {0, 0, 10}, 2, 100, std::nullopt},
      {"centre behind", {0, 0, 20}, {0, 0, 1}, {0, 0, 10}, 2, 100, std::nullopt},
      {"passing beside", {0, 0, 0}, {0, 0, 1}, {3, 0, 10}, 2, 100, std::nullopt},
      {"grazing", {0, 0, 0}, {0, 0, 1}, {2, 0, 10}, 2, 100, 10.0f},
      {"no direction", {0, 0, 0}, {0, 0, 0.0009f}, {0, 0, 10}, 2, 100, std::nullopt},
      {"NaN origin", {kNaN, 0, 0}, {0, 0, 1}, {0, 0, 10}, 2, 100, std::nullopt},
      {"zero radius", {0, 0, 0}, {0, 0, 1}, {0, 0, 10}, 0, 100, std::nullopt},
      {"infinite maximum", {0, 0, 0}, {0, 0, 1}, {0, 0, 10}, 2, kInf, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(beam_ray_sphere_contact_distance(c.origin, c.direction, c.center, c.radius, c.maximum), c.distance);
  }
}

}  // namespace
}  // namespace decoy_flare_test
}  // namespace qorv_simulation
