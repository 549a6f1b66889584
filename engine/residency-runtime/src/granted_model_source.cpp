/*
 * Ties a manifest to the read grants and model URIs that its resources need, checking the whole
 * combination before a caller gets a source object. A first admission, an extension and a
 * retirement each yield a new object and leave the current one untouched. Extension carries
 * existing grants and bindings forward and asks the host only for what is left; retirement keeps a
 * subset and asks for nothing. Reads then work only for entries identical to the admitted ones,
 * through the grant stored for their id.
 */
#include "qorv_residency/granted_model_source.h"

#include <algorithm>
#include <set>

#include "qorv_host_api/product_host.h"
#include "qorv_host_api/text_rules.h"

namespace qorv_residency {

namespace {

using qorv_host_api::HostResourceError;
using Kind = HostResourceError::Kind;

bool sound_format(std::uint32_t format) {
  return format == 0x010101 || format == 0x010102 || format == 0x010201 || format == 0x010202;
}

// Kinds with bytes of their own that this source serves.
bool served_kind(std::uint32_t kind) {
  return kind == resource_kind::kRawBytes || kind == resource_kind::kGltfModel || kind == resource_kind::kSound ||
         kind == resource_kind::kBakedTerrain || kind == resource_kind::kCompiledModel;
}

bool valid_uri(std::string_view uri) {
  return !uri.empty() && uri.size() <= kMaxModelUriBytes && qorv_host_api::text_rules::free_of_control_characters(uri);
}

ResourceError grant_error(const HostResourceError& error) {
  switch (error.kind) {
    case Kind::Capacity: return ResourceError::Budget;
    case Kind::HostRejected: return ResourceError::SourceDenied;
    case Kind::InvalidHostResponse: break;
  }
  return ResourceError::InvalidData;
}

// True when `manifest` holds an entry equal to `entry` under its id.
bool holds_unchanged(const ResourceManifest& manifest, const ResourceSpec& entry) {
  const ResourceSpec* held = manifest.resource(entry.id);
  return held != nullptr && *held == entry;
}

}  // namespace

std::expected<GrantedModelSource, ResourceError> GrantedModelSource::admit_with_previous(
    qorv_host_api::LogicalResourceSource& grant_source, ResourceManifest manifest,
    std::vector<ModelUriBinding> bindings, const GrantedModelSource* previous, std::vector<ExplicitGrant> grants) {
  if (grants.size() > kMaxExplicitGrants) return refuse(ResourceError::Budget);

  std::map<ResourceId, qorv_host_api::ResourceReadGrant> explicit_grants;
  for (ExplicitGrant& grant : grants) {
    const ResourceSpec* entry = manifest.resource(grant.first);
    // A grant already held is carried over below, so a second one for the same id is refused
    // rather than replacing it.
    if (previous != nullptr && previous->grants_.contains(grant.first)) return refuse(ResourceError::InvalidRequest);
    if (entry == nullptr || !entry->source.is_present()) return refuse(ResourceError::InvalidRequest);
    if (!explicit_grants.emplace(grant.first, std::move(grant.second)).second) {
      return refuse(ResourceError::InvalidRequest);
    }
  }

  std::size_t model_dependencies = 0;
  for (const ResourceId id : manifest.order()) {
    const ResourceSpec& entry = *manifest.resource(id);
    if (entry.kind == resource_kind::kGltfModel) model_dependencies += entry.dependencies.size();
  }
  // Together with the checks in the loop below, an equal count proves that every model dependency
  // has exactly one binding: each binding must name a real model and dependency pair, and no pair
  // may repeat. Two models with 2 and 1 dependencies need exactly 3 bindings.
  if (bindings.size() != model_dependencies) return refuse(ResourceError::InvalidRequest);

  GrantedModelSource source(manifest);
  // Within one model a URI may name only one dependency; different models may use the same URI.
  std::set<std::pair<ResourceId, std::string_view>> uris_of_model;
  for (ModelUriBinding& binding : bindings) {
    const ResourceSpec* model = manifest.resource(binding.model);
    if (model == nullptr || model->kind != resource_kind::kGltfModel) return refuse(ResourceError::InvalidRequest);
    if (std::find(model->dependencies.begin(), model->dependencies.end(), binding.dependency) ==
        model->dependencies.end()) {
      return refuse(ResourceError::InvalidRequest);
    }
    if (!valid_uri(binding.uri)) return refuse(ResourceError::InvalidRequest);
    const auto [stored, inserted] =
        source.bindings_.try_emplace(BindingKey{binding.model, binding.dependency}, std::move(binding.uri));
    if (!inserted) return refuse(ResourceError::InvalidRequest);
    // The view points into the map's own copy, which lives as long as the set.
    if (!uris_of_model.emplace(binding.model, stored->second).second) return refuse(ResourceError::InvalidRequest);
  }

  if (previous != nullptr) {
    // Earlier bindings must reappear with the same URI; an extension can add bindings but not
    // change or drop them.
    for (const auto& [key, uri] : previous->bindings_) {
      const auto found = source.bindings_.find(key);
      if (found == source.bindings_.end() || found->second != uri) return refuse(ResourceError::InvalidRequest);
    }
  }

  // Resources of one key are one node: their dependency URIs must agree.
  std::map<ResourceKey, std::vector<std::optional<std::string_view>>> uris_of_key;
  for (const ResourceId id : manifest.order()) {
    const ResourceSpec& entry = *manifest.resource(id);
    std::vector<std::optional<std::string_view>> uris;
    uris.reserve(entry.dependencies.size());
    for (const ResourceId dependency : entry.dependencies) uris.push_back(source.binding(id, dependency));
    const std::optional<ResourceKey> key = manifest.key(id);
    if (!key) return refuse(ResourceError::InvalidRequest);
    // try_emplace leaves uris unmoved when the key is already present, so the comparison on the
    // next line still sees the full list.
    const auto [first, inserted] = uris_of_key.try_emplace(*key, std::move(uris));
    if (!inserted && first->second != uris) return refuse(ResourceError::InvalidRequest);
  }

  for (const ResourceId id : manifest.order()) {
    const ResourceSpec* entry = manifest.resource(id);
    if (entry == nullptr) return refuse(ResourceError::InvalidRequest);
    // A group has no bytes to read, so it gets no grant and a later read of it ends in
    // SourceDenied.
    if (entry->kind == resource_kind::kDependencyGroup) continue;
    if (!served_kind(entry->kind)) return refuse(ResourceError::InvalidRequest);
    // Apart from groups, only models may have dependencies, and those must be raw bytes.
    if (entry->kind == resource_kind::kGltfModel) {
      for (const ResourceId dependency : entry->dependencies) {
        const ResourceSpec* bytes = manifest.resource(dependency);
        if (bytes == nullptr || bytes->kind != resource_kind::kRawBytes) return refuse(ResourceError::InvalidRequest);
      }
    } else if (!entry->dependencies.empty()) {
      return refuse(ResourceError::InvalidRequest);
    }
    if (entry->kind == resource_kind::kSound && !sound_format(entry->format)) {
      return refuse(ResourceError::InvalidRequest);
    }
    if (!entry->source.is_present()) return refuse(ResourceError::SourceDenied);
    std::optional<qorv_host_api::HostResourceLocator> locator =
        qorv_host_api::HostResourceLocator::try_new(entry->source.locator());
    if (!locator) return refuse(ResourceError::SourceDenied);

    qorv_host_api::ResourceReadGrant grant;
    // Grants are looked for in order: one carried from the previous source, one handed in by the
    // caller, then one from the host. The host is thus not asked again about resources admitted
    // earlier.
    if (previous != nullptr && previous->grants_.contains(id)) {
      grant = previous->grants_.at(id);
    } else if (const auto given = explicit_grants.find(id); given != explicit_grants.end()) {
      grant = std::move(given->second);
      explicit_grants.erase(given);
    } else {
      auto answer = grant_source.grant_resource({std::move(locator), entry->source.kind()});
      if (!answer) return refuse(grant_error(answer.error()));
      // The host can succeed and still give nothing; an empty answer and a null grant both count
      // as denial.
      if (!*answer || !**answer) return refuse(ResourceError::SourceDenied);
      grant = std::move(**answer);
    }
    source.grants_.emplace(id, std::move(grant));
  }
  return source;
}

std::expected<GrantedModelSource, ResourceError> GrantedModelSource::extend_with_grants(
    qorv_host_api::LogicalResourceSource& grant_source, ResourceManifest manifest,
    std::vector<ModelUriBinding> bindings, std::vector<ExplicitGrant> grants) const {
  for (const ResourceId id : manifest_.order()) {
    // An extension may only add: each current entry must be present and equal, which is what makes
    // reusing its grant valid.
    if (!holds_unchanged(manifest, *manifest_.resource(id))) return refuse(ResourceError::InvalidRequest);
  }
  return admit_with_previous(grant_source, std::move(manifest), std::move(bindings), this, std::move(grants));
}

std::expected<GrantedModelSource, ResourceError> GrantedModelSource::retire(ResourceManifest manifest) const {
  for (const ResourceId id : manifest.order()) {
    // The reverse of the extension check: the smaller manifest may hold only entries that are
    // already admitted here.
    if (!holds_unchanged(manifest_, *manifest.resource(id))) return refuse(ResourceError::InvalidRequest);
  }
  GrantedModelSource source(std::move(manifest));
  for (const auto& [id, grant] : grants_) {
    // The manifest argument was moved into source, so membership is tested on source.manifest_.
    if (source.manifest_.resource(id) != nullptr) source.grants_.emplace(id, grant);
  }
  for (const auto& [key, uri] : bindings_) {
    if (source.manifest_.resource(key.first) != nullptr && source.manifest_.resource(key.second) != nullptr) {
      source.bindings_.emplace(key, uri);
    }
  }
  return source;
}

// Every refusal leaves the buffer empty, so a caller cannot mistake partial bytes for a result.
// Cancellation is tested before the grant is used and again after the read, where it overrides
// even a successful outcome.
std::expected<void, ResourceError> GrantedModelSource::read(const ResourceSpec& entry,
                                                            veva_varu::BoundedVec<std::uint8_t>& buffer,
                                                            const std::atomic<bool>& cancel) const {
  buffer.clear();
  if (!holds_unchanged(manifest_, entry)) return refuse(ResourceError::SourceDenied);
  if (cancel.load(std::memory_order_acquire)) return refuse(ResourceError::Cancelled);
  // The capacity is tested, not the length, as the buffer was just cleared: a buffer able to hold
  // 200 bytes is refused for an entry limited to 100.
  if (buffer.capacity() > entry.limits.input_bytes) return refuse(ResourceError::Budget);
  const auto grant = grants_.find(entry.id);
  if (grant == grants_.end()) return refuse(ResourceError::SourceDenied);
  buffer.clear();
  if (cancel.load(std::memory_order_acquire)) return refuse(ResourceError::Cancelled);
  const auto outcome = grant->second->read(buffer, &cancel);
  if (cancel.load(std::memory_order_acquire)) {
    buffer.clear();
    return refuse(ResourceError::Cancelled);
  }
  if (!outcome) {
    buffer.clear();
    return refuse(grant_error(outcome.error()));
  }
  switch (*outcome) {
    case qorv_host_api::WorkerRead::Found: return {};
    case qorv_host_api::WorkerRead::Absent:
      buffer.clear();
      return refuse(ResourceError::Unavailable);
    case qorv_host_api::WorkerRead::Cancelled: break;
  }
  buffer.clear();
  return refuse(ResourceError::Cancelled);
}

// The view refers to the string stored in this source and must not outlive it.
std::optional<std::string_view> GrantedModelSource::binding(ResourceId model, ResourceId dependency) const {
  const auto found = bindings_.find(BindingKey{model, dependency});
  if (found == bindings_.end()) return std::nullopt;
  return std::string_view(found->second);
}

bool operator==(const GrantedModelSource& a, const GrantedModelSource& b) {
  const auto& ao = a.manifest_.order();
  const auto& bo = b.manifest_.order();
  // Equal order lists mean that both manifests know each id, so the dereferences in the loop
  // cannot hit null.
  if (!std::equal(ao.begin(), ao.end(), bo.begin(), bo.end())) return false;
  for (const ResourceId id : ao) {
    if (*a.manifest_.resource(id) != *b.manifest_.resource(id)) return false;
  }
  return a.grants_ == b.grants_ && a.bindings_ == b.bindings_;
}

}  // namespace qorv_residency
