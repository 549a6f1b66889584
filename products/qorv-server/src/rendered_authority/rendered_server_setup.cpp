/*
 * Compares map transfer terms and checks a server setup, where a LAN host must have a port and a
 * bind address and any other setup must have neither.
 */
#include "qorv_server/rendered_authority/rendered_server_setup.h"

namespace qorv_server::rendered_authority {

bool MapTransferTerms::operator==(const MapTransferTerms& other) const {
  if (package_bytes != other.package_bytes || content_port != other.content_port ||
      transfer_policy != other.transfer_policy || package_sha256.has_value() != other.package_sha256.has_value()) {
    return false;
  }
  // Presence was found equal above, so one test covers both digests before they are dereferenced.
  return !package_sha256 || *package_sha256 == *other.package_sha256;
}

bool valid(const RenderedServerSetup& setup) {
  if (setup.players_per_team < 1 || setup.players_per_team > 12) return false;
  if (setup.player_name.empty() || setup.server_name.empty() || setup.arena_locator.empty()) return false;
  if (setup.lan_host) return setup.udp_port != 0 && setup.bind_address && !setup.bind_address->empty();
  return setup.udp_port == 0 && !setup.bind_address;
}

}  // namespace qorv_server::rendered_authority
