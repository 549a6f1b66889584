// Registration, guided-launch reservations and decoy flares of the fleet.
#include <gtest/gtest.h>

#include <string>

#include "qorv_simulation/power_grid_fleet.h"

namespace qorv_simulation {
namespace fleet_test {
namespace {

// Two different positions, so a test can tell which one a ship was placed at. Given a spawn, a new
// ship starts active there; given none, it waits inactive at home.
constexpr PlanarPosition kHome{10, 20};
constexpr PlanarPosition kSpawn{30, 40};

// The pilot is active and full, with energy 100000 and three cells of 20000, and the clock stands
// at 0. The registration check is EXPECT_ because the function returns a value.
PowerGridFleet fleet_with_ship(std::size_t capacity = 4) {
  PowerGridFleet fleet(kDefaultMatchRules, capacity);
  EXPECT_EQ(fleet.register_admitted("pilot", Team::A, kHome, kSpawn), Registration::Added);
  return fleet;
}

// A failed ASSERT_ leaves only this helper. The calling test is marked as failed but carries on
// with a clock that stopped short.
void advance(PowerGridFleet& fleet, int ticks) {
  for (int i = 0; i < ticks; ++i) ASSERT_TRUE(fleet.advance_clock());
}

// The roster order and the handles are independent: ships() is sorted by id, while a handle is the
// count of ships registered earlier. Here "b" comes first and keeps handle 0 although "a" takes
// the first place in the list.
TEST(PowerGridFleet, RegistrationSortsByIdAndHandsOutHandlesInOrder) {
  PowerGridFleet fleet(kDefaultMatchRules, 2);
  EXPECT_EQ(fleet.register_admitted("b", Team::A, kHome, std::nullopt), Registration::Added);
  EXPECT_EQ(fleet.register_admitted("a", Team::B, kHome, kSpawn), Registration::Added);
  ASSERT_EQ(fleet.ships().size(), 2u);
  EXPECT_EQ(fleet.ships()[0].actor_id, "a");
  EXPECT_EQ(fleet.actor_handle("b"), ActorHandle{0});
  EXPECT_EQ(fleet.actor_handle("a"), ActorHandle{1});
  EXPECT_EQ(fleet.actor_handle("c"), std::nullopt);

  const auto b = fleet.ship("b");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->active);
  EXPECT_EQ(b->position, kHome);
  EXPECT_EQ(b->energy, 100000u);
  EXPECT_EQ(b->cells, (std::array<std::uint32_t, 3>{20000, 20000, 20000}));
  const auto a = fleet.ship_by_handle(1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->actor_id, "a");
  EXPECT_TRUE(a->active);
  EXPECT_EQ(a->position, kSpawn);
  EXPECT_EQ(a->home_position, kHome);

