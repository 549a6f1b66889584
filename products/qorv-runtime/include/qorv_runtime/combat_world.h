#pragma once
// The round's record of who eliminated whom. Every path that destroys a ship
// records the elimination here once: the world counts each player's
// eliminations, deaths, team kills, self-destructions and discipline
// penalty, numbers every elimination, gives it its destruction seed and keeps
// the last 64 in a ring that readers follow by sequence. A new world is made
// for every round. Allocates nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qorv_runtime/combat_elimination.h"
#include "qorv_simulation/team.h"

namespace qorv_runtime {

inline constexpr std::size_t kCombatPlayerCapacity = 24;
inline constexpr std::size_t kCombatEliminationRingCapacity = 64;
// Penalty points an attacker earns for a team kill with a guided rocket.
inline constexpr std::uint32_t kTeamRocketPenaltyPoints = 5;

// One player's counters; they only grow.
struct CombatPlayerRecord {
  std::uint32_t eliminations = 0;
  std::uint32_t deaths = 0;
  std::uint32_t team_kills = 0;
  std::uint32_t self_destructions = 0;
  std::uint32_t discipline_penalty_points = 0;
  friend bool operator==(const CombatPlayerRecord&, const CombatPlayerRecord&) = default;
};

enum class CombatWorldError : std::uint8_t {
  MissingPlayer,
  InvalidRelation,
  TimelineOverflow,
  CounterOverflow,
};

// "combat player is missing", "combat elimination relation is invalid",
// "combat elimination timeline overflowed", "combat player counter overflowed".
std::string_view message(CombatWorldError error);

class AuthoritativeCombatWorld {
 public:
  // Player records for slots below min(ship_count, 24), all counters 0; the
  // ring empty; the next sequence 1.
  explicit AuthoritativeCombatWorld(std::uint8_t ship_count);

  // Records that `victim` (of `victim_team`) was destroyed by `weapon` at
  // `server_tick`, by `attacker` of `attacker_team`; an attacker team of None
  // stands for no attacker, and the attacker id is then ignored. Counts the
  // victim's death and, by relation, the attacker's elimination or team kill
  // (+5 penalty points with a rocket) or the victim's self-destruction.
  // MissingPlayer when the victim, or the attacker of an attributed
  // elimination by another player, has no record; the world is unchanged on
  // every error.
  std::expected<CombatEliminationEvent, CombatWorldError> record_elimination(
      std::uint64_t server_tick, CombatWeapon weapon, std::uint8_t attacker_player_id,
      qorv_simulation::Team attacker_team, std::uint8_t victim_player_id, qorv_simulation::Team victim_team,
      const std::optional<CombatDestructionImpact>& impact);

  // The counters of slot `player`; none for a slot without a record.
  std::optional<CombatPlayerRecord> player(std::size_t player) const;

  // The elimination of `sequence` while the ring still holds it.
  std::optional<CombatEliminationEvent> elimination(std::uint64_t sequence) const;

  // The sequence the next elimination gets; the newest is one less.
  std::uint64_t next_elimination_sequence() const { return next_elimination_sequence_; }

 private:
  std::array<std::optional<CombatPlayerRecord>, kCombatPlayerCapacity> players_{};
  std::array<std::optional<CombatEliminationEvent>, kCombatEliminationRingCapacity> eliminations_{};
  std::uint64_t next_elimination_sequence_ = 1;
};

// The deaths of every player of `world` added up; 0 without a world.
std::uint64_t acceptance_death_count(const AuthoritativeCombatWorld* world);

}  // namespace qorv_runtime
