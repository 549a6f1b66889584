#pragma once
// Render resources: the GPU side of one model (vertex and index buffers, up
// to five material slots with their descriptor sets, the model's bounds) as
// entities and the submission plans read it. Models loaded by path are
// shared through a cache keyed by name with reference counts; models the
// residency runtime promotes are wrapped as resident records with a
// reference count of their own. Textures are shared too, through a second
// cache keyed by the device, the texture profile, the size and the SHA-256
// of the pixels. Main thread only.
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

#include "qorv_native/buffer_memory.h"
#include "qorv_native/model_data.h"
#include "qorv_native/model_promotion.h"

namespace qorv_native {

struct ApplicationContext;
struct ImageMemory;
struct FrameContext;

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
  std::uint8_t heapOwned = 0;  // made here: destroying frees the record, its key and model
  // Resident records only.
  RenderModelView residentView;
  char residentName[16] = {};  // "resident-model", the record's key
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
// and its resources come back; otherwise the model is read, uploaded with the
// skins found beside it ("<dir>/skins/<name>/base.png" ...) and cached. A
// model that cannot be read or uploaded gives null (after its line): the
// caller goes on without it.
RenderResources* createRenderResourcesFromFile(ApplicationContext* application, const char* path);
// The same from a model already in memory (owned by the resources from now
// on, also on failure), without skins.
RenderResources* createRenderResourcesFromData(ApplicationContext* application, const char* key,
                                               ModelData* modelData);
// Uploads `modelData` under `key` (owned from now on), loads the skins below
// `skinRoot` when given, resolves the bounds and caches the record. Without
// an application or device the record is CPU only.
RenderResources* createNewRenderResources(ApplicationContext* application, const char* key, ModelData* modelData,
                                          const char* skinRoot);
// A resident record releases one reference; a record made here releases its
// buffers, material sets and textures and is freed. Records made elsewhere
// (tests) are left to their maker.
void destroyRenderResources(ApplicationContext* application, RenderResources* resources);
// The whole-model box of the vertex positions, and one node entry equal to
// it when the model has no collision boxes.
void resolveRenderResourceBounds(RenderResources* resources);

// Up to four skin directories of `modelDirectory`/skins, in the order of
// compareSkinDirectoryNames, into material slots 1 to 4.
void loadSkins(ApplicationContext* application, RenderResources* resources, const char* modelDirectory);
// Whole decimal names by value when they differ, else byte-wise.
int compareSkinDirectoryNames(const char* a, const char* b);
// Skin material sets that could not be allocated and share the base
// material's set instead, over the process's life.
std::uint64_t renderResourceSkinSetFallbackCount();

// Textures through the texture cache: an equal texture (same device,
// profile, size, length and content digest) gains a reference; otherwise the
// image is uploaded with its mip chain. False for empty data or a refusal.
bool tryUploadImageMemory(ApplicationContext* application, const ModelImageData* image, std::uint32_t profile,
                          ImageMemory** out);
// Drops one reference of a cached texture (destroyed with its last); an
// uncached one is destroyed at once.
void releaseImageMemory(VkDevice device, ImageMemory* image);
// Entries of the texture cache and the sum of their references.
std::size_t getTextureCacheEntryCount();
std::uint64_t getTextureCacheReferenceCount();

// The render-resource trace of QORV_RENDER_RESOURCE_TRACE=1 (decided once).
void traceRenderResourceLifetime(const char* event, const char* key);
// Tests reset the decision and the sequence; `enabled` replaces the
// environment's answer.
void resetRenderResourceTraceForTesting(bool enabled);

// A resident record over a finished model promotion: its view, buffer
// handles, morph rank count, material set (slot 0) and, when given, its
// bounds; the buffers and the set stay with the promotion. Null when an
// argument is missing or below 464 allocation bytes, when the binding lacks
// a buffer or its set, has no indices or more than 65,536 morph ranks, when
// the view disagrees with the binding (index count, material), has no
// vertices or a metadata count without its list, or when a bound is not
// finite or a minimum exceeds its maximum. On success the record holds one
// reference and the owner has been retained once.
RenderResources* createResidentRenderResources(const ModelPromotionDrawBinding* binding,
                                               const ModelPromotionRenderView* view, const RenderBoundsRecord* bounds,
                                               std::uint64_t allocationBytes, void* owner,
                                               RenderResourcesOwnerFunction ownerRetain,
                                               RenderResourcesOwnerFunction ownerRelease);

// A resident record's references: retain fails for other records and at the
// most references; release fails for other records, and its last reference
// frees a record made by createResidentRenderResources and then calls the
// owner's release function.
bool retainResidentRenderResources(RenderResources* resources);
bool releaseResidentRenderResources(RenderResources* resources);

// Keeps a resident record alive until the frame completes (a reference
// taken now, dropped when the frame's resources are released); false for
// other records or a refusal of the frame.
bool pinResidentRenderResources(FrameContext* frame, RenderResources* resources);

// The size the residency runtime allocates for a resident record.
inline constexpr std::uint64_t kResidentRenderResourcesBytes = 464;
std::uint64_t residentRenderResourcesBytes();

// The table handed to the residency runtime (version 1, 48 bytes): five
// functions after the version and size words.
struct ResidentRenderApiV1 {
  std::uint32_t version = 1;
  std::uint32_t size = 48;
  std::uint64_t (*allocationBytes)() = nullptr;
  // 0 created; 3 a missing output, owner or function, or a promotion that is
  // not complete and bound on that device; 2 fewer than 464 bytes or a
  // refused creation.
  std::uint32_t (*create)(ModelPromotionDevice* promotionDevice, ModelPromotion* promotion,
                          std::uint64_t allocationBytes, void* owner, RenderResourcesOwnerFunction ownerRetain,
                          RenderResourcesOwnerFunction ownerRelease, RenderResources** out) = nullptr;
  std::uint32_t (*retain)(RenderResources* record) = nullptr;   // 0 retained, 1 refused
  bool (*release)(RenderResources* record) = nullptr;           // true when a resident record was released
  std::uint32_t (*pin)(void* frameContext, RenderResources* record) = nullptr;  // 0 pinned, 1 refused
};
static_assert(sizeof(ResidentRenderApiV1) == 48);

}  // namespace qorv_native

extern "C" const qorv_native::ResidentRenderApiV1* qorvResidentRenderApiV1();
