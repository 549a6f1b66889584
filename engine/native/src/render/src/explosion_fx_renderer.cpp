/*
 * Keeps a bounded set of explosion events, ages them against the caller's clock, and turns them
 * into instanced draws and short-lived point lights. Submitted events are packed at the front of a
 * slot array and mirrored into a mapped vertex buffer, so the live count serves as next free
 * index, loop bound and instance count alike. Each sync recomputes ages and closes the gaps left
 * by expired events; lights and drawing then read what it left. The event logic works on plain
 * memory, and the renderer wraps it with Vulkan objects. Telemetry and renderer counts are
 * process-wide and unsynchronised.
 */
#include "qorv_native/explosion_fx_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "qorv_native/camera.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/scene_lighting.h"
#include "qorv_native/shader_module.h"
#include "qorv_native/vulkan_memory.h"

#include "effect_pipeline.h"

namespace qorv_native {

// Indexed by profile number. Submission rejects numbers at or past kExplosionFxProfiles, so later
// lookups stay inside the table.
const ExplosionFxProfile kExplosionFxProfileSpecs[kExplosionFxProfiles] = {
    {1.1f, 0.24f, 8.0f, {1.0f, 0.36f, 0.08f}, 0.03f},
    {1.05f, 0.42f, 9.5f, {0.1f, 0.58f, 1.0f}, 0.02f},
    {1.85f, 0.46f, 12.0f, {1.0f, 0.28f, 0.045f}, 0.18f},
    {2.4f, 0.62f, 15.0f, {0.82f, 0.2f, 1.0f}, 0.06f},
};

namespace {

// Used as both the stride of the mapped stream and the stride of the vertex binding, so the two
// cannot drift apart.
constexpr std::uint32_t kInstanceBytes = 64;
constexpr std::uint32_t kStreamBytes = kExplosionFxCapacity * kInstanceBytes;
// Five 64-byte records take 320 bytes, which ends before the light count at byte 352 of the
// lighting block.
constexpr std::int32_t kMostLights = 5;

// Shared by all renderers: it holds the figures of whichever one was last submitted to or synced.
ExplosionFxTelemetry lastTelemetry;
std::uint64_t liveRenderers = 0;
std::uint64_t peakRenderers = 0;

bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Copies the leading 64 bytes of a slot as they are, so the slot's field order has to match the
// attributes in create_layer_pipeline.
void write_instance(ExplosionFxEvents* events, std::uint32_t index) {
  if (events->stream != nullptr) std::memcpy(events->stream + index * kInstanceBytes, &events->slots[index], 64);
}

}  // namespace

void explosionFxCapacityReset(ExplosionFxCapacityCounters* capacity) {
  if (capacity != nullptr) *capacity = ExplosionFxCapacityCounters{};
}

// Takes one place or counts a rejection. At the limit nothing is evicted: the new event loses and
// the running ones stay.
bool explosionFxCapacityTryReserve(ExplosionFxCapacityCounters* capacity) {
  if (capacity == nullptr) return false;
  if (capacity->live >= kExplosionFxCapacity) {
    ++capacity->rejected;
    return false;
  }
  ++capacity->live;
  ++capacity->submitted;
  capacity->peak = std::max(capacity->peak, capacity->live);
  return true;
}

// Clamping to the live count keeps the unsigned subtraction from wrapping when asked to expire
// more than exist.
void explosionFxCapacityExpire(ExplosionFxCapacityCounters* capacity, std::uint64_t count) {
  if (capacity == nullptr) return;
  const std::uint64_t n = std::min(capacity->live, count);
  capacity->live -= n;
  capacity->expired += n;
}

ExplosionFxCapacityCounters explosionFxCapacitySnapshot(const ExplosionFxCapacityCounters* capacity) {
  return capacity != nullptr ? *capacity : ExplosionFxCapacityCounters{};
}

// Falls back to straight up when the vector is not finite, is shorter than 1e-4, or is so large
// that its squared length overflows.
void normalizedDirection(const float vector[3], float out[3]) {
  const float n = std::sqrt(vector[0] * vector[0] + vector[1] * vector[1] + vector[2] * vector[2]);
  if (!finite3(vector) || !std::isfinite(n) || n < 1e-4f) {
    out[0] = 0.0f;
    out[1] = 1.0f;
    out[2] = 0.0f;
    return;
  }
  for (int i = 0; i < 3; ++i) out[i] = vector[i] / n;
}

// Matches are exact and case-sensitive. Null or unknown text selects the full effect.
std::uint32_t explosionFxAccessibilityFromText(const char* text) {
  if (text == nullptr) return explosion_accessibility::kFull;
  if (std::strcmp(text, "reduced-flash") == 0) return explosion_accessibility::kReducedFlash;
  if (std::strcmp(text, "reduced-intensity") == 0) return explosion_accessibility::kReducedIntensity;
  return explosion_accessibility::kFull;
}

// Validates everything before reserving, so malformed input leaves the counters untouched, and
// only a full set counts as rejected. A missing stream also refuses the event.
bool explosionFxEventsSubmit(ExplosionFxEvents* events, std::uint32_t profile, const ExplosionFxEvent* event) {
  if (events == nullptr || event == nullptr || profile >= kExplosionFxProfiles || events->stream == nullptr) {
    return false;
  }
  // The negated comparison also rejects a NaN radius, which a plain "radius <= 0" test would let
  // through.
  if (!finite3(event->position) || !finite3(event->direction) || !finite3(event->velocity) ||
      !(event->radius > 0.0f) || !std::isfinite(event->radius)) {
    return false;
  }
  // Must be read before the reservation, which increments live: with 3 events live the new one
  // goes to slot 3 and live becomes 4.
  const auto index = static_cast<std::uint32_t>(events->capacity.live);
  if (!explosionFxCapacityTryReserve(&events->capacity)) return false;
  ExplosionFxSlot& slot = events->slots[index];
  slot = ExplosionFxSlot{};
  std::memcpy(slot.position, event->position, 12);
  // Small or huge radii are accepted but bounded, so 0.02 is stored as 0.1.
  slot.radius = std::clamp(event->radius, 0.1f, 512.0f);
  normalizedDirection(event->direction, slot.direction);
  slot.age = 0.0f;
  std::memcpy(slot.velocity, event->velocity, 12);
  slot.lifetime = kExplosionFxProfileSpecs[profile].visualLifetime;
  slot.profile = profile;
  slot.accessibility = events->accessibility;
  // A zero seed means none was given and is replaced by a value derived from the profile. Such
  // events of one profile therefore share the same seed.
  slot.seed = event->seed != 0 ? event->seed : (profile * 0x9E3779B9u) ^ 0xA341316Cu;
  // Before the first sync there is no clock to read, so NaN marks the start as unknown and that
  // sync fills in its own time.
  slot.startTime = events->started ? events->lastTime : std::numeric_limits<double>::quiet_NaN();
  write_instance(events, index);
  return true;
}

// Advances all events to the given time and drops those past their lifetime. A non-finite time is
// ignored, leaving ages and clock unchanged.
void explosionFxEventsSync(ExplosionFxEvents* events, double now) {
  if (events == nullptr || !std::isfinite(now) || events->stream == nullptr) return;
  const auto live = static_cast<std::uint32_t>(events->capacity.live);
  if (!events->started) {
    events->started = true;
  } else if (now < events->lastTime) {
    // The clock went back: every event keeps its age.
    for (std::uint32_t i = 0; i < live; ++i) {
      // Start times are moved so that the age survives: an event aged 0.5 when the clock drops to
      // 2.0 gets start 1.5. Otherwise now - start would turn negative and the age would snap back
      // to 0.
      events->slots[i].startTime = now - static_cast<double>(events->slots[i].age);
    }
  }
  events->lastTime = now;
  std::uint32_t kept = 0;
  std::uint64_t expired = 0;
  for (std::uint32_t i = 0; i < live; ++i) {
    // Works on a copy because survivors are packed forward. kept never exceeds i, so a write
    // cannot reach a slot that is still unread, and the order of events is preserved.
    ExplosionFxSlot slot = events->slots[i];
    const double start = std::isnan(slot.startTime) ? now : slot.startTime;
    slot.startTime = start;
    const float age = static_cast<float>(std::max(now - start, 0.0));
    if (age >= slot.lifetime) {
      ++expired;
      continue;
    }
    slot.age = age;
    events->slots[kept] = slot;
    // Survivors are rewritten even when they do not move, since their age has changed. Stale data
    // past the new live count stays in the stream but is not drawn.
    write_instance(events, kept);
    ++kept;
  }
  // The count shrinks only after the loop, once the first kept slots hold exactly the survivors.
  explosionFxCapacityExpire(&events->capacity, expired);
}

// Appends flashes to a lighting block that has 64-byte light records at its start and a 32-bit
// count at byte 352. Lights already there are kept, flashes compete for the remaining places, and
// the return value is how many were added.
std::uint32_t explosionFxEventsApplyLights(const ExplosionFxEvents* events, void* lightingBlock) {
  if (events == nullptr || lightingBlock == nullptr || events->capacity.live == 0) return 0;
  auto* block = static_cast<std::uint8_t*>(lightingBlock);
  std::int32_t count = 0;
  std::memcpy(&count, block + 352, 4);
  count = std::clamp(count, 0, kMostLights);
  // Leaving here guarantees room is at least 1, which the room - 1 below depends on.
  if (count == kMostLights) return 0;
  const auto room = static_cast<std::uint32_t>(kMostLights - count);
  // The strongest flashes, by strength, an equal one after those kept.
  std::uint32_t chosen[kMostLights] = {};
  float strength[kMostLights] = {};
  std::uint32_t kept = 0;
  const auto live = static_cast<std::uint32_t>(events->capacity.live);
  for (std::uint32_t i = 0; i < live; ++i) {
    const ExplosionFxSlot& slot = events->slots[i];
    if (slot.profile >= kExplosionFxProfiles) continue;
    const ExplosionFxProfile& profile = kExplosionFxProfileSpecs[slot.profile];
    // Written as negations so that a NaN age is skipped too. The light may end well before the
    // visual does.
    if (!(slot.age >= 0.0f) || !(slot.age < profile.lightDuration)) continue;
    const float fade = 1.0f - slot.age / profile.lightDuration;
    float toned = 1.0f;
    // The reduced modes ease the light in over the first 0.12 of age and scale it down, removing
    // the sudden flash. At age 0.06 with kReducedFlash, s is 0.5, the curve gives 0.5, and toned
    // is 0.06. The current setting of the event set applies here, not the one stored in the slot.
    if (events->accessibility != explosion_accessibility::kFull) {
      const float s = std::clamp(slot.age / 0.12f, 0.0f, 1.0f);
      const float factor = events->accessibility == explosion_accessibility::kReducedFlash ? 0.12f : 0.045f;
      toned = s * s * (3.0f - 2.0f * s) * factor;
    }
    // Strength grows with the square root of the radius, so four times the radius doubles it. The
    // squared fade leaves a quarter at half the duration.
    const float f = std::sqrt(std::max(slot.radius, 0.1f)) * profile.lightIntensity * fade * fade * toned;
    // Insertion into a list sorted by falling strength. With room 2 and strengths 5 and 3 kept, a
    // new 4 lands at position 1 and pushes out the 3.
    std::uint32_t at = kept;
    while (at > 0 && strength[at - 1] < f) --at;
    // The list is full and this flash is no stronger than any in it.
    if (at >= room) continue;
    // When the list is full the shift starts at its final place, so the weakest entry is
    // overwritten instead of moved past room.
    const std::uint32_t last = std::min(kept, room - 1);
    for (std::uint32_t k = last; k > at; --k) {
      chosen[k] = chosen[k - 1];
      strength[k] = strength[k - 1];
    }
    chosen[at] = i;
    strength[at] = f;
    kept = std::min(kept + 1, room);
  }
  for (std::uint32_t k = 0; k < kept; ++k) {
    const ExplosionFxSlot& slot = events->slots[chosen[k]];
    const ExplosionFxProfile& profile = kExplosionFxProfileSpecs[slot.profile];
    NativeLightRecord light;
    for (int c = 0; c < 3; ++c) {
      // Moves the light along the event's velocity, scaled by the profile's drift factor, so it
      // can lag behind the event.
      light.position[c] = slot.position[c] + slot.velocity[c] * slot.age * profile.lightDrift;
      light.color[c] = profile.lightColour[c];
    }
    light.range = 1.0f;
    light.one = 1.0f;
    light.kind = native_light_kind::kPoint;
    // The cap comes after ranking, so flashes above 40 are still ordered by their true strength.
    light.intensity = std::min(strength[k], 40.0f);
    std::memcpy(block + 64 * (static_cast<std::uint32_t>(count) + k), &light, 64);
  }
  const std::int32_t total = count + static_cast<std::int32_t>(kept);
  // The count is taken from the clamped value, so an out-of-range number found in the block is
  // corrected whenever this line is reached.
  std::memcpy(block + 352, &total, 4);
  return kept;
}

namespace {

VkPipeline create_layer_pipeline(VkDevice device, VkRenderPass renderPass, VkPipelineLayout layout,
                                 VkShaderModule vertexModule, VkShaderModule fragmentModule) {
  // The binding advances once per instance and is the only one, so vertex shaders receive no
  // per-vertex data from a buffer.
  const VkVertexInputBindingDescription binding{0, kInstanceBytes, VK_VERTEX_INPUT_RATE_INSTANCE};
  // Four 16-byte groups cover the 64-byte instance. The last is read as unsigned integers, so its
  // bits reach the shader without float conversion.
  const VkVertexInputAttributeDescription attributes[4] = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                           {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16},
                                                           {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 32},
                                                           {3, 0, VK_FORMAT_R32G32B32A32_UINT, 48}};
  return createAdditiveEffectPipeline(device, renderPass, layout, vertexModule, fragmentModule, binding, attributes,
                                      VK_BLEND_FACTOR_SRC_ALPHA);
}

}  // namespace

