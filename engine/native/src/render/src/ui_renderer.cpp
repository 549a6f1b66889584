// The interface renderer: creation of its GPU objects, the per-frame sync
// (validation, the ordered vertex build, the atlas upload and the batch
// copy), the text and image commands, and the screen layer's recording.
#include "qorv_native/ui_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "qorv_native/application_context.h"
#include "qorv_native/application_frame.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/display_pass.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/shader_module.h"
#include "qorv_native/sprite_shader_pipeline_config.h"
#include "qorv_native/ui_atlas_upload.h"
#include "qorv_native/ui_primitives.h"
#include "qorv_native/ui_text.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/world_ui_panel.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

// Texel positions are divided by this to get texture coordinates from 0 to 1: texel 512 becomes
// 0.25. It has to equal the atlas's real side, kUiAtlasSide, or quads sample the wrong texels.
constexpr float kAtlasSideF = 2048.0f;

// The vertex count from which a rounded image's fan no longer fits.
constexpr std::size_t kRoundedImageLimit = kUiVertexCapacity - kUiRoundedImageVertices + 1;

// Shapes into the renderer's scratch block, then copies out only the glyph id and face of each
// result. It returns 0 on failure, -1 when the text has more glyphs than the caller's capacity,
// and otherwise the engine's own result. The context must be a UiRenderer. A null glyphs pointer
// is allowed and still gets the count.
int shape_with_text_engine(void* context, const char* text, std::uint32_t length, std::uint32_t weight,
                           std::uint32_t italic, float fontSize, UiGlyphKey* glyphs, std::uint32_t capacity,
                           std::uint32_t* count) {
  auto* renderer = static_cast<UiRenderer*>(context);
  if (renderer == nullptr || renderer->shapedGlyphs == nullptr || count == nullptr ||
      length > static_cast<std::uint32_t>(INT32_MAX)) {
    return 0;
  }
  // The engine writes to the scratch block and not to the caller's array, so the room is capped by
  // the scratch size even when the caller offers more.
  const std::int32_t room =
      static_cast<std::int32_t>(std::min<std::uint32_t>(capacity, static_cast<std::uint32_t>(kUiShapedGlyphScratch)));
  std::int32_t shaped = 0;
  float ascender = 0.0f;
  float descender = 0.0f;
  const int result = uiTextShapeUtf8(text, static_cast<std::int32_t>(length), static_cast<int>(weight),
                                     static_cast<int>(italic), renderer->shapedGlyphs.get(), room, fontSize, &shaped,
                                     &ascender, &descender);
  if (result == 0 || shaped < 0) return 0;
  *count = static_cast<std::uint32_t>(shaped);
  // The shaped count may exceed the room, so the copy stops at the smaller. With 300 glyphs
  // shaped, and both room and capacity at 256, 256 are copied, the count says 300 and the result
  // is -1.
  const std::int32_t written = std::min(shaped, room);
  if (glyphs != nullptr) {
    for (std::int32_t i = 0; i < written; ++i) {
      glyphs[i] = UiGlyphKey{renderer->shapedGlyphs[i].glyphId, renderer->shapedGlyphs[i].faceIndex};
    }
  }
  return shaped > static_cast<std::int32_t>(capacity) ? -1 : result;
}

