/*
 * Checks a log entry and passes it to a sink, and turns log errors into text. The category is
 * tested first and the message second, so the sink sees only entries that pass both, and an entry
 * with both faults reports the category. The level is handed on unchecked.
 */
#include <algorithm>

#include "qorv_host_api/host_log.h"
#include "qorv_host_api/product_host.h"
#include "qorv_host_api/recovery_key.h"

namespace qorv_host_api {

std::string error_text(const HostLogError& error) {
  if (error.kind == HostLogError::Kind::Unavailable) return "host log is unavailable";
  return "host log rejected the write with status " + std::to_string(error.status);
}

std::string error_text(const HostLogWriteError& error) {
  switch (error.kind) {
    // A sink failure is worded by the HostLogError overload above.
    case HostLogWriteError::Kind::Host: return error_text(error.host);
    case HostLogWriteError::Kind::InvalidCategory: return "log category must use only '-', '0'-'9' and 'a'-'z'";
    case HostLogWriteError::Kind::InvalidMessage:
      return "log message must be 1 to 131072 bytes without control characters";
  }
  return "log write failed";
}

std::expected<void, HostLogWriteError> log(LogSink& sink, std::uint32_t level, std::string_view category,
                                           std::string_view message) {
  // An empty category passes, because all_of is true for an empty range.
  if (!std::all_of(category.begin(), category.end(), is_key_byte)) {
    return std::unexpected(HostLogWriteError{HostLogWriteError::Kind::InvalidCategory});
  }
  const auto checked = HostLogMessage::try_new(message);
  if (!checked) return std::unexpected(HostLogWriteError{HostLogWriteError::Kind::InvalidMessage});
  if (auto written = sink.write_log(level, category, *checked); !written) {
    // Keeps the sink's own error inside, so its kind and status are not lost.
    return std::unexpected(HostLogWriteError{HostLogWriteError::Kind::Host, written.error()});
  }
  return {};
}

}  // namespace qorv_host_api
