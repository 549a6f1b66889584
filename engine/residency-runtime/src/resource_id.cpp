/*
 * Formats a resource id for debug output, 7 giving ResourceId(7).
 */
#include "qorv_residency/resource_id.h"

namespace qorv_residency {

std::string debug_string(ResourceId id) { return "ResourceId(" + std::to_string(id.get()) + ")"; }

}  // namespace qorv_residency