// The context is not used: glyph id, face, weight, italic and size are enough for the engine.
// Sizes above 65,535 are refused with 0, the same ceiling that text commands clamp their 16-bit
// pixel size to.
int rasterize_with_text_engine(void*, std::uint32_t glyphId, std::uint16_t faceIndex, std::uint32_t weight,
                               std::uint32_t italic, std::uint8_t* buffer, std::int64_t capacity,
                               std::uint32_t pixelSize, UiGlyphBitmap* bitmap) {
  if (pixelSize > 65'535u) return 0;
  return uiTextRasterizeGlyph(glyphId, faceIndex, static_cast<int>(weight), static_cast<int>(italic), buffer,
                              capacity, static_cast<int>(pixelSize), bitmap);
}

// The CPU half of a renderer: every block zeroed and the atlas written.
UiRenderer* create_cpu_state(const UiGlyphSource* glyphSource) {
  // Allocations here do not throw. Each one is tested, and a failure deletes the renderer, whose
  // owning members release whatever was made before it.
  UiRenderer* renderer = new (std::nothrow) UiRenderer{};
  if (renderer == nullptr) return nullptr;
  renderer->vertexStorage.reset(new (std::nothrow) UiVertex[kUiVertexCapacity]);
  renderer->shapedGlyphs.reset(new (std::nothrow) UiShapedGlyph[kUiShapedGlyphScratch]);
  renderer->lines.reset(new (std::nothrow) UiTextLine[kUiTextLineScratch]);
  if (renderer->vertexStorage == nullptr || renderer->shapedGlyphs == nullptr || renderer->lines == nullptr) {
    delete renderer;
    return nullptr;
  }
  renderer->layoutCache = UiTextLayoutCache::create();
  if (renderer->layoutCache == nullptr) {
    delete renderer;
    return nullptr;
  }
  // The vertex array only borrows the storage block, so the block must stay in place for as long
  // as the renderer is used.
  renderer->vertices.vertices = renderer->vertexStorage.get();
  renderer->vertices.capacity = kUiVertexCapacity;
  // The default source carries the renderer's own address as its callback context. That address
  // stays good because the renderer lives on the heap and is never moved here.
  renderer->atlas = createUiAtlas(glyphSource != nullptr ? *glyphSource : uiTextGlyphSource(renderer));
  if (renderer->atlas == nullptr) {
    delete renderer;
    return nullptr;
  }
  // These limits are constants, so they are written once. The later telemetry refresh leaves them
  // alone.
  UiRendererTelemetry& t = renderer->telemetry;
  t.roundedMaskCapacity = kUiCornerMaskCapacity;
  t.glyphCapacity = kUiGlyphCapacity;
  t.vertexCapacity = kUiVertexCapacity;
  t.atlasBytes = kUiAtlasBytes;
  return renderer;
}

// The pool has room for exactly one set with one combined image sampler, which is the atlas. A
// second set would need larger numbers here.
VkDescriptorPool create_descriptor_pool(VkDevice device) {
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
  VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // Vulkan lets a single set be given back to its pool only when the pool was made with this flag.
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  info.maxSets = 1;
  info.poolSizeCount = 1;
  info.pPoolSizes = &size;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  return vkCreateDescriptorPool(device, &info, nullptr, &pool) == VK_SUCCESS ? pool : VK_NULL_HANDLE;
}

// Null when either shader module cannot be made; the modules go right after.
VkPipeline create_pipeline(VkDevice device, VkPipelineLayout layout, VkRenderPass renderPass, bool world,
                           std::uint32_t hdrScene, const char* vertexPath, const char* fragmentPath) {
  // Only the world variant takes hdrScene; the screen variant ignores it.
  const VkShaderModule vertex = createShaderModule(device, vertexPath);
  const VkShaderModule fragment = createShaderModule(device, fragmentPath);
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (vertex != VK_NULL_HANDLE && fragment != VK_NULL_HANDLE) {
    pipeline = world ? createWorldUiSpritePipeline(device, layout, renderPass, vertex, fragment, hdrScene)
                     : createUiSpritePipeline(device, layout, renderPass, vertex, fragment);
  }
  // Vulkan needs a module only while the pipeline is being created. Testing each handle also
  // covers the case where just one of the two was made.
  if (vertex != VK_NULL_HANDLE) vkDestroyShaderModule(device, vertex, nullptr);
  if (fragment != VK_NULL_HANDLE) vkDestroyShaderModule(device, fragment, nullptr);
  return pipeline;
}

// Holds a view to 0 <= count <= required <= capacity, with null data allowed only at capacity
// zero. With count 3, required 5 and capacity 8 it passes; with required 9 it fails, although the
// count itself would fit.
template <typename T>
bool view_is_valid(const ApplicationFrameView<T>& view) {
  return view.capacity >= 0 && view.count >= 0 && view.count <= view.required && view.required <= view.capacity &&
         (view.capacity == 0 || view.data != nullptr);
}

// The range lies inside the frame's text.
bool text_range_is_valid(const ApplicationFrame& frame, std::uint32_t offset, std::uint32_t length) {
  // The length is compared with what remains after the offset, in 64 bits, because a 32-bit sum
  // could wrap: offset 8 plus length 4,294,967,295 would come out as 7. With a count of 10, offset
  // 8 accepts length 2 and refuses 3, and offset 10 accepts only length 0.
  const std::int64_t count = frame.uiText.count;
  return count >= 0 && static_cast<std::int64_t>(offset) <= count &&
         count - static_cast<std::int64_t>(offset) >= static_cast<std::int64_t>(length);
}

// The low end is excluded and the high end included, so a low of zero demands a positive value.
// NaN and infinities fail.
bool in_range(float value, float low, float high) { return std::isfinite(value) && value > low && value <= high; }

void print_rejected_command(std::size_t index, const UiCommand& c, std::size_t vertices) {
  std::fprintf(stderr,
               "[ui-renderer] command-rejected index=%d kind=%d bounds=%d,%d,%dx%d clip=%d,%d,%dx%d "
               "vertices=%zu/%zu\n",
               static_cast<int>(index), static_cast<int>(c.kind), c.x, c.y, c.width, c.height, c.clipX, c.clipY,
               c.clipWidth, c.clipHeight, vertices, kUiVertexCapacity);
}

// Atlas counters are running totals, so they are assigned and not added. The atlas must exist.
// Since this runs after creation and after each successful rebuild, skipped frames leave the
// figures as they were.
void refresh_telemetry(UiRenderer* renderer) {
  UiRendererTelemetry& t = renderer->telemetry;
  const UiAtlas& atlas = *renderer->atlas;
  const UiAtlasCounters& c = atlas.counters;
  t.atlasUploads = c.atlasUploads;
  t.regionUploadBatches = c.regionUploadBatches;
  t.atlasUploadedBytes = c.atlasUploadedBytes;
  t.glyphHits = c.glyphHits;
  t.glyphMisses = c.glyphMisses;
  t.rejectedGlyphs = c.rejectedGlyphs;
  t.imageHits = c.imageHits;
  t.imageMisses = c.imageMisses;
  t.rejectedImages = c.rejectedImages;
  t.roundedHits = c.maskHits;
  t.roundedMisses = c.maskMisses;
  t.roundedRejected = c.maskRejected;
  t.omittedQuads = renderer->vertices.omittedQuads;
  t.omittedVertices = renderer->vertices.omittedVertices;
  t.images = atlas.imageCount;
  t.roundedMasks = atlas.maskCount;
  t.glyphs = atlas.glyphCount;
  t.vertices = renderer->vertices.count;
}

// The atlas upload and the copy of the vertices into the batch buffer; an
// offscreen renderer has neither.
bool send_to_device(UiRenderer* renderer) {
  if (renderer->services == nullptr) return true;
  // This has to come after the vertex build, because drawing text and images can add glyphs and
  // pictures to the atlas that the new vertices refer to.
  if (!uploadAtlas(renderer->services, renderer->atlas.get(), renderer->atlasSet)) return false;
  const std::uint64_t bytes = renderer->vertices.count * sizeof(UiVertex);
  if (!batchUploadBufferEnsure(renderer->services->deviceContext, &renderer->batch, bytes)) return false;
  // A frame with no vertices is a success, with nothing to copy.
  if (bytes == 0) return true;
  void* target = batchUploadBufferWriteTarget(&renderer->batch, 0, bytes);
  if (target == nullptr) return false;
  std::memcpy(target, renderer->vertexStorage.get(), bytes);
  return true;
}

}  // namespace

