// The GPU frame timer over timestamp queries.
#include "qorv_native/gpu_frame_timer.h"

#include <cstdio>
#include <vector>

#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {
namespace {

// Queries 0 and 1 bracket the whole frame, and the passes follow in pairs: pass 0 uses 2 and 3,
// pass 1 uses 4 and 5. The pool size kGpuFrameTimerQueries has to reach pass_end of the last pass.
constexpr std::uint32_t kFrameStart = 0;
constexpr std::uint32_t kFrameEnd = 1;
constexpr std::uint32_t pass_start(std::uint32_t pass) { return 2 + 2 * pass; }
constexpr std::uint32_t pass_end(std::uint32_t pass) { return 3 + 2 * pass; }

void unavailable(const char* reason) {
  std::printf("[gpu] timing=unavailable reason=%s\n", reason);
  std::fflush(stdout);
}

// The milliseconds between two queries; 0 when either result is not
// available yet. False when the device fails the read.
bool read_span(const GpuFrameTimer& timer, std::uint32_t first, std::uint32_t second, double* milliseconds) {
  // Each query gives its value and its availability (non-zero once written).
  std::uint64_t results[2][2] = {};
  // No wait flag is set, so the read returns at once instead of blocking until the GPU has written
  // the query.
  const VkQueryResultFlags flags = VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT;
  for (const std::uint32_t query : {first, second}) {
    const VkResult result = vkGetQueryPoolResults(timer.device, timer.queryPool, query, 1, sizeof results[0],
                                                  results[query == first ? 0 : 1], sizeof results[0], flags);
    // VK_NOT_READY is a normal answer to a read that does not wait. The availability word then
    // stays 0 and is tested below.
    if (result != VK_SUCCESS && result != VK_NOT_READY) return false;
  }
  *milliseconds = 0.0;
  if (results[0][1] == 0 || results[1][1] == 0) return true;
  // Ticks times nanoseconds per tick, divided by a million, gives milliseconds: 500000 ticks at 2
  // ns are 1 ms.
  const std::uint64_t ticks = gpuTimestampTicks(results[0][0], results[1][0], timer.validBits);
  *milliseconds = static_cast<double>(ticks) * timer.periodNanoseconds / 1000000.0;
  return true;
}

}  // namespace

// The unsigned subtraction may wrap; masking it to the valid bits still gives the right distance
// when the counter rolled over once between the samples. With 8 valid bits, start 250 and end 4
// give 10.
std::uint64_t gpuTimestampTicks(std::uint64_t start, std::uint64_t end, std::uint32_t validBits) {
  const std::uint64_t ticks = end - start;
  // Shifting a 64-bit value by 64 is undefined, so the full width returns before the mask is
  // built.
  if (validBits >= 64) return ticks;
  return ticks & ((std::uint64_t{1} << validBits) - 1);
}

bool gpuFrameTimerInitialize(GpuFrameTimer* timer, const VulkanDeviceContext* context) {
  if (timer == nullptr) return false;
  *timer = GpuFrameTimer{};
  // The timer has been reset by now, so a failure from here on leaves no stale pool handle in it.
  // A pool it held before is not destroyed by that reset; call gpuFrameTimerDestroy first when
  // initializing again.
  if (context == nullptr || context->device == VK_NULL_HANDLE || context->physicalDevice == VK_NULL_HANDLE) {
    unavailable("device");
    return false;
  }
  VkPhysicalDeviceProperties properties{};
  vkGetPhysicalDeviceProperties(context->physicalDevice, &properties);
  std::uint32_t familyCount = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(context->physicalDevice, &familyCount, nullptr);
  std::vector<VkQueueFamilyProperties> families(familyCount);
  vkGetPhysicalDeviceQueueFamilyProperties(context->physicalDevice, &familyCount, families.data());
  const std::uint32_t family = context->graphicsQueueFamilyIndex;
  // Zero valid bits means the queue family cannot write timestamps. The negated comparison also
  // turns away a NaN period, which a plain "<= 0" would let through.
  if (family >= familyCount || families[family].timestampValidBits == 0 ||
      !(properties.limits.timestampPeriod > 0.0f)) {
    unavailable("graphics-timestamps");
    return false;
  }
  VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  info.queryType = VK_QUERY_TYPE_TIMESTAMP;
  info.queryCount = kGpuFrameTimerQueries;
  VkQueryPool pool = VK_NULL_HANDLE;
  if (vkCreateQueryPool(context->device, &info, nullptr, &pool) != VK_SUCCESS) {
    unavailable("query-pool");
    return false;
  }
  // The fields are filled after the pool exists, so the failure returns above leave the timer in
  // its reset state.
  timer->device = context->device;
  timer->queryPool = pool;
  timer->periodNanoseconds = properties.limits.timestampPeriod;
  timer->validBits = families[family].timestampValidBits;
  std::printf(
      "[gpu] timing=timestamp scope=shadow-primary-particle-draw-particle-compute-post-sprite queries=%u "
      "periodNs=%.6f validBits=%u\n",
      kGpuFrameTimerQueries, timer->periodNanoseconds, timer->validBits);
  std::fflush(stdout);
  return true;
}

