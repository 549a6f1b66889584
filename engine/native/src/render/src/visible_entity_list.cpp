/*
 * Manages the life of a visible-entity list, whose initialized flag must be set by a successful
 * initialise before a build is accepted, and reads the culling mode from text.
 */
#include "qorv_native/visible_entity_list.h"

#include <cstring>

namespace qorv_native {

bool renderVisibleEntityListInitialize(RenderVisibleEntityList* list, std::uint32_t capacity, bool culling) {
  if (list == nullptr || capacity == 0) return false;
  *list = RenderVisibleEntityList{capacity, 0, culling, true};
  return true;
}

bool renderVisibleEntityListBuild(RenderVisibleEntityList* list, const ApplicationFrame*, const Camera*) {
  if (list == nullptr || !list->initialized) return false;
  list->count = 0;
  return true;
}

void renderVisibleEntityListDestroy(RenderVisibleEntityList* list) {
  if (list != nullptr) *list = RenderVisibleEntityList{};
}

// A null mode leaves culling on, and so does any text other than exactly "off" or "0"; the
// comparison is case-sensitive, so "OFF" keeps it on.
bool renderMeshCullingEnabledForMode(const char* mode) {
  return mode == nullptr || (std::strcmp(mode, "off") != 0 && std::strcmp(mode, "0") != 0);
}

}  // namespace qorv_native
