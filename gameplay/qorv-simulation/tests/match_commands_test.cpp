// Sequenced commands: every rejection text from a real command, the sequence
// rules, registration on staging pads, construction, captures, guided-launch
// cancel and commit, and tactical designations.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "match_builders.h"
#include "qorv_simulation/power_grid_match.h"

namespace qorv_simulation {
namespace match_commands_test {
namespace {

using namespace test_support;

MatchCommand destroy(std::string_view actor, Team team) {
  return MatchCommand{.actor = actor, .kind = MatchCommandKind::DestroyShip, .team = team};
}

MatchCommand spend(std::string_view actor, Team team, std::uint32_t amount) {
  // Row InsufficientEnergy spends 100001, one more than the 100000 a ship starts with.
  return MatchCommand{.actor = actor, .kind = MatchCommandKind::SpendEnergy, .amount = amount, .team = team};
}

// a1 and a2 of team A near relay socket 1 (100, 0), b1 of team B mid-field.
PowerGridMatch base_match(std::uint64_t fleet = 24) {
  // The three registrations use up sequences 1 to 3, which is why the tests below expect 4 next.
  // They also fix the handles: a1 is 0, a2 is 1 and b1 is 2. With a fleet of 1 just a1 fits, so
  // the other two are left out instead of being refused.
  PowerGridMatch match = new_match(pad_grid(), kDefaultMatchRules, fleet);
  if (!apply(match, register_ship("a1", Team::A, {80, 30}))) ADD_FAILURE();
  if (fleet > 1) {
    if (!apply(match, register_ship("a2", Team::A, {80, -30}))) ADD_FAILURE();
    if (!apply(match, register_ship("b1", Team::B, {500, 0}))) ADD_FAILURE();
  }
  return match;
}

// Folds both outcomes into one string, with "ok " in front of a success, so a single comparison
// checks whether a command passed and what it returned.
std::string text(const std::expected<MatchCommandOutcome, MatchCommandRejection>& result) {
  return result ? "ok " + debug_string(*result) : message(result.error());
}

TEST(MatchCommands, EveryRejectionHasItsText) {
  struct Row {
    MatchCommandRejectionKind kind;
    // Runs any preparing commands and returns the result of the last one. The preparing results
    // are not checked here, so a broken preparation shows up as a wrong kind or text in the last
    // result.
    std::function<std::expected<MatchCommandOutcome, MatchCommandRejection>(PowerGridMatch&)> refused;
    std::string expected;
    // Lets a row shrink the fleet. The full-fleet row sets 1, which a1 already fills.
    std::uint64_t fleet = 24;
  };
  const Row rows[] = {
      {MatchCommandRejectionKind::OutOfOrder,
       [](PowerGridMatch& m) {
         MatchCommand c = move_ship("a1", Team::A, {0, 0});
         c.sequence = 7;
         // Calls the match's own apply so that the sequence set by hand, 7, is what the match sees
         // where 4 is due.
         return m.apply(c);
       },
       "power-grid command sequence must be 4"},
      {MatchCommandRejectionKind::MatchComplete,
       [](PowerGridMatch& m) {
         // 9000 ticks play the match to its end, after which even a valid move is refused.
         run_ticks(m, 9000);
         return apply(m, move_ship("a1", Team::A, {0, 0}));
       },
       "power-grid match is complete"},
      {MatchCommandRejectionKind::ActorMissing, [](PowerGridMatch& m) { return apply(m, move_ship("ghost", Team::A, {0, 0})); },
       "power-grid actor is missing"},
      {MatchCommandRejectionKind::ActorTeamMismatch,
       [](PowerGridMatch& m) { return apply(m, move_ship("a1", Team::B, {0, 0})); },
       "power-grid actor belongs to another team"},
      {MatchCommandRejectionKind::ActorInactive,
       [](PowerGridMatch& m) {
         // A destroyed ship stays in the fleet, so its next command is refused as inactive and not
         // as missing.
         apply(m, destroy("a1", Team::A));
         return apply(m, move_ship("a1", Team::A, {0, 0}));
       },
       "power-grid actor is inactive"},
      {MatchCommandRejectionKind::FleetCapacityReached,
       [](PowerGridMatch& m) { return apply(m, register_ship("a2", Team::A, {300, 300})); }, "power-grid fleet is full",
       1},
      {MatchCommandRejectionKind::TargetInvalid, [](PowerGridMatch& m) { return apply(m, build("a1", Team::A, 99)); },
       "power-grid target is invalid"},
      {MatchCommandRejectionKind::TargetOccupied,
       [](PowerGridMatch& m) {
         apply(m, build("a1", Team::A, 1));
         return apply(m, build("a2", Team::A, 1));
       },
       "power-grid target is occupied"},
      {MatchCommandRejectionKind::TargetCoolingDown,
       [](PowerGridMatch& m) {
         apply(m, build("a1", Team::A, 1));
         // The relay takes 90 ticks to build and has 2500 health, so the hit that follows destroys
         // the finished structure. The socket is then empty but cooling down, a different refusal
         // from an occupied one.
         run_ticks(m, 90);
         apply(m, damage_socket("b1", Team::B, 1, 2500));
         return apply(m, build("a2", Team::A, 1));
       },
       "power-grid target is cooling down"},
      {MatchCommandRejectionKind::StructureIncompatible,
       [](PowerGridMatch& m) { return apply(m, build("a1", Team::A, 1, PowerGridStructureKind::PowerCore)); },
       "power-grid structure is incompatible with the target"},
      {MatchCommandRejectionKind::OutOfRange, [](PowerGridMatch& m) { return apply(m, build("a1", Team::A, 4)); },
       "power-grid target is out of range"},
      {MatchCommandRejectionKind::OutOfConstructionReach,
       [](PowerGridMatch& m) {
         // The move brings a1 close enough to socket 3 for the range check to pass, so the missing
         // powered reach is what refuses the build.
         apply(m, move_ship("a1", Team::A, {180, 30}));
         return apply(m, build("a1", Team::A, 3));
       },
       "power-grid target is outside powered construction reach"},
      {MatchCommandRejectionKind::DeploymentBayBlocked,
       [](PowerGridMatch& m) {
         // (103, -3) is about 4.2 units from socket 1 at (100, 0). A ship of the builder's own
         // team blocks the bay too.
         apply(m, move_ship("a2", Team::A, {103, -3}));
         return apply(m, build("a1", Team::A, 1));
       },
       "power-grid deployment bay is blocked"},
      {MatchCommandRejectionKind::InsufficientEnergy, [](PowerGridMatch& m) { return apply(m, spend("a1", Team::A, 100001)); },
       "power-grid actor has insufficient energy"},
      {MatchCommandRejectionKind::FriendlyTarget,
       [](PowerGridMatch& m) { return apply(m, damage_hangar("a1", Team::A, 0, 100)); }, "power-grid target is friendly"},
      {MatchCommandRejectionKind::HangarProtected,
       [](PowerGridMatch& m) { return apply(m, damage_hangar("a1", Team::A, 1, 100)); }, "power-grid hangar is protected"},
      {MatchCommandRejectionKind::HangarOperational,
       [](PowerGridMatch& m) { return apply(m, hangar_command(MatchCommandKind::StartCapture, "a1", Team::A, 1)); },
       "power-grid hangar is operational"},
      {MatchCommandRejectionKind::CaptureTeamInvalid,
       [](PowerGridMatch& m) { return apply(m, hangar_command(MatchCommandKind::StartCapture, "a1", Team::A, 0)); },
       "power-grid capture team is invalid"},
      {MatchCommandRejectionKind::InvariantViolation,
       [](PowerGridMatch& m) {
         MatchCommand c = move_ship("a1", Team::A, {0, 0});
         // The cast gives a value that names no command kind. The match has to answer with a
         // rejection instead of falling through its dispatch.
         c.kind = static_cast<MatchCommandKind>(9);  // no such kind
         return apply(m, c);
       },
       "power-grid match invariant was violated"},
  };
  // Together with the index check below, this ties the table to the enumeration: there is one row
  // per kind, in the order of the values. A new kind needs a new row at the matching place.
  ASSERT_EQ(std::size(rows), kMatchCommandRejectionKinds);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(static_cast<std::size_t>(row.kind), i);
    // A fresh match for each row keeps one row's preparation from reaching the next.
    PowerGridMatch match = base_match(row.fleet);
    const auto result = row.refused(match);
    ASSERT_FALSE(result) << row.expected << ": " << text(result);
    EXPECT_EQ(result.error().kind, row.kind) << row.expected;
    EXPECT_EQ(message(result.error()), row.expected);
  }
}

TEST(MatchCommands, ARefusedCommandSpendsItsSequence) {
  PowerGridMatch match = base_match();
  ASSERT_EQ(match.last_sequence(), 3u);
  // The ghost's move changes no ship but still uses up sequence 4, so the three moves that follow
  // take 5, 6 and 7.
  ASSERT_FALSE(apply(match, move_ship("ghost", Team::A, {0, 0})));
  EXPECT_EQ(match.last_sequence(), 4u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(apply(match, move_ship("a1", Team::A, {i, 0})));
  EXPECT_EQ(match.last_sequence(), 7u);

  MatchCommand again = move_ship("a1", Team::A, {9, 9});
  // 7 is the last sequence already spent, so sending it again stands for a repeated command. The
  // rejection carries the sequence the match wants, 7 + 1 = 8.
  again.sequence = 7;
  const auto repeated = match.apply(again);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), (MatchCommandRejection{MatchCommandRejectionKind::OutOfOrder, 8}));
  EXPECT_EQ(message(repeated.error()), "power-grid command sequence must be 8");
  EXPECT_EQ(match.last_sequence(), 7u) << "an out-of-order command spends nothing";
  // The last accepted move was to (2, 0). Finding a1 there shows that the repeated command did not
  // move it to (9, 9).
  EXPECT_EQ(match.fleet().ship("a1")->position, (PlanarPosition{2, 0}));
}

TEST(MatchCommands, RegistrationChoosesAStagingPad) {
  PowerGridMatch match = new_match();
  const auto first = apply(match, register_ship("a1", Team::A, {-50, 0}));  // exactly pad 1
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<ShipRegistered>(*first), (ShipRegistered{Registration::Added, 0, true}));
  EXPECT_EQ(match.fleet().ship("a1")->position, (PlanarPosition{-50, 0}));
  EXPECT_EQ(match.pad_cursors()[0], 0u) << "an exact pad leaves the rotation alone";

