// The network observers over frames built here: the beam's coming up, its
// settling and its budgets, the ram's arming, damage, settling and budgets,
// the failure texts, and the run id check.
#include "qorv_game_product/scenarios/network_observers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_server/headless_client/rendered_network_beam_pilot.h"
#include "support/fake_product_host.h"
#include "support/journal.h"
#include "support/recording_neighbours.h"
#include "support/seated_lobby.h"

namespace network_observers_test {
namespace {

namespace nb = qorv_game_product::network_beam_observer;
namespace nr = qorv_game_product::network_ramming_observer;

// A host that records the lines; its journal lives beside it.
struct JournalHolder {
  qorv_game_product_testing::Journal journal;
};
// JournalHolder comes first in the base list because bases are constructed in that order: the
// journal must exist before FakeProductHost is given it. As a plain member of LogHost it would be
// constructed only after the host.
struct LogHost : JournalHolder, qorv_game_product_testing::FakeProductHost {
  LogHost() : qorv_game_product_testing::FakeProductHost(journal) {}
};

// The source is the local player's slot in the frames below, and the target is the slot the beam
// or the ram has to hit.
constexpr std::uint8_t kSource = 2;
constexpr std::uint8_t kTarget = 5;

// An active ship with its trigger up. The defaults equal the levels armed_beam arms with, so a
// ship left alone shows no loss of shield or energy.
nb::ObservedShip ship(std::uint8_t player, float shield = 100.0f, float energy = 50.0f) {
  nb::ObservedShip s;
  s.player = player;
  s.active = true;
  s.shield = shield;
  s.energy = energy;
  return s;
}

// The source as the observer expects it while the beam is on: trigger and weapon active, mode 1,
// touching kTarget. Tests spoil one field at a time to reach InvalidActiveState. The burst value
// only has to reappear in the observer-active line.
nb::ObservedShip firing(float energy = 50.0f) {
  nb::ObservedShip s = ship(kSource, 100.0f, energy);
  s.trigger = s.weapon_active = true;
  s.weapon_mode = 1;
  s.contact = kTarget;
  s.burst = 640;
  return s;
}

// One visible beam touching the given ship. Passing another slot for `on` makes the presentation
// disagree with the replicated contact, which stays kTarget in firing().
nb::BeamPresentation contact_beam(float length, std::uint8_t on = kTarget) {
  return {1, length, nb::ContactState::Contact, on};
}

// An observer armed on kSource and kTarget with energy 50 and shield 100.
nb::NetworkBeamObserver armed_beam() {
  // Starts in phase 1, so a test can call await_active or settle without going through arming. The
  // phases run 0 unarmed, 1 waiting for the beam, 2 beam presented, 3 settling, 4 passed. The
  // minima are not set here; a test that settles directly has to supply them.
  nb::NetworkBeamObserver o;
  o.phase = 1;
  o.source = kSource;
  o.target = kTarget;
  o.armed_energy = 50.0f;
  o.armed_shield = 100.0f;
  return o;
}

// ---- the beam ----

TEST(NetworkBeamAwaitActive, AcceptsOnlyABeamLengthWithinItsReach) {
  struct Case {
    float length;
    bool passes;
  };
  // The upper bound is inclusive and the lower one exclusive: 300 and 0.001 pass, 300.5 and 0 do
  // not. NaN compares false with every number, so the length check has to accept only what is
  // proved in range; a check that merely rejects values outside the range would let NaN through.
  for (const Case c : {Case{300.0f, true}, Case{0.001f, true}, Case{300.5f, false}, Case{0.0f, false},
                       Case{NAN, false}}) {
    SCOPED_TRACE(c.length);
    LogHost host;
    nb::NetworkBeamObserver o = armed_beam();
    // A count other than zero, so that the reset on entering phase 2 can be seen.
    o.phase_ticks = 7;
    const auto r = o.await_active(host, firing(), ship(kTarget, 97.5f), contact_beam(c.length));
    if (c.passes) {
      ASSERT_TRUE(r);
      EXPECT_EQ(o.phase, 2);
      EXPECT_EQ(o.phase_ticks, 0u);
      EXPECT_TRUE(o.beam_seen && o.contact_seen);
    } else {
      EXPECT_EQ(r, std::unexpected(nb::NetworkBeamObserverFailure::PresentationMissing));
      EXPECT_EQ(o.phase, 1);
    }
    // The frame counts as active even when its presentation is refused: the replicated weapon
    // state was already accepted by then.
    EXPECT_EQ(o.active_ticks, 1u);
  }
  // A separate passing run for the exact log line. 48.25 and 97.5 are exact binary fractions, so
  // the printed text does not depend on rounding.
  LogHost host;
  nb::NetworkBeamObserver o = armed_beam();
  ASSERT_TRUE(o.await_active(host, firing(48.25f), ship(kTarget, 97.5f), contact_beam(300.0f)));
  EXPECT_EQ(host.lines_of(nb::kCategory),
            std::vector<std::string>{"[network-beam] observer-active source=2 target=5 energy=48.25 shield=97.5 "
                                     "burst=640 visibleBeams=1 width=1 length=300"});
}

TEST(NetworkBeamAwaitActive, JudgesTheReplicatedStateBeforeThePresentation) {
  LogHost host;
  const nb::ObservedShip target = ship(kTarget);
  // The presentation may lag: an absent beam keeps waiting.
  nb::NetworkBeamObserver o = armed_beam();
  const nb::BeamPresentation absent;
  // The replicated state is good and only the picture is absent, so this is no failure: the
  // observer stays in phase 1 and tries again on the next frame.
  EXPECT_TRUE(o.await_active(host, firing(), target, absent));
  EXPECT_EQ(o.phase, 1);
  // A beam touching another ship, one not emitting, or a second visible
  // beam each fail.
  nb::ObservedShip elsewhere = firing();
  elsewhere.contact = 9;
  // The same absent beam that was tolerated above now comes with a bad state, and the call fails
  // with InvalidActiveState. That shows the state is judged first; with the order reversed, this
  // frame would just wait.
  EXPECT_EQ(o.await_active(host, elsewhere, target, absent),
            std::unexpected(nb::NetworkBeamObserverFailure::InvalidActiveState));
  nb::ObservedShip plasma = firing();
  plasma.weapon_mode = 0;
  EXPECT_EQ(o.await_active(host, plasma, target, absent),
            std::unexpected(nb::NetworkBeamObserverFailure::InvalidActiveState));
  nb::BeamPresentation two = contact_beam(120.0f);
  two.visible_beams = 2;
  EXPECT_EQ(o.await_active(host, firing(), target, two),
            std::unexpected(nb::NetworkBeamObserverFailure::PresentationMissing));
  // The ship's replicated contact is kTarget but the drawn beam touches slot 9, so the fault is
  // put on the presentation and not on the state.
  EXPECT_EQ(o.await_active(host, firing(), target, contact_beam(120.0f, 9)),
            std::unexpected(nb::NetworkBeamObserverFailure::PresentationMissing));
  // Neither the waiting frame nor the failures may write a line; observer-active belongs to the
  // frame that enters phase 2.
  EXPECT_TRUE(host.lines_of(nb::kCategory).empty());
}

TEST(NetworkBeamAwaitActive, TimesOutOnTheFrameItsPhaseCountReaches541) {
  LogHost host;
  nb::NetworkBeamObserver o = armed_beam();
  // The source never fires and the frame carries no beam, so only the time limit can end phase 1.
  const std::vector<nb::ObservedShip> ships{ship(kSource), ship(kTarget)};
  nb::BeamFrame frame;
  frame.playing = true;
  frame.local = kSource;
  frame.ships = ships;
  for (std::uint32_t i = 0; i < nb::kActiveTimeoutTicks; ++i) {
    ASSERT_TRUE(nb::observe(o, host, frame)) << i;
  }
  EXPECT_EQ(o.phase_ticks, 541u);
  EXPECT_EQ(nb::observe(o, host, frame), std::unexpected(nb::NetworkBeamObserverFailure::ActiveTimeout));
}

// Calls settle directly from phase 3, so the frames counted here are settling frames only and the
// arming levels are the fixed 50 and 100 of armed_beam.
TEST(NetworkBeamSettle, PassesAfter24StableFramesInARow) {
  // stable: the frames before the last; `visible_at`: a frame that still
  // shows a beam; `energy`: the source's lowest energy.
  struct Case {
    const char* name;
    std::uint32_t frames;
    std::optional<std::uint32_t> visible_at;
    float minimum_energy;
    // The frame, counted from 1, on which phase 4 is first reached; nullopt when the observer is
    // still settling after all the frames.
    std::optional<std::uint32_t> passes_on;
  };
  // With a beam visible on frame 10 the count starts again, and frames 11 to 34 are the 24 stable
  // ones, hence 34. For the energy, a loss of 0.005 is within the tolerance and a loss of 0.02 is
  // beyond it. Without a real drop the observer neither passes nor fails here, however many stable
  // frames go by.
  const Case cases[] = {
      {"24 stable frames", 30, std::nullopt, 40.0f, 24},
      {"a visible beam restarts the count", 60, 10, 40.0f, 34},
      {"49.995 against 50 is no drop", 60, std::nullopt, 49.995f, std::nullopt},
      {"49.98 is a drop", 60, std::nullopt, 49.98f, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogHost host;
    nb::NetworkBeamObserver o = armed_beam();
    o.phase = 3;
    o.minimum_energy = c.minimum_energy;
    // The shield is always well below the armed 100, which leaves the energy as the only minimum
    // that can hold back the verdict.
    o.minimum_shield = 90.0f;
    std::optional<std::uint32_t> passed;
    for (std::uint32_t frame = 1; frame <= c.frames && !passed; ++frame) {
      // An empty optional compares unequal to every frame number, so a case without visible_at
      // never shows a beam.
      const bool visible = c.visible_at == frame;
      ASSERT_TRUE(o.settle(host, visible, kSource, kTarget,
                           visible ? nb::ContactState::Contact : nb::ContactState::Absent));
      if (o.phase == 4) passed = frame;
    }
    EXPECT_EQ(passed, c.passes_on);
    // Passing writes observer-final and observer-passed together; an observer still settling
    // writes nothing.
    EXPECT_EQ(host.lines_of(nb::kCategory).size(), passed ? 2u : 0u);
  }
}

// The beam is kept visible so that the stable count cannot end the phase first. The phase count is
// set by hand to test both sides of the limit: 300 is still allowed, 301 fails.
TEST(NetworkBeamSettle, TimesOutAfter300Frames) {
  LogHost host;
  nb::NetworkBeamObserver o = armed_beam();
  o.phase = 3;
  o.phase_ticks = 300;
  EXPECT_TRUE(o.settle(host, true, kSource, kTarget, nb::ContactState::Contact));
  o.phase_ticks = 301;
  EXPECT_EQ(o.settle(host, true, kSource, kTarget, nb::ContactState::Contact),
            std::unexpected(nb::NetworkBeamObserverFailure::SettleTimeout));
}

// A whole run: the lobby's countdown is not observed; the observer arms on
// the local ship and the first other active one, sees the beam come up, be
// presented on the target and end, and passes once both minima dropped.
TEST(NetworkBeamObserve, FollowsTheBeamFromArmingToItsVerdict) {
  LogHost host;
  nb::NetworkBeamObserver o;
  nb::ObservedShip parked = ship(1);
  parked.active = false;
  std::vector<nb::ObservedShip> ships{parked, ship(kSource), ship(kTarget, 100.0f, 80.0f)};
  nb::BeamFrame frame;
  frame.local = kSource;
  frame.arena = "rift-crucible";
  // `playing` is still false, so these frames neither count towards the budget nor arm the
  // observer.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(nb::observe(o, host, frame));
  EXPECT_EQ(o.fixed_ticks, 0u);
  EXPECT_EQ(o.phase, 0);

  frame.playing = true;
  // The frame refers to this vector and does not copy it: the edits to ships[1] and ships[2] below
  // reach the observer without another assignment. Keep the vector's size fixed after this line.
  frame.ships = ships;
  ASSERT_TRUE(nb::observe(o, host, frame));
  EXPECT_EQ(o.phase, 1);
  // Slot 1 is first in the list but inactive, and slot 2 is the local ship, so the choice falls on
  // slot 5.
  EXPECT_EQ(o.target, kTarget);
  // Three frames waiting for the trigger, then the beam on the target.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(nb::observe(o, host, frame));
  ships[1] = firing(47.5f);
  ships[2].shield = 95.0f;
  frame.beam = contact_beam(88.0f);
  ASSERT_TRUE(nb::observe(o, host, frame));
  EXPECT_EQ(o.phase, 2);
  // Energy falls from 47.5 to 37.5 and the target's shield from 95 to 75; these are the minima in
  // the final line.
  for (int i = 0; i < 10; ++i) {
    ships[1].energy -= 1.0f;
    ships[2].shield -= 2.0f;
    ASSERT_TRUE(nb::observe(o, host, frame));
  }
  EXPECT_EQ(o.presented_frames, 10u);
  // One more than presented_frames: the frame on which the beam came up counts as active, while
  // presented frames are counted only from phase 2 on.
  EXPECT_EQ(o.active_ticks, 11u);
  // The beam ends: settling, then 24 stable frames.
  ships[1] = ship(kSource, 100.0f, 40.0f);
  frame.beam = nb::BeamPresentation{};
  ASSERT_TRUE(nb::observe(o, host, frame));
  EXPECT_EQ(o.phase, 3);
  // The frame that ended the beam is not one of the 24 stable ones. The phase check stops the loop
  // at the verdict, so a pass that came too early would show up as a smaller fixedTicks below.
  for (int i = 0; i < 24 && o.phase == 3; ++i) ASSERT_TRUE(nb::observe(o, host, frame));
  EXPECT_EQ(o.phase, 4);
  const auto lines = host.lines_of(nb::kCategory);
  // The four lines are armed, active, final and passed, in that order.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[network-beam] observer-armed arena=rift-crucible source=2 target=5 energy=50 shield=100");
  // The source is back at 40 energy while settling, yet the line reports 37.5: the minima keep the
  // lowest value seen during the run, not the last one.
  EXPECT_EQ(lines[2],
            "[network-beam] observer-final source=2 target=5 minimumEnergy=37.5 minimumShield=75 activeTicks=11 "
            "visibleBeams=0 stableTicks=24");
  // The 40 playing frames are 1 to arm, 3 waiting, 1 on which the beam comes up, 10 presented, 1
  // on which it ends and 24 stable. The 5 lobby frames are left out.
  EXPECT_EQ(lines[3],
            "[network-beam] observer-passed fixedTicks=40 ownerState=true shaft=true contact=true audioState=true "
            "converged=true");
  // Once passed nothing more is counted.
  ASSERT_TRUE(nb::observe(o, host, frame));
  EXPECT_EQ(o.fixed_ticks, 40u);
}

TEST(NetworkBeamObserve, FailsWhenASubjectIsGoneOrTheBudgetIsSpent) {
  LogHost host;
  nb::NetworkBeamObserver o = armed_beam();
  const std::vector<nb::ObservedShip> source_only{ship(kSource)};
  nb::BeamFrame frame;
  frame.playing = true;
  frame.local = kSource;
  frame.ships = source_only;
  // An armed observer needs both its ships on every frame, so the missing target fails at once
  // instead of waiting for a timeout.
  EXPECT_EQ(nb::observe(o, host, frame), std::unexpected(nb::NetworkBeamObserverFailure::MissingSubject));

  // Never armed (no other ship): the 1,201st playing frame fails.
  nb::NetworkBeamObserver waiting;
  // With only the source present there is nothing to arm on. Unlike the armed observer above, this
  // one waits without failing, and only the overall budget stops it.
  for (std::uint32_t i = 0; i < nb::kMaximumTicks; ++i) ASSERT_TRUE(nb::observe(waiting, host, frame));
  EXPECT_EQ(nb::observe(waiting, host, frame), std::unexpected(nb::NetworkBeamObserverFailure::MaximumTicks));
  // At the largest 32-bit value the next count would wrap to 0 and make the budget look unspent.
  // The overflow is therefore reported before the maximum is judged, although the maximum has long
  // been passed too.
  waiting.fixed_ticks = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(nb::observe(waiting, host, frame), std::unexpected(nb::NetworkBeamObserverFailure::TickOverflow));
}

TEST(NetworkBeamObserve, ARefusedLineIsAHostLogFailure) {
  LogHost host;
  // The first line the observer writes is observer-armed, so the refusal already surfaces on the
  // first playing frame.
  host.rejected_log_category = std::string(nb::kCategory);
  nb::NetworkBeamObserver o;
  const std::vector<nb::ObservedShip> ships{ship(kSource), ship(kTarget)};
  nb::BeamFrame frame;
  frame.playing = true;
  frame.local = kSource;
  frame.ships = ships;
  EXPECT_EQ(nb::observe(o, host, frame), std::unexpected(nb::NetworkBeamObserverFailure::HostLog));
}

TEST(NetworkBeamRunId, IsExactly32LowerCaseHexadecimalCharacters) {
  const std::string good = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    bool valid;
  };
  // The wrong ids are one character short, one too long, one with upper case digits, and one with
  // a `g`, the first letter after the hexadecimal range.
  for (const Case& c : {Case{good, true}, Case{good.substr(1), false}, Case{good + "0", false},
                        Case{"0123456789ABCDEF0123456789abcdef", false},
                        Case{"0123456789abcdeg0123456789abcdef", false},
                        Case{"", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nb::is_lower_hex_run_id(c.text), c.valid);
  }
}

// ---- the ram ----

nb::ObservedShip at_rest(std::uint8_t player, float shield, float x, float z) {
  nb::ObservedShip s = ship(player, shield);
  // Velocity keeps its default of zero, so a ship built here is still until a test moves it or
  // gives it a speed. The height is the same for each ship and is not part of the observer's
  // lines, which give only X and Z.
  s.position = {x, 4.0f, z};
  return s;
}

// The texts follow the layout of Rust's derived Debug output: the variant's name, then its fields
// in braces, with strings quoted and optional values as Some(..) or None. Log lines embed this
// text, so a changed field name or order changes those lines too.
TEST(NetworkRammingFailure, PrintsInDebugForm) {
  using Kind = nr::NetworkRammingObserverFailure::Kind;
  auto of = nr::NetworkRammingObserverFailure::of;
  auto duplicate = of(Kind::DuplicatePresentation);
  duplicate.presentation_events = 2;
  duplicate.collision_feedback_events = 1;
  // The target is left unset on purpose and prints as None, while the source prints as Some(3).
  auto missing = of(Kind::MissingSubject);
  missing.stage = "baseline";
  missing.source = 3;
  missing.ships = 1;
  auto maximum = of(Kind::MaximumTicks);
  maximum.stage = "waiting";
  maximum.total_ticks = 1201;
  auto invariant = of(Kind::FinalInvariant);
  // Shields are reported as the raw IEEE 754 bits, which keeps the exact value: 100.0f is
  // 0x42C80000, or 1120403456, and 50.0f is 0x42480000, or 1112014848.
  invariant.source_shield_bits = std::bit_cast<std::uint32_t>(100.0f);
  invariant.target_shield_bits = std::bit_cast<std::uint32_t>(50.0f);
  invariant.presentation_events = 1;
  // The printed names differ from the members: collision_count and collision_baseline appear as
  // collision_presentation_count and collision_presentation_baseline. Likewise source_samples
  // below is printed as source_health_loss_samples.
  auto reset = of(Kind::PresentationCounterReset);
  reset.presentation_count = 1;
  reset.presentation_baseline = 4;
  reset.collision_count = 2;
  reset.collision_baseline = 2;
  auto damage = of(Kind::DamageTimeout);
  damage.source_samples = 3;
  struct Case {
    nr::NetworkRammingObserverFailure failure;
    std::string text;
  };
  const Case cases[] = {
      {of(Kind::TickOverflow), "TickOverflow"},
      {of(Kind::HostLog), "HostLog"},
      {duplicate, "DuplicatePresentation { presentation_events: 2, collision_feedback_events: 1 }"},
      {missing, "MissingSubject { stage: \"baseline\", source: Some(3), target: None, ships: 1 }"},
      {maximum, "MaximumTicks { stage: \"waiting\", total_ticks: 1201 }"},
      {invariant, "FinalInvariant { source_shield_bits: 1120403456, target_shield_bits: 1112014848, "
                  "presentation_events: 1, collision_feedback_events: 0 }"},
      {reset, "PresentationCounterReset { presentation_count: 1, presentation_baseline: 4, "
              "collision_presentation_count: 2, collision_presentation_baseline: 2 }"},
      {damage, "DamageTimeout { source_health_loss_samples: 3, target_health_loss_samples: 0 }"},
  };
  for (const Case& c : cases) EXPECT_EQ(nr::failure_text(c.failure), c.text);
}

// A judge armed with both event baselines at 4.
nr::NetworkRammingObserver armed_judge(const nb::ObservedShip& source, const nb::ObservedShip& target) {
  nr::NetworkRammingObserver m;
  m.presentation_baseline = 4;
  m.collision_feedback_baseline = 4;
  // Stores the ships as the sample the next frame is compared with. Without it the first settle
  // call would have nothing matching to compare, and the counts of 30 below would shift by one.
  m.take_sample(source, target);
  return m;
}

TEST(NetworkRammingSettle, JudgesTheEventsAndTheRest) {
  using Kind = nr::NetworkRammingObserverFailure::Kind;
  const nb::ObservedShip source = at_rest(kSource, 81.5f, 10.0f, 20.0f);
  const nb::ObservedShip target = at_rest(kTarget, 77.0f, 50.0f, 20.0f);
  LogHost host;
  {
    SCOPED_TRACE("two presentation events fail at once");
    nr::NetworkRammingObserver m = armed_judge(source, target);
    // Events are counted from the baselines of 4: 6 gives two presentations and 5 gives one
    // collision report. The duplicate is an error straight away, without waiting for the ships to
    // rest.
    const auto r = m.settle(host, source, target, 6, 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(nr::failure_text(r.error()),
              "DuplicatePresentation { presentation_events: 2, collision_feedback_events: 1 }");
  }
  {
    SCOPED_TRACE("a counter below its baseline");
    nr::NetworkRammingObserver m = armed_judge(source, target);
    // The presentation counter is valid at 5; the collision counter alone, at 3 against 4, is
    // enough to report a reset.
    const auto r = m.settle(host, source, target, 5, 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::PresentationCounterReset);
  }
  {
    SCOPED_TRACE("an unchanged full shield fails once the ships rest");
    const nb::ObservedShip untouched = at_rest(kTarget, 100.0f, 50.0f, 20.0f);
    nr::NetworkRammingObserver m = armed_judge(source, untouched);
    // The undamaged target is already known on the first frame, but the verdict waits for rest: 29
    // still frames pass and the 30th judges the shields.
    for (int i = 1; i < 30; ++i) ASSERT_TRUE(m.settle(host, source, untouched, 5, 5)) << i;
    const auto r = m.settle(host, source, untouched, 5, 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(nr::failure_text(r.error()),
              "FinalInvariant { source_shield_bits: 1117978624, target_shield_bits: 1120403456, "
              "presentation_events: 1, collision_feedback_events: 1 }");
  }
  {
    SCOPED_TRACE("a ship still sliding never rests");
    nb::ObservedShip sliding = target;
    // The position is the same on each frame, so it is the speed of 0.06 alone that keeps the
    // stable count at 0.
    sliding.velocity = {0.0f, 0.0f, 0.06f};
    nr::NetworkRammingObserver m = armed_judge(source, sliding);
    for (std::uint32_t frame = 0; frame <= nr::kSettleTimeoutTicks; ++frame) {
      m.phase_ticks = frame;
      ASSERT_TRUE(m.settle(host, source, sliding, 5, 5));
    }
    m.phase_ticks = 301;
    const auto r = m.settle(host, source, sliding, 5, 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(nr::failure_text(r.error()), "SettleTimeout { stable_ticks: 0 }");
  }
  EXPECT_TRUE(host.lines_of(nr::kCategory).empty());
}

TEST(NetworkRammingSettle, PassesWithOneEventEachAndBothShieldsDamaged) {
  LogHost host;
  nb::ObservedShip source = at_rest(kSource, 81.5f, 10.0f, 20.0f);
  const nb::ObservedShip target = at_rest(kTarget, 77.0f, 50.25f, 20.0f);
  nr::NetworkRammingObserver m = armed_judge(source, target);
  m.fixed_ticks = 301;
  // Set by hand, since this test calls settle directly; the counts are only carried into the final
  // line.
  m.source_health_loss_samples = 2;
  m.target_health_loss_samples = 1;
  // A move of 0.02 on one frame restarts the count.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(m.settle(host, source, target, 5, 5));
  source.position[0] += 0.02f;
  // The first of these 30 frames shows the move from 10 to 10.02 and restarts the count, so only
  // 29 are stable. The extra call below supplies the 30th and brings the verdict.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(m.settle(host, source, target, 5, 5));
  EXPECT_EQ(m.phase, 0);
  ASSERT_TRUE(m.settle(host, source, target, 5, 5));
  EXPECT_EQ(m.phase, 4);
  const auto lines = host.lines_of(nr::kCategory);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[network-ramming] observer-final source=2 target=5 sourceShield=81.5 targetShield=77 sourceX=10.02 "
            "sourceZ=20 targetX=50.25 targetZ=20 sourceVelocityX=0 sourceVelocityZ=0 targetVelocityX=0 "
            "targetVelocityZ=0 sourceHealthLossSamples=2 targetHealthLossSamples=1 presentationEvents=1 "
            "collisionFeedbackEvents=1 stableTicks=30");
  EXPECT_EQ(lines[1],
            "[network-ramming] observer-passed fixedTicks=301 healthConverged=true presentationEvents=1 "
            "collisionFeedbackEvents=1 converged=true");
}

// Frames of a ram around the local ship kSource and the other ship kTarget.
struct RamRun {
  LogHost host;
  nr::NetworkRammingRecord record;
  std::vector<nb::ObservedShip> ships{at_rest(kSource, 100.0f, 0.0f, 0.0f), at_rest(kTarget, 100.0f, 34.0f, 0.0f)};
  nr::RammingFrame frame;
  RamRun() {
    frame.playing = true;
    frame.local = kSource;
    frame.arena = "rift-crucible";
  }
  // Hands over the ships again before each observation, so a test may change them, or remove one,
  // between two steps.
  nr::Outcome step() {
    frame.ships = ships;
    return nr::observe(record, host, frame);
  }
};

TEST(NetworkRammingObserve, ArmsOnFullShieldsOnlyWhileTheLobbyPlays) {
  RamRun run;
  run.frame.playing = false;
  // 2000 frames are more than the whole budget of playing frames, so a lobby that was counted by
  // mistake would fail here.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(run.step());
  EXPECT_EQ(run.record.total_ticks, 0u);
  EXPECT_FALSE(run.record.armed);

  run.frame.playing = true;
  // 99.5 is not a full shield, but 99.9995 below is close enough: the comparison with 100 has a
  // small tolerance. Waiting for the shields is no error.
  run.ships[1].shield = 99.5f;
  ASSERT_TRUE(run.step());
  EXPECT_FALSE(run.record.armed);
  run.ships[1].shield = 99.9995f;
  ASSERT_TRUE(run.step());
  EXPECT_TRUE(run.record.armed);
  EXPECT_EQ(run.record.stage, nr::Stage::Baseline);
  EXPECT_EQ(run.host.lines_of(nr::kCategory),
            std::vector<std::string>{
                "[network-ramming] observer-armed arena=rift-crucible source=2 target=5 baselineShield=100"});
  // The baseline lasts 30 armed frames.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(run.step());
  EXPECT_EQ(run.record.stage, nr::Stage::Baseline);
  ASSERT_TRUE(run.step());
  EXPECT_EQ(run.record.stage, nr::Stage::AwaitDamage);
}

TEST(NetworkRammingObserve, ShipsThatNeverReachFullShieldsFailOnPlayingFrame1201) {
  RamRun run;
  run.ships[0].shield = 90.0f;
  run.frame.playing = false;
  // These lobby frames must not use up the budget: the failure below still names 1201 and not
  // 1251.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(run.step());
  run.frame.playing = true;
  for (std::uint32_t i = 0; i < nr::kMaximumTicks; ++i) ASSERT_TRUE(run.step()) << i;
  const auto r = run.step();
  ASSERT_FALSE(r);
  EXPECT_EQ(nr::failure_text(r.error()), "MaximumTicks { stage: \"waiting\", total_ticks: 1201 }");
}

TEST(NetworkRammingObserve, CountsShieldDropsAboveTheTolerance) {
  RamRun run;
  ASSERT_TRUE(run.step());
  ASSERT_TRUE(run.record.armed);
  // A drop of exactly 0.001 is none; 0.0011 is one. The values are chosen
  // so the differences are exact.
  run.record.last_source_shield = 0.001f;
  // Subtracting 0 leaves the stored value unchanged, so the tolerance is met exactly. Near 100
  // neighbouring floats are about 0.0000076 apart, and a drop of 0.001 could round to either side
  // of the limit.
  run.ships[0].shield = 0.0f;
  run.record.last_target_shield = 0.0011f;
  run.ships[1].shield = 0.0f;
  // The record is still in its baseline stage here, so drops are counted from arming on and not
  // only while damage is awaited.
  ASSERT_TRUE(run.step());
  EXPECT_EQ(run.record.machine.source_health_loss_samples, 0u);
  EXPECT_EQ(run.record.machine.target_health_loss_samples, 1u);
}

TEST(NetworkRammingObserve, DamageToTheSourceAloneTimesOutAfter420Frames) {
  RamRun run;
  ASSERT_TRUE(run.step());
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(run.step());
  ASSERT_EQ(run.record.stage, nr::Stage::AwaitDamage);
  // The shield falls once and then stays at 88, which makes a single sample however many frames
  // follow. Damage to one ship is not enough to leave the stage.
  run.ships[0].shield = 88.0f;
  std::uint32_t frames = 0;
  nr::Outcome r;
  while ((r = run.step())) ++frames;
  EXPECT_EQ(frames, 420u);  // the stage counter ran from 1 to 421
  EXPECT_EQ(run.record.stage_ticks, 421u);
  EXPECT_EQ(nr::failure_text(r.error()),
            "DamageTimeout { source_health_loss_samples: 1, target_health_loss_samples: 0 }");
}

TEST(NetworkRammingObserve, FollowsARamToItsVerdict) {
  RamRun run;
  ASSERT_TRUE(run.step());
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(run.step());
  // The ram: one presented impact, one collision report, both shields down.
  run.record.collisions.observe(17);
  run.frame.presentation_events = 1;
  run.ships[0] = at_rest(kSource, 88.0f, 14.0f, 0.0f);
  run.ships[1] = at_rest(kTarget, 86.5f, 20.0f, 0.0f);
  ASSERT_TRUE(run.step());
  EXPECT_EQ(run.record.stage, nr::Stage::Settle);
  // Source first, then target, as they stood on the frame that moved the record to settling.
  EXPECT_EQ(run.record.contact_shields, (std::array{88.0f, 86.5f}));
  // The ships part and stop.
  run.ships[0].position[0] = 4.0f;
  run.ships[1].position[0] = 30.0f;
  // The first settling frame sees both ships moved and cannot count as stable; the next 30 do,
  // which makes 31.
  for (int i = 0; i < 31 && run.record.stage == nr::Stage::Settle; ++i) ASSERT_TRUE(run.step());
  EXPECT_EQ(run.record.stage, nr::Stage::Finished);
  const auto lines = run.host.lines_of(nr::kCategory);
  ASSERT_EQ(lines.size(), 3u);
  // 64 is 1 frame to arm, 31 for the baseline, 1 for the ram and 31 to settle.
  EXPECT_EQ(lines[2],
            "[network-ramming] observer-passed fixedTicks=64 healthConverged=true presentationEvents=1 "
            "collisionFeedbackEvents=1 converged=true");
  // A finished record ignores further frames, so the total stays at 64.
  ASSERT_TRUE(run.step());
  EXPECT_EQ(run.record.total_ticks, 64u);
}

TEST(NetworkRammingObserve, ALostSubjectNamesTheStageAndWhoIsLeft) {
  RamRun run;
  ASSERT_TRUE(run.step());
  // Removes the target, the last ship in the list. The record was armed one step earlier and is
  // still in its baseline stage.
  run.ships.pop_back();
  const auto r = run.step();
  ASSERT_FALSE(r);
  EXPECT_EQ(nr::failure_text(r.error()),
            "MissingSubject { stage: \"baseline\", source: Some(2), target: None, ships: 1 }");
}

TEST(NetworkRammingCollisionFeedback, CountsEachNewCollisionReport) {
  nr::CollisionFeedback feedback;
  // Only a change to a new sequence other than 0 counts: 3, 4 and 9 make three events. Repeats are
  // the same report seen again, 0 means none, and the jump from 4 to 9 is one event, not five.
  for (const std::uint32_t sequence : {0u, 3u, 3u, 3u, 0u, 4u, 4u, 9u}) feedback.observe(sequence);
  EXPECT_EQ(feedback.events, 3u);
}


// ---- in the switchboard ----

namespace gp = qorv_game_product;
namespace qp = qorv_protocol;

// An application whose scenario drivers are the switchboard, with the
// relay's lobby and the presented world set by the test (the local player
// is 3, the other ship 6).
struct ObserversInTheSwitchboard : ::testing::Test {
  // The declaration order matters: `recorded` is built from the journal, and `app` refers into
  // `recorded`.
  qorv_game_product_testing::Journal journal;
  LogHost host;
  qorv_game_product_testing::RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  // Not owning: the application holds the switchboard through its parts, and this pointer, taken
  // before the move, only reaches it for the tests.
  gp::ScenarioSwitchboard* board = nullptr;

  ObserversInTheSwitchboard() {
    auto owned = std::make_unique<gp::ScenarioSwitchboard>();
    board = owned.get();
    app.parts.scenarios = std::move(owned);
    recorded.parts.relay->assigned = 3;
  }
  void phase(qp::LobbyPhase phase) {
    recorded.parts.relay->lobby = qorv_game_product_testing::seated_lobby(3, qp::LobbyController::Human, phase);
  }
  void ships(std::initializer_list<std::uint8_t> players) {
    gp::WorldPresentation::WorldFrame frame;
    for (const std::uint8_t player : players) {
      qorv_client::presentation::world_interpolation::InterpolatedShipFrame ship;
      ship.player_slot = player;
      ship.present = 1;
      ship.shield = 100.0f;
      ship.energy = 50.0f;
      // A failed ASSERT returns from this helper only, not from the test that called it; the
      // presented world then keeps its former frame.
      ASSERT_TRUE(frame.push(ship));
    }
    // Replaces the whole frame, so a slot left out of the list is gone from the world on the next
    // run.
    recorded.parts.world->world_frame = frame;
  }
  std::expected<void, std::uint32_t> run(gp::ScenarioHook hook) { return board->run(hook, app, host); }
};

TEST_F(ObserversInTheSwitchboard, TheRammingObserverRunsOnlyWhileItsSwitchIsOnAndTheLobbyPlays) {
  ships({3, 6});
  phase(qp::LobbyPhase::Playing);
  // With the switch off the hook succeeds and does not even create an observer, although the lobby
  // is playing and both ships are there.
  EXPECT_TRUE(run(gp::ScenarioHook::NetworkRammingObserver));
  EXPECT_FALSE(board->network_ramming);

  app.launch_switches.observers.ramming = true;
  phase(qp::LobbyPhase::Lobby);
  // With the switch on the observer is created already in the lobby, but it counts nothing until
  // play begins.
  EXPECT_TRUE(run(gp::ScenarioHook::NetworkRammingObserver));
  ASSERT_TRUE(board->network_ramming);
  EXPECT_EQ(board->network_ramming->total_ticks, 0u);

  phase(qp::LobbyPhase::Playing);
  EXPECT_TRUE(run(gp::ScenarioHook::NetworkRammingObserver));
  EXPECT_EQ(host.lines_of(nr::kCategory),
            std::vector<std::string>{
                "[network-ramming] observer-armed arena=unknown source=3 target=6 baselineShield=100"});
  // The other ship leaves the presented world: the failure's line on the
  // error level, and the observers' code.
  ships({3});
  EXPECT_EQ(run(gp::ScenarioHook::NetworkRammingObserver), std::unexpected(79u));
  ASSERT_FALSE(host.logs.empty());
  EXPECT_EQ(host.logs.back().level, qorv_host_api::kLogError);
  EXPECT_EQ(host.logs.back().message,
            "[network-ramming] observer-failed error=MissingSubject { stage: \"baseline\", source: Some(3), "
            "target: None, ships: 1 }");
}

TEST_F(ObserversInTheSwitchboard, TheBeamPilotFliesTheCommandWhileTheLobbyPlays) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  // The pilot takes the run id as raw bytes, so the characters are viewed as unsigned bytes
  // without a terminating zero.
  auto pilot = qorv_server::headless_client::RenderedNetworkBeamPilot::try_new(
      host, std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()));
  ASSERT_TRUE(pilot);
  app.network_beam_pilot = std::make_unique<qorv_server::headless_client::RenderedNetworkBeamPilot>(std::move(*pilot));
  gp::LiveCommand composed;
  composed.control.flight.forward = qorv_simulation::ControlAxis::Positive;
  composed.control.weapon.primary_fire = true;
  gp::refresh_pilot(composed);

  phase(qp::LobbyPhase::Lobby);
  gp::LiveCommand command = composed;
  // In the lobby the composed command passes through unchanged, and the pilot is not started.
  ASSERT_TRUE(board->prepare_acceptance_command(app, host, command, 1.0f / 60.0f));
  EXPECT_EQ(command.control.flight, composed.control.flight);
  EXPECT_FALSE(app.network_beam_pilot->pilot().started());

  // Before the run's start signal the pilot holds the ship neutral.
  phase(qp::LobbyPhase::Playing);
  // The command still asks for forward flight and fire from the lobby call, so the neutral result
  // can only come from the pilot.
  ASSERT_TRUE(board->prepare_acceptance_command(app, host, command, 1.0f / 60.0f));
  EXPECT_EQ(command.control.flight, qorv_simulation::ShipFlightControl{});
  EXPECT_FALSE(command.control.weapon.primary_fire);
  // Fire is held in two places, as a flag in the control and as a bit in the pilot's buttons. Both
  // must be cleared, or the two halves of the command would disagree.
  EXPECT_EQ(command.pilot.buttons & gp::kButtonPrimaryFire, 0u);
  // One sample and not two: the call made in the lobby did not reach the pilot.
  EXPECT_EQ(app.network_beam_pilot->pilot().waiting_samples(), 1u);

  // Its observer waits for the beam: armed, then counting its phase.
  ships({3, 6});
  EXPECT_TRUE(run(gp::ScenarioHook::NetworkBeamObserver));
  EXPECT_TRUE(run(gp::ScenarioHook::NetworkBeamObserver));
  ASSERT_TRUE(board->network_beam);
  EXPECT_EQ(board->network_beam->phase, 1);
  // The first call arms the observer and the second waits in phase 1; both are playing frames and
  // count.
  EXPECT_EQ(board->network_beam->fixed_ticks, 2u);
  EXPECT_EQ(host.lines_of(nb::kCategory),
            std::vector<std::string>{
                "[network-beam] observer-armed arena=unknown source=3 target=6 energy=50 shield=100"});
}

}  // namespace
}  // namespace network_observers_test
