#pragma once
// The bots of one power-grid match: one team per side (its director and its
// per-tick buffers) and one pilot per player slot that existed when the
// world started. Every fixed tick of a running match the runtime advances
// it: the teams plan, and each bot turns its team's plan into one arbitrated
// command and at most one strategic action. The combatant list, the
// snapshot lists and the objective buffers are sized at creation; a tick
// allocates nothing. Everything is deterministic: per-bot variation comes only
// from the battle seed and from 32-bit FNV hashes of the arena digest, the
// slot and the role, fixed at creation. The runtime creates the world when a
// match starts its bots and drops it with the match.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_runtime/bot_world/anchor_flows.h"
#include "qorv_runtime/bot_world/engagement.h"
#include "qorv_runtime/bot_world/liveness.h"
#include "qorv_runtime/bot_world/pilot.h"
#include "qorv_runtime/bot_world/tick_view.h"
#include "qorv_runtime/bot_world/update_error.h"
#include "qorv_runtime/muzzle_frame_memo.h"
#include "qorv_runtime/player_roster.h"
#include "qorv_runtime/runtime_errors.h"
#include "qorv_simulation/power_grid_objective.h"
#include "qorv_simulation_ai/bot_role.h"
#include "qorv_simulation_ai/engagement_reservations.h"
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
namespace testing {
struct RuntimeAccess;
}

// Which squad member finishes a disabled enemy hangar.
struct FinalHangarLatch {
  std::uint8_t state = 0;          // 0 no finisher, 1 latched
  std::uint8_t finisher_slot = 0;  // meaningful when latched
  std::uint8_t target_hangar = 2;  // side of the hangar under final attack; 2 none
  bool operator==(const FinalHangarLatch&) const = default;
};

struct BotTeam {
  // The team's director with `objective_capacity` candidates and an
  // objective buffer of that size; room for 12 bot snapshots.
  static std::expected<BotTeam, BotWorldStartError> create(std::uint8_t team, std::size_t objective_capacity);

  qorv_simulation_ai::TeamDirector director;
  qorv_simulation::PowerGridObjectiveBuffer objectives;
  // The team's bots as the director sees them this tick.
  veva_varu::BoundedVec<qorv_simulation_ai::BotRosterEntry> bot_snapshots;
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

  // One fixed tick: the directors see the structure damage their bots dealt,
  // each team plans (or keeps its plan), then every bot-driven slot with an
  // active ship gets one command in the player-control world and at most one
  // strategic action in the match, slot by slot. On failure the world keeps
  // what it changed before the failing step.
  std::expected<void, BotWorldUpdateError> advance(const BotWorldTickInputs& inputs);

  // After a harness moved bot-flown ships: every bot's slot is forgotten by
  // both directors and every bot starts planning afresh where it stands
  // (BotPilot::reset_after_relocation).
  void rebase_after_relocation();

  // A copy of the bot in `slot` with its assignment and squad as the
  // directors hold them; none without a pilot.
  std::optional<BotPilotSnapshot> pilot_snapshot(std::uint8_t slot) const;
  // Both directors and the world's counters.
  BotWorldSnapshot snapshot() const;

  const std::array<BotTeam, 2>& teams() const { return teams_; }
  const std::optional<BotPilot>& pilot(std::size_t slot) const { return pilots_.at(slot); }
  std::span<const qorv_simulation_ai::CombatantSnapshot> combatants() const { return combatants_.as_slice(); }
  std::uint64_t commands_applied() const { return commands_applied_; }
  std::uint64_t seed() const { return seed_; }
  std::uint64_t observed_event_sequence() const { return observed_event_sequence_; }
  std::uint8_t bots_advanced() const { return bots_advanced_; }
  // Structure damage events whose actor was bound to no slot when the bots
  // read them (saturating); they are skipped.
  std::uint64_t unattributed_events() const { return unattributed_events_; }
  const qorv_arena_data::collision_query::ArenaCollisionQueryScratch& collision_scratch() const {
    return collision_scratch_;
  }

 private:
  friend struct testing::RuntimeAccess;
  AuthoritativeBotWorld(std::array<BotTeam, 2> teams) : teams_(std::move(teams)) {}

  std::expected<void, BotWorldUpdateError> observe_structure_damage(const BotWorldTickInputs& inputs);
  std::expected<void, BotWorldUpdateError> rebuild_combatants(const BotWorldTickInputs& inputs);
  std::expected<void, BotWorldUpdateError> plan_team(const BotWorldTickInputs& inputs, std::uint8_t team);
  void refresh_final_hangar(const BotWorldTickInputs& inputs, std::uint8_t team);
  std::expected<void, BotWorldUpdateError> advance_bot(const BotWorldTickInputs& inputs, std::uint8_t slot);

  std::array<BotTeam, 2> teams_;
  std::array<std::optional<BotPilot>, kRosterSlots> pilots_{};
  veva_varu::BoundedVec<qorv_simulation_ai::CombatantSnapshot> combatants_;
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch collision_scratch_;
  AnchorFlows anchor_flows_;
  std::array<BotMuzzleFrames, kRosterSlots> muzzle_frames_{};  // each bot's, kept between its weapon solutions
  std::uint64_t commands_applied_ = 0;
  std::uint64_t seed_ = 0;
  std::uint64_t observed_event_sequence_ = 0;
  std::uint64_t unattributed_events_ = 0;
  std::uint8_t bots_advanced_ = 0;
};

}  // namespace qorv_runtime
