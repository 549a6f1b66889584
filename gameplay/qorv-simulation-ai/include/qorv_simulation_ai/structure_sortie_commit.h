#pragma once
// Which enemy structure a bot attacks, and the per-bot latch that remembers a
// sortie against it has been committed.
#include <cstdint>
#include <optional>
#include <string_view>

#include "qorv_simulation/team.h"

namespace qorv_simulation_ai {

// Cut {socket}: a power-grid socket whose structure is to be cut; Hangar
// {team}: the hangar of that team.
struct StructureAttackTarget {
  enum class Kind : std::uint8_t { Cut = 0, Hangar = 1 };
  Kind kind = Kind::Cut;
  std::uint16_t socket = 0;                                  // Cut only
  qorv_simulation::Team team = qorv_simulation::Team::A;     // Hangar only

  static constexpr StructureAttackTarget cut(std::uint16_t socket) { return {Kind::Cut, socket, {}}; }
  static constexpr StructureAttackTarget hangar(qorv_simulation::Team team) { return {Kind::Hangar, 0, team}; }
  // Same kind and the same socket (Cut) or team (Hangar).
  bool same_as(const StructureAttackTarget& other) const;
  bool operator==(const StructureAttackTarget&) const = default;
};

// "Cut" or "Hangar".
std::string_view debug_name(StructureAttackTarget::Kind kind);

struct StructureSortieCommit {
  std::optional<StructureAttackTarget> target;
  bool committed = false;

  // Follows `target` (a new target clears the latch), latches `committed_now`
  // and returns whether the sortie is committed.
  bool observe(const StructureAttackTarget& observed, bool committed_now);
  bool operator==(const StructureSortieCommit&) const = default;
};

}  // namespace qorv_simulation_ai
