/*
 * Stands in for the residency side of a product host, so a test can steer model residency and then
 * check what it did. The test fills a SessionScript and points ResidencyHost at it; open_residency
 * then hands out a ScriptedSession that reads its answers from that script and writes its calls
 * and live slots back into it. Because the state lives in the script, the test can still inspect
 * it after the session is gone. Extensions and retirements bypass the session: the host answers
 * them from its own queues.
 */
#pragma once
// A residency session and a residency host whose answers the test scripts,
// for the model residency tests. The session records every call as one
// line ("request 7 p128", "poll 3", "retain 3", ...), hands out request
// slots 1, 2, ... and lease slots 1, 2, ..., and answers a poll with the
// state set for the request's resource (Queued when none is).
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "null_product_host.h"
#include "qorv_residency/resource_session.h"

namespace qorv_game_product_testing {

struct SessionScript {
  // A call is written down before its refusal is looked up, so refused calls appear here too.
  std::vector<std::string> calls;
  // Refusals of request/prefetch by resource id; of the other operations by
  // name ("cancel", "forget", "retain", "release", "poll").
  std::map<std::uint32_t, qorv_residency::ResourceError> refuse_request;
  // An entry is not used up by answering: the operation keeps failing until the test erases it.
  // Requests and prefetches do not consult this map.
  std::map<std::string, qorv_residency::ResourceError> refuse;
  // Poll answers by resource id.
  std::map<std::uint32_t, qorv_residency::RequestStatus> status;
  qorv_residency::ResidencyMetrics metrics;
  // Read at each retain, so a change affects later leases and leaves handles already given out as
  // they were.
  std::uint32_t lease_generation = 1;
  // A slot leaves this set through a successful forget; cancel alone keeps it here. What remains
  // at the end of a test are requests that were never forgotten.
  std::set<std::uint32_t> live_requests;  // slots
  std::set<std::uint32_t> live_leases;    // slots
  // Entries stay after forget, so a late call on a forgotten handle is still recorded under its
  // resource id.
  std::map<std::uint32_t, std::uint32_t> request_ids;  // slot -> resource id

  // Replaces the whole status, so an error set earlier for this id is dropped unless it is passed
  // again.
  void set_state(std::uint32_t id, qorv_residency::ResidencyState state,
                 std::optional<qorv_residency::ResourceError> error = std::nullopt) {
    status[id] = qorv_residency::RequestStatus{state, error, false};
  }
  std::size_t count(const std::string& call) const {
    std::size_t n = 0;
    // Compares whole lines: "request 7" does not count "request 7 p128".
    for (const auto& c : calls) n += c == call ? 1 : 0;
    return n;
  }
};

// Slot counters belong to the session while the live sets belong to the script, so a second
// session on the same script starts again at slot 1 and overwrites that slot's request id.
class ScriptedSession final : public qorv_residency::ResourceSession {
 public:
  explicit ScriptedSession(SessionScript& script) : s_(script) {}

