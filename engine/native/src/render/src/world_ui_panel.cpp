// World-space interface panels: the checks of the logic's record and of the
// staged batch, the panel model matrix, the append into the interface
// renderer's vertex array and the recording inside the primary pass.
#include "qorv_native/world_ui_panel.h"

#include <cmath>
#include <cstdint>

#include "qorv_native/camera.h"
#include "qorv_native/sprite_shader_pipeline_config.h"
#include "qorv_native/ui_renderer.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

namespace r = qorv_entry_abi::records;
namespace kind = r::paint_kind;

// Both bounds are inclusive.
bool finite_in(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

// Compares the squared length, which saves a root; near 1 the tolerance of 0.0001 on the square is
// about 0.00005 on the length. A NaN component fails the comparison.
bool unit_length(const float v[3]) {
  return std::fabs(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - 1.0f) < 0.0001f;
}

// An embedded list: within its capacity, complete, and with storage of the
// given alignment when it has room.
bool list_valid(const r::EmbeddedList& list, std::uint32_t capacity, std::uintptr_t alignment) {
  // The count must equal the required number, so a list that could not hold all its entries is
  // refused instead of being drawn in part.
  if (list.capacity > capacity || list.count != list.required || list.count > list.capacity) return false;
  // With no capacity the count is already known to be zero, so a null data pointer is acceptable.
  if (list.capacity == 0) return true;
  return list.data != nullptr && reinterpret_cast<std::uintptr_t>(list.data) % alignment == 0;
}

// Column-major 4 x 4 product a x b.
void multiply(const float a[16], const float b[16], float out[16]) {
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0.0f;
      // An element is addressed as column * 4 + row, so this pairs a row of a with a column of b.
      // The output must not alias an input, since it is written while both are still being read.
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
      out[column * 4 + row] = sum;
    }
  }
}

}  // namespace

// Accepts a panel whose matrix can be built without dividing by zero or producing a skewed plane:
// bounded sizes, a canvas of 32 to 1,024 pixels a side, and right and up axes that are unit length
// and perpendicular. Identity 0 is refused.
bool worldUiPanelValid(const r::WorldUiPanelRecord* panel) {
  if (panel == nullptr || panel->identity == 0) return false;
  if (!finite_in(panel->worldWidth, 0.01f, 64.0f) || !finite_in(panel->worldHeight, 0.01f, 64.0f)) return false;
  if (panel->canvasWidth < 32 || panel->canvasWidth > 1024 || panel->canvasHeight < 32 ||
      panel->canvasHeight > 1024) {
    return false;
  }
  for (int axis = 0; axis < 3; ++axis) {
    if (!std::isfinite(panel->position[axis]) || std::fabs(panel->position[axis]) > 1'000'000.0f) return false;
    if (!std::isfinite(panel->right[axis]) || !std::isfinite(panel->up[axis])) return false;
  }
  if (!unit_length(panel->right) || !unit_length(panel->up)) return false;
  const float* a = panel->right;
  const float* b = panel->up;
  // For unit vectors this is the cosine of the angle between them, so it must be nearly zero.
  return std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) < 0.0001f;
}

// Checks the lengths against the record's fixed byte limits, the numbers against finite ranges and
// the small codes against their highest value. The family may not be empty, though the text may.
bool textValid(const r::TextRecord* t) {
  if (t == nullptr) return false;
  return t->textLength <= r::kTextBytes && t->familyLength >= 1 && t->familyLength <= r::kFamilyBytes &&
         std::isfinite(t->fontSize) && t->fontSize > 0.0f && t->fontSize <= 1024.0f &&
         std::isfinite(t->lineHeight) && t->lineHeight > 0.0f && t->lineHeight <= 4096.0f &&
         std::isfinite(t->letterSpacing) && std::fabs(t->letterSpacing) <= 1024.0f && t->weight >= 1 &&
         t->weight <= 1000 && t->italic <= 1 && t->alignment <= 2 && t->lineLimit != 0 && t->overflow < 3 &&
         t->zero == 0;
}

bool paintValid(const r::PaintCommandRecord* p, std::uint32_t textCount) {
  if (p == nullptr || p->identity == 0) return false;
  if (!finite_in(p->opacity, 0.0f, 1.0f)) return false;
  if (!std::isfinite(p->radius) || p->radius < 0.0f || !std::isfinite(p->borderWidth) || p->borderWidth < 0.0f) {
    return false;
  }
  if (p->clip[2] < 0 || p->clip[3] < 0) return false;
  // A line leaves before the rectangle's size test, so rect[2] and rect[3] may be negative for it;
  // it needs a radius above zero, where other kinds accept zero.
  if (p->kind == kind::kLine) return p->radius > 0.0f && p->radius <= 1024.0f;
  if (p->rect[2] < 0 || p->rect[3] < 0) return false;
  switch (p->kind) {
    case kind::kRectangle:
      return true;
    case kind::kText:
    case kind::kTextPrewarm:
      // This bound is what lets worldUiFrameValid index its textUsed array by reference.
      return p->reference < textCount;
    default:  // images have no place on a panel
      return false;
  }
}

