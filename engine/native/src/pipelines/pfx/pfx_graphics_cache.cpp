/*
 * Keeps a per-context cache of particle pipelines, shared by reference count and keyed by shader
 * paths, style, blend mode and plume quality. A pipeline slot also holds material slots, in which
 * an image view and sampler pair shares one descriptor set drawn from that pipeline's pool.
 * Acquiring counts a hit or creates on a miss, and dropping the last reference destroys the
 * resource, so materials must be released before their pipeline. File-wide totals and a copy of
 * the latest stats outlive the caches themselves.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qorv_native/application_context.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/log_error.h"
#include "qorv_native/pfx_graphics_cache.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/render_quality.h"
#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {
namespace {

constexpr const char* kCacheSource = "engine/native/src/pipelines/pfx/pfx_graphics_cache";

// These totals span the caches of all contexts, while the stats inside a cache cover that cache
// alone.
std::uint64_t liveCaches = 0;
std::uint64_t livePipelines = 0;
std::uint64_t liveMaterials = 0;
// A copy of the stats of whichever cache published last, so it can still be read once that cache
// is deleted.
PfxGraphicsCacheStats lastStats;

// The extra byte takes in the terminator, so "ab" needs 3 bytes. The result is null when malloc
// fails; otherwise the caller owns it and must hand it to std::free.
char* copy_text(const char* text) {
  const std::size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// The feature bit outranks the tier: without kPlumeVolume even the ultra tier gives 0. With it,
// ultra gives 2 and any other tier 1.
std::uint32_t plume_quality(const ApplicationContext* context) {
  if ((context->quality.features & render_feature::kPlumeVolume) == 0) return 0;
  return context->quality.tier == render_tier::kUltra ? 2u : 1u;
}

// Frees both path copies and resets the whole slot, material entries included. The config pointer
// is merely overwritten, so destroyPipelineConfig has to run before this.
void clear_slot(PfxGraphicsPipelineSlot* slot) {
  std::free(slot->vertexPath);
  std::free(slot->fragmentPath);
  *slot = PfxGraphicsPipelineSlot{};
}

}  // namespace

// Compares the last m bytes, case-sensitively, and an empty suffix matches any non-null text. The
// length test comes first because n - m would wrap around for a text shorter than the suffix.
bool hasPathSuffix(const char* text, const char* suffix) {
  if (text == nullptr || suffix == nullptr) return false;
  const std::size_t n = std::strlen(text);
  const std::size_t m = std::strlen(suffix);
  return n >= m && std::memcmp(text + n - m, suffix, m) == 0;
}

// Recounts from the slots instead of adjusting a running total, so it is also right after a
// release is rolled back. It publishes to lastStats too, so call it after the other counters have
// been changed.
void updatePipelineReferenceStats(PfxGraphicsCache* cache) {
  if (cache == nullptr) return;
  std::uint64_t sum = 0;
  for (const PfxGraphicsPipelineSlot& slot : cache->slots) {
    if (slot.active != 0) sum += slot.references;
  }
  cache->stats.pipelineReferences = sum;
  lastStats = cache->stats;
}

// Sums over the materials of all pipeline slots. Inactive pipelines need no test, because
// clear_slot blanks their material entries.
void updateMaterialReferenceStats(PfxGraphicsCache* cache) {
  if (cache == nullptr) return;
  std::uint64_t sum = 0;
  for (const PfxGraphicsPipelineSlot& slot : cache->slots) {
    for (const PfxGraphicsMaterialSlot& material : slot.materials) {
      if (material.active != 0) sum += material.references;
    }
  }
  cache->stats.materialReferences = sum;
  lastStats = cache->stats;
}

// Returns a pointer into the cache's own slots, or null for missing input, exhausted capacity or
// failed creation. Each success adds one reference, to be given back with
// releasePfxGraphicsPipeline.
PfxGraphicsPipelineSlot* acquirePfxGraphicsPipeline(ApplicationContext* context, const char* vertexPath,
                                                    const char* fragmentPath, std::uint32_t style,
                                                    std::uint32_t blendMode) {
  if (context == nullptr || context->deviceContext == nullptr || vertexPath == nullptr || fragmentPath == nullptr) {
    return nullptr;
  }
  // The first acquire creates the cache. It stays in place even if the pipeline then fails to
  // build.
  if (context->particleGraphicsCache == nullptr) {
    context->particleGraphicsCache = new (std::nothrow) PfxGraphicsCache{};
    if (context->particleGraphicsCache == nullptr) {
      logErrorImpl("Failed to allocate the particle graphics cache", kCacheSource, __LINE__);
      return nullptr;
    }
    ++liveCaches;
  }
  PfxGraphicsCache* cache = context->particleGraphicsCache;
  // Quality is read on each call and belongs to the key. After a settings change the same paths
  // get a new slot, while holders of the old one keep theirs.
  const std::uint32_t quality = plume_quality(context);
  PfxGraphicsPipelineSlot* free = nullptr;
  // The scan goes on past a free slot because a match may lie behind it. With slots A, empty, B, a
  // request for B notes the empty one but still returns the third.
  for (PfxGraphicsPipelineSlot& slot : cache->slots) {
    if (slot.active == 0) {
      if (free == nullptr) free = &slot;
      continue;
    }
    if (std::strcmp(slot.vertexPath, vertexPath) != 0 || std::strcmp(slot.fragmentPath, fragmentPath) != 0 ||
        slot.style != style || slot.blendMode != blendMode || slot.plumeQuality != quality) {
      continue;
    }
    // A matching slot at its limit is a rejection, not a reason to build a second slot with the
    // same key.
    if (slot.references >= kPfxGraphicsEmitterReferences) {
      ++cache->stats.capacityRejects;
      lastStats = cache->stats;
      std::fprintf(stderr, "Particle graphics pipeline emitter capacity exceeded (%d): %s + %s\n",
                   static_cast<int>(kPfxGraphicsEmitterReferences), vertexPath, fragmentPath);
      return nullptr;
    }
    ++slot.references;
    ++cache->stats.pipelineHits;
    updatePipelineReferenceStats(cache);
    return &slot;
  }
  if (free == nullptr) {
    ++cache->stats.capacityRejects;
    lastStats = cache->stats;
    std::fprintf(stderr, "Particle graphics pipeline cache capacity exceeded (%d)\n",
                 static_cast<int>(kPfxGraphicsPipelineSlots));
    return nullptr;
  }
  // The slot is written only after the copies and the config have succeeded, so a failure leaves
  // it inactive and just the local copies need freeing.
  char* vertexCopy = copy_text(vertexPath);
  char* fragmentCopy = copy_text(fragmentPath);
  if (vertexCopy == nullptr || fragmentCopy == nullptr) {
    logErrorImpl("Failed to copy particle graphics shader paths", kCacheSource, __LINE__);
    std::free(vertexCopy);
    std::free(fragmentCopy);
    return nullptr;
  }
  PipelineConfig* config = createPfxPipelineConfig(context->deviceContext, primaryPassRenderPass(context->primaryPass),
                                                   vertexPath, fragmentPath, style, blendMode, quality);
  if (config == nullptr) {
    std::free(vertexCopy);
    std::free(fragmentCopy);
    return nullptr;
  }
  *free = PfxGraphicsPipelineSlot{};
  free->vertexPath = vertexCopy;
  free->fragmentPath = fragmentCopy;
  free->style = style;
  free->blendMode = blendMode;
  free->plumeQuality = quality;
  free->config = config;
  free->references = 1;
  free->active = 1;
  ++cache->stats.pipelineMisses;
  ++cache->stats.livePipelines;
  // The peak only rises: going from 3 live pipelines to 1 and back to 2 leaves it at 3.
  if (cache->stats.livePipelines > cache->stats.peakPipelines) cache->stats.peakPipelines = cache->stats.livePipelines;
  ++livePipelines;
  updatePipelineReferenceStats(cache);
  return free;
}

// Drops one reference and nulls the caller's handle, which turns a repeated call with the same
// handle into a no-op.
void releasePfxGraphicsPipeline(ApplicationContext* context, PfxGraphicsPipelineSlot** handle) {
  if (context == nullptr || handle == nullptr || *handle == nullptr) return;
  PfxGraphicsCache* cache = context->particleGraphicsCache;
  PfxGraphicsPipelineSlot* slot = *handle;
  if (cache == nullptr || slot->active == 0 || slot->references == 0) return;
  --slot->references;
  if (slot->references == 0) {
    // Material descriptor sets come from this pipeline's pool, so the last release is refused
    // while one is active. The count goes back from 0 to 1 and the handle is kept, letting the
    // caller release the materials and try again.
    for (const PfxGraphicsMaterialSlot& material : slot->materials) {
      if (material.active != 0) {
        logErrorImpl("Particle graphics pipeline released with live materials", kCacheSource, __LINE__);
        slot->references = 1;
        updatePipelineReferenceStats(cache);
        return;
      }
    }
    // The config must go first, since clear_slot wipes the pointer to it.
    destroyPipelineConfig(context->deviceContext, slot->config);
    clear_slot(slot);
    --cache->stats.livePipelines;
    --livePipelines;
  }
  *handle = nullptr;
  updatePipelineReferenceStats(cache);
}

PipelineConfig* getPfxGraphicsPipelineConfig(const PfxGraphicsPipelineSlot* slot) {
  return slot != nullptr && slot->active != 0 ? slot->config : nullptr;
}

// Materials are shared within one pipeline slot only; the same view and sampler under another slot
// get a separate descriptor set. Each success adds one reference for releasePfxGraphicsMaterial to
// take back.
PfxGraphicsMaterialSlot* acquirePfxGraphicsMaterial(ApplicationContext* context, PfxGraphicsPipelineSlot* slot,
                                                    VkImageView view, VkSampler sampler) {
  if (context == nullptr || context->particleGraphicsCache == nullptr || slot == nullptr || slot->active == 0 ||
      slot->config == nullptr || view == VK_NULL_HANDLE || sampler == VK_NULL_HANDLE) {
    return nullptr;
  }
  PfxGraphicsCache* cache = context->particleGraphicsCache;
  PfxGraphicsMaterialSlot* free = nullptr;
  for (PfxGraphicsMaterialSlot& material : slot->materials) {
    if (material.active == 0) {
      if (free == nullptr) free = &material;
      continue;
    }
    // A hit reuses the descriptor set as it was written on the miss, so no descriptor update is
    // needed.
    if (material.view == view && material.sampler == sampler) {
      ++material.references;
      ++cache->stats.materialHits;
      updateMaterialReferenceStats(cache);
      return &material;
    }
  }
  if (free == nullptr) {
    ++cache->stats.capacityRejects;
    lastStats = cache->stats;
    std::fprintf(stderr, "Particle graphics material capacity exceeded (%d) for %s + %s\n",
                 static_cast<int>(kPfxGraphicsMaterialSlots), slot->vertexPath, slot->fragmentPath);
    return nullptr;
  }
  const VkDevice device = context->deviceContext->device;
  VkDescriptorSet set = VK_NULL_HANDLE;
  // The set uses the fragment layout of this slot's config, which makes it compatible with the
  // pipeline layout built from the same config.
  if (allocateDescriptorSet(device, slot->config->descriptorPool, slot->config->setLayouts[pfx_set_layout::kFragment],
                            &set) != VK_SUCCESS) {
    logErrorImpl("Failed to allocate shared particle material descriptor set", kCacheSource, __LINE__);
    *free = PfxGraphicsMaterialSlot{};
    return nullptr;
  }
  updatePfxFragmentDescriptorSet(device, set, view, sampler);
  free->view = view;
  free->sampler = sampler;
  free->descriptorSet = set;
  free->references = 1;
  free->active = 1;
  ++cache->stats.materialMisses;
  ++cache->stats.liveMaterials;
  if (cache->stats.liveMaterials > cache->stats.peakMaterials) cache->stats.peakMaterials = cache->stats.liveMaterials;
  ++liveMaterials;
  updateMaterialReferenceStats(cache);
  return free;
}

// The slot must be the one the material was acquired from, because its config supplies the pool
// that the set is returned to.
void releasePfxGraphicsMaterial(ApplicationContext* context, PfxGraphicsPipelineSlot* slot,
                                PfxGraphicsMaterialSlot** handle) {
  if (context == nullptr || slot == nullptr || handle == nullptr || *handle == nullptr) return;
  PfxGraphicsCache* cache = context->particleGraphicsCache;
  PfxGraphicsMaterialSlot* material = *handle;
  if (cache == nullptr || material->active == 0 || material->references == 0) return;
  --material->references;
  if (material->references == 0) {
    // If the set cannot be returned, the material stays active with one reference and the handle
    // is left alone, so the release can be repeated.
    if (releaseDescriptorSet(context->deviceContext->device, slot->config->descriptorPool,
                             &material->descriptorSet) != VK_SUCCESS) {
      logErrorImpl("Failed to release shared particle material descriptor set", kCacheSource, __LINE__);
      material->references = 1;
      updateMaterialReferenceStats(cache);
      return;
    }
    *material = PfxGraphicsMaterialSlot{};
    --cache->stats.liveMaterials;
    --liveMaterials;
  }
  *handle = nullptr;
  updateMaterialReferenceStats(cache);
}

VkDescriptorSet getPfxGraphicsMaterialDescriptorSet(const PfxGraphicsMaterialSlot* material) {
  return material != nullptr && material->active != 0 ? material->descriptorSet : VK_NULL_HANDLE;
}

// Without a context or cache the caller gets default-initialised stats instead of leftover
// contents in out.
void getPfxGraphicsCacheStats(PfxGraphicsCacheStats* out, const ApplicationContext* context) {
  if (out == nullptr) return;
  *out = context != nullptr && context->particleGraphicsCache != nullptr ? context->particleGraphicsCache->stats
                                                                         : PfxGraphicsCacheStats{};
}

// Tears everything down whatever the reference counts say; remaining references are only reported.
// Pointers to slots and materials handed out earlier dangle afterwards.
void destroyPfxGraphicsCache(ApplicationContext* context) {
  if (context == nullptr || context->particleGraphicsCache == nullptr) return;
  PfxGraphicsCache* cache = context->particleGraphicsCache;
  const VkDevice device = context->deviceContext != nullptr ? context->deviceContext->device : VK_NULL_HANDLE;
  for (PfxGraphicsPipelineSlot& slot : cache->slots) {
    if (slot.active == 0) continue;
    if (slot.references > 0) {
      std::fprintf(stderr, "Destroying particle graphics pipeline with %zu live emitter references: %s + %s\n",
                   static_cast<std::size_t>(slot.references), slot.vertexPath, slot.fragmentPath);
    }
    // Sets are returned while their pool still exists, before the config that holds it is
    // destroyed. A failure is logged and the teardown continues, with the material counted as gone
    // either way.
    for (PfxGraphicsMaterialSlot& material : slot.materials) {
      if (material.active == 0) continue;
      if (releaseDescriptorSet(device, slot.config->descriptorPool, &material.descriptorSet) != VK_SUCCESS) {
        logErrorImpl("Failed to release particle material during cache shutdown", kCacheSource, __LINE__);
      }
      --liveMaterials;
    }
    destroyPipelineConfig(context->deviceContext, slot.config);
    clear_slot(&slot);
    --livePipelines;
  }
  // Clearing the context's pointer lets a later acquire start a fresh cache and makes a second
  // destroy do nothing.
  delete cache;
  context->particleGraphicsCache = nullptr;
  --liveCaches;
}

PfxGraphicsCacheStats getLastPfxGraphicsCacheStats() { return lastStats; }
std::uint64_t getLivePfxGraphicsCacheCount() { return liveCaches; }
std::uint64_t getLivePfxGraphicsPipelineCount() { return livePipelines; }
std::uint64_t getLivePfxGraphicsMaterialCount() { return liveMaterials; }

}  // namespace qorv_native