// Accepts a renderer at any stage of creation, which is why each handle is tested. The GPU must no
// longer be using the buffer or pipelines, and the services must still be alive.
void destroyExplosionFxRenderer(ExplosionFxRenderer* renderer) {
  if (renderer == nullptr) return;
  if (renderer->device != VK_NULL_HANDLE) {
    // The stream pointer is set only after a successful map, so it doubles as the record that an
    // unmap is due.
    if (renderer->events.stream != nullptr) vkUnmapMemory(renderer->device, renderer->buffer.memory);
    destroyBufferMemory(renderer->services->deviceContext, &renderer->buffer);
    for (VkPipeline pipeline : renderer->pipelines) {
      if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(renderer->device, pipeline, nullptr);
    }
    if (renderer->layout != VK_NULL_HANDLE) vkDestroyPipelineLayout(renderer->device, renderer->layout, nullptr);
  }
  // Renderers that failed during creation were never counted, so they must not lower the total.
  if (renderer->counted && liveRenderers > 0) --liveRenderers;
  delete renderer;
}

// Builds all three layers or nothing: any failure destroys what exists and returns null. The
// services pointer is borrowed for the renderer's lifetime.
ExplosionFxRenderer* createExplosionFxRenderer(const ExplosionFxRendererCreateInfo& info) {
  if (info.services == nullptr || info.renderPass == VK_NULL_HANDLE || info.services->device == VK_NULL_HANDLE ||
      info.services->deviceContext == nullptr) {
    return nullptr;
  }
  auto* renderer = new (std::nothrow) ExplosionFxRenderer{};
  if (renderer == nullptr) return nullptr;
  renderer->services = info.services;
  renderer->device = info.services->device;
  renderer->renderPass = info.renderPass;
  explosionFxCapacityReset(&renderer->events.capacity);
  // Read once here, so changing the variable later does not affect an existing renderer.
  renderer->events.accessibility = explosionFxAccessibilityFromText(std::getenv("QORV_EXPLOSION_ACCESSIBILITY"));
  std::printf("[explosion-fx] accessibility=%u eventCapacity=%u\n", renderer->events.accessibility,
              kExplosionFxCapacity);
  std::fflush(stdout);
  const VkDevice device = renderer->device;
  // Two 4x4 float matrices of 64 bytes each. 128 bytes is also the smallest push constant limit
  // Vulkan guarantees, so there is no portable space for more.
  const VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT, 0, 128};
  VkPipelineLayoutCreateInfo layout{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layout.pushConstantRangeCount = 1;
  layout.pPushConstantRanges = &range;
  if (vkCreatePipelineLayout(device, &layout, nullptr, &renderer->layout) != VK_SUCCESS) {
    // Output handles are not reliable after a failed call, and the destroy function would
    // otherwise act on this one.
    renderer->layout = VK_NULL_HANDLE;
    destroyExplosionFxRenderer(renderer);
    return nullptr;
  }
  static constexpr const char* kPrograms[3][2] = {
      {"assets/shaders/explosion_fireball.vert.spv", "assets/shaders/explosion_fireball.frag.spv"},
      {"assets/shaders/explosion_shell.vert.spv", "assets/shaders/explosion_shell.frag.spv"},
      {"assets/shaders/explosion_debris.vert.spv", "assets/shaders/explosion_debris.frag.spv"}};
  for (std::size_t layer = 0; layer < 3; ++layer) {
    const VkShaderModule vertex = createShaderModule(device, kPrograms[layer][0]);
    const VkShaderModule fragment = createShaderModule(device, kPrograms[layer][1]);
    if (vertex != VK_NULL_HANDLE && fragment != VK_NULL_HANDLE) {
      renderer->pipelines[layer] = create_layer_pipeline(device, info.renderPass, renderer->layout, vertex, fragment);
    }
    // Vulkan allows modules to be destroyed once pipeline creation has returned, so they go on
    // success and failure alike.
    if (vertex != VK_NULL_HANDLE) vkDestroyShaderModule(device, vertex, nullptr);
    if (fragment != VK_NULL_HANDLE) vkDestroyShaderModule(device, fragment, nullptr);
    // One test catches a shader that did not load as well as a failed pipeline, because the handle
    // stays null in both cases.
    if (renderer->pipelines[layer] == VK_NULL_HANDLE) {
      std::fprintf(stderr, "[explosion-fx] Failed to create layer %zu; presentation disabled\n", layer);
      destroyExplosionFxRenderer(renderer);
      return nullptr;
    }
  }
  void* mapped = nullptr;
  // Host-coherent memory stays mapped for the renderer's life, so write_instance needs no flush.
  // If only the mapping fails, stream is still null and the destroy function frees the buffer
  // without unmapping.
  if (!tryCreateNamedBufferMemory(info.services->deviceContext, &renderer->buffer, kStreamBytes,
                                  VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                  "explosion-fx-instance-stream", memory_lifetime::kApplication) ||
      vkMapMemory(device, renderer->buffer.memory, 0, kStreamBytes, 0, &mapped) != VK_SUCCESS) {
    std::fputs("[explosion-fx] Failed to allocate the bounded instance stream\n", stderr);
    destroyExplosionFxRenderer(renderer);
    return nullptr;
  }
  std::memset(mapped, 0, kStreamBytes);
  renderer->events.stream = static_cast<std::uint8_t*>(mapped);
  ++liveRenderers;
  peakRenderers = std::max(peakRenderers, liveRenderers);
  // Marks that this renderer entered the live count, pairing the increment with the decrement on
  // destruction.
  renderer->counted = true;
  return renderer;
}