  // The same id again refreshes the position (the spawn is ignored) and keeps
  // the handle; another team is refused; a new id finds the fleet full.
  EXPECT_EQ(fleet.register_admitted("a", Team::B, {1, 2}, PlanarPosition{3, 4}), Registration::Refreshed);
  // The fleet already holds its two ships at this point. Refreshing "a" and refusing it for the
  // wrong team both work regardless, so capacity is a limit for new ids only.
  EXPECT_EQ(fleet.ship("a")->position, (PlanarPosition{1, 2}));
  EXPECT_EQ(fleet.ship("a")->handle, 1);
  const auto mismatch = fleet.register_admitted("a", Team::A, kHome, std::nullopt);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(message(mismatch.error()), "fleet actor belongs to another team");
  const auto full = fleet.register_admitted("c", Team::A, kHome, std::nullopt);
  ASSERT_FALSE(full);
  EXPECT_EQ(message(full.error()), "fleet capacity of 2 has been reached");
  // Ids compare bytewise: a shorter prefix first, bytes above 0x7f last.
  PowerGridFleet bytes(kDefaultMatchRules, 3);
  // The first id starts with byte 0xc3, which is negative where char is signed. Compared as signed
  // values it would sort before "a"; compared as unsigned bytes it comes after "ab", and it keeps
  // handle 0 from being registered first.
  ASSERT_TRUE(bytes.register_admitted("\xc3\xa9", Team::A, kHome, std::nullopt));
  ASSERT_TRUE(bytes.register_admitted("ab", Team::A, kHome, std::nullopt));
  ASSERT_TRUE(bytes.register_admitted("a", Team::A, kHome, std::nullopt));
  EXPECT_EQ(bytes.ships()[0].actor_id, "a");
  EXPECT_EQ(bytes.ships()[1].actor_id, "ab");
  EXPECT_EQ(bytes.ship_by_handle(0)->actor_id, "\xc3\xa9");
}

// A lookup by handle remembers where it found the ship; the memory must not
// answer for another fleet whose roster holds the same handles elsewhere, nor
// for a roster that has grown since.
TEST(PowerGridFleet, HandlesFindTheirOwnShipsAcrossFleetsAndGrowth) {
  // Sorted by id, the first fleet holds handles 2, 1, 0 in places 0 to 2, and the second holds 0,
  // 1, 2. Handle 0 is therefore in the last place of one and the first place of the other, and
  // handle 1 is in the same place in both but names different ships.
  PowerGridFleet first(kDefaultMatchRules, 4);
  PowerGridFleet second(kDefaultMatchRules, 4);
  for (const char* id : {"d", "c", "b"}) ASSERT_TRUE(first.register_admitted(id, Team::A, kHome, std::nullopt));
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(second.register_admitted(id, Team::B, kHome, std::nullopt));
  const auto id_of = [](const PowerGridFleet& fleet, ActorHandle h) { return fleet.ship_by_handle(h)->actor_id; };
  // The lookups alternate between the fleets so that a place remembered for one is followed at
  // once by a question to the other. The second round repeats them with every place already looked
  // up before.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(id_of(first, 0), "d");
    EXPECT_EQ(id_of(second, 0), "a");
    EXPECT_EQ(id_of(first, 2), "b");
    EXPECT_EQ(id_of(second, 2), "c");
    EXPECT_EQ(first.ship_by_handle_mut(1)->actor_id, "c");
    EXPECT_EQ(second.ship_by_handle_mut(1)->actor_id, "b");
  }
  // "a" sorts first and shifts every ship of the first fleet up one place.
  ASSERT_TRUE(first.register_admitted("a", Team::A, kHome, std::nullopt));
  // "d" has moved from place 2 to place 3, and place 2 now belongs to "c". An answer from the old
  // place would return the wrong ship.
  EXPECT_EQ(id_of(first, 0), "d");
  EXPECT_EQ(id_of(first, 2), "b");
  EXPECT_EQ(id_of(first, 3), "a");
  EXPECT_FALSE(first.ship_by_handle(4).has_value());
}

// Reserved at clock 100: commits succeed on clocks 111..129; on clock 130 the
// clock's expiry sweep has dropped the reservation and its energy hold.
TEST(PowerGridFleet, AReservationCommitsFromItsDelayUntilItExpires) {
  // Each clock gets a fleet of its own, because a successful commit or an expiry uses up the
  // reservation and would spoil the next round.
  for (int commit_clock = 100; commit_clock <= 130; ++commit_clock) {
    PowerGridFleet fleet = fleet_with_ship();
    advance(fleet, 100);
    const auto reserved = fleet.reserve_guided_launch("pilot", Team::A, GuidedPayload::Emp);
    ASSERT_TRUE(reserved);
    // In order these are sequence 1, the payload, cell 0, the 8000 energy held, the clock of the
    // reservation, the first clock for a commit (100 + 11) and the clock of expiry (100 + 30).
    EXPECT_EQ(*reserved, (GuidedLaunchTransaction{1, GuidedPayload::Emp, 0, 8000, 100, 111, 130}));
    // Reserving only lowers the available energy, 100000 - 8000. Energy itself and the cell's
    // charge are taken at the commit.
    EXPECT_EQ(fleet.ship("pilot")->available_energy, 92000u);
    advance(fleet, commit_clock - 100);
    const auto committed = fleet.commit_guided_launch("pilot", Team::A, 1);
    const auto ship = fleet.ship("pilot");
    if (commit_clock < 111) {
      // Coming too early does no harm to the reservation: the hold stays, and the same sequence
      // can be committed later.
      EXPECT_EQ(committed.error(), GuidedLaunchRejection::NotReady) << commit_clock;
      EXPECT_EQ(ship->reserved_energy, 8000u);
    } else if (commit_clock < 130) {
      ASSERT_TRUE(committed) << commit_clock;
      EXPECT_EQ(ship->energy, 92000u);
      EXPECT_EQ(ship->reserved_energy, 0u);
      // A launch empties its whole cell of 20000, however much energy it costs.
      EXPECT_EQ(ship->cells[0], 0u);
      EXPECT_EQ(ship->last_guided_launch_tick, std::uint64_t(commit_clock));
      EXPECT_EQ(ship->guided_launch, std::nullopt);
    } else {
      // By now there is no reservation to compare with, so the answer is a mismatch and not
      // Expired. The ship gets back the full use of its energy, and nothing was spent.
      EXPECT_EQ(committed.error(), GuidedLaunchRejection::TransactionMismatch);
      EXPECT_EQ(ship->reserved_energy, 0u);
      EXPECT_EQ(ship->energy, 100000u);
      EXPECT_EQ(ship->guided_launch, std::nullopt);
    }
  }
}

// The cadence runs from the commit and not from the reservation. With the commit on clock 11 it
// blocks through clock 42 and is over on clock 43, even though the reservation dates from clock 0.
TEST(PowerGridFleet, CadenceRefusesAReservationAtThirtyOneTicksAndAcceptsAtThirtyTwo) {
  PowerGridFleet fleet = fleet_with_ship();
  ASSERT_TRUE(fleet.reserve_guided_launch("pilot", Team::A, GuidedPayload::Kinetic));
  advance(fleet, 11);
  ASSERT_TRUE(fleet.commit_guided_launch("pilot", Team::A, 1));
  EXPECT_EQ(fleet.ship("pilot")->guided_cadence_remaining, 32u);
  advance(fleet, 31);
  EXPECT_EQ(fleet.ship("pilot")->guided_cadence_remaining, 1u);
  EXPECT_EQ(fleet.reserve_guided_launch("pilot", Team::A, GuidedPayload::Kinetic).error(),
            GuidedLaunchRejection::CadenceBlocked);
  advance(fleet, 1);
  const auto second = fleet.reserve_guided_launch("pilot", Team::A, GuidedPayload::Kinetic);
  ASSERT_TRUE(second);
  // Sequences go on counting after a commit. The first launch emptied cell 0, so the search for a
  // full cell now ends at cell 1.
  EXPECT_EQ(second->sequence, 2u);
  EXPECT_EQ(second->cell_index, 1);
  EXPECT_EQ(fleet.reserve_guided_launch("pilot", Team::A, GuidedPayload::Kinetic).error(),
            GuidedLaunchRejection::PendingTransaction);
}

TEST(PowerGridFleet, ReservationRefusesInItsOrder) {
  PowerGridFleet fleet = fleet_with_ship();
  // Registered without a spawn, this ship stays inactive and serves the ActorInactive case below.
  ASSERT_TRUE(fleet.register_admitted("parked", Team::A, kHome, std::nullopt));
  EXPECT_EQ(fleet.reserve_guided_launch("nobody", Team::A, GuidedPayload::Kinetic).error(),
            GuidedLaunchRejection::ActorMissing);
  EXPECT_EQ(fleet.reserve_guided_launch("pilot", Team::B, GuidedPayload::Kinetic).error(),
            GuidedLaunchRejection::ActorTeamMismatch);
  EXPECT_EQ(fleet.reserve_guided_launch("parked", Team::A, GuidedPayload::Kinetic).error(),
            GuidedLaunchRejection::ActorInactive);
  ShipState* ship = *fleet.ship_for_team_mut("pilot", Team::A);
  // One below the 8000 that a launch holds. The cells are still full, so energy is the only thing
  // lacking.
  ship->energy = 7999;
  EXPECT_EQ(fleet.reserve_guided_launch("pilot", Team::A, GuidedPayload::Kinetic).error(),
            GuidedLaunchRejection::InsufficientEnergy);
  ship->energy = 8000;
  // A cell has to hold exactly 20000. One short is refused, and so is one over, which means the
  // test is for equality and not for a minimum.
  ship->cells = {19999, 0, 20001};
  EXPECT_EQ(fleet.reserve_guided_launch("pilot", Team::A, GuidedPayload::Kinetic).error(),
            GuidedLaunchRejection::NoChargedCell);
  ship->cells = {0, 0, 20000};
  const auto reserved = fleet.reserve_guided_launch("pilot", Team::A, GuidedPayload::Kinetic);
  ASSERT_TRUE(reserved);
  EXPECT_EQ(reserved->cell_index, 2);
  // On clock 0 the launch is not ready either, so the sequence is compared before the time. The
  // wrong number leaves the real reservation in place for the steps below.
  EXPECT_EQ(fleet.commit_guided_launch("pilot", Team::A, 2).error(), GuidedLaunchRejection::TransactionMismatch);
  // A cell spent behind the reservation's back is a conflict that drops it.
  advance(fleet, 11);
  // The clock is moved to the commit tick first, otherwise the answer would be NotReady and the
  // emptied cell would never be looked at.
  ship = *fleet.ship_for_team_mut("pilot", Team::A);
  ship->cells[2] = 0;
  EXPECT_EQ(fleet.commit_guided_launch("pilot", Team::A, 1).error(), GuidedLaunchRejection::StateConflict);
  // After the conflict the hold is gone along with the transaction, so the ship is not left with
  // energy that nothing can release.
  EXPECT_EQ(fleet.ship("pilot")->reserved_energy, 0u);
  EXPECT_EQ(fleet.ship("pilot")->guided_launch, std::nullopt);
  EXPECT_EQ(fleet.ship_for_team_mut("pilot", Team::B).error(), ShipLookupFailure::TeamMismatch);
}

TEST(PowerGridFleet, ADecoyFlareTakesTheFirstUnreservedCell) {
  PowerGridFleet fleet = fleet_with_ship();
  ASSERT_TRUE(fleet.reserve_guided_launch("pilot", Team::A, GuidedPayload::Kinetic));  // holds cell 0
  const auto flare = fleet.commit_decoy_flare("pilot", Team::A);
  ASSERT_TRUE(flare);
  // The flare burns from clock 0 to 120, costs 5000 and takes cell 1, because cell 0, though fully
  // charged, is held for the launch.
  EXPECT_EQ(*flare, (DecoyFlareLaunch{1, 0, 120, 5000, 1}));
  const auto ship = fleet.ship("pilot");
  EXPECT_EQ(ship->cells, (std::array<std::uint32_t, 3>{20000, 0, 20000}));
  EXPECT_EQ(ship->energy, 95000u);
  // Energy of 95000 less the 8000 still held for the launch. Unlike a launch, a flare pays at once
  // and has no reservation step.
  EXPECT_EQ(ship->available_energy, 87000u);
  EXPECT_EQ(ship->active_flare, (ActiveDecoyFlare{1, 0, 120}));
  EXPECT_EQ(ship->flare_recovery_remaining, 120u);

  // One tick before the flare ends. Recovery starts with the launch of the flare and lasts the
  // same 120 ticks, so both finish together.
  advance(fleet, 119);
  EXPECT_EQ(fleet.commit_decoy_flare("pilot", Team::A).error(), DecoyFlareRejection::RecoveryBlocked);
  EXPECT_TRUE(fleet.ship("pilot")->active_flare);
  advance(fleet, 1);  // the flare ends and recovery completes on clock 120
  EXPECT_FALSE(fleet.ship("pilot")->active_flare);
  // Cell 2 is the only charged cell the reservation (dropped at 30) does not hold.
  const auto second = fleet.commit_decoy_flare("pilot", Team::A);
  ASSERT_TRUE(second);
  // The launch reservation ran out on clock 30 and freed cell 0 unspent. It is the first charged
  // cell again and is taken ahead of cell 2.
  EXPECT_EQ(second->cell_index, 0);
  EXPECT_EQ(second->sequence, 2u);
  advance(fleet, 120);
  const auto third = fleet.commit_decoy_flare("pilot", Team::A);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->cell_index, 2);
  advance(fleet, 120);
  // Three flares have emptied all three cells while 85000 energy remains, so only the cells can be
  // the reason here.
  EXPECT_EQ(fleet.commit_decoy_flare("pilot", Team::A).error(), DecoyFlareRejection::NoChargedCell);
  (*fleet.ship_for_team_mut("pilot", Team::A))->energy = 4999;
  // The cells are still empty, so both reasons apply at once, and the answer shows that energy is
  // checked before the cells.
  EXPECT_EQ(fleet.commit_decoy_flare("pilot", Team::A).error(), DecoyFlareRejection::InsufficientEnergy);
}

