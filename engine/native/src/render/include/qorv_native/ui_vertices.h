#pragma once
// The interface's vertex array: the 48-byte vertex the sprite pipelines
// read, a fixed-capacity array of them, and the clipped quad every
// interface primitive is drawn with. Capacities never grow: a quad that
// does not fit is dropped and counted, and the array is flagged saturated.
// Main thread only.
#include <cstddef>
#include <cstdint>

namespace qorv_native {

struct UiCommand;

// Screen layer and world panels together: 14,563 quads of 6 vertices.
inline constexpr std::size_t kUiVertexCapacity = 87'378;

// Position (z always 0; pixels of the target or panel canvas), atlas
// texture coordinate (texel / 2048), 12 unread bytes, straight RGBA colour.
struct UiVertex {
  float position[3] = {};
  float texcoord[2] = {};
  float unused[3] = {};
  float color[4] = {};
};
static_assert(sizeof(UiVertex) == 48);

// The array and its overflow accounting. `vertices` holds `capacity`
// entries and is owned by the caller.
struct UiVertexArray {
  UiVertex* vertices = nullptr;
  std::size_t count = 0;
  std::size_t capacity = 0;
  bool saturated = false;
  std::uint64_t omittedQuads = 0;
  std::uint64_t omittedVertices = 0;
};

// Whether `vertexCount` more vertices fit; when not, counts `quads` omitted
// quads and their vertices and flags the array.
bool uiVertexArrayReserve(UiVertexArray* array, std::size_t vertexCount, std::uint64_t quads);

// 0xRRGGBBAA to straight RGBA in 0..1; alpha is scaled by `opacity` (the
// frame's scene opacity times the command's own).
void uiRendererUnpackColor(std::uint32_t packed, float opacity, float out[4]);

// Appends the quad (x, y, width, height) with texture coordinates from
// (uMin, vMin) to (uMax, vMax), cut to the command's clip rectangle with the
// coordinates interpolated to the cut edges; six vertices top-left,
// top-right, bottom-right, top-left, bottom-right, bottom-left. Nothing for
// an empty quad, an empty clip or no overlap. False only when one of the
// eight numbers is not finite.
bool uiRendererAppendClippedQuad(UiVertexArray* array, const UiCommand& command, const float color[4], float x,
                                 float y, float width, float height, float uMin, float vMin, float uMax, float vMax);

}  // namespace qorv_native