// Checks from the outside in: the header, then the three lists, and only then their elements,
// because the data pointers may not be read before list_valid has accepted them. The expected
// generation ties the record to the frame the caller is working on.
bool worldUiFrameValid(const r::WorldUiRecordV1* record, std::uint64_t expectedGeneration, bool hasCamera) {
  if (record == nullptr || record->version != 1 || record->size != sizeof(r::WorldUiRecordV1) ||
      record->generation != expectedGeneration) {
    return false;
  }
  const std::uint32_t panelCount = record->panels.count;
  if (panelCount > 0 && !hasCamera) return false;
  if (!list_valid(record->panels, kWorldUiPanelCapacity, 8) || !list_valid(record->paints, kWorldUiPaintCapacity, 8) ||
      !list_valid(record->texts, kWorldUiTextCapacity, 4)) {
    return false;
  }
  const auto* panels = static_cast<const r::WorldUiPanelRecord*>(record->panels.data);
  const auto* paints = static_cast<const r::PaintCommandRecord*>(record->paints.data);
  const auto* texts = static_cast<const r::TextRecord*>(record->texts.data);
  const std::uint32_t paintCount = record->paints.count;
  const std::uint32_t textCount = record->texts.count;

  std::uint32_t paintsSoFar = 0;
  for (std::uint32_t i = 0; i < panelCount; ++i) {
    const r::WorldUiPanelRecord& panel = panels[i];
    // The panels must divide the paints into consecutive runs without gaps or overlaps. Panels
    // with 3 and 2 commands have to start at 0 and 3, and the paint count must be 5. As
    // paintsSoFar never exceeds paintCount, the unsigned subtraction cannot wrap.
    if (!worldUiPanelValid(&panel) || panel.firstCommand != paintsSoFar ||
        panel.commandCount > paintCount - paintsSoFar) {
      return false;
    }
    for (std::uint32_t k = 0; k < i; ++k) {
      if (panels[k].identity == panel.identity) return false;
    }
    paintsSoFar += panel.commandCount;
  }
  if (textCount > 0 && panelCount == 0) return false;
  // Paints left over after the last panel are refused, which also rejects paints sent without any
  // panel.
  if (paintsSoFar != paintCount) return false;
  for (std::uint32_t i = 0; i < textCount; ++i) {
    if (!textValid(&texts[i])) return false;
  }

  // Each text belongs to exactly one text paint; paint identities are
  // unique. Both lists are small (32 and 192).
  bool textUsed[kWorldUiTextCapacity] = {};
  std::uint32_t textPaints = 0;
  for (std::uint32_t i = 0; i < paintCount; ++i) {
    const r::PaintCommandRecord& paint = paints[i];
    if (!paintValid(&paint, textCount)) return false;
    if (paint.kind == kind::kText || paint.kind == kind::kTextPrewarm) {
      if (textUsed[paint.reference]) return false;
      textUsed[paint.reference] = true;
      ++textPaints;
    }
    for (std::uint32_t k = 0; k < i; ++k) {
      if (paints[k].identity == paint.identity) return false;
    }
  }
  // No reference occurs twice, so equal counts mean that each text was used.
  return textPaints == textCount;
}

