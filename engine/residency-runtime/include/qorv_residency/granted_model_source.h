#pragma once
// The byte source of the native residency: a read grant for every resource of
// the live manifest that has bytes, and the URI under which each glTF model
// names each of its dependencies. Immutable once admitted; extension and
// retirement build a new source that shares the grant objects of the old one.
// Admission runs on the main thread; `read` runs on any worker thread.
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorv_host_api/resource_grants.h"
#include "qorv_residency/model_uri_binding.h"
#include "qorv_residency/resource_error.h"
#include "qorv_residency/resource_manifest.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_host_api {
class LogicalResourceSource;
}

namespace qorv_residency {

// Grants a caller already holds, one per resource; at most 1,024.
using ExplicitGrant = std::pair<ResourceId, qorv_host_api::ResourceReadGrant>;
inline constexpr std::size_t kMaxExplicitGrants = 1024;
// A model URI is 1 to 4,096 bytes of UTF-8 without control characters.
inline constexpr std::size_t kMaxModelUriBytes = 4096;

class GrantedModelSource {
 public:
  using BindingKey = std::pair<ResourceId, ResourceId>;  // (model, dependency)

  // Admits `manifest`: grants for every resource with bytes (from
  // `previous`, then `grants`, then `grant_source`) and the bindings of
  // every glTF model's dependencies. The first failure returns and the
  // inputs are dropped.
  static std::expected<GrantedModelSource, ResourceError> admit_with_previous(
      qorv_host_api::LogicalResourceSource& grant_source, ResourceManifest manifest,
      std::vector<ModelUriBinding> bindings, const GrantedModelSource* previous, std::vector<ExplicitGrant> grants);

  // The source of `manifest`, which must hold every resource of this one
  // unchanged (else InvalidRequest); grants of this source are reused and
  // `bindings` must be the complete set, old models included.
  std::expected<GrantedModelSource, ResourceError> extend_with_grants(qorv_host_api::LogicalResourceSource& grant_source,
                                                                      ResourceManifest manifest,
                                                                      std::vector<ModelUriBinding> bindings,
                                                                      std::vector<ExplicitGrant> grants) const;

  // The source of the smaller `manifest`, whose resources this one must hold
  // unchanged (else InvalidRequest): the grants and bindings that stay.
  std::expected<GrantedModelSource, ResourceError> retire(ResourceManifest manifest) const;

  // Reads the bytes of `entry` into `buffer` (made with capacity and limit
  // input_bytes) through its grant. SourceDenied unless the manifest holds
  // exactly `entry` with a grant; Cancelled once `cancel` is seen; Budget for
  // a buffer beyond input_bytes; the reader's failures mapped. Every failure
  // leaves the buffer empty. Any thread.
  std::expected<void, ResourceError> read(const ResourceSpec& entry, veva_varu::BoundedVec<std::uint8_t>& buffer,
                                          const std::atomic<bool>& cancel) const;

  // The URI under which `model` names `dependency`, if bound.
  std::optional<std::string_view> binding(ResourceId model, ResourceId dependency) const;

  const ResourceManifest& manifest() const { return manifest_; }
  const std::map<ResourceId, qorv_host_api::ResourceReadGrant>& grants() const { return grants_; }
  const std::map<BindingKey, std::string>& bindings() const { return bindings_; }

  // Equal manifests (entry by entry), the very same grant objects, and equal
  // bindings.
  friend bool operator==(const GrantedModelSource& a, const GrantedModelSource& b);

 private:
  explicit GrantedModelSource(ResourceManifest manifest) : manifest_(std::move(manifest)) {}

  ResourceManifest manifest_;
  std::map<ResourceId, qorv_host_api::ResourceReadGrant> grants_;
  std::map<BindingKey, std::string> bindings_;
};

}  // namespace qorv_residency
