#pragma once
// Small rules the team director's passes share: the mandatory-order value of
// a record, the team-wide cut cap, a structure's full hull and a record's
// target socket.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/network_records.h"
#include "qorv_simulation/power_grid_objective.h"
#include "qorv_simulation/power_grid_topology.h"

namespace qorv_simulation_ai::detail {

using qorv_simulation::ObjectiveRecordKind;
using qorv_simulation::PowerGridObjective;

inline bool hangar_kind(ObjectiveRecordKind kind) {
  return kind == ObjectiveRecordKind::AttackHangar || kind == ObjectiveRecordKind::DefendHangar ||
         kind == ObjectiveRecordKind::ReservePatrol;
}

inline std::uint32_t side_bit(const PowerGridObjective& o) {
  return (hangar_kind(o.kind) ? o.target : o.cut_weight) & 1u;
}

// The socket for Expand, DefendStructure and Cut; socket + 65,536 x side for
// Recover; the side for the hangar kinds.
inline std::uint64_t mandatory_value(const PowerGridObjective& o) {
  if (hangar_kind(o.kind)) return side_bit(o);
  if (o.kind == ObjectiveRecordKind::Recover) return o.target + 65536u * side_bit(o);
  return o.target;
}

// The most non-urgent Cut assignments of a roster of n bots: none without
// bots, one for one or two, else n - 2 up to five.
inline std::uint64_t cut_cap(std::uint64_t n) {
  if (n == 0) return 0;
  if (n <= 2) return 1;
  return std::min<std::uint64_t>(n - 2, 5);
}

inline std::uint32_t full_hull(const qorv_simulation::MatchRules& rules, qorv_simulation::PowerGridStructureKind kind) {
  return kind == qorv_simulation::PowerGridStructureKind::PowerCore ? rules.power_core_hull : rules.relay_hull;
}

// The socket a record aims at: its own, or the root of its hangar side.
inline qorv_simulation::SocketIndex target_socket(const qorv_simulation::PowerGridTopology& topology,
                                                  const PowerGridObjective& o) {
  if (hangar_kind(o.kind)) return topology.hangars()[side_bit(o)].root;
  return o.target;
}

// The first record (empty ones passed over) that is a non-urgent Cut on
// `socket`.
template <typename Records>
std::optional<std::size_t> first_cut_on(const Records& objectives, qorv_simulation::SocketIndex socket) {
  for (std::size_t i = 0; i < objectives.size(); ++i) {
    if (objectives[i].kind == ObjectiveRecordKind::Cut && objectives[i].target == socket) return i;
  }
  return std::nullopt;
}

}  // namespace qorv_simulation_ai::detail
