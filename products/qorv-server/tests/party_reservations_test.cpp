// Party slot reservations as the session table uses them: a small lane keeps
// the 24 reservations and the set of operators holding a session, seats
// tickets through seat_party (writing back only what it seated) and, when a
// session leaves, releases its party once no member holds a session.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qorv_community_contract/join_ticket.h"
#include "qorv_server/session/party_reservations.h"
#include "qorv_testing/counting_allocator.h"

namespace party_reservations_test {
namespace {

using namespace qorv_server::session;
namespace join_ticket = qorv_community_contract::join_ticket;

constexpr std::int64_t kExpires = 1'800'000'120;

join_ticket::OperatorId operator_named(const std::string& text) { return *join_ticket::operator_id(text); }

PartyIdentity party(const std::string& party_id, std::uint64_t revision = 1,
                    const std::string& placement = "placement-1") {
  return PartyIdentity{revision, *join_ticket::placement_id(placement), *join_ticket::party_id(party_id)};
}

PartyTicket ticket(const PartyIdentity& identity, std::uint8_t size, const std::string& operator_id,
                   std::int64_t expires = kExpires) {
  return PartyTicket{identity, size, expires, operator_named(operator_id)};
}

// What the session table does with the reservations: seats and releases, and
// remembers which operator of which party holds a session.
struct Lane {
  explicit Lane(std::uint8_t players_per_team)
      : inventory(*PartySlotInventory::for_players_per_team(players_per_team)) {}

  struct Seat {
    std::string outcome;  // "a 0", "b 3" or the refusal's name
    std::uint8_t slot = 0;
  };

  Seat seat(const PartyTicket& t) {
    auto seating = seat_party(inventory, reservations, t);
    if (!seating) return {std::string(party_refusal_name(seating.error())), 0};
    reservations[seating->reservation_index] = seating->reservation;
    sessions.push_back({t.operator_id, t.identity});
    return {std::string(seating->side == PartySide::TeamA ? "a " : "b ") + std::to_string(seating->player_slot),
            seating->player_slot};
  }

  PartyRelease gone(const std::string& operator_id) {
    const auto op = operator_named(operator_id);
    const auto it = std::ranges::find_if(sessions, [&](const Held& held) { return held.operator_id == op; });
    if (it == sessions.end()) {
      ADD_FAILURE() << operator_id << " holds no session";
      return PartyRelease::Kept;
    }
    const PartyIdentity identity = it->party;
    sessions.erase(it);
    const bool still_held =
        std::ranges::any_of(sessions, [&](const Held& held) { return held.party == identity; });
    return release_party_if_unheld(reservations, identity, still_held);
  }

  std::size_t held_reservations() const {
    return static_cast<std::size_t>(std::ranges::count_if(reservations, [](const auto& r) { return !r.vacant(); }));
  }

