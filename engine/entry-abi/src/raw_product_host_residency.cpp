// The residency bridge of RawProductHost: installing the residency, opening
// its session, queueing extensions and retirements and admitting them at the
// next advance, and the resident-audio resources of the audio callbacks.
#include "qorv_entry_abi/native_reader.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_entry_abi/small_service_functions.h"

namespace qorv_entry_abi {

namespace {

using qorv_host_api::HostResourceError;
using residency::ResourceError;

// The installed grant set as a resource source: grants from the set alone,
// reads always absent.
class GrantSetSource final : public qorv_host_api::LogicalResourceSource {
 public:
  // Keeps a reference and no copy, so the set must outlive this object. with_grant_source meets
  // that by creating the source on its stack for a single call.
  explicit GrantSetSource(const qorv_host_api::ResourceGrantSet& set) : set_(set) {}
  std::expected<std::optional<qorv_host_api::ResourceReadGrant>, HostResourceError> grant_resource(
      const qorv_host_api::HostResourceRequest& request) override {
    // A request without a locator is passed on as no value, which stays distinct from a locator
    // that is an empty string.
    return set_.grant_resource(request.locator ? std::optional(request.locator->as_str()) : std::nullopt,
                               request.kind);
  }
  std::expected<qorv_host_api::ResourceRead, HostResourceError> read_resource(
      const qorv_host_api::HostResourceRequest&, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    // Absent is returned with an empty buffer, so bytes from an earlier read cannot be taken for
    // this resource.
    buffer.clear();
    return qorv_host_api::ResourceRead::Absent;
  }

