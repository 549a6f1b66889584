#pragma once
// A ProductHost for the start-up pipeline: the arena launch document
// (content kind 5), read grants by kind and locator over byte readers, the
// input snapshot and the exit service, and a residency that takes one
// request at a time and completes it on the next frame (or, when held,
// never). Log lines are recorded as the fake host records them.
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arena_hosts.h"
#include "fake_product_host.h"
#include "immediate_session.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_residency/source_memory.h"

namespace qorv_game_product_testing {

struct StartupJournal {
  Journal journal;
};

class StartupHost : private StartupJournal, public FakeProductHost, public ResourceGrants {
 public:
  StartupHost() : FakeProductHost(StartupJournal::journal) {}

  // Content kind 5: absent, its bytes, or a host failure.
  std::optional<std::string> launch;
  bool launch_fails = false;
  // The input snapshot (none: no input service) or a failed read.
  std::optional<qorv_host_api::HostInputSnapshot> input;
  bool input_fails = false;
  int input_reads = 0;
  bool exit_service = true;
  int exit_requests = 0;
  // Residency: answers to the queue calls (queued when empty); a queued
  // request completes with success at the next take unless completions are
  // held back, and `completions` overrides the answer of the next takes.
  std::deque<ResidencyResult> queue_answers;
  std::deque<ResidencyResult> completions;
  bool hold_completions = false;
  std::vector<std::string> residency_calls;
  // What open_residency hands out: a session with a 1 GiB source budget.
  std::shared_ptr<qorv_residency::SourceMemoryOwner> source_memory =
      qorv_residency::SourceMemoryOwner::create(qorv_residency::Budget::create(std::uint64_t{1} << 30));

  // Escape (GLFW 256) held, with or without the window's focus.
  void hold_escape(bool focused) {
    qorv_host_api::HostInputSnapshot snapshot;
    snapshot.focused = focused;
    snapshot.held_keys[256 / 64] |= std::uint64_t{1} << (256 % 64);
    input = snapshot;
  }

  std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    if (kind != 5) return FakeProductHost::read_content(kind, buffer);
    buffer.clear();
    if (launch_fails) {
      return std::unexpected(qorv_host_api::HostContentError{qorv_host_api::HostContentError::Kind::HostRejected});
    }
    if (!launch) return qorv_host_api::ContentRead::Absent;
    for (const char c : *launch) {
      if (!buffer.push(static_cast<std::uint8_t>(c))) {
        return std::unexpected(qorv_host_api::HostContentError{qorv_host_api::HostContentError::Kind::Capacity,
                                                               buffer.capacity(), launch->size()});
      }
    }
    return qorv_host_api::ContentRead::Found;
  }
  std::expected<std::optional<qorv_host_api::ResourceReadGrant>, qorv_host_api::HostResourceError> grant_resource(
      const qorv_host_api::HostResourceRequest& request) override {
    return answer(request);
  }
  std::expected<std::optional<qorv_host_api::HostInputSnapshot>, qorv_host_api::HostInputError> read_input() override {
    ++input_reads;
    if (input_fails) {
      return std::unexpected(qorv_host_api::HostInputError{qorv_host_api::HostInputError::Kind::InvalidSnapshot});
    }
    return input;
  }
  bool request_exit() override {
    ++exit_requests;
    return exit_service;
  }

  std::expected<std::unique_ptr<qorv_residency::ResourceSession>, qorv_residency::ResourceError> open_residency(
      const qorv_residency::ResourceManifest&, const qorv_residency::ResidencyLimits&) override {
    residency_calls.emplace_back("open");
    auto session = std::make_unique<ImmediateSession>();
    session->budget = source_memory->handle();
    return session;
  }
  ResidencyResult queue_residency_extension(qorv_residency::ResourceManifest,
                                            std::vector<qorv_residency::ModelUriBinding>) override {
    return queued("extend");
  }
  ResidencyResult queue_residency_extension_with_grants(qorv_residency::ResourceManifest,
                                                        std::vector<qorv_residency::ModelUriBinding>,
                                                        std::vector<ResidencyGrant>) override {
    return queued("extend-with-grants");
  }
  ResidencyResult queue_residency_retirement(qorv_residency::ResourceManifest) override { return queued("retire"); }
  std::optional<ResidencyResult> take_residency_extension_result() override {
    residency_calls.emplace_back("take");
    if (!in_flight_ || hold_completions) return std::nullopt;
    in_flight_ = false;
    if (completions.empty()) return ResidencyResult{};
    const ResidencyResult answer = completions.front();
    completions.pop_front();
    return answer;
  }

 private:
  ResidencyResult queued(const char* call) {
    residency_calls.emplace_back(call);
    if (queue_answers.empty()) {
      in_flight_ = true;
      return {};
    }
    const ResidencyResult answer = queue_answers.front();
    queue_answers.pop_front();
    in_flight_ = answer.has_value();
    return answer;
  }

  bool in_flight_ = false;
};

// A model residency whose catalogue bootstrap is already adopted, over a
// session that answers at once and offers `budget` (none: no budget).
inline std::unique_ptr<qorv_game_product::model_residency::GameModelResidency> adopted_residency(
    std::shared_ptr<qorv_residency::SourceMemoryBudget> budget) {
  namespace mr = qorv_game_product::model_residency;
  auto session = std::make_unique<ImmediateSession>();
  session->budget = std::move(budget);
  auto manifest = qorv_residency::ResourceManifest::try_new({mr::initial_spec()});
  return std::make_unique<mr::GameModelResidency>(
      std::move(session), std::make_shared<const qorv_residency::ResourceManifest>(*manifest), std::nullopt,
      mr::ProgressiveScene());
}

}  // namespace qorv_game_product_testing
