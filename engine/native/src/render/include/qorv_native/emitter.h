#pragma once
// A native particle emitter: the transform, spawn parameters and up to
// sixteen thruster frames of one GPU particle system, the quad (or model)
// each particle draws, its compute configuration, shared graphics pipeline
// and material, and the transform and parameter uniforms rewritten every
// frame. The scene reconciliation creates, updates and destroys emitters;
// the particle pass runs them. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/buffer_memory.h"

namespace qorv_native {

struct ApplicationContext;
struct ClipVolume;
struct NativeCamera;
struct PfxComputePipelineConfig;
struct PfxGraphicsMaterialSlot;
struct PfxGraphicsPipelineSlot;
struct PipelineConfig;
struct RenderResources;
struct VulkanDeviceContext;

inline constexpr std::uint32_t kEmitterThrusters = 16;

namespace emitter_reset {
inline constexpr std::int32_t kNone = 0;
inline constexpr std::int32_t kFull = 1;
inline constexpr std::int32_t kControlMask = 2;
}  // namespace emitter_reset

namespace emitter_visibility {
inline constexpr std::uint32_t kOther = 0;
inline constexpr std::uint32_t kStandard = 1;
inline constexpr std::uint32_t kThruster = 2;
inline constexpr std::uint32_t kPlume = 3;
}  // namespace emitter_visibility

struct Emitter {
  float scale[3] = {1.0f, 1.0f, 1.0f};
  float position[3] = {};
  float orientation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
  float acceleration[4] = {};
  float spawnRate = 0.0f;
  float lifetime = 0.0f;
  float spawnMin[4] = {};     // w: first presentation value
  float spawnMax[4] = {};     // w: second presentation value
  float velocityMin[4] = {};  // w: first presentation integer
  float velocityMax[4] = {};  // w: second presentation integer
  std::uint32_t controlMask = 0;
  std::uint32_t committedControlMask = 0;
  std::uint32_t thrusterCount = 0;
  float thrusterOrigins[kEmitterThrusters][4] = {};     // w: plume extent
  float thrusterDirections[kEmitterThrusters][4] = {};  // w: 0
  std::uint32_t thrusterControls[kEmitterThrusters][4] = {};  // bits, second value, previously active, 0
  float model[16] = {};
  VkDescriptorSet vertexDescriptorSet = VK_NULL_HANDLE;
  VkDescriptorSet materialDescriptorSet = VK_NULL_HANDLE;
  BufferMemory* transformBuffer = nullptr;  // "emitter-transform-uniform", 336 bytes
  RenderResources* resources = nullptr;
  PfxComputePipelineConfig* compute = nullptr;
  PfxGraphicsPipelineSlot* pipeline = nullptr;
  PipelineConfig* pipelineConfig = nullptr;
  PfxGraphicsMaterialSlot* material = nullptr;
  std::int32_t resetState = emitter_reset::kNone;
  std::uint32_t capacity = 0;
  std::uint32_t spawnCount = 0;
  bool cullable = false;
  bool changed = true;
  std::uint32_t visibilityKind = emitter_visibility::kOther;
};

struct EmitterCreateInfo {
  const char* modelPath = nullptr;
  const char* texturePath = nullptr;
  float position[3] = {};
  float scale[3] = {1.0f, 1.0f, 1.0f};
  std::uint32_t capacity = 0;
  std::uint32_t spawnCount = 0;  // 0 stores 16
  float lifetime = 0.0f;
  float spawnRate = 0.0f;
  float acceleration[3] = {};
  float spawnMin[3] = {};
  float spawnMax[3] = {};
  float velocityMin[3] = {};
  float velocityMax[3] = {};
  const char* computeShaderPath = nullptr;   // default "assets/shaders/particle.comp.spv"
  const char* vertexShaderPath = nullptr;    // default "assets/shaders/particle.vert.spv"
  const char* fragmentShaderPath = nullptr;  // default "assets/shaders/particle.frag.spv"
  std::uint32_t graphicsStyle[2] = {};       // style and blend mode, each 0 or 1
};

// The six vertices of the particle quad: two triangles in z = 0 facing +z.
extern const float unitQuadVertices[6][16];

Emitter* createEmitter(ApplicationContext* context, const EmitterCreateInfo* info);
// Null is ignored.
void destroyEmitter(ApplicationContext* context, Emitter* emitter);
// Gives the emitter its shared quad ("::PFX_QUAD::<texture>"); an unreadable
// texture gives the white one-texel default.
bool setupParticleQuad(ApplicationContext* context, const EmitterCreateInfo* info, Emitter* emitter);

void setEmitterPosition(Emitter* emitter, float x, float y, float z);
void setEmitterScale(Emitter* emitter, float x, float y, float z);
void setEmitterOrientation(Emitter* emitter, float w, float x, float y, float z);
void setEmitterSpawnRate(Emitter* emitter, float rate);
void setEmitterSpawnBounds(Emitter* emitter, const float minimum[3], const float maximum[3]);
void setEmitterPresentationState(Emitter* emitter, std::int32_t integer1, std::int32_t integer2, float value1,
                                 float value2);
void configureEmitterThrusterFrame(Emitter* emitter, std::uint32_t index, std::uint32_t controlBits,
                                   std::uint32_t secondValue, float originX, float originY, float originZ,
                                   float directionX, float directionY, float directionZ, float plumeExtent);
void setEmitterThrusterControlMask(Emitter* emitter, std::uint32_t mask);
void resetEmitter(Emitter* emitter);
void applyEmitterChanges(Emitter* emitter);

void emitterVisibilityInitialize(Emitter* emitter, const char* computePath, const char* vertexPath);
void emitterVisibilityMarkChanged(Emitter* emitter);
void emitterVisibilityCommitReset(Emitter* emitter);
float emitterConservativeVisibilityRadius(const Emitter* emitter);
bool emitterIntersectsClipVolume(const Emitter* emitter, const ClipVolume* volume, bool* fallback);

// Writes the 336-byte transform block (model, the camera's view and
// projection, its position) and the 864-byte parameter block.
void updateEmitterTransformUBO(VkDevice device, Emitter* emitter, const NativeCamera* camera);
void updateEmitterParamsUBO(VkDevice device, Emitter* emitter);
// The two blocks as bytes (what the two updates map and copy).
void writeEmitterTransformBlock(const Emitter* emitter, const NativeCamera* camera, std::uint8_t out[336]);
void writeEmitterParamsBlock(const Emitter* emitter, std::uint8_t out[864]);

// A list of emitters (the frame's emitter view).
struct EmitterList {
  Emitter* const* emitters = nullptr;
  std::uint32_t count = 0;
};

}  // namespace qorv_native
