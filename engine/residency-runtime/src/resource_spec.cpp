/*
 * Builds dependency groups and checks that a spec has the storage shape of its kind.
 */
#include "qorv_residency/resource_spec.h"

#include <limits>
#include <string_view>

namespace qorv_residency {

ResourceSpec ResourceSpec::dependency_group(ResourceId id, std::vector<ResourceId> dependencies) {
  // The digest of no bytes matches what a worker computes from a group's unfilled buffer.
  return ResourceSpec{
      .id = id,
      .source = ResourceSource(),
      .digest = veva_varu::sha256::digest(std::string_view()),
      .kind = resource_kind::kDependencyGroup,
      .format = 1,
      .limits = ResourceLimits{},
      .dependencies = std::move(dependencies),
  };
}

bool ResourceSpec::valid_storage() const {
  if (kind == resource_kind::kDependencyGroup) {
    return !source.is_present() && limits == ResourceLimits{} &&
           digest == veva_varu::sha256::digest(std::string_view()) && format == 1 && !dependencies.empty();
  }
  // Subtracting keeps the sum of both limits within 64 bits: with input_bytes 10, prepared_bytes
  // may reach 2^64 - 11.
  return source.is_present() && limits.input_bytes > 0 && limits.prepared_bytes > 0 &&
         limits.prepared_bytes <= std::numeric_limits<std::uint64_t>::max() - limits.input_bytes;
}

}  // namespace qorv_residency
