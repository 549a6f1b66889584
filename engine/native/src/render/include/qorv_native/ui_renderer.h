#pragma once
// The interface renderer, the "ordered compositor": every frame it turns the
// bridge frame's interface commands, in order, into clipped, coloured and
// textured triangles in one fixed vertex array, uploads what changed in its
// atlas, copies the vertices into the batch upload buffer and records one
// draw for the screen layer inside the display pass. Everything samples the
// one 2048 x 2048 atlas through one descriptor set; painter's order is
// command order. The world-space panels (drawn inside the primary pass,
// qorv_native/world_ui_panel.h) are appended after the screen layer. All
// storage is made at creation and nothing ever grows. Main thread only.
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "qorv_native/batch_upload_buffer.h"
#include "qorv_native/ui_atlas.h"
#include "qorv_native/ui_text_layout_cache.h"
#include "qorv_native/ui_vertices.h"

namespace qorv_native {

struct ApplicationContext;
struct ApplicationFrame;
struct DisplayPass;
struct RendererDeviceServices;
struct UiShapedGlyph;
struct UiTextLine;

inline constexpr std::size_t kUiWorldPanelCapacity = 4;
inline constexpr std::size_t kUiTextLineScratch = 512;
// What the batch upload buffer is made with before the first frame.
inline constexpr std::uint64_t kUiInitialBatchBytes = 524'288;
// A rounded image's fan: 64 triangles.
inline constexpr std::size_t kUiRoundedImageVertices = 192;

// What one recording drew.
struct UiRecordStats {
  std::uint64_t candidates = 0;
  std::uint64_t drawn = 0;
  std::uint64_t culled = 0;
  std::uint64_t drawCalls = 0;
  std::uint64_t instances = 0;
  std::uint64_t triangles = 0;
};

// The renderer's counters: builds, the atlas residents against their
// capacities, and what did not fit. The resident counts and `vertices` are
// those of the last rebuild.
struct UiRendererTelemetry {
  std::uint64_t rebuilds = 0;
  std::uint64_t skipped = 0;
  std::uint64_t atlasUploads = 0;
  std::uint64_t regionUploadBatches = 0;
  std::uint64_t atlasUploadedBytes = 0;
  std::uint64_t glyphHits = 0;
  std::uint64_t glyphMisses = 0;
  std::uint64_t rejectedGlyphs = 0;
  std::uint64_t truncatedTextRuns = 0;
  std::uint64_t imageHits = 0;
  std::uint64_t imageMisses = 0;
  std::uint64_t rejectedImages = 0;
  std::uint64_t roundedHits = 0;
  std::uint64_t roundedMisses = 0;
  std::uint64_t roundedRejected = 0;
  std::uint64_t saturatedFrames = 0;
  std::uint64_t omittedQuads = 0;
  std::uint64_t omittedVertices = 0;
  std::size_t images = 0;
  std::size_t roundedMasks = 0;
  std::size_t roundedMaskCapacity = 0;
  std::size_t glyphs = 0;
  std::size_t glyphCapacity = 0;
  std::size_t vertices = 0;
  std::size_t vertexCapacity = 0;
  std::uint64_t atlasBytes = 0;
};

// One world-space panel's draw, kept for the primary pass: its run of the
// vertex array, its model matrix (canvas pixels to world, column-major), its
// centre and its front's normal.
struct UiWorldPanelDraw {
  std::uint32_t firstVertex = 0;
  std::uint32_t vertexCount = 0;
  float model[16] = {};
  float position[3] = {};
  float normal[3] = {};
};

struct UiRenderer {
  const ApplicationContext* application = nullptr;
  const RendererDeviceServices* services = nullptr;  // null: an offscreen renderer without GPU objects
  VkPipeline screenPipeline = VK_NULL_HANDLE;
  VkPipeline worldPipeline = VK_NULL_HANDLE;
  std::uint64_t screenVertexCount = 0;  // the world panels' vertices follow
  std::uint32_t worldPanelCount = 0;
  std::uint64_t lastWorldBatchGeneration = 0;
  UiWorldPanelDraw worldPanels[kUiWorldPanelCapacity];
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  VkDescriptorSet atlasSet = VK_NULL_HANDLE;
  std::unique_ptr<UiAtlas> atlas;
  std::unique_ptr<UiVertex[]> vertexStorage;  // kUiVertexCapacity
  UiVertexArray vertices;
  std::unique_ptr<UiShapedGlyph[]> shapedGlyphs;  // kUiShapedGlyphScratch
  std::unique_ptr<UiTextLine[]> lines;            // kUiTextLineScratch
  std::unique_ptr<UiTextLayoutCache> layoutCache;
  // The sync memory.
  std::uint64_t lastUiGeneration = 0;
  float lastSceneOpacity = 0.0f;
  bool hasValidFrame = false;
  BatchUploadBuffer batch;
  UiRendererTelemetry telemetry;
  ~UiRenderer();
};

// The renderer over the application context's device, the display pass's
// pipeline layout, render pass and texture set layout, and the primary
// pass's render pass; prints its start-up line. Null, with nothing left
// behind, when a member is missing, the interface fonts are not loaded or a
// part cannot be made.
UiRenderer* createUiRenderer(ApplicationContext* context, DisplayPass* displayPass, VkRenderPass primaryRenderPass,
                             const char* vertexShaderPath, const char* fragmentShaderPath);
// A renderer with its CPU state only, for building frames away from a
// device (tools, tests, benchmarks): its sync builds the vertices and
// skips the atlas upload and the copy into the batch buffer, and it records
// nothing. The glyph source is the text engine when `glyphSource` is null.
UiRenderer* createOffscreenUiRenderer(const UiGlyphSource* glyphSource);
// Null renderer: nothing.
void destroyUiRenderer(ApplicationContext* context, UiRenderer* renderer);

// The text engine as the atlas's glyph source; the context is the
// renderer, whose shaped-glyph scratch shaping uses.
UiGlyphSource uiTextGlyphSource(UiRenderer* renderer);

// Builds the frame's vertices, or keeps the last ones when neither the
// interface generation, the scene opacity nor the world batch changed.
// False (after its line on standard error) for an invalid frame or a
// command its handler refuses, and when the atlas upload or the batch copy
// fails; a frame that hits the vertex capacity still draws what fitted.
bool syncUiRenderer(UiRenderer* renderer, const ApplicationFrame* frame);
// The frame rules every command must pass before anything is built, and
// those of its world batch (qorv_native/world_ui_panel.h).
bool uiRendererFrameIsValid(const ApplicationFrame* frame);
bool uiRendererCommandIsValid(const ApplicationFrame& frame, const UiCommand& command);

// Appends one command's triangles; false when its handler refuses it.
bool uiRendererAppendCommand(UiRenderer* renderer, const ApplicationFrame* frame, const UiCommand& command);
bool uiRendererAppendTextCommand(UiRenderer* renderer, const ApplicationFrame* frame, const UiCommand& command,
                                 float opacity);
bool uiRendererAppendImageCommand(UiRenderer* renderer, const ApplicationFrame* frame, const UiCommand& command,
                                  float opacity);

// Records the screen layer inside the display render pass: one pipeline
// bind, one push, one draw of every screen vertex.
void recordUiRenderer(UiRecordStats* stats, VkCommandBuffer commandBuffer, UiRenderer* renderer,
                      VkPipelineLayout pipelineLayout, std::uint32_t width, std::uint32_t height);
// The push block of the screen layer: the identity model, then the
// orthographic map of a width x height target (pixel (0, 0) to clip
// (-1, -1), (width, height) to (1, 1)).
void uiRendererScreenPushBlock(float block[32], std::uint32_t width, std::uint32_t height);

// A copy of the counters; zeros for a null renderer.
void getUiRendererTelemetry(const UiRenderer* renderer, UiRendererTelemetry* telemetry);
// Copies a 160 x 90 red-green-blue-alpha thumbnail (57,600 bytes) into the
// image "host/screenshot-thumbnail"; the next sync then rebuilds. False when
// the size is wrong or the image is not registered.
bool uiRendererUpdateHostScreenshotThumbnail(UiRenderer* renderer, const std::uint8_t* pixels, std::size_t bytes);

}  // namespace qorv_native