UiRenderer::~UiRenderer() = default;

// The shaping callback casts the context back to a UiRenderer and returns 0 when it is null; the
// rasterizing callback never looks at it.
UiGlyphSource uiTextGlyphSource(UiRenderer* renderer) {
  return UiGlyphSource{renderer, rasterize_with_text_engine, shape_with_text_engine};
}

// The services pointer stays null, so a sync builds the vertices and fills the atlas on the CPU
// and then reports success without touching a device. A null glyph source selects the text engine.
UiRenderer* createOffscreenUiRenderer(const UiGlyphSource* glyphSource) {
  return create_cpu_state(glyphSource);
}

// Checks every input before allocating anything, then builds the CPU state and the GPU objects in
// stages. A stage runs only when the one before it gave a handle, and any failure ends in
// destroyUiRenderer, which copes with a half-built renderer. The result is null or complete.
UiRenderer* createUiRenderer(ApplicationContext* context, DisplayPass* displayPass, VkRenderPass primaryRenderPass,
                             const char* vertexShaderPath, const char* fragmentShaderPath) {
  if (context == nullptr || context->services == nullptr || context->services->device == VK_NULL_HANDLE ||
      displayPass == nullptr || primaryRenderPass == VK_NULL_HANDLE || vertexShaderPath == nullptr ||
      fragmentShaderPath == nullptr || displayPassPipelineLayout(displayPass) == VK_NULL_HANDLE ||
      displayPassRenderPass(displayPass) == VK_NULL_HANDLE ||
      displayPassTextureDescriptorSetLayout(displayPass) == VK_NULL_HANDLE || !uiTextIsAvailable()) {
    return nullptr;
  }
  UiRenderer* renderer = create_cpu_state(nullptr);
  if (renderer == nullptr) return nullptr;
  renderer->application = context;
  renderer->services = context->services;
  const VkDevice device = context->services->device;
  const VkPipelineLayout layout = displayPassPipelineLayout(displayPass);
  renderer->descriptorPool = create_descriptor_pool(device);
  if (renderer->descriptorPool != VK_NULL_HANDLE) {
    renderer->screenPipeline = create_pipeline(device, layout, displayPassRenderPass(displayPass), false, 0,
                                               vertexShaderPath, fragmentShaderPath);
  }
  if (renderer->screenPipeline != VK_NULL_HANDLE) {
    // The flag tells the world pipeline whether the context has post-processing. The screen
    // pipeline gets zero, as it is built for the display pass instead of the primary one.
    const std::uint32_t hdrScene = context->postProcess != nullptr ? 1u : 0u;
    renderer->worldPipeline =
        create_pipeline(device, layout, primaryRenderPass, true, hdrScene, vertexShaderPath, fragmentShaderPath);
  }
  // The chain stops at the first failure and its order matters: the atlas upload is handed the
  // descriptor set, so the set has to be allocated first.
  const bool made =
      renderer->worldPipeline != VK_NULL_HANDLE &&
      allocateDescriptorSet(device, renderer->descriptorPool, displayPassTextureDescriptorSetLayout(displayPass),
                            &renderer->atlasSet) == VK_SUCCESS &&
      uploadAtlas(renderer->services, renderer->atlas.get(), renderer->atlasSet) &&
      batchUploadBufferEnsure(context->services->deviceContext, &renderer->batch, kUiInitialBatchBytes);
  if (!made) {
    destroyUiRenderer(context, renderer);
    return nullptr;
  }
  // recordUiRenderer compares the used length with the bytes it wants to draw, so at zero the
  // batch counts as empty until it is written.
  renderer->batch.usedLength = 0;
  refresh_telemetry(renderer);
  std::printf("[ui-renderer] ordered compositor glyphCapacity=%d vertexCapacity=%zu atlas=%dx%d\n",
              static_cast<int>(kUiGlyphCapacity), kUiVertexCapacity, kUiAtlasSide, kUiAtlasSide);
  return renderer;
}