 private:
  const qorv_host_api::ResourceGrantSet& set_;
};

// Calls `use` with the residency's grant source: the installed grant set, or
// the host's grant function.
template <typename F>
auto with_grant_source(const RawProductHost& host, F&& use) {
  // An installed set replaces the host's grant function completely; what the set refuses is not
  // asked of the host. In both branches the source is a local, so use must not keep its address
  // after it returns. Both branches must also return the same type, since the return type is
  // deduced.
  if (const qorv_host_api::ResourceGrantSet* set = host.grant_set()) {
    GrantSetSource source(*set);
    return use(source);
  }
  Grants grants(host.function<small_services::GrantResourceFunction>(qorv_host_api::HostGroup::ResourceGrant, 0),
                host.group(qorv_host_api::HostGroup::ResourceGrant).context);
  return use(grants);
}

}  // namespace

bool RawProductHost::install_residency(residency::NativeResidencyHost host,
                                       std::vector<residency::ModelUriBinding> bindings) {
  // Works once, and only before initialisation is complete. After a refusal the members are
  // unchanged, and the host and bindings passed in are destroyed with the parameters.
  if (initialized_ || residency_) return false;
  residency_.emplace(std::move(host));
  model_bindings_ = std::move(bindings);
  return true;
}

bool RawProductHost::install_grant_set(qorv_host_api::ResourceGrantSet grants) {
  // The same rule as for the residency: a second set, or one that comes after initialisation, is
  // refused and the first stays in place.
  if (initialized_ || grants_) return false;
  grants_.emplace(std::move(grants));
  return true;
}

RawProductHost::SessionResult RawProductHost::open_residency(const qorv_residency::ResourceManifest& manifest,
                                                             const qorv_residency::ResidencyLimits& limits) {
  // Opening is allowed only while initialisation is running, the opposite of the queueing calls
  // below. Busy is tested first, so outside that phase it is the answer even when no residency is
  // installed.
  if (!initializing_) return refuse(ResourceError::Busy);
  if (!residency_) return refuse(ResourceError::Unavailable);
  return open_residency_with_model_uris(manifest, limits, model_bindings_);  // each locator copied
}

RawProductHost::SessionResult RawProductHost::open_residency_with_model_uris(
    const qorv_residency::ResourceManifest& manifest, const qorv_residency::ResidencyLimits& limits,
    std::vector<residency::ModelUriBinding> bindings) {
  if (!initializing_) return refuse(ResourceError::Busy);
  if (!residency_) return refuse(ResourceError::Unavailable);
  return with_grant_source(*this, [&](qorv_host_api::LogicalResourceSource& source) {
    // Moving the bindings out of the captured variable is fine because with_grant_source calls
    // this lambda exactly once.
    return residency_->open(source, manifest, limits, std::move(bindings));
  });
}

qorv_host_api::ProductHost::ResidencyResult RawProductHost::queue_residency_extension(
    qorv_residency::ResourceManifest manifest, std::vector<residency::ModelUriBinding> bindings) {
  // An extension without grants is the general case with an empty grant list, so both kinds pass
  // through the same checks.
  return queue_residency_extension_with_grants(std::move(manifest), std::move(bindings), {});
}

qorv_host_api::ProductHost::ResidencyResult RawProductHost::queue_residency_extension_with_grants(
    qorv_residency::ResourceManifest manifest, std::vector<residency::ModelUriBinding> bindings,
    residency::ResidencyGrants grants) {
  // Every refusal returns with the arguments still owned here, so they are
  // dropped on the way out.
  if (!initialized_ || initializing_ || !residency_request_.idle()) return refuse(ResourceError::Busy);
  if (!residency_) return refuse(ResourceError::Unavailable);
  // The limits are tested before anything is stored, so an oversized request does not occupy the
  // slot. Both are inclusive: exactly kMaxExtensionGrants grants are still accepted.
  if (grants.size() > residency::kMaxExtensionGrants ||
      residency::extension_request_bytes(bindings, grants) > residency::kMaxExtensionRequestBytes) {
    return refuse(ResourceError::Budget);
  }
  // This only stores the request. An empty result means it was queued, not that it was admitted;
  // admission happens in advance_residency and its answer is fetched with
  // take_residency_extension_result.
  residency_request_.queue(residency::ExtensionRequest{std::move(manifest), std::move(bindings), std::move(grants)});
  return {};
}

qorv_host_api::ProductHost::ResidencyResult RawProductHost::queue_residency_retirement(
    qorv_residency::ResourceManifest manifest) {
  // Retirements and extensions share one request slot, so a retirement that is still pending makes
  // a new extension Busy, and the other way round.
  if (!initialized_ || initializing_ || !residency_request_.idle()) return refuse(ResourceError::Busy);
  if (!residency_) return refuse(ResourceError::Unavailable);
  residency_request_.queue(residency::RetirementRequest{std::move(manifest)});
  return {};
}

std::optional<qorv_host_api::ProductHost::ResidencyResult> RawProductHost::take_residency_extension_result() {
  // Despite the method's name, the answer may belong to a retirement too, because
  // advance_residency finishes both kinds through the same slot.
  return residency_request_.take_result();
}

std::expected<void, ResourceError> RawProductHost::advance_residency(std::uint64_t now_nanoseconds,
                                                                     std::uint64_t frame_number) {
  if (initializing_) return refuse(ResourceError::Busy);
  if (residency_) {
    // The residency advances before a queued request is looked at. If that fails, the method
    // returns before begin_admitting, so the request stays queued for a later call.
    if (auto advanced = residency_->advance(now_nanoseconds, frame_number); !advanced) return advanced;
  }
  std::optional<residency::QueuedRequest> request = residency_request_.begin_admitting();
  if (!request) return {};
  // The answer for a request that finds no residency; otherwise one of the two branches below
  // overwrites it.
  std::expected<void, ResourceError> result = refuse(ResourceError::Unavailable);
  if (residency_) {
    if (auto* retirement = std::get_if<residency::RetirementRequest>(&*request)) {
      result = residency_->retire(retirement->manifest);
    } else {
      // With the retirement case ruled out, the request must be an extension. A third kind added
      // to the variant would make this std::get throw.
      auto& extension = std::get<residency::ExtensionRequest>(*request);
      result = with_grant_source(*this, [&](qorv_host_api::LogicalResourceSource& source) {
        return residency_->extend_with_grants(source, extension.manifest, std::move(extension.bindings),
                                              std::move(extension.grants));
      });
    }
  }
  // The request's manifest reference goes before the answer is kept.
  request.reset();
  // A refused admission is not a failure of the advance: its error is kept here for
  // take_residency_extension_result, and advance_residency itself still returns success.
  residency_request_.finish(result);
  return {};
}

bool RawProductHost::sound_output_available() { return residency_ && residency_->has_audio_promotion(); }

std::expected<void*, ResourceError> RawProductHost::resident_audio_resources(const residency::ResidencyKey& key,
                                                                             const void* audio_table,
                                                                             std::uint64_t allocation_bytes) {
  if (initializing_) return refuse(ResourceError::Busy);
  // The same condition as sound_output_available, so that method tells beforehand whether this one
  // can get past this point.
  if (!residency_ || !residency_->has_audio_promotion()) return refuse(ResourceError::Unavailable);
  // The adapter is pinned before the resources are created, because the factory is given the
  // pinned value. A pin error is passed on unchanged and nothing is created.
  const auto pinned = residency_->pin_adapter(key, allocation_bytes);
  if (!pinned) return refuse(pinned.error());
  return residency::NativeAudioResourcesFactory::create(audio_table, allocation_bytes, *pinned);
}

}  // namespace qorv_entry_abi
