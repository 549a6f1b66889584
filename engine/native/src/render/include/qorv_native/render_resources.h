#pragma once
// Render resources: the GPU side of one model (vertex and index buffers, up
// to five material slots with their descriptor sets, the model's bounds) as
// entities and the submission plans read it. Models loaded by path are
// shared through a cache keyed by name with reference counts; models the
// residency runtime promotes are wrapped as resident records with a
// reference count of their own. Loading and uploading models is not built
// yet: only resources already in the cache come back from a path, and
// destroying a path-loaded record releases nothing. Main thread only.
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

#include "qorv_native/buffer_memory.h"
#include "qorv_native/model_data.h"

namespace qorv_native {

struct ApplicationContext;

// The 64-byte view of a model that the plans read: counts, the material
// constants, whether the material is transparent, and the model's cluster
// and component range tables.
struct RenderModelView {
  std::uint64_t indexCount = 0;
  std::uint64_t vertexCount = 0;
  const ModelMaterialConstants* material = nullptr;
  std::uint8_t transparent = 0;
  const VisibilityClusterRecord* clusters = nullptr;
  std::uint64_t clusterCount = 0;
  const ComponentRangeRecord* ranges = nullptr;
  std::uint64_t rangeCount = 0;
};
static_assert(sizeof(RenderModelView) == 64);

// A material slot: four images (base colour, normal, metallic-roughness,
// emissive) and the descriptor set the basic pipeline binds.
struct RenderMaterialSlot {
  void* images[4] = {};
  VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
};

inline constexpr std::int32_t kRenderMaterialSlots = 5;  // the base material and up to four skins

using RenderResourcesOwnerFunction = void (*)(void* owner);

struct RenderResources {
  char* key = nullptr;                          // the model path or data key
  ModelData* modelData = nullptr;               // the uploaded model, CPU side
  const RenderModelView* renderView = nullptr;  // a prepared view (resident records)
  RenderResources* residentMarker = nullptr;    // the record itself when resident
  BufferMemory vertexBuffer;
  BufferMemory indexBuffer;  // empty for a model without indices
  std::uint32_t activeMorphCount = 0;
  RenderMaterialSlot materials[kRenderMaterialSlots];
  std::int32_t materialCount = 0;
  const RenderBoundsRecord* bounds = nullptr;  // one per node, or one for the whole model
  std::uint32_t boundsCount = 0;
  RenderBoundsRecord wholeBounds;  // the box of every vertex position
  std::uint8_t hasBounds = 0;
  // Resident records only.
  RenderModelView residentView;
  std::uint64_t referenceCount = 0;
  void* owner = nullptr;
  RenderResourcesOwnerFunction ownerRelease = nullptr;
};

// True for a record the residency runtime made.
bool renderResourcesResident(const RenderResources* resources);

// The resources' model view: the prepared one when they carry it, else the
// fields of the uploaded model, else (or without resources) all zero.
void renderResourcesModelView(RenderModelView* out, const RenderResources* resources);

// One cache entry: the key, its references and the shared resources.
struct RenderResourceCacheEntry {
  char* key = nullptr;
  std::int32_t referenceCount = 0;
  RenderResources* resources = nullptr;
};

// The entry of `key`, or null.
RenderResourceCacheEntry* getRenderResources(const char* key);
// Inserts `key` with one reference; nothing when it is present already.
// False when it could not be stored.
bool addRenderResources(const char* key, RenderResources* resources);
// Removes the entry (the resources are not destroyed).
void deleteRenderResources(RenderResourceCacheEntry* entry);
// Entries, and the sum of their references.
std::size_t getRenderResourceEntryCount();
std::size_t getRenderResourceReferenceCount();

// The resources of the model at `path`: a cached entry gains one reference
// and its resources come back. Models are not loaded yet, so anything else
// gives null.
RenderResources* createRenderResourcesFromFile(ApplicationContext* application, const char* path);
// Releases one reference of a resident record; the GPU side of path-loaded
// resources is not built yet, so they stay with whoever made them.
void destroyRenderResources(ApplicationContext* application, RenderResources* resources);

// A resident record's references: retain fails for other records and at the
// most references; release fails for other records, and its last reference
// frees the record's owner through its release function.
bool retainResidentRenderResources(RenderResources* resources);
bool releaseResidentRenderResources(RenderResources* resources);

}  // namespace qorv_native