  std::expected<std::shared_ptr<qorv_residency::SourceMemoryBudget>, qorv_residency::ResourceError>
  source_memory_budget() override {
    // Fails without leaving a line in the script's calls.
    return std::unexpected(qorv_residency::ResourceError::Unavailable);
  }
  std::expected<qorv_residency::RequestHandle, qorv_residency::ResourceError> request(
      qorv_residency::ResourceId id, const qorv_residency::RequestOptions& options) override {
    s_.calls.push_back("request " + std::to_string(id.get()) + " p" + std::to_string(options.priority));
    return open(id);
  }
  std::expected<qorv_residency::RequestHandle, qorv_residency::ResourceError> prefetch(qorv_residency::ResourceId id,
                                                                                       std::uint8_t priority) override {
    // to_string widens the 8-bit priority to an integer, so 128 is written as digits and not as a
    // character.
    s_.calls.push_back("prefetch " + std::to_string(id.get()) + " p" + std::to_string(priority));
    return open(id);
  }
  std::expected<qorv_residency::RequestStatus, qorv_residency::ResourceError> poll(
      const qorv_residency::RequestHandle& handle) override {
    s_.calls.push_back("poll " + std::to_string(id_of(handle)));
    // A refusal wins over any status set for the resource.
    if (auto e = refused("poll")) return std::unexpected(*e);
    const auto it = s_.status.find(id_of(handle));
    return it == s_.status.end() ? qorv_residency::RequestStatus{} : it->second;
  }
  std::expected<void, qorv_residency::ResourceError> cancel(const qorv_residency::RequestHandle& handle) override {
    s_.calls.push_back("cancel " + std::to_string(id_of(handle)));
    if (auto e = refused("cancel")) return std::unexpected(*e);
    return {};
  }
  std::expected<void, qorv_residency::ResourceError> forget(const qorv_residency::RequestHandle& handle) override {
    s_.calls.push_back("forget " + std::to_string(id_of(handle)));
    if (auto e = refused("forget")) return std::unexpected(*e);
    // Reached only when forget is not refused; a refused request stays live.
    s_.live_requests.erase(handle.slot);
    return {};
  }
  std::expected<qorv_residency::LeaseHandle, qorv_residency::ResourceError> retain(
      const qorv_residency::RequestHandle& handle) override {
    s_.calls.push_back("retain " + std::to_string(id_of(handle)));
    if (auto e = refused("retain")) return std::unexpected(*e);
    // The request's state is not checked, and retaining one request twice gives two separate
    // leases.
    const std::uint32_t slot = next_lease_++;
    s_.live_leases.insert(slot);
    return qorv_residency::LeaseHandle{7, s_.lease_generation, slot};
  }
  std::expected<void, qorv_residency::ResourceError> release(const qorv_residency::LeaseHandle& lease) override {
    s_.calls.push_back("release lease" + std::to_string(lease.slot));
    if (auto e = refused("release")) return std::unexpected(*e);
    s_.live_leases.erase(lease.slot);
    return {};
  }
  std::expected<void, qorv_residency::ResourceError> visit_blob(const qorv_residency::LeaseHandle&,
                                                                qorv_residency::BlobVisitor&) override {
    // Fails without calling the visitor, so no blob bytes can be read through this session.
    return std::unexpected(qorv_residency::ResourceError::InvalidRequest);
  }
  std::expected<qorv_residency::ResidencyMetrics, qorv_residency::ResourceError> metrics() override {
    return s_.metrics;
  }

 private:
  std::expected<qorv_residency::RequestHandle, qorv_residency::ResourceError> open(qorv_residency::ResourceId id) {
    // A refused id takes no slot. With 9 refused, requests for 7, 9 and 8 give slot 1, the error,
    // then slot 2.
    if (const auto it = s_.refuse_request.find(id.get()); it != s_.refuse_request.end()) {
      return std::unexpected(it->second);
    }
    const std::uint32_t slot = next_request_++;
    s_.live_requests.insert(slot);
    s_.request_ids[slot] = id.get();
    return qorv_residency::RequestHandle{7, 1, slot};
  }
  std::uint32_t id_of(const qorv_residency::RequestHandle& handle) const {
    const auto it = s_.request_ids.find(handle.slot);
    // 0 marks a slot this script never saw, so such a poll is recorded as "poll 0".
    return it == s_.request_ids.end() ? 0 : it->second;
  }
  std::optional<qorv_residency::ResourceError> refused(const std::string& op) const {
    const auto it = s_.refuse.find(op);
    if (it == s_.refuse.end()) return std::nullopt;
    return it->second;
  }

