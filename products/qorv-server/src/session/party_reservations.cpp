/*
 * Places a party's members into player slots, keeping one block of slots on one team for the whole
 * party from the first member's arrival. An inventory fixes which slots each team owns, and a
 * fixed-size table of reservations records which of them are taken. Seating reads a ticket and
 * that table, finds or builds the party's reservation, assigns the member inside it and returns
 * the updated copy with its table index. The table itself is not changed by seating, so the caller
 * has to store the returned reservation at that index before seating the next ticket. Releasing
 * clears the record in place.
 */
#include "qorv_server/session/party_reservations.h"

#include <algorithm>
#include <optional>

namespace qorv_server::session {

namespace join_ticket = qorv_community_contract::join_ticket;

std::string_view party_slot_inventory_error_name(PartySlotInventoryError error) {
  switch (error) {
    case PartySlotInventoryError::TooMany: return "too-many";
    case PartySlotInventoryError::Duplicate: return "duplicate";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "duplicate";
}

std::string_view party_refusal_name(PartyRefusal refusal) {
  switch (refusal) {
    case PartyRefusal::NoPartySlots: return "no-party-slots";
    case PartyRefusal::PartyMismatch: return "party-mismatch";
    case PartyRefusal::NoReservationCapacity: return "no-reservation-capacity";
  }
  return "no-party-slots";
}

// Sizes are checked before anything is copied, because the destination arrays are fixed. Empty
// teams are accepted.
std::expected<PartySlotInventory, PartySlotInventoryError> PartySlotInventory::try_new(
    std::span<const std::uint8_t> team_a, std::span<const std::uint8_t> team_b) {
  if (team_a.size() > kMaxPartyTeamSlots || team_b.size() > kMaxPartyTeamSlots) {
    return std::unexpected(PartySlotInventoryError::TooMany);
  }
  // One table serves both teams, so a slot listed twice in one team and a slot shared between
  // teams are both refused. With 256 entries, any 8-bit slot is a valid index.
  std::array<bool, 256> seen{};
  for (const auto list : {team_a, team_b}) {
    for (const std::uint8_t slot : list) {
      if (seen[slot]) return std::unexpected(PartySlotInventoryError::Duplicate);
      seen[slot] = true;
    }
  }
  PartySlotInventory inventory;
  std::ranges::copy(team_a, inventory.team_a_.begin());
  std::ranges::copy(team_b, inventory.team_b_.begin());
  inventory.team_a_count_ = static_cast<std::uint8_t>(team_a.size());
  inventory.team_b_count_ = static_cast<std::uint8_t>(team_b.size());
  // Only the filled part is sorted, which keeps the unused zero entries out of the way. The
  // ascending order is what makes free_slots yield the lowest slots first.
  std::sort(inventory.team_a_.begin(), inventory.team_a_.begin() + inventory.team_a_count_);
  std::sort(inventory.team_b_.begin(), inventory.team_b_.begin() + inventory.team_b_count_);
  return inventory;
}

// Numbers the slots consecutively, team A first: 3 players per team gives A 0, 1, 2 and B 3, 4, 5.
// The limit is tested before the loop because the loop writes into arrays of that size.
std::expected<PartySlotInventory, PartySlotInventoryError> PartySlotInventory::for_players_per_team(
    std::uint8_t players_per_team) {
  if (players_per_team > kMaxPartyTeamSlots) return std::unexpected(PartySlotInventoryError::TooMany);
  std::array<std::uint8_t, kMaxPartyTeamSlots> team_a{};
  std::array<std::uint8_t, kMaxPartyTeamSlots> team_b{};
  for (std::uint8_t k = 0; k < players_per_team; ++k) {
    team_a[k] = k;
    team_b[k] = static_cast<std::uint8_t>(players_per_team + k);
  }
  return try_new(std::span(team_a.data(), players_per_team), std::span(team_b.data(), players_per_team));
}

// Changes this reservation when it seats a new member. The result starts with a Vacant side and
// keeps it when no seat is found, so slot 0 means a real seat only if the side is set.
PartyAssignment PartyReservation::assign(const join_ticket::OperatorId& operator_id) {
  PartyAssignment result{identity, expires_at_unix, operator_id, party_size, 0, PartySide::Vacant};
  if (vacant()) return result;
  // A member who comes back is seated where they were.
  for (const PartyMember& member : members) {
    if (member.occupied && member.operator_id == operator_id) {
      result.player_slot = member.player_slot;
      result.side = side;
      return result;
    }
  }
  // Takes the first reserved slot that no occupied member holds. With slots 4, 5, 6 and members in
  // 4 and 6, the newcomer gets 5.
  std::optional<std::uint8_t> free_slot;
  for (const std::uint8_t slot : reserved_slots()) {
    const bool held = std::ranges::any_of(
        members, [slot](const PartyMember& member) { return member.occupied && member.player_slot == slot; });
    if (!held) {
      free_slot = slot;
      break;
    }
  }
  const auto entry = std::ranges::find_if(members, [](const PartyMember& member) { return !member.occupied; });
  // A newcomer needs both a slot and a member entry; lacking either, nothing is written.
  if (!free_slot || entry == members.end()) return result;
  *entry = PartyMember{true, operator_id, *free_slot};
  result.player_slot = *free_slot;
  result.side = side;
  return result;
}

PartyTicket PartyTicket::from_claims(const join_ticket::JoinTicketClaims& claims) {
  return PartyTicket{
      PartyIdentity{static_cast<std::uint64_t>(claims.party_revision), claims.placement_id, claims.party_id},
      claims.party_size, claims.expires_at_unix, claims.operator_id};
}

namespace {

// The team's slots that no held reservation has taken, ascending.
struct FreeSlots {
  std::array<std::uint8_t, kMaxPartyTeamSlots> slots{};
  std::size_t count = 0;
};

// A reservation blocks its whole block of slots, including those whose members have not arrived
// yet.
FreeSlots free_slots(std::span<const std::uint8_t> team,
                     std::span<const PartyReservation, kPartyReservations> reservations) {
  FreeSlots free;
  for (const std::uint8_t slot : team) {
    const bool reserved = std::ranges::any_of(reservations, [slot](const PartyReservation& reservation) {
      return !reservation.vacant() && std::ranges::find(reservation.reserved_slots(), slot) !=
                                          reservation.reserved_slots().end();
    });
    if (!reserved) free.slots[free.count++] = slot;
  }
  return free;
}

}  // namespace

// Works on a copy, so a refusal at any point leaves the table as it was. A known party skips the
// team choice and stays on its side.
std::expected<PartySeating, PartyRefusal> seat_party(
    const PartySlotInventory& inventory,
    std::span<const PartyReservation, kPartyReservations> reservations, const PartyTicket& ticket) {
  std::optional<std::size_t> index;
  for (std::size_t k = 0; k < reservations.size(); ++k) {
    const PartyReservation& reservation = reservations[k];
    if (reservation.vacant() || !(reservation.identity == ticket.identity)) continue;
    // The expiry is the member's own ticket's: a member who comes back holds
    // a newer one. Another size is another party under the same name.
    if (reservation.party_size != ticket.party_size) return std::unexpected(PartyRefusal::PartyMismatch);
    index = k;
    break;
  }

  PartyReservation reservation;
  if (index) {
    reservation = reservations[*index];
  } else {
    const auto vacant = std::ranges::find_if(reservations, &PartyReservation::vacant);
    // Tested before the party size, so a full table gives this refusal even for a size of zero.
    if (vacant == reservations.end()) return std::unexpected(PartyRefusal::NoReservationCapacity);
    index = static_cast<std::size_t>(vacant - reservations.begin());

    const std::size_t size = ticket.party_size;
    if (size == 0 || size > kMaxPartyMembers) return std::unexpected(PartyRefusal::NoPartySlots);
    const FreeSlots free_a = free_slots(inventory.team_a(), reservations);
    const FreeSlots free_b = free_slots(inventory.team_b(), reservations);
    // Team A is the default and wins ties; B is taken when A cannot fit the party or B has more
    // room. For a party of 2, free counts of 2 and 3 pick B, 3 and 3 pick A, 1 and 2 pick B.
    PartySide side = PartySide::TeamA;
    if (free_a.count < size) {
      if (free_b.count < size) return std::unexpected(PartyRefusal::NoPartySlots);
      side = PartySide::TeamB;
    } else if (free_b.count > free_a.count) {
      side = PartySide::TeamB;
    }
    const FreeSlots& chosen = side == PartySide::TeamA ? free_a : free_b;
    reservation.identity = ticket.identity;
    reservation.expires_at_unix = ticket.expires_at_unix;
    // The side chosen has at least this many free slots, so only real entries are copied, lowest
    // first.
    std::copy_n(chosen.slots.begin(), size, reservation.slots.begin());
    reservation.slot_count = static_cast<std::uint8_t>(size);
    reservation.party_size = ticket.party_size;
    reservation.side = side;
  }

  const PartyAssignment assignment = reservation.assign(ticket.operator_id);
  if (assignment.full()) return std::unexpected(PartyRefusal::NoPartySlots);
  return PartySeating{*index, reservation, assignment.player_slot, assignment.side};
}

// Frees the whole block at once, and only when the caller reports that no member is still held.
// Kept is also returned when no reservation matches, so repeating a release is harmless.
PartyRelease release_party_if_unheld(std::span<PartyReservation, kPartyReservations> reservations,
                                     const PartyIdentity& identity, bool member_still_held) {
  if (member_still_held) return PartyRelease::Kept;
  for (PartyReservation& reservation : reservations) {
    if (!reservation.vacant() && reservation.identity == identity) {
      reservation = PartyReservation{};
      return PartyRelease::Freed;
    }
  }
  return PartyRelease::Kept;
}

}  // namespace qorv_server::session
