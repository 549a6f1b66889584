#include "qorv_entry_abi/raw_product_host.h"

#include <limits>

namespace qorv_entry_abi {

using qorv_host_api::HostGroup;
using qorv_host_api::HostLogError;

bool RawProductHost::install_residency(residency::NativeResidencyHost host,
                                       std::vector<residency::ModelUriBinding> bindings) {
  if (initialized_ || residency_) return false;
  residency_.emplace(std::move(host));
  model_bindings_ = std::move(bindings);
  return true;
}

bool RawProductHost::install_grant_set(qorv_host_api::ResourceGrantSet grants) {
  if (initialized_ || grants_) return false;
  grants_.emplace(std::move(grants));
  return true;
}

std::expected<void, residency::ResourceError> RawProductHost::advance_residency(std::uint64_t now_nanoseconds,
                                                                                std::uint64_t frame_number) {
  if (initializing_) return std::unexpected(residency::ResourceError::Busy);
  if (residency_) return residency_->advance(now_nanoseconds, frame_number);
  return {};
}

std::uint64_t RawProductHost::monotonic_nanoseconds() { return clock_ ? clock_(clock_context_) : 0; }

std::expected<void, HostLogError> RawProductHost::write_log(std::uint32_t level, std::string_view category,
                                                            qorv_host_api::HostLogMessage message) {
  const auto write = function<WriteLogFunction>(HostGroup::Log, 0);
  if (!write) return std::unexpected(HostLogError{HostLogError::Kind::Unavailable});
  constexpr std::uint32_t kInvalid = 2;  // the host's own answer to an oversized text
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
