#pragma once
// GPU time of the whole frame and of six passes, measured with timestamp
// queries: query 0 frame start, 1 frame end, 2 + 2p and 3 + 2p the start and
// end of pass p. Reading never waits, so a stamp that was never submitted
// reads as 0 ms instead of hanging the frame. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

struct VulkanDeviceContext;

// Timed passes.
namespace gpu_pass {
inline constexpr std::uint32_t kShadow = 0;
inline constexpr std::uint32_t kPrimary = 1;
inline constexpr std::uint32_t kParticleDraw = 2;
inline constexpr std::uint32_t kParticleCompute = 3;
inline constexpr std::uint32_t kPostProcess = 4;
inline constexpr std::uint32_t kSprite = 5;  // the display pass
inline constexpr std::uint32_t kCount = 6;
}  // namespace gpu_pass

inline constexpr std::uint32_t kGpuFrameTimerQueries = 2 + 2 * gpu_pass::kCount;

struct GpuFrameTimer {
  VkDevice device = VK_NULL_HANDLE;
  VkQueryPool queryPool = VK_NULL_HANDLE;  // none when timing is unavailable
  double periodNanoseconds = 0.0;          // per tick
  std::uint32_t validBits = 0;             // timestamp bits of the graphics family
  std::uint32_t passMask = 0;              // bit p: pass p's start was written this frame
};

// One frame's times; a pass without its bit reads 0.
struct GpuFrameTiming {
  double frameMilliseconds = 0.0;
  double passMilliseconds[gpu_pass::kCount] = {};
  std::uint32_t passMask = 0;  // the six low bits
};

// Zeroes the timer and creates its query pool, printing "[gpu]
// timing=timestamp ..." or why timing is unavailable. False when unavailable.
bool gpuFrameTimerInitialize(GpuFrameTimer* timer, const VulkanDeviceContext* context);

// Clears the pass mask.
void gpuFrameTimerBeginFrame(GpuFrameTimer* timer);

// Resets all queries and writes the frame start at the top of the pipe (into
// the frame's first command buffer, outside a render pass).
void gpuFrameTimerRecordStart(GpuFrameTimer* timer, VkCommandBuffer commandBuffer);

// Writes the frame end at the bottom of the pipe.
void gpuFrameTimerRecordEnd(GpuFrameTimer* timer, VkCommandBuffer commandBuffer);

// For a pass 0..5: sets its bit and writes its start at the top of the pipe.
void gpuFrameTimerRecordPassStart(GpuFrameTimer* timer, VkCommandBuffer commandBuffer, std::uint32_t pass);

// For a pass 0..5 whose start was written this frame: writes its end at the
// bottom of the pipe.
void gpuFrameTimerRecordPassEnd(GpuFrameTimer* timer, VkCommandBuffer commandBuffer, std::uint32_t pass);

// Reads the frame's times without waiting: a stamp whose result is not
// available reads as 0 ms. False without a timer, record or query pool, or
// when the device fails the read.
bool gpuFrameTimerReadTiming(const GpuFrameTimer* timer, GpuFrameTiming* timing);

// Destroys the query pool and zeroes the timer.
void gpuFrameTimerDestroy(GpuFrameTimer* timer);

// Ticks from `start` to `end` with `validBits` significant bits, so a counter
// that wrapped in between still gives the right difference.
std::uint64_t gpuTimestampTicks(std::uint64_t start, std::uint64_t end, std::uint32_t validBits);

}  // namespace qorv_native
