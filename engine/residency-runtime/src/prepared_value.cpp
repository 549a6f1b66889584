/*
 * Computes a prepared value's identity with the same hash as manifest keys, so the dependencies
 * must be given in the entry's own order.
 */
#include "qorv_residency/prepared_value.h"

#include "qorv_residency/resource_manifest.h"

namespace qorv_residency {

PreparedIdentity prepared_identity(const ResourceSpec& entry, std::span<const PreparedIdentity> dependencies) {
  std::vector<ResourceKey> keys;
  keys.reserve(dependencies.size());
  for (const PreparedIdentity& identity : dependencies) keys.push_back(ResourceKey{identity});
  return content_key(entry.kind, entry.format, entry.digest, keys).bytes;
}

}  // namespace qorv_residency
