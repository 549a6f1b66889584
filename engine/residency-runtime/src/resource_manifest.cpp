/*
 * Builds an immutable manifest of resources from a list of entries, rejecting it whole at the
 * first rule that fails. Entries are first stored by id, then their dependencies are checked and
 * sorted, and keys are hashed in that order, because a key covers the keys of the dependencies.
 * Two resources with the same content and dependencies therefore get the same key under different
 * ids. Extending copies the map of shared entries, adds to it and runs the same steps, leaving the
 * current manifest as it was.
 */
#include "qorv_residency/resource_manifest.h"

#include <set>
#include <string_view>

namespace qorv_residency {
namespace {

using ResourceMap = std::map<ResourceId, std::shared_ptr<const ResourceSpec>>;

// Fixes the byte order so that keys are the same on every machine; 0x010201 is hashed as 01 02 01
// 00.
void put_u32_le(veva_varu::sha256::Hasher& hasher, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  hasher.update(std::span<const std::uint8_t>(bytes));
}

// Checks each entry in vector order and adds it to `map`.
std::expected<void, ManifestError> insert_entries(ResourceMap& map, std::vector<ResourceSpec> entries) {
  for (ResourceSpec& entry : entries) {
    const ResourceId id = entry.id;
    if (!entry.valid_storage()) return std::unexpected(ManifestError::of(ManifestErrorCode::InvalidLimits, id));
    if (entry.dependencies.size() > kMaxResourceDependencies) {
      return std::unexpected(ManifestError::of(ManifestErrorCode::DependencyCount, id));
    }
    // The null placeholder claims the id, so a duplicate is found before the entry is moved.
    const auto [at, inserted] = map.try_emplace(id, nullptr);
    if (!inserted) return std::unexpected(ManifestError::of(ManifestErrorCode::DuplicateId, id));
    at->second = std::make_shared<const ResourceSpec>(std::move(entry));
  }
  return {};
}

// Dependency checks, topological order, keys and the limits check over the
// complete map. Keys of resources the previous manifest knew are reused.
std::expected<std::shared_ptr<const ManifestData>, ManifestError> from_resources(ResourceMap map,
                                                                                 const ManifestData* previous) {
  std::map<ResourceId, std::vector<ResourceId>> dependents;
  std::map<ResourceId, std::size_t> in_degree;
  std::set<ResourceId> ready;
  for (const auto& [id, entry] : map) {
    std::set<ResourceId> seen;
    for (const ResourceId dependency : entry->dependencies) {
      if (!map.contains(dependency)) {
        return std::unexpected(ManifestError::of(ManifestErrorCode::MissingDependency, dependency));
      }
      if (!seen.insert(dependency).second) {
        return std::unexpected(ManifestError::of(ManifestErrorCode::DuplicateDependency, dependency));
      }
      dependents[dependency].push_back(id);
    }
    in_degree[id] = entry->dependencies.size();
    if (entry->dependencies.empty()) ready.insert(id);
  }

  auto data = std::make_shared<ManifestData>();
  data->order.reserve(map.size());
  while (!ready.empty()) {
    // Taking the smallest ready id makes the order depend on the entries alone, not on how the
    // caller listed them.
    const ResourceId next = *ready.begin();
    ready.erase(ready.begin());
    data->order.push_back(next);
    const auto found = dependents.find(next);
    if (found == dependents.end()) continue;
    for (const ResourceId dependent : found->second) {
      if (--in_degree[dependent] == 0) ready.insert(dependent);
    }
  }
  // Members of a cycle never reach a count of zero. If 1 needs 2 and 2 needs 1, neither becomes
  // ready, and the order holds 0 of 2 entries.
  if (data->order.size() < map.size()) return std::unexpected(ManifestError::of(ManifestErrorCode::Cycle));

  std::map<ResourceKey, ResourceLimits> limits_by_key;
  std::vector<ResourceKey> dependency_keys;
  for (const ResourceId id : data->order) {
    const ResourceSpec& entry = *map.at(id);
    ResourceKey key;
    const auto carried = previous ? previous->keys.find(id) : data->keys.end();
    if (previous && carried != previous->keys.end()) {
      // Reuse is valid because an extension cannot replace an entry: a repeated id is refused as a
      // duplicate.
      key = carried->second;
    } else {
      dependency_keys.clear();
      // Each lookup succeeds since the order puts dependencies first.
      for (const ResourceId dependency : entry.dependencies) dependency_keys.push_back(data->keys.at(dependency));
      key = content_key(entry.kind, entry.format, entry.digest, dependency_keys);
    }
    const auto [at, inserted] = limits_by_key.try_emplace(key, entry.limits);
    // Equal keys stand for one piece of content, so their limits must agree; 100 input bytes under
    // one id and 200 under another is a conflict.
    if (!inserted && !(at->second == entry.limits)) {
      return std::unexpected(ManifestError::of(ManifestErrorCode::ConflictingLimits, id));
    }
    data->keys.emplace(id, key);
  }
  data->resources = std::move(map);
  return data;
}

}  // namespace

// Every part before the dependency keys has a fixed length, so the joined bytes cannot be read in
// two ways. The order of dependency keys matters, and changing the tag changes every key.
ResourceKey content_key(std::uint32_t kind, std::uint32_t format, const veva_varu::sha256::Digest& digest,
                        std::span<const ResourceKey> dependency_keys) {
  veva_varu::sha256::Hasher hasher;
  hasher.update(std::string_view("residency-v1"));
  put_u32_le(hasher, kind);
  put_u32_le(hasher, format);
  hasher.update(std::span<const std::uint8_t>(digest));
  for (const ResourceKey& key : dependency_keys) hasher.update(std::span<const std::uint8_t>(key.bytes));
  return ResourceKey{hasher.finish()};
}

std::expected<ResourceManifest, ManifestError> ResourceManifest::try_new(std::vector<ResourceSpec> entries) {
  if (entries.empty() || entries.size() > kMaxManifestResources) {
    return std::unexpected(ManifestError::of(ManifestErrorCode::ResourceCount));
  }
  ResourceMap map;
  if (auto inserted = insert_entries(map, std::move(entries)); !inserted) {
    return std::unexpected(inserted.error());
  }
  auto data = from_resources(std::move(map), nullptr);
  if (!data) return std::unexpected(data.error());
  return ResourceManifest(std::move(*data));
}

std::expected<ResourceManifest, ManifestError> ResourceManifest::try_extend(
    std::vector<ResourceSpec> entries) const {
  // Subtracting from the maximum avoids overflow in a sum; it cannot wrap, as try_new and this
  // method both enforce the count.
  if (kMaxManifestResources - size() < entries.size()) {
    return std::unexpected(ManifestError::of(ManifestErrorCode::ResourceCount));
  }
  if (entries.empty()) return *this;
  ResourceMap map = data_->resources;
  if (auto inserted = insert_entries(map, std::move(entries)); !inserted) {
    return std::unexpected(inserted.error());
  }
  auto data = from_resources(std::move(map), data_.get());
  if (!data) return std::unexpected(data.error());
  return ResourceManifest(std::move(*data));
}

const ResourceSpec* ResourceManifest::resource(ResourceId id) const {
  const auto found = data_->resources.find(id);
  return found == data_->resources.end() ? nullptr : found->second.get();
}

// The shared pointer keeps the entry alive after the manifest is gone, unlike the raw one from
// resource().
std::shared_ptr<const ResourceSpec> ResourceManifest::shared_resource(ResourceId id) const {
  const auto found = data_->resources.find(id);
  return found == data_->resources.end() ? nullptr : found->second;
}

std::optional<ResourceKey> ResourceManifest::key(ResourceId id) const {
  const auto found = data_->keys.find(id);
  if (found == data_->keys.end()) return std::nullopt;
  return found->second;
}

}  // namespace qorv_residency
