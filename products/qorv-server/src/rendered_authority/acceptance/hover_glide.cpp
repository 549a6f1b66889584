#include "qorv_server/rendered_authority/acceptance/hover_glide.h"

namespace qorv_server::rendered_authority {

HoverGlideAcceptance::HoverGlideAcceptance(std::uint8_t) {}
bool HoverGlideAcceptance::active() const { return false; }
std::uint32_t HoverGlideAcceptance::ticks_since_armed() const { return 0; }
bool HoverGlideAcceptance::advance(qorv_host_api::ProductHost&, qorv_runtime::QorvRuntime&) { return false; }
bool HoverGlideAcceptance::finished() const { return false; }

}  // namespace qorv_server::rendered_authority
