// The bots' personality rules: the mixer, the plasma cadence, evasion and
// decoy-flare timing, and the engagement mode machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "qorv_simulation/match_rules.h"
#include "qorv_simulation_ai/combat_doctrine.h"
#include "qorv_simulation_ai/decoy_flare_policy.h"
#include "qorv_simulation_ai/engagement_doctrine.h"

namespace qorv_simulation_ai {
namespace combat_doctrine_test {
namespace {

// Checks the bots' timing and mode rules by sampling them over many slots, seeds and projectile
// ids and holding the results to exact bounds. The timing policies are plain functions of their
// arguments, so cadence_shape can replay a trigger pattern and read its gaps, hold and period back
// out. EngagementDoctrine differs: it carries a mode, an expiry tick and a transition count from
// one update to the next, so run feeds it steps in tick order and a step's expectation rests on
// the steps before it.
TEST(SplitMix, IsTheSplitMix64Finaliser) {
  // SplitMix64 seeded with 0 yields mix(gamma), mix(2 gamma), ...
  EXPECT_EQ(split_mix(kSlotGamma), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(split_mix(2 * kSlotGamma), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(split_mix(0), 0u);
}

struct CadenceShape {
  std::set<std::uint64_t> tap_gaps;  // gaps between taps inside a burst
  std::uint64_t longest_hold = 0;    // consecutive held ticks
  std::uint64_t period = 0;
};

// The held ticks of two cycles, read back into gaps and runs.
CadenceShape cadence_shape(std::uint8_t slot, std::uint64_t seed, DoctrineProfile profile) {
  CadenceShape shape;
  std::vector<std::uint64_t> held;
  for (std::uint64_t t = 0; t < 600; ++t) {
    if (PlasmaCadencePolicy::trigger_held(t, slot, seed, profile)) held.push_back(t);
  }
  // A run counts ticks, not gaps, so it starts at 1: held ticks 7, 8 and 9 have two gaps of 1 and
  // a run of 3.
  std::uint64_t run = 1;
  for (std::size_t i = 1; i < held.size(); ++i) {
    const std::uint64_t gap = held[i] - held[i - 1];
    run = gap == 1 ? run + 1 : 1;
    shape.longest_hold = std::max(shape.longest_hold, run);
    // Gaps of 1 are the hold, 2 the idle tick into the next cycle, 11 or
    // more a pause between bursts.
    if (gap > 2 && gap < 11) shape.tap_gaps.insert(gap);
  }
  // Takes the smallest shift that maps the pattern onto itself for 300 ticks. Shifts must be tried
  // upwards, because twice the period would match as well.
  for (std::uint64_t n = 1; n < 300; ++n) {
    bool repeats = true;
    for (std::uint64_t t = 0; t < 300 && repeats; ++t) {
      repeats = PlasmaCadencePolicy::trigger_held(t, slot, seed, profile) ==
                PlasmaCadencePolicy::trigger_held(t + n, slot, seed, profile);
    }
    if (repeats) {
      shape.period = n;
      break;
    }
  }
  return shape;
}

TEST(PlasmaCadencePolicy, TapsFasterWithHigherTempo) {
  struct Case {
    std::uint16_t tempo;
    std::set<std::uint64_t> allowed;
  };
  // Tempo stops mattering towards the ends: 100 expects the same gaps as 300, and 2000 the same as
  // 900.
  const Case cases[] = {{900, {5, 6}}, {300, {7, 8}}, {100, {7, 8}}, {700, {6, 7}}, {2000, {5, 6}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tempo);
    std::set<std::uint64_t> seen;
    for (std::uint8_t slot = 0; slot < 24; ++slot) {
      for (const std::uint64_t seed : {0ull, 17ull, 0xDEADBEEFull}) {
        const CadenceShape shape = cadence_shape(slot, seed, {500, c.tempo});
        for (const std::uint64_t gap : shape.tap_gaps) EXPECT_TRUE(c.allowed.contains(gap)) << gap;
        seen.insert(shape.tap_gaps.begin(), shape.tap_gaps.end());
        // The hold depends on the first profile number: 500 x 42 / 1000 = 21, plus 18, gives 39
        // ticks for every slot, seed and tempo here.
        EXPECT_EQ(shape.longest_hold, 500u * 42 / 1000 + 18);
      }
    }
    EXPECT_EQ(seen, c.allowed);  // both periods occur among the bots
  }
}

TEST(PlasmaCadencePolicy, TheCycleIsFixedPerBot) {
  // N = B1 + B2 + g1 + g2 + H + 13 with bursts of 5 and 10 taps.
  for (std::uint8_t slot = 0; slot < 8; ++slot) {
    const CadenceShape shape = cadence_shape(slot, 99, {1000, 900});
    EXPECT_EQ(shape.longest_hold, 60u);
    // With taps 5 ticks apart the lower bound is 75 + 60 + 13 = 148; with taps 6 apart and 18 for
    // g1 + g2 the upper one is 90 + 18 + 60 + 13 = 181. Both stay under the 300-tick search limit
    // of cadence_shape.
    EXPECT_GE(shape.period, 15u * 5 + 60 + 13);
    EXPECT_LE(shape.period, 15u * 6 + 18 + 60 + 13);
  }
  EXPECT_EQ(cadence_shape(3, 99, {0, 600}).longest_hold, 18u);
  EXPECT_EQ(cadence_shape(3, 99, {60000, 600}).longest_hold, 60u);
  // Tick 0 is the first tap of the first burst.
  EXPECT_TRUE(PlasmaCadencePolicy::trigger_held(0, 5, 1234, {300, 600}));
}

TEST(ProjectileEvasionPolicy, ReactsAndDodgesWithinTheirWindows) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t tempo;
    std::uint32_t lo, hi;  // reaction delay bounds in ticks
  };
  // Bounds are milliseconds rounded up to whole ticks: at 30 per second, 360 ms is 10.8 and
  // becomes 11, and 440 ms is 13.2 and becomes 14. Even a rate of 0 waits one tick.
  const Case cases[] = {
      {30, 300, 11, 14},  // 360..440 ms
      {30, 900, 6, 9},    // 200..280 ms
      {60, 600, 17, 22},  // 280..360 ms
      {1, 900, 1, 1},
      {0, 600, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.tempo);
    std::set<std::uint32_t> seen;
    for (std::uint32_t projectile = 0; projectile < 400; ++projectile) {
      const std::uint32_t d =
          ProjectileEvasionPolicy::reaction_delay_ticks(c.rate, 77, static_cast<std::uint8_t>(projectile % 24),
                                                        projectile, {0, c.tempo});
      EXPECT_GE(d, c.lo);
      EXPECT_LE(d, c.hi);
      seen.insert(d);
    }
    // The set is ordered, so its ends are the shortest and longest delay. Equality proves that
    // both edges of the window are reached, not merely respected.
    EXPECT_EQ(*seen.begin(), c.lo);
    EXPECT_EQ(*seen.rbegin(), c.hi);
  }
  std::set<std::uint32_t> dodges;
  for (std::uint32_t projectile = 0; projectile < 400; ++projectile) {
    dodges.insert(ProjectileEvasionPolicy::dodge_duration_ticks(30, 5, 3, projectile));
  }
  EXPECT_EQ(*dodges.begin(), 11u);  // ceil(30 x 360 / 1000)
  EXPECT_EQ(*dodges.rbegin(), 17u);  // ceil(30 x 560 / 1000)
  // The product is taken in 64 bits: an enormous rate does not wrap.
  EXPECT_GE(ProjectileEvasionPolicy::reaction_delay_ticks(std::numeric_limits<std::uint32_t>::max(), 1, 1, 1, {0, 300}),
            1'546'188'226u);
  // A tempo far beyond the profiles' range makes the window negative: 1 tick.
  EXPECT_EQ(ProjectileEvasionPolicy::reaction_delay_ticks(30, 1, 1, 1, {0, 65535}), 1u);
}

TEST(DecoyFlarePolicy, TheReactionRadiusIsTheRocketsRunUpPlusAMargin) {
  const auto& rules = qorv_simulation::kDefaultMatchRules;
  // The radius is margin + speed x rise ticks / tick rate. With the numbers used in the rows
  // below, 240 + 320 x 12 / 30 = 368.
  EXPECT_EQ(DecoyFlarePolicy::reaction_radius(rules.decoy_reaction_margin_world, rules.speed_world_per_second,
                                              rules.decoy_flare_rise_ticks, rules.strategic_ticks_per_second),
            368.0f);
  EXPECT_EQ(DecoyFlarePolicy::reaction_radius(1, 1, 1, 3), 1.3333334f);  // rounded once
  // A zero in any one of the four inputs gives no radius at all, rather than a radius of 0 or the
  // bare margin.
  EXPECT_EQ(DecoyFlarePolicy::reaction_radius(0, 320, 12, 30), std::nullopt);
  EXPECT_EQ(DecoyFlarePolicy::reaction_radius(240, 0, 12, 30), std::nullopt);
  EXPECT_EQ(DecoyFlarePolicy::reaction_radius(240, 320, 0, 30), std::nullopt);
  EXPECT_EQ(DecoyFlarePolicy::reaction_radius(240, 320, 12, 0), std::nullopt);  // infinite
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(DecoyFlarePolicy::reaction_radius(kMax, kMax, kMax, 1), 1.8446744e19f);
}

TEST(DecoyFlarePolicy, TheReactionDelayStaysInItsWindow) {
  std::set<std::uint32_t> at_thirty;
  for (std::uint32_t slot = 0; slot < 24; ++slot) {
    for (std::uint32_t projectile = 0; projectile < 300; ++projectile) {
      const std::uint32_t d = DecoyFlarePolicy::reaction_delay_ticks(30, static_cast<std::uint8_t>(slot), projectile);
      at_thirty.insert(d);
      EXPECT_EQ(DecoyFlarePolicy::reaction_delay_ticks(1, static_cast<std::uint8_t>(slot), projectile), 1u);
    }
  }
  EXPECT_EQ(at_thirty, (std::set<std::uint32_t>{8, 9, 10, 11, 12}));
  EXPECT_EQ(DecoyFlarePolicy::reaction_delay_ticks(0, 3, 9), 1u);
  // 15 ticks at 60 per second are 250 ms. At 30 per second that is 7.5 ticks, which rounds up to
  // 8, the low end of the set above.
  EXPECT_EQ(DecoyFlarePolicy::reaction_delay_ticks(60, 0, 0), 15u);
}

// One update and the mode it must return. The doctrine keeps its state between steps, so a row
// cannot be moved or removed on its own.
struct Step {
  std::uint64_t tick;
  EngagementMode requested;
  EngagementMode mode;
};

void run(EngagementDoctrine& doctrine, std::initializer_list<Step> steps) {
  for (const Step& step : steps) {
    SCOPED_TRACE(step.tick);
    const auto mode = doctrine.update(step.tick, step.requested);
    ASSERT_TRUE(mode);
    EXPECT_EQ(*mode, step.mode);
  }
}

TEST(EngagementDoctrine, EngagementsExpireIntoATwentyTickRejoin) {
  using M = EngagementMode;
  EngagementDoctrine doctrine{.hold_ticks = 50};
  // Repeated requests differ by mode. The intercept at 40 renews the duel to 40 + 50 = 90, but the
  // disengage requests at 150 and 170 renew nothing, so the strategic request at 171 ends it at
  // once. A rejoin entered by expiry lasts 20 ticks; one requested from strategic lasts the full
  // 50.
  run(doctrine, {
                    {10, M::Strategic, M::Strategic},
                    {11, M::FavourableDuel, M::FavourableDuel},        // until 61
                    {40, M::DefensiveIntercept, M::FavourableDuel},    // kept, until 90
                    {89, M::Strategic, M::FavourableDuel},
                    {90, M::Strategic, M::Rejoin},                     // until 110
                    {109, M::FavourableDuel, M::Rejoin},               // a duel waits
                    {110, M::FavourableDuel, M::Strategic},            // 20 ticks of rejoin
                    {111, M::FavourableDuel, M::FavourableDuel},
                    {112, M::Rejoin, M::Disengage},                    // until 162
                    {150, M::Disengage, M::Disengage},
                    {161, M::Strategic, M::Disengage},
                    {170, M::Disengage, M::Disengage},                 // held while requested
                    {171, M::Strategic, M::Rejoin},
                    {191, M::Strategic, M::Strategic},
                    {192, M::Rejoin, M::Rejoin},                       // a requested rejoin from strategic
                    {192 + 49, M::Strategic, M::Rejoin},
                    {192 + 50, M::Strategic, M::Strategic},
                });
  // The nine changes fall at ticks 11, 90, 110, 111, 112, 171, 191, 192 and 242; the renewal at 40
  // is not counted.
  EXPECT_EQ(doctrine.transition_count, 9u);
  EXPECT_EQ(doctrine.until_tick, 242u);
}

TEST(EngagementDoctrine, OverflowsAreErrorsAndChangeNothing) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EngagementDoctrine doctrine{.hold_ticks = 50};
  // The expiry would be kMax - 10 + 50, which does not fit in 64 bits, so the update must fail
  // before it writes the mode or the count.
  const auto late = doctrine.update(kMax - 10, EngagementMode::FavourableDuel);
  ASSERT_FALSE(late);
  EXPECT_EQ(message(late.error()), "engagement doctrine counter overflowed");
  EXPECT_EQ(doctrine.mode, EngagementMode::Strategic);
  EXPECT_EQ(doctrine.transition_count, 0u);

  // Here the expiry fits, 1 + 5 = 6, and it is the transition count that cannot grow.
  EngagementDoctrine counted{.hold_ticks = 5, .until_tick = 0, .transition_count = kMax};
  EXPECT_FALSE(counted.update(1, EngagementMode::Disengage));
  EXPECT_EQ(counted.mode, EngagementMode::Strategic);
  // No mode change, no count.
  EXPECT_TRUE(counted.update(1, EngagementMode::Strategic));
}

}  // namespace
}  // namespace combat_doctrine_test
}  // namespace qorv_simulation_ai
