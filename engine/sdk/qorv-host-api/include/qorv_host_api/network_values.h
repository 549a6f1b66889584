#pragma once
// Values of the datagram transport and packet crypto services: the peer
// address text and the error that both services report.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veva_varu/inline_text.h"

namespace qorv_host_api {

// A host name or numeric address: 1 to 63 bytes of UTF-8 without any white
// space. Held inline so it can be copied per packet without allocating.
class NetworkAddress {
 public:
  static constexpr std::size_t kMaxBytes = 63;
  static std::optional<NetworkAddress> try_new(std::string_view text);
  std::string_view as_str() const { return text_.as_str(); }
  friend bool operator==(const NetworkAddress&, const NetworkAddress&) = default;

 private:
  NetworkAddress() = default;
  veva_varu::InlineText<64> text_;
};

// Error of the datagram transport and packet crypto services.
struct HostNetworkError {
  enum class Kind : std::uint8_t {
    Unavailable = 0,
    NotInitialized = 1,
    InvalidArgument = 2,
    AddressMismatch = 3,
    AuthenticationFailed = 4,
    Capacity = 5,
    HostRejected = 6,  // carries the host's status
    InvalidHostResponse = 7,
  };
  Kind kind;
  std::int32_t status = 0;  // the host's status; meaningful for HostRejected only
  friend bool operator==(const HostNetworkError&, const HostNetworkError&) = default;
};

// The fixed English text of the error ("network host rejected status -9").
std::string error_text(const HostNetworkError& error);

// The error for a transport status other than 0 (and other than a poll's 1):
// -1 NotInitialized, -2 InvalidArgument, -3 Unavailable, -4
// AuthenticationFailed, 2 AddressMismatch, anything else HostRejected.
HostNetworkError network_error_from_status(std::int32_t status);

}  // namespace qorv_host_api