  // The requested point lies in an occupied bay, so the rotation picks the pad: cursor 0 gives
  // (-50, -40) and moves on to 1. The home position keeps the point that was asked for, not the
  // pad.
  ASSERT_TRUE(apply(match, register_ship("a2", Team::A, {-40, 5})));  // in pad 1's bay, which a1 blocks
  EXPECT_EQ(match.fleet().ship("a2")->position, (PlanarPosition{-50, -40}));
  EXPECT_EQ(match.fleet().ship("a2")->home_position, (PlanarPosition{-40, 5}));
  EXPECT_EQ(match.pad_cursors()[0], 1u);

  // The cursor stands at 1, whose pad a1 holds, so the search goes on to (-50, 40) and the cursor
  // wraps round to 0.
  ASSERT_TRUE(apply(match, register_ship("a3", Team::A, {-50, 0})));  // pad 1 blocked: next in rotation
  EXPECT_EQ(match.fleet().ship("a3")->position, (PlanarPosition{-50, 40}));
  EXPECT_EQ(match.pad_cursors()[0], 0u);

  // With three ships on the three pads, a4 has nowhere to go. It is still registered, with handle
  // 3, but starts inactive, so callers must read the last field as well as the success.
  const auto fourth = apply(match, register_ship("a4", Team::A, {-50, 40}));
  ASSERT_TRUE(fourth);
  EXPECT_EQ(std::get<ShipRegistered>(*fourth), (ShipRegistered{Registration::Added, 3, false}));
  EXPECT_FALSE(match.fleet().ship("a4")->active);

