#include "qorv_server/rendered_authority/acceptance/combat_feel.h"

namespace qorv_server::rendered_authority {

bool CombatFeelAcceptance::acknowledge(std::uint8_t) { return false; }
bool CombatFeelAcceptance::advance(qorv_host_api::ProductHost&, qorv_runtime::QorvRuntime&) { return false; }
bool CombatFeelAcceptance::finished() const { return false; }

}  // namespace qorv_server::rendered_authority