// The texts are compared word for word, so changing one in the fleet code means changing it here
// as well.
TEST(PowerGridFleet, RejectionTextsAreFixed) {
  EXPECT_EQ(message(FleetMutationError{FleetMutationErrorKind::ActorMissing}), "fleet actor is missing");
  EXPECT_EQ(message(FleetMutationError{FleetMutationErrorKind::ActorInactive}), "fleet actor is inactive");
  EXPECT_EQ(message(FleetMutationError{FleetMutationErrorKind::InsufficientEnergy}),
            "fleet actor has insufficient available energy");
  EXPECT_EQ(message(FleetMutationError{FleetMutationErrorKind::RespawnNotReady}), "fleet actor is not ready to respawn");
  EXPECT_EQ(message(FleetMutationError{FleetMutationErrorKind::StateConflict}), "fleet state violates its validated rules");
  // The loop checks only the rows listed. A rejection added to the enum gets no check of its text
  // until a row is added by hand, and the same holds for the flare table below.
  const std::pair<GuidedLaunchRejection, const char*> guided[] = {
      {GuidedLaunchRejection::ActorMissing, "guided launch actor is missing"},
      {GuidedLaunchRejection::ActorTeamMismatch, "guided launch actor belongs to another team"},
      {GuidedLaunchRejection::ActorInactive, "guided launch actor is inactive"},
      {GuidedLaunchRejection::PendingTransaction, "a guided launch is already pending"},
      {GuidedLaunchRejection::CadenceBlocked, "guided launch cadence has not recovered"},
      {GuidedLaunchRejection::InsufficientEnergy, "guided launch has insufficient available energy"},
      {GuidedLaunchRejection::NoChargedCell, "guided launch has no fully charged ordnance cell"},
      {GuidedLaunchRejection::TransactionMismatch, "guided launch transaction does not match"},
      {GuidedLaunchRejection::NotReady, "guided launch transaction is not ready"},
      {GuidedLaunchRejection::Expired, "guided launch transaction has expired"},
      {GuidedLaunchRejection::TimelineOverflow, "guided launch timeline overflowed"},
      {GuidedLaunchRejection::StateConflict, "guided launch resources conflict with its reservation"},
  };
  for (const auto& [rejection, text] : guided) EXPECT_EQ(message(rejection), text);
  const std::pair<DecoyFlareRejection, const char*> flares[] = {
      {DecoyFlareRejection::ActorMissing, "decoy flare actor is missing"},
      {DecoyFlareRejection::ActorTeamMismatch, "decoy flare actor belongs to another team"},
      {DecoyFlareRejection::ActorInactive, "decoy flare actor is inactive"},
      {DecoyFlareRejection::RecoveryBlocked, "decoy flare recovery has not completed"},
      {DecoyFlareRejection::InsufficientEnergy, "decoy flare has insufficient available energy"},
      {DecoyFlareRejection::NoChargedCell, "decoy flare has no unreserved charged ordnance cell"},
      {DecoyFlareRejection::ActiveFlareMismatch, "active decoy flare does not match"},
      {DecoyFlareRejection::TimelineOverflow, "decoy flare timeline overflowed"},
      {DecoyFlareRejection::StateConflict, "decoy flare state conflicts with its committed resources"},
  };
  for (const auto& [rejection, text] : flares) EXPECT_EQ(message(rejection), text);
}

}  // namespace
}  // namespace fleet_test
}  // namespace qorv_simulation