  // A point outside the bays is taken as it is and does not move team B's own cursor.
  ASSERT_TRUE(apply(match, register_ship("b1", Team::B, {700, 0})));  // outside every bay
  EXPECT_EQ(match.fleet().ship("b1")->position, (PlanarPosition{700, 0}));
  EXPECT_EQ(match.pad_cursors()[1], 0u);
  // The inactive a4 has its registration event too, which makes five.
  EXPECT_EQ(event_kinds(match), std::vector<MatchEventKind>(5, MatchEventKind::ShipRegistered));

  // Registering again refreshes the position and keeps the handle, with no event.
  const auto again = apply(match, register_ship("a2", Team::A, {5, 5}));
  ASSERT_TRUE(again);
  EXPECT_EQ(std::get<ShipRegistered>(*again), (ShipRegistered{Registration::Refreshed, 1, true}));
  EXPECT_EQ(match.fleet().ship("a2")->position, (PlanarPosition{5, 5}));
  EXPECT_EQ(match.events().size(), 5u);
  // An actor stays bound to its first team: registering a2 again for team B is refused. Team::None
  // gets the same refusal, even for a new name.
  EXPECT_EQ(text(apply(match, register_ship("a2", Team::B, {5, 5}))), "power-grid actor belongs to another team");
  EXPECT_EQ(text(apply(match, register_ship("n1", Team::None, {5, 5}))), "power-grid actor belongs to another team");
}

