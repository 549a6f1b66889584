#include "qorv_native/render_resources.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace qorv_native {
namespace {

struct CacheSlot {
  std::string key;
  RenderResourceCacheEntry entry;
};

// The process's cache, in insertion order.
std::vector<std::unique_ptr<CacheSlot>>& cache() {
  static std::vector<std::unique_ptr<CacheSlot>> slots;
  return slots;
}

}  // namespace

bool renderResourcesResident(const RenderResources* resources) {
  return resources != nullptr && resources->residentMarker == resources;
}

void renderResourcesModelView(RenderModelView* out, const RenderResources* resources) {
  if (out == nullptr) return;
  *out = RenderModelView{};
  if (resources == nullptr) return;
  if (resources->renderView != nullptr) {
    *out = *resources->renderView;
    return;
  }
  const ModelData* model = resources->modelData;
  if (model == nullptr) return;
  out->indexCount = model->indexCount;
  out->vertexCount = model->vertexCount;
  out->material = &model->material;
  out->transparent = model->blend;
  out->clusters = model->visibilityClusters;
  out->clusterCount = model->clusterCount;
  out->ranges = model->componentRanges;
  out->rangeCount = model->rangeCount;
}

RenderResourceCacheEntry* getRenderResources(const char* key) {
  if (key == nullptr) return nullptr;
  for (const auto& slot : cache()) {
    if (slot->key == key) return &slot->entry;
  }
  return nullptr;
}

bool addRenderResources(const char* key, RenderResources* resources) {
  if (key == nullptr) return false;
  if (getRenderResources(key) != nullptr) return true;
  auto slot = std::unique_ptr<CacheSlot>(new (std::nothrow) CacheSlot{});
  if (slot == nullptr) return false;
  slot->key = key;
  slot->entry.key = slot->key.data();
  slot->entry.referenceCount = 1;
  slot->entry.resources = resources;
  cache().push_back(std::move(slot));
  return true;
}

void deleteRenderResources(RenderResourceCacheEntry* entry) {
  auto& slots = cache();
  for (auto it = slots.begin(); it != slots.end(); ++it) {
    if (&(*it)->entry == entry) {
      slots.erase(it);
      return;
    }
  }
}

std::size_t getRenderResourceEntryCount() { return cache().size(); }

std::size_t getRenderResourceReferenceCount() {
  std::size_t references = 0;
  for (const auto& slot : cache()) {
    if (slot->entry.referenceCount > 0) references += static_cast<std::size_t>(slot->entry.referenceCount);
  }
  return references;
}

RenderResources* createRenderResourcesFromFile(ApplicationContext*, const char* path) {
  RenderResourceCacheEntry* entry = getRenderResources(path);
  if (entry == nullptr || entry->resources == nullptr || entry->referenceCount < 1 ||
      entry->referenceCount == std::numeric_limits<std::int32_t>::max()) {
    return nullptr;
  }
  ++entry->referenceCount;
  return entry->resources;
}

void destroyRenderResources(ApplicationContext*, RenderResources* resources) {
  if (renderResourcesResident(resources)) releaseResidentRenderResources(resources);
}

bool retainResidentRenderResources(RenderResources* resources) {
  if (!renderResourcesResident(resources) ||
      resources->referenceCount == std::numeric_limits<std::uint64_t>::max()) {
    return false;
  }
  ++resources->referenceCount;
  return true;
}

bool releaseResidentRenderResources(RenderResources* resources) {
  if (!renderResourcesResident(resources) || resources->referenceCount == 0) return false;
  if (--resources->referenceCount == 0 && resources->ownerRelease != nullptr) {
    resources->ownerRelease(resources->owner);
  }
  return true;
}

}  // namespace qorv_native
