// The player-control world: remote frames ordered by tick with one-shot
// presses latched between ticks, releases back to the bots, and bot commands
// ordered by sequence with their control mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "qorv_runtime/player_control_world.h"

namespace qorv_runtime {
namespace player_control_test {
namespace {

using qorv_protocol::ControlState;
using qorv_simulation::ControlAxis;
using qorv_simulation::GuidedPayload;
using qorv_simulation::PrimaryWeaponMode;
using qorv_simulation_ai::BotCommand;
using qorv_simulation_ai::PrimaryTrigger;

// Owner and tick are both 64-bit numbers and easy to swap: frame(9, 7, ...) is tick 7 of owner 9.
// The braces fill RemoteControlFrame by position, so this order has to match its fields.
RemoteControlFrame frame(std::uint64_t owner, std::uint64_t tick, const ControlState& controls, std::uint8_t slot = 0) {
  return {owner, tick, controls, slot};
}

// A frame that presses fire and leaves everything else at its default. Combined with another
// frame, the defaults matter, since a neutral axis or a zero pitch does not replace a latched
// value.
ControlState firing(PrimaryWeaponMode mode = PrimaryWeaponMode::Plasma, std::int16_t pitch = 0) {
  ControlState c;
  c.weapon.primary_fire = true;
  c.weapon.primary_weapon = mode;
  c.weapon.cannon_pitch.value = pitch;
  return c;
}

TEST(PlayerControl, SlotsExistForBothTeamsAndStartWithTheBots) {
  // Three players per team make six slots: 0 to 2 carry team bit 0, 3 to 5 carry team bit 1, and
  // slot 6 does not exist. Each player id equals its slot number.
  const AuthoritativePlayerControlWorld world(3);
  for (std::size_t s = 0; s < 6; ++s) {
    ASSERT_TRUE(world.slot(s));
    EXPECT_EQ(world.slot(s)->team_bit, s < 3 ? 0 : 1);
    EXPECT_EQ(world.slot(s)->authority, PlayerControlAuthority::Bot);
    // Set from the start, before a remote owner has been seen, and set again after a release.
    EXPECT_TRUE(world.slot(s)->hand_over);
    EXPECT_FALSE(world.slot(s)->bound);
    EXPECT_EQ(world.roster().slots[s].player_id, s);
  }
  EXPECT_FALSE(world.slot(6));
  EXPECT_EQ(debug_string(PlayerControlAuthority::Bot), "Bot");
  EXPECT_EQ(debug_string(PlayerControlAuthority::Remote), "Remote");
}

// Frames 7 and 8 arrive before one tick, the first pressing fire: the tick
// fires once, with the weapon mode and pitch of the press; the next does not.
TEST(PlayerControl, APressBetweenTwoTicksActsInExactlyOneTick) {
  AuthoritativePlayerControlWorld world(1);
  // The press comes with a weapon mode and a pitch that differ from the defaults, so the checks
  // below can tell whether they came from this frame or from frame 8, which has neither.
  ASSERT_TRUE(world.apply(frame(9, 7, firing(PrimaryWeaponMode::ShieldBeam, 400))));
  ControlState later;
  later.flight.forward = ControlAxis::Positive;
  const auto applied = world.apply(frame(9, 8, later));
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->authority, PlayerControlAuthority::Remote);
  // Frame 8 does not press fire. The press survives because apply() merges the newest frame with
  // what was latched since the last consumption, and returns the slot with that merged result in
  // `effective`.
  EXPECT_TRUE(applied->effective.weapon.primary_fire);
  EXPECT_EQ(applied->effective.weapon.primary_weapon, PrimaryWeaponMode::ShieldBeam);
  EXPECT_EQ(applied->effective.weapon.cannon_pitch.value, 400);
  EXPECT_EQ(applied->effective.flight.forward, ControlAxis::Positive);
  EXPECT_TRUE(world.roster().slots[0].weapons.primary_fire) << "the worlds read the effective controls";