void gpuFrameTimerBeginFrame(GpuFrameTimer* timer) {
  // Passes set their bits again while recording. Read the previous frame's timing before this
  // call, because gpuFrameTimerReadTiming takes its pass list from the same mask.
  if (timer != nullptr) timer->passMask = 0;
}

void gpuFrameTimerRecordStart(GpuFrameTimer* timer, VkCommandBuffer commandBuffer) {
  if (timer == nullptr || timer->queryPool == VK_NULL_HANDLE || commandBuffer == VK_NULL_HANDLE) return;
  // Vulkan requires a query to be reset before it is written again, and the reset must be recorded
  // outside a render pass. Record this ahead of the frame's other timestamps, or it would wipe
  // them.
  vkCmdResetQueryPool(commandBuffer, timer->queryPool, 0, kGpuFrameTimerQueries);
  vkCmdWriteTimestamp(commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, timer->queryPool, kFrameStart);
}

void gpuFrameTimerRecordEnd(GpuFrameTimer* timer, VkCommandBuffer commandBuffer) {
  // The end stamp uses the bottom of the pipe, so it is written once the commands recorded before
  // it have finished.
  if (timer == nullptr || timer->queryPool == VK_NULL_HANDLE || commandBuffer == VK_NULL_HANDLE) return;
  vkCmdWriteTimestamp(commandBuffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timer->queryPool, kFrameEnd);
}

void gpuFrameTimerRecordPassStart(GpuFrameTimer* timer, VkCommandBuffer commandBuffer, std::uint32_t pass) {
  if (timer == nullptr || timer->queryPool == VK_NULL_HANDLE || commandBuffer == VK_NULL_HANDLE ||
      pass >= gpu_pass::kCount) {
    return;
  }
  // The bit lets the matching end be recorded and makes gpuFrameTimerReadTiming look at this pass.
  timer->passMask |= 1u << pass;
  vkCmdWriteTimestamp(commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, timer->queryPool, pass_start(pass));
}

void gpuFrameTimerRecordPassEnd(GpuFrameTimer* timer, VkCommandBuffer commandBuffer, std::uint32_t pass) {
  // An end whose start was not recorded this frame is dropped, so a pair is not left with an end
  // alone.
  if (timer == nullptr || timer->queryPool == VK_NULL_HANDLE || commandBuffer == VK_NULL_HANDLE ||
      pass >= gpu_pass::kCount || (timer->passMask & (1u << pass)) == 0) {
    return;
  }
  vkCmdWriteTimestamp(commandBuffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timer->queryPool, pass_end(pass));
}

bool gpuFrameTimerReadTiming(const GpuFrameTimer* timer, GpuFrameTiming* timing) {
  if (timer == nullptr || timing == nullptr || timer->queryPool == VK_NULL_HANDLE) return false;
  *timing = GpuFrameTiming{};
  // Results that are not ready yet still count as success with 0 ms; false means the device failed
  // the read.
  if (!read_span(*timer, kFrameStart, kFrameEnd, &timing->frameMilliseconds)) return false;
  timing->passMask = timer->passMask & ((1u << gpu_pass::kCount) - 1);
  for (std::uint32_t pass = 0; pass < gpu_pass::kCount; ++pass) {
    // Passes not recorded this frame are skipped, since their queries were reset but not written.
    if ((timing->passMask & (1u << pass)) == 0) continue;
    if (!read_span(*timer, pass_start(pass), pass_end(pass), &timing->passMilliseconds[pass])) return false;
  }
  return true;
}

void gpuFrameTimerDestroy(GpuFrameTimer* timer) {
  if (timer == nullptr) return;
  // The GPU must have finished with the pool before it is destroyed. The reset afterwards drops
  // the handle along with the calibration values.
  if (timer->queryPool != VK_NULL_HANDLE && timer->device != VK_NULL_HANDLE) {
    vkDestroyQueryPool(timer->device, timer->queryPool, nullptr);
  }
  *timer = GpuFrameTimer{};
}

}  // namespace qorv_native
