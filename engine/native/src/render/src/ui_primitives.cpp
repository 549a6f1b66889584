/*
 * Turns line and rectangle commands into UI vertices. Geometry is planned first, without touching
 * vertices or atlas: a line becomes one clipped quad, a rectangle a short list of flat pieces and
 * corner squares. The append functions then unpack the colour and emit the pieces, taking flat
 * ones from the atlas's white block and corners from coverage masks. A mask is rasterized into the
 * atlas on first use and marked dirty, so the atlas has to be uploaded before the vertices that
 * use it are drawn.
 */
#include "qorv_native/ui_primitives.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

#include "qorv_native/application_frame.h"
#include "qorv_native/ui_atlas.h"
#include "qorv_native/ui_vertices.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

// Direction components and line lengths up to this size count as zero, which keeps the divisions
// by them out of reach.
constexpr float kParallel = 0.000001f;

bool finite(std::initializer_list<float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

bool push_piece(UiRoundedPlan* plan, float x, float y, float width, float height, bool corner = false,
                std::uint32_t cornerIndex = 0) {
  // Returns false when the plan is full; pieces already added stay in it.
  if (plan->pieceCount >= kUiRoundedPlanPieces) return false;
  plan->pieces[plan->pieceCount++] = UiRoundedPiece{x, y, width, height, corner ? 1u : 0u, cornerIndex};
  return true;
}

// Corner indices run top left, top right, bottom left, bottom right. Odd means right and 2 or more
// means bottom, which the rectangle command uses to mirror the mask.
bool push_corners(UiRoundedPlan* plan, float x, float y, float width, float height, float r) {
  plan->usesCorners = 1;
  return push_piece(plan, x, y, r, r, true, 0) && push_piece(plan, x + width - r, y, r, r, true, 1) &&
         push_piece(plan, x, y + height - r, r, r, true, 2) &&
         push_piece(plan, x + width - r, y + height - r, r, r, true, 3);
}

// Liang-Barsky against one edge: p the direction's component towards the
// outside, q the distance of the start from the edge (inside when q >= 0).
bool clip_edge(float p, float q, float* t0, float* t1) {
  // A line parallel to the edge does not cross it, so the start point alone decides.
  if (std::fabs(p) <= kParallel) return q >= 0.0f;
  // The crossing as a fraction of the line. A negative p means the line is entering, which raises
  // t0; a positive one means it is leaving, which lowers t1. Starting at -10 with dx = 40 and the
  // edge at 0, p = -40 and q = -10 give t0 = 0.25.
  const float t = q / p;
  if (p < 0.0f) {
    if (t > *t1) return false;
    *t0 = std::max(*t0, t);
  } else {
    if (t < *t0) return false;
    *t1 = std::min(*t1, t);
  }
  return true;
}

bool append_flat_pieces(UiVertexArray* vertices, const UiCommand& command, const float color[4],
                        const UiRoundedPlan& plan) {
  for (std::uint64_t i = 0; i < plan.pieceCount; ++i) {
    const UiRoundedPiece& p = plan.pieces[i];
    // Corner pieces need a mask, which this path does not have, so a plan containing them is
    // refused.
    if (p.isCorner != 0) return false;
    if (!uiRendererAppendClippedQuad(vertices, command, color, p.x, p.y, p.width, p.height, kUiWhiteUvMin,
                                     kUiWhiteUvMin, kUiWhiteUvMax, kUiWhiteUvMax)) {
      return false;
    }
  }
  return true;
}

// The mask for (radius, border) in whole pixels, made on first use; null
// when it cannot be (counted as rejected).
const UiCornerMask* corner_mask(UiAtlas* atlas, std::int32_t radius, std::int32_t border) {
  for (std::size_t i = 0; i < atlas->maskCount; ++i) {
    if (atlas->masks[i].radius == radius && atlas->masks[i].border == border) {
      ++atlas->counters.maskHits;
      return &atlas->masks[i];
    }
  }
  ++atlas->counters.maskMisses;
  std::int32_t x = 0;
  std::int32_t y = 0;
  // The arguments and the table are tested before the reservation, so a refused request takes no
  // atlas space. The region is two texels larger than the mask, leaving a margin of one on each
  // side.
  if (border > radius || border < 0 || radius < 1 || radius > kUiMaskMaxRadius ||
      atlas->maskCount >= kUiCornerMaskCapacity || !uiRendererReserveAtlasRegion(atlas, radius + 2, radius + 2, &x, &y) ||
      !uiRoundedRasterizeTopLeftCorner(uiAtlasTexel(atlas, static_cast<std::uint32_t>(x + 1),
                                                    static_cast<std::uint32_t>(y + 1)),
                                       kUiAtlasRowBytes, radius, border)) {
    // The caller answers a null mask by drawing square corners.
    ++atlas->counters.maskRejected;
    return nullptr;
  }
  UiCornerMask& mask = atlas->masks[atlas->maskCount++];
  // Records the mask's own origin, one texel inside the reserved region.
  mask = UiCornerMask{static_cast<std::uint16_t>(radius), static_cast<std::uint16_t>(border),
                      static_cast<std::uint16_t>(x + 1), static_cast<std::uint16_t>(y + 1)};
  uiRendererMarkAtlasDirty(atlas, x + 1, y + 1, radius, radius);
  return &mask;
}

}  // namespace

