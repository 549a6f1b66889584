/*
 * Keeps the nonces of the latest discovery queries, oldest first, and recognises loopback
 * addresses.
 */
#include "qorv_client/network/discovery.h"

#include <algorithm>

namespace qorv_client::network {

void LanDiscovery::remember_nonce(std::uint32_t nonce) {
  // A full list drops its oldest nonce, so late answers to that query no longer match.
  if (nonce_count == kRecentNonces) {
    std::shift_left(nonces.begin(), nonces.end(), 1);
    nonces[kRecentNonces - 1] = nonce;
    return;
  }
  nonces[nonce_count++] = nonce;
}

bool LanDiscovery::recent_nonce(std::uint32_t nonce) const {
  return std::find(nonces.begin(), nonces.begin() + static_cast<std::ptrdiff_t>(nonce_count), nonce) !=
         nonces.begin() + static_cast<std::ptrdiff_t>(nonce_count);
}

bool is_loopback_address(std::string_view address) {
  return address == "::1" || (address.size() >= 4 && address.starts_with("127."));
}

}  // namespace qorv_client::network
