// Pilot routing and the control record: real input runtimes driven by key
// and pad frames, routed and applied the way the client core does each frame.
#include <gtest/gtest.h>

#include "input_frames.h"
#include "qorv_player_input/pilot.h"

namespace pilot_test {
namespace {

using namespace qorv_player_input;
using qorv_player_input::testing::button;
using qorv_player_input::testing::Frame;
using qorv_simulation::ControlAxis;
using qorv_simulation::GuidedPayload;
using qorv_simulation::PrimaryWeaponMode;

// One client's input chain: runtime, router and control owner.
struct Pilot {
  InputRuntime runtime;
  PilotInputRouter router;
  PilotControlOwner owner;
  // The last routing result is kept beside the owner's record, so a test can look at what the
  // router decided and at what was applied.
  RoutedPilotInput routed;

  // The order matters: the router reads edges and levels from the updated runtime, and the owner
  // applies what was just routed. Routing before the update would act on the previous frame.
  PilotControlResult frame(const qorv_host_api::HostInputSnapshot& snapshot, std::uint8_t block = kNotBlocked) {
    runtime.update(snapshot);
    routed = router.route(runtime, block);
    return owner.apply(routed);
  }
  // std::get throws if the last frame was blocked, so a test that expects controls fails here
  // instead of reading stale values.
  const PilotControls& controls() const { return std::get<PilotControls>(routed); }
  // Gives false for an unblocked frame as well as for a block with another reason.
  bool blocked_with(std::uint8_t reason) const {
    const auto* b = std::get_if<PilotBlocked>(&routed);
    return b && b->reason == reason;
  }
};

constexpr std::uint32_t kW = 87, kS = 83, kSpace = 32, kX = 88, kE = 69, kQ = 81, kI = 73, kK = 75;

TEST(PilotRouting, KeysBecomeFlightAxesAndWeaponFlags) {
  Pilot p;
  // An empty frame comes first, so the keys of the next frame go from up to down.
  p.frame(Frame());
  PilotControlResult r = p.frame(Frame().keys({kW, 68, 262, 265, 66, kSpace, 82, 67, 80}));
  EXPECT_EQ(r.block_reason, kNotBlocked);
  EXPECT_EQ(r.record.flight.forward, ControlAxis::Positive);
  EXPECT_EQ(r.record.flight.strafe, ControlAxis::Positive);
  EXPECT_EQ(r.record.flight.yaw, ControlAxis::Positive);
  EXPECT_TRUE(r.record.flight.vertical_thrust);
  EXPECT_TRUE(r.record.flight.boost);
  EXPECT_TRUE(r.record.weapon.primary_fire);
  EXPECT_TRUE(r.record.weapon.guided_ordnance);
  EXPECT_TRUE(r.record.weapon.countermeasure);
  EXPECT_TRUE(r.record.deploy_power_node);
  // Opposite keys cancel.
  r = p.frame(Frame().keys({kW, kS, 65}));
  EXPECT_EQ(r.record.flight.forward, ControlAxis::Neutral);
  EXPECT_EQ(r.record.flight.strafe, ControlAxis::Negative);
  // Space is no longer among the keys, and the record follows the current frame instead of keeping
  // the earlier shot.
  EXPECT_FALSE(r.record.weapon.primary_fire);
}

TEST(PilotRouting, CannonPitchIsTheOnlyAnalogValue) {
  Pilot p;
  p.frame(Frame());
  // A held key counts as full deflection, which is 1000 in the record. Both keys together cancel
  // to 0.
  EXPECT_EQ(p.frame(Frame().keys({kI})).record.weapon.cannon_pitch.value, 1000);
  EXPECT_EQ(p.frame(Frame().keys({kI, kK})).record.weapon.cannon_pitch.value, 0);
  // Right stick Y at +0.61 with dead zone 0.22: AimCannonDown 0.5.
  std::array<float, 6> axes{};
  axes[3] = 0.61f;
  // The range beyond the dead zone is stretched to a full unit: (0.61 - 0.22) / (1 - 0.22) = 0.5.
  // Downward pitch is negative, which gives -500 at the default sensitivity of 1.
  EXPECT_EQ(p.frame(Frame().pad("Pad", "pad-1", axes)).record.weapon.cannon_pitch.value, -500);
  axes[3] = 0.3f;  // below the held threshold, still aims
  const auto r = p.frame(Frame().pad("Pad", "pad-1", axes));
  // The same scaling gives about -103 for 0.3. The bounds are loose, and demand a small downward
  // value that is neither zero nor full deflection.
  EXPECT_LT(r.record.weapon.cannon_pitch.value, 0);
  EXPECT_GT(r.record.weapon.cannon_pitch.value, -420);
}

TEST(PilotRouting, TriggersFireOnceOnTheirPressedEdge) {
  Pilot p;
  p.frame(Frame());
  PilotControlResult r = p.frame(Frame().keys({kX, kE, kQ, 70, 71}));
  EXPECT_EQ(r.record.weapon.primary_weapon, PrimaryWeaponMode::ShieldBeam);
  EXPECT_EQ(r.record.weapon.rocket_warhead, GuidedPayload::Emp);
  EXPECT_EQ(r.triggers, kTriggerAcquireTarget | kTriggerDesignateTower | kTriggerDeployableRequest);
  // The same keys stay down. The toggles must not flip back and the trigger bits must be gone, or
  // a held key would switch weapons on each frame.
  r = p.frame(Frame().keys({kX, kE, kQ, 70, 71}));
  EXPECT_EQ(r.record.weapon.primary_weapon, PrimaryWeaponMode::ShieldBeam);
  EXPECT_EQ(r.triggers, 0);
  // Releasing the keys lets the next frame count as a new press. Both selections have two values
  // in turn, so the second press returns to Plasma and Kinetic.
  p.frame(Frame());
  r = p.frame(Frame().keys({kX, kE}));
  EXPECT_EQ(r.record.weapon.primary_weapon, PrimaryWeaponMode::Plasma);
  EXPECT_EQ(r.record.weapon.rocket_warhead, GuidedPayload::Kinetic);
}

TEST(PilotRouting, AfterABlockTheControlsMustBeReleased) {
  Pilot p;
  p.frame(Frame());
  const PilotControlResult blocked = p.frame(Frame().keys({kW, kSpace}), 3);
  EXPECT_EQ(blocked.block_reason, 3);
  EXPECT_EQ(blocked.triggers, 0);
  EXPECT_TRUE(p.blocked_with(3));
  // The block itself is over, but the keys held through it must not act, so the router goes on
  // blocking with its own reason.
  p.frame(Frame().keys({kW, kSpace}));
  EXPECT_TRUE(p.blocked_with(kAwaitingRelease));
  // Releasing just one of the two keys is not enough. The empty frame after it ends the wait, and
  // a fresh press of W then counts.
  p.frame(Frame().keys({kW}));
  EXPECT_TRUE(p.blocked_with(kAwaitingRelease));
  p.frame(Frame());
  EXPECT_FALSE(p.controls().forward);
  p.frame(Frame().keys({kW}));
  EXPECT_EQ(p.controls().forward, 1);

  // After reasons 1 and 2 flight keys may stay held; other pilot keys may not.
  for (const std::uint8_t reason : {std::uint8_t{1}, std::uint8_t{2}}) {
    // Each case gets its own Pilot, because the router remembers a pending release from one frame
    // to the next.
    Pilot lenient;
    lenient.frame(Frame());
    lenient.frame(Frame().keys({kW}), reason);
    lenient.frame(Frame().keys({kW}));
    EXPECT_EQ(lenient.controls().forward, 1) << int(reason);
    Pilot strict;
    strict.frame(Frame());
    strict.frame(Frame().keys({kW, kSpace}), reason);
    strict.frame(Frame().keys({kW, kSpace}));
    EXPECT_TRUE(strict.blocked_with(kAwaitingRelease)) << int(reason);
    // The leniency is used up by the first check.
    strict.frame(Frame().keys({kW}));
    EXPECT_TRUE(strict.blocked_with(kAwaitingRelease)) << int(reason);
  }
  // Interface keys are no pilot actions: Enter held through the close is fine.
  Pilot menu;
  menu.frame(Frame());
  menu.frame(Frame().keys({257}), 4);
  menu.frame(Frame().keys({257}));
  EXPECT_TRUE(std::holds_alternative<PilotControls>(menu.routed));
}

TEST(PilotRouting, FireTakenAwayIsReportedOnceAndCounted) {
  Pilot p;
  p.frame(Frame());
  // The pad first appears with axis 5, the default for primary fire, already at full. No frame has
  // shown it at rest, so the pull is withheld as taken away and the count goes from 0 to 1.
  p.frame(Frame().pad("Pad", "pad-1", {0, 0, 0, 0, 0, 1.0f}));
  EXPECT_EQ(p.controls().fire, kFireTakenAway);
  EXPECT_EQ(p.owner.record.fc_value, 1u);
  // The pull is still held, so it is now plain idle and the count must not rise with each frame.
  p.frame(Frame().pad("Pad", "pad-1", {0, 0, 0, 0, 0, 1.0f}));
  EXPECT_EQ(p.controls().fire, kFireIdle);
  EXPECT_EQ(p.owner.record.fc_value, 1u);
  // A frame with the pad at rest re-arms the trigger, and the next pull fires normally.
  p.frame(Frame().pad("Pad", "pad-1"));
  p.frame(Frame().pad("Pad", "pad-1", {0, 0, 0, 0, 0, 1.0f}));
  EXPECT_EQ(p.controls().fire, kFireHeld);
  EXPECT_TRUE(p.owner.record.weapon.primary_fire);
}

TEST(PilotControlOwner, ABlockClearsTheRecordButKeepsTheSelections) {
  Pilot p;
  p.frame(Frame());
  p.frame(Frame().keys({kX, kE, kSpace, kW}));
  // The target is set on the record by hand, because no key in these frames selects a player.
  p.owner.record.target_player = 4;
  ASSERT_TRUE(p.owner.record.weapon.primary_fire);
  // The record held fire when the block arrived, so this counts as one interruption. The continued
  // press of Space has no effect on the cleared record.
  const PilotControlResult r = p.frame(Frame().keys({kSpace}), 2);
  EXPECT_EQ(r.block_reason, 2);
  EXPECT_EQ(r.record.fc_value, 1u);
  EXPECT_FALSE(r.record.weapon.primary_fire);
  EXPECT_EQ(r.record.flight.forward, ControlAxis::Neutral);
  EXPECT_FALSE(r.record.target_player);
  EXPECT_EQ(r.record.weapon.primary_weapon, PrimaryWeaponMode::ShieldBeam);
  EXPECT_EQ(r.record.weapon.rocket_warhead, GuidedPayload::Emp);
  // Blocked again without fire: the count stays.
  EXPECT_EQ(p.frame(Frame(), 2).record.fc_value, 1u);
}

TEST(PilotControlOwner, TheInterruptionCountNeverReturnsToZero) {
  struct Row {
    std::uint32_t before;
    std::uint32_t after;
  };
  // A successor whose low 31 bits are all zero is replaced by 1: that happens after 0x7FFFFFFF and
  // after 0xFFFFFFFF. The top bit is not masked off, as 0x80000000 goes on to 0x80000001.
  for (const Row row : {Row{0, 1}, Row{1, 2}, Row{0x7FFFFFFEu, 0x7FFFFFFFu}, Row{0x7FFFFFFFu, 1},
                        Row{0xFFFFFFFFu, 1}, Row{0x80000000u, 0x80000001u}}) {
    EXPECT_EQ(next_fire_interruption(row.before), row.after) << row.before;
  }
}

}  // namespace

}  // namespace pilot_test
