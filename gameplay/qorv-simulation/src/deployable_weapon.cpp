/*
 * Turns a deployable weapon rejection into fixed English text; the views point at string literals,
 * so they stay valid for the whole run and need no allocation.
 */
#include "qorv_simulation/deployable_weapon.h"

namespace qorv_simulation {

std::string_view message(DeployableWeaponRejection rejection) {
  switch (rejection) {
    case DeployableWeaponRejection::EntityMissing: return "deployable weapon entity is missing";
    case DeployableWeaponRejection::EntityNotOperational: return "deployable weapon entity is not operational";
    case DeployableWeaponRejection::TargetMissing: return "deployable weapon target is missing";
    case DeployableWeaponRejection::TargetFriendly: return "deployable weapon target is friendly";
    case DeployableWeaponRejection::TargetInactive: return "deployable weapon target is inactive";
    case DeployableWeaponRejection::InvalidAim: return "deployable weapon aim is invalid";
    case DeployableWeaponRejection::InconsistentSolution: return "deployable weapon solution is inconsistent";
    case DeployableWeaponRejection::TimelineOverflow: return "deployable weapon timeline overflowed";
  }
  // Reached when the value matches no enumerator above. Without a default label in the switch, a
  // compiler can warn when a new enumerator has no case.
  return "deployable weapon solution is inconsistent";
}

}  // namespace qorv_simulation
