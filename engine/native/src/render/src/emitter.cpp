/*
 * Creates, changes and frees particle emitters, decides whether they can be culled, and packs
 * their state into the uniform buffers of the compute and vertex stages. The setters change the
 * Emitter in memory; applyEmitterChanges then builds the model matrix, and the two UBO functions
 * copy the state to the GPU. The `changed` flag and resetState hold culling back: a change raises
 * them, and emitterVisibilityCommitReset clears the flag. Mesh, graphics pipeline and material are
 * acquired from shared caches, so destroyEmitter gives back references and frees what the emitter
 * owns alone.
 */
#include "qorv_native/emitter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "qorv_native/application_context.h"
#include "qorv_native/camera.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/image_data.h"
#include "qorv_native/log_error.h"
#include "qorv_native/model_data.h"
#include "qorv_native/particle_record.h"
#include "qorv_native/pfx_compute_pipeline_config.h"
#include "qorv_native/pfx_graphics_cache.h"
#include "qorv_native/render_resources.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native {

// Two triangles over one square, with the diagonal's corners repeated because there are no
// indices. A vertex holds 16 floats: position, a normal along +Z, texture coordinates equal to
// position + 0.5, and zeros.
const float unitQuadVertices[6][16] = {
    {0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {-0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {-0.5f, -0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {-0.5f, -0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.5f, -0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};

namespace {

constexpr const char* kSource = "engine/native/src/render/emitter";
constexpr const char* kDefaultCompute = "assets/shaders/particle.comp.spv";
constexpr const char* kDefaultVertex = "assets/shaders/particle.vert.spv";
constexpr const char* kDefaultFragment = "assets/shaders/particle.frag.spv";
constexpr std::uint8_t kWhite[4] = {255, 255, 255, 255};
// A normal map texel that leaves the surface normal as it is.
constexpr std::uint8_t kNormal[4] = {128, 128, 255, 255};
constexpr std::uint8_t kMetallicRoughness[4] = {255, 255, 255, 255};
constexpr std::uint8_t kEmissive[4] = {0, 0, 0, 255};
constexpr float kInfinity = std::numeric_limits<float>::infinity();

const char* or_default(const char* path, const char* fallback) {
  return path != nullptr && path[0] != '\0' ? path : fallback;
}

// NaN differs even from itself, so NaN input counts as a change; +0 and -0 count as equal.
bool differs(float a, float b) { return !(a == b); }

float length3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

bool has_device(const ApplicationContext* context) {
  return context != nullptr && context->deviceContext != nullptr && context->deviceContext->device != VK_NULL_HANDLE;
}

// Returns a heap image owned by the caller, or null with nothing left allocated.
ModelImageData* new_image(const std::uint8_t texel[4]) {
  auto* image = static_cast<ModelImageData*>(std::calloc(1, sizeof(ModelImageData)));
  if (image != nullptr && !createDefaultImageData(image, texel)) {
    std::free(image);
    return nullptr;
  }
  return image;
}

// The quad's base colour: the texture at `path`, or the white texel without
// one or when it cannot be read (the reader prints its line).
ModelImageData* base_colour_image(const char* path) {
  if (path != nullptr && path[0] != '\0') {
    auto* image = static_cast<ModelImageData*>(std::calloc(1, sizeof(ModelImageData)));
    if (image == nullptr) return nullptr;
    if (readImageDataByPath(path, image)) return image;
    // A failed read gives up this image and falls through to the white texel, so a bad path does
    // not stop the emitter.
    std::free(image);
  }
  return new_image(kWhite);
}

}  // namespace

// Gives the emitter a textured quad, shared through the resource cache. The key is the prefix plus
// the texture path, or "<default>" without one, so emitters with the same texture use the same
// resources.
bool setupParticleQuad(ApplicationContext* context, const EmitterCreateInfo* info, Emitter* emitter) {
  if (emitter == nullptr) return false;
  const char* texture = info != nullptr ? info->texturePath : nullptr;
  std::string key = "::PFX_QUAD::";
  key += texture != nullptr && texture[0] != '\0' ? texture : "<default>";
  if (RenderResourceCacheEntry* entry = getRenderResources(key.c_str()); entry != nullptr) {
    // release_resources gives this reference back.
    ++entry->referenceCount;
    emitter->resources = entry->resources;
    return true;
  }
  auto* model = static_cast<ModelData*>(std::malloc(sizeof(ModelData)));
  if (model == nullptr) return false;
  // Has to come before the first failure path, since malloc leaves the fields undefined and
  // destroyModelData reads them.
  initializeModelData(model);
  model->vertices = static_cast<float*>(std::malloc(sizeof unitQuadVertices));
  if (model->vertices == nullptr) {
    destroyModelData(model);
    return false;
  }
  std::memcpy(model->vertices, unitQuadVertices, sizeof unitQuadVertices);
  model->vertexCount = 6;
  model->images[0] = base_colour_image(texture);
  model->images[1] = new_image(kNormal);
  model->images[2] = new_image(kMetallicRoughness);
  model->images[3] = new_image(kEmissive);
  // Tested after the four attempts, so one destroyModelData call cleans up whichever images were
  // made.
  if (model->images[0] == nullptr || model->images[1] == nullptr || model->images[2] == nullptr ||
      model->images[3] == nullptr) {
    destroyModelData(model);
    return false;
  }
  emitter->resources = createRenderResourcesFromData(context, key.c_str(), model);
  return emitter->resources != nullptr;
}

namespace {

// Drops one cache reference of the emitter's resources, destroying them at
// the last one.
void release_resources(ApplicationContext* context, Emitter* emitter) {
  RenderResources* resources = emitter->resources;
  emitter->resources = nullptr;
  if (resources == nullptr) return;
  // An entry counts only when it holds this very object. Resources that the cache does not hold
  // are destroyed straight away.
  RenderResourceCacheEntry* entry = resources->key != nullptr ? getRenderResources(resources->key) : nullptr;
  if (entry != nullptr && entry->resources == resources) {
    if (--entry->referenceCount > 0) return;
    // The entry goes before the resources, so the cache cannot hand out destroyed ones.
    deleteRenderResources(entry);
  }
  destroyRenderResources(context, resources);
}

VkImageView base_colour_view(const RenderResources* resources) {
  if (resources == nullptr || resources->materialCount < 1) return VK_NULL_HANDLE;
  const auto* image = static_cast<const ImageMemory*>(resources->materials[0].images[0]);
  return image != nullptr ? image->view : VK_NULL_HANDLE;
}

}  // namespace

// Builds an emitter in an order set by what the steps need from one another: the mesh supplies the
// draw count and the base colour view, the pipeline supplies the descriptor pool, and the material
// needs both view and pipeline. Null means that nothing was kept. The caller ends a returned
// emitter with destroyEmitter.
Emitter* createEmitter(ApplicationContext* context, const EmitterCreateInfo* info) {
  if (context == nullptr || info == nullptr) return nullptr;
  // Checked before the allocation, so a refusal has nothing to undo.
  if (info->graphicsStyle[0] > 1 || info->graphicsStyle[1] > 1) {
    logErrorImpl("Invalid immutable particle graphics style", kSource, __LINE__);
    return nullptr;
  }
  auto* emitter = new (std::nothrow) Emitter{};
  if (emitter == nullptr) return nullptr;
  for (int i = 0; i < 3; ++i) {
    emitter->position[i] = info->position[i];
    emitter->scale[i] = info->scale[i];
    emitter->acceleration[i] = info->acceleration[i];
    emitter->spawnMin[i] = info->spawnMin[i];
    emitter->spawnMax[i] = info->spawnMax[i];
    emitter->velocityMin[i] = info->velocityMin[i];
    emitter->velocityMax[i] = info->velocityMax[i];
  }
  emitter->spawnRate = info->spawnRate;
  emitter->lifetime = info->lifetime;
  emitter->capacity = info->capacity;
  // Zero asks for the default of 16.
  emitter->spawnCount = info->spawnCount == 0 ? 16 : info->spawnCount;
  const char* computePath = or_default(info->computeShaderPath, kDefaultCompute);
  const char* vertexPath = or_default(info->vertexShaderPath, kDefaultVertex);
  const char* fragmentPath = or_default(info->fragmentShaderPath, kDefaultFragment);
  // Takes the paths after the defaults are filled in, so an emitter without shader paths is
  // recognised as a standard one.
  emitterVisibilityInitialize(emitter, computePath, vertexPath);

  // Without a device the emitter carries its plain state alone, and a model that fails to load is
  // no error here.
  if (!has_device(context)) {
    if (info->modelPath != nullptr && info->modelPath[0] != '\0') {
      emitter->resources = createRenderResourcesFromFile(context, info->modelPath);
    }
    return emitter;
  }
  auto fail = [&](const char* message, int line) -> Emitter* {
    logErrorImpl(message, kSource, line);
    // Works on a half-built emitter because the fields start out null and destroyEmitter copes
    // with those that were not reached.
    destroyEmitter(context, emitter);
    return nullptr;
  };
  const VulkanDeviceContext* device = context->deviceContext;
  emitter->compute = createPfxComputePipelineConfig(device, context->commandPool, computePath, info->capacity);
  if (emitter->compute == nullptr) return fail("Failed to create emitter compute pipeline", __LINE__);
  emitter->transformBuffer = new (std::nothrow) BufferMemory{};
  if (emitter->transformBuffer == nullptr) return fail("Failed to allocate emitter transform buffer state", __LINE__);
  // Host-coherent memory lets updateEmitterTransformUBO write through a mapping without a flush.
  if (!tryCreateNamedBufferMemory(device, emitter->transformBuffer, kParticleTransformUniformBytes,
                                  VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                  "emitter-transform-uniform", memory_lifetime::kScene)) {
    return fail("Failed to allocate emitter transform buffer", __LINE__);
  }
  if (info->modelPath != nullptr && info->modelPath[0] != '\0') {
    emitter->resources = createRenderResourcesFromFile(context, info->modelPath);
  } else if (!setupParticleQuad(context, info, emitter)) {
    return fail("Failed to create textured particle quad resources", __LINE__);
  }
  const VkImageView baseColour = base_colour_view(emitter->resources);
  if (emitter->resources == nullptr || baseColour == VK_NULL_HANDLE) {
    return fail("Failed to create emitter render resources", __LINE__);
  }
  const ModelData* model = emitter->resources->modelData;
  const std::uint64_t indices = emitter->resources->indexBuffer.buffer != VK_NULL_HANDLE && model != nullptr
                                    ? model->indexCount
                                    : 0;
  // An indexed mesh draws its index count, others their vertex count; the quad has no indices and
  // draws 6.
  const std::uint64_t count = indices > 0 ? indices : (model != nullptr ? model->vertexCount : 0);
  // The indirect command holds 32-bit counts, so a larger mesh is refused instead of cut short.
  if (count > 0xffffffffu || !configurePfxIndirectDraw(device, emitter->compute, static_cast<std::uint32_t>(count))) {
    return fail("Failed to configure bounded emitter indirect command", __LINE__);
  }
  emitter->pipeline = acquirePfxGraphicsPipeline(context, vertexPath, fragmentPath, info->graphicsStyle[0],
                                                 info->graphicsStyle[1]);
  emitter->pipelineConfig = getPfxGraphicsPipelineConfig(emitter->pipeline);
  if (emitter->pipelineConfig == nullptr) return fail("Failed to acquire shared emitter graphics pipeline", __LINE__);
  if (allocateDescriptorSet(device->device, emitter->pipelineConfig->descriptorPool,
                            emitter->pipelineConfig->setLayouts[pfx_set_layout::kVertex],
                            &emitter->vertexDescriptorSet) != VK_SUCCESS) {
    // Makes destroyEmitter skip the release of a set that was not allocated.
    emitter->vertexDescriptorSet = VK_NULL_HANDLE;
    return fail("Failed to allocate vertex descriptor set", __LINE__);
  }
  // Ties the set to the buffer once; later frames rewrite the buffer's contents and leave the set
  // alone.
  updatePfxVertexDescriptorSet(device->device, emitter->vertexDescriptorSet, emitter->transformBuffer->buffer);
  emitter->material = acquirePfxGraphicsMaterial(context, emitter->pipeline, baseColour, context->sampler);
  emitter->materialDescriptorSet = getPfxGraphicsMaterialDescriptorSet(emitter->material);
  if (emitter->materialDescriptorSet == VK_NULL_HANDLE) {
    return fail("Failed to acquire shared emitter material descriptor set", __LINE__);
  }
  return emitter;
}

// Takes an emitter in whatever state createEmitter left it, null included. GPU objects are freed
// only with a device; the rest is freed either way.
void destroyEmitter(ApplicationContext* context, Emitter* emitter) {
  if (emitter == nullptr) return;
  if (has_device(context)) {
    const VulkanDeviceContext* device = context->deviceContext;
    // The set comes from the pool of the shared pipeline, so it must go back before the pipeline
    // is released further down.
    if (emitter->vertexDescriptorSet != VK_NULL_HANDLE && emitter->pipelineConfig != nullptr &&
        releaseDescriptorSet(device->device, emitter->pipelineConfig->descriptorPool,
                             &emitter->vertexDescriptorSet) != VK_SUCCESS) {
      logErrorImpl("Failed to release emitter vertex descriptor set", kSource, __LINE__);
    }
    releasePfxGraphicsMaterial(context, emitter->pipeline, &emitter->material);
    destroyComputePipelineConfig(device, context->commandPool, emitter->compute);
    emitter->compute = nullptr;
    releasePfxGraphicsPipeline(context, &emitter->pipeline);
    if (emitter->transformBuffer != nullptr) destroyBufferMemory(device, emitter->transformBuffer);
  }
  delete emitter->transformBuffer;
  release_resources(context, emitter);
  delete emitter;
}

// The emitter must not be null here, nor in setEmitterScale and setEmitterSpawnRate.
void setEmitterPosition(Emitter* emitter, float x, float y, float z) {
  const bool moved = differs(emitter->position[0], x) || differs(emitter->position[1], y) ||
                     differs(emitter->position[2], z);
  emitter->position[0] = x;
  emitter->position[1] = y;
  emitter->position[2] = z;
  // A move makes culling wait until the next emitterVisibilityCommitReset. Thrusters are exempt
  // and stay cullable while they move, turn or scale.
  if (moved && emitter->visibilityKind != emitter_visibility::kThruster) emitter->changed = true;
}

void setEmitterScale(Emitter* emitter, float x, float y, float z) {
  const bool scaled = differs(emitter->scale[0], x) || differs(emitter->scale[1], y) || differs(emitter->scale[2], z);
  emitter->scale[0] = x;
  emitter->scale[1] = y;
  emitter->scale[2] = z;
  if (scaled && emitter->visibilityKind != emitter_visibility::kThruster) emitter->changed = true;
}

void setEmitterOrientation(Emitter* emitter, float w, float x, float y, float z) {
  if (emitter == nullptr) return;
  // The arguments start with w, but the stored order is x, y, z, w.
  const float q[4] = {x, y, z, w};
  bool turned = false;
  for (int i = 0; i < 4; ++i) turned = turned || differs(emitter->orientation[i], q[i]);
  if (turned && emitter->visibilityKind != emitter_visibility::kThruster) emitter->changed = true;
  const float squared = x * x + y * y + z * z + w * w;
  // Written as a negation so that NaN, like a zero quaternion, ends as the identity rotation.
  if (!(squared > 0.0f)) {
    emitter->orientation[0] = emitter->orientation[1] = emitter->orientation[2] = 0.0f;
    emitter->orientation[3] = 1.0f;
    return;
  }
  // For w = 2 and the rest 0, squared is 4 and the factor 0.5, which stores w = 1.
  const float inverse = 1.0f / std::sqrt(squared);
  for (int i = 0; i < 4; ++i) emitter->orientation[i] = q[i] * inverse;
}

// Leaves `changed` alone, since the visibility radius does not depend on the rate.
void setEmitterSpawnRate(Emitter* emitter, float rate) { emitter->spawnRate = rate; }

void setEmitterSpawnBounds(Emitter* emitter, const float minimum[3], const float maximum[3]) {
  if (emitter == nullptr || minimum == nullptr || maximum == nullptr) return;
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    changed = changed || differs(emitter->spawnMin[i], minimum[i]) || differs(emitter->spawnMax[i], maximum[i]);
    emitter->spawnMin[i] = minimum[i];
    emitter->spawnMax[i] = maximum[i];
  }
  // The bounds enter the visibility radius, so a new value has to hold back culling.
  if (changed) emitter->changed = true;
}

// Carries four extra values in the unused fourth components, which writeEmitterParamsBlock copies
// along with the vectors at bytes 60, 76, 28 and 44. The radius reads three components alone, so
// `changed` is not set. The integers travel as floats, exact up to 16777216.
void setEmitterPresentationState(Emitter* emitter, std::int32_t integer1, std::int32_t integer2, float value1,
                                 float value2) {
  if (emitter == nullptr) return;
  emitter->spawnMin[3] = value1;
  emitter->spawnMax[3] = value2;
  emitter->velocityMin[3] = static_cast<float>(integer1);
  emitter->velocityMax[3] = static_cast<float>(integer2);
}

void configureEmitterThrusterFrame(Emitter* emitter, std::uint32_t index, std::uint32_t controlBits,
                                   std::uint32_t secondValue, float originX, float originY, float originZ,
                                   float directionX, float directionY, float directionZ, float plumeExtent) {
  if (emitter == nullptr || index >= kEmitterThrusters) return;
  float* origin = emitter->thrusterOrigins[index];
  origin[0] = originX;
  origin[1] = originY;
  origin[2] = originZ;
  origin[3] = plumeExtent;
  float* direction = emitter->thrusterDirections[index];
  direction[0] = directionX;
  direction[1] = directionY;
  direction[2] = directionZ;
  direction[3] = 0.0f;
  std::uint32_t* control = emitter->thrusterControls[index];
  control[0] = controlBits;
  control[1] = secondValue;
  control[2] = 0;
  control[3] = 0;
  // The count covers the highest index set so far and does not shrink: setting index 2 first makes
  // it 3.
  if (emitter->thrusterCount < index + 1) emitter->thrusterCount = index + 1;
  emitter->resetState = emitter_reset::kFull;
  emitter->changed = true;
}

void setEmitterThrusterControlMask(Emitter* emitter, std::uint32_t mask) {
  if (emitter == nullptr || emitter->controlMask == mask) return;
  for (std::uint32_t i = 0; i < emitter->thrusterCount && i < kEmitterThrusters; ++i) {
    // Notes whether the thruster was on under the committed mask, not under the one being
    // replaced, so two changes before a commit keep the same earlier state. Control bits 2 give 1
    // with a committed mask of 3 and 0 with a mask of 1.
    emitter->thrusterControls[i][2] = (emitter->thrusterControls[i][0] & emitter->committedControlMask) != 0 ? 1 : 0;
  }
  emitter->controlMask = mask;
  // A full reset that is still waiting must not be weakened to a mask reset.
  if (emitter->resetState != emitter_reset::kFull) emitter->resetState = emitter_reset::kControlMask;
  emitter->changed = true;
}

void resetEmitter(Emitter* emitter) {
  // Needs no `changed` flag, because emitterIntersectsClipVolume looks at resetState itself.
  if (emitter != nullptr) emitter->resetState = emitter_reset::kFull;
}

// Builds the model matrix, column by column, from scale, then rotation, then position. It has to
// run after those setters and before updateEmitterTransformUBO, which copies the stored matrix.
void applyEmitterChanges(Emitter* emitter) {
  if (emitter == nullptr) return;
  const float x = emitter->orientation[0];
  const float y = emitter->orientation[1];
  const float z = emitter->orientation[2];
  const float w = emitter->orientation[3];
  const float norm = x * x + y * y + z * z + w * w;
  // Dividing by the norm makes quaternions of other lengths work too; a zero one gives s = 0 and
  // so no rotation. A quarter turn about Z has z = w = 0.7071 and s = 2, and its first column
  // becomes (0, 1, 0).
  const float s = norm > 0.0f ? 2.0f / norm : 0.0f;
  const float columns[3][3] = {{1.0f - s * (y * y + z * z), s * (x * y + w * z), s * (x * z - w * y)},
                               {s * (x * y - w * z), 1.0f - s * (x * x + z * z), s * (y * z + w * x)},
                               {s * (x * z + w * y), s * (y * z - w * x), 1.0f - s * (x * x + y * y)}};
  float* m = emitter->model;
  for (int c = 0; c < 3; ++c) {
    // Scaling whole columns applies the scale before the rotation, along the emitter's own axes.
    for (int r = 0; r < 3; ++r) m[c * 4 + r] = columns[c][r] * emitter->scale[c];
    m[c * 4 + 3] = 0.0f;
  }
  m[12] = emitter->position[0];
  m[13] = emitter->position[1];
  m[14] = emitter->position[2];
  m[15] = 1.0f;
}

// Picks the visibility kind from the shader pair, because the shaders decide how far particles
// travel. An unknown pair becomes kOther and is not culled.
void emitterVisibilityInitialize(Emitter* emitter, const char* computePath, const char* vertexPath) {
  if (emitter == nullptr) return;
  struct Pair {
    const char* compute;
    const char* vertex;
    std::uint32_t kind;
  };
  static constexpr Pair kPairs[] = {
      {"assets/shaders/particle.comp.spv", "assets/shaders/particle.vert.spv", emitter_visibility::kStandard},
      {"assets/shaders/particle2.comp.spv", "assets/shaders/particle2.vert.spv", emitter_visibility::kStandard},
      {"assets/shaders/strategic_damage_warning.comp.spv", "assets/shaders/strategic_damage_warning.vert.spv",
       emitter_visibility::kStandard},
      {"assets/shaders/tower_collapse_fragment.comp.spv", "assets/shaders/tower_collapse_fragment.vert.spv",
       emitter_visibility::kStandard},
      {"assets/shaders/ship_thruster.comp.spv", "assets/shaders/ship_thruster.vert.spv",
       emitter_visibility::kThruster},
      {"assets/shaders/asset_preview_plume.comp.spv", "assets/shaders/asset_preview_plume.vert.spv",
       emitter_visibility::kPlume}};
  emitter->visibilityKind = emitter_visibility::kOther;
  for (const Pair& pair : kPairs) {
    // Both paths must match exactly; a known compute shader with another vertex shader stays
    // kOther.
    if (computePath != nullptr && vertexPath != nullptr && std::strcmp(computePath, pair.compute) == 0 &&
        std::strcmp(vertexPath, pair.vertex) == 0) {
      emitter->visibilityKind = pair.kind;
      break;
    }
  }
  emitter->cullable = emitter->visibilityKind != emitter_visibility::kOther;
  emitter->changed = true;
}

void emitterVisibilityMarkChanged(Emitter* emitter) {
  if (emitter != nullptr) emitter->changed = true;
}

void emitterVisibilityCommitReset(Emitter* emitter) {
  // Ends the wait that a change started, so culling may resume. Emitters that cannot be culled
  // keep their flag.
  if (emitter != nullptr && emitter->cullable) emitter->changed = false;
}

// Gives a radius around the emitter's position meant to enclose its particles, or infinity when no
// bound can be given. It adds spawn distance, travel at top speed, the effect of acceleration and
// a margin of 8, and does not go below a floor of 64, or 8 for plumes and thrusters. Orientation
// plays no part, as a sphere looks the same when turned.
float emitterConservativeVisibilityRadius(const Emitter* emitter) {
  if (emitter == nullptr) return kInfinity;
  const float L = std::fabs(emitter->lifetime);
  if (!std::isfinite(L)) return kInfinity;
  // A lifetime of 2 gives 2.34; a very short one counts as 0.04 and gives 0.1448.
  const float T = std::max(L, 0.04f) * 1.12f + 0.1f;
  const float D = std::max(length3(emitter->spawnMin), length3(emitter->spawnMax));
  const float A = 0.5f * length3(emitter->acceleration);
  float R = 0.0f;
  float floor = 64.0f;
  switch (emitter->visibilityKind) {
    case emitter_visibility::kPlume: {
      const float V = std::max(length3(emitter->velocityMin), length3(emitter->velocityMax)) * 1.18f;
      // With velocity 10, lifetime 2, no acceleration and spawning at the centre, V is 11.8 and R
      // is 27.612 + 2.161 + 8 = 37.77.
      R = V * T + D + std::max(0.0375f * V, 2.1605685f) + (T + 0.1f) * (A * T) + 8.0f;
      floor = 8.0f;
      break;
    }
    case emitter_visibility::kThruster: {
      // The largest axis stands for the whole scale, which keeps the bound wide enough for uneven
      // scales.
      const float S = std::max({std::fabs(emitter->scale[0]), std::fabs(emitter->scale[1]),
                                std::fabs(emitter->scale[2])});
      float M = 0.0f;
      const std::uint32_t count = std::min(emitter->thrusterCount, kEmitterThrusters);
      for (std::uint32_t i = 0; i < count; ++i) {
        const float o = length3(emitter->thrusterOrigins[i]);
        const float v = 1.18f * length3(emitter->thrusterDirections[i]);
        const float r = v * T + o + std::max(0.0375f * v, 1.08f * 1.6f * std::fabs(emitter->thrusterOrigins[i][3]));
        // Has to be caught here: std::max(M, r) would return M for a NaN r and hide it.
        if (!std::isfinite(r)) return kInfinity;
        M = std::max(M, r);
      }
      // The farthest-reaching thruster sets the radius; with no thrusters it is just 8.
      R = M * S + 8.0f;
      floor = 8.0f;
      break;
    }
    default: {
      const float T2 = std::max(L, 1.6f) + 0.1f;
      const float V = std::max(length3(emitter->velocityMin), length3(emitter->velocityMax));
      const float O = D + V * T2 + (T2 + 0.1f) * (A * T2);
      // Stays infinite when the mesh has no usable bounds, which makes the whole radius infinite
      // and the emitter visible.
      float P = kInfinity;
      const RenderResources* resources = emitter->resources;
      if (resources != nullptr && resources->hasBounds != 0) {
        const RenderBoundsRecord& b = resources->wholeBounds;
        bool valid = true;
        float extent[3];
        for (int i = 0; i < 3; ++i) {
          valid = valid && std::isfinite(b.min[i]) && std::isfinite(b.max[i]) && b.min[i] <= b.max[i];
          // The farther side of the box on each axis, measured from the mesh origin: -2 to 1 gives
          // 2.
          extent[i] = std::max(std::fabs(b.min[i]), std::fabs(b.max[i]));
        }
        if (valid) {
          const float S = std::max({std::fabs(emitter->scale[0]), std::fabs(emitter->scale[1]),
                                    std::fabs(emitter->scale[2])});
          // Scales below 1 count as 1. A mesh reaching (0.5, 0.5, 0) at scale 1 gives 0.7071 * 30
          // = 21.2.
          P = length3(extent) * std::max(S, 1.0f) * 30.0f;
        }
      }
      R = O + P + 8.0f;
      break;
    }
  }
  // Also catches NaN from non-finite velocities, scales or accelerations, so such an emitter is
  // drawn and not lost.
  if (!std::isfinite(R)) return kInfinity;
  return std::max(R, floor);
}

// Tells whether the emitter may be seen. When a test cannot be relied on, it answers true and sets
// `fallback`, so doubt costs a draw and not a missing effect.
bool emitterIntersectsClipVolume(const Emitter* emitter, const ClipVolume* volume, bool* fallback) {
  if (fallback != nullptr) *fallback = false;
  // A pending change or reset means that particles made under the old state may still lie outside
  // the new radius.
  if (emitter != nullptr && volume != nullptr && volume->valid != 0 && emitter->cullable && !emitter->changed &&
      emitter->resetState == emitter_reset::kNone && finite3(emitter->position)) {
    const float radius = emitterConservativeVisibilityRadius(emitter);
    if (std::isfinite(radius)) return renderSphereIntersectsClipVolume(volume, emitter->position, radius);
  }
  if (fallback != nullptr) *fallback = true;
  return true;
}

// Lays out the block as model at byte 0, view at 64, projection at 128 and eye at 192. The
// remaining bytes are zero, as are the camera parts without a camera.
void writeEmitterTransformBlock(const Emitter* emitter, const NativeCamera* camera, std::uint8_t out[336]) {
  std::memset(out, 0, kParticleTransformUniformBytes);
  std::memcpy(out, emitter->model, 64);
  if (camera != nullptr) {
    std::memcpy(out + 64, camera->view, 64);
    std::memcpy(out + 128, camera->projection, 64);
    const float eye[4] = {camera->eye[0], camera->eye[1], camera->eye[2], 1.0f};
    std::memcpy(out + 192, eye, 16);
  }
}

// The offsets are a contract with the compute shader's uniform block. Four scalars fill bytes 80
// to 95, then three thruster arrays of 256 bytes follow, ending at 608 + 256 = 864.
void writeEmitterParamsBlock(const Emitter* emitter, std::uint8_t out[864]) {
  std::memset(out, 0, kParticleEmitterUniformBytes);
  std::memcpy(out + 0, emitter->acceleration, 16);
  std::memcpy(out + 16, emitter->velocityMin, 16);
  std::memcpy(out + 32, emitter->velocityMax, 16);
  std::memcpy(out + 48, emitter->spawnMin, 16);
  std::memcpy(out + 64, emitter->spawnMax, 16);
  std::memcpy(out + 80, &emitter->spawnRate, 4);
  std::memcpy(out + 84, &emitter->lifetime, 4);
  std::memcpy(out + 88, &emitter->controlMask, 4);
  std::memcpy(out + 92, &emitter->thrusterCount, 4);
  std::memcpy(out + 96, emitter->thrusterOrigins, 256);
  std::memcpy(out + 352, emitter->thrusterDirections, 256);
  std::memcpy(out + 608, emitter->thrusterControls, 256);
}

// Call it after applyEmitterChanges and applyCameraChanges, whose matrices it copies. A missing
// buffer or failed mapping leaves the former contents in place without a report.
void updateEmitterTransformUBO(VkDevice device, Emitter* emitter, const NativeCamera* camera) {
  if (device == VK_NULL_HANDLE || emitter == nullptr || emitter->transformBuffer == nullptr ||
      emitter->transformBuffer->memory == VK_NULL_HANDLE) {
    return;
  }
  void* mapped = nullptr;
  if (vkMapMemory(device, emitter->transformBuffer->memory, 0, kParticleTransformUniformBytes, 0, &mapped) !=
      VK_SUCCESS) {
    return;
  }
  writeEmitterTransformBlock(emitter, camera, static_cast<std::uint8_t*>(mapped));
  vkUnmapMemory(device, emitter->transformBuffer->memory);
}

// The setters reach the compute shader through this call; until then it sees the previous
// parameters.
void updateEmitterParamsUBO(VkDevice device, Emitter* emitter) {
  if (device == VK_NULL_HANDLE || emitter == nullptr || emitter->compute == nullptr ||
      emitter->compute->uniform.memory == VK_NULL_HANDLE) {
    return;
  }
  void* mapped = nullptr;
  if (vkMapMemory(device, emitter->compute->uniform.memory, 0, kParticleEmitterUniformBytes, 0, &mapped) !=
      VK_SUCCESS) {
    return;
  }
  writeEmitterParamsBlock(emitter, static_cast<std::uint8_t*>(mapped));
  vkUnmapMemory(device, emitter->compute->uniform.memory);
}

}  // namespace qorv_native
