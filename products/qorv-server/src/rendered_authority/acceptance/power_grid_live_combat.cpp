#include "qorv_server/rendered_authority/acceptance/power_grid_live_combat.h"

namespace qorv_server::rendered_authority {

bool PowerGridLiveCombatAcceptance::advance(qorv_host_api::ProductHost&, qorv_runtime::QorvRuntime&) { return false; }
bool PowerGridLiveCombatAcceptance::finished() const { return false; }

}  // namespace qorv_server::rendered_authority
