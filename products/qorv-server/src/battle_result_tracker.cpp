/*
 * Turns periodic samples of per-slot counters into per-operator totals for a round. One call of
 * observe_ownerships first settles who owns each slot, then credits the elapsed ticks to the
 * owners, and last adds the growth of each slot's counters to its owner. A slot keeps its owner in
 * the tracker when that operator is absent from later candidate lists, so what a bot does there
 * still counts for the operator. Participants are referred to by their index in the participants
 * list, which is appended to and not reordered here. Calls must come in tick order, because both
 * time and growth are measured against the previous call.
 */
#include "qorv_server/battle_result_tracker.h"

#include <algorithm>

#include "veva_varu/int_math.h"

namespace qorv_server::battle_result_tracker {
namespace {

using battle_result::BattleResultStats;
using veva_varu::saturating_add;

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The result is a view into the caller's text, so that text must outlive it; a text of nothing but
// whitespace gives an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

// A counter's rise since the earlier sample; a counter that went down adds
// nothing.
std::uint64_t rise(std::uint64_t earlier, std::uint64_t now) { return now > earlier ? now - earlier : 0; }

// Each counter saturates instead of wrapping. With earlier 5 and now 8 the total gains 3; with
// earlier 5 and now 2 it gains 0, and because the caller then stores 2 as the sample, a later 6
// adds 4.
void add_growth(BattleResultStats& total, const BattleResultStats& earlier, const BattleResultStats& now) {
  const auto grow = [](std::uint64_t& into, std::uint64_t before, std::uint64_t after) {
    into = saturating_add(into, rise(before, after));
  };
  grow(total.relays_built, earlier.relays_built, now.relays_built);
  grow(total.relays_defended, earlier.relays_defended, now.relays_defended);
  grow(total.branches_severed, earlier.branches_severed, now.branches_severed);
  grow(total.structures_destroyed, earlier.structures_destroyed, now.structures_destroyed);
  grow(total.hangars_disabled, earlier.hangars_disabled, now.hangars_disabled);
  grow(total.hangars_captured, earlier.hangars_captured, now.hangars_captured);
  grow(total.assists, earlier.assists, now.assists);
  grow(total.eliminations, earlier.eliminations, now.eliminations);
  grow(total.deaths, earlier.deaths, now.deaths);
  grow(total.team_kills, earlier.team_kills, now.team_kills);
  grow(total.self_destructions, earlier.self_destructions, now.self_destructions);
  grow(total.discipline_penalty_points, earlier.discipline_penalty_points, now.discipline_penalty_points);
  grow(total.shield_damage_dealt, earlier.shield_damage_dealt, now.shield_damage_dealt);
  grow(total.hull_damage_dealt, earlier.hull_damage_dealt, now.hull_damage_dealt);
  grow(total.energy_spent_milli, earlier.energy_spent_milli, now.energy_spent_milli);
}

std::optional<std::uint8_t> participant_of(const BattleResultRoundTracker& tracker, std::string_view operator_id) {
  for (std::size_t i = 0; i < tracker.participants.size(); ++i) {
    if (tracker.participants[i].operator_id == operator_id) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// Needs the list sorted by player id: equal player ids are then neighbours and one comparison
// finds them. Operator ids are in no order, so each is compared with all later ones.
bool unique(std::span<const OwnershipCandidate> sorted) {
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0 && sorted[i].player_id == sorted[i - 1].player_id) return false;
    for (std::size_t j = i + 1; j < sorted.size(); ++j) {
      if (sorted[i].operator_id == sorted[j].operator_id) return false;
    }
  }
  return true;
}

// An operator beyond the participant capacity: true when it is new to this
// round's untracked list (and so to be reported), remembered while there is
// room.
bool note_untracked(BattleResultRoundTracker& tracker, std::string_view operator_id) {
  if (std::ranges::find(tracker.untracked, operator_id) != tracker.untracked.end()) return false;
  // Once the list is full, a further operator is neither remembered nor reported, so the report
  // cannot repeat it on every call.
  if (tracker.untracked.size() >= kMaxUntrackedOperators) return false;
  tracker.untracked.emplace_back(operator_id);
  return true;
}

}  // namespace

battle_result::BattleResultTeam team_of(std::uint8_t team_bit) {
  return team_bit == 0 ? battle_result::BattleResultTeam::Green : battle_result::BattleResultTeam::Red;
}

// Trims the ends and folds ASCII letters to upper case; inner spaces and other bytes stay, so " ab
// c " becomes "AB C".
std::string stored_handle(std::string_view handle) {
  std::string out(trimmed(handle));
  for (char& c : out) c = ascii_upper(c);
  return out;
}

std::expected<ObservationReport, BattleResultTrackerError> observe_ownerships(
    BattleResultRoundTracker& tracker, std::uint64_t tick, std::span<OwnershipCandidate> candidates,
    std::span<const SlotSample> samples) {
  // An equal tick is accepted and gives an elapsed time of 0.
  if (tick < tracker.tick) return std::unexpected(BattleResultTrackerError::TickMovedBackwards);
  const std::uint64_t elapsed = tick - tracker.tick;

  // Indexes the samples by slot and checks every slot number here, which is what lets the last
  // loop index the tracker's arrays unchecked.
  std::array<const SlotSample*, kPlayerSlots> sample_of{};
  for (const SlotSample& sample : samples) {
    if (sample.slot >= kPlayerSlots) return std::unexpected(BattleResultTrackerError::PlayerIdentityInvalid);
    sample_of[sample.slot] = &sample;
  }

  ObservationReport report;
  // Slots whose pilot changed in this call. Their growth spans two pilots and cannot be split, so
  // it is credited to nobody.
  std::array<bool, kPlayerSlots> changed{};
  // Per player id, whether a tracked candidate flies it (and so owns it).
  std::array<bool, kPlayerSlots> flown_by_owner{};
  tracker.completed.fill(false);

  if (!candidates.empty()) {
    // Sorts the caller's span in place, so the caller sees its candidates reordered.
    std::ranges::sort(candidates, {}, &OwnershipCandidate::player_id);
    if (!unique(candidates)) return std::unexpected(BattleResultTrackerError::OwnershipNotUnique);

    for (const OwnershipCandidate& candidate : candidates) {
      const std::uint8_t slot = candidate.player_id;
      if (slot >= kPlayerSlots || sample_of[slot] == nullptr) {
        return std::unexpected(BattleResultTrackerError::PlayerSampleUnavailable);
      }
      auto index = participant_of(tracker, candidate.operator_id);
      if (!index) {
        if (tracker.participants.size() >= kMaxTrackedParticipants) {
          // Nobody is credited with what this slot does while it flies it.
          changed[slot] = true;
          if (note_untracked(tracker, candidate.operator_id)) {
            report.newly_untracked[report.newly_untracked_count++] = candidate.operator_id;
          }
          continue;
        }
        tracker.participants.push_back(TrackedParticipant{.operator_id = std::string(candidate.operator_id),
                                                          .operator_handle = stored_handle(candidate.operator_handle),
                                                          .team = team_of(sample_of[slot]->team_bit),
                                                          .human_controlled_ticks = 0,
                                                          .bot_controlled_ticks = 0,
                                                          .disconnected = false,
                                                          .stats = {}});
        index = static_cast<std::uint8_t>(tracker.participants.size() - 1);
      }
      // A participant owns at most one slot. An operator moving from slot 3 to slot 5 loses slot 3
      // here and gains slot 5 below, and both count as changed.
      for (std::size_t other = 0; other < kPlayerSlots; ++other) {
        if (other != slot && tracker.slot_owners[other] == index) {
          tracker.slot_owners[other].reset();
          changed[other] = true;
        }
      }
      if (tracker.slot_owners[slot] != index) {
        tracker.slot_owners[slot] = index;
        changed[slot] = true;
      }
      TrackedParticipant& participant = tracker.participants[*index];
      const std::string_view handle = trimmed(candidate.operator_handle);
      if (!same_ignoring_case(participant.operator_handle, handle)) participant.operator_handle = stored_handle(handle);
      participant.team = team_of(sample_of[slot]->team_bit);
    }

    // Runs after all assignments are done, since a later candidate could have altered an earlier
    // one's slot.
    for (const OwnershipCandidate& candidate : candidates) {
      const auto index = participant_of(tracker, candidate.operator_id);
      if (!index) continue;  // left untracked above
      const auto owner = tracker.slot_owners[candidate.player_id];
      if (owner != index) return std::unexpected(BattleResultTrackerError::OwnershipInvariant);
      tracker.completed[*owner] = true;
      flown_by_owner[candidate.player_id] = true;
    }
  }

  // Going from tick 100 to 130 adds 30 ticks to each owner: human ticks if the owner is among this
  // call's candidates, otherwise bot ticks.
  for (std::size_t slot = 0; slot < kPlayerSlots; ++slot) {
    const auto owner = tracker.slot_owners[slot];
    if (!owner) continue;
    TrackedParticipant& participant = tracker.participants[*owner];
    if (flown_by_owner[slot]) {
      participant.human_controlled_ticks = saturating_add(participant.human_controlled_ticks, elapsed);
    } else {
      participant.bot_controlled_ticks = saturating_add(participant.bot_controlled_ticks, elapsed);
      participant.disconnected = true;
    }
  }

  for (const SlotSample& sample : samples) {
    auto& earlier = tracker.samples[sample.slot];
    const auto owner = tracker.slot_owners[sample.slot];
    // The first sample of a slot has nothing to compare with and serves as a baseline.
    if (earlier && owner && !changed[sample.slot]) {
      add_growth(tracker.participants[*owner].stats, *earlier, sample.counters);
    }
    // Stored even when nothing was credited, so uncredited growth is not picked up by the next
    // call.
    earlier = sample.counters;
  }

  // Set last: a call that returned an error leaves the old tick, and the next successful call
  // covers that time too.
  tracker.tick = tick;
  return report;
}

}  // namespace qorv_server::battle_result_tracker
