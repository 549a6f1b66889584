/*
 * Builds checked network addresses, maps transport statuses to error kinds and words those errors.
 * An address is checked for length, UTF-8 and white space only, not for being a well-formed host
 * or IP address.
 */
#include "qorv_host_api/network_values.h"

#include "qorv_host_api/text_rules.h"

namespace qorv_host_api {

std::optional<NetworkAddress> NetworkAddress::try_new(std::string_view text) {
  if (text.empty() || text.size() > kMaxBytes) return std::nullopt;
  if (!text_rules::free_of_whitespace(text)) return std::nullopt;
  NetworkAddress address;
  // The write can itself refuse the text, and then the half-built address is dropped.
  if (!address.text_.write_str(text)) return std::nullopt;
  return address;
}

std::string error_text(const HostNetworkError& error) {
  using K = HostNetworkError::Kind;
  switch (error.kind) {
    case K::Unavailable: return "network transport is unavailable";
    case K::NotInitialized: return "network transport is not initialized";
    case K::InvalidArgument: return "network argument is invalid";
    case K::AddressMismatch: return "network endpoints do not match";
    case K::AuthenticationFailed: return "network authentication failed";
    case K::Capacity: return "network buffer capacity was exceeded";
    case K::HostRejected: return "network host rejected status " + std::to_string(error.status);
    case K::InvalidHostResponse: return "network host returned invalid data";
  }
  return "network error";
}

HostNetworkError network_error_from_status(std::int32_t status) {
  using K = HostNetworkError::Kind;
  switch (status) {
    case -1: return {K::NotInitialized};
    case -2: return {K::InvalidArgument};
    case -3: return {K::Unavailable};
    case -4: return {K::AuthenticationFailed};
    // The sign matters: 2 is an address mismatch, while -2 is an invalid argument.
    case 2: return {K::AddressMismatch};
    // Other values keep their number, so 1 becomes HostRejected with status 1. Capacity and
    // InvalidHostResponse have no status here.
    default: return {K::HostRejected, status};
  }
}

}  // namespace qorv_host_api
