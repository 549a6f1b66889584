// Render resources: models loaded by path uploaded to the GPU and cached by
// name, their textures shared through the texture cache, skins, the
// render-resource trace, and the resident records of the residency runtime.
#include "qorv_native/render_resources.h"

#include <dirent.h>
#include <sys/stat.h>
#include <uthash.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>

#include "qorv_native/application_context.h"
#include "qorv_native/basic_shader_pipeline_config.h"
#include "qorv_native/frame_context.h"
#include "qorv_native/image_data.h"
#include "qorv_native/log_error.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/texture_mip_chain.h"
#include "qorv_native/transfer_submission.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"
#include "veva_varu/sha256.h"

namespace qorv_native {
namespace {

constexpr const char* kSource = "engine/native/src/render/renderresources";
constexpr std::size_t kTextureKeyBytes = 160;
constexpr std::size_t kSkinPathBytes = 1024;
// Bounds the skin folders loadSkins keeps; slot 0 holds the base material, so skin number s lands
// in slot s + 1.
constexpr std::uint32_t kMaxSkins = 4;
// The last sequence number that is printed as a normal event: event 4096 still prints, while 4097
// prints a rejection and ends the trace.
constexpr std::uint64_t kTraceEvents = 4096;
constexpr std::size_t kTraceKeyBytes = 1024;

// createResidentRenderResources compares the caller's allocationBytes with this constant rather
// than with sizeof, so a record that grows past it has to fail the build.
static_assert(sizeof(RenderResources) <= kResidentRenderResourcesBytes);

// ---- Caches -----------------------------------------------------------------------

struct ResourceEntry {
  // Has to stay the first member: entry_of casts a pointer to this field back to the whole
  // ResourceEntry.
  RenderResourceCacheEntry entry;
  UT_hash_handle hh;
};

struct TextureEntry {
  // Stored inline because HASH_ADD_STR hashes a character array inside the struct.
  // tryUploadImageMemory refuses a key that would not fit with its terminator.
  char key[kTextureKeyBytes];
  // Callers hold the address of this field as their texture handle, and releaseImageMemory finds
  // the entry by comparing that address. The entry therefore must not move while it is referenced.
  ImageMemory image;
  // Counts material slots and other holders of the image. It starts at 1 on upload, and the
  // release that finds it below 2 frees the entry.
  std::int32_t references;
  UT_hash_handle hh;
};

// Neither cache is guarded by a lock here, so calls that read or change them have to be serialized
// by the caller.
ResourceEntry* resourceCache = nullptr;
TextureEntry* textureCache = nullptr;
std::uint64_t skinSetFallbacks = 0;

ResourceEntry* entry_of(RenderResourceCacheEntry* entry) { return reinterpret_cast<ResourceEntry*>(entry); }

// ---- Trace ------------------------------------------------------------------------

struct TraceState {
  // Set once the environment has been read or a test has forced a value; until then `enabled`
  // means nothing.
  bool decided = false;
  bool enabled = false;
  // Latched by the first rejected event. From then on trace_enabled reports false, so no further
  // lines appear until the state is reset.
  bool ended = false;
  std::uint64_t sequence = 0;
};

TraceState trace;

// Reads the environment on the first call and keeps the answer, so changing the variable later has
// no effect. Just the exact value "1" turns tracing on; "true" or "01" leave it off.
bool trace_enabled() {
  if (!trace.decided) {
    const char* value = std::getenv("QORV_RENDER_RESOURCE_TRACE");
    trace.enabled = value != nullptr && std::strcmp(value, "1") == 0;
    trace.decided = true;
  }
  return trace.enabled && !trace.ended;
}

// ---- Helpers ------------------------------------------------------------------------

const RendererDeviceServices* services_of(const ApplicationContext* application) {
  // A null result means there is no usable device. createNewRenderResources then builds a record
  // without GPU objects, whereas the texture upload and loadSkins give up.
  return application != nullptr && application->services != nullptr && application->services->device != VK_NULL_HANDLE
             ? application->services
             : nullptr;
}

// The copy comes from malloc and has to be returned with std::free, as deleteRenderResources and
// destroyRenderResources do. Returns null when memory runs out; `text` itself must not be null.
char* copy_text(const char* text) {
  const std::size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

void sha256_hex(const void* bytes, std::size_t length, char out[65]) {
  const auto digest =
      veva_varu::sha256::digest(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), length));
  const std::string hex = veva_varu::sha256::to_hex(digest);
  // A SHA-256 digest is 32 bytes, hence 64 hex characters, and the 65th byte of `out` takes the
  // terminator.
  std::memcpy(out, hex.data(), 64);
  out[64] = '\0';
}

// Accepts text made of decimal digits from start to end. "12" gives 12, while "", "12a" and a
// number too large for the type are refused.
bool whole_decimal(const char* text, unsigned long long* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // strtoull reports overflow through errno and does not clear it on success, so a stale value
  // from an earlier call would otherwise look like a failure.
  errno = 0;
  *value = std::strtoull(text, &end, 10);
  // strtoull itself skips leading blanks and takes a sign, so the first character is checked
  // separately: " 7", "+7" and "-7" are all refused.
  return errno == 0 && *end == '\0' && text[0] >= '0' && text[0] <= '9';
}

// Expects the slot's descriptor set to be allocated and the vertex buffer to exist already, since
// both go into the update. An image missing from the slot is passed as a null view.
bool write_material_set(ApplicationContext* application, RenderResources* resources, std::int32_t slot) {
  RenderMaterialSlot& material = resources->materials[slot];
  VkImageView views[4] = {};
  for (int i = 0; i < 4; ++i) {
    const auto* image = static_cast<const ImageMemory*>(material.images[i]);
    views[i] = image != nullptr ? image->view : VK_NULL_HANDLE;
  }
  updateBasicPipelineSamplerDescriptorSets(application->services->device, material.descriptorSet, views[0], views[1],
                                           views[2], views[3], application->sampler, resources->vertexBuffer.buffer,
                                           4);
  return true;
}

// Uploads slot 0's four textures from the model's images.
bool upload_base_material(ApplicationContext* application, RenderResources* resources) {
  // The order matches the image order of a material slot, and loadSkins uses the same one. The
  // profile is also part of the texture key, so identical pixels used as colour and as data get
  // separate cache entries.
  constexpr std::uint32_t kProfiles[4] = {texture_profile::kColor, texture_profile::kNormal, texture_profile::kData,
                                          texture_profile::kColor};
  for (int i = 0; i < 4; ++i) {
    ImageMemory* image = nullptr;
    // Textures stored before a failure stay in slot 0; the caller then destroys the record, which
    // walks the slots and gives those references back.
    if (!tryUploadImageMemory(application, resources->modelData->images[i], kProfiles[i], &image)) return false;
    resources->materials[0].images[i] = image;
  }
  return true;
}

// Shares the base material's texture `i` with a skin slot.
void share_base(RenderMaterialSlot& slot, const RenderMaterialSlot& base, int i) {
  // Both slots now point at one image, and destroyRenderResources releases it once per slot. The
  // extra reference taken below balances that: a texture held once by the base and shared by two
  // skins ends up at 3.
  slot.images[i] = base.images[i];
  for (TextureEntry* entry = textureCache; entry != nullptr; entry = static_cast<TextureEntry*>(entry->hh.next)) {
    if (&entry->image == base.images[i]) {
      ++entry->references;
      return;
    }
  }
}

bool file_exists(const char* path) {
  // Any kind of entry counts, a directory included; whether it can be decoded is left to the image
  // reader.
  struct stat info {};
  return ::stat(path, &info) == 0;
}

}  // namespace