// Accepts null, a half-built renderer and an offscreen one, testing the pipeline and pool handles
// before use. Vulkan requires that submitted work using the pipelines and the descriptor pool has
// finished before they are destroyed, so the caller must have seen to that.
void destroyUiRenderer(ApplicationContext* context, UiRenderer* renderer) {
  if (renderer == nullptr) return;
  // The renderer's own services come first; the context is a fallback for a renderer that has
  // none.
  const RendererDeviceServices* services =
      renderer->services != nullptr ? renderer->services : (context != nullptr ? context->services : nullptr);
  const VkDevice device = services != nullptr ? services->device : VK_NULL_HANDLE;
  if (device != VK_NULL_HANDLE) {
    batchUploadBufferDestroy(services->deviceContext, &renderer->batch);
    if (renderer->atlas != nullptr) releaseUiAtlasImage(device, renderer->atlas.get());
    if (renderer->screenPipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, renderer->screenPipeline, nullptr);
    if (renderer->worldPipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, renderer->worldPipeline, nullptr);
    // The set goes before its pool, because destroying a pool frees its sets and would leave this
    // handle invalid.
    releaseDescriptorSet(device, renderer->descriptorPool, &renderer->atlasSet);
    if (renderer->descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, renderer->descriptorPool, nullptr);
  } else if (renderer->atlas != nullptr) {
    releaseUiAtlasImage(VK_NULL_HANDLE, renderer->atlas.get());
  }
  // The CPU blocks go last, since the buffer, atlas and handles released above are all read
  // through the renderer.
  delete renderer;
}

// Kinds are 1 rectangle, 2 text, 3 image, 4 line, 5 text prewarm and 6 image prewarm, as
// uiRendererAppendCommand dispatches them. Both text ranges are checked for every kind, so a
// command that uses no text still needs ranges inside the frame's text; offset 0 with length 0
// passes.
bool uiRendererCommandIsValid(const ApplicationFrame& frame, const UiCommand& c) {
  if (c.kind < 1 || c.kind > 6) return false;
  if (!text_range_is_valid(frame, c.textOffset, c.textLength) ||
      !text_range_is_valid(frame, c.fontFamilyOffset, c.fontFamilyLength)) {
    return false;
  }
  const bool readsText = c.kind == 2 || c.kind == 3 || c.kind == 5 || c.kind == 6;
  if (readsText && frame.uiText.data == nullptr) return false;
  // For images the text is the locator by which the picture is found, so it cannot be empty.
  if ((c.kind == 3 || c.kind == 6) && c.textLength < 1) return false;
  if (c.kind == 3) {
    const float* r = c.imageRect;
    for (int i = 0; i < 4; ++i) {
      if (!std::isfinite(r[i])) return false;
    }
    // The image rectangle is left, top, right, bottom as fractions of the picture; 0, 0, 1, 1 is
    // the whole of it. Empty or mirrored rectangles are refused.
    if (!(r[0] >= 0.0f && r[0] < r[2] && r[2] <= 1.0f && r[1] >= 0.0f && r[1] < r[3] && r[3] <= 1.0f)) return false;
  }
  // Only a line must have a radius above 0 and up to 1024. Other kinds need just a finite one, and
  // an image with zero or less is drawn with square corners.
  if (c.kind == 4 && !in_range(c.radius, 0.0f, 1024.0f)) return false;
  if (!std::isfinite(c.opacity) || !std::isfinite(c.radius) || !std::isfinite(c.borderWidth)) return false;
  if (c.kind == 2 || c.kind == 5) {
    // The limits on weight and italic also keep later casts lossless: 1000 fits the 16-bit weight
    // and 1 the 8-bit italic flag that requireGlyph is given.
    if (!in_range(c.fontSize, 0.0f, 1024.0f) || !in_range(c.lineHeight, 0.0f, 4096.0f) ||
        !std::isfinite(c.letterSpacing) || std::fabs(c.letterSpacing) > 1024.0f || c.weight < 1 || c.weight > 1000 ||
        c.italic > 1 || c.alignment > 2 || c.lineLimit < 1 || c.overflowMode > 2) {
      return false;
    }
  }
  return true;
}

// One bad command rejects the whole snapshot. The views are checked before the loop, because the
// loop indexes the command data by the view's own count.
bool uiRendererValidateSnapshot(const ApplicationFrame* frame) {
  if (frame == nullptr) return false;
  if (!std::isfinite(frame->sceneOpacity) || frame->sceneOpacity < 0.0f || frame->sceneOpacity > 1.0f) return false;
  if (!view_is_valid(frame->uiCommands) || !view_is_valid(frame->uiText)) return false;
  for (std::int32_t i = 0; i < frame->uiCommands.count; ++i) {
    if (!uiRendererCommandIsValid(*frame, frame->uiCommands.data[i])) return false;
  }
  return true;
}

bool uiRendererFrameIsValid(const ApplicationFrame* frame) {
  if (!uiRendererValidateSnapshot(frame)) return false;
  const auto* batch = static_cast<const WorldUiBatch*>(frame->worldUiBatch);
  if (!worldUiBatchValid(batch)) return false;
  // Panels must have been made for this very frame, so the generations have to match. A missing or
  // empty batch has nothing to be stale and is exempt.
  return batch == nullptr || batch->panelCount == 0 || batch->generation == frame->generation;
}

