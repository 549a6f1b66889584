#pragma once
// The guards the enable hooks share; the hooks of each scenario live in
// files of their own.
#include <cstdint>
#include <expected>

#include "qorv_server/rendered_authority/authority_acceptance.h"

namespace qorv_server::rendered_authority::authority_acceptance {

// Local play, no scenario yet, neither the soak nor full-match mode; else
// Configuration.
HookResult exclusive(const RenderedServerAuthority& authority);
// The exclusive guard, then the local player's slot (Trusted without the
// local peer).
std::expected<std::uint8_t, RenderedServerAuthorityError> exclusive_local(const RenderedServerAuthority& authority);

}  // namespace qorv_server::rendered_authority::authority_acceptance