bool renderResourcesResident(const RenderResources* resources) {
  // The marker holds the record's own address. A zeroed or ordinary record fails the test, and so
  // does a byte copy of a resident record, because its marker still names the original.
  return resources != nullptr && resources->residentMarker == resources;
}

// Fills a flat view that borrows its pointers from the model or the resident owner, so it must not
// outlive the record. A record without a model yields an empty view.
void renderResourcesModelView(RenderModelView* out, const RenderResources* resources) {
  if (out == nullptr) return;
  *out = RenderModelView{};
  if (resources == nullptr) return;
  // Resident records carry no ModelData; their view was filled at creation and takes precedence
  // over the model fields.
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

// ---- The render-resource cache ------------------------------------------------------

RenderResourceCacheEntry* getRenderResources(const char* key) {
  if (key == nullptr) return nullptr;
  ResourceEntry* found = nullptr;
  HASH_FIND_STR(resourceCache, key, found);
  return found != nullptr ? &found->entry : nullptr;
}

bool addRenderResources(const char* key, RenderResources* resources) {
  if (key == nullptr) return false;
  // An existing entry wins: the call reports success but neither replaces the stored resources nor
  // raises the count.
  if (getRenderResources(key) != nullptr) return true;
  auto* slot = static_cast<ResourceEntry*>(std::calloc(1, sizeof(ResourceEntry)));
  if (slot == nullptr) return false;
  // The hash table keeps a pointer to the key instead of a copy, so the entry needs its own text
  // that lives until HASH_DEL.
  slot->entry.key = copy_text(key);
  if (slot->entry.key == nullptr) {
    std::free(slot);
    return false;
  }
  slot->entry.referenceCount = 1;
  slot->entry.resources = resources;
  HASH_ADD_KEYPTR(hh, resourceCache, slot->entry.key, std::strlen(slot->entry.key), slot);
  traceRenderResourceLifetime("create", key);
  return true;
}

// Drops the cache entry whatever its reference count is, and does not touch the RenderResources it
// points to; those are torn down separately by destroyRenderResources.
void deleteRenderResources(RenderResourceCacheEntry* entry) {
  if (entry == nullptr) return;
  ResourceEntry* slot = entry_of(entry);
  // Traced first because the key text is freed a few lines below.
  traceRenderResourceLifetime("retire", entry->key);
  // Has to come before the frees, since uthash still reads the handle and the key while unlinking.
  HASH_DEL(resourceCache, slot);
  std::free(slot->entry.key);
  std::free(slot);
}

std::size_t getRenderResourceEntryCount() { return HASH_COUNT(resourceCache); }

std::size_t getRenderResourceReferenceCount() {
  std::size_t references = 0;
  for (ResourceEntry* slot = resourceCache; slot != nullptr; slot = static_cast<ResourceEntry*>(slot->hh.next)) {
    // Skipping counts of zero or less keeps a negative value from turning into a huge unsigned one
    // in the sum.
    if (slot->entry.referenceCount > 0) references += static_cast<std::size_t>(slot->entry.referenceCount);
  }
  return references;
}

// Prints one numbered line per event. The sequence advances only while tracing is on, so the
// printed numbers have no gaps.
void traceRenderResourceLifetime(const char* event, const char* key) {
  if (!trace_enabled() || event == nullptr || key == nullptr) return;
  ++trace.sequence;
  if (trace.sequence > kTraceEvents + 1) return;
  // The trace is line based: a key with a line break would split one event over two lines, and an
  // overlong key is refused instead of being cut.
  const bool badKey = std::strlen(key) >= kTraceKeyBytes || std::strpbrk(key, "\r\n") != nullptr;
  if (trace.sequence == kTraceEvents + 1 || badKey) {
    std::printf("[render-resource-trace] rejected sequence=%zu\n", static_cast<std::size_t>(trace.sequence));
    // Flushed per event so that the lines already written survive if the process ends abruptly.
    std::fflush(stdout);
    trace.ended = true;
    return;
  }
  std::printf("[render-resource-trace] sequence=%zu event=%s key=%s\n", static_cast<std::size_t>(trace.sequence),
              event, key);
  std::fflush(stdout);
}

void resetRenderResourceTraceForTesting(bool enabled) {
  trace = TraceState{};
  // Marks the choice as made so that the environment is not consulted afterwards. The sequence
  // restarts too, making the next event number 1.
  trace.decided = true;
  trace.enabled = enabled;
}

// ---- Textures -----------------------------------------------------------------------------

bool tryUploadImageMemory(ApplicationContext* application, const ModelImageData* image, std::uint32_t profile,
                          ImageMemory** out) {
  // Cleared before any check, so a caller that passed a valid `out` sees null on each failure
  // path.
  if (out != nullptr) *out = nullptr;
  const RendererDeviceServices* services = services_of(application);
  if (services == nullptr || out == nullptr || image == nullptr || image->pixels == nullptr ||
      image->byteLength == 0 || image->width < 1 || image->height < 1) {
    return false;
  }
  char digest[65];
  // An image that brings its own key skips the hashing. Otherwise the pixel bytes are hashed,
  // which lets equal images from different models share one texture.
  if (image->key[0] != '\0') {
    std::memcpy(digest, image->key, sizeof digest);
    // Cuts the text at 64 characters even if the image's key fills its array without a terminator.
    digest[64] = '\0';
  } else {
    sha256_hex(image->pixels, static_cast<std::size_t>(image->byteLength), digest);
  }
  char key[kTextureKeyBytes + 64];
  // The digest alone is not enough: device, profile, dimensions and byte length are included so
  // that a texture is not reused on another device or with another format or shape.
  const int written = std::snprintf(key, sizeof key, "%p:%u:%dx%d:%zu:%s", static_cast<void*>(services->device),
                                    profile, static_cast<int>(image->width), static_cast<int>(image->height),
                                    static_cast<std::size_t>(image->byteLength), digest);
  // The local buffer is larger than the entry's key, so the text is measured against the smaller
  // one. This keeps the copy into entry->key, terminator included, within bounds.
  if (written < 0 || static_cast<std::size_t>(written) >= kTextureKeyBytes) return false;
  TextureEntry* entry = nullptr;
  HASH_FIND_STR(textureCache, key, entry);
  if (entry != nullptr) {
    // The count is checked before it is raised, so it cannot pass the 32-bit maximum; an entry at
    // that limit refuses another holder.
    if (entry->references < 1 || entry->references > std::numeric_limits<std::int32_t>::max() - 1 ||
        entry->image.image == VK_NULL_HANDLE) {
      return false;
    }
    ++entry->references;
    *out = &entry->image;
    return true;
  }
  entry = static_cast<TextureEntry*>(std::calloc(1, sizeof(TextureEntry)));
  if (entry == nullptr) return false;
  std::memcpy(entry->key, key, static_cast<std::size_t>(written) + 1);
  // The entry joins the table only after the upload succeeds, so a failed upload leaves nothing
  // behind for a later lookup to find.
  if (!imageDataToTextureImageMemory(services, image, &entry->image, profile)) {
    std::free(entry);
    return false;
  }
  entry->references = 1;
  HASH_ADD_STR(textureCache, key, entry);
  *out = &entry->image;
  return true;
}

// Gives back one reference. Images are matched by address against the cache, a linear walk over
// the entries; an image that is not in the cache is destroyed outright.
void releaseImageMemory(VkDevice device, ImageMemory* image) {
  if (image == nullptr) return;
  for (TextureEntry* entry = textureCache; entry != nullptr; entry = static_cast<TextureEntry*>(entry->hh.next)) {
    if (&entry->image != image) continue;
    if (entry->references >= 2) {
      --entry->references;
      return;
    }
    // The last holder is gone: unlink first, then release the Vulkan objects, then free the entry,
    // which contains the ImageMemory itself.
    HASH_DEL(textureCache, entry);
    releaseImageMemoryHandles(device, &entry->image);
    std::free(entry);
    return;
  }
  destroyImageMemory(device, image);
}

std::size_t getTextureCacheEntryCount() { return HASH_COUNT(textureCache); }

std::uint64_t getTextureCacheReferenceCount() {
  std::uint64_t references = 0;
  for (TextureEntry* entry = textureCache; entry != nullptr; entry = static_cast<TextureEntry*>(entry->hh.next)) {
    if (entry->references > 0) references += static_cast<std::uint64_t>(entry->references);
  }
  return references;
}

// ---- Creation and destruction -----------------------------------------------------------

RenderResources* createRenderResourcesFromFile(ApplicationContext* application, const char* path) {
  if (path == nullptr) return nullptr;
  if (RenderResourceCacheEntry* entry = getRenderResources(path)) {
    // An entry at the maximum count is refused, since one more increment would overflow the signed
    // counter.
    if (entry->resources == nullptr || entry->referenceCount < 1 ||
        entry->referenceCount == std::numeric_limits<std::int32_t>::max()) {
      return nullptr;
    }
    ++entry->referenceCount;
    return entry->resources;
  }
  ModelData* model = loadModelData(path);
  if (model == nullptr) return nullptr;
  std::string root = path;
  const std::size_t slash = root.rfind('/');
  // "models/fox/fox.bin" gives "models/fox", and a bare "fox.bin" gives ".". For "/fox.bin" the
  // root is empty, which loadSkins turns into "/skins".
  root = slash == std::string::npos ? std::string(".") : root.substr(0, slash);
  return createNewRenderResources(application, path, model, root.c_str());
}

RenderResources* createRenderResourcesFromData(ApplicationContext* application, const char* key,
                                               ModelData* modelData) {
  // With no skin root, loadSkins is not called and the base material stays the sole one.
  return createNewRenderResources(application, key, modelData, nullptr);
}

// Takes ownership of modelData from the moment of the call: failure paths destroy it, directly or
// through destroyRenderResources, and on success the record holds it. The caller must not free it
// afterwards.
RenderResources* createNewRenderResources(ApplicationContext* application, const char* key, ModelData* modelData,
                                          const char* skinRoot) {
  if (key == nullptr || modelData == nullptr) {
    destroyModelData(modelData);
    return nullptr;
  }
  auto* resources = new (std::nothrow) RenderResources{};
  if (resources == nullptr) {
    destroyModelData(modelData);
    return nullptr;
  }
  // Set before anything can fail, because destroyRenderResources returns at once when this is 0
  // and would leave the record and its model allocated.
  resources->heapOwned = 1;
  resources->modelData = modelData;
  resources->key = copy_text(key);
  if (resources->key == nullptr) {
    destroyRenderResources(application, resources);
    return nullptr;
  }
  const RendererDeviceServices* services = services_of(application);
  if (services != nullptr) {
    const VulkanDeviceContext* device = services->deviceContext;
    // A model without vertices is a failure here, while one without indices is accepted and gets
    // no index buffer. A vertex takes 64 bytes, the same 16 floats that
    // resolveRenderResourceBounds steps over. The storage usage is needed because the buffer is
    // also bound in the material set.
    const bool vertices =
        modelData->vertexCount != 0 &&
        tryCreateNamedStagedBufferMemory(device, services->applicationCommandPool, &resources->vertexBuffer,
                                         modelData->vertexCount * 64,
                                         VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                         VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, modelData->vertices,
                                         "model-vertex-buffer", memory_lifetime::kScene);
    const bool indices = modelData->indexCount == 0 ||
                         tryCreateNamedStagedBufferMemory(device, services->applicationCommandPool,
                                                          &resources->indexBuffer, modelData->indexCount * 4,
                                                          VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                                                          VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, modelData->indices,
                                                          "model-index-buffer", memory_lifetime::kScene);
    if (!vertices || !indices) {
      destroyRenderResources(application, resources);
      return nullptr;
    }
    resources->materialCount = 1;
    if (!upload_base_material(application, resources)) {
      logErrorImpl("Failed to upload base material images", kSource, __LINE__);
      destroyRenderResources(application, resources);
      return nullptr;
    }
    // Order matters from here on: the set is written after buffers and textures exist, and skins
    // come last because they borrow textures, and if need be the set, from slot 0.
    if (primaryPassAllocateMaterialDescriptorSet(application->primaryPass, &resources->materials[0].descriptorSet) !=
        VK_SUCCESS) {
      logErrorImpl("Failed to allocate material descriptor set", kSource, __LINE__);
      destroyRenderResources(application, resources);
      return nullptr;
    }
    write_material_set(application, resources, 0);
    if (skinRoot != nullptr) loadSkins(application, resources, skinRoot);
  }
  // Runs without a device as well, so a record made without GPU objects still has bounds.
  resolveRenderResourceBounds(resources);
  if (!addRenderResources(resources->key, resources)) {
    destroyRenderResources(application, resources);
    return nullptr;
  }
  return resources;
}

void destroyRenderResources(ApplicationContext* application, RenderResources* resources) {
  if (resources == nullptr) return;
  // Tested first because a resident record borrows its buffers and material set from its owner.
  // Here one reference is dropped; going on would destroy handles that this record does not own.
  if (renderResourcesResident(resources)) {
    releaseResidentRenderResources(resources);
    return;
  }
  if (resources->heapOwned == 0) return;
  const RendererDeviceServices* services = services_of(application);
  if (services != nullptr) {
    destroyBufferMemory(services->deviceContext, &resources->vertexBuffer);
    destroyBufferMemory(services->deviceContext, &resources->indexBuffer);
    // Kept in a local because each slot's field is cleared during the loop, and the comparison for
    // shared sets needs the original value.
    const VkDescriptorSet baseSet = resources->materials[0].descriptorSet;
    // Walks the full slot array instead of materialCount, so a record that failed halfway through
    // creation is cleaned up too; unused slots hold null and are skipped.
    for (std::int32_t slot = kRenderMaterialSlots - 1; slot >= 0; --slot) {
      RenderMaterialSlot& material = resources->materials[slot];
      // A skin that shares the base material's set does not own it.
      const bool shared = slot != 0 && material.descriptorSet == baseSet;
      if (material.descriptorSet != VK_NULL_HANDLE && !shared &&
          primaryPassReleaseMaterialDescriptorSet(application->primaryPass, &material.descriptorSet) != VK_SUCCESS) {
        logErrorImpl("Failed to release material descriptor set", kSource, __LINE__);
      }
      material.descriptorSet = VK_NULL_HANDLE;
      for (void*& image : material.images) {
        // Goes through the texture cache, so a texture that another slot or model still uses
        // merely loses one reference.
        releaseImageMemory(services->device, static_cast<ImageMemory*>(image));
        image = nullptr;
      }
    }
  }
  destroyModelData(resources->modelData);
  std::free(resources->key);
  delete resources;
}

// Computes the box around all vertices, then points `bounds` at the model's own boxes if it has
// some. Otherwise the whole box is stored on the model as its single entry.
void resolveRenderResourceBounds(RenderResources* resources) {
  if (resources == nullptr) return;
  ModelData* model = resources->modelData;
  resources->wholeBounds = RenderBoundsRecord{};
  resources->hasBounds = 0;
  if (model != nullptr && model->vertices != nullptr && model->vertexCount > 0) {
    for (std::uint64_t v = 0; v < model->vertexCount; ++v) {
      // A vertex is 16 floats, and its position is the first three.
      const float* p = model->vertices + v * 16;
      for (int axis = 0; axis < 3; ++axis) {
        // The first vertex seeds the box. Starting from the zeroed record would pull the origin
        // in: x values 5 and 7 would give 0 to 7 instead of 5 to 7.
        resources->wholeBounds.min[axis] = v == 0 ? p[axis] : std::fmin(resources->wholeBounds.min[axis], p[axis]);
        resources->wholeBounds.max[axis] = v == 0 ? p[axis] : std::fmax(resources->wholeBounds.max[axis], p[axis]);
      }
    }
    resources->hasBounds = 1;
  }
  if (model == nullptr) {
    // The pointer refers to a field of the record itself, so the record must stay at its address.
    resources->bounds = &resources->wholeBounds;
    resources->boundsCount = 1;
    return;
  }
  if (model->aabbBounds == nullptr || model->aabbCount == 0) {
    model->aabbBounds = static_cast<RenderBoundsRecord*>(std::calloc(1, sizeof(RenderBoundsRecord)));
    if (model->aabbBounds != nullptr) {
      *model->aabbBounds = resources->wholeBounds;
      model->aabbCount = 1;
    }
  }
  resources->bounds = model->aabbBounds;
  resources->boundsCount = model->aabbCount;
}

int compareSkinDirectoryNames(const char* a, const char* b) {
  unsigned long long left = 0;
  unsigned long long right = 0;
  // Two whole numbers compare by value, so "2" comes before "10", where plain text order would
  // reverse them. Equal values such as "01" and "1" fall through to strcmp, so differing names do
  // not compare as equal.
  if (whole_decimal(a, &left) && whole_decimal(b, &right) && left != right) return left < right ? -1 : 1;
  return std::strcmp(a, b);
}

std::uint64_t renderResourceSkinSetFallbackCount() { return skinSetFallbacks; }

// Fills slots 1 and up from the folders under "skins". Missing folders or maps are not errors: a
// model without skins keeps its base material, and a skin without a map shares the base one.
void loadSkins(ApplicationContext* application, RenderResources* resources, const char* modelDirectory) {
  if (resources == nullptr || modelDirectory == nullptr || services_of(application) == nullptr) return;
  char skins[kSkinPathBytes];
  const int length = std::snprintf(skins, sizeof skins, "%s/skins", modelDirectory);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof skins) return;
  DIR* directory = ::opendir(skins);
  if (directory == nullptr) return;
  std::string taken[kMaxSkins];
  std::uint32_t count = 0;
  std::size_t ignored = 0;
  while (const dirent* item = ::readdir(directory)) {
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    char path[kSkinPathBytes];
    const int n = std::snprintf(path, sizeof path, "%s/%s", skins, item->d_name);
    struct stat info {};
    // stat follows symbolic links, so a link to a folder counts as a skin. Plain files and paths
    // too long for the buffer are passed over without being counted as ignored.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path || ::stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) {
      continue;
    }
    // Folders are taken in the order readdir yields them; the sort below arranges just those
    // already taken.
    if (count < kMaxSkins) {
      taken[count++] = item->d_name;
    } else {
      ++ignored;
    }
  }
  ::closedir(directory);
  // Insertion sort over a handful of names. It gives skins a stable slot order independent of
  // readdir: "10", "2", "1" becomes "1", "2", "10", in slots 1, 2 and 3.
  for (std::uint32_t i = 1; i < count; ++i) {
    for (std::uint32_t j = i; j > 0 && compareSkinDirectoryNames(taken[j].c_str(), taken[j - 1].c_str()) < 0; --j) {
      taken[j].swap(taken[j - 1]);
    }
  }

  constexpr const char* kFiles[4] = {"base.png", "normal.png", "metalrough.png", "emissive.png"};
  constexpr std::uint32_t kProfiles[4] = {texture_profile::kColor, texture_profile::kNormal, texture_profile::kData,
                                          texture_profile::kColor};
  const RenderMaterialSlot& base = resources->materials[0];
  for (std::uint32_t s = 0; s < count; ++s) {
    RenderMaterialSlot& slot = resources->materials[s + 1];
    for (int i = 0; i < 4; ++i) {
      char path[kSkinPathBytes];
      const int n = std::snprintf(path, sizeof path, "%s/%s/%s", skins, taken[s].c_str(), kFiles[i]);
      bool uploaded = false;
      // The base colour is always read (a missing file prints its line);
      // the other maps only when their file exists.
      if (n >= 0 && static_cast<std::size_t>(n) < sizeof path && (i == 0 || file_exists(path))) {
        ImageData image;
        if (readImageDataByPath(path, &image)) {
          ImageMemory* memory = nullptr;
          uploaded = tryUploadImageMemory(application, &image, kProfiles[i], &memory);
          if (uploaded) slot.images[i] = memory;
          // Runs whether or not the upload worked, because the decoded pixels are not needed after
          // the call.
          releaseImageData(&image);
        }
      }
      // Covers each way a map can be absent: path too long, no file, unreadable image or failed
      // upload.
      if (!uploaded) share_base(slot, base, i);
    }
    if (primaryPassAllocateMaterialDescriptorSet(application->primaryPass, &slot.descriptorSet) != VK_SUCCESS) {
      // The skin draws with the base material's set rather than ending the
      // process: the frame goes on with the wrong look for this skin only.
      logErrorImpl("Failed to allocate fragment descriptor set", kSource, __LINE__);
      ++skinSetFallbacks;
      // destroyRenderResources recognises this sharing by comparing handles and releases the set
      // once, through slot 0. The slot's own textures stay referenced and are released as usual.
      slot.descriptorSet = base.descriptorSet;
    } else {
      write_material_set(application, resources, static_cast<std::int32_t>(s + 1));
    }
  }
  // Skins plus the base material: three folders give 4.
  resources->materialCount = static_cast<std::int32_t>(count + 1);
  if (ignored > 0) {
    std::fprintf(stderr, "Ignoring %zu skins for %s; capacity is %d including the base material\n", ignored,
                 resources->key, kRenderMaterialSlots);
  }
}

