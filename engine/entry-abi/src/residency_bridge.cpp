/*
 * Supplies a residency with nothing in it, for a host that has no real machinery behind it.
 * NativeResidencyHost::empty wraps one EmptyResidency, whose open hands out an EmptySession
 * whatever manifest or limits it is given. Upkeep calls such as advance, extend_with_grants and
 * retire succeed without doing anything, while calls that would have to yield a handle, a lease or
 * a pin answer with an error. The only state is the audio promotion flag, fixed at construction.
 */
#include "qorv_entry_abi/residency_bridge.h"

#include "qorv_entry_abi/boundary_bytes.h"

namespace qorv_entry_abi::residency {

namespace {

using qorv_residency::LeaseHandle;
using qorv_residency::RequestHandle;
using qorv_residency::ResourceId;

// The session of a residency that holds nothing: no resource is in its
// manifest as far as requests go, no handle is ever live, no budget is lent.
class EmptySession final : public qorv_residency::ResourceSession {
 public:
  std::expected<std::shared_ptr<qorv_residency::SourceMemoryBudget>, ResourceError> source_memory_budget() override {
    return std::unexpected(ResourceError::Unavailable);
  }
  std::expected<RequestHandle, ResourceError> request(ResourceId, const qorv_residency::RequestOptions&) override {
    return std::unexpected(ResourceError::InvalidRequest);
  }
  std::expected<RequestHandle, ResourceError> prefetch(ResourceId, std::uint8_t) override {
    return std::unexpected(ResourceError::InvalidRequest);
  }
  std::expected<qorv_residency::RequestStatus, ResourceError> poll(const RequestHandle&) override { return stale(); }
  std::expected<void, ResourceError> cancel(const RequestHandle&) override { return stale(); }
  std::expected<void, ResourceError> forget(const RequestHandle&) override { return stale(); }
  std::expected<LeaseHandle, ResourceError> retain(const RequestHandle&) override { return stale(); }
  std::expected<void, ResourceError> release(const LeaseHandle&) override { return stale(); }
  std::expected<void, ResourceError> visit_blob(const LeaseHandle&, qorv_residency::BlobVisitor&) override {
    return stale();
  }
  // Succeeds with value-initialised metrics instead of an error, so sampling an empty residency
  // needs no special case.
  std::expected<qorv_residency::ResidencyMetrics, ResourceError> metrics() override {
    return qorv_residency::ResidencyMetrics{};
  }

 private:
  // Returns std::unexpected, not a complete expected, so one helper converts to the differing
  // result types of the six methods that take a handle.
  static std::unexpected<ResourceError> stale() { return std::unexpected(ResourceError::StaleHandle); }
};

// The placeholder machinery: a residency that holds nothing.
class EmptyResidency final : public ResidencyMachinery {
 public:
  explicit EmptyResidency(bool audio_promotion) : audio_promotion_(audio_promotion) {}

  std::expected<void, ResourceError> advance(std::uint64_t, std::uint64_t) override { return {}; }
  std::expected<std::unique_ptr<qorv_residency::ResourceSession>, ResourceError> open(
      qorv_host_api::LogicalResourceSource&, const qorv_residency::ResourceManifest&,
      const qorv_residency::ResidencyLimits&, std::vector<ModelUriBinding>) override {
    return std::make_unique<EmptySession>();
  }
  // Bindings and grants arrive by value and are destroyed with the call. Success makes nothing
  // resident: holds_resident still answers false for the manifest's keys.
  std::expected<void, ResourceError> extend_with_grants(qorv_host_api::LogicalResourceSource&,
                                                        const qorv_residency::ResourceManifest&,
                                                        std::vector<ModelUriBinding>, ResidencyGrants) override {
    return {};
  }
  std::expected<void, ResourceError> retire(const qorv_residency::ResourceManifest&) override { return {}; }
  bool holds_resident(const ResidencyKey&) const override { return false; }
  // NotResident agrees with holds_resident, so checking first and pinning directly lead a caller
  // to the same answer.
  std::expected<PinnedResidency, ResourceError> pin_adapter(const ResidencyKey&, std::uint64_t) override {
    return std::unexpected(ResourceError::NotResident);
  }
  bool has_audio_promotion() const override { return audio_promotion_; }

 private:
  // Changes only what has_audio_promotion reports; no other method here reads it.
  bool audio_promotion_;
};

}  // namespace

NativeResidencyHost NativeResidencyHost::empty(bool audio_promotion) {
  return NativeResidencyHost(std::make_unique<EmptyResidency>(audio_promotion));
}

}  // namespace qorv_entry_abi::residency
