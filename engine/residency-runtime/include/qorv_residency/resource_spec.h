#pragma once
// One resource entry: what a resource is, where its bytes come from,
// which digest they must have and how many bytes it may take at each stage.
#include <cstdint>
#include <vector>

#include "qorv_residency/resource_id.h"
#include "qorv_residency/resource_source.h"
#include "veva_varu/sha256.h"

namespace qorv_residency {

// Resource kind codes. Codes 3, 4 and every other value are unassigned.
namespace resource_kind {
inline constexpr std::uint32_t kRawBytes = 1;
inline constexpr std::uint32_t kGltfModel = 2;  // glTF or GLB
inline constexpr std::uint32_t kSound = 5;
inline constexpr std::uint32_t kDependencyGroup = 6;  // no bytes of its own
inline constexpr std::uint32_t kBakedTerrain = 7;
inline constexpr std::uint32_t kCompiledModel = 8;
}  // namespace resource_kind

// The three byte counts that bound a resource.
struct ResourceLimits {
  std::uint64_t input_bytes = 0;     // exact length of the source bytes
  std::uint64_t prepared_bytes = 0;  // largest prepared value in worker memory
  std::uint64_t device_bytes = 0;    // bytes once promoted; 0 when never promoted

  friend bool operator==(const ResourceLimits&, const ResourceLimits&) = default;
};

struct ResourceSpec {
  ResourceId id;
  ResourceSource source;            // absent (kind 0) only for dependency groups
  veva_varu::sha256::Digest digest{};  // of the source bytes; of zero bytes for a group
  std::uint32_t kind = 0;           // a resource_kind code
  std::uint32_t format = 0;         // meaning belongs to the kind; 1 for groups and terrain
  ResourceLimits limits;
  std::vector<ResourceId> dependencies;  // order is significant

  // Every field compared in declaration order; dependencies element by element.
  friend bool operator==(const ResourceSpec&, const ResourceSpec&) = default;

  // A group standing for `dependencies`: no source, the digest of zero bytes,
  // kind 6, format 1, all limits 0. Not validated here (the manifest does).
  static ResourceSpec dependency_group(ResourceId id, std::vector<ResourceId> dependencies);

  // Whether the storage fields may enter a manifest. A group: no source, all
  // limits 0, the empty digest, format 1 and at least one dependency. Any
  // other kind: a source, input_bytes > 0, prepared_bytes > 0 and their sum
  // within 64 bits (device_bytes unconstrained).
  bool valid_storage() const;
};

}  // namespace qorv_residency
