#pragma once
// Party slot reservations: players who queue together land on one team, and
// a party finds all of its seats free before its first member is let in.
//
// `PartySlotInventory` is the fixed list of player slots parties may use on
// each team. `PartyReservation` is one party's hold on some of them, made
// when its first member is admitted; later members of the party sit on the
// reserved slots. The lane keeps `kPartyReservations` of them.
//
// `seat_party` decides where one admitted ticket sits without changing
// anything: the fresh admission writes the updated reservation back only once
// the whole admission has succeeded. `release_party_if_unheld` gives a party's
// slots back once none of its members holds a session any more; the session
// table calls it whenever it empties a slot, so a long-running lane never
// runs out of reservations or slots.
//
// Nothing here allocates; every text is inline.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "qorv_community_contract/join_ticket.h"

namespace qorv_server::session {

inline constexpr std::size_t kPartyReservations = 24;
// Player slots a team may offer to parties.
inline constexpr std::size_t kMaxPartyTeamSlots = 12;
// Members (and reserved slots) of one party.
inline constexpr std::size_t kMaxPartyMembers = 6;

enum class PartySlotInventoryError : std::uint8_t {
  TooMany = 0,    // a list holds more than 12 slots
  Duplicate = 1,  // a slot number occurs twice, within a list or across both
};

// "too-many", "duplicate".
std::string_view party_slot_inventory_error_name(PartySlotInventoryError error);

// The player slots of each team that parties may use, each list ascending,
// no number twice.
class PartySlotInventory {
 public:
  // Copies both lists and sorts each ascending; the order given does not
  // matter.
  static std::expected<PartySlotInventory, PartySlotInventoryError> try_new(
      std::span<const std::uint8_t> team_a, std::span<const std::uint8_t> team_b);

  // Team A holds slots 0 to n - 1, team B n to 2n - 1; TooMany above 12.
  static std::expected<PartySlotInventory, PartySlotInventoryError> for_players_per_team(
      std::uint8_t players_per_team);

  std::span<const std::uint8_t> team_a() const { return {team_a_.data(), team_a_count_}; }
  std::span<const std::uint8_t> team_b() const { return {team_b_.data(), team_b_count_}; }

 private:
  PartySlotInventory() = default;

  std::array<std::uint8_t, kMaxPartyTeamSlots> team_a_{};
  std::array<std::uint8_t, kMaxPartyTeamSlots> team_b_{};
  std::uint8_t team_a_count_ = 0;
  std::uint8_t team_b_count_ = 0;
};

// Which team a reservation holds slots on; Vacant for a reservation that
// holds nothing (and, in an assignment, for a full reservation).
enum class PartySide : std::uint8_t {
  TeamA = 0,
  TeamB = 1,
  Vacant = 2,
};

// What names a party: the tickets of its members carry the same three values.
// The ticket's expiry is not part of it: a member who comes back brings a new
// ticket with a later expiry and is still the same party.
struct PartyIdentity {
  std::uint64_t revision = 0;
  qorv_community_contract::join_ticket::PlacementId placement_id;
  qorv_community_contract::join_ticket::ClaimId party_id;

  friend bool operator==(const PartyIdentity& a, const PartyIdentity& b) {
    return a.revision == b.revision && a.placement_id == b.placement_id && a.party_id == b.party_id;
  }
};

// What an assignment gave a member; side Vacant when the reservation was
// full and nothing was assigned.
struct PartyAssignment {
  PartyIdentity identity;
  std::int64_t expires_at_unix = 0;
  qorv_community_contract::join_ticket::OperatorId operator_id;
  std::uint8_t party_size = 0;
  std::uint8_t player_slot = 0;
  PartySide side = PartySide::Vacant;

  bool full() const { return side == PartySide::Vacant; }
};

struct PartyMember {
  bool occupied = false;
  qorv_community_contract::join_ticket::OperatorId operator_id;
  std::uint8_t player_slot = 0;
};

// One party's hold on player slots of one team.
struct PartyReservation {
  PartyIdentity identity;
  std::int64_t expires_at_unix = 0;  // as carried by the first member's ticket
  std::array<std::uint8_t, kMaxPartyMembers> slots{};  // ascending
  std::uint8_t slot_count = 0;
  std::uint8_t party_size = 0;
  std::array<PartyMember, kMaxPartyMembers> members{};
  PartySide side = PartySide::Vacant;

  bool vacant() const { return side == PartySide::Vacant; }
  std::span<const std::uint8_t> reserved_slots() const { return {slots.data(), slot_count}; }

  // Seats a member: a member already recorded keeps their slot; a new one
  // takes the first reserved slot no member holds. With no free slot or no
  // free member entry the result is full (side Vacant) and the reservation
  // is unchanged.
  PartyAssignment assign(const qorv_community_contract::join_ticket::OperatorId& operator_id);
};

using PartyReservations = std::array<PartyReservation, kPartyReservations>;

// The party values of one admitted ticket.
struct PartyTicket {
  PartyIdentity identity;
  std::uint8_t party_size = 0;  // 1 to 6
  std::int64_t expires_at_unix = 0;
  qorv_community_contract::join_ticket::OperatorId operator_id;

  static PartyTicket from_claims(const qorv_community_contract::join_ticket::JoinTicketClaims& claims);
};

enum class PartyRefusal : std::uint8_t {
  NoPartySlots = 0,           // no team has the party's seats free, or its reservation is full
  PartyMismatch = 1,          // the party is reserved with another size
  NoReservationCapacity = 2,  // a new party, and every reservation is taken
};

// "no-party-slots", "party-mismatch", "no-reservation-capacity".
std::string_view party_refusal_name(PartyRefusal refusal);

// Where a ticket sits: the reservation to write back at `reservation_index`
// (new or updated), the member's player slot and the team.
struct PartySeating {
  std::size_t reservation_index = 0;
  PartyReservation reservation;
  std::uint8_t player_slot = 0;
  PartySide side = PartySide::TeamA;
};

// Seats one admitted ticket: joins the reservation of its party (same
// revision, placement and party id; another party size is a mismatch), or
// reserves the party's seats on the freer team (a tie goes to team A) in the
// first vacant reservation. Changes nothing.
std::expected<PartySeating, PartyRefusal> seat_party(
    const PartySlotInventory& inventory,
    std::span<const PartyReservation, kPartyReservations> reservations, const PartyTicket& ticket);

enum class PartyRelease : std::uint8_t {
  Kept = 0,   // a member still holds a session, or no reservation names the party
  Freed = 1,  // the reservation is vacant again and its slots are back with the team
};

// Called when a session of the party `identity` has left its slot:
// `member_still_held` says whether another member of that party still holds
// a non-vacant session (active or leased). When none does, the party's
// reservation becomes vacant.
PartyRelease release_party_if_unheld(std::span<PartyReservation, kPartyReservations> reservations,
                                     const PartyIdentity& identity, bool member_still_held);

}  // namespace qorv_server::session