// Brings the vertices, atlas and upload buffer in line with the frame. A snapshot rejected at this
// first test leaves the previous frame's vertices and counts untouched and still drawable, whereas
// a failure later on leaves zero counts and so nothing to draw.
bool syncUiRenderer(UiRenderer* renderer, const ApplicationFrame* frame) {
  if (renderer == nullptr || !uiRendererFrameIsValid(frame)) {
    std::fputs("[ui-renderer] rejected invalid render snapshot\n", stderr);
    return false;
  }
  const auto* worldBatch = static_cast<const WorldUiBatch*>(frame->worldUiBatch);
  // A batch without panels counts as generation 0, so a change in an empty batch's generation does
  // not force a rebuild.
  const std::uint64_t worldBatchGeneration =
      worldBatch != nullptr && worldBatch->panelCount > 0 ? worldBatch->generation : 0;
  // Commands and text are not compared, only these three values. Whoever changes the interface's
  // content must therefore also change uiGeneration, or the old vertices stay on screen.
  if (renderer->hasValidFrame && renderer->lastWorldBatchGeneration == worldBatchGeneration &&
      renderer->lastSceneOpacity == frame->sceneOpacity && renderer->lastUiGeneration == frame->uiGeneration) {
    ++renderer->telemetry.skipped;
    return true;
  }

  UiVertexArray& vertices = renderer->vertices;
  // Everything is cleared before the build, so that a failure part way through cannot leave counts
  // for vertices that were never uploaded, and the next sync cannot take the skip above. The
  // omitted totals are not reset here.
  vertices.count = 0;
  vertices.saturated = false;
  renderer->hasValidFrame = false;
  renderer->screenVertexCount = 0;
  renderer->worldPanelCount = 0;
  for (std::int32_t i = 0; i < frame->uiCommands.count; ++i) {
    const UiCommand& command = frame->uiCommands.data[i];
    // Commands are appended in frame order, and that order is the order of drawing. A false result
    // abandons the whole frame.
    if (!uiRendererAppendCommand(renderer, frame, command)) {
      print_rejected_command(static_cast<std::size_t>(i), command, vertices.count);
      return false;
    }
  }
  // Taken before the panels are added, so that the screen draw covers only the first part of the
  // shared buffer.
  const std::size_t screenVertices = vertices.count;
  // The world-space panels' vertices follow the screen layer's.
  if (!uiRendererAppendWorldPanels(renderer, worldBatch) || !send_to_device(renderer)) {
    // Panels may already have been counted when the upload failed, and that count would describe
    // vertices the buffer does not hold.
    renderer->worldPanelCount = 0;
    return false;
  }
  // Only now does the upload buffer hold what the counts describe.
  renderer->screenVertexCount = screenVertices;

  renderer->lastWorldBatchGeneration = worldBatchGeneration;
  renderer->lastUiGeneration = frame->uiGeneration;
  renderer->lastSceneOpacity = frame->sceneOpacity;
  renderer->hasValidFrame = true;
  ++renderer->telemetry.rebuilds;
  if (vertices.saturated) ++renderer->telemetry.saturatedFrames;
  refresh_telemetry(renderer);
  // Running out of vertices is reported but is no failure: the frame goes on with what fitted.
  if (vertices.saturated) {
    std::fprintf(stderr, "[ui-renderer] vertex capacity saturated vertices=%zu/%zu omittedQuads=%llu\n",
                 vertices.count, kUiVertexCapacity, static_cast<unsigned long long>(vertices.omittedQuads));
  }
  return true;
}

// Kinds 1 to 4 can add vertices. The two prewarm kinds are handed only the atlas, so they can fill
// it ahead of use but draw nothing.
bool uiRendererAppendCommand(UiRenderer* renderer, const ApplicationFrame* frame, const UiCommand& command) {
  const float opacity = frame->sceneOpacity;
  switch (command.kind) {
    case 1:
      return uiRendererAppendRectangleCommand(&renderer->vertices, renderer->atlas.get(), command, opacity);
    case 2:
      return uiRendererAppendTextCommand(renderer, frame, command, opacity);
    case 3:
      return uiRendererAppendImageCommand(renderer, frame, command, opacity);
    case 4:
      return uiRendererAppendLineCommand(&renderer->vertices, command, opacity);
    case 5:
      return uiRendererPrewarmTextCommand(renderer->atlas.get(), frame, command);
    case 6:
      return uiRendererPrewarmImageCommand(renderer->atlas.get(), frame, command);
    default:
      return false;
  }
}