TEST(MatchCommands, ARefusedRegistrationLeavesThePadRotationAlone) {
  PowerGridMatch match = new_match(pad_grid(), kDefaultMatchRules, 2);
  ASSERT_TRUE(apply(match, register_ship("a1", Team::A, {-50, -40})));
  ASSERT_TRUE(apply(match, register_ship("a2", Team::A, {-50, 300})));
  // Pad 0 is taken by a1, so a successful registration here would have used the rotation. The full
  // fleet refuses it, and the cursor must still read 0 afterwards.
  EXPECT_EQ(text(apply(match, register_ship("a3", Team::A, {-50, -40}))), "power-grid fleet is full");
  EXPECT_EQ(match.pad_cursors()[0], 0u);
}

TEST(MatchCommands, ConstructionCostsEnergyAndCompletesOnTheNetworksTick) {
  PowerGridMatch match = base_match();
  const auto started = apply(match, build("a1", Team::A, 1));
  ASSERT_TRUE(started) << text(started);
  EXPECT_EQ(debug_string(*started),
            "ConstructionStarted(ConstructionStarted { duration_ticks: 90, initial_health: 2500, socket: 1, team: A, "
            "structure: Relay })");
  // The relay costs 70000 of the ship's 100000, charged when construction starts and not when it
  // completes.
  EXPECT_EQ(match.fleet().ship("a1")->energy, 30000u);
  const MatchEvent event = all_events(match).back();
  EXPECT_EQ(event.kind, MatchEventKind::ConstructionStarted);
  EXPECT_EQ(event.target, EventTarget::at_socket(1));
  // Handle 0 is a1, the first ship registered.
  EXPECT_EQ(event.actor, 0);

  // Stopping at 89 and then running one more tick pins completion to tick 90 exactly, so a shift
  // by one in either direction fails.
  ASSERT_TRUE(run_ticks(match, 89));
  EXPECT_NE(event_kinds(match).back(), MatchEventKind::ConstructionComplete);
  ASSERT_TRUE(run_ticks(match, 1));
  const MatchEvent complete = all_events(match).back();
  EXPECT_EQ(complete.kind, MatchEventKind::ConstructionComplete);
  EXPECT_EQ(complete.tick, 90u);
  EXPECT_EQ(complete.team, Team::A);
  // Completion comes from the network's own tick and not from a command, so the event has a team
  // but no actor.
  EXPECT_FALSE(complete.actor_present);
  EXPECT_EQ(match.team_scores()[0], 2u) << "the completed relay scored on its first tick";

  const auto hit = apply(match, damage_socket("b1", Team::B, 1, 100));
  EXPECT_EQ(text(hit),
            "ok StructureDamaged(StructureDamage { socket: 1, absorbed_damage: 100, layer: HullMetal, shield_collapsed: "
            "false, structure_destroyed: false, transitions: [] })");
  EXPECT_EQ(all_events(match).back().absorbed_damage, 100u);
  EXPECT_EQ(all_events(match).back().kind, MatchEventKind::SocketDamaged);
}

