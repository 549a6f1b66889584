#pragma once
// ObjectiveTarget: what a bot works on, as the bots compare objectives. Two
// records of the match name the same target when their kinds agree and so
// does the kind's payload: the socket for Expand, DefendStructure and Cut,
// the socket and hangar side for Recover, the side for the hangar kinds.
// Sides are the topology's hangar sides, never teams.
#include <cstdint>
#include <optional>
#include <string>

#include "qorv_simulation/power_grid_objective.h"
#include "qorv_simulation/power_grid_topology.h"
#include "qorv_simulation/team.h"

namespace qorv_simulation_ai {

// One byte, variants in this order; where a target is optional, 255 stands
// for none in the records that carry it.
enum class ObjectiveTargetKind : std::uint8_t {
  Expand = 0,
  DefendStructure = 1,
  DefendHangar = 2,
  Cut = 3,
  Recover = 4,
  AttackHangar = 5,
  ReservePatrol = 6,
};

inline constexpr std::uint8_t kNoObjectiveTarget = 255;

struct ObjectiveTarget {
  ObjectiveTargetKind kind = ObjectiveTargetKind::Expand;
  qorv_simulation::PhysicalSide side = qorv_simulation::PhysicalSide::A;  // Recover and the hangar kinds
  qorv_simulation::SocketIndex socket = 0;  // Expand, DefendStructure, Cut, Recover

  // The target of a directive, kind by kind.
  static ObjectiveTarget from(const qorv_simulation::ObjectiveDirective& directive);
  // The target of a record; none for an empty record.
  static std::optional<ObjectiveTarget> of(const qorv_simulation::PowerGridObjective& record);

  bool has_socket() const;
  bool has_side() const;

  // Same kind and the kind's payload; fields the kind does not use are
  // ignored.
  bool operator==(const ObjectiveTarget& other) const;
};

// "Expand(3)", "DefendHangar(A)", "Recover { socket: 3, hangar: A }".
std::string debug_string(const ObjectiveTarget& target);

}  // namespace qorv_simulation_ai
