#pragma once
// The bots of one power-grid match: one team per side (its director and its
// per-tick buffers) and one pilot per player slot that existed when the
// world started. Everything is deterministic: per-bot variation comes only
// from the battle seed and from 32-bit FNV hashes of the arena digest, the
// slot and the role, fixed at creation. The runtime creates the world when a
// match starts its bots and drops it with the match.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_runtime/player_roster.h"
#include "qorv_runtime/runtime_errors.h"
#include "qorv_simulation/power_grid_objective.h"
#include "qorv_simulation_ai/bot_command.h"
#include "qorv_simulation_ai/bot_mission_coordinator.h"
#include "qorv_simulation_ai/bot_role.h"
#include "qorv_simulation_ai/bot_safety.h"
#include "qorv_simulation_ai/engagement_doctrine.h"
#include "qorv_simulation_ai/navigator.h"
#include "qorv_simulation_ai/objective_target.h"
#include "qorv_simulation_ai/team_director.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_arena_data {
struct PreparedArena;
}
namespace qorv_simulation {
class PowerGridMatch;
}

namespace qorv_runtime {

class AuthoritativePlayerControlWorld;

// One bot as its team director sees it this tick.
struct BotSnapshot {
  std::int32_t x = 0;  // the fleet ship's planar position, whole metres
  std::int32_t z = 0;
  std::uint8_t slot = 0;
  qorv_simulation_ai::BotRole role = qorv_simulation_ai::BotRole::Builder;
  bool operator==(const BotSnapshot&) const = default;
};

// Which squad member finishes a disabled enemy hangar.
struct FinalHangarLatch {
  std::uint8_t state = 0;          // 0 no finisher, 1 latched
  std::uint8_t finisher_slot = 0;  // meaningful when latched
  std::uint8_t target_hangar = 2;  // team index of the hangar under final attack; 2 none
  bool operator==(const FinalHangarLatch&) const = default;
};

// Fixed per-bot values drawn when the world starts.
struct BotTemperament {
  std::uint32_t doctrine_hold_ticks = 0;  // 72..90
  std::uint16_t temperament_a = 0;        // duel bonus, rocket base score, cadence bypass
  std::uint16_t temperament_b = 0;        // duel caution
  std::uint16_t temperament_c = 0;        // plasma cadence pattern
  std::uint16_t temperament_d = 0;        // vitality floor, permille
  std::uint64_t seed = 0;                 // the battle seed
  bool operator==(const BotTemperament&) const = default;
};

// The engagement state: its doctrine and its copy of the temperament.
struct Engagement {
  qorv_simulation_ai::EngagementDoctrine doctrine{};
  BotTemperament temperament{};
};

// One bot's planning state, changed only by the world's advance.
struct BotPilot {
  explicit BotPilot(std::uint8_t slot) : mission(slot), pilot_slot(slot), roster_slot(slot) {}

  qorv_simulation_ai::BotMissionCoordinator mission;
  qorv_simulation_ai::Navigator navigator;
  qorv_simulation_ai::BotSafety safety;
  std::optional<qorv_simulation_ai::ObjectiveTarget> tactical_diversion;
  qorv_simulation_ai::BotExecutorState executor{};  // the last command frame's sequence and hold
  Engagement engagement{};
  BotTemperament temperament{};
  std::uint32_t millisecond_carry = 0;  // 0..59
  bool parked = false;
  bool final_hangar_finisher = false;
  qorv_simulation_ai::BotRole role = qorv_simulation_ai::BotRole::Builder;
  std::uint8_t pilot_slot = 0;
  std::uint8_t roster_slot = 0;
};

// Which side a combatant is on and whether it takes part this tick.
struct CombatantSnapshot {
  std::uint8_t available = 0;
  std::uint8_t team = 0;
  std::uint8_t slot = 0;
};

struct BotTeam {
  // The team's director with `objective_capacity` candidates and an
  // objective buffer of that size; room for 12 bot snapshots.
  static std::expected<BotTeam, BotWorldStartError> create(std::uint8_t team, std::size_t objective_capacity);

  qorv_simulation_ai::TeamDirector director;
  qorv_simulation::PowerGridObjectiveBuffer objectives;
  veva_varu::BoundedVec<BotSnapshot> bot_snapshots;
  FinalHangarLatch final_hangar{};
};

// The temperament of the bot in `slot` with `role`, from the arena hash and
// the battle seed.
BotTemperament draw_temperament(std::uint32_t arena_hash, std::uint8_t slot, qorv_simulation_ai::BotRole role,
                                std::uint64_t seed);

// 32-bit FNV-1a over the 64 lower-case hexadecimal characters of `digest`.
std::uint32_t arena_hash(const std::array<std::uint8_t, 32>& digest);

class AuthoritativeBotWorld {
 public:
  // One pilot for every slot of `controls`, roles by member index within the
  // team (builder, raider, guardian, ...), the temperaments drawn from the
  // arena digest and `seed`; both teams sized for the match's objectives.
  static std::expected<AuthoritativeBotWorld, BotWorldStartError> create(
      const AuthoritativePlayerControlWorld& controls, const qorv_simulation::PowerGridMatch& match,
      const qorv_arena_data::PreparedArena& arena, const std::array<std::uint8_t, 32>& arena_digest,
      std::uint64_t seed);

  const std::array<BotTeam, 2>& teams() const { return teams_; }
  const std::optional<BotPilot>& pilot(std::size_t slot) const { return pilots_.at(slot); }
  std::uint64_t commands_applied() const { return commands_applied_; }
  std::uint64_t seed() const { return seed_; }
  std::uint64_t observed_event_sequence() const { return observed_event_sequence_; }
  std::uint8_t bots_advanced() const { return bots_advanced_; }
  const qorv_arena_data::collision_query::ArenaCollisionQueryScratch& collision_scratch() const {
    return collision_scratch_;
  }

 private:
  AuthoritativeBotWorld(std::array<BotTeam, 2> teams) : teams_(std::move(teams)) {}

  std::array<BotTeam, 2> teams_;
  std::array<std::optional<BotPilot>, kRosterSlots> pilots_{};
  veva_varu::BoundedVec<CombatantSnapshot> combatants_;
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch collision_scratch_;
  std::uint64_t commands_applied_ = 0;
  std::uint64_t seed_ = 0;
  std::uint64_t observed_event_sequence_ = 0;
  std::uint8_t bots_advanced_ = 0;
};

}  // namespace qorv_runtime
