#pragma once
// A ProductHost for the application tests: it records log lines and the
// host calls the application makes into a shared journal, offers a launch
// plan and secrets, and answers the residency retirement as scripted.
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "journal.h"
#include "null_product_host.h"
#include "qorv_host_api/secret_values.h"

namespace qorv_game_product_testing {

struct LogLine {
  std::uint32_t level = 0;
  std::string category;
  std::string message;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

class FakeProductHost : public NullProductHost {
 public:
  explicit FakeProductHost(Journal& journal) : journal_(journal) {}

  std::vector<LogLine> logs;
  // Log writes under this category (or every one, "*") are rejected.
  std::string rejected_log_category;
  bool http_supported = false;
  std::optional<qorv_host_api::DisplayMetrics> display_metrics;
  std::optional<qorv_host_api::GraphicsSettings> graphics;
  std::optional<qorv_host_api::GameplayRecordingSnapshot> recording;
  std::optional<std::string> plan;
  std::map<std::string, std::string, std::less<>> secrets;
  // Answers of queue_residency_retirement, in order; success when empty.
  std::deque<ResidencyResult> retirement_answers;
  std::vector<const qorv_residency::ResourceManifest*> retirements;

  std::vector<std::string> lines_of(std::string_view category) const {
    std::vector<std::string> out;
    for (const auto& l : logs) {
      if (l.category == category) out.push_back(l.message);
    }
    return out;
  }

  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t level, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override {
    if (rejected_log_category == "*" || rejected_log_category == category) {
      return std::unexpected(qorv_host_api::HostLogError{qorv_host_api::HostLogError::Kind::HostRejected, 1});
    }
    logs.push_back({level, std::string(category), std::string(message.as_str())});
    return {};
  }
  bool community_http_supported() override { return http_supported; }
  void shutdown_community_http() override { journal_.record("host.shutdown_community_http"); }
  void destroy_physics_world() override { journal_.record("host.destroy_physics_world"); }
  void stop_content_server() override { journal_.record("host.stop_content_server"); }
  std::optional<qorv_host_api::DisplayMetrics> read_display_metrics() override { return display_metrics; }
  std::optional<qorv_host_api::GraphicsSettings> graphics_settings() override { return graphics; }
  std::optional<qorv_host_api::GameplayRecordingSnapshot> gameplay_recording_snapshot() override { return recording; }
  ResidencyResult queue_residency_retirement(qorv_residency::ResourceManifest manifest) override {
    journal_.record("host.queue_residency_retirement");
    retirements.push_back(nullptr);
    (void)manifest;
    if (retirement_answers.empty()) return {};
    const ResidencyResult answer = retirement_answers.front();
    retirement_answers.pop_front();
    return answer;
  }
  std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    buffer.clear();
    if (kind != 2 || !plan) return qorv_host_api::ContentRead::Absent;
    if (plan->size() > buffer.capacity()) {
      return std::unexpected(qorv_host_api::HostContentError{qorv_host_api::HostContentError::Kind::Capacity});
    }
    for (const char c : *plan) (void)buffer.push(static_cast<std::uint8_t>(c));
    return qorv_host_api::ContentRead::Found;
  }
  std::expected<qorv_host_api::SecretValue, qorv_host_api::HostNetworkError> read_secret(
      const qorv_host_api::SecretReference& reference) override {
    const auto it = secrets.find(reference.locator);
    if (it == secrets.end()) {
      return std::unexpected(qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::Unavailable});
    }
    auto bytes = std::make_unique<std::uint8_t[]>(it->second.size());
    std::memcpy(bytes.get(), it->second.data(), it->second.size());
    return qorv_host_api::SecretValue(std::move(bytes), it->second.size());
  }
  void cleanse_secret(std::span<std::uint8_t> buffer) override { qorv_host_api::wipe(buffer); }

 private:
  Journal& journal_;
};

}  // namespace qorv_game_product_testing