// Cuts the centre line to the clip rectangle and widens what remains into a four-corner outline.
// False means there is nothing to draw or the input is unusable, and the plan is then left
// unwritten.
bool uiLinePrimitivePlan(UiLinePlan* plan, float x0, float y0, float x1, float y1, float thickness, float clipX,
                         float clipY, float clipWidth, float clipHeight) {
  // The comparisons are written as negated \"greater than\", so zero and negative sizes fail
  // together.
  if (plan == nullptr || !finite({x0, y0, x1, y1, thickness, clipX, clipY, clipWidth, clipHeight}) ||
      !(clipWidth > 0.0f) || !(clipHeight > 0.0f) || !(thickness > 0.0f)) {
    return false;
  }
  // The clip area shrinks by half the thickness on each side. The corners lie at most that far
  // from the centre line's ends, so the widened quad stays inside without clipping its vertices.
  const float h = thickness * 0.5f;
  const float left = clipX + h;
  const float right = clipX + clipWidth - h;
  const float top = clipY + h;
  const float bottom = clipY + clipHeight - h;
  if (!(left < right) || !(top < bottom)) return false;
  const float dx = x1 - x0;
  const float dy = y1 - y0;
  float t0 = 0.0f;
  float t1 = 1.0f;
  // Each edge narrows the visible range t0..t1 left by the one before; an empty range means the
  // line misses the area.
  if (!clip_edge(-dx, x0 - left, &t0, &t1) || !clip_edge(dx, right - x0, &t0, &t1) ||
      !clip_edge(-dy, y0 - top, &t0, &t1) || !clip_edge(dy, bottom - y0, &t0, &t1) || !(t0 < t1)) {
    return false;
  }
  const float ax = x0 + t0 * dx;
  const float ay = y0 + t0 * dy;
  const float bx = x0 + t1 * dx;
  const float by = y0 + t1 * dy;
  const float length = std::hypot(bx - ax, by - ay);
  if (!std::isfinite(length) || length <= kParallel) return false;
  // The normal scaled to half the thickness. For a line from (0, 0) to (10, 0) with thickness 2 it
  // is (0, 1), giving corners at y = 1 and y = -1. They are stored in ring order, as the two
  // triangles of the line command expect.
  const float nx = -(by - ay) / length * h;
  const float ny = (bx - ax) / length * h;
  *plan = UiLinePlan{{ax + nx, bx + nx, bx - nx, ax - nx}, {ay + ny, by + ny, by - ny, ay - ny}};
  return true;
}