// Lays the text out, or takes the layout from the cache, then adds one clipped quad per visible
// glyph. An empty box, or one too low for a single line, is a success that draws nothing; false is
// kept for bad ranges, failed layouts and refused quads.
bool uiRendererAppendTextCommand(UiRenderer* renderer, const ApplicationFrame* frame, const UiCommand& c,
                                 float opacity) {
  if (!text_range_is_valid(*frame, c.textOffset, c.textLength) || c.textLength > static_cast<std::uint32_t>(INT32_MAX)) {
    return false;
  }
  if (c.width <= 0 || c.height <= 0 || !(std::isfinite(c.lineHeight) && c.lineHeight > 0.0f)) return true;
  // The half pixel forgives rounding in the box height. At height 47 and line height 23.75, 47.5 /
  // 23.75 gives 2 lines, where 47 / 23.75 would give only 1.
  const float fitting = std::floor((static_cast<float>(c.height) + 0.5f) / c.lineHeight);
  if (!std::isfinite(fitting) || fitting <= 0.0f) return true;
  // A tiny line height can push the quotient past the 32-bit range, where a plain cast would be
  // undefined; this one stops at the limit.
  const std::int32_t linesThatFit = veva_varu::numeric::f32_to_i32_saturating(fitting);
  if (linesThatFit < 1) return true;
  // The smallest limit wins. A requested 5 lines in a box 40 high with line height 20 becomes 2,
  // as 40.5 / 20 rounds down to 2. A request of zero means as many as the scratch block holds.
  std::int32_t lineLimit = c.lineLimit > 0 ? static_cast<std::int32_t>(std::min<std::uint32_t>(c.lineLimit, 512u))
                                           : static_cast<std::int32_t>(kUiTextLineScratch);
  lineLimit = std::min({lineLimit, linesThatFit, static_cast<std::int32_t>(kUiTextLineScratch)});

  const char* text = frame->uiText.data + c.textOffset;
  const auto length = static_cast<std::int32_t>(c.textLength);
  const int weight = static_cast<int>(c.weight);
  const int italic = static_cast<int>(c.italic);
  // A text laid out before with the same values is drawn from the cache:
  // shaping is most of a text's cost.
  const UiTextLayoutKey key{text,         c.textLength,    c.width,  lineLimit, c.fontSize,
                            c.lineHeight, c.letterSpacing, c.weight, c.italic,  c.overflowMode};
  // Colour, opacity, position and alignment are left out of the key because they are applied after
  // the lookup. The box height counts only through lineLimit.
  UiTextLayoutView view;
  UiTextLayoutCache* cache = renderer->layoutCache.get();
  if (cache == nullptr || !cache->find(key, &view)) {
    UiShapedGlyph* glyphs = renderer->shapedGlyphs.get();
    UiTextLine* lines = renderer->lines.get();
    constexpr auto kGlyphs = static_cast<std::int32_t>(kUiShapedGlyphScratch);
    UiTextLayout layout;
    // The counts are checked before they are used as indices. At least one line is needed, since
    // the ellipsis step below addresses the last one.
    if (!uiTextLayoutUtf8(text, length, weight, italic, c.width, lineLimit, c.fontSize, c.lineHeight, c.letterSpacing,
                          glyphs, kGlyphs, lines, static_cast<std::int32_t>(kUiTextLineScratch), &layout) ||
        layout.lineCount < 1 || layout.lineCount > lineLimit || layout.glyphCount < 0 || layout.glyphCount > kGlyphs) {
      return false;
    }
    if (layout.overflowed != 0) {
      bool middleApplied = false;
      // Mode 2 puts the ellipsis in the middle, but only for a single line; when that does not
      // apply or fails, it falls back to an ellipsis at the end, as in mode 1. Mode 0 leaves the
      // text cut.
      if (c.overflowMode == 2 && layout.lineCount == 1 &&
          uiTextMiddleEllipsizeUtf8(text, length, weight, italic, c.width, glyphs, c.fontSize, c.letterSpacing,
                                    kGlyphs, &lines[0]) == 1) {
        // The middle ellipsis rewrites the line's glyphs, and the drawing loop stops at the
        // layout's count, so the two have to agree.
        layout.glyphCount = lines[0].glyphCount;
        middleApplied = true;
      }
      if (!middleApplied && c.overflowMode != 0) {
        uiTextApplyEndEllipsis(glyphs, kGlyphs, &lines[layout.lineCount - 1], &layout, weight, italic, c.fontSize,
                               c.letterSpacing, static_cast<float>(c.width));
      }
    }
    // On a miss the view points into the renderer's shared scratch blocks, so it holds only until
    // the next text is shaped there.
    view = UiTextLayoutView{glyphs, lines, layout};
    // Stored after the ellipsis was applied, so a hit needs no second pass.
    if (cache != nullptr) cache->store(key, view);
  }
  const UiShapedGlyph* glyphs = view.glyphs;
  const UiTextLine* lines = view.lines;
  const UiTextLayout& layout = view.layout;
  // Counted on cache hits too, so this is the number of truncated texts drawn, not of layouts
  // made.
  if (layout.truncated != 0) ++renderer->telemetry.truncatedTextRuns;

  float color[4];
  uiRendererUnpackColor(c.color, opacity * c.opacity, color);

  // Glyphs are rasterized at whole sizes, rounded up, so 13.2 and 14 ask the atlas for the same
  // size, while positions still come from the layout at 13.2. The clamp keeps the value within 16
  // bits.
  const float pixelSizeF = std::clamp(std::ceil(c.fontSize), 1.0f, 65535.0f);
  const auto pixelSize = static_cast<std::uint16_t>(veva_varu::numeric::f32_to_u32_saturating(pixelSizeF));
  UiAtlas* atlas = renderer->atlas.get();
  for (std::int32_t t = 0; t < layout.lineCount; ++t) {
    const UiTextLine& line = lines[t];
    float penX = uiTextAlignedLineOrigin(static_cast<int>(c.alignment), static_cast<float>(c.width), line.width);
    // For the third line, t is 2: with line height 20, y 100 and baseline 15 it sits at 155.
    const float baselineY = static_cast<float>(t) * c.lineHeight + static_cast<float>(c.y) + layout.baseline;
    // The line's end is held to the layout's glyph count, so a line record cannot lead the loop
    // past the laid-out glyphs.
    const std::int32_t end = std::min(line.firstGlyph + line.glyphCount, layout.glyphCount);
    for (std::int32_t i = line.firstGlyph; i < end; ++i) {
      const UiShapedGlyph& shaped = glyphs[i];
      const float spacing = i + 1 == end ? 0.0f : c.letterSpacing;
      const UiGlyph* glyph = requireGlyph(atlas, shaped.glyphId, shaped.faceIndex, pixelSize,
                                          static_cast<std::uint16_t>(c.weight), static_cast<std::uint8_t>(c.italic));
      // A glyph without a bitmap, such as a space, or one the atlas could not supply draws
      // nothing, but the pen still advances below, so the rest of the line keeps its place.
      if (glyph != nullptr && glyph->width != 0 && glyph->height != 0) {
        const float x = static_cast<float>(c.x) + penX + shaped.xOffset + static_cast<float>(glyph->left);
        // Screen y grows downwards while the glyph's offset and top are measured upwards, hence
        // the subtraction: baseline 155 with offset 0 and top 12 starts the quad at 143.
        const float y = baselineY - shaped.yOffset - static_cast<float>(glyph->top);
        const float u0 = static_cast<float>(glyph->atlasX) / kAtlasSideF;
        const float v0 = static_cast<float>(glyph->atlasY) / kAtlasSideF;
        const float u1 = static_cast<float>(glyph->atlasX + glyph->width) / kAtlasSideF;
        const float v1 = static_cast<float>(glyph->atlasY + glyph->height) / kAtlasSideF;
        if (!uiRendererAppendClippedQuad(&renderer->vertices, c, color, x, y, static_cast<float>(glyph->width),
                                         static_cast<float>(glyph->height), u0, v0, u1, v1)) {
          return false;
        }
      }
      penX += shaped.xAdvance + spacing;
    }
  }
  return true;
}