  struct Held {
    join_ticket::OperatorId operator_id;
    PartyIdentity party;
  };
  PartySlotInventory inventory;
  PartyReservations reservations{};
  std::vector<Held> sessions;
};

std::vector<std::uint8_t> list(std::span<const std::uint8_t> slots) { return {slots.begin(), slots.end()}; }

TEST(PartySlotInventory, RefusesOverlongListsAndRepeatedSlotsAndSortsWhatItKeeps) {
  const std::vector<std::uint8_t> thirteen{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::vector<std::uint8_t> twelve_high{23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12};
  struct Row {
    std::vector<std::uint8_t> a;
    std::vector<std::uint8_t> b;
    std::optional<PartySlotInventoryError> error;
  };
  const Row rows[] = {
      {thirteen, {}, PartySlotInventoryError::TooMany},
      {{}, thirteen, PartySlotInventoryError::TooMany},
      // Too many is found before the repeated 12 across the lists.
      {thirteen, {12}, PartySlotInventoryError::TooMany},
      {{0, 1, 2}, {2, 3, 4}, PartySlotInventoryError::Duplicate},
      {{0, 1, 1}, {}, PartySlotInventoryError::Duplicate},
      {{}, {255, 7, 255}, PartySlotInventoryError::Duplicate},
      {{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, twelve_high, std::nullopt},
      {{}, {}, std::nullopt},
  };
  for (const Row& row : rows) {
    const auto inventory = PartySlotInventory::try_new(row.a, row.b);
    if (row.error) {
      ASSERT_FALSE(inventory.has_value());
      EXPECT_EQ(inventory.error(), *row.error);
      continue;
    }
    ASSERT_TRUE(inventory.has_value());
    auto a = row.a;
    auto b = row.b;
    std::ranges::sort(a);
    std::ranges::sort(b);
    EXPECT_EQ(list(inventory->team_a()), a);
    EXPECT_EQ(list(inventory->team_b()), b);
  }
  EXPECT_EQ(party_slot_inventory_error_name(PartySlotInventoryError::TooMany), "too-many");
  EXPECT_EQ(party_slot_inventory_error_name(PartySlotInventoryError::Duplicate), "duplicate");

  const auto three = PartySlotInventory::for_players_per_team(3);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(list(three->team_a()), (std::vector<std::uint8_t>{0, 1, 2}));
  EXPECT_EQ(list(three->team_b()), (std::vector<std::uint8_t>{3, 4, 5}));
  EXPECT_EQ(PartySlotInventory::for_players_per_team(13).error(), PartySlotInventoryError::TooMany);
}

TEST(PartySeating, PartiesFillTheFreerTeamAndARefusedPartyChangesNothing) {
  Lane lane(3);
  EXPECT_EQ(lane.seat(ticket(party("p1"), 3, "op-1")).outcome, "a 0");
  EXPECT_EQ(lane.seat(ticket(party("p1"), 3, "op-2")).outcome, "a 1");
  EXPECT_EQ(lane.seat(ticket(party("p1"), 3, "op-3")).outcome, "a 2");
  // The next party of 3 reserves all of team B before its first member is in.
  EXPECT_EQ(lane.seat(ticket(party("p2"), 3, "op-4")).outcome, "b 3");
  EXPECT_EQ(list(lane.reservations[1].reserved_slots()), (std::vector<std::uint8_t>{3, 4, 5}));
  EXPECT_EQ(lane.reservations[1].side, PartySide::TeamB);
  const PartyReservations before = lane.reservations;
  EXPECT_EQ(lane.seat(ticket(party("p3"), 1, "op-5")).outcome, "no-party-slots");
  EXPECT_EQ(lane.held_reservations(), 2u);
  EXPECT_EQ(lane.reservations[2].side, PartySide::Vacant);
  for (std::size_t k = 0; k < kPartyReservations; ++k) {
    EXPECT_EQ(list(lane.reservations[k].reserved_slots()), list(before[k].reserved_slots()));
  }
  // A reserved seat of party 2 is still its own.
  EXPECT_EQ(lane.seat(ticket(party("p2"), 3, "op-6")).outcome, "b 4");
}

TEST(PartySeating, ChoosesTheSideByFreeSlots) {
  struct Row {
    const char* what;
    std::uint8_t players_per_team;
    std::vector<std::uint8_t> first_sizes;  // parties seated before
    std::uint8_t size;
    std::string expected;
  };
  const Row rows[] = {
      {"a tie goes to team A", 3, {}, 2, "a 0"},
      {"team B strictly freer wins", 3, {1}, 1, "b 3"},
      {"equal again after A and B took one each", 3, {1, 1}, 1, "a 1"},
      {"A too small, B takes it", 4, {2}, 3, "b 4"},
      {"A has enough and B is not freer", 4, {2, 2}, 2, "a 2"},
      {"6 free in all but 3 a team", 3, {}, 4, "no-party-slots"},
      {"a party of 6 on 6 a team", 6, {}, 6, "a 0"},
      {"one slot a team", 1, {1, 1}, 1, "no-party-slots"},
  };
  for (const Row& row : rows) {
    Lane lane(row.players_per_team);
    int n = 0;
    for (const std::uint8_t size : row.first_sizes) {
      const auto seated = lane.seat(ticket(party("first-" + std::to_string(n)), size, "first-op-" + std::to_string(n)));
      ASSERT_NE(seated.outcome.find(' '), std::string::npos) << row.what;
      ++n;
    }
    EXPECT_EQ(lane.seat(ticket(party("next"), row.size, "next-op")).outcome, row.expected) << row.what;
  }
}

TEST(PartySeating, MembersTakeTheReservedSlotsInOrderAndAReturningMemberKeepsTheirs) {
  Lane lane(6);
  const PartyIdentity p = party("p1", 7);
  EXPECT_EQ(lane.seat(ticket(p, 6, "op-1")).outcome, "a 0");
  EXPECT_EQ(lane.seat(ticket(p, 6, "op-2")).outcome, "a 1");
  // The first member left and comes back with a new ticket of the same
  // party, which expires later: the same party, the same seat.
  EXPECT_EQ(lane.gone("op-1"), PartyRelease::Kept);
  EXPECT_EQ(lane.seat(ticket(p, 6, "op-1", kExpires + 600)).outcome, "a 0");
  EXPECT_EQ(lane.reservations[0].expires_at_unix, kExpires);
  for (int k = 3; k <= 6; ++k) {
    EXPECT_EQ(lane.seat(ticket(p, 6, "op-" + std::to_string(k))).outcome, "a " + std::to_string(k - 1));
  }
  // A seventh member of a party of 6.
  EXPECT_EQ(lane.seat(ticket(p, 6, "op-7")).outcome, "no-party-slots");
  // Once a member has left, a stranger still finds no seat: the member keeps
  // their entry for coming back.
  EXPECT_EQ(lane.gone("op-6"), PartyRelease::Kept);
  EXPECT_EQ(lane.seat(ticket(p, 6, "op-7")).outcome, "no-party-slots");
  EXPECT_EQ(lane.seat(ticket(p, 6, "op-6")).outcome, "a 5");
}

TEST(PartySeating, TheSameNameWithAnotherSizeIsAMismatchButRevisionAndPlacementNameAnotherParty) {
  Lane lane(6);
  EXPECT_EQ(lane.seat(ticket(party("p1", 1), 2, "op-1")).outcome, "a 0");
  EXPECT_EQ(lane.seat(ticket(party("p1", 1), 3, "op-2")).outcome, "party-mismatch");
  EXPECT_EQ(lane.seat(ticket(party("p1", 1), 1, "op-1")).outcome, "party-mismatch");
  EXPECT_EQ(lane.held_reservations(), 1u);
  // Another revision or placement is a party of its own; team B is freer
  // after the first party took 2 of A's slots.
  EXPECT_EQ(lane.seat(ticket(party("p1", 2), 3, "op-3")).outcome, "b 6");
  EXPECT_EQ(lane.seat(ticket(party("p1", 1, "placement-2"), 1, "op-4")).outcome, "a 2");
  EXPECT_EQ(lane.held_reservations(), 3u);
}

TEST(PartySeating, TwentyFiveReservationsNeedOneToBeFree) {
  Lane lane(12);
  for (int k = 0; k < 24; ++k) {
    EXPECT_NE(lane.seat(ticket(party("p" + std::to_string(k)), 1, "op-" + std::to_string(k))).outcome.find(' '),
              std::string::npos);
  }
  // Every slot is reserved; the 25th party finds no reservation before it
  // looks at slots.
  EXPECT_EQ(lane.seat(ticket(party("p24"), 1, "op-24")).outcome, "no-reservation-capacity");
  // Parties alternate between the teams: the sixth holds team B's slot 14.
  // Once it is gone, the 25th party takes its reservation and its slot.
  EXPECT_EQ(lane.gone("op-5"), PartyRelease::Freed);
  EXPECT_EQ(lane.reservations[5].side, PartySide::Vacant);
  EXPECT_EQ(lane.seat(ticket(party("p24"), 1, "op-24")).outcome, "b 14");
  EXPECT_EQ(lane.reservations[5].identity, party("p24"));
}

TEST(PartyRelease, TheLastMemberGoneGivesTheSlotsToTheNextParty) {
  Lane lane(3);
  EXPECT_EQ(lane.seat(ticket(party("p1"), 3, "op-1")).outcome, "a 0");
  EXPECT_EQ(lane.seat(ticket(party("p1"), 3, "op-2")).outcome, "a 1");
  EXPECT_EQ(lane.seat(ticket(party("p2"), 3, "op-3")).outcome, "b 3");
  EXPECT_EQ(lane.seat(ticket(party("p3"), 3, "op-4")).outcome, "no-party-slots");
  EXPECT_EQ(lane.gone("op-1"), PartyRelease::Kept);
  EXPECT_EQ(lane.seat(ticket(party("p3"), 3, "op-4")).outcome, "no-party-slots");
  EXPECT_EQ(lane.gone("op-2"), PartyRelease::Freed);
  EXPECT_TRUE(lane.reservations[0].vacant());
  EXPECT_EQ(lane.reservations[0].slot_count, 0);
  EXPECT_FALSE(lane.reservations[0].members[0].occupied);
  // Party 3 takes the freed reservation and team A's slots.
  EXPECT_EQ(lane.seat(ticket(party("p3"), 3, "op-4")).outcome, "a 0");
  EXPECT_EQ(lane.reservations[0].identity, party("p3"));
  // Party 1 coming back is a new party now, and finds no seat.
  EXPECT_EQ(lane.seat(ticket(party("p1"), 3, "op-1")).outcome, "no-party-slots");
  // A release for a party that holds nothing, or while a member is held,
  // keeps everything.
  EXPECT_EQ(release_party_if_unheld(lane.reservations, party("p9"), false), PartyRelease::Kept);
  EXPECT_EQ(release_party_if_unheld(lane.reservations, party("p2"), true), PartyRelease::Kept);
  EXPECT_EQ(lane.held_reservations(), 2u);
}

TEST(PartyRelease, ALongLaneSeatsPartyAfterPartyAsEachLeaves) {
  // More parties than reservations, and more than twice the slots, in turn.
  Lane lane(3);
  for (int k = 0; k < 25; ++k) {
    const std::string party_id = "p" + std::to_string(k);
    const std::uint8_t size = static_cast<std::uint8_t>(1 + k % 3);
    for (int m = 0; m < size; ++m) {
      const auto seated = lane.seat(ticket(party(party_id), size, party_id + "-op-" + std::to_string(m)));
      EXPECT_EQ(seated.outcome, "a " + std::to_string(m)) << party_id;
    }
    for (int m = 0; m < size; ++m) {
      const PartyRelease expected = m + 1 == size ? PartyRelease::Freed : PartyRelease::Kept;
      EXPECT_EQ(lane.gone(party_id + "-op-" + std::to_string(m)), expected);
    }
    EXPECT_EQ(lane.held_reservations(), 0u);
  }
}

TEST(PartySeating, AssignOnAFullReservationChangesNothing) {
  Lane lane(3);
  ASSERT_EQ(lane.seat(ticket(party("p1"), 1, "op-1")).outcome, "a 0");
  PartyReservation reservation = lane.reservations[0];
  const PartyAssignment again = reservation.assign(operator_named("op-1"));
  EXPECT_EQ(again.side, PartySide::TeamA);
  EXPECT_EQ(again.player_slot, 0);
  EXPECT_EQ(again.identity, party("p1"));
  EXPECT_EQ(again.expires_at_unix, kExpires);
  EXPECT_EQ(again.party_size, 1);
  const PartyAssignment full = reservation.assign(operator_named("op-2"));
  EXPECT_TRUE(full.full());
  EXPECT_EQ(reservation.members[0].operator_id, operator_named("op-1"));
  EXPECT_FALSE(reservation.members[1].occupied);
  EXPECT_TRUE(PartyReservation{}.assign(operator_named("op-1")).full());
}

TEST(PartySeating, TicketClaimsGiveThePartyValuesAndSeatingAllocatesNothing) {
  const std::string payload =
      "{\"version\":1,\"audience\":\"skelvarn\",\"ticketId\":\"ticket-1\",\"placementId\":\"placement-9\","
      "\"partyId\":\"party-9\",\"partyRevision\":4,\"partySize\":2,\"workerId\":\"worker-a\","
      "\"operatorId\":\"operator-1\",\"handle\":\"Pilot_1\",\"protocolVersion\":19,\"buildId\":\"build-1\","
      "\"rulesetId\":\"ruleset-1\",\"configFingerprint\":\"0123456789abcdef\",\"issuedAtUnix\":1800000000,"
      "\"expiresAtUnix\":1800000120}";
  const auto claims = join_ticket::JoinTicketClaimsCodec::decode(payload);
  ASSERT_TRUE(claims.has_value()) << join_ticket::kind_name(claims.error().kind) << " " << claims.error().claim;
  const PartyTicket t = PartyTicket::from_claims(*claims);
  EXPECT_EQ(t.identity, party("party-9", 4, "placement-9"));
  EXPECT_EQ(t.party_size, 2);
  EXPECT_EQ(t.expires_at_unix, 1'800'000'120);
  EXPECT_EQ(t.operator_id, operator_named("operator-1"));

  Lane lane(12);
  ASSERT_EQ(lane.seat(ticket(party("other"), 6, "op-0")).outcome, "a 0");
  const auto before = qorv_testing::allocation_count();
  const auto seated = seat_party(lane.inventory, lane.reservations, t);
  const auto released = release_party_if_unheld(lane.reservations, party("other"), false);
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  ASSERT_TRUE(seated.has_value());
  EXPECT_EQ(seated->side, PartySide::TeamB);
  EXPECT_EQ(seated->player_slot, 12);
  EXPECT_EQ(seated->reservation_index, 1u);
  EXPECT_EQ(released, PartyRelease::Freed);
}

}  // namespace
}  // namespace party_reservations_test