TEST(MatchCommands, CapturesStartAndAreInterruptedByTheDefenders) {
  PowerGridMatch match = base_match();
  // At the start the enemy hangar refuses damage as protected. By tick 900 that has ended, and the
  // hit on the next line is accepted.
  ASSERT_TRUE(run_ticks(match, 900));
  ASSERT_TRUE(apply(match, damage_hangar("a1", Team::A, 1, 3000)));
  ASSERT_TRUE(apply(match, register_ship("b2", Team::B, {900, 300})));  // out of capture range
  const std::size_t events = match.events().size();
  // There is no capture to stop yet. The command still succeeds but adds no event, so the outcome
  // alone does not tell whether anything was interrupted.
  EXPECT_EQ(text(apply(match, hangar_command(MatchCommandKind::InterruptCapture, "b1", Team::B, 1))),
            "ok CaptureInterrupted");
  EXPECT_EQ(match.events().size(), events) << "nothing to interrupt: no event";

  // a1 has not moved since it damaged the hangar, so damage is accepted at a distance from which a
  // capture is not.
  EXPECT_EQ(text(apply(match, hangar_command(MatchCommandKind::StartCapture, "a1", Team::A, 1))),
            "power-grid target is out of range");
  ASSERT_TRUE(apply(match, move_ship("a1", Team::A, {960, 0})));
  ASSERT_TRUE(apply(match, move_ship("b1", Team::B, {500, 300})));
  EXPECT_EQ(text(apply(match, hangar_command(MatchCommandKind::StartCapture, "a1", Team::A, 1))), "ok CaptureStarted");
  ASSERT_TRUE(run_ticks(match, 10));
  EXPECT_EQ(match.capture(PhysicalSide::B).ticks, 10u);
  EXPECT_EQ(match.capture(PhysicalSide::B).progress_permille, 66u);
  // Starting again as the same team keeps the progress.
  ASSERT_TRUE(apply(match, hangar_command(MatchCommandKind::StartCapture, "a1", Team::A, 1)));
  EXPECT_EQ(match.capture(PhysicalSide::B).ticks, 10u);

  // b2 is out of capture range and still interrupts, so the defenders' command is not held to the
  // range that starting a capture needs.
  EXPECT_EQ(text(apply(match, hangar_command(MatchCommandKind::InterruptCapture, "b2", Team::B, 1))),
            "ok CaptureInterrupted");
  const MatchEvent interrupted = all_events(match).back();
  EXPECT_EQ(interrupted.kind, MatchEventKind::CaptureInterrupted);
  EXPECT_EQ(interrupted.team, Team::B);
  EXPECT_EQ(interrupted.actor, *match.fleet().actor_handle("b2"));
  // An interruption clears the whole record back to its default, so the ten ticks of progress are
  // lost and not paused.
  EXPECT_EQ(match.captures()[1], HangarCapture{});

  // The hangars are numbered 0 and 1, so 2 is the first invalid index, and each of the three
  // hangar commands has to refuse it.
  for (const MatchCommandKind kind :
       {MatchCommandKind::DamageHangar, MatchCommandKind::StartCapture, MatchCommandKind::InterruptCapture}) {
    MatchCommand c = hangar_command(kind, "a1", Team::A, 2);
    c.damage = 100;
    EXPECT_EQ(text(apply(match, c)), "power-grid target is invalid");
  }
}

TEST(MatchCommands, GuidedLaunchesAreCancelledAndCommittedThroughTheMatch) {
  PowerGridMatch match = base_match();
  ASSERT_TRUE(run_ticks(match, 1));
  const auto reserved = match.fleet_mut().reserve_guided_launch("a1", Team::A, GuidedPayload::Emp);
  ASSERT_TRUE(reserved);
  // These three refusals must leave the reservation in place: a wrong team, an unknown actor and a
  // sequence that is off by one.
  EXPECT_EQ(match.cancel_guided_launch("a1", Team::B, std::nullopt).error(), GuidedLaunchRejection::ActorTeamMismatch);
  EXPECT_EQ(match.cancel_guided_launch("zz", Team::A, std::nullopt).error(), GuidedLaunchRejection::ActorMissing);
  EXPECT_EQ(match.cancel_guided_launch("a1", Team::A, reserved->sequence + 1).error(),
            GuidedLaunchRejection::TransactionMismatch);
  // Destroying the ship also removes its pending launch, so no reservation outlives the ship that
  // made it.
  ASSERT_TRUE(apply(match, destroy("a1", Team::A)));  // the destruction drops it
  EXPECT_FALSE(match.fleet().ship("a1")->guided_launch);

  const auto second = match.fleet_mut().reserve_guided_launch("a2", Team::A, GuidedPayload::Kinetic);
  ASSERT_TRUE(second);
  // A reservation cannot be committed at once. The same call succeeds after 11 more ticks, so the
  // NotReady refusal must not use it up.
  EXPECT_EQ(match.commit_guided_launch("a2", Team::A, second->sequence).error(), GuidedLaunchRejection::NotReady);
  ASSERT_TRUE(run_ticks(match, 11));
  const auto committed = match.commit_guided_launch("a2", Team::A, second->sequence);
  ASSERT_TRUE(committed);
  EXPECT_EQ(*committed, *second);
  // The commit is what takes the 8000 from the ship's energy.
  EXPECT_EQ(match.fleet().ship("a2")->energy, 100000u - 8000u);

  const auto third = match.fleet_mut().reserve_guided_launch("b1", Team::B, GuidedPayload::Kinetic);
  ASSERT_TRUE(third);
  // Cancelling hands back the reservation and releases the energy held for it. With nothing left
  // to match, a second cancel is a mismatch even when it names no sequence.
  EXPECT_EQ(match.cancel_guided_launch("b1", Team::B, third->sequence), *third);
  EXPECT_EQ(match.fleet().ship("b1")->reserved_energy, 0u);
  EXPECT_EQ(match.cancel_guided_launch("b1", Team::B, std::nullopt).error(), GuidedLaunchRejection::TransactionMismatch);

  // The 12 ticks already run plus these 9000 go past the end of the match.
  ASSERT_TRUE(run_ticks(match, 9000));
  const auto refused = match.commit_guided_launch("a2", Team::A, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::nullopt) << "a complete match refuses without a reason";
}