// A null batch is valid and means there are no panels to draw.
bool worldUiBatchValid(const WorldUiBatch* batch) {
  if (batch == nullptr) return true;
  if (batch->panelCount > kWorldUiPanelCapacity) return false;
  const ApplicationFrame& snapshot = batch->snapshot;
  // The snapshot must refer to this batch's own command and text storage, with the full capacities
  // and the same generation, so the commands checked below through batch->commands are those the
  // snapshot describes.
  if (snapshot.uiCommands.data != batch->commands || snapshot.uiText.data != batch->text ||
      snapshot.uiCommands.capacity != static_cast<std::int32_t>(kWorldUiBatchCommands) ||
      snapshot.uiText.capacity != static_cast<std::int32_t>(kWorldUiBatchTextBytes) ||
      snapshot.generation != batch->generation || snapshot.uiGeneration != batch->generation) {
    return false;
  }
  if (!uiRendererValidateSnapshot(&snapshot)) return false;
  const auto commandCount = static_cast<std::uint32_t>(snapshot.uiCommands.count);
  // Without panels no command could belong to anything, so there may be none.
  if (batch->panelCount == 0) return commandCount == 0;

  std::uint32_t commandsSoFar = 0;
  for (std::uint32_t i = 0; i < batch->panelCount; ++i) {
    const r::WorldUiPanelRecord& panel = batch->panels[i];
    // The same consecutive-run rule as for the paints in worldUiFrameValid, here applied to the
    // staged commands.
    if (!worldUiPanelValid(&panel) || panel.firstCommand != commandsSoFar ||
        panel.commandCount > commandCount - commandsSoFar) {
      return false;
    }
    for (std::uint32_t k = 0; k < i; ++k) {
      if (batch->panels[k].identity == panel.identity) return false;
    }
    for (std::uint32_t c = panel.firstCommand; c < panel.firstCommand + panel.commandCount; ++c) {
      const UiCommand& command = batch->commands[c];
      if (command.kind != 1 && command.kind != 2 && command.kind != 4 && command.kind != 5) return false;
      // Negative values are ruled out first, so the next test can subtract instead of add. On a
      // canvas 256 wide, a clipX of 200 allows a clipWidth of up to 56.
      if (command.clipX < 0 || command.clipY < 0 || command.clipWidth < 0 || command.clipHeight < 0) return false;
      // Canvas sides are at most 1,024, so the sums cannot overflow once the
      // clip lies within them piecewise.
      if (command.clipX > panel.canvasWidth || command.clipWidth > panel.canvasWidth - command.clipX ||
          command.clipY > panel.canvasHeight || command.clipHeight > panel.canvasHeight - command.clipY) {
        return false;
      }
    }
    commandsSoFar += panel.commandCount;
  }
  return commandsSoFar == commandCount;
}

// Builds a column-major matrix from canvas pixels, with the origin at the top left and y
// downwards, to world space. A panel 2 units wide with 200 canvas pixels has 0.01 units per pixel,
// so pixel x 100 falls on the panel's centre line. On failure the model is left unwritten.
bool worldUiPanelModel(const r::WorldUiPanelRecord* panel, float model[16]) {
  if (model == nullptr || !worldUiPanelValid(panel)) return false;
  const float* R = panel->right;
  const float* U = panel->up;
  const float* P = panel->position;
  const float W = panel->worldWidth;
  const float H = panel->worldHeight;
  const float perPixelX = W / static_cast<float>(panel->canvasWidth);
  const float perPixelY = H / static_cast<float>(panel->canvasHeight);
  // The cross product of right and up; as those are perpendicular unit vectors, it needs no
  // normalising.
  const float normal[3] = {R[1] * U[2] - R[2] * U[1], R[2] * U[0] - R[0] * U[2], R[0] * U[1] - R[1] * U[0]};
  for (int axis = 0; axis < 3; ++axis) {
    model[0 + axis] = R[axis] * perPixelX;
    // Negated because canvas y grows downwards while the up axis points upwards.
    model[4 + axis] = -U[axis] * perPixelY;
    model[8 + axis] = normal[axis];
    // The position is the panel's centre; half a width to the left and half a height up gives the
    // corner where pixel (0, 0) lies.
    model[12 + axis] = P[axis] - R[axis] * W / 2.0f + U[axis] * H / 2.0f;
  }
  model[3] = 0.0f;
  model[7] = 0.0f;
  model[11] = 0.0f;
  model[15] = 1.0f;
  return true;
}

bool uiRendererAppendWorldPanels(UiRenderer* renderer, const WorldUiBatch* batch) {
  if (renderer == nullptr) return false;
  // Cleared before any check, so a null or refused batch leaves no panels from an earlier frame to
  // be recorded.
  renderer->worldPanelCount = 0;
  if (batch == nullptr) return true;
  // Validation also bounds panelCount and the command ranges that index the arrays below.
  if (!worldUiBatchValid(batch)) return false;
  UiVertexArray& vertices = renderer->vertices;
  for (std::uint32_t i = 0; i < batch->panelCount; ++i) {
    const r::WorldUiPanelRecord& panel = batch->panels[i];
    UiWorldPanelDraw& draw = renderer->worldPanels[i];
    // The panels share the renderer's vertex array with whatever was appended before, so each
    // remembers where its own run begins.
    const std::size_t first = vertices.count;
    if (!worldUiPanelModel(&panel, draw.model)) return false;
    for (std::uint32_t c = panel.firstCommand; c < panel.firstCommand + panel.commandCount; ++c) {
      if (!uiRendererAppendCommand(renderer, &batch->snapshot, batch->commands[c])) return false;
    }
    // Both fit in 32 bits: the vertex array holds 87,378 vertices.
    draw.firstVertex = static_cast<std::uint32_t>(first);
    draw.vertexCount = static_cast<std::uint32_t>(vertices.count - first);
    // Kept beside the matrix for the facing test at recording time.
    for (int axis = 0; axis < 3; ++axis) {
      draw.position[axis] = panel.position[axis];
      draw.normal[axis] = draw.model[8 + axis];
    }
    // Counted only once the entry is complete, so a failure part-way leaves the earlier panels
    // recorded and the unfinished one out.
    ++renderer->worldPanelCount;
  }
  return true;
}