// Splits a filled rectangle into a full-width middle band, strips above and below it, and four
// corners. The pieces do not overlap, since a translucent colour would be blended twice where they
// did. With 100 x 40 and radius 10 the band is 100 x 20, the strips are 80 x 10 and the corners 10
// x 10.
bool appendFilledPlan(UiRoundedPlan* plan, float x, float y, float width, float height, float radius) {
  const float r = radius;
  if (r < 1.0f) return push_piece(plan, x, y, width, height);
  // The band vanishes when the radius is half the height, so empty pieces are skipped here and
  // below.
  if (width > 0.0f && height - 2.0f * r > 0.0f && !push_piece(plan, x, y + r, width, height - 2.0f * r)) return false;
  if (r > 0.0f && width - 2.0f * r > 0.0f &&
      (!push_piece(plan, x + r, y, width - 2.0f * r, r) ||
       !push_piece(plan, x + r, y + height - r, width - 2.0f * r, r))) {
    return false;
  }
  return push_corners(plan, x, y, width, height, r);
}

// Top and bottom bars take the full width and the side bars fit between them, so the corners are
// covered once. For 100 x 40 with border 2 that is two bars of 100 x 2 and two of 2 x 36.
bool appendSquareBorderPlan(UiRoundedPlan* plan, float x, float y, float width, float height, float border) {
  const float b = border;
  if (width > 0.0f && b > 0.0f &&
      (!push_piece(plan, x, y, width, b) || !push_piece(plan, x, y + height - b, width, b))) {
    return false;
  }
  if (b > 0.0f && height - 2.0f * b > 0.0f &&
      (!push_piece(plan, x, y + b, b, height - 2.0f * b) ||
       !push_piece(plan, x + width - b, y + b, b, height - 2.0f * b))) {
    return false;
  }
  return true;
}

// The straight bars stop at the radius on both ends; the curved parts of the border come from the
// corner squares, whose mask holds a ring.
bool appendRoundedBorderPlan(UiRoundedPlan* plan, float x, float y, float width, float height, float radius,
                             float border) {
  const float r = radius;
  const float b = border;
  if (width - 2.0f * r > 0.0f && b > 0.0f &&
      (!push_piece(plan, x + r, y, width - 2.0f * r, b) ||
       !push_piece(plan, x + r, y + height - b, width - 2.0f * r, b))) {
    return false;
  }
  if (b > 0.0f && height - 2.0f * r > 0.0f &&
      (!push_piece(plan, x, y + r, b, height - 2.0f * r) ||
       !push_piece(plan, x + width - b, y + r, b, height - 2.0f * r))) {
    return false;
  }
  return push_corners(plan, x, y, width, height, r);
}

bool uiRoundedPrimitivePlan(UiRoundedPlan* plan, float x, float y, float width, float height, float radius,
                            float border) {
  if (plan == nullptr || !finite({x, y, width, height, radius, border})) return false;
  *plan = UiRoundedPlan{};
  // An empty rectangle is a valid plan with no pieces, unlike non-finite input, which fails.
  if (width <= 0.0f || height <= 0.0f) return true;
  const float half = std::min(width, height) * 0.5f;
  // Limited to half the shorter side so opposite corners cannot overlap: radius 30 on a 100 x 40
  // rectangle becomes 20.
  const float r = std::min(half, std::max(radius, 0.0f));
  const float b = std::min(half, std::max(border, 0.0f));
  // Masks exist for whole pixels, so both values round up, while the pieces keep their fractional
  // size: radius 7.3 uses the mask for 8, drawn over a 7.3 square.
  plan->radiusPixels = veva_varu::numeric::f32_to_i32_saturating(std::ceil(r));
  plan->borderPixels = b > 0.0f ? veva_varu::numeric::f32_to_i32_saturating(std::ceil(b)) : 0;
  if (b <= 0.0f) return appendFilledPlan(plan, x, y, width, height, r);
  if (r < 1.0f) return appendSquareBorderPlan(plan, x, y, width, height, b);
  if (r > b) return appendRoundedBorderPlan(plan, x, y, width, height, r, b);
  plan->borderPixels = 0;
  return appendFilledPlan(plan, x, y, width, height, r);
}