TEST(MatchCommands, TacticalDesignationsFollowTheirRevisions) {
  PowerGridMatch match = base_match();
  // Once finished at tick 90, this relay is the structure of team A that b1 can designate. It also
  // serves as the friendly target when a1 tries the same.
  ASSERT_TRUE(apply(match, build("a1", Team::A, 1)));
  ASSERT_TRUE(apply(match, move_ship("b1", Team::B, {150, 300})));
  ASSERT_TRUE(run_ticks(match, 90));

  // The flag chooses the target type, false for a hangar and true for a socket, followed by its
  // index and the revision. The result records revision 1, tick 90 and b1's handle, 2.
  const auto hangar = match.request_tactical_designation("b1", Team::B, false, 0, 1);
  ASSERT_TRUE(hangar);
  EXPECT_EQ(*hangar, (TacticalDesignation{true, 1, 90, DesignationTargetTag::Hangar, 0, 2, Team::B}));
  EXPECT_EQ(match.request_tactical_designation("b1", Team::B, false, 0, 1), hangar) << "the same request again";
  // Each new designation has to carry the team's last revision plus one. Revision 1 with another
  // target clashes with the one on record, and 3 skips over 2.
  EXPECT_EQ(match.request_tactical_designation("b1", Team::B, true, 1, 1).error(), DesignationRejection::RevisionConflict);
  EXPECT_EQ(match.request_tactical_designation("b1", Team::B, true, 1, 3).error(), DesignationRejection::RevisionConflict);
  EXPECT_EQ(match.request_tactical_designation("zz", Team::B, true, 1, 2).error(), DesignationRejection::ActorMissing);
  EXPECT_EQ(match.request_tactical_designation("a1", Team::B, true, 1, 2).error(),
            DesignationRejection::ActorTeamMismatch);
  EXPECT_EQ(match.request_tactical_designation("b1", Team::B, true, 0, 2).error(), DesignationRejection::TargetInvalid);
  EXPECT_EQ(match.request_tactical_designation("b1", Team::B, true, 4, 2).error(),
            DesignationRejection::TargetNotHostile);
  // Team A sends revision 1 while team B is already due 2, because each team counts its own
  // revisions.
  EXPECT_EQ(match.request_tactical_designation("a1", Team::A, true, 1, 1).error(),
            DesignationRejection::TargetNotHostile);
  ASSERT_TRUE(apply(match, move_ship("b1", Team::B, {1000, 1000})));
  EXPECT_EQ(match.request_tactical_designation("b1", Team::B, true, 1, 2).error(), DesignationRejection::OutOfRange);
  ASSERT_TRUE(apply(match, move_ship("b1", Team::B, {150, 300})));
  // Revision 2 still works after the refusals above, so a refused designation does not spend its
  // revision, unlike a refused sequenced command.
  const auto socket = match.request_tactical_designation("b1", Team::B, true, 1, 2);
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->target, DesignationTargetTag::Socket);
  EXPECT_EQ(socket->socket, 1u);

  // The relay falls: the next tick points the team back at the hangar.
  ASSERT_TRUE(apply(match, damage_socket("b1", Team::B, 1, 5000)));
  ASSERT_TRUE(run_ticks(match, 1));
  // The match makes this change itself: it takes revision 3 at tick 91 and names no actor. A
  // client must therefore continue from 4, not from the last revision it sent.
  EXPECT_EQ(match.designations()[1], (TacticalDesignation{true, 3, 91, DesignationTargetTag::Hangar, 0, std::nullopt, Team::B}));
  ASSERT_TRUE(apply(match, destroy("b1", Team::B)));
  // 4 is the correct next revision, so the destroyed ship is the reason left for the refusal.
  EXPECT_EQ(match.request_tactical_designation("b1", Team::B, false, 0, 4).error(), DesignationRejection::ActorInactive);
  EXPECT_EQ(name(DesignationRejection::OutOfRange), "OutOfRange");
}

}  // namespace
}  // namespace match_commands_test
}  // namespace qorv_simulation