bool submitExplosionFxEvent(ExplosionFxRenderer* renderer, std::uint32_t profile, const ExplosionFxEvent* event) {
  if (renderer == nullptr) return false;
  const bool submitted = explosionFxEventsSubmit(&renderer->events, profile, event);
  // Refreshed even when the event was refused, so that a rejection shows up in the figures at
  // once.
  getExplosionFxTelemetry(&lastTelemetry, renderer);
  return submitted;
}

void syncExplosionFxRenderer(ExplosionFxRenderer* renderer, double now) {
  if (renderer == nullptr) return;
  explosionFxEventsSync(&renderer->events, now);
  getExplosionFxTelemetry(&lastTelemetry, renderer);
}

ExplosionFxTelemetry getLastExplosionFxTelemetry() { return lastTelemetry; }

std::uint32_t applyExplosionFxLights(ExplosionFxRenderer* renderer, void* lightingBlock) {
  return renderer != nullptr ? explosionFxEventsApplyLights(&renderer->events, lightingBlock) : 0;
}

// Records the draws into a command buffer that must already be inside a compatible render pass. It
// reads the live count as it stands, so sync should come first in the frame or expired events are
// drawn again.
void recordExplosionFxRenderer(ExplosionFxRenderer* renderer, VkCommandBuffer commandBuffer, VkExtent2D sceneExtent,
                               const NativeCamera* camera) {
  if (renderer == nullptr || camera == nullptr || commandBuffer == VK_NULL_HANDLE ||
      renderer->events.capacity.live == 0 || sceneExtent.width == 0 || sceneExtent.height == 0) {
    return;
  }
  const VkViewport viewport{0.0f, 0.0f, static_cast<float>(sceneExtent.width),
                            static_cast<float>(sceneExtent.height), 0.0f, 1.0f};
  const VkRect2D scissor{{0, 0}, sceneExtent};
  vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
  vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
  // View fills the first 16 floats and projection the next 16, the order the shaders receive them
  // in.
  float matrices[32];
  std::memcpy(matrices, camera->view, 64);
  std::memcpy(matrices + 16, camera->projection, 64);
  vkCmdPushConstants(commandBuffer, renderer->layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof matrices, matrices);
  const VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(commandBuffer, 0, 1, &renderer->buffer.buffer, &offset);
  const auto live = static_cast<std::uint32_t>(renderer->events.capacity.live);
  const std::uint32_t vertices[3] = {kExplosionFxFireballVertices, kExplosionFxShellVertices,
                                     kExplosionFxDebrisVertices};
  // Every layer draws all live events from the same instance buffer and differs just in pipeline
  // and vertex count. Because slots are packed, instances 0 to live - 1 are exactly the active
  // ones.
  for (int layer = 0; layer < 3; ++layer) {
    vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer->pipelines[layer]);
    vkCmdDraw(commandBuffer, vertices[layer], live, 0, 0);
  }
}

// Clears the output before checking the renderer, so a null renderer yields zeros, including for
// capacity.
void getExplosionFxTelemetry(ExplosionFxTelemetry* telemetry, const ExplosionFxRenderer* renderer) {
  if (telemetry == nullptr) return;
  *telemetry = ExplosionFxTelemetry{};
  if (renderer == nullptr) return;
  const ExplosionFxCapacityCounters& c = renderer->events.capacity;
  *telemetry = ExplosionFxTelemetry{c.live, c.peak, kExplosionFxCapacity, c.submitted, c.expired, c.rejected};
}

std::uint64_t getLiveExplosionFxRendererCount() { return liveRenderers; }
// The highest number of renderers alive at once; destroying one does not lower it.
std::uint64_t getPeakExplosionFxRendererCount() { return peakRenderers; }

}  // namespace qorv_native
