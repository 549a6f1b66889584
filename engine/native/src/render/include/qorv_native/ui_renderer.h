#pragma once
// The interface renderer the display pass draws. Not built yet: it holds no
// batch, so recording draws nothing. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native {

struct ApplicationContext;
struct DisplayPass;

struct UiRenderer {
  const ApplicationContext* application = nullptr;
};

// What one recording drew.
struct UiRecordStats {
  std::uint64_t candidates = 0;
  std::uint64_t drawn = 0;
  std::uint64_t culled = 0;
  std::uint64_t drawCalls = 0;
  std::uint64_t instances = 0;
  std::uint64_t triangles = 0;
};

// Null without an application context, display pass, primary render pass or
// shader paths.
UiRenderer* createUiRenderer(ApplicationContext* context, DisplayPass* displayPass, VkRenderPass primaryRenderPass,
                             const char* vertexShaderPath, const char* fragmentShaderPath);
// Null renderer: nothing.
void destroyUiRenderer(ApplicationContext* context, UiRenderer* renderer);
// Records the screen layer inside the display render pass.
void recordUiRenderer(UiRecordStats* stats, VkCommandBuffer commandBuffer, UiRenderer* renderer,
                      VkPipelineLayout pipelineLayout, std::uint32_t width, std::uint32_t height);

}  // namespace qorv_native
