#pragma once
// The immutable dependency graph of the resources one residency session may
// serve: 1 to 1,024 entries, their topological order and a content key
// for each. A handle shares its data by reference count; copies may be read
// from any thread without locks, and extension makes a new manifest that
// shares the entry records of the old one.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qorv_residency/manifest_error.h"
#include "qorv_residency/resource_id.h"
#include "qorv_residency/resource_spec.h"

namespace qorv_residency {

inline constexpr std::size_t kMaxManifestResources = 1024;
inline constexpr std::size_t kMaxResourceDependencies = 64;

struct ManifestData {
  // Every resource once, dependencies before dependents; among valid orders
  // the one that always takes the smallest available id.
  std::vector<ResourceId> order;
  std::map<ResourceId, std::shared_ptr<const ResourceSpec>> resources;
  std::map<ResourceId, ResourceKey> keys;
};

class ResourceManifest {
 public:
  // Validates and takes `entries`: storage fields, at most 64
  // dependencies, unique ids, no missing or repeated dependency, no cycle,
  // equal limits for equal content keys. The first error in that order wins.
  static std::expected<ResourceManifest, ManifestError> try_new(std::vector<ResourceSpec> entries);

  // A new manifest holding this one's resources plus `entries`; this
  // one is unchanged. Keys of carried-over resources are reused. With no
  // entries the result shares this manifest's data.
  std::expected<ResourceManifest, ManifestError> try_extend(std::vector<ResourceSpec> entries) const;

  // The entry of `id`, borrowed from the manifest, or null.
  const ResourceSpec* resource(ResourceId id) const;
  // A shared reference to the entry of `id`, or null.
  std::shared_ptr<const ResourceSpec> shared_resource(ResourceId id) const;
  // The content key of `id`.
  std::optional<ResourceKey> key(ResourceId id) const;

  // Ids in topological order.
  std::span<const ResourceId> order() const { return data_->order; }
  std::size_t size() const { return data_->order.size(); }
  const ManifestData& data() const { return *data_; }
  // Both handles name the same manifest data.
  bool shares_data_with(const ResourceManifest& other) const { return data_ == other.data_; }
  // How many handles share this manifest's data (this one included).
  long use_count() const { return data_.use_count(); }

 private:
  explicit ResourceManifest(std::shared_ptr<const ManifestData> data) : data_(std::move(data)) {}
  std::shared_ptr<const ManifestData> data_;
};

// The content key formula shared with the preparation workers: SHA-256 over
// "residency-v1", kind and format as 4 little-endian bytes each, the 32-byte
// digest and each dependency's key in dependency order.
ResourceKey content_key(std::uint32_t kind, std::uint32_t format, const veva_varu::sha256::Digest& digest,
                        std::span<const ResourceKey> dependency_keys);

}  // namespace qorv_residency
