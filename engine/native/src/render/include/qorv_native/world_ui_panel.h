#pragma once
// World-space interface panels: up to four flat canvases placed in the 3D
// world, each painted with ordinary interface commands. The logic's world
// interface record is checked before the presentation capture stages it into
// a batch of native commands; the batch is checked again where it is read.
// A panel's model matrix maps its canvas pixels onto its rectangle in the
// world; the interface renderer appends the panels' triangles after the
// screen layer's, and the primary pass draws each panel the camera faces
// with the depth-tested world pipeline (a panel seen from behind is culled).
// Nothing here prints. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_entry_abi/presentation_records.h"
#include "qorv_native/application_frame.h"

namespace qorv_native {

struct NativeCamera;
struct UiRecordStats;
struct UiRenderer;
struct UiWorldPanelDraw;

inline constexpr std::uint32_t kWorldUiPanelCapacity = 4;
inline constexpr std::uint32_t kWorldUiPaintCapacity = 192;
inline constexpr std::uint32_t kWorldUiTextCapacity = 32;
// Each text paint names its own text, so 32 texts of 512 bytes with their
// 64-byte families always fit.
inline constexpr std::uint32_t kWorldUiBatchCommands = 192;
inline constexpr std::uint32_t kWorldUiBatchTextBytes = 18'432;

// A staged batch of world panels: the panel records as the logic wrote them
// and their paint translated into native commands, read through `snapshot`,
// whose command and text views point into this batch.
struct WorldUiBatch {
  std::uint64_t generation = 0;
  std::uint32_t panelCount = 0;
  qorv_entry_abi::records::WorldUiPanelRecord panels[kWorldUiPanelCapacity];
  ApplicationFrame snapshot;
  UiCommand commands[kWorldUiBatchCommands];
  char text[kWorldUiBatchTextBytes];
};

// One panel: a non-zero identity, a world size of 0.01 to 64 units per
// axis, a canvas of 32 to 1,024 pixels per axis, a finite position within
// ±1,000,000, and unit right and up axes at right angles (within 0.0001).
bool worldUiPanelValid(const qorv_entry_abi::records::WorldUiPanelRecord* panel);
// One text record of a panel's paint.
bool textValid(const qorv_entry_abi::records::TextRecord* text);
// One paint command of a panel: rectangles, lines and texts only.
bool paintValid(const qorv_entry_abi::records::PaintCommandRecord* paint, std::uint32_t textCount);
// The logic's world interface record: its header and generation, panels
// only with a camera, its three lists, each panel and its run of paint
// commands, every text used by exactly one text paint, unique identities.
bool worldUiFrameValid(const qorv_entry_abi::records::WorldUiRecordV1* record, std::uint64_t expectedGeneration,
                       bool hasCamera);

// The interface checks of a frame (scene opacity, the command and text
// views, every command's rules), without its world batch.
bool uiRendererValidateSnapshot(const ApplicationFrame* snapshot);
// A staged batch: null is valid; otherwise its snapshot is its own, each
// panel valid with its run of commands, whose kinds a panel may draw and
// whose clips lie inside its canvas.
bool worldUiBatchValid(const WorldUiBatch* batch);

// The column-major matrix that maps canvas pixel (x, y) to
// P - R W/2 + U H/2 + R x W/cw - U y H/ch; column 2 is the panel's normal
// R x U. False for a null output or an invalid panel.
bool worldUiPanelModel(const qorv_entry_abi::records::WorldUiPanelRecord* panel, float model[16]);

// Appends the batch's panels after the screen layer's vertices and keeps
// one draw record per panel. True for a null batch or one without panels;
// false for an invalid batch or a command its handler refuses.
bool uiRendererAppendWorldPanels(UiRenderer* renderer, const WorldUiBatch* batch);

// Whether a camera at `eye` sees the panel's front: the panel has vertices
// and the eye lies strictly in front of its plane.
bool worldUiPanelFacesCamera(const UiWorldPanelDraw& panel, const float eye[3]);

// Records the panels inside the primary pass: the world pipeline bound
// once, one draw per panel the camera faces, the others counted as culled.
void recordWorldUiRenderer(UiRecordStats* stats, VkCommandBuffer commandBuffer, UiRenderer* renderer,
                           VkPipelineLayout pipelineLayout, std::uint32_t width, std::uint32_t height,
                           const NativeCamera* camera);

}  // namespace qorv_native
