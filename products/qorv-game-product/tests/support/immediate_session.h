#pragma once
// A residency session that allocates nothing and answers at once: every
// request is resident at its first poll, for the arena presentation's
// steady-frame test and benchmark, and for the start-up pipeline.
#include <cstdint>
#include <memory>

#include "qorv_residency/resource_session.h"

namespace qorv_game_product_testing {

// Every request is resident at its first poll.
class ImmediateSession final : public qorv_residency::ResourceSession {
  using ResourceError = qorv_residency::ResourceError;
  using RequestHandle = qorv_residency::RequestHandle;
  using LeaseHandle = qorv_residency::LeaseHandle;

 public:
  // The source-memory budget it answers with (none: Unavailable).
  std::shared_ptr<qorv_residency::SourceMemoryBudget> budget;

  std::expected<std::shared_ptr<qorv_residency::SourceMemoryBudget>, ResourceError> source_memory_budget() override {
    if (!budget) return std::unexpected(ResourceError::Unavailable);
    return budget;
  }
  std::expected<RequestHandle, ResourceError> request(qorv_residency::ResourceId,
                                                      const qorv_residency::RequestOptions&) override {
    return RequestHandle{1, 1, next_++};
  }
  std::expected<RequestHandle, ResourceError> prefetch(qorv_residency::ResourceId, std::uint8_t) override {
    return RequestHandle{1, 1, next_++};
  }
  std::expected<qorv_residency::RequestStatus, ResourceError> poll(const RequestHandle&) override {
    return qorv_residency::RequestStatus{qorv_residency::ResidencyState::Resident, std::nullopt, false};
  }
  std::expected<void, ResourceError> cancel(const RequestHandle&) override { return {}; }
  std::expected<void, ResourceError> forget(const RequestHandle&) override { return {}; }
  std::expected<LeaseHandle, ResourceError> retain(const RequestHandle& h) override { return LeaseHandle{1, 1, h.slot}; }
  std::expected<void, ResourceError> release(const LeaseHandle&) override { return {}; }
  std::expected<void, ResourceError> visit_blob(const LeaseHandle&, qorv_residency::BlobVisitor&) override {
    return std::unexpected(ResourceError::InvalidRequest);
  }
  std::expected<qorv_residency::ResidencyMetrics, ResourceError> metrics() override {
    return qorv_residency::ResidencyMetrics{};
  }

 private:
  std::uint32_t next_ = 1;
};

}  // namespace qorv_game_product_testing
