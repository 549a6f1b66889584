#pragma once
// A stand-in for the runtime's bot world, for the planning soak and the
// planning benchmark: a 6-versus-6 match on the default arena whose bots
// are planned by one team director per team and follow their assignments
// through mission coordinators, in the bot world's per-team order (damage
// observations, engagement reservations, roster, objective projection, the
// plan under the 15-tick skip rule, then per bot sync and observe). Bots
// move 3 m per fixed tick (a 24 m cell in eight ticks) toward their target
// socket with move commands, build on Expand and Recover sockets and hit
// Cut sockets on arrival; the match's damage events of those hits feed the
// next tick's cut observations. After set-up nothing allocates.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/bot_mission_coordinator.h"
#include "qorv_simulation_ai/team_director.h"

namespace qorv_simulation_ai::test_support {

struct SoakBot {
  std::string actor;  // the fleet's actor id
  qorv_simulation::Team team = qorv_simulation::Team::A;
  std::uint8_t slot = 0;  // the fleet handle, used as the bot slot
  BotRole role = BotRole::Builder;
  BotMissionCoordinator coordinator{0};
  std::uint32_t remainder = 0;  // elapsed-milliseconds remainder
};

// What one team's damage dealt this tick means for the next tick.
struct SoakDamage {
  qorv_simulation::SocketIndex socket = 0;
  std::uint32_t damage = 0;
};

// Counters of what happened, for the soak's sanity checks.
struct SoakCounts {
  std::uint64_t plans = 0;
  std::uint64_t observations_applied = 0;  // cut-damage observations that counted
  std::uint64_t hits = 0;                  // accepted damage commands
  std::uint64_t builds = 0;                // accepted construction commands
  std::uint64_t arrivals = 0;
  std::uint64_t most_capacity_violations = 0;
};

class PlanningWorld {
 public:
  // The match on the default arena (read from the source tree) with six
  // bots per team on their staging pads; panics when the arena is refused.
  PlanningWorld();

  // One fixed tick of 1/60 s: the strategic step (one match tick every
  // second fixed tick), then team A, then team B. An error carries the
  // failing layer's text.
  std::expected<void, std::string> advance();

  // FNV-1a over every tick's plan revisions, published assignments and
  // current cut leases of both teams.
  std::uint64_t digest() const { return digest_; }
  const SoakCounts& counts() const { return counts_; }
  const qorv_simulation::PowerGridMatch& match() const { return *match_; }
  const TeamDirector& director(qorv_simulation::Team team) const {
    return directors_[static_cast<std::size_t>(team)];
  }
  TeamDirector& director_mut(qorv_simulation::Team team) { return directors_[static_cast<std::size_t>(team)]; }
  // The team's roster and sorted objectives as the last tick built them.
  std::span<const BotRosterEntry> roster() const { return roster_; }
  std::span<const qorv_simulation::PowerGridObjective> objectives(qorv_simulation::Team team) const {
    return buffers_[static_cast<std::size_t>(team)].records();
  }
  // Rebuilds the roster of `team` and projects its objectives without
  // planning.
  std::expected<void, std::string> prepare_team(qorv_simulation::Team team);
  std::uint64_t fixed_tick() const { return fixed_tick_; }

 private:
  std::expected<void, std::string> advance_team(qorv_simulation::Team team);
  std::expected<void, std::string> act(SoakBot& bot, const ObjectiveTarget& target, bool arrived);
  bool apply(const qorv_simulation::MatchCommand& command);
  void fold(std::uint64_t value);
  void fold_team(const TeamDirector& director);

  std::unique_ptr<qorv_simulation::PowerGridMatch> match_;
  std::array<TeamDirector, 2> directors_;
  std::array<qorv_simulation::PowerGridObjectiveBuffer, 2> buffers_;
  std::vector<SoakBot> bots_;
  std::vector<BotRosterEntry> roster_;
  std::vector<CombatantSnapshot> combatants_;
  std::array<std::vector<SoakDamage>, 2> damage_;  // this tick's, per team
  std::uint32_t accumulator_ = 0;
  std::uint64_t fixed_tick_ = 0;
  std::uint64_t digest_ = 0xCBF29CE484222325ull;
  SoakCounts counts_{};
};

}  // namespace qorv_simulation_ai::test_support
