#pragma once
// Error of the host's wall clock.
#include <cstdint>
#include <string>

namespace qorv_host_api {

struct HostTimeError {
  enum class Kind : std::uint8_t {
    Unavailable,  // no wall-clock group, or the host answered 1
    Rejected,     // carries the host's status
  };
  Kind kind;
  std::uint32_t status = 0;  // meaningful for Rejected only
  friend bool operator==(const HostTimeError&, const HostTimeError&) = default;
};

// "host wall clock is unavailable", "host wall clock rejected the read with
// status N".
std::string error_text(const HostTimeError& error);
// "Unavailable", "Rejected { status: N }".
std::string debug_string(const HostTimeError& error);

}  // namespace qorv_host_api
