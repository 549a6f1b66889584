#include "qorv_server/rendered_authority/acceptance/wall_impact.h"

namespace qorv_server::rendered_authority {

WallImpactAcceptance::WallImpactAcceptance(std::uint8_t, std::uint8_t) {}
bool WallImpactAcceptance::run_active() const { return false; }
bool WallImpactAcceptance::boost_release_reached() const { return false; }
bool WallImpactAcceptance::advance(qorv_host_api::ProductHost&, qorv_runtime::QorvRuntime&) { return false; }
bool WallImpactAcceptance::finished() const { return false; }

}  // namespace qorv_server::rendered_authority
