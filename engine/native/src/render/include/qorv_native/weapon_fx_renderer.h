#pragma once
// Procedural weapon effects (plasma tracers, impact glows, shield shells,
// sustained beams and flashes) drawn as camera-facing quads with additive
// blending inside the primary pass. They are not objects of their own: an
// entity whose effect block carries a kind from 1 to 8 is turned into quads
// every frame, at most 256 a frame in one persistently mapped stream and one
// draw; the excess is dropped and counted. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/buffer_memory.h"

namespace qorv_native {

struct Entity;
struct EntityView;
struct NativeCamera;
struct RendererDeviceServices;

inline constexpr std::uint32_t kWeaponFxQuadCapacity = 256;
inline constexpr std::uint32_t kWeaponFxVerticesPerQuad = 6;
inline constexpr std::uint32_t kWeaponFxVertexCapacity = kWeaponFxQuadCapacity * kWeaponFxVerticesPerQuad;

struct WeaponFxVertex {
  float position[3];
  float uv[2];
  float unused[3];  // neither written nor read
  float colour[4];  // straight RGBA
  float parameters[4];  // the kind, then three kind-specific values
};
static_assert(sizeof(WeaponFxVertex) == 64);

struct WeaponFxCapacity {
  std::uint64_t used = 0;  // quads this frame
  std::uint64_t peak = 0;
  std::uint64_t rejected = 0;  // cumulative
};

void weaponFxCapacityReset(WeaponFxCapacity* capacity);
void weaponFxCapacityBeginFrame(WeaponFxCapacity* capacity);
bool weaponFxCapacityTryReserve(WeaponFxCapacity* capacity);
WeaponFxCapacity weaponFxCapacitySnapshot(const WeaponFxCapacity* capacity);

// One frame's vertices: where they go, how many there are and the counters.
struct WeaponFxStream {
  WeaponFxVertex* vertices = nullptr;  // kWeaponFxVertexCapacity of them
  std::uint32_t vertexCount = 0;
  WeaponFxCapacity capacity;
};

// Rebuilds the stream from the entities for a scene of `extent` pixels.
void weaponFxBuildFrame(WeaponFxStream* stream, const EntityView* entities, VkExtent2D extent,
                        const NativeCamera* camera);

// The world half width covering `minimumPixels` at `depth`, at least the
// request and at most `maximumHalfWidth`; the request when the inputs do not
// allow it.
float weaponFxReadableHalfWidth(std::uint32_t sceneHeight, float requested, float depth, float projectionYScale,
                                float minimumPixels, float maximumHalfWidth);
// The camera's right and up directions, unit and perpendicular; false when
// the view matrix gives none.
bool weaponFxBillboardBasis(const NativeCamera* camera, float right[3], float up[3]);
// A beam's segment: from the position along the unit direction.
void weaponFxResolveBeamSegment(const float position[3], const float direction[3], float length, float start[3],
                                float end[3]);

struct WeaponFxTelemetry {
  std::uint64_t used = 0;
  std::uint64_t peak = 0;
  std::uint64_t capacity = 0;
  std::uint64_t rejected = 0;
};

struct WeaponFxRendererCreateInfo {
  const RendererDeviceServices* services = nullptr;
  VkRenderPass renderPass = VK_NULL_HANDLE;  // the primary pass's
};

struct WeaponFxRenderer {
  const RendererDeviceServices* services = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  BufferMemory buffer;  // "weapon-fx-vertex-stream"
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  WeaponFxStream stream;  // its vertices are the mapped buffer
};

// The renderer, or null when it is unavailable.
WeaponFxRenderer* createWeaponFxRenderer(const WeaponFxRendererCreateInfo& info);
VkPipeline createWeaponFxPipeline(VkDevice device, VkRenderPass renderPass, VkPipelineLayout layout,
                                  VkShaderModule vertexModule, VkShaderModule fragmentModule);
// Null is ignored.
void destroyWeaponFxRenderer(WeaponFxRenderer* renderer);
void syncWeaponFxRenderer(WeaponFxRenderer* renderer, const EntityView* entities, VkExtent2D sceneExtent,
                          const NativeCamera* camera);
void recordWeaponFxRenderer(WeaponFxRenderer* renderer, VkCommandBuffer commandBuffer, VkExtent2D sceneExtent,
                            const NativeCamera* camera);
// The telemetry of the last synchronisation of any renderer (a report at
// exit reads it after the renderer is gone).
WeaponFxTelemetry getLastWeaponFxTelemetry();
// Zeros for a null renderer.
void getWeaponFxTelemetry(WeaponFxTelemetry* telemetry, const WeaponFxRenderer* renderer);

}  // namespace qorv_native
