#pragma once
// The interface's geometric primitives as quads: thick lines kept whole
// inside their clip rectangle, rectangles with optional rounded corners and
// an optional border, and the boundary of rounded images. Rounded corners
// are not tessellated: each distinct (radius, border) pair is rasterised
// once, 16 samples per texel, into an anti-aliased quarter-circle mask in
// the atlas, and every rounded rectangle draws its four corners as quads
// sampling that mask, mirrored per corner. Straight parts sample the
// atlas's white block. Main thread only.
#include <cstddef>
#include <cstdint>

namespace qorv_native {

struct UiAtlas;
struct UiCommand;
struct UiVertexArray;

inline constexpr std::size_t kUiRoundedPlanPieces = 8;
inline constexpr std::int32_t kUiMaskMaxRadius = 65'533;
inline constexpr std::uint32_t kUiRoundedBoundaryPoints = 64;

// One quad of a rectangle; corner index 0 top-left, 1 top-right, 2
// bottom-left, 3 bottom-right.
struct UiRoundedPiece {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  std::uint32_t isCorner = 0;
  std::uint32_t cornerIndex = 0;
};

// A rectangle's pieces (at most 7 are ever needed; asking for a ninth fails
// the plan), its radius and border in whole pixels, and whether any piece
// is a corner.
struct UiRoundedPlan {
  UiRoundedPiece pieces[kUiRoundedPlanPieces];
  std::uint64_t pieceCount = 0;
  std::int32_t radiusPixels = 0;
  std::int32_t borderPixels = 0;
  std::uint8_t usesCorners = 0;
};

// A thick line's quad: A + n, B + n, B - n, A - n for the clipped end points
// A and B and the half-thickness normal n.
struct UiLinePlan {
  float x[4] = {};
  float y[4] = {};
};

// The line from (x0, y0) to (x1, y1), clipped to the clip rectangle shrunk
// by half the thickness on every side so that the whole thick line stays
// inside it; square ends at the clipped end points. False when an input is
// not finite, the clip or thickness is not positive, the thickness does not
// fit the clip, or the line lies outside or degenerates.
bool uiLinePrimitivePlan(UiLinePlan* plan, float x0, float y0, float x1, float y1, float thickness, float clipX,
                         float clipY, float clipWidth, float clipHeight);

// The pieces of a rectangle: radius and border clamped to half the shorter
// side. No border: filled (one piece below radius 1). A border with radius
// below 1: four square strips. A border narrower than the radius: four
// edges and four ring corners. A border at least the radius: the whole
// rounded rectangle filled (border 0). An empty rectangle is an empty
// plan. False only for input that is not finite (or a missing plan).
bool uiRoundedPrimitivePlan(UiRoundedPlan* plan, float x, float y, float width, float height, float radius,
                            float border);
bool appendFilledPlan(UiRoundedPlan* plan, float x, float y, float width, float height, float radius);
bool appendSquareBorderPlan(UiRoundedPlan* plan, float x, float y, float width, float height, float border);
bool appendRoundedBorderPlan(UiRoundedPlan* plan, float x, float y, float width, float height, float radius,
                             float border);

// Writes the top-left quarter mask of `radius` x `radius` texels (rows
// `stride` bytes apart) as white with coverage in alpha: the circle's centre
// is the mask's bottom-right corner; with a border only the ring of that
// width counts. False for a null destination, radius below 1, a stride below
// 4 x radius, or a border outside 0..radius.
bool uiRoundedRasterizeTopLeftCorner(std::uint8_t* destination, std::size_t stride, std::int32_t radius,
                                     std::int32_t border);

// Point `index` (0..63) of a rounded image's outline, 16 per corner from the
// start of each quarter arc, clockwise (y down) from the left end of the
// top-left arc. False for an index past 63, a missing output, bounds that
// are not finite or not positive, or a radius that is not positive and
// finite.
bool uiRoundedImageBoundaryPoint(std::uint32_t index, float* outX, float* outY, float x, float y, float width,
                                 float height, float radius);

// A line command (end points in x, y and width, height; thickness in
// radius): one quad sampling the white point, or nothing when the plan
// fails. Always true.
bool uiRendererAppendLineCommand(UiVertexArray* vertices, const UiCommand& command, float opacity);

// A rectangle command: flat pieces and mask-sampling corners. A (radius,
// border) pair without a mask gets one (counted as a miss) while fewer than
// 64 exist; when none can be made (counted as rejected) the rectangle is
// drawn with square corners. False only for input that is not finite.
bool uiRendererAppendRectangleCommand(UiVertexArray* vertices, UiAtlas* atlas, const UiCommand& command,
                                      float opacity);

}  // namespace qorv_native
