#pragma once
// A content source that offers one launch plan (or none, or a host failure)
// and a secret source over a map of locators, for the launch-plan tests and
// the fuzz target. The secrets are handed out as SecretValues, which wipe
// their bytes when dropped.
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "qorv_host_api/product_host.h"

namespace qorv_game_product_testing {

class LaunchSources : public qorv_host_api::ContentSource, public qorv_host_api::SecretSource {
 public:
  virtual ~LaunchSources() = default;

  std::optional<std::string> plan;
  bool content_fails = false;
  std::map<std::string, std::string, std::less<>> secrets;
  int secret_reads = 0;

  std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    buffer.clear();
    if (content_fails) {
      return std::unexpected(qorv_host_api::HostContentError{qorv_host_api::HostContentError::Kind::HostRejected});
    }
    if (kind != 2 || !plan) return qorv_host_api::ContentRead::Absent;
    if (plan->size() > buffer.capacity()) {
      return std::unexpected(qorv_host_api::HostContentError{qorv_host_api::HostContentError::Kind::Capacity,
                                                             buffer.capacity(), plan->size()});
    }
    for (const char c : *plan) (void)buffer.push(static_cast<std::uint8_t>(c));
    return qorv_host_api::ContentRead::Found;
  }

  std::expected<qorv_host_api::SecretValue, qorv_host_api::HostNetworkError> read_secret(
      const qorv_host_api::SecretReference& reference) override {
    ++secret_reads;
    const auto it = secrets.find(reference.locator);
    if (it == secrets.end() || it->second.empty()) {
      return std::unexpected(qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::Unavailable});
    }
    auto bytes = std::make_unique<std::uint8_t[]>(it->second.size());
    std::memcpy(bytes.get(), it->second.data(), it->second.size());
    return qorv_host_api::SecretValue::adopt(std::move(bytes), it->second.size());
  }
};

}  // namespace qorv_game_product_testing