// Finds the picture in the atlas by its locator, creating it on first use, then draws a plain quad
// or, with a positive radius, a fan of triangles. The locator must be shorter than the name buffer
// to leave room for the terminator.
bool uiRendererAppendImageCommand(UiRenderer* renderer, const ApplicationFrame* frame, const UiCommand& c,
                                  float opacity) {
  if (c.textLength < 1 || c.textLength >= kUiImageNameBytes || !text_range_is_valid(*frame, c.textOffset, c.textLength) ||
      frame->uiText.data == nullptr) {
    return false;
  }
  char locator[kUiImageNameBytes];
  // The frame's text is one shared run addressed by offset and length, so the locator is copied
  // out to get its own terminator.
  std::memcpy(locator, frame->uiText.data + c.textOffset, c.textLength);
  locator[c.textLength] = '\0';
  UiAtlas* atlas = renderer->atlas.get();
  const UiImage* image = uiAtlasFindImage(atlas, locator, c.textLength);
  if (image != nullptr) {
    ++atlas->counters.imageHits;
  } else {
    ++atlas->counters.imageMisses;
    image = createUiImage(atlas, locator);
    // A picture that cannot be made is counted and left out; returning false would drop the entire
    // frame for it.
    if (image == nullptr) {
      ++atlas->counters.rejectedImages;
      return true;
    }
  }
  float color[4];
  uiRendererUnpackColor(c.color, opacity * c.opacity, color);
  const float w = static_cast<float>(image->width);
  const float h = static_cast<float>(image->height);
  // The fractions are scaled to the picture's place in the atlas. A picture 100 wide at atlas x
  // 512, with a rectangle from 0.25 to 0.75, spans texels 537 to 587.
  const float uMin = (static_cast<float>(image->atlasX) + c.imageRect[0] * w) / kAtlasSideF;
  const float vMin = (static_cast<float>(image->atlasY) + c.imageRect[1] * h) / kAtlasSideF;
  const float uMax = (static_cast<float>(image->atlasX) + c.imageRect[2] * w) / kAtlasSideF;
  const float vMax = (static_cast<float>(image->atlasY) + c.imageRect[3] * h) / kAtlasSideF;
  const float x = static_cast<float>(c.x);
  const float y = static_cast<float>(c.y);
  const float width = static_cast<float>(c.width);
  const float height = static_cast<float>(c.height);
  if (!(c.radius > 0.0f)) {
    return uiRendererAppendClippedQuad(&renderer->vertices, c, color, x, y, width, height, uMin, vMin, uMax, vMax);
  }

  UiVertexArray& vertices = renderer->vertices;
  // The fan is added whole or not at all, since the vertex lambda below writes without a bounds
  // check. An omitted fan counts one quad per boundary point.
  if (vertices.count >= kRoundedImageLimit) {
    vertices.omittedQuads += kUiRoundedBoundaryPoints;
    vertices.omittedVertices += kUiRoundedImageVertices;
    vertices.saturated = true;
    return true;
  }
  // The lambda divides by width and height, so sizes below one pixel are dropped here.
  if (width < 1.0f || height < 1.0f || c.clipWidth <= 0 || c.clipHeight <= 0) return true;
  const auto vertex = [&](float px, float py) {
    UiVertex& v = vertices.vertices[vertices.count++];
    v = UiVertex{};
    v.position[0] = px;
    v.position[1] = py;
    // Texture coordinates follow from where the point lies in the box, so the corners cut pieces
    // off the picture without distorting it. The box's centre gets the midpoint of uMin and uMax.
    v.texcoord[0] = (px - x) / width * (uMax - uMin) + uMin;
    v.texcoord[1] = (py - y) / height * (vMax - vMin) + vMin;
    std::memcpy(v.color, color, sizeof(v.color));
  };
  const float centreX = x + width * 0.5f;
  const float centreY = y + height * 0.5f;
  // Each step emits a separate triangle from the centre to a boundary point and the next one. The
  // modulo joins the last point to the first, which closes the outline.
  for (std::uint32_t i = 0; i < kUiRoundedBoundaryPoints; ++i) {
    float ax = 0.0f;
    float ay = 0.0f;
    float bx = 0.0f;
    float by = 0.0f;
    if (!uiRoundedImageBoundaryPoint(i, &ax, &ay, x, y, width, height, c.radius) ||
        !uiRoundedImageBoundaryPoint((i + 1) % kUiRoundedBoundaryPoints, &bx, &by, x, y, width, height, c.radius)) {
      return false;
    }
    vertex(centreX, centreY);
    vertex(ax, ay);
    vertex(bx, by);
  }
  return true;
}

