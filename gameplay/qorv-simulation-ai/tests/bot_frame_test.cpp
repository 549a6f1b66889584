// The bot's command frame: arbitration outcomes per channel, all-or-nothing
// claims over several channels, the exact error texts and the trigger state
// that finish() carries from frame to frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "qorv_simulation_ai/bot_frame.h"

namespace qorv_simulation_ai {
namespace bot_frame_test {
namespace {

using A = BotCommandAuthority;
using O = ClaimOutcome;

// Uses ADD_FAILURE because gtest's fatal assertions need a function returning void. The frame
// works on the caller's state, which finish() updates, so the state must outlive the frame.
BotFrame open_frame(BotExecutorState& state) {
  auto frame = BotFrame::begin(state);
  if (!frame) ADD_FAILURE() << message(frame.error());
  return *frame;
}

// For frames expected to finish. It advances the state behind the frame, so a test that expects
// finish() to fail calls it directly instead.
BotCommand finished(BotFrame& frame) {
  auto command = frame.finish();
  if (!command) ADD_FAILURE() << message(command.error());
  return *command;
}

// Tracking is the default status so that command and pitch take part in the comparison; with
// kCannonNoAim they would be ignored.
CannonTrack aim(float command, float pitch, std::uint8_t status = kCannonTracking) {
  CannonTrack track;
  track.command = command;
  track.target_pitch = pitch;
  track.status = status;
  return track;
}

// All steps run on one frame, so each outcome depends on the holder left by the step before.
TEST(BotFrame, EachChannelIsClaimedReplacedRefusedOrAgreed) {
  BotExecutorState state;
  BotFrame frame = open_frame(state);
  struct Step {
    const char* what;
    A authority;
    std::uint8_t value;
    O outcome;
    std::uint8_t held;  // the value afterwards
  };
  // The last two rows belong together: Countermeasure takes the channel from TacticalCombat, and
  // ProjectileEvasion, which ranks between them or below, is then refused although the channel
  // held a lower authority at the start.
  const Step steps[] = {
      {"free", A::TacticalCombat, kAuxiliaryCountermeasure, O::Claimed, kAuxiliaryCountermeasure},
      {"same value, same authority", A::TacticalCombat, kAuxiliaryCountermeasure, O::Agreed, kAuxiliaryCountermeasure},
      {"lower authority", A::StrategicMission, kAuxiliaryNothing, O::Refused, kAuxiliaryCountermeasure},
      {"higher authority", A::Countermeasure, kAuxiliaryNothing, O::Replaced, kAuxiliaryNothing},
      {"lower than the new holder", A::ProjectileEvasion, kAuxiliaryCountermeasure, O::Refused, kAuxiliaryNothing},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const auto outcome = frame.claim_auxiliary(step.authority, step.value, 0);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, step.outcome);
    EXPECT_EQ(frame.channels().auxiliary, step.held);
  }
  // The refused last step must not leave its authority behind, or later claims would be measured
  // against the wrong holder.
  EXPECT_EQ(frame.channels().auxiliary_held.authority, A::Countermeasure);
}

// Two claims of the same authority are made on a fresh frame for each row. Equal authority cannot
// settle a difference, so the second claim either agrees on every requested channel or fails as a
// whole.
TEST(BotFrame, ValuesOfEqualAuthorityMustMatchByTheChannelsRule) {
  struct Case {
    const char* what;
    WeaponClaim first;
    WeaponClaim second;
    bool agree;
  };
  // Requests cannon, primary weapon and target but leaves the yaw unclaimed, so each row below can
  // vary one channel against a known set.
  WeaponClaim base;
  base.cannon = aim(0.5f, 0.1f);
  base.primary = kPrimaryHoldPlasma;
  base.target_designate = 1;
  base.target_slot = 7;
  // Copies base on each call, so a change made for one row cannot leak into another.
  const auto with = [&](auto change) {
    WeaponClaim claim = base;
    change(claim);
    return claim;
  };
  // Fields count only while they mean something: the slot needs a designation, and the cannon
  // floats need an aim. The floats compare as numbers, so -0 equals +0, while a NaN pitch
  // conflicts even with an identical claim.
  const Case cases[] = {
      {"identical", base, base, true},
      {"other slot", base, with([](WeaponClaim& c) { c.target_slot = 8; }), false},
      {"no designation either way, other slots",
       with([](WeaponClaim& c) { c.target_designate = 0; }),
       with([](WeaponClaim& c) { c.target_designate = 0, c.target_slot = 3; }), true},
      {"hold with plasma vs shield beam", base, with([](WeaponClaim& c) { c.primary = kPrimaryHoldShieldBeam; }),
       false},
      {"hold vs release", base, with([](WeaponClaim& c) { c.primary = kPrimaryRelease; }), false},
      {"cannon -0 vs +0", with([](WeaponClaim& c) { c.cannon = aim(-0.0f, 0.1f); }),
       with([](WeaponClaim& c) { c.cannon = aim(0.0f, 0.1f); }), true},
      {"cannon NaN pitch", with([](WeaponClaim& c) { c.cannon = aim(0.5f, std::nanf("")); }),
       with([](WeaponClaim& c) { c.cannon = aim(0.5f, std::nanf("")); }), false},
      {"cannon status differs", base, with([](WeaponClaim& c) { c.cannon.status = kCannonSettled; }), false},
      {"no cannon aim either way, other floats",
       with([](WeaponClaim& c) { c.cannon = aim(0.2f, 1.0f, kCannonNoAim); }),
       with([](WeaponClaim& c) { c.cannon = aim(std::nanf(""), 2.0f, kCannonNoAim); }), true},
      {"trailing bytes are not compared", base, with([](WeaponClaim& c) { c.cannon.trailing = {1, 2, 3}; }), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BotExecutorState state;
    BotFrame frame = open_frame(state);
    ASSERT_TRUE(frame.claim_weapon(A::TacticalCombat, c.first));
    const auto second = frame.claim_weapon(A::TacticalCombat, c.second);
    EXPECT_EQ(second.has_value(), c.agree);
    if (second) {
      // The first entry is the yaw, which base does not request; the other three channels were
      // already held with equal values.
      EXPECT_EQ(*second, (std::array{O::NotRequested, O::Agreed, O::Agreed, O::Agreed}));
    }
  }
}

// Which fields are compared depends on the kind or value claimed, so two claims may differ in a
// field that has no meaning for them and still agree.
TEST(BotFrame, MissionAndAuxiliaryCompareWhatTheirKindsMean) {
  struct Case {
    const char* what;
    MissionAction first;
    MissionAction second;
    bool agree;
  };
  // The fields are kind, argument and index. The agreeing rows for kinds 0 and 2 differ in exactly
  // the fields that are ignored, so comparing whole structs would fail them.
  const Case missions[] = {
      {"kind 0 ignores the rest", {0, 1, 2}, {0, 9, 9}, true},
      {"kind 1 compares argument and index", {1, 4, 2}, {1, 4, 2}, true},
      {"kind 1 with another index", {1, 4, 2}, {1, 4, 3}, false},
      {"kind 2 compares the argument only", {2, 4, 2}, {2, 4, 9}, true},
      {"kind 2 with another argument", {2, 4, 2}, {2, 5, 2}, false},
      {"other kinds", {2, 4, 2}, {3, 4, 2}, false},
  };
  for (const Case& c : missions) {
    SCOPED_TRACE(c.what);
    BotExecutorState state;
    BotFrame frame = open_frame(state);
    ASSERT_TRUE(frame.claim_mission(A::StrategicMission, c.first));
    EXPECT_EQ(frame.claim_mission(A::StrategicMission, c.second).has_value(), c.agree);
  }
  struct Auxiliary {
    const char* what;
    std::uint8_t first, first_argument, second, second_argument;
    bool agree;
  };
  // Value 1 compares its argument, while 2 and 4 ignore theirs: 2 with 5 agrees with 2 with 6, but
  // 1 with 5 conflicts with 1 with 6.
  const Auxiliary auxiliaries[] = {
      {"same guided launch", 1, 5, 1, 5, true},
      {"other warhead", 0, 5, 1, 5, false},
      {"other target slot", 1, 5, 1, 6, false},
      {"nothing with any argument", 2, 5, 2, 6, true},
      {"countermeasure with any argument", 4, 5, 4, 0, true},
      {"nothing vs countermeasure", 2, 0, 4, 0, false},
  };
  for (const Auxiliary& c : auxiliaries) {
    SCOPED_TRACE(c.what);
    BotExecutorState state;
    BotFrame frame = open_frame(state);
    ASSERT_TRUE(frame.claim_auxiliary(A::LaunchSafety, c.first, c.first_argument));
    EXPECT_EQ(frame.claim_auxiliary(A::LaunchSafety, c.second, c.second_argument).has_value(), c.agree);
  }
}

// Reads the result from the finished command, so both the conversion of alignment and turn and its
// passage through finish() are covered.
TEST(BotFrame, NavigationValuesFollowAlignmentAndTurn) {
  struct Case {
    bool reverse;
    float alignment;
    float turn;
    std::uint8_t translation;
    std::uint8_t yaw;
  };
  // Driving forward needs an alignment above 0.2 and turning one of at most 0.92, so at 0.5 the
  // bot does both. The yaw has the opposite sign to the turn. A turn of 0 gives no yaw even at
  // alignment -1, and NaN values give neither movement.
  const Case cases[] = {
      {false, 0.95f, 0.3f, kTranslationForward, kYawNone},
      {false, 0.92f, 0.3f, kTranslationForward, kYawNegative},  // 0.92 itself still turns
      {false, 0.5f, -0.3f, kTranslationForward, kYawPositive},
      {false, 0.2f, 0.3f, kTranslationNone, kYawNegative},  // 0.2 itself does not drive
      {true, 0.99f, 0.0f, kTranslationReverse, kYawNone},
      {false, -1.0f, 0.0f, kTranslationNone, kYawNone},
      {false, std::nanf(""), std::nanf(""), kTranslationNone, kYawNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.alignment << " " << c.turn);
    BotExecutorState state;
    BotFrame frame = open_frame(state);
    ASSERT_TRUE(frame.claim_navigation(A::StrategicMission, c.reverse, c.alignment, c.turn));
    const BotCommand command = finished(frame);
    EXPECT_EQ(command.translation, c.translation);
    EXPECT_EQ(command.yaw, c.yaw);
  }
}

// One frame goes through three failing claims in a row. Each must leave it unchanged, because the
// next check and the final command build on the same channels.
TEST(BotFrame, AConflictNamesChannelAndAuthorityAndLeavesTheFrameAsItWas) {
  BotExecutorState state;
  BotFrame frame = open_frame(state);
  ASSERT_TRUE(frame.claim_navigation(A::StrategicMission, false, 0.5f, 0.3f));  // forward, yaw 0
  // Copies the channels before the failing claim, to compare with afterwards.
  const BotFrame::Channels before = frame.channels();

  // Different translation at equal authority.
  const auto conflict = frame.claim_navigation(A::StrategicMission, true, 0.5f, 0.3f);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(message(conflict.error()), "conflicting Translation commands from equal StrategicMission authority");
  EXPECT_EQ(frame.channels().translation, before.translation);
  EXPECT_EQ(frame.channels().yaw, before.yaw);

  // The translation agrees, the yaw conflicts: nothing of the claim stays.
  ASSERT_TRUE(frame.claim_weapon(A::TacticalCombat, WeaponClaim{aim(0.1f, 0.2f), kPrimaryHoldPlasma, kYawNotClaimed,
                                                                 1, 4}));
  // Taken after the weapon claim, which asks for no yaw: StrategicMission still holds the yaw, and
  // TacticalCombat holds target, primary weapon and cannon.
  const BotFrame::Channels held = frame.channels();
  // Only the sign of the turn differs from the first claim. Forward therefore agrees, while the
  // yaw asks for positive against the negative already held.
  const auto yaw_conflict = frame.claim_navigation(A::StrategicMission, false, 0.5f, -0.3f);
  ASSERT_FALSE(yaw_conflict);
  EXPECT_EQ(message(yaw_conflict.error()), "conflicting Yaw commands from equal StrategicMission authority");

  // A weapon claim that replaces the yaw and agrees on the target, then
  // conflicts on the primary weapon, restores the yaw.
  WeaponClaim weapon{aim(0.1f, 0.2f), kPrimaryRelease, kYawPositive, 1, 4};
  // TacticalCombat outranks StrategicMission, so the yaw is replaced before release meets hold on
  // the primary weapon. This makes the rollback undo a real change and not just skip a pending
  // one.
  const auto weapon_conflict = frame.claim_weapon(A::TacticalCombat, weapon);
  ASSERT_FALSE(weapon_conflict);
  EXPECT_EQ(message(weapon_conflict.error()), "conflicting PrimaryWeapon commands from equal TacticalCombat authority");
  EXPECT_EQ(frame.channels().yaw, held.yaw);
  // The holder must come back along with the value; otherwise StrategicMission could no longer
  // agree with its own yaw in this frame.
  EXPECT_EQ(frame.channels().yaw_held.authority, A::StrategicMission);
  EXPECT_EQ(frame.channels().target_designate, 1);
  EXPECT_EQ(frame.channels().target_slot, 4);

  // The frame can still be finished after the conflicts, and the command carries only the claims
  // that succeeded.
  const BotCommand command = finished(frame);
  EXPECT_EQ(command.translation, kTranslationForward);
  EXPECT_EQ(command.yaw, kYawNegative);
  EXPECT_TRUE(command.target_designated);
  EXPECT_EQ(command.target_slot, 4);
  EXPECT_EQ(command.primary_trigger, PrimaryTrigger::Hold);
}

// The safety claim covers all seven channels at once, so authority is checked before any channel
// is touched.
TEST(BotFrame, OnlySafetyAuthoritiesClaimTheWholeSurface) {
  for (const A authority : {A::StrategicMission, A::TacticalCombat, A::EnergyRecovery, A::ProjectileEvasion,
                            A::Countermeasure}) {
    BotExecutorState state;
    BotFrame frame = open_frame(state);
    const auto refused = frame.claim_safety(authority, kYawNone, kTranslationReverse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(message(refused.error()),
              std::string(debug_name(authority)) + " cannot claim the exclusive safety command surface");
  }
  BotExecutorState state;
  BotFrame frame = open_frame(state);
  // The refusal runs on the frame used below. The translation is still free afterwards, which
  // shows that the refused claim took nothing.
  const auto claimed_refusal = frame.claim_safety(A::Countermeasure, kYawNone, kTranslationNone);
  EXPECT_EQ(message(claimed_refusal.error()), "Countermeasure cannot claim the exclusive safety command surface");

  // Fills the yaw, target, primary weapon and cannon with a lower authority, so that the safety
  // claim has something to replace.
  ASSERT_TRUE(frame.claim_weapon(A::TacticalCombat, WeaponClaim{aim(0.1f, 0.2f), kPrimaryHoldPlasma, kYawPositive,
                                                                 1, 9}));
  // LifecycleSafety outranks CollisionRecovery, so this mission action survives the safety claim.
  ASSERT_TRUE(frame.claim_mission(A::LifecycleSafety, MissionAction{3, 1, 0}));
  const auto safety = frame.claim_safety(A::CollisionRecovery, kYawNegative, kTranslationReverse);
  ASSERT_TRUE(safety);
  // Translation and auxiliary were free, so they are claimed; the four channels of TacticalCombat
  // are replaced; the mission action is refused. Unlike a conflict at equal authority, a refusal
  // on one channel does not fail the whole claim.
  EXPECT_EQ(*safety, (std::array{O::Claimed, O::Replaced, O::Replaced, O::Replaced, O::Claimed, O::Refused,
                                 O::Replaced}));
  const BotCommand command = finished(frame);
  EXPECT_EQ(command.translation, kTranslationReverse);
  EXPECT_EQ(command.yaw, kYawNegative);
  EXPECT_FALSE(command.target_designated);
  EXPECT_EQ(command.target_slot, 9);  // the slot byte stays
  // Idle and not Cancel: the hold was replaced before finish(), so the state never retained one
  // that would need cancelling.
  EXPECT_EQ(command.primary_trigger, PrimaryTrigger::Idle);
  EXPECT_EQ(command.auxiliary_value, kAuxiliaryNothing);
  EXPECT_EQ(command.mission_action, (MissionAction{3, 1, 0}));
  EXPECT_EQ(command.cannon.status, kCannonNoAim);
}

// Navigation and weapon silence are one claim: either all four channels are taken or none.
TEST(BotFrame, SuppressionClaimsNavigationAndSilencesTheWeapons) {
  BotExecutorState state;
  BotFrame frame = open_frame(state);
  ASSERT_TRUE(frame.claim_auxiliary(A::StrategicMission, kAuxiliaryCountermeasure, 0));
  // Without steering there is no yaw to compute, but the reverse flag still drives. The
  // countermeasure claimed by the lower authority gives way to nothing.
  ASSERT_TRUE(frame.claim_navigation_with_weapon_suppression(A::ProjectileEvasion, std::nullopt, true));
  BotCommand command = finished(frame);
  EXPECT_EQ(command.translation, kTranslationReverse);
  EXPECT_EQ(command.yaw, kYawNone);
  EXPECT_EQ(command.auxiliary_value, kAuxiliaryNothing);

  // A conflict on its last channel undoes the first three.
  BotFrame second = open_frame(state);
  // Occupies the last channel at the same authority with a different value, so the claim below
  // fails only after its first three channels went through.
  ASSERT_TRUE(second.claim_auxiliary(A::ProjectileEvasion, kAuxiliaryCountermeasure, 0));
  const auto conflict =
      second.claim_navigation_with_weapon_suppression(A::ProjectileEvasion, Steering{0.5f, 0.3f}, false);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(message(conflict.error()), "conflicting Auxiliary commands from equal ProjectileEvasion authority");
  // These channels were free before, so the rollback has to clear the claimed flags as well as the
  // values.
  EXPECT_FALSE(second.channels().translation_held.claimed);
  EXPECT_FALSE(second.channels().yaw_held.claimed);
  EXPECT_FALSE(second.channels().primary_held.claimed);
}

// Every channel has a neutral value when nobody claims it, so finishing an empty frame is valid
// and still uses up a sequence number.
TEST(BotFrame, AnUnclaimedFrameGivesTheNeutralCommand) {
  BotExecutorState state;
  BotFrame frame = open_frame(state);
  const BotCommand command = finished(frame);
  EXPECT_EQ(command.sequence, 1u);
  EXPECT_EQ(command.primary_trigger, PrimaryTrigger::Idle);
  EXPECT_EQ(command.cannon.status, kCannonNoAim);
  EXPECT_EQ(command.mission_action, MissionAction{});
  EXPECT_EQ(command.auxiliary_value, kAuxiliaryNothing);
  EXPECT_EQ(command.translation, kTranslationNone);
  EXPECT_EQ(command.yaw, kYawNone);
  EXPECT_FALSE(command.target_designated);
  // finish() writes the number back; the next frame would start from it and get 2.
  EXPECT_EQ(state.last_sequence, 1u);
}

// The trigger across frames: each row is one frame's primary-weapon claim
// (255: none) and the command and state it leaves.
TEST(BotFrame, TheTriggerStateCarriesFromFrameToFrame) {
  // Marks rows without a claim; the loop tests for it and never passes it to the frame.
  constexpr std::uint8_t kNone = 255;
  struct Frame {
    std::uint8_t primary;
    PrimaryTrigger trigger;
    std::uint32_t serial;  // of the command
    bool retained;
  };
  // The serial is nonzero only on cancels, while the counter in the state runs on, hence 1, 2 and
  // 3. Changing from plasma to shield beam stays one hold. A release ends the hold without a
  // cancel, and suppressing a retained hold cancels it.
  const Frame frames[] = {
      {kPrimaryHoldPlasma, PrimaryTrigger::Hold, 0, true},
      {kPrimaryHoldShieldBeam, PrimaryTrigger::Hold, 0, true},
      {kNone, PrimaryTrigger::Cancel, 1, false},  // hold, hold, nothing: cancelled
      {kNone, PrimaryTrigger::Idle, 0, false},
      {kPrimaryHoldPlasma, PrimaryTrigger::Hold, 0, true},
      {kPrimaryRelease, PrimaryTrigger::Release, 0, false},
      {kPrimaryCancel, PrimaryTrigger::Cancel, 2, false},  // an explicit cancel always counts
      {kPrimaryHoldPlasma, PrimaryTrigger::Hold, 0, true},
      {kPrimarySuppress, PrimaryTrigger::Cancel, 3, false},
  };
  // Shared by all rows, as the retained hold is what links one frame to the next.
  BotExecutorState state;
  std::uint64_t sequence = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE(testing::Message() << "frame " << sequence + 1);
    BotFrame frame = open_frame(state);
    if (f.primary != kNone) {
      WeaponClaim claim;
      claim.primary = f.primary;
      ASSERT_TRUE(frame.claim_weapon(A::TacticalCombat, claim));
    }
    const BotCommand command = finished(frame);
    // Increments the expected number as it compares, which is why the trace above prints sequence
    // + 1.
    EXPECT_EQ(command.sequence, ++sequence);
    EXPECT_EQ(command.primary_trigger, f.trigger);
    EXPECT_EQ(command.cancel_serial, f.serial);
    EXPECT_EQ(state.hold_retained, f.retained);
  }
  // The table holds three cancels, and no other row may advance the counter.
  EXPECT_EQ(state.cancel_serial, 3u);
}

TEST(BotFrame, AReleaseWithoutARetainedHoldFailsAndChangesNothing) {
  // Last sequence 41, cancel serial 7, no retained hold: values other than 0, so an unwanted reset
  // would show as well as an increment.
  BotExecutorState state{41, 7, false};
  BotFrame frame = open_frame(state);
  WeaponClaim release;
  release.primary = kPrimaryRelease;
  // The claim itself succeeds, because the retained hold is only checked in finish().
  ASSERT_TRUE(frame.claim_weapon(A::TacticalCombat, release));
  const auto failed = frame.finish();
  ASSERT_FALSE(failed);
  EXPECT_EQ(message(failed.error()), "primary weapon cannot release without a retained hold");
  EXPECT_EQ(state.last_sequence, 41u);
  EXPECT_EQ(state.cancel_serial, 7u);
  // The next frame reuses the sequence number.
  EXPECT_EQ(open_frame(state).sequence(), 42u);
}

TEST(BotFrame, TheCancelSerialSkipsZeroAndTheSequenceEnds) {
  // A retained hold and no claim make finish() cancel, and the counter is already at its largest
  // value.
  BotExecutorState state{5, std::numeric_limits<std::uint32_t>::max(), true};
  BotFrame frame = open_frame(state);
  const BotCommand command = finished(frame);
  EXPECT_EQ(command.primary_trigger, PrimaryTrigger::Cancel);
  // Adding 1 wraps to 0, which commands without a cancel carry, so the serial moves on to 1.
  EXPECT_EQ(command.cancel_serial, 1u);
  EXPECT_EQ(state.cancel_serial, 1u);

  // No number follows the largest sequence. begin() fails here instead of wrapping, so the error
  // comes before any claim can be made.
  BotExecutorState last{std::numeric_limits<std::uint64_t>::max(), 0, false};
  const auto overflow = BotFrame::begin(last);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(message(overflow.error()), "bot command frame sequence overflow");
}

}  // namespace
}  // namespace bot_frame_test
}  // namespace qorv_simulation_ai
