#pragma once
// Error of the host's logical resources and preferences: the reads of a
// variable amount into a caller's bounded buffer, and the read grants.
#include <cstdint>
#include <string>

namespace qorv_host_api {

struct HostResourceError {
  enum class Kind : std::uint8_t {
    Capacity,             // the value needs `required` bytes; the buffer holds at most `capacity`
    HostRejected,         // carries the host's status
    InvalidHostResponse,  // the host broke the contract (a size beyond the buffer, a malformed grant)
  };
  Kind kind;
  std::uint64_t capacity = 0;  // Capacity only
  std::uint64_t required = 0;  // Capacity only
  std::uint32_t status = 0;    // HostRejected only
  friend bool operator==(const HostResourceError&, const HostResourceError&) = default;
};

// The fixed English text ("host resource needs 11 bytes but the buffer holds
// at most 10", "host resource service rejected the request with status 3",
// "host resource service returned invalid data").
std::string error_text(const HostResourceError& error);
// "Capacity { capacity: 10, required: 11 }", "HostRejected { status: 3 }",
// "InvalidHostResponse".
std::string debug_string(const HostResourceError& error);

}  // namespace qorv_host_api
