// Any byte string either decodes or yields one claims error, naming a claim
// exactly for an invalid claim; decoded claims keep every rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qorv_community_contract/join_ticket.h"

namespace join_ticket = qorv_community_contract::join_ticket;
using Kind = join_ticket::JoinTicketClaimsErrorKind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto claims = join_ticket::JoinTicketClaimsCodec::decode(bytes);
  if (!claims) {
    if ((claims.error().kind == Kind::InvalidClaim) == claims.error().claim.empty()) std::abort();
    return 0;
  }
  if (claims->party_size < 1 || claims->party_size > 6 || claims->party_revision < 1) std::abort();
  if (claims->issued_at_unix < 1 || claims->expires_at_unix <= claims->issued_at_unix) std::abort();
  if (claims->protocol_version == 0 || claims->ticket_id.empty() || claims->operator_handle.as_str().size() < 3) {
    std::abort();
  }
  if (claims->config_fingerprint.size() < 8) std::abort();
  return 0;
}
