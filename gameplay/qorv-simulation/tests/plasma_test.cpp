// The plasma charge machine tick by tick, and the plasma round pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "qorv_simulation/plasma_charge.h"
#include "qorv_simulation/plasma_projectile_pool.h"
#include "veva_varu/panic.h"

namespace qorv_simulation {
namespace plasma_test {
namespace {

// Drives the charge machine with one call to advance per tick and compares each returned
// transition with exact values, then fills, drains and refills the round pool. The arguments of
// advance are trigger held, enabled, ready, energy and control epoch. State carries over from call
// to call, so each charge test is a particular order of held and released ticks. kPlenty is far
// above the 15,000 that a full charge costs, so energy limits nothing unless a test passes its own
// amount.
constexpr std::uint32_t kPlenty = 1'000'000;

// Holds the trigger for `ticks` ticks (the first one starts the charge) and
// returns the transition of each.
std::vector<PlasmaChargeTransition> hold(PlasmaChargeState& state, int ticks, std::uint32_t energy = kPlenty) {
  std::vector<PlasmaChargeTransition> out;
  // Each tick is offered the same energy, since a growing charge spends nothing here; the released
  // shot is what carries a cost.
  for (int i = 0; i < ticks; ++i) out.push_back(state.advance(true, true, true, energy, 0));
  return out;
}

// One tick with the trigger up. It does not add to the hold time: 15 held ticks and then this
// still give charge 0, where a sixteenth held tick gives 13.
PlasmaChargeTransition release(PlasmaChargeState& state, std::uint32_t energy = kPlenty) {
  return state.advance(false, true, true, energy, 0);
}

TEST(PlasmaCharge, HoldingShowsTheChargeFromTheSixteenthTick) {
  PlasmaChargeState state;
  const auto ticks = hold(state, 100);
  for (int tick = 1; tick <= 100; ++tick) {
    SCOPED_TRACE(tick);
    const PlasmaChargeTransition& t = ticks[static_cast<std::size_t>(tick - 1)];
    EXPECT_TRUE(t.active);
    EXPECT_FALSE(t.starved);
    EXPECT_FALSE(t.cancelled);
    EXPECT_FALSE(t.released_shot);
    // The expected charges fit (tick - 15) x 1000 / 75, rounded down: 13.3 becomes 13 at tick 16,
    // 506.7 becomes 506 at tick 53, and tick 90 gives 1000. The first 15 ticks keep this 0.
    std::uint16_t expected = 0;
    if (tick == 16) expected = 13;
    if (tick == 53) expected = 506;
    if (tick >= 90) expected = 1000;
    if (tick <= 16 || tick == 53 || tick >= 90) {
      EXPECT_EQ(t.charge_permille, expected);
    }
  }
  // The counter stops at the tick of full charge, so holding longer changes nothing.
  EXPECT_EQ(state.hold_ticks, 90);
}

TEST(PlasmaCharge, ReleaseFiresTheBuiltCharge) {
  struct Case {
    int held;
    PlasmaChargeShot shot;
  };
  // The cost is 1000 + 14 x charge and the third value 14000 + 28 x charge; charge 746 gives 11444
  // and 34888. The last value steps from 1 to 2 between charges 746 and 760, which 71 and 72 held
  // ticks straddle.
  const Case cases[] = {
      {1, {0, 1000, 14000, 1}},        // a tap: the base shot
      {15, {0, 1000, 14000, 1}},
      {16, {13, 1182, 14364, 1}},
      {71, {746, 11444, 34888, 1}},
      {72, {760, 11640, 35280, 2}},
      {90, {1000, 15000, 42000, 2}},
      {200, {1000, 15000, 42000, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    PlasmaChargeState state;
    hold(state, c.held);
    const PlasmaChargeTransition t = release(state);
    EXPECT_EQ(t, (PlasmaChargeTransition{false, 0, false, c.shot, false}));
    EXPECT_EQ(state, (PlasmaChargeState{}));
    // Released: nothing more until the next press.
    EXPECT_EQ(release(state), PlasmaChargeTransition{});
  }
}

TEST(PlasmaCharge, ShortEnergyCapsTheShotAtWhatItCanPay) {
  PlasmaChargeState state;
  const auto ticks = hold(state, 80, 8000);
  EXPECT_EQ(ticks[51].charge_permille, 493);  // hold 52: built 493, affordable 500
  EXPECT_FALSE(ticks[51].starved);
  EXPECT_EQ(ticks[52].charge_permille, 500);  // hold 53: built 506
  EXPECT_TRUE(ticks[52].starved);
  EXPECT_EQ(ticks[79].charge_permille, 500);
  // 80 held ticks build 866, but the energy given on the release tick pays for (8000 - 1000) / 14
  // = 500, so the shot is cut to that and costs exactly 8000.
  const PlasmaChargeTransition t = release(state, 8000);
  ASSERT_TRUE(t.released_shot);
  EXPECT_EQ(*t.released_shot, (PlasmaChargeShot{500, 8000, 28000, 1}));
  EXPECT_TRUE(t.starved);
  EXPECT_FALSE(t.cancelled);

  PlasmaChargeState broke;
  hold(broke, 30, 5000);
  // 999 is below the base cost of 1000, so there is no smaller shot to fall back to: the release
  // reports starved and cancelled together.
  EXPECT_EQ(release(broke, 999), (PlasmaChargeTransition{false, 0, true, std::nullopt, true}));
}

TEST(PlasmaCharge, AffordableChargeFollowsTheEnergy) {
  // Partial steps round down: 1013 leaves 13 / 14, which is 0. From 918,504 on the uncapped charge
  // is 65,536 or more, which would wrap in 16 bits, so the cap at 1000 has to come before the
  // narrowing.
  const std::uint32_t energies[] = {0, 999, 1000, 1013, 1014, 8000, 15000, 15013, 918503, 918504, 0xFFFFFFFFu};
  const std::uint16_t charges[] = {0, 0, 0, 0, 1, 500, 1000, 1000, 1000, 1000, 1000};
  for (std::size_t i = 0; i < std::size(energies); ++i) {
    EXPECT_EQ(plasma_affordable_charge(energies[i]), charges[i]) << energies[i];
  }
}

TEST(PlasmaCharge, EpochChangeOrDisablingCancelsOnceAndWaitsForRelease) {
  enum class Interruption { Epoch, Disable };
  for (const Interruption interruption : {Interruption::Epoch, Interruption::Disable}) {
    SCOPED_TRACE(static_cast<int>(interruption));
    PlasmaChargeState state;
    hold(state, 40);
    // The hold ran with epoch 0, so 7 is a change by itself. The other case keeps epoch 0 and
    // drops enabled, which tests each cause alone.
    const std::uint32_t epoch = interruption == Interruption::Epoch ? 7 : 0;
    const bool enabled = interruption == Interruption::Epoch;
    EXPECT_EQ(state.advance(true, enabled, true, kPlenty, epoch),
              (PlasmaChargeTransition{false, 0, false, std::nullopt, true}));
    // Still held: neither a second cancellation nor a new charge.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(state.advance(true, enabled, true, kPlenty, epoch), PlasmaChargeTransition{});
    }
    // Being enabled again is not enough: the interrupted press stays used up for as long as the
    // trigger is down.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(state.advance(true, true, true, kPlenty, epoch), PlasmaChargeTransition{});
    EXPECT_FALSE(state.charging);
    // This release only makes the trigger usable again. It yields no shot, because the cancelled
    // charge is gone.
    EXPECT_EQ(state.advance(false, true, true, kPlenty, epoch), PlasmaChargeTransition{});
    EXPECT_EQ(state.advance(true, true, true, kPlenty, epoch), (PlasmaChargeTransition{true, 0, false, {}, false}));
    EXPECT_EQ(state.control_epoch, epoch);
  }
}

TEST(PlasmaCharge, ATriggerHeldBeforeTheCannonIsReadyStartsNothing) {
  PlasmaChargeState state;
  EXPECT_EQ(state.advance(true, true, false, kPlenty, 0), PlasmaChargeTransition{});  // recovering
  EXPECT_EQ(state.advance(true, true, true, kPlenty, 0), PlasmaChargeTransition{});   // ready, still held
  EXPECT_FALSE(state.charging);
  EXPECT_EQ(state.advance(false, true, true, kPlenty, 0), PlasmaChargeTransition{});
  EXPECT_TRUE(state.advance(true, true, true, kPlenty, 0).active);

  PlasmaChargeState poor;
  // A press refused for lack of energy is used up too, so plenty of energy on the next held tick
  // starts nothing.
  EXPECT_EQ(poor.advance(true, true, true, 999, 0), PlasmaChargeTransition{});  // too little to start
  EXPECT_EQ(poor.advance(true, true, true, kPlenty, 0), PlasmaChargeTransition{});
}

PlasmaProjectileLaunch round_of(std::uint8_t actor) {
  return {{1.0f, 2.0f, 3.0f}, {0.0f, 0.6f, 0.8f}, {10.0f, 0.0f, -5.0f}, PlasmaChargeShot::of_charge(500), actor, 1};
}

TEST(PlasmaProjectilePool, HoldsOneHundredRoundsAndReusesAFreedSlotFirst) {
  PlasmaProjectilePool pool;
  // Slots fill from 0 upward. The actor equals the slot, which lets the retirement of slot 37
  // prove that the right round came back.
  for (std::uint8_t i = 0; i < kPlasmaProjectileCapacity; ++i) ASSERT_EQ(pool.launch(round_of(i)), i);
  EXPECT_EQ(pool.launch(round_of(0)), std::nullopt);
  EXPECT_EQ(pool.live_count(), 100u);

  const auto retired = pool.retire(37);
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->id, 37);
  EXPECT_EQ(retired->projectile.actor, 37);
  EXPECT_EQ(pool.projectile(37), std::nullopt);
  EXPECT_EQ(pool.retire(37), std::nullopt);
  EXPECT_EQ(pool.live_count(), 99u);
  EXPECT_EQ(pool.launch(round_of(200)), 37);
  EXPECT_EQ(pool.projectile(37)->projectile.actor, 200);
  EXPECT_EQ(pool.live_count(), 100u);
}

TEST(PlasmaProjectilePool, ALaunchStartsAtItsPointWithTheInheritedVelocity) {
  PlasmaProjectilePool pool;
  PlasmaProjectileLaunch launch = round_of(4);
  // This direction is longer than one unit and is used as given, without normalising: z becomes 1
  // x 400 - 5 = 395.
  launch.direction = {0.1f, 0.0f, 1.0f};
  launch.inherited_velocity = {-40.0f, 2.0f, -5.0f};
  ASSERT_EQ(pool.launch(launch), 0);
  const PlasmaProjectile p = pool.projectile(0)->projectile;
  EXPECT_EQ(p.origin, (PlasmaVector3{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(p.position, p.origin);
  EXPECT_EQ(p.direction, launch.direction);
  // 0.1f x 400 is 40.000000596...: fused with -40 the excess survives (it
  // would round away in a separate product).
  EXPECT_EQ(p.velocity, (PlasmaVector3{5.9604644775390625e-07f, 2.0f, 395.0f}));
  EXPECT_EQ(p.shot, PlasmaChargeShot::of_charge(500));
  EXPECT_EQ(p.actor, 4);
  EXPECT_EQ(p.team, 1);

  // A round may not carry the free-slot team. The launch throws and leaves the live count at 1.
  PlasmaProjectileLaunch free_team = round_of(0);
  free_team.team = kPlasmaFreeSlotTeam;
  EXPECT_THROW((void)pool.launch(free_team), veva_varu::InvariantViolation);
  EXPECT_EQ(pool.live_count(), 1u);
  // An id beyond the last slot throws, whereas an empty slot within the range gives nullopt.
  EXPECT_THROW((void)pool.projectile(100), veva_varu::InvariantViolation);
}

}  // namespace
}  // namespace plasma_test
}  // namespace qorv_simulation
