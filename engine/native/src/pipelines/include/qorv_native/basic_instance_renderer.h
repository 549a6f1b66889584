#pragma once
// The basic instance renderer, which draws the visible entities inside the
// primary pass. Not built yet: a renderer pins nothing and draws nothing.
// Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/pipeline_config.h"

namespace qorv_native {

struct RendererDeviceServices;
struct EnvironmentLighting;
struct FrameContext;

struct BasicInstanceRenderer {
  const RendererDeviceServices* services = nullptr;
};

struct BasicInstanceRendererCreateInfo {
  const RendererDeviceServices* services = nullptr;
  const PipelineConfig* configuration = nullptr;  // the basic pipeline configuration
  const EnvironmentLighting* environment = nullptr;
};

// What one recording drew (six counters in this order).
struct BasicRecordStats {
  std::uint64_t instanceCandidates = 0;
  std::uint64_t instancesDrawn = 0;
  std::uint64_t reserved = 0;  // stays 0
  std::uint64_t drawCalls = 0;
  std::uint64_t instances = 0;
  std::uint64_t triangles = 0;
};

// Null when a member of `info` is missing.
BasicInstanceRenderer* createBasicInstanceRenderer(const BasicInstanceRendererCreateInfo& info);
// Null is ignored.
void destroyBasicInstanceRenderer(BasicInstanceRenderer* renderer);
// Pins the resources of the current plan into the frame (`pinSet`) until it
// completes; false on the first refusal.
bool pinBasicInstanceRendererResources(BasicInstanceRenderer* renderer, FrameContext* pinSet);
// Records the draws inside the primary render pass (viewport and scissor
// already set).
void recordBasicInstanceRenderer(BasicRecordStats* stats, BasicInstanceRenderer* renderer,
                                 VkCommandBuffer commandBuffer, VkDescriptorSet shadowSet);

}  // namespace qorv_native
