#pragma once
// Errors of logging through the host.
#include <cstdint>
#include <string>

namespace qorv_host_api {

// Error of the host's log service.
struct HostLogError {
  enum class Kind : std::uint8_t {
    Unavailable,   // the host offers no log group
    HostRejected,  // carries the host's status
  };
  Kind kind;
  std::uint32_t status = 0;  // the host's status; meaningful for HostRejected only
  friend bool operator==(const HostLogError&, const HostLogError&) = default;
};

// Why a log line was not written: refused by the host, or refused before the
// host was asked because the category or message broke its rule.
struct HostLogWriteError {
  enum class Kind : std::uint8_t { Host, InvalidCategory, InvalidMessage };
  Kind kind;
  HostLogError host{HostLogError::Kind::Unavailable};  // meaningful for Host only
  friend bool operator==(const HostLogWriteError&, const HostLogWriteError&) = default;
};

// Log levels: 1 and 2 go to standard output, 3 to standard error.
inline constexpr std::uint32_t kLogInfo = 1;
inline constexpr std::uint32_t kLogNotice = 2;
inline constexpr std::uint32_t kLogError = 3;

// The fixed English texts of the errors.
std::string error_text(const HostLogError& error);
std::string error_text(const HostLogWriteError& error);

}  // namespace qorv_host_api
