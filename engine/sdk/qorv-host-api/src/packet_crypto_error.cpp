/*
 * Maps packet crypto statuses to error kinds, then words each kind as a sentence or as a compact
 * variant name. Only HostRejected carries the status into either text.
 */
#include "qorv_host_api/packet_crypto_error.h"

namespace qorv_host_api {

PacketCryptoError packet_crypto_error_from_status(std::int32_t status) {
  using K = PacketCryptoError::Kind;
  switch (status) {
    // Both -1 and -3 become Unavailable, so the error no longer tells which one the host returned.
    case -1:
    case -3: return {K::Unavailable};
    case -2: return {K::InvalidArgument};
    case -4: return {K::AuthenticationFailed};
    // Keeps the unlisted number for the texts below: -5 gives "HostRejected { status: -5 }" in
    // debug form. Capacity is never produced from a status.
    default: return {K::HostRejected, status};
  }
}

std::string error_text(const PacketCryptoError& error) {
  using K = PacketCryptoError::Kind;
  switch (error.kind) {
    case K::Unavailable: return "packet crypto is unavailable";
    case K::InvalidArgument: return "packet crypto argument is invalid";
    case K::AuthenticationFailed: return "packet crypto authentication failed";
    case K::Capacity: return "packet crypto capacity was exceeded";
    case K::HostRejected: return "packet crypto host rejected status " + std::to_string(error.status);
  }
  return "packet crypto error";
}

std::string debug_string(const PacketCryptoError& error) {
  using K = PacketCryptoError::Kind;
  switch (error.kind) {
    case K::Unavailable: return "Unavailable";
    case K::InvalidArgument: return "InvalidArgument";
    case K::AuthenticationFailed: return "AuthenticationFailed";
    case K::Capacity: return "Capacity";
    case K::HostRejected: return "HostRejected { status: " + std::to_string(error.status) + " }";
  }
  return "Unavailable";
}

}  // namespace qorv_host_api