// Writes two column-major 4x4 matrices: an identity, then a projection from pixels to clip space.
// At width 1920, x 0 maps to -1, 960 to 0 and 1920 to 1; y works alike, with 0 at the top as in
// Vulkan. Both sizes must be non-zero, which recordUiRenderer checks.
void uiRendererScreenPushBlock(float block[32], std::uint32_t width, std::uint32_t height) {
  std::fill(block, block + 32, 0.0f);
  block[0] = block[5] = block[10] = block[15] = 1.0f;
  float* p = block + 16;
  p[0] = 2.0f / veva_varu::numeric::u32_to_f32(width);
  p[5] = 2.0f / veva_varu::numeric::u32_to_f32(height);
  p[10] = -1.0f;
  p[12] = -1.0f;
  p[13] = -1.0f;
  p[15] = 1.0f;
}

// Draws the screen layer in a single call, and must be recorded inside a render pass compatible
// with the display pass. The stats are reset first, so each early return after that reports
// nothing drawn.
void recordUiRenderer(UiRecordStats* stats, VkCommandBuffer commandBuffer, UiRenderer* renderer,
                      VkPipelineLayout pipelineLayout, std::uint32_t width, std::uint32_t height) {
  if (stats == nullptr) return;
  *stats = UiRecordStats{};
  if (renderer == nullptr) return;
  const std::uint64_t count = renderer->screenVertexCount;
  // Set before the checks below, so a candidate with nothing drawn shows that there were vertices
  // but something needed for the draw was missing.
  stats->candidates = count != 0 ? 1 : 0;
  const BatchUploadBuffer& batch = renderer->batch;
  const std::uint64_t bytes = count * sizeof(UiVertex);
  // A used length above the needed bytes is normal, because the panels' vertices follow the
  // screen's. A shorter one would have the draw read past what was written.
  if (renderer->screenPipeline == VK_NULL_HANDLE || renderer->atlasSet == VK_NULL_HANDLE || count == 0 ||
      batch.buffer.buffer == VK_NULL_HANDLE || batch.buffer.memory == VK_NULL_HANDLE || batch.mapped == nullptr ||
      batch.usedLength < bytes || batch.usedLength > batch.capacity || commandBuffer == VK_NULL_HANDLE ||
      pipelineLayout == VK_NULL_HANDLE || width == 0 || height == 0) {
    return;
  }
  vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer->screenPipeline);
  const VkViewport viewport{0.0f, 0.0f, veva_varu::numeric::u32_to_f32(width), veva_varu::numeric::u32_to_f32(height),
                            0.0f, 1.0f};
  const VkRect2D scissor{{0, 0}, {width, height}};
  vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
  vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
  float block[32];
  uiRendererScreenPushBlock(block, width, height);
  vkCmdPushConstants(commandBuffer, pipelineLayout, VK_SHADER_STAGE_VERTEX_BIT, 0, kSpritePushConstantBytes, block);
  const VkDeviceSize offset = 0;
  // Offset zero is right because the screen's vertices lead the buffer.
  vkCmdBindVertexBuffers(commandBuffer, 0, 1, &batch.buffer.buffer, &offset);
  vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout, 0, 1, &renderer->atlasSet, 0,
                          nullptr);
  vkCmdDraw(commandBuffer, static_cast<std::uint32_t>(count), 1, 0, 0);
  stats->drawn = 1;
  stats->drawCalls = 1;
  stats->instances = 1;
  // Vertices are not shared between triangles, so 600 of them make 200.
  stats->triangles = count / 3;
}

// A null renderer gives zeroed figures. Otherwise this is a copy, and the atlas and vertex numbers
// in it date from the last refresh.
void getUiRendererTelemetry(const UiRenderer* renderer, UiRendererTelemetry* telemetry) {
  if (telemetry == nullptr) return;
  *telemetry = renderer != nullptr ? renderer->telemetry : UiRendererTelemetry{};
}

bool uiRendererUpdateHostScreenshotThumbnail(UiRenderer* renderer, const std::uint8_t* pixels, std::size_t bytes) {
  if (renderer == nullptr || renderer->atlas == nullptr ||
      !uiAtlasUpdateHostScreenshotThumbnail(renderer->atlas.get(), pixels, bytes)) {
    return false;
  }
  // The atlas pixels changed without a new uiGeneration, so the next sync would skip and never
  // upload them. Clearing the flag forces a rebuild.
  renderer->hasValidFrame = false;
  return true;
}

}  // namespace qorv_native
