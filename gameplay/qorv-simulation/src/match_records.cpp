/*
 * Gives each designation rejection a fixed text that matches its enumerator's spelling, so
 * renaming an enumerator leaves the text unchanged unless both are edited.
 */
#include "qorv_simulation/match_records.h"

namespace qorv_simulation {

std::string_view name(DesignationRejection rejection) {
  switch (rejection) {
    case DesignationRejection::ActorMissing: return "ActorMissing";
    case DesignationRejection::ActorInactive: return "ActorInactive";
    case DesignationRejection::ActorTeamMismatch: return "ActorTeamMismatch";
    case DesignationRejection::RevisionConflict: return "RevisionConflict";
    case DesignationRejection::TargetInvalid: return "TargetInvalid";
    case DesignationRejection::TargetNotHostile: return "TargetNotHostile";
    case DesignationRejection::StructureMissing: return "StructureMissing";
    case DesignationRejection::OutOfRange: return "OutOfRange";
  }
  // The type's own name stands in for a value outside the enum.
  return "DesignationRejection";
}

}  // namespace qorv_simulation
