#pragma once
// The interface renderer the display pass draws, and the world-space panels
// inside the primary pass. Not built yet: it holds no batch, so
// synchronising builds nothing and recording draws nothing. Main thread
// only.
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

namespace qorv_native {

struct ApplicationContext;
struct ApplicationFrame;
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

// The renderer's counters: builds, glyph and vertex use against their
// capacities, and what did not fit.
struct UiRendererTelemetry {
  std::uint64_t rebuilds = 0;
  std::uint64_t skipped = 0;
  std::size_t glyphs = 0;
  std::size_t glyphCapacity = 0;
  std::size_t vertices = 0;
  std::size_t vertexCapacity = 0;
  std::uint64_t saturatedFrames = 0;
  std::uint64_t omittedQuads = 0;
  std::uint64_t omittedVertices = 0;
  std::uint64_t rejectedGlyphs = 0;
  std::uint64_t truncatedTextRuns = 0;
  std::uint64_t rejectedImages = 0;
  std::size_t roundedMasks = 0;
  std::size_t roundedMaskCapacity = 0;
  std::uint64_t roundedHits = 0;
  std::uint64_t roundedMisses = 0;
  std::uint64_t roundedRejected = 0;
  std::uint64_t glyphMisses = 0;
  std::uint64_t atlasUploads = 0;
  std::uint64_t atlasUploadedBytes = 0;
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

// Builds the frame's interface batches; false when they cannot be built.
bool syncUiRenderer(UiRenderer* renderer, const ApplicationFrame* frame);
void getUiRendererTelemetry(const UiRenderer* renderer, UiRendererTelemetry* telemetry);
// Records the world-space panels inside the primary pass.
void recordWorldUiRenderer(UiRenderer* renderer, VkCommandBuffer commandBuffer);
// Copies a 160 x 90 red-green-blue-alpha thumbnail (57,600 bytes) into the
// image "host/screenshot-thumbnail"; false when the size is wrong or the
// image is not registered.
bool uiRendererUpdateHostScreenshotThumbnail(UiRenderer* renderer, const std::uint8_t* pixels, std::size_t bytes);

}  // namespace qorv_native
