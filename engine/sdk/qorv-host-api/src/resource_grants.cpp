/*
 * Finds a read grant by kind and optional locator, scanning in stored order so that the earliest
 * match wins.
 */
#include "qorv_host_api/resource_grants.h"

namespace qorv_host_api {

std::optional<ResourceReadGrant> ResourceGrantSet::grant_resource(std::optional<std::string_view> locator,
                                                                  std::uint32_t kind) const {
  for (const ResourceGrantEntry& entry : entries_) {
    // A missing locator is no wildcard: it matches only an entry without one.
    if (entry.kind != kind || entry.locator.has_value() != locator.has_value()) continue;
    if (locator && *entry.locator != *locator) continue;
    return entry.grant;
  }
  return std::nullopt;
}

}  // namespace qorv_host_api
