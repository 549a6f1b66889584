#pragma once
// The guards the enable hooks share, and the bot parity failure that both
// its hook and the update report; the hooks of each scenario live in files
// of their own.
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
// Writes why the bot parity check stopped ("[rendered-authority] bot parity
// failed: {why}", level 3) and fails in its place.
HookResult bot_parity_failed(qorv_host_api::ProductHost& host,
                             const bot_parity_acceptance::BotParityAcceptance& state);

}  // namespace qorv_server::rendered_authority::authority_acceptance