  // Marks the input as used by a tick. The latch is emptied and the effective controls fall back
  // to the newest frame, so forward stays and the press is gone. Without this call the press would
  // stay in the effective controls.
  world.consume_remote_input();
  const auto& slot = *world.slot(0);
  EXPECT_FALSE(slot.effective.weapon.primary_fire);
  EXPECT_EQ(slot.effective.flight.forward, ControlAxis::Positive) << "held controls persist";
  // No marks means that nothing is latched, so the next frame starts from an empty latch.
  EXPECT_EQ(slot.pending.marks, 0);
  // The roster's copy of the weapon controls has to follow the slot, or the worlds that read it
  // would see the press a second time.
  EXPECT_FALSE(world.roster().slots[0].weapons.primary_fire);
}

// The current frame's axis or number wins over a latched one; a rocket press
// from the latch brings its warhead and target player.
TEST(PlayerControl, TheCurrentFrameTakesPrecedenceOverTheLatch) {
  // The second frame sets yaw and fc value again but leaves the pitch at 0 and presses no rocket.
  // So yaw and fc value come from the second frame, and pitch, rocket, warhead and target from the
  // first.
  AuthoritativePlayerControlWorld world(1);
  ControlState first;
  first.flight.yaw = ControlAxis::Negative;
  first.weapon.cannon_pitch.value = -300;
  first.weapon.guided_ordnance = true;
  first.weapon.rocket_warhead = GuidedPayload::Emp;
  first.target_player = 1;
  first.fc_value = 5;
  ASSERT_TRUE(world.apply(frame(1, 1, first)));
  ControlState second;
  second.flight.yaw = ControlAxis::Positive;
  second.fc_value = 6;
  const auto applied = world.apply(frame(1, 2, second));
  ASSERT_TRUE(applied);
  const ControlState& e = applied->effective;
  EXPECT_EQ(e.flight.yaw, ControlAxis::Positive);
  // A pitch of 0 in the newer frame counts as not given, so the latched -300 stays. The same holds
  // for the missing target, which comes along with the latched rocket press.
  EXPECT_EQ(e.weapon.cannon_pitch.value, -300);
  EXPECT_TRUE(e.weapon.guided_ordnance);
  EXPECT_EQ(e.weapon.rocket_warhead, GuidedPayload::Emp);
  EXPECT_EQ(e.target_player, std::optional<std::uint8_t>(1));
  EXPECT_EQ(e.fc_value, 6u);
  // The target is also copied to the roster, as guided_target.
  EXPECT_EQ(world.roster().slots[0].guided_target, std::optional<std::uint8_t>(1));
}

TEST(PlayerControl, InputTicksAreOrderedPerOwner) {
  // Two players per team give slots 0 to 3, so slots 5, 7 and 24 in the rows below lie outside the
  // roster.
  AuthoritativePlayerControlWorld world(2);
  ControlState forward;
  forward.flight.forward = ControlAxis::Positive;
  ASSERT_TRUE(world.apply(frame(4, 10, forward, 1)));
  // Taken after owner 4 has the slot, so that the last check can show the epoch changing with the
  // owner.
  const std::uint32_t epoch = world.roster().slots[1].control_epoch;

  struct Row {
    const char* name;
    ControlInput input;
    // Empty when the input is to be accepted; otherwise the reason expected for the refusal.
    std::optional<PlayerControlRejection> rejection;
  };
  // Differs from the accepted frame in a single axis, which is enough to turn a harmless repeat of
  // tick 10 into a conflict.
  ControlState strafe = forward;
  strafe.flight.strafe = ControlAxis::Negative;
  const Row rows[] = {
      {"the same tick and controls: a duplicate", frame(4, 10, forward, 1), std::nullopt},
      {"the same tick, another axis", frame(4, 10, strafe, 1), PlayerControlRejection::ReplayConflict},
      {"an older tick", frame(4, 9, forward, 1), PlayerControlRejection::StaleTick},
      {"slot 5 of a 2-per-team roster", frame(4, 11, forward, 5), PlayerControlRejection::OutsideRoster},
      {"slot 24", frame(4, 11, forward, 24), PlayerControlRejection::OutsideRoster},
      {"release of slot 7", ControlRelease{7}, PlayerControlRejection::OutsideRoster},
  };
  for (const Row& row : rows) {
    // The whole state is copied and compared after the call. Neither a refused input nor an
    // accepted duplicate may change it, so each row starts from the same slot, at tick 10 of owner
    // 4.
    const PlayerControlState before = *world.slot(1);
    const auto result = world.apply(row.input);
    if (row.rejection) {
      ASSERT_FALSE(result) << row.name;
      EXPECT_EQ(result.error(), *row.rejection) << row.name;
    } else {
      EXPECT_TRUE(result) << row.name;
    }
    EXPECT_EQ(*world.slot(1), before) << row.name << ": the slot is unchanged";
  }
  EXPECT_EQ(message(PlayerControlRejection::StaleTick), "player control input tick is stale");
  EXPECT_EQ(message(PlayerControlRejection::ReplayConflict), "player control replays one tick with different controls");
  EXPECT_EQ(message(PlayerControlRejection::OutsideRoster),
            "player control targets a ship outside the admitted roster");
  EXPECT_EQ(message(PlayerControlRejection::Unavailable), "authoritative player-control world is unavailable");

  // A new owner is accepted whatever its tick, with a fresh latch and epoch.
  const auto taken = world.apply(frame(5, 3, firing(), 1));
  // Tick 3 is below the 10 already reached, but that count belonged to owner 4. With a new owner
  // the tick order starts afresh and the old owner's forward axis does not carry over.
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->remote_owner, 5u);
  EXPECT_EQ(taken->last_input_tick, 3u);
  EXPECT_EQ(taken->effective.flight.forward, ControlAxis::Neutral) << "the old owner's latch is gone";
  EXPECT_NE(world.roster().slots[1].control_epoch, epoch);
}

TEST(PlayerControl, AReleaseHandsTheSlotBackAndAdvancesItsFcValue) {
  AuthoritativePlayerControlWorld world(1);
  ControlState c = firing();
  // The value 2^31 - 1 is chosen for its wrap: the release advances it to 1 instead of 2^31.
  c.fc_value = 0x7FFFFFFF;
  ASSERT_TRUE(world.apply(frame(3, 2, c, 1)));
  const auto released = world.apply(ControlRelease{1});
  ASSERT_TRUE(released);
  EXPECT_EQ(released->authority, PlayerControlAuthority::Bot);
  // An owner of 0 stands for no remote owner.
  EXPECT_EQ(released->remote_owner, 0u);
  EXPECT_FALSE(released->effective.weapon.primary_fire);
  EXPECT_EQ(released->effective.fc_value, 1u);
  // The new value is stored in `base` as well as in the effective controls.
  EXPECT_EQ(world.slot(1)->base.fc_value, 1u);
  EXPECT_TRUE(world.slot(1)->hand_over);
  EXPECT_EQ(*world.apply(ControlRelease{1}), *released) << "releasing a bot slot changes nothing";

  // The fc value's advance: 2^31 - 1 and 2^32 - 1 wrap to 1.
  EXPECT_EQ(advance_fc_value(0), 1u);
  EXPECT_EQ(advance_fc_value(41), 42u);
  EXPECT_EQ(advance_fc_value(0x7FFFFFFFu), 1u);
  // The upper half counts on normally from 2^31. Just two inputs are diverted: 0x7FFFFFFF, which
  // would give 0x80000000, and 0xFFFFFFFF, which would give 0. Both yield 1.
  EXPECT_EQ(advance_fc_value(0x80000000u), 0x80000001u);
  EXPECT_EQ(advance_fc_value(0xFFFFFFFFu), 1u);
}

// Fields other than the sequence keep their defaults, so a test sets what it wants to see mapped.
// A fresh slot expects sequence 1.
BotCommand bot_command(std::uint64_t sequence) {
  BotCommand command;
  command.sequence = sequence;
  return command;
}

TEST(PlayerControl, BotCommandsAreOrderedAndRefuseRemoteSlots) {
  AuthoritativePlayerControlWorld world(1);
  // The last argument is the deployable proposal, and an empty optional means there is none. An
  // accepted command moves the expected sequence on by one, so sending 1 again is refused with
  // "expected 2".
  ASSERT_TRUE(world.apply_bot_command_with_deployable(0, bot_command(1), std::nullopt));
  const auto repeated = world.apply_bot_command_with_deployable(0, bot_command(1), std::nullopt);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(message(repeated.error()), "bot command frame 1 is out of order; expected 2");
  // One player per team gives slots 0 and 1, so slot 3 holds no ship.
  EXPECT_EQ(message(world.apply_bot_command_with_deployable(3, bot_command(1), std::nullopt).error()),
            "bot command targets no admitted ship");

  ASSERT_TRUE(world.apply(frame(8, 1, ControlState{})));
  // Sequence 2 is the one the bot would send next, so the order is not at fault here: the command
  // is refused because a remote owner holds the slot.
  EXPECT_EQ(message(world.apply_bot_command_with_deployable(0, bot_command(2), std::nullopt).error()),
            "bot command targets a remote-owned ship");
  ASSERT_TRUE(world.apply(ControlRelease{0}));
  EXPECT_TRUE(world.apply_bot_command_with_deployable(0, bot_command(1), std::nullopt))
      << "after a release the bot starts again at 1";

  // Built by hand, because these two kinds are checked for their text and not provoked through the
  // world.
  BotCommandApplyError error{BotCommandApplyError::Kind::SequenceExhausted};
  EXPECT_EQ(message(error), "bot command sequence is exhausted");
  error.kind = BotCommandApplyError::Kind::WorldUnavailable;
  EXPECT_EQ(message(error), "bot command world is unavailable");
}

// Each command field through to the slot's controls.
TEST(PlayerControl, ABotCommandBecomesControls) {
  namespace ai = qorv_simulation_ai;
  // `command` edits an otherwise blank command and `expect` judges the controls that come out of
  // it.
  struct Row {
    const char* name;
    std::function<void(BotCommand&)> command;
    std::function<bool(const ControlState&)> expect;
  };
  const auto pitch = [](float command) {
    // Captures the value and not a reference: the inner lambda is stored in a row and runs after
    // the outer call, whose parameter is gone by then.
    return [command](BotCommand& c) {
      // The status has to be set for the pitch to count. The row "pitch without an aim" gives a
      // command of 0.5 without it and gets 0.
      c.cannon.status = ai::kCannonTracking;
      c.cannon.command = command;
    };
  };
  // The pitch is limited to -1..1, multiplied by 1,000 and cut toward zero: 1.5 gives 1000, 0.4567
  // gives 456 and -0.4567 gives -456. NaN gives 0.
  const Row rows[] = {
      {"pitch 1.5", pitch(1.5f), [](const ControlState& c) { return c.weapon.cannon_pitch.value == 1000; }},
      {"pitch -2", pitch(-2.0f), [](const ControlState& c) { return c.weapon.cannon_pitch.value == -1000; }},
      {"pitch 0.4567", pitch(0.4567f), [](const ControlState& c) { return c.weapon.cannon_pitch.value == 456; }},
      {"pitch -0.4567", pitch(-0.4567f), [](const ControlState& c) { return c.weapon.cannon_pitch.value == -456; }},
      {"pitch NaN", pitch(std::nanf("")), [](const ControlState& c) { return c.weapon.cannon_pitch.value == 0; }},
      {"pitch without an aim", [](BotCommand& c) { c.cannon.command = 0.5f; },
       [](const ControlState& c) { return c.weapon.cannon_pitch.value == 0; }},
      {"hold the beam",
       [](BotCommand& c) {
         // The trigger and the weapon mode are separate fields, and mode 1 selects the shield
         // beam.
         c.primary_trigger = PrimaryTrigger::Hold;
         c.primary_weapon_mode = 1;
       },
       [](const ControlState& c) {
         return c.weapon.primary_fire && c.weapon.primary_weapon == PrimaryWeaponMode::ShieldBeam;
       }},
      {"cancel advances the fc value", [](BotCommand& c) { c.primary_trigger = PrimaryTrigger::Cancel; },
       [](const ControlState& c) { return !c.weapon.primary_fire && c.fc_value == 1; }},
      {"forward with boost", [](BotCommand& c) { c.translation = ai::kTranslationBoost; },
       [](const ControlState& c) { return c.flight.forward == ControlAxis::Positive && c.flight.boost; }},
      {"reverse", [](BotCommand& c) { c.translation = ai::kTranslationReverse; },
       [](const ControlState& c) { return c.flight.forward == ControlAxis::Negative && !c.flight.boost; }},
      {"strafe -1", [](BotCommand& c) { c.translation = ai::kTranslationStrafeNegative; },
       [](const ControlState& c) { return c.flight.strafe == ControlAxis::Negative; }},
      {"strafe +1", [](BotCommand& c) { c.translation = ai::kTranslationStrafePositive; },
       [](const ControlState& c) { return c.flight.strafe == ControlAxis::Positive; }},
      {"yaw code 0", [](BotCommand& c) { c.yaw = ai::kYawNegative; },
       [](const ControlState& c) { return c.flight.yaw == ControlAxis::Negative; }},
      {"yaw code 2", [](BotCommand& c) { c.yaw = ai::kYawPositive; },
       [](const ControlState& c) { return c.flight.yaw == ControlAxis::Positive; }},
      {"an EMP rocket at slot 1",
       [](BotCommand& c) {
         // The auxiliary value picks the action, here a rocket with the EMP warhead, and the
         // argument names the target slot. Both fields are 1 in this row but mean different
         // things.
         c.auxiliary_value = 1;
         c.auxiliary_argument = 1;
       },
       [](const ControlState& c) {
         return c.weapon.guided_ordnance && c.weapon.rocket_warhead == GuidedPayload::Emp && c.target_player == 1;
       }},
      {"a flare", [](BotCommand& c) { c.auxiliary_value = ai::kAuxiliaryCountermeasure; },
       [](const ControlState& c) { return c.weapon.countermeasure && !c.weapon.guided_ordnance; }},
      {"a designated target",
       [](BotCommand& c) {
         // A designation sets the target player alone; without an auxiliary action no rocket is
         // launched.
         c.target_designated = true;
         c.target_slot = 1;
       },
       [](const ControlState& c) { return c.target_player == 1 && !c.weapon.guided_ordnance; }},
      {"deploy power node", [](BotCommand& c) { c.mission_action.kind = 1; },
       [](const ControlState& c) { return c.deploy_power_node && !c.capture_hangar; }},
      {"capture hangar", [](BotCommand& c) { c.mission_action.kind = 2; },
       [](const ControlState& c) { return c.capture_hangar && !c.deploy_power_node; }},
  };
  for (const Row& row : rows) {
    // A new world for each row, because the weapon mode, the fc value and the sequence carry over
    // between commands. It also makes sequence 1 the expected one each time.
    AuthoritativePlayerControlWorld world(1);
    BotCommand command = bot_command(1);
    row.command(command);
    const auto applied = world.apply_bot_command_with_deployable(0, command, std::nullopt);
    ASSERT_TRUE(applied) << row.name;
    EXPECT_TRUE(row.expect(applied->controls)) << row.name;
    // The returned controls, the effective ones and the base must be the same: a bot command goes
    // straight into the slot.
    EXPECT_EQ(world.slot(0)->effective, applied->controls) << row.name;
    EXPECT_EQ(world.slot(0)->base, applied->controls) << row.name;
  }
}

TEST(PlayerControl, BotTargetsMustAgreeAndSelectionsCarryOver) {
  AuthoritativePlayerControlWorld world(1);
  BotCommand command = bot_command(1);
  // The auxiliary action names slot 1 while the designation names slot 0. The controls have a
  // single target player, so the command is refused and neither one wins.
  command.auxiliary_value = 0;
  command.auxiliary_argument = 1;
  command.target_designated = true;
  command.target_slot = 0;
  const auto conflict = world.apply_bot_command_with_deployable(0, command, std::nullopt);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(message(conflict.error()), "bot primary target 0 conflicts with auxiliary target 1");
  // The refused command did not use up its number, which is why the next one can be sent as 1
  // again.
  EXPECT_EQ(world.slot(0)->bot_command_sequence, 0u);

  // The beam chosen with a hold stays the weapon mode of later commands;
  // the deployable request comes from the proposal.
  command = bot_command(1);
  command.primary_trigger = PrimaryTrigger::Hold;
  command.primary_weapon_mode = 1;
  ASSERT_TRUE(world.apply_bot_command_with_deployable(0, command, std::nullopt));
  qorv_protocol::DeployableRequest proposal;
  proposal.action.kind = qorv_simulation::DeployableControlAction::Kind::Place;
  proposal.revision = 4;
  // This command has neither a trigger nor a weapon mode. It therefore does not fire, and the
  // shield beam seen below comes from command 1.
  const auto next = world.apply_bot_command_with_deployable(0, bot_command(2), proposal);
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->controls.weapon.primary_fire);
  EXPECT_EQ(next->controls.weapon.primary_weapon, PrimaryWeaponMode::ShieldBeam);
  // The proposal reaches the controls whole, its revision included.
  EXPECT_EQ(next->controls.deployable_request, proposal);
  EXPECT_EQ(next->sequence, 2u);
}

}  // namespace
}  // namespace player_control_test
}  // namespace qorv_runtime
