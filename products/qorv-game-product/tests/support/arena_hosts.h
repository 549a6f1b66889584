#pragma once
// What the arena launch and library reach of a host, for their tests: the
// launch document as content kind 5, read grants by kind and locator, and
// readers over bytes that can be held on a latch, fail or throw.
#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qorv_host_api/product_host.h"

namespace qorv_game_product_testing {

using qorv_host_api::HostResourceError;
using qorv_host_api::WorkerRead;

// A resource's bytes, read as the native host reads a file: Capacity with
// the buffer's capacity and the size when it does not fit, Absent when
// there are none. A reader may be held on a gate, may wait for its job's
// cancel flag, and may throw.
class BytesReader final : public qorv_host_api::WorkerResourceReader {
 public:
  explicit BytesReader(std::optional<std::string> bytes) : bytes_(std::move(bytes)) {}

  // Holds every read until the gate opens (the job's cancel flag also ends
  // the wait, as Cancelled).
  std::shared_ptr<std::latch> gate;
  // Called on the reading thread when a held read ends through its job's
  // cancel flag, before the read answers Cancelled.
  std::function<void()> on_cancel;
  // Every read throws this text.
  std::optional<std::string> throws;
  // Reads that have started.
  std::atomic<int> reads{0};

  std::expected<WorkerRead, HostResourceError> read(veva_varu::BoundedVec<std::uint8_t>& buffer,
                                                    const std::atomic<bool>* cancel) override {
    buffer.clear();
    reads.fetch_add(1);
    if (gate) {
      while (!gate->try_wait()) {
        if (cancel != nullptr && cancel->load()) {
          if (on_cancel) on_cancel();
          return WorkerRead::Cancelled;
        }
        std::this_thread::yield();
      }
    }
    if (throws) throw std::runtime_error(*throws);
    if (cancel != nullptr && cancel->load()) return WorkerRead::Cancelled;
    if (!bytes_) return WorkerRead::Absent;
    if (bytes_->size() > buffer.capacity()) {
      return std::unexpected(HostResourceError{HostResourceError::Kind::Capacity, buffer.capacity(), bytes_->size()});
    }
    (void)buffer.try_resize(bytes_->size());
    std::copy(bytes_->begin(), bytes_->end(), buffer.data());
    return WorkerRead::Found;
  }

 private:
  std::optional<std::string> bytes_;
};

inline std::shared_ptr<BytesReader> reader_of(std::optional<std::string> bytes) {
  return std::make_shared<BytesReader>(std::move(bytes));
}

// Read grants by kind and locator (empty: none); a kind with a refusal
// answers it. Every request is recorded.
struct ResourceGrants {
  std::map<std::pair<std::uint32_t, std::string>, std::shared_ptr<BytesReader>> grants;
  std::map<std::uint32_t, HostResourceError> grant_errors;
  std::vector<std::pair<std::uint32_t, std::string>> asked;

  void grant(std::uint32_t kind, std::shared_ptr<BytesReader> reader, std::string locator = "") {
    grants[{kind, std::move(locator)}] = std::move(reader);
  }
  // A reader over `bytes` (none: absent).
  void grant(std::uint32_t kind, std::optional<std::string> bytes, std::string locator = "") {
    grant(kind, reader_of(std::move(bytes)), std::move(locator));
  }
  void grant(std::uint32_t kind, const char* bytes, std::string locator = "") {
    grant(kind, std::optional<std::string>(bytes), std::move(locator));
  }

  std::expected<std::optional<qorv_host_api::ResourceReadGrant>, HostResourceError> answer(
      const qorv_host_api::HostResourceRequest& request) {
    const std::string locator = request.locator ? std::string(request.locator->as_str()) : "";
    asked.emplace_back(request.kind, locator);
    if (const auto error = grant_errors.find(request.kind); error != grant_errors.end()) {
      return std::unexpected(error->second);
    }
    const auto found = grants.find({request.kind, locator});
    if (found == grants.end()) return std::optional<qorv_host_api::ResourceReadGrant>{};
    return std::optional<qorv_host_api::ResourceReadGrant>(found->second);
  }
};

// The launch document and the grants, by kind and locator.
class ArenaHost final : public ResourceGrants,
                        public qorv_host_api::ContentSource,
                        public qorv_host_api::LogicalResourceSource {
 public:
  // Content kind 5: absent, bytes, or a refusal.
  std::optional<std::string> launch;
  std::optional<qorv_host_api::HostContentError> launch_error;

  std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    buffer.clear();
    if (kind != 5) return qorv_host_api::ContentRead::Absent;
    if (launch_error) return std::unexpected(*launch_error);
    if (!launch) return qorv_host_api::ContentRead::Absent;
    if (launch->size() > buffer.capacity()) {
      return std::unexpected(qorv_host_api::HostContentError{qorv_host_api::HostContentError::Kind::Capacity,
                                                             buffer.capacity(), launch->size()});
    }
    for (const char c : *launch) (void)buffer.push(static_cast<std::uint8_t>(c));
    return qorv_host_api::ContentRead::Found;
  }

  std::expected<std::optional<qorv_host_api::ResourceReadGrant>, HostResourceError> grant_resource(
      const qorv_host_api::HostResourceRequest& request) override {
    return answer(request);
  }

  std::expected<qorv_host_api::ResourceRead, HostResourceError> read_resource(
      const qorv_host_api::HostResourceRequest&, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    buffer.clear();
    return qorv_host_api::ResourceRead::Absent;
  }
};

}  // namespace qorv_game_product_testing