// Writes a radius x radius coverage mask for the top-left quarter of a circle centred on the
// mask's lower right corner. A border of zero gives a solid quarter, a larger one a ring of that
// width. The stride is in bytes and must hold at least one mask row.
bool uiRoundedRasterizeTopLeftCorner(std::uint8_t* destination, std::size_t stride, std::int32_t radius,
                                     std::int32_t border) {
  if (destination == nullptr || radius < 1 || stride < 4 * static_cast<std::size_t>(radius) || border > radius ||
      border < 0) {
    return false;
  }
  // Sample positions inside a texel: four per axis, 16 in all, evenly spaced.
  constexpr float kOffsets[4] = {0.125f, 0.375f, 0.625f, 0.875f};
  const float r = static_cast<float>(radius);
  const float inner = static_cast<float>(radius - border);
  for (std::int32_t y = 0; y < radius; ++y) {
    std::uint8_t* row = destination + static_cast<std::size_t>(y) * stride;
    for (std::int32_t x = 0; x < radius; ++x) {
      std::uint32_t count = 0;
      for (const float sy : kOffsets) {
        for (const float sx : kOffsets) {
          const float dx = static_cast<float>(x) + sx - r;
          const float dy = static_cast<float>(y) + sy - r;
          const float d = dx * dx + dy * dy;
          // Squared distances avoid a root per sample. A sample counts when it lies within the
          // outer circle and, for a border, not inside the inner one.
          if (d <= r * r && (border == 0 || d >= inner * inner)) ++count;
        }
      }
      std::uint8_t* texel = row + static_cast<std::size_t>(x) * 4;
      texel[0] = 255;
      texel[1] = 255;
      texel[2] = 255;
      // Maps 0..16 hits to 0..255 with rounding: 8 hits give (2040 + 8) >> 4 = 128 and 16 give
      // exactly 255.
      texel[3] = static_cast<std::uint8_t>((count * 255 + 8) >> 4);
    }
  }
  return true;
}

bool uiRoundedImageBoundaryPoint(std::uint32_t index, float* outX, float* outY, float x, float y, float width,
                                 float height, float radius) {
  if (outX == nullptr || outY == nullptr || !finite({x, y, width, height}) || index >= kUiRoundedBoundaryPoints ||
      !std::isfinite(radius) || !(radius > 0.0f) || !(width > 0.0f) || !(height > 0.0f)) {
    return false;
  }
  const float r = std::min(radius, std::min(width, height) * 0.5f);
  // Sixteen points per corner, and the centre table has four entries, so the index has to stay
  // below 64.
  const std::uint32_t corner = index / 16;
  const std::uint32_t step = index % 16;
  constexpr float kQuarter = std::numbers::pi_v<float> * 0.5f;
  // Corner 0 starts at -180 degrees, the left end of its arc, and with y pointing down the points
  // run clockwise on screen. Index 16 starts the top right corner at -90 degrees, straight above
  // its centre.
  const float angle = (static_cast<float>(corner) - 2.0f) * kQuarter + static_cast<float>(step) * kQuarter / 16.0f;
  const float centres[4][2] = {
      {x + r, y + r}, {x + width - r, y + r}, {x + width - r, y + height - r}, {x + r, y + height - r}};
  *outX = centres[corner][0] + r * std::cos(angle);
  *outY = centres[corner][1] + r * std::sin(angle);
  return true;
}

