/*
 * Reads the host's clock and forwards log messages to the host's log function, turning a missing
 * function or a nonzero status into a HostLogError.
 */
#include "qorv_entry_abi/raw_product_host.h"

#include <limits>

namespace qorv_entry_abi {

using qorv_host_api::HostGroup;
using qorv_host_api::HostLogError;

// Without a clock the result is 0, which a caller cannot tell from a real reading of 0.
std::uint64_t RawProductHost::monotonic_nanoseconds() { return clock_ ? clock_(clock_context_) : 0; }

std::expected<void, HostLogError> RawProductHost::write_log(std::uint32_t level, std::string_view category,
                                                            qorv_host_api::HostLogMessage message) {
  const auto write = function<WriteLogFunction>(HostGroup::Log, 0);
  if (!write) return std::unexpected(HostLogError{HostLogError::Kind::Unavailable});
  constexpr std::uint32_t kInvalid = 2;  // the host's own answer to an oversized text
  // The length crosses the boundary as 32 bits. A category of 4294967296 bytes would be narrowed
  // to 0, so it is refused before the cast.
  if (category.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(HostLogError{HostLogError::Kind::HostRejected, kInvalid});
  }
  const std::string_view text = message.as_str();
  const std::uint32_t status = write(group(HostGroup::Log).context, level, category.data(),
                                     static_cast<std::uint32_t>(category.size()), text.data(),
                                     static_cast<std::uint32_t>(text.size()));
  if (status != 0) return std::unexpected(HostLogError{HostLogError::Kind::HostRejected, status});
  return {};
}

}  // namespace qorv_entry_abi
