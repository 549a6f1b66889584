/*
 * Compares map transfer terms and checks a server spec, tying the network fields to hosting: both
 * are required for a LAN host and ruled out otherwise.
 */
#include "qorv_server/rendered_authority/rendered_server_spec.h"

namespace qorv_server::rendered_authority {

bool MapTransferTerms::operator==(const MapTransferTerms& other) const {
  if (package_bytes != other.package_bytes || content_port != other.content_port ||
      transfer_policy != other.transfer_policy || package_sha256.has_value() != other.package_sha256.has_value()) {
    return false;
  }
  // Two absent digests count as equal; otherwise both are present here.
  return !package_sha256 || *package_sha256 == *other.package_sha256;
}

bool valid(const RenderedServerSpec& spec) {
  if (spec.players_per_team < 1 || spec.players_per_team > 12) return false;
  if (spec.player_name.empty() || spec.server_name.empty() || spec.arena_locator.empty()) return false;
  if (spec.lan_host) return spec.udp_port != 0 && spec.bind_address && !spec.bind_address->empty();
  return spec.udp_port == 0 && !spec.bind_address;
}

}  // namespace qorv_server::rendered_authority