bool worldUiPanelFacesCamera(const UiWorldPanelDraw& panel, const float eye[3]) {
  // A panel without vertices is reported as not facing, which makes the recorder count it as
  // culled and skip an empty draw.
  if (panel.vertexCount == 0) return false;
  const float toEye[3] = {eye[0] - panel.position[0], eye[1] - panel.position[1], eye[2] - panel.position[2]};
  // Positive when the eye is on the side the normal points to. For a panel at the origin with
  // normal (0, 0, 1), an eye at z 5 gives 5 and one at z -5 gives -5; edge-on gives 0 and is not
  // drawn.
  return toEye[0] * panel.normal[0] + toEye[1] * panel.normal[1] + toEye[2] * panel.normal[2] > 0.0f;
}

void recordWorldUiRenderer(UiRecordStats* stats, VkCommandBuffer commandBuffer, UiRenderer* renderer,
                           VkPipelineLayout pipelineLayout, std::uint32_t width, std::uint32_t height,
                           const NativeCamera* camera) {
  if (stats == nullptr) return;
  *stats = UiRecordStats{};
  if (renderer == nullptr || camera == nullptr || renderer->worldPanelCount == 0) return;
  // Set before the readiness test, so candidates with neither drawn nor culled panels show that
  // recording stopped there.
  stats->candidates = renderer->worldPanelCount;
  const BatchUploadBuffer& batch = renderer->batch;
  const std::uint64_t total = renderer->vertices.count;
  // The vertices must already have been uploaded: the used length has to cover the whole vertex
  // array, since panels draw from offsets anywhere within it.
  if (renderer->worldPipeline == VK_NULL_HANDLE || renderer->atlasSet == VK_NULL_HANDLE || total == 0 ||
      batch.buffer.buffer == VK_NULL_HANDLE || batch.buffer.memory == VK_NULL_HANDLE || batch.mapped == nullptr ||
      batch.usedLength < total * sizeof(UiVertex) || batch.usedLength > batch.capacity ||
      commandBuffer == VK_NULL_HANDLE || pipelineLayout == VK_NULL_HANDLE || width == 0 || height == 0) {
    return;
  }
  vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer->worldPipeline);
  const VkViewport viewport{0.0f, 0.0f, veva_varu::numeric::u32_to_f32(width), veva_varu::numeric::u32_to_f32(height),
                            0.0f, 1.0f};
  const VkRect2D scissor{{0, 0}, {width, height}};
  vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
  vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
  const VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(commandBuffer, 0, 1, &batch.buffer.buffer, &offset);
  vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout, 0, 1, &renderer->atlasSet, 0,
                          nullptr);
  // The pipelines' push block carries the view and projection as one
  // product after the model matrix.
  float block[32];
  // The product is the same for all panels, so it is computed once into floats 16 to 31; the loop
  // replaces only the model in floats 0 to 15.
  multiply(camera->projection, camera->view, block + 16);
  for (std::uint32_t i = 0; i < renderer->worldPanelCount; ++i) {
    const UiWorldPanelDraw& panel = renderer->worldPanels[i];
    if (!worldUiPanelFacesCamera(panel, camera->eye)) {
      ++stats->culled;
      continue;
    }
    for (int k = 0; k < 16; ++k) block[k] = panel.model[k];
    vkCmdPushConstants(commandBuffer, pipelineLayout, VK_SHADER_STAGE_VERTEX_BIT, 0, kSpritePushConstantBytes, block);
    // The first vertex selects the panel's run in the shared buffer, which is why one bind at
    // offset 0 serves the whole loop.
    vkCmdDraw(commandBuffer, panel.vertexCount, 1, panel.firstVertex, 0);
    ++stats->drawn;
    ++stats->drawCalls;
    ++stats->instances;
    stats->triangles += panel.vertexCount / 3;
  }
}

}  // namespace qorv_native