// ---- Resident records ------------------------------------------------------------

bool retainResidentRenderResources(RenderResources* resources) {
  // Fails for ordinary records, which are counted by their cache entry instead, and at the maximum
  // count, where an increment would wrap to 0.
  if (!renderResourcesResident(resources) ||
      resources->referenceCount == std::numeric_limits<std::uint64_t>::max()) {
    return false;
  }
  ++resources->referenceCount;
  return true;
}

// Returns true when a reference was dropped, not only when the record went away. After the last
// reference the pointer is dead.
bool releaseResidentRenderResources(RenderResources* resources) {
  if (!renderResourcesResident(resources) || resources->referenceCount == 0) return false;
  if (--resources->referenceCount != 0) return true;
  // Both values are copied out because the record may be deleted before the owner is told.
  void* owner = resources->owner;
  const RenderResourcesOwnerFunction release = resources->ownerRelease;
  if (resources->heapOwned != 0) delete resources;
  // Called last: the owner may tear down the buffers and set the record borrowed, so the record
  // must be finished with them by then.
  if (release != nullptr) release(owner);
  return true;
}

namespace {

// Requires finite numbers with min not above max on each axis; a flat box with min equal to max
// passes.
bool bounds_sound(const RenderBoundsRecord& bounds) {
  for (int axis = 0; axis < 3; ++axis) {
    if (!std::isfinite(bounds.min[axis]) || !std::isfinite(bounds.max[axis]) || bounds.min[axis] > bounds.max[axis]) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Builds a record around GPU objects that the owner already holds. Nothing is uploaded or copied:
// buffers, material set, clusters and ranges are borrowed, and the owner reference taken at the
// end keeps them alive until the last release.
RenderResources* createResidentRenderResources(const ModelPromotionDrawBinding* binding,
                                               const ModelPromotionRenderView* view, const RenderBoundsRecord* bounds,
                                               std::uint64_t allocationBytes, void* owner,
                                               RenderResourcesOwnerFunction ownerRetain,
                                               RenderResourcesOwnerFunction ownerRelease) {
  // allocationBytes is only checked against the fixed record size; the record itself is allocated
  // with new.
  if (owner == nullptr || ownerRetain == nullptr || ownerRelease == nullptr || binding == nullptr ||
      view == nullptr || allocationBytes < kResidentRenderResourcesBytes) {
    return nullptr;
  }
  if (binding->vertexBuffer == VK_NULL_HANDLE || binding->indexBuffer == VK_NULL_HANDLE ||
      binding->materialSet == VK_NULL_HANDLE || binding->indexCount == 0 || binding->morphRankCount > 65536) {
    return nullptr;
  }
  const PreparedMetadata* metadata = view->metadata;
  // View and binding must describe the same draw, so index count and material have to agree. A
  // non-zero cluster or range count also needs its array, since readers of the view would follow
  // the pointer.
  if (view->indexCount != binding->indexCount || view->vertexCount == 0 || view->material != binding->material ||
      (metadata != nullptr && ((metadata->clusterCount != 0 && metadata->visibilityClusters == nullptr) ||
                               (metadata->rangeCount != 0 && metadata->componentRanges == nullptr)))) {
    return nullptr;
  }
  if (bounds != nullptr && !bounds_sound(*bounds)) return nullptr;
  auto* resources = new (std::nothrow) RenderResources{};
  if (resources == nullptr) return nullptr;
  resources->heapOwned = 1;
  resources->referenceCount = 1;
  resources->owner = owner;
  resources->ownerRelease = ownerRelease;
  RenderModelView& copy = resources->residentView;
  copy.indexCount = view->indexCount;
  copy.vertexCount = view->vertexCount;
  copy.material = view->material;
  copy.transparent = view->blend;
  if (metadata != nullptr) {
    copy.clusters = metadata->visibilityClusters;
    copy.clusterCount = metadata->clusterCount;
    copy.ranges = metadata->componentRanges;
    copy.rangeCount = metadata->rangeCount;
  }
  resources->vertexBuffer.buffer = binding->vertexBuffer;
  resources->indexBuffer.buffer = binding->indexBuffer;
  std::memcpy(resources->residentName, "resident-model", sizeof "resident-model");
  // Points into the record, unlike the malloc copy of an ordinary record. The resident path
  // deletes the record without freeing the key, so this must not become heap text unless that
  // changes.
  resources->key = resources->residentName;
  resources->activeMorphCount = binding->morphRankCount;
  resources->materials[0].descriptorSet = binding->materialSet;
  resources->materialCount = 1;
  if (bounds != nullptr) {
    resources->wholeBounds = *bounds;
    resources->hasBounds = 1;
  }
  // Without bounds the pointer still refers to one zeroed box; hasBounds stays 0 to tell the two
  // cases apart.
  resources->bounds = &resources->wholeBounds;
  resources->boundsCount = 1;
  resources->renderView = &resources->residentView;
  // From here on renderResourcesResident accepts the record, and retain, release and pin work on
  // it.
  resources->residentMarker = resources;
  // Done after the last step that can fail, so a null return never leaves an owner reference to
  // give back.
  ownerRetain(owner);
  return resources;
}

std::uint64_t residentRenderResourcesBytes() { return kResidentRenderResourcesBytes; }

namespace {

std::uint64_t table_allocation_bytes() { return kResidentRenderResourcesBytes; }

// Returns 0 on success, 3 for a missing argument or a failed promotion query, and 2 when
// allocationBytes is too small or the record cannot be made. `out` is cleared once the arguments
// pass, so codes from later checks come with a null record.
std::uint32_t table_create(ModelPromotionDevice* device, ModelPromotion* promotion, std::uint64_t allocationBytes,
                           void* owner, RenderResourcesOwnerFunction ownerRetain,
                           RenderResourcesOwnerFunction ownerRelease, RenderResources** out) {
  if (out == nullptr || owner == nullptr || ownerRetain == nullptr || ownerRelease == nullptr) return 3;
  *out = nullptr;
  if (allocationBytes < kResidentRenderResourcesBytes) return 2;
  ModelPromotionDrawBinding binding;
  ModelPromotionRenderView view;
  RenderBoundsRecord bounds;
  if (!modelPromotionDrawBinding(device, promotion, &binding) || !modelPromotionRenderView(device, promotion, &view) ||
      !modelPromotionRenderBounds(device, promotion, &bounds)) {
    return 3;
  }
  *out = createResidentRenderResources(&binding, &view, &bounds, allocationBytes, owner, ownerRetain, ownerRelease);
  return *out != nullptr ? 0 : 2;
}

// Here 0 means success, as in table_create and table_pin, whereas table_release returns true for
// success.
std::uint32_t table_retain(RenderResources* record) { return retainResidentRenderResources(record) ? 0 : 1; }

bool table_release(RenderResources* record) { return releaseResidentRenderResources(record); }

// Adapters to the untyped callbacks that the frame context takes; they drop the result, so
// pinResidentRenderResources checks the record beforehand.
void pin_retain(void* resource) { retainResidentRenderResources(static_cast<RenderResources*>(resource)); }
void pin_release(void* resource) { releaseResidentRenderResources(static_cast<RenderResources*>(resource)); }

std::uint32_t table_pin(void* frameContext, RenderResources* record) {
  return pinResidentRenderResources(static_cast<FrameContext*>(frameContext), record) ? 0 : 1;
}

}  // namespace

// Hands the record to the frame together with its retain and release callbacks, so the reference
// count is managed through the frame.
bool pinResidentRenderResources(FrameContext* frame, RenderResources* resources) {
  if (frame == nullptr || !renderResourcesResident(resources) ||
      resources->referenceCount == std::numeric_limits<std::uint64_t>::max()) {
    return false;
  }
  return frameContextRetainResource(frame, resources, pin_retain, pin_release);
}

namespace {

// The entries are positional, so their order has to follow the struct's declaration.
constexpr ResidentRenderApiV1 kResidentTable{1, 48, table_allocation_bytes, table_create, table_retain, table_release,
                                             table_pin};

}  // namespace

}  // namespace qorv_native

// C linkage keeps the symbol name unmangled so it can be looked up by name. The table has static
// storage, so the caller must not free it.
extern "C" const qorv_native::ResidentRenderApiV1* qorvResidentRenderApiV1() { return &qorv_native::kResidentTable; }
