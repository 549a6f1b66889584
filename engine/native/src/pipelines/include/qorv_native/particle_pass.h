#pragma once
// The GPU particle pass: a compute submission that advances the emitters'
// particles and their graphics drawn inside the primary pass, with its
// submission lanes and statistics. Not built yet: the pass exists but has no
// emitter, so it records no compute work and draws nothing, while its frame
// states (prepared, graphics recorded, submitted, completed) advance as the
// frame loop drives them. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

struct ApplicationContext;
struct FrameContext;
struct GpuFrameTimer;

namespace particle_frame {
inline constexpr std::uint32_t kIdle = 0;
inline constexpr std::uint32_t kPrepared = 1;
inline constexpr std::uint32_t kGraphicsRecorded = 2;
inline constexpr std::uint32_t kSubmitted = 3;
}  // namespace particle_frame

struct ParticlePass {
  const ApplicationContext* application = nullptr;
  std::uint32_t state = particle_frame::kIdle;
};

// The pass; null without an application context or when it cannot be made.
ParticlePass* createParticlePass(ApplicationContext* application);
void destroyParticlePass(ParticlePass* pass);
// Prepares the frame's emitters (from idle): true on success.
bool particlePassPrepare(ParticlePass* pass, FrameContext* frame, double deltaSeconds);
// The frame's compute command buffer, or null when there is no compute work.
VkCommandBuffer particlePassComputeCommandBuffer(ParticlePass* pass);
// Records the particle graphics into the primary pass (after preparing).
bool particlePassRecordGraphics(ParticlePass* pass, VkCommandBuffer primary, GpuFrameTimer* timer);
// The frame was submitted (after its graphics were recorded).
bool particlePassMarkSubmitted(ParticlePass* pass);
// Drops a frame that will not be submitted.
void particlePassCancelFrame(ParticlePass* pass);
// Retires the submitted frame once its fence has signalled.
bool particlePassCollectCompleted(ParticlePass* pass);

}  // namespace qorv_native
