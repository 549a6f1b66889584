/*
 * Remembers which structure a sortie aims at and latches its commitment: once observed as
 * committed, it stays so until a different target is observed.
 */
#include "qorv_simulation_ai/structure_sortie_commit.h"

namespace qorv_simulation_ai {

bool StructureAttackTarget::same_as(const StructureAttackTarget& other) const {
  if (kind != other.kind) return false;
  // A cut is identified by its socket, the other kind by team alone.
  return kind == Kind::Cut ? socket == other.socket : team == other.team;
}

std::string_view debug_name(StructureAttackTarget::Kind kind) {
  return kind == StructureAttackTarget::Kind::Cut ? "Cut" : "Hangar";
}

bool StructureSortieCommit::observe(const StructureAttackTarget& observed, bool committed_now) {
  if (!target || !target->same_as(observed)) {
    target = observed;
    committed = false;
  }
  committed = committed || committed_now;
  return committed;
}

}  // namespace qorv_simulation_ai
