/*
 * Turns interface rectangles into triangles in a fixed-capacity vertex array. A quad is checked
 * for finite numbers, cut to the command's clip rectangle, given texture coordinates that match
 * the cut, and only then asks the array for room. When the array cannot take it, the quad is
 * dropped and counted in the array's omitted totals, so a full array does not show as a failure to
 * the caller.
 */
#include "qorv_native/ui_vertices.h"

#include <algorithm>
#include <cmath>

#include "qorv_native/application_frame.h"

namespace qorv_native {

// Testing count against capacity first keeps the unsigned subtraction from wrapping. The function
// only checks room and leaves count alone; the caller advances it while writing.
bool uiVertexArrayReserve(UiVertexArray* array, std::size_t vertexCount, std::uint64_t quads) {
  if (array->vertices != nullptr && array->count <= array->capacity && vertexCount <= array->capacity - array->count) {
    return true;
  }
  array->omittedQuads += quads;
  array->omittedVertices += vertexCount;
  array->saturated = true;
  return false;
}

// Red sits in the top byte and alpha in the lowest: 0xFF000080 at opacity 0.5 gives 1, 0, 0 and
// about 0.25. Opacity scales alpha only.
void uiRendererUnpackColor(std::uint32_t packed, float opacity, float out[4]) {
  out[0] = static_cast<float>((packed >> 24) & 0xFFu) / 255.0f;
  out[1] = static_cast<float>((packed >> 16) & 0xFFu) / 255.0f;
  out[2] = static_cast<float>((packed >> 8) & 0xFFu) / 255.0f;
  out[3] = static_cast<float>(packed & 0xFFu) / 255.0f * opacity;
}

bool uiRendererAppendClippedQuad(UiVertexArray* array, const UiCommand& command, const float color[4], float x,
                                 float y, float width, float height, float uMin, float vMin, float uMax, float vMax) {
  for (const float v : {x, y, width, height, uMin, vMin, uMax, vMax}) {
    if (!std::isfinite(v)) return false;
  }
  // An empty quad or clip is a success with nothing to draw; only non-finite input returns false.
  if (width <= 0.0f || height <= 0.0f || command.clipWidth <= 0 || command.clipHeight <= 0) return true;
  const float clipX = static_cast<float>(command.clipX);
  const float clipY = static_cast<float>(command.clipY);
  const float loX = std::max(x, clipX);
  const float loY = std::max(y, clipY);
  const float hiX = std::min(x + width, clipX + static_cast<float>(command.clipWidth));
  const float hiY = std::min(y + height, clipY + static_cast<float>(command.clipHeight));
  if (!(hiX > loX) || !(hiY > loY)) return true;
  if (!uiVertexArrayReserve(array, 6, 1)) return true;
  const float du = uMax - uMin;
  const float dv = vMax - vMin;
  // The cut edges move the texture coordinates in proportion. With x 10, width 20 and a clip
  // starting at 15, u0 lies 5/20, a quarter of the way from uMin to uMax.
  const float u0 = (loX - x) / width * du + uMin;
  const float v0 = (loY - y) / height * dv + vMin;
  const float u1 = (hiX - x) / width * du + uMin;
  const float v1 = (hiY - y) / height * dv + vMin;
  const float corners[6][4] = {{loX, loY, u0, v0}, {hiX, loY, u1, v0}, {hiX, hiY, u1, v1},
                               {loX, loY, u0, v0}, {hiX, hiY, u1, v1}, {loX, hiY, u0, v1}};
  for (const auto& c : corners) {
    UiVertex& v = array->vertices[array->count++];
    v = UiVertex{{c[0], c[1], 0.0f}, {c[2], c[3]}, {}, {color[0], color[1], color[2], color[3]}};
  }
  return true;
}

}  // namespace qorv_native
