#pragma once
// The GPU particle pass. Once per frame it records one consolidated compute
// command buffer that advances every emitter's particles (submitted after
// the primary pass, so a frame draws what the previous one computed), draws
// the particles inside the primary pass after the world on each emitter's
// lane (direct: every slot an instance; indirect: the count the compute
// program wrote), and after the frame's fence reads back how many particles
// each compacting emitter kept. The pass holds no GPU objects: the emitters
// own their configurations. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/emitter.h"

namespace qorv_native {

struct ApplicationContext;
struct GpuFrameTimer;
struct NativeCamera;
struct RendererDeviceServices;

namespace particle_frame {
inline constexpr std::uint32_t kIdle = 0;
inline constexpr std::uint32_t kPrepared = 1;
inline constexpr std::uint32_t kGraphicsRecorded = 2;
inline constexpr std::uint32_t kSubmitted = 3;
}  // namespace particle_frame

// The most emitters one frame's compute recording takes.
inline constexpr std::uint32_t kParticleEmitterBatch = 512;

struct ParticleSubmissionStats {
  std::uint64_t lane = 0;  // 0 direct, 1 indirect, 2 mixed
  std::uint64_t emitterCandidates = 0;
  std::uint64_t emitterVisible = 0;
  std::uint64_t emitterCulled = 0;
  std::uint64_t capacity = 0;
  std::uint64_t live = 0;
  std::uint64_t dead = 0;
  std::uint64_t submitted = 0;
  std::uint64_t compactionEmitters = 0;
  std::uint64_t compactionInputs = 0;
  std::uint64_t compactionOutputs = 0;
  std::uint64_t compactionRejects = 0;
  std::uint64_t directDraws = 0;
  std::uint64_t indirectDraws = 0;
  std::uint64_t dispatches = 0;
  std::uint64_t commandBuffers = 0;
  std::uint64_t barrierCommands = 0;
  std::uint64_t barrierBufferEntries = 0;
  std::uint64_t canonicalBytes = 0;
  std::uint64_t liveBytes = 0;
  std::uint64_t indirectBytes = 0;
};
static_assert(sizeof(ParticleSubmissionStats) == 21 * 8);

struct ParticleRecordStats {
  std::uint64_t emitters = 0;
  std::uint64_t visibleEmitters = 0;
  std::uint64_t culledEmitters = 0;
  std::uint64_t drawCalls = 0;
  std::uint64_t particleInstances = 0;
  std::uint64_t triangles = 0;
};
static_assert(sizeof(ParticleRecordStats) == 48);

struct ParticlePass {
  const RendererDeviceServices* services = nullptr;
  EmitterList emitters;  // of the frame in flight
  VkCommandBuffer compute = VK_NULL_HANDLE;
  std::uint32_t state = particle_frame::kIdle;
};

ParticlePass* createParticlePass(const RendererDeviceServices* services);
void destroyParticlePass(ParticlePass* pass);

// Records the frame's compute work (from idle) and remembers the list.
bool particlePassPrepare(ParticlePass* pass, EmitterList emitters, GpuFrameTimer* timer,
                         ParticleSubmissionStats* stats, float deltaSeconds);
// The frame's compute command buffer while prepared; null without work.
VkCommandBuffer particlePassComputeCommandBuffer(const ParticlePass* pass);
// Records the draws into the primary pass (from prepared).
bool particlePassRecordGraphics(ParticlePass* pass, VkCommandBuffer commandBuffer, const NativeCamera* camera,
                                VkExtent2D sceneExtent, ParticleSubmissionStats* stats, ParticleRecordStats* out);
// The frame was submitted (from graphics recorded): commits emitter resets.
bool particlePassMarkSubmitted(ParticlePass* pass);
// Drops the frame without reading anything back.
void particlePassCancelFrame(ParticlePass* pass);
// After the fence (from submitted): reads back the live counts.
bool particlePassCollectCompleted(ParticlePass* pass);

bool particlePassStateIs(const ParticlePass* pass, std::uint32_t state);
bool particlePassStateMarkPrepared(ParticlePass* pass);
bool particlePassStateMarkGraphicsRecorded(ParticlePass* pass);
bool particlePassStateMarkSubmitted(ParticlePass* pass);
bool particlePassStateCollectCompleted(ParticlePass* pass);
void particlePassStateCancel(ParticlePass* pass);

bool recordComputeCommandBuffer(EmitterList emitters, GpuFrameTimer* timer, ParticleSubmissionStats* stats,
                                VkCommandBuffer* out, float deltaSeconds);
bool recordParticleGraphics(ParticleRecordStats* out, VkCommandBuffer commandBuffer, EmitterList emitters,
                            const NativeCamera* camera, VkExtent2D sceneExtent, ParticleSubmissionStats* stats);
void collectCompletedParticleSubmission(EmitterList emitters);
void commitRecordedEmitterResets(EmitterList emitters);
bool particleSubmissionStatsAreValid(const ParticleSubmissionStats* stats);
// The statistics of the last graphics recording of any pass (the last
// frame's, for a report at exit).
ParticleSubmissionStats getLastParticleSubmissionStats();

}  // namespace qorv_native