  SessionScript& s_;
  std::uint32_t next_request_ = 1;
  std::uint32_t next_lease_ = 1;
};

// The host side of the residency: scripted answers to the queue calls and
// the completions, in order, and the log lines written.
class ResidencyHost : public NullProductHost {
 public:
  // Not owned. The script must outlive every session opened from it, since the session keeps a
  // reference.
  SessionScript* session_script = nullptr;
  std::optional<qorv_host_api::ResourceReadGrant> catalogue;
  std::optional<qorv_host_api::GraphicsSettings> graphics;
  std::deque<ResidencyResult> queue_answers;                   // success when empty
  // An empty entry scripts a take that finds nothing yet. With {nullopt, success}, the first take
  // gives nothing, the second success, and the third nothing again.
  std::deque<std::optional<ResidencyResult>> completions;      // nothing when empty
  std::vector<std::string> calls;
  std::vector<std::size_t> queued_sizes;                       // manifest sizes queued
  // Filled only by extensions with grants, so its indexes need not match those of queued_sizes.
  std::vector<std::size_t> grant_counts;
  std::vector<std::string> logs;                               // "category|level|message"

  std::expected<std::optional<qorv_host_api::ResourceReadGrant>, qorv_host_api::HostResourceError> grant_resource(
      const qorv_host_api::HostResourceRequest& request) override {
    calls.push_back("grant " + std::to_string(request.kind));
    // Other kinds, and requests with a locator, get a successful answer holding no grant, not an
    // error.
    if (request.kind != 17 || request.locator) return std::optional<qorv_host_api::ResourceReadGrant>();
    return catalogue;
  }
  std::expected<std::unique_ptr<qorv_residency::ResourceSession>, qorv_residency::ResourceError> open_residency(
      const qorv_residency::ResourceManifest& manifest, const qorv_residency::ResidencyLimits&) override {
    calls.push_back("open " + std::to_string(manifest.size()));
    if (session_script == nullptr) return std::unexpected(qorv_residency::ResourceError::Unavailable);
    return std::make_unique<ScriptedSession>(*session_script);
  }
  ResidencyResult queue_residency_extension(qorv_residency::ResourceManifest manifest,
                                            std::vector<qorv_residency::ModelUriBinding>) override {
    calls.push_back("extend");
    // Recorded before the answer is taken, so refused manifests count as well.
    queued_sizes.push_back(manifest.size());
    return answer();
  }
  ResidencyResult queue_residency_extension_with_grants(qorv_residency::ResourceManifest manifest,
                                                        std::vector<qorv_residency::ModelUriBinding>,
                                                        std::vector<ResidencyGrant> grants) override {
    calls.push_back("extend-with-grants");
    queued_sizes.push_back(manifest.size());
    grant_counts.push_back(grants.size());
    return answer();
  }
  ResidencyResult queue_residency_retirement(qorv_residency::ResourceManifest manifest) override {
    calls.push_back("retire");
    queued_sizes.push_back(manifest.size());
    return answer();
  }
  std::optional<ResidencyResult> take_residency_extension_result() override {
    calls.push_back("take");
    // Completions are not tied to queued work: a scripted one is handed out even if nothing was
    // queued.
    if (completions.empty()) return std::nullopt;
    auto next = completions.front();
    completions.pop_front();
    return next;
  }
  std::optional<qorv_host_api::GraphicsSettings> graphics_settings() override { return graphics; }
  std::size_t count_calls(const std::string& call) const {
    std::size_t n = 0;
    for (const auto& c : calls) n += c == call ? 1 : 0;
    return n;
  }
  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t level, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override {
    logs.push_back(std::string(category) + "|" + std::to_string(level) + "|" + std::string(message.as_str()));
    return {};
  }

 private:
  // Extensions and retirements draw from one queue in call order. With a single refusal scripted,
  // an extension followed by a retirement gives the refusal, then success.
  ResidencyResult answer() {
    if (queue_answers.empty()) return {};
    auto next = queue_answers.front();
    queue_answers.pop_front();
    return next;
  }
};

}  // namespace qorv_game_product_testing
