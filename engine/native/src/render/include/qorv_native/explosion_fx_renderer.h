#pragma once
// Explosions drawn as three instanced, procedurally generated layers
// (fireball, shell, debris) with additive blending inside the primary pass,
// each adding a short flash of light to the frame's lighting. At most 64 are
// live; each lives its profile's time, aged against the host's clock. An
// accessibility setting (QORV_EXPLOSION_ACCESSIBILITY, read at creation)
// tones the flash down. Created by the application context when the
// composition lists the explosion stage. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/buffer_memory.h"

namespace qorv_native {

struct NativeCamera;
struct RendererDeviceServices;

inline constexpr std::uint32_t kExplosionFxCapacity = 64;
inline constexpr std::uint32_t kExplosionFxProfiles = 4;
inline constexpr std::uint32_t kExplosionFxFireballVertices = 1920;
inline constexpr std::uint32_t kExplosionFxShellVertices = 432;
inline constexpr std::uint32_t kExplosionFxDebrisVertices = 192;

namespace explosion_accessibility {
inline constexpr std::uint32_t kFull = 0;
inline constexpr std::uint32_t kReducedFlash = 1;
inline constexpr std::uint32_t kReducedIntensity = 2;
}  // namespace explosion_accessibility

struct ExplosionFxProfile {
  float visualLifetime;
  float lightDuration;
  float lightIntensity;
  float lightColour[3];
  float lightDrift;
};
extern const ExplosionFxProfile kExplosionFxProfileSpecs[kExplosionFxProfiles];

struct ExplosionFxEvent {
  float position[3] = {};
  float direction[3] = {};
  float velocity[3] = {};
  float radius = 0.0f;
  std::uint32_t seed = 0;  // 0: derived from the profile
};

// One live explosion; its first 64 bytes are the GPU instance.
struct ExplosionFxSlot {
  float position[3];
  float radius;
  float direction[3];
  float age;
  float velocity[3];
  float lifetime;
  std::uint32_t profile;
  std::uint32_t zero;
  std::uint32_t accessibility;
  std::uint32_t seed;
  double startTime;  // NaN until the first synchronisation
  std::uint8_t reserved[8];
};
static_assert(sizeof(ExplosionFxSlot) == 80);

struct ExplosionFxCapacityCounters {
  std::uint64_t live = 0;
  std::uint64_t peak = 0;
  std::uint64_t submitted = 0;
  std::uint64_t expired = 0;
  std::uint64_t rejected = 0;
};

void explosionFxCapacityReset(ExplosionFxCapacityCounters* capacity);
bool explosionFxCapacityTryReserve(ExplosionFxCapacityCounters* capacity);
void explosionFxCapacityExpire(ExplosionFxCapacityCounters* capacity, std::uint64_t count);
ExplosionFxCapacityCounters explosionFxCapacitySnapshot(const ExplosionFxCapacityCounters* capacity);

// The unit vector, or (0, 1, 0) for one shorter than 1e-4 or not finite.
void normalizedDirection(const float vector[3], float out[3]);
// "reduced-flash" 1, "reduced-intensity" 2, anything else 0.
std::uint32_t explosionFxAccessibilityFromText(const char* text);

// The event state without GPU objects: the slots, the stream they are
// copied to (64 bytes each), the capacity and the clock.
struct ExplosionFxEvents {
  ExplosionFxSlot slots[kExplosionFxCapacity] = {};
  std::uint8_t* stream = nullptr;  // 4,096 bytes
  ExplosionFxCapacityCounters capacity;
  double lastTime = 0.0;
  bool started = false;
  std::uint32_t accessibility = 0;
};

bool explosionFxEventsSubmit(ExplosionFxEvents* events, std::uint32_t profile, const ExplosionFxEvent* event);
void explosionFxEventsSync(ExplosionFxEvents* events, double now);
// Adds the strongest flashes to the 448-byte lighting block (at most 5
// lights in all); the number added.
std::uint32_t explosionFxEventsApplyLights(const ExplosionFxEvents* events, void* lightingBlock);

struct ExplosionFxRendererCreateInfo {
  const RendererDeviceServices* services = nullptr;
  VkRenderPass renderPass = VK_NULL_HANDLE;  // the primary pass's
};

struct ExplosionFxRenderer {
  const RendererDeviceServices* services = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  BufferMemory buffer;  // "explosion-fx-instance-stream"
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipelines[3] = {};  // fireball, shell, debris
  ExplosionFxEvents events;
  bool counted = false;
};

struct ExplosionFxTelemetry {
  std::uint64_t live = 0;
  std::uint64_t peak = 0;
  std::uint64_t capacity = 0;
  std::uint64_t submitted = 0;
  std::uint64_t expired = 0;
  std::uint64_t rejected = 0;
};

// The renderer, or null (after its line) when it is unavailable.
ExplosionFxRenderer* createExplosionFxRenderer(const ExplosionFxRendererCreateInfo& info);
// Null is ignored.
void destroyExplosionFxRenderer(ExplosionFxRenderer* renderer);
bool submitExplosionFxEvent(ExplosionFxRenderer* renderer, std::uint32_t profile, const ExplosionFxEvent* event);
void syncExplosionFxRenderer(ExplosionFxRenderer* renderer, double now);
std::uint32_t applyExplosionFxLights(ExplosionFxRenderer* renderer, void* lightingBlock);
void recordExplosionFxRenderer(ExplosionFxRenderer* renderer, VkCommandBuffer commandBuffer, VkExtent2D sceneExtent,
                               const NativeCamera* camera);
void getExplosionFxTelemetry(ExplosionFxTelemetry* telemetry, const ExplosionFxRenderer* renderer);
// The telemetry of any renderer after its last synchronisation or
// submission (a report at exit reads it after the renderer is gone).
ExplosionFxTelemetry getLastExplosionFxTelemetry();
std::uint64_t getLiveExplosionFxRendererCount();
std::uint64_t getPeakExplosionFxRendererCount();

}  // namespace qorv_native
