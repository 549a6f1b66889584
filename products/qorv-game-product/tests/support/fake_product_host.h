/*
 * A test scripts this host through its public fields, and the overrides read them at the moment of
 * the call, so a change counts from the next call on. What the application did comes back in two
 * ways: as named entries in the borrowed journal, in call order with those of any other double
 * sharing it, and as values kept in logs, retirements and residency_limits. The preference and
 * content reads share one pattern: clear the buffer, then answer absence, too little room or the
 * bytes.
 */
#pragma once
// A ProductHost for the application tests: it records log lines and the
// host calls the application makes into a shared journal, offers a launch
// plan, secrets and a stored player profile, grants the model catalogue
// (kind 17) and opens a residency that answers at once, and answers the
// residency retirement as scripted.
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "immediate_session.h"
#include "journal.h"
#include "null_product_host.h"
#include "qorv_host_api/secret_values.h"

namespace qorv_game_product_testing {

// A model catalogue the host does not have: the bootstrap worker finds
// nothing to read.
class AbsentCatalogue final : public qorv_host_api::WorkerResourceReader {
 public:
  // Ignores the cancel flag, as there is no wait to cut short. Clearing keeps a reused buffer from
  // showing bytes of an earlier read.
  std::expected<qorv_host_api::WorkerRead, qorv_host_api::HostResourceError> read(
      veva_varu::BoundedVec<std::uint8_t>& buffer, const std::atomic<bool>*) override {
    buffer.clear();
    return qorv_host_api::WorkerRead::Absent;
  }
};

// Equality covers all three fields, so the same text at level 1 and at level 2 counts as two
// different lines.
struct LogLine {
  std::uint32_t level = 0;
  std::string category;
  std::string message;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

class FakeProductHost : public NullProductHost {
 public:
  // Keeps a reference, so the journal must outlive this host.
  explicit FakeProductHost(Journal& journal) : journal_(journal) {}

  // Accepted lines in the order written; a rejected write leaves nothing here.
  std::vector<LogLine> logs;
  // Log writes under this category (or every one, "*") are rejected.
  std::string rejected_log_category;
  bool http_supported = false;
  std::optional<qorv_host_api::DisplayMetrics> display_metrics;
  // The drawable's size as the presentation surface reports it (its
  // matrices are the renderer's and stay zero here).
  std::optional<qorv_host_api::PresentationSurfaceSnapshot> presentation_surface;
  std::optional<qorv_host_api::GraphicsSettings> graphics;
  std::optional<qorv_host_api::GameplayRecordingSnapshot> recording;
  std::optional<std::string> plan;
  std::map<std::string, std::string, std::less<>> secrets;
  // Answers of queue_residency_retirement, in order; success when empty.
  std::deque<ResidencyResult> retirement_answers;
  // Just the length tells anything: each call adds a null pointer, as the manifest arrives by
  // value and ends with the call, so a pointer to it would dangle.
  std::vector<const qorv_residency::ResourceManifest*> retirements;
  // The model catalogue grant (kind 17); none: the grant is refused.
  std::optional<qorv_host_api::ResourceReadGrant> catalogue =
      qorv_host_api::ResourceReadGrant(std::make_shared<AbsentCatalogue>());
  // What open_residency was asked for, once it was.
  std::optional<qorv_residency::ResidencyLimits> residency_limits;
  // The stored player profile (none: missing), or the read's failure.
  std::optional<std::string> profile;
  // Wins over profile when both are set.
  std::optional<qorv_host_api::HostResourceError> profile_error;

  // Returns copies of the messages whose category matches exactly, oldest first, so they stay
  // valid when later writes make logs grow.
  std::vector<std::string> lines_of(std::string_view category) const {
    std::vector<std::string> out;
    for (const auto& l : logs) {
      if (l.category == category) out.push_back(l.message);
    }
    return out;
  }

  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t level, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override {
    // Tested before the line is stored. With the default empty text, a line whose own category is
    // empty is rejected too.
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
  std::optional<qorv_host_api::PresentationSurfaceSnapshot> read_presentation_surface() override {
    return presentation_surface;
  }
  std::optional<qorv_host_api::GraphicsSettings> graphics_settings() override { return graphics; }
  std::optional<qorv_host_api::GameplayRecordingSnapshot> gameplay_recording_snapshot() override { return recording; }
  ResidencyResult queue_residency_retirement(qorv_residency::ResourceManifest manifest) override {
    // Recorded before the answer is chosen, so failed retirements count as well. With two scripted
    // answers, the first two calls take them in turn and the third succeeds.
    journal_.record("host.queue_residency_retirement");
    retirements.push_back(nullptr);
    (void)manifest;
    if (retirement_answers.empty()) return {};
    // Copied out first, because pop_front destroys the element.
    const ResidencyResult answer = retirement_answers.front();
    retirement_answers.pop_front();
    return answer;
  }
  std::expected<std::optional<qorv_host_api::ResourceReadGrant>, qorv_host_api::HostResourceError> grant_resource(
      const qorv_host_api::HostResourceRequest& request) override {
    journal_.record("host.grant_resource:" + std::to_string(request.kind));
    // The journal entry is already made, so a refused kind 5 still leaves host.grant_resource:5.
    // The locator plays no part in the choice.
    if (request.kind != 17 || !catalogue) {
      return std::unexpected(qorv_host_api::HostResourceError{qorv_host_api::HostResourceError::Kind::HostRejected});
    }
    return std::optional<qorv_host_api::ResourceReadGrant>(*catalogue);
  }
  std::expected<std::unique_ptr<qorv_residency::ResourceSession>, qorv_residency::ResourceError> open_residency(
      const qorv_residency::ResourceManifest&, const qorv_residency::ResidencyLimits& limits) override {
    journal_.record("host.open_residency");
    residency_limits = limits;
    // A fresh session each time, with no budget set, so its source_memory_budget answers
    // Unavailable.
    return std::make_unique<ImmediateSession>();
  }
  std::expected<qorv_host_api::PreferenceRead, qorv_host_api::HostResourceError> read_preference(
      std::string_view key, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    // The key goes into the journal but does not choose the answer: every key reads the same
    // profile.
    journal_.record("host.read_preference:" + std::string(key));
    buffer.clear();
    if (profile_error) return std::unexpected(*profile_error);
    // No profile and an empty one differ: the first is Missing, the second is Found with zero
    // bytes.
    if (!profile) return qorv_host_api::PreferenceRead::Missing;
    // A 10-byte profile against a capacity of 8 is refused with both figures, 8 and 10, and the
    // buffer stays empty.
    if (profile->size() > buffer.capacity()) {
      return std::unexpected(qorv_host_api::HostResourceError{qorv_host_api::HostResourceError::Kind::Capacity,
                                                              buffer.capacity(), profile->size()});
    }
    for (const char c : *profile) (void)buffer.push(static_cast<std::uint8_t>(c));
    return qorv_host_api::PreferenceRead::Found;
  }
  std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    buffer.clear();
    // The plan is content kind 2. These reads leave no journal entry.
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
    // The copy leaves the map entry whole for a repeated read. An entry with an empty value is not
    // refused: it goes to adopt with size 0.
    auto bytes = std::make_unique<std::uint8_t[]>(it->second.size());
    std::memcpy(bytes.get(), it->second.data(), it->second.size());
    return qorv_host_api::SecretValue::adopt(std::move(bytes), it->second.size());
  }
  void cleanse_secret(std::span<std::uint8_t> buffer) override { qorv_host_api::wipe(buffer); }

 private:
  Journal& journal_;
};

}  // namespace qorv_game_product_testing