// Here the command's width and height hold the end point's coordinates, not a size, and its radius
// holds the thickness. A line with nothing visible is not an error, so the result is still true.
bool uiRendererAppendLineCommand(UiVertexArray* vertices, const UiCommand& command, float opacity) {
  UiLinePlan plan;
  if (!uiLinePrimitivePlan(&plan, static_cast<float>(command.x), static_cast<float>(command.y),
                           static_cast<float>(command.width), static_cast<float>(command.height), command.radius,
                           static_cast<float>(command.clipX), static_cast<float>(command.clipY),
                           static_cast<float>(command.clipWidth), static_cast<float>(command.clipHeight))) {
    return true;
  }
  if (!uiVertexArrayReserve(vertices, 6, 1)) return true;
  float color[4];
  uiRendererUnpackColor(command.color, opacity * command.opacity, color);
  // Two triangles that share the diagonal from corner 0 to corner 2 of the outline.
  for (const int corner : {0, 1, 2, 0, 2, 3}) {
    vertices->vertices[vertices->count++] =
        UiVertex{{plan.x[corner], plan.y[corner], 0.0f}, {kUiWhitePointUv, kUiWhitePointUv}, {},
                 {color[0], color[1], color[2], color[3]}};
  }
  return true;
}

// Draws a filled or bordered rectangle by planning its pieces and appending a clipped quad for
// each. Pieces appended before a failure stay in the vertex array, so false does not mean that
// nothing was added.
bool uiRendererAppendRectangleCommand(UiVertexArray* vertices, UiAtlas* atlas, const UiCommand& command,
                                      float opacity) {
  float color[4];
  uiRendererUnpackColor(command.color, opacity * command.opacity, color);
  const float x = static_cast<float>(command.x);
  const float y = static_cast<float>(command.y);
  const float width = static_cast<float>(command.width);
  const float height = static_cast<float>(command.height);
  UiRoundedPlan plan;
  if (!uiRoundedPrimitivePlan(&plan, x, y, width, height, command.radius, command.borderWidth)) return false;
  if (plan.usesCorners == 0) return append_flat_pieces(vertices, command, color, plan);
  const UiCornerMask* mask = atlas != nullptr ? corner_mask(atlas, plan.radiusPixels, plan.borderPixels) : nullptr;
  if (mask == nullptr) {
    // Without a mask the shape is planned again with radius 0, which yields flat pieces only and
    // keeps the border width.
    if (!uiRoundedPrimitivePlan(&plan, x, y, width, height, 0.0f, command.borderWidth)) return false;
    return append_flat_pieces(vertices, command, color, plan);
  }
  constexpr float kTexel = 1.0f / 2048.0f;
  // The half-texel inset puts the texture coordinates on the centres of the mask's outermost
  // texels, so filtering does not reach past them. A mask at column 10 with radius 8 spans 10.5 to
  // 17.5 texels.
  const float lo[2] = {(static_cast<float>(mask->atlasX) + 0.5f) * kTexel,
                         (static_cast<float>(mask->atlasY) + 0.5f) * kTexel};
  const float hi[2] = {(static_cast<float>(mask->atlasX + mask->radius) - 0.5f) * kTexel,
                        (static_cast<float>(mask->atlasY + mask->radius) - 0.5f) * kTexel};
  for (std::uint64_t i = 0; i < plan.pieceCount; ++i) {
    const UiRoundedPiece& p = plan.pieces[i];
    float u0 = kUiWhiteUvMin, v0 = kUiWhiteUvMin, u1 = kUiWhiteUvMax, v1 = kUiWhiteUvMax;
    if (p.isCorner != 0) {
      // One top-left mask serves all four corners: swapping the horizontal coordinates mirrors it
      // for the right side, swapping the vertical ones for the bottom.
      const bool right = p.cornerIndex == 1 || p.cornerIndex == 3;
      const bool bottom = p.cornerIndex >= 2;
      u0 = right ? hi[0] : lo[0];
      u1 = right ? lo[0] : hi[0];
      v0 = bottom ? hi[1] : lo[1];
      v1 = bottom ? lo[1] : hi[1];
    }
    if (!uiRendererAppendClippedQuad(vertices, command, color, p.x, p.y, p.width, p.height, u0, v0, u1, v1)) {
      return false;
    }
  }
  return true;
}

}  // namespace qorv_native
