/*
 * Keeps the combat counters of each player and a ring of recent elimination events.
 * record_elimination classifies an elimination by its attacker and victim, updates copies of the
 * records involved and stores them together with the event. Events are numbered by a growing
 * sequence, which also picks the ring slot, so old events are overwritten and later lookups for
 * them find nothing.
 */
#include "qorv_runtime/combat_world.h"

#include <algorithm>
#include <limits>

namespace qorv_runtime {
namespace {

using qorv_simulation::Team;

// `counter` + `amount`, or none on overflow.
std::optional<std::uint32_t> checked_add(std::uint32_t counter, std::uint32_t amount) {
  // The limit is lowered by the amount before comparing, because adding first could wrap round and
  // hide the overflow.
  if (counter > std::numeric_limits<std::uint32_t>::max() - amount) return std::nullopt;
  return counter + amount;
}

CombatEliminationRelation relation_of(std::uint8_t attacker, Team attacker_team, std::uint8_t victim,
                                      Team victim_team) {
  // The missing team is tested first, so an elimination without an attacking team stays
  // unattributed even when both ids are equal.
  if (attacker_team == Team::None) return CombatEliminationRelation::Unattributed;
  if (attacker == victim) return CombatEliminationRelation::SelfInflicted;
  // Sides are compared by the lowest bit of the team values, so this depends on how that enum is
  // numbered.
  const bool same_side = ((static_cast<unsigned>(attacker_team) ^ static_cast<unsigned>(victim_team)) & 1u) == 0;
  return same_side ? CombatEliminationRelation::Team : CombatEliminationRelation::Enemy;
}

}  // namespace

std::string_view message(CombatWorldError error) {
  switch (error) {
    case CombatWorldError::MissingPlayer: return "combat player is missing";
    case CombatWorldError::InvalidRelation: return "combat elimination relation is invalid";
    case CombatWorldError::TimelineOverflow: return "combat elimination timeline overflowed";
    case CombatWorldError::CounterOverflow: return "combat player counter overflowed";
  }
  return "combat elimination relation is invalid";
}

AuthoritativeCombatWorld::AuthoritativeCombatWorld(std::uint8_t ship_count) {
  // Counts above the capacity are cut down to it. Only these first slots are given a record here.
  const std::size_t present = std::min<std::size_t>(ship_count, kCombatPlayerCapacity);
  for (std::size_t i = 0; i < present; ++i) players_[i] = CombatPlayerRecord{};
}

std::optional<CombatPlayerRecord> AuthoritativeCombatWorld::player(std::size_t player) const {
  if (player >= players_.size()) return std::nullopt;
  return players_[player];
}

std::optional<CombatEliminationEvent> AuthoritativeCombatWorld::elimination(std::uint64_t sequence) const {
  // Zero is no valid sequence, and subtracting 1 from it would wrap round.
  if (sequence == 0) return std::nullopt;
  const auto& entry = eliminations_[(sequence - 1) % kCombatEliminationRingCapacity];
  // Sequences one ring capacity apart share a slot, so the stored number must match. Otherwise a
  // newer event would be returned for an old sequence.
  if (!entry || entry->event_sequence != sequence) return std::nullopt;
  return entry;
}

// Either records the whole elimination or returns an error with the world unchanged. Both player
// records are worked on as copies until the stores at the end.
std::expected<CombatEliminationEvent, CombatWorldError> AuthoritativeCombatWorld::record_elimination(
    std::uint64_t server_tick, CombatWeapon weapon, std::uint8_t attacker_player_id, Team attacker_team,
    std::uint8_t victim_player_id, Team victim_team, const std::optional<CombatDestructionImpact>& impact) {
  const std::optional<CombatPlayerRecord> victim_record = player(victim_player_id);
  if (!victim_record) return std::unexpected(CombatWorldError::MissingPlayer);
  const CombatEliminationRelation relation =
      relation_of(attacker_player_id, attacker_team, victim_player_id, victim_team);
  const bool attributed_to_other =
      relation == CombatEliminationRelation::Enemy || relation == CombatEliminationRelation::Team;
  std::optional<CombatPlayerRecord> attacker_record;
  // The attacker is looked up only when it is another player. A self-inflicted elimination works
  // on the victim's copy alone, so two copies of one record can never overwrite each other.
  if (attributed_to_other) {
    attacker_record = player(attacker_player_id);
    if (!attacker_record) return std::unexpected(CombatWorldError::MissingPlayer);
  }
  // The last value is refused because advancing past it would wrap the sequence to 0.
  if (next_elimination_sequence_ == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(CombatWorldError::TimelineOverflow);
  }

  // Every counter is worked out first and stored only when all of them fit.
  CombatPlayerRecord victim = *victim_record;
  // A death is counted whatever the relation, including unattributed ones.
  const auto deaths = checked_add(victim.deaths, 1);
  if (!deaths) return std::unexpected(CombatWorldError::CounterOverflow);
  victim.deaths = *deaths;
  switch (relation) {
    case CombatEliminationRelation::Enemy: {
      const auto eliminations = checked_add(attacker_record->eliminations, 1);
      if (!eliminations) return std::unexpected(CombatWorldError::CounterOverflow);
      attacker_record->eliminations = *eliminations;
      break;
    }
    case CombatEliminationRelation::Team: {
      const auto team_kills = checked_add(attacker_record->team_kills, 1);
      if (!team_kills) return std::unexpected(CombatWorldError::CounterOverflow);
      attacker_record->team_kills = *team_kills;
      // Rockets that eliminate a teammate add discipline points on top of the team kill; other
      // weapons add the team kill only.
      if (weapon == CombatWeapon::KineticRocket || weapon == CombatWeapon::EmpRocket) {
        const auto penalty = checked_add(attacker_record->discipline_penalty_points, kTeamRocketPenaltyPoints);
        if (!penalty) return std::unexpected(CombatWorldError::CounterOverflow);
        attacker_record->discipline_penalty_points = *penalty;
      }
      break;
    }
    case CombatEliminationRelation::SelfInflicted: {
      const auto self = checked_add(victim.self_destructions, 1);
      if (!self) return std::unexpected(CombatWorldError::CounterOverflow);
      victim.self_destructions = *self;
      break;
    }
    case CombatEliminationRelation::Unattributed:
      break;
  }

  const std::uint64_t sequence = next_elimination_sequence_;
  CombatEliminationEvent event;
  event.event_sequence = sequence;
  event.server_tick = server_tick;
  // The seed function panics on an unknown weapon, so it has to run before the stores below.
  event.destruction_seed = combat_destruction_seed(sequence, server_tick, victim_player_id, weapon, impact);
  event.destruction_impact = impact;
  event.relation = relation;
  event.weapon = weapon;
  // An unattributed event leaves the attacker field at its default, whatever id was passed in.
  if (relation != CombatEliminationRelation::Unattributed) event.attacker_player_id = attacker_player_id;
  event.victim_player_id = victim_player_id;

  // No step can return an error from here on, which keeps the counters, the ring and the sequence
  // in agreement.
  players_[victim_player_id] = victim;
  if (attacker_record) players_[attacker_player_id] = *attacker_record;
  eliminations_[(sequence - 1) % kCombatEliminationRingCapacity] = event;
  next_elimination_sequence_ = sequence + 1;
  return event;
}

// Adds up the deaths of the players that have a record; no world counts as 0. The 64-bit sum
// leaves room for many full 32-bit counters.
std::uint64_t acceptance_death_count(const AuthoritativeCombatWorld* world) {
  if (world == nullptr) return 0;
  std::uint64_t deaths = 0;
  for (std::size_t i = 0; i < kCombatPlayerCapacity; ++i) {
    if (const auto record = world->player(i)) deaths += record->deaths;
  }
  return deaths;
}

}  // namespace qorv_runtime
