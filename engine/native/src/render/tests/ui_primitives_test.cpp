// The interface primitives: rectangle plans, corner masks, rounded-image
// outlines, thick lines and the clipped quads the rectangle and line
// commands append, with their masks in a real atlas.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "qorv_native/application_frame.h"
#include "qorv_native/ui_atlas.h"
#include "qorv_native/ui_primitives.h"
#include "qorv_native/ui_vertices.h"

namespace ui_primitives_test {
namespace {

using namespace qorv_native;

// A flat copy of one plan piece, so an expected list can be written as brace rows of x, y, width,
// height, corner and index. The tables number the corners 0 top-left, 1 top-right, 2 bottom-left
// and 3 bottom-right; flat pieces carry 0.
struct Piece {
  float x, y, w, h;
  bool corner;
  std::uint32_t index;
};

// Reads only the first pieceCount entries, so it must run after the plan call has succeeded and
// set the count.
std::vector<Piece> pieces_of(const UiRoundedPlan& plan) {
  std::vector<Piece> out;
  for (std::uint64_t i = 0; i < plan.pieceCount; ++i) {
    const UiRoundedPiece& p = plan.pieces[i];
    out.push_back({p.x, p.y, p.width, p.height, p.isCorner != 0, p.cornerIndex});
  }
  return out;
}

// Gives a failed size check a readable list: a corner prints as c and its index, a flat piece as
// f, each followed by its position and size.
std::string describe(const std::vector<Piece>& pieces) {
  std::string s;
  for (const Piece& p : pieces) {
    s += (p.corner ? "c" + std::to_string(p.index) : std::string("f")) + "(" + std::to_string(p.x) + "," +
         std::to_string(p.y) + " " + std::to_string(p.w) + "x" + std::to_string(p.h) + ") ";
  }
  return s;
}

// Pieces are compared position by position, so the order in which the plan lists them is part of
// what is checked: flat pieces first, then the corners 0 to 3.
TEST(UiRoundedPlan, PiecesOfEachKindOfRectangle) {
  struct Case {
    const char* name;
    float x, y, w, h, radius, border;
    std::int32_t radiusPixels, borderPixels;
    bool corners;
    std::vector<Piece> pieces;
  };
  // In the first row a radius of 30 on a height of 40 becomes 20, so the middle band would be 40 -
  // 2 x 20 = 0 high and is left out. In the 40 x 30 ring row, radius 8 leaves edges of 40 - 16 =
  // 24 across and 30 - 16 = 14 down, each 2 thick, between 8-pixel corners.
  const std::vector<Case> cases = {
      {"radius clamped to half the height: no middle band",
       0, 0, 100, 40, 30, 0, 20, 0, true,
       {{20, 0, 60, 20, false, 0}, {20, 20, 60, 20, false, 0}, {0, 0, 20, 20, true, 0}, {80, 0, 20, 20, true, 1},
        {0, 20, 20, 20, true, 2}, {80, 20, 20, 20, true, 3}}},
      {"filled with all three bands", 10, 20, 100, 50, 8, 0, 8, 0, true,
       {{10, 28, 100, 34, false, 0}, {18, 20, 84, 8, false, 0}, {18, 62, 84, 8, false, 0}, {10, 20, 8, 8, true, 0},
        {102, 20, 8, 8, true, 1}, {10, 62, 8, 8, true, 2}, {102, 62, 8, 8, true, 3}}},
      {"radius below one, no border: one flat quad", 5, 5, 30, 20, 0.5f, 0, 1, 0, false, {{5, 5, 30, 20, false, 0}}},
      {"radius below one with a border: four square strips", 0, 0, 30, 20, 0.5f, 2, 1, 2, false,
       {{0, 0, 30, 2, false, 0}, {0, 18, 30, 2, false, 0}, {0, 2, 2, 16, false, 0}, {28, 2, 2, 16, false, 0}}},
      {"border as wide as the radius: filled, border 0", 0, 0, 40, 40, 8, 8, 8, 0, true,
       {{0, 8, 40, 24, false, 0}, {8, 0, 24, 8, false, 0}, {8, 32, 24, 8, false, 0}, {0, 0, 8, 8, true, 0},
        {32, 0, 8, 8, true, 1}, {0, 32, 8, 8, true, 2}, {32, 32, 8, 8, true, 3}}},
      {"border narrower than the radius: four edges and four ring corners", 0, 0, 40, 30, 8, 2, 8, 2, true,
       {{8, 0, 24, 2, false, 0}, {8, 28, 24, 2, false, 0}, {0, 8, 2, 14, false, 0}, {38, 8, 2, 14, false, 0},
        {0, 0, 8, 8, true, 0}, {32, 0, 8, 8, true, 1}, {0, 22, 8, 8, true, 2}, {32, 22, 8, 8, true, 3}}},
      {"fractional radius and border round up to whole pixels", 0, 0, 40, 40, 7.2f, 1.5f, 8, 2, true, {}},
      {"negative radius and border count as none", 0, 0, 10, 10, -4, -1, 0, 0, false, {{0, 0, 10, 10, false, 0}}},
      {"empty width", 0, 0, 0, 10, 4, 1, 0, 0, false, {}},
      {"negative height", 0, 0, 10, -3, 4, 1, 0, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiRoundedPlan plan;
    // A stale count shows that the call sets the count itself instead of adding to what the plan
    // held; the empty rectangles below must bring it down to 0.
    plan.pieceCount = 99;
    // An empty or negative size is still a success, with no pieces and both pixel sizes 0. Failure
    // is kept for input that is not finite and for a null plan.
    ASSERT_TRUE(uiRoundedPrimitivePlan(&plan, c.x, c.y, c.w, c.h, c.radius, c.border));
    EXPECT_EQ(plan.radiusPixels, c.radiusPixels);
    EXPECT_EQ(plan.borderPixels, c.borderPixels);
    EXPECT_EQ(plan.usesCorners != 0, c.corners);
    // Empty rectangles also have no expected pieces, but they use no corners, so they go on and
    // have their piece count compared with 0.
    if (c.pieces.empty() && c.corners) continue;  // only the pixel sizes matter here
    const std::vector<Piece> got = pieces_of(plan);
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(got.size(), c.pieces.size()) << describe(got);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_FLOAT_EQ(got[i].x, c.pieces[i].x) << i;
      EXPECT_FLOAT_EQ(got[i].y, c.pieces[i].y) << i;
      EXPECT_FLOAT_EQ(got[i].w, c.pieces[i].w) << i;
      EXPECT_FLOAT_EQ(got[i].h, c.pieces[i].h) << i;
      EXPECT_EQ(got[i].corner, c.pieces[i].corner) << i;
      EXPECT_EQ(got[i].index, c.pieces[i].index) << i;
    }
  }
  UiRoundedPlan plan;
  EXPECT_FALSE(uiRoundedPrimitivePlan(&plan, 0, 0, 10, 10, NAN, 0));
  EXPECT_FALSE(uiRoundedPrimitivePlan(&plan, 0, INFINITY, 10, 10, 1, 0));
  EXPECT_FALSE(uiRoundedPrimitivePlan(nullptr, 0, 0, 10, 10, 1, 0));
  // The builders fail rather than write a ninth piece.
  plan = UiRoundedPlan{};
  // The rounded border takes four edges and four corners, which is all eight places. The square
  // border needs four more, so it must fail, and the count checked afterwards shows that it left
  // the plan's eight pieces counted as they were.
  ASSERT_TRUE(appendRoundedBorderPlan(&plan, 0, 0, 40, 30, 8, 2));
  EXPECT_FALSE(appendSquareBorderPlan(&plan, 0, 0, 40, 30, 2));
  EXPECT_EQ(plan.pieceCount, 8u);
}

// Alpha of texel (x, y) of a mask.
std::uint8_t alpha(const std::vector<std::uint8_t>& mask, std::int32_t radius, std::int32_t x, std::int32_t y) {
  // Rows are taken as tightly packed, so the mask must have been drawn with a stride of 4 x
  // radius. For radius 8, texel (7, 0) has its alpha at byte (0 x 8 + 7) x 4 + 3 = 31.
  return mask[(static_cast<std::size_t>(y) * radius + x) * 4 + 3];
}

TEST(UiCornerMask, QuarterDiscsAndRingsAreAntiAliasedTowardsTheBottomRightCentre) {
  // Radius 1: 13 of the 16 samples lie within 1 of the texel's bottom-right
  // corner, so alpha = (13 x 255 + 8) >> 4.
  std::vector<std::uint8_t> one(4, 0);
  ASSERT_TRUE(uiRoundedRasterizeTopLeftCorner(one.data(), 4, 1, 0));
  // The colour is full white even though the texel is only partly covered; coverage goes into
  // alpha alone, here 3323 >> 4 = 207.
  EXPECT_EQ(one[0], 255);
  EXPECT_EQ(one[3], 207);

  const std::int32_t r = 8;
  // Both masks start as zeros, so the white expected in every texel further down can only come
  // from the rasterizer.
  std::vector<std::uint8_t> disc(r * r * 4, 0);
  std::vector<std::uint8_t> ring(r * r * 4, 0);
  ASSERT_TRUE(uiRoundedRasterizeTopLeftCorner(disc.data(), r * 4, r, 0));
  ASSERT_TRUE(uiRoundedRasterizeTopLeftCorner(ring.data(), r * 4, r, 2));
  // The circle's centre is the mask's bottom-right corner, the point (8, 8). Even the nearest
  // point of texel (0, 0), which is (1, 1), is about 9.9 away and so beyond the radius of 8.
  EXPECT_EQ(alpha(disc, r, 0, 0), 0) << "the far corner is outside the circle";
  EXPECT_EQ(alpha(disc, r, r - 1, r - 1), 255) << "next to the centre";
  EXPECT_EQ(alpha(disc, r, r - 1, 0), 255) << "the top edge's middle is inside";
  // With border 2 the ring covers distances from 6 to 8. This texel lies within 1.5 of the centre,
  // so it is empty, while texel (7, 0) in the next check lies about 7 to 8 away and is fully
  // covered.
  EXPECT_EQ(alpha(ring, r, r - 1, r - 1), 0) << "inside the ring's hole";
  EXPECT_EQ(alpha(ring, r, r - 1, 0), 255);
  EXPECT_EQ(alpha(ring, r, 0, 0), 0);
  for (std::int32_t y = 0; y < r; ++y) {
    for (std::int32_t x = 0; x < r; ++x) {
      EXPECT_EQ(alpha(disc, r, x, y), alpha(disc, r, y, x)) << "symmetric about the diagonal";
      EXPECT_LE(alpha(ring, r, x, y), alpha(disc, r, x, y)) << "the ring is a part of the disc";
      // The last column has no right-hand neighbour to compare with.
      if (x + 1 < r) {
        EXPECT_LE(alpha(disc, r, x, y), alpha(disc, r, x + 1, y)) << "grows towards the centre";
      }
      const std::uint8_t* t = &disc[(static_cast<std::size_t>(y) * r + x) * 4];
      // The bitwise and is 255 only when all three bytes are. It is checked where alpha is 0 as
      // well, so blending neighbouring texels changes the alpha but never darkens the colour.
      EXPECT_EQ(t[0] & t[1] & t[2], 255) << "white";
    }
  }
  // 256 bytes hold four rows at a stride of 64, enough for radius 4, so each refusal comes from
  // the one bad argument: no buffer, radius 0, a stride of 15 where 16 is needed, a border wider
  // than the radius, or a negative border.
  std::vector<std::uint8_t> any(64 * 4);
  EXPECT_FALSE(uiRoundedRasterizeTopLeftCorner(nullptr, 64, 4, 0));
  EXPECT_FALSE(uiRoundedRasterizeTopLeftCorner(any.data(), 64, 0, 0));
  EXPECT_FALSE(uiRoundedRasterizeTopLeftCorner(any.data(), 15, 4, 0)) << "stride below 4 x radius";
  EXPECT_FALSE(uiRoundedRasterizeTopLeftCorner(any.data(), 64, 4, 5));
  EXPECT_FALSE(uiRoundedRasterizeTopLeftCorner(any.data(), 64, 4, -1));
}

// The outline has 64 points, 16 to a corner, running clockwise on screen from the left end of the
// top-left arc. With radius 10 on 100 x 50 the arcs start at (0, 10), (90, 0), (100, 40) and (10,
// 50).
TEST(UiRoundedImage, BoundaryPointsStartEachCornerArc) {
  struct Case {
    std::uint32_t index;
    float x, y;
  };
  for (const Case c : {Case{0, 0, 10}, Case{16, 90, 0}, Case{32, 100, 40}, Case{48, 10, 50}}) {
    float x = 0;
    float y = 0;
    ASSERT_TRUE(uiRoundedImageBoundaryPoint(c.index, &x, &y, 0, 0, 100, 50, 10)) << c.index;
    EXPECT_NEAR(x, c.x, 1e-4f) << c.index;
    EXPECT_NEAR(y, c.y, 1e-4f) << c.index;
  }
  // Every point lies on its corner's circle, inside the bounds; the radius is
  // clamped to half the shorter side.
  for (std::uint32_t i = 0; i < 64; ++i) {
    float x = 0;
    float y = 0;
    // Half of the shorter side, 30, is 15, so the requested radius of 100 is cut to that. The
    // bounds checked below are 10 to 50 across and 20 to 50 down, with a small allowance for
    // rounding.
    ASSERT_TRUE(uiRoundedImageBoundaryPoint(i, &x, &y, 10, 20, 40, 30, 100));
    EXPECT_GE(x, 10 - 1e-4f);
    EXPECT_LE(x, 50 + 1e-4f);
    EXPECT_GE(y, 20 - 1e-4f);
    EXPECT_LE(y, 50 + 1e-4f);
  }
  float x = 0;
  float y = 0;
  // 64 is the first index past the outline. A radius of 0 is refused here too, unlike in the
  // rectangle plan, where it gives a flat quad.
  EXPECT_FALSE(uiRoundedImageBoundaryPoint(64, &x, &y, 0, 0, 100, 50, 10));
  EXPECT_FALSE(uiRoundedImageBoundaryPoint(0, nullptr, &y, 0, 0, 100, 50, 10));
  EXPECT_FALSE(uiRoundedImageBoundaryPoint(0, &x, &y, 0, 0, 100, 50, 0));
  EXPECT_FALSE(uiRoundedImageBoundaryPoint(0, &x, &y, 0, 0, 100, 50, INFINITY));
  EXPECT_FALSE(uiRoundedImageBoundaryPoint(0, &x, &y, 0, 0, 0, 50, 10));
  EXPECT_FALSE(uiRoundedImageBoundaryPoint(0, &x, &y, NAN, 0, 100, 50, 10));
}

TEST(UiLinePlan, ThickLinesAreClippedSoTheirWholeThicknessStaysInside) {
  UiLinePlan plan;
  // Cut at the clip's right edge minus half the thickness.
  ASSERT_TRUE(uiLinePrimitivePlan(&plan, 10, 10, 90, 10, 4, 0, 0, 50, 50));
  // Corners run start + n, end + n, end - n, start - n, where n is the direction turned by a
  // quarter and scaled to half the thickness. For this line n is (0, 2), giving y = 12, 12, 8, 8;
  // the far end stops at 50 - 2 = 48, and the near end at 10 needs no cut.
  EXPECT_FLOAT_EQ(plan.x[0], 10);
  EXPECT_FLOAT_EQ(plan.x[1], 48);
  EXPECT_FLOAT_EQ(plan.x[2], 48);
  EXPECT_FLOAT_EQ(plan.x[3], 10);
  EXPECT_FLOAT_EQ(plan.y[0], 12);
  EXPECT_FLOAT_EQ(plan.y[1], 12);
  EXPECT_FLOAT_EQ(plan.y[2], 8);
  EXPECT_FLOAT_EQ(plan.y[3], 8);

  // A diagonal through the clip: both ends are moved in, every corner stays
  // inside the clip.
  ASSERT_TRUE(uiLinePrimitivePlan(&plan, -50, -50, 150, 150, 6, 10, 20, 60, 40));
  // The clip spans 10 to 70 across and 20 to 60 down. Taking half the thickness, 3, off each side
  // leaves the line y = x running from 23 to 57, and each corner is then about 2.1 off its end
  // along both axes.
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(plan.x[i], 10 - 1e-3f);
    EXPECT_LE(plan.x[i], 70 + 1e-3f);
    EXPECT_GE(plan.y[i], 20 - 1e-3f);
    EXPECT_LE(plan.y[i], 60 + 1e-3f);
  }
  // A vertical line keeps its x and gets its normal along x.
  ASSERT_TRUE(uiLinePrimitivePlan(&plan, 20, 0, 20, 30, 2, 0, 0, 100, 100));
  // Going downwards, the normal points to the left, so corner 0 is at 20 - 1 and corner 3 at 20 +
  // 1.
  EXPECT_FLOAT_EQ(plan.x[0], 19);
  EXPECT_FLOAT_EQ(plan.x[3], 21);
  EXPECT_FLOAT_EQ(plan.y[0], 1) << "starts half the thickness inside the top edge";

  struct Refused {
    const char* why;
    float x0, y0, x1, y1, t, cx, cy, cw, ch;
  };
  // In the first row, half of 12 taken off both sides of a clip 10 high leaves no room at all. A
  // point is refused because it has no direction from which to get a normal.
  for (const Refused r : {
           Refused{"thicker than the clip is high", 0, 10, 40, 10, 12, 0, 0, 50, 10},
           Refused{"parallel and outside", 0, -5, 40, -5, 2, 0, 0, 50, 50},
           Refused{"entirely to the right", 60, 10, 90, 20, 2, 0, 0, 50, 50},
           Refused{"a point", 10, 10, 10, 10, 2, 0, 0, 50, 50},
           Refused{"no thickness", 0, 10, 40, 10, 0, 0, 0, 50, 50},
           Refused{"empty clip", 0, 10, 40, 10, 2, 0, 0, 0, 50},
           Refused{"not finite", 0, NAN, 40, 10, 2, 0, 0, 50, 50},
           Refused{"infinite thickness", 0, 10, 40, 10, INFINITY, 0, 0, 50, 50},
       }) {
    EXPECT_FALSE(uiLinePrimitivePlan(&plan, r.x0, r.y0, r.x1, r.y1, r.t, r.cx, r.cy, r.cw, r.ch)) << r.why;
  }
  EXPECT_FALSE(uiLinePrimitivePlan(nullptr, 10, 10, 90, 10, 4, 0, 0, 50, 50));
}

// An atlas and a vertex array of `capacity`.
struct Canvas {
  // The vertex array borrows the storage vector's buffer, so the vector must not be resized
  // afterwards. The atlas gets a default glyph source, as these tests draw no text.
  explicit Canvas(std::size_t capacity = kUiVertexCapacity) : storage(capacity) {
    atlas = createUiAtlas(UiGlyphSource{});
    vertices.vertices = storage.data();
    vertices.capacity = capacity;
  }
  std::vector<UiVertex> storage;
  UiVertexArray vertices;
  std::unique_ptr<UiAtlas> atlas;
};

// The clip reaches from -1000 to 3000 on both axes, so it leaves the smaller rectangles whole, and
// a test that wants a cut sets its own clip fields.
UiCommand rectangle(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, float radius, float border) {
  UiCommand c;
  c.kind = 1;
  c.x = x;
  c.y = y;
  c.width = w;
  c.height = h;
  c.clipX = -1000;
  c.clipY = -1000;
  c.clipWidth = 4000;
  c.clipHeight = 4000;
  c.color = 0x336699FFu;
  c.opacity = 1.0f;
  c.radius = radius;
  c.borderWidth = border;
  return c;
}

TEST(UiRectangleCommand, RoundedCornersSampleOneMaskMirroredPerCorner) {
  Canvas canvas;
  UiAtlas& atlas = *canvas.atlas;
  const UiCommand ring = rectangle(10, 20, 40, 30, 8, 2);
  // The last argument is the frame's opacity, which is multiplied with the command's own.
  ASSERT_TRUE(uiRendererAppendRectangleCommand(&canvas.vertices, &atlas, ring, 0.5f));
  ASSERT_EQ(canvas.vertices.count, 48u) << "four edges and four corners";
  // All four corners share one mask, stored under its radius and border; only the texture
  // coordinates differ from corner to corner.
  ASSERT_EQ(atlas.maskCount, 1u);
  const UiCornerMask mask = atlas.masks[0];
  EXPECT_EQ(mask.radius, 8);
  EXPECT_EQ(mask.border, 2);
  // One texel inside a 10 x 10 region right of the thumbnail.
  EXPECT_EQ(mask.atlasX, 163);
  EXPECT_EQ(mask.atlasY, 8);
  EXPECT_EQ(uiAtlasTexel(&atlas, mask.atlasX + 7, mask.atlasY)[3], 255);
  EXPECT_EQ(uiAtlasTexel(&atlas, mask.atlasX - 1, mask.atlasY)[3], 0) << "a transparent margin";
  const UiAtlasRect dirty = atlas.dirtyRects[atlas.dirtyCount - 1];
  // The newest dirty rectangle covers just the 8 x 8 mask, not the margin around it.
  EXPECT_EQ(std::tie(dirty.x, dirty.y, dirty.width, dirty.height), std::make_tuple(163u, 8u, 8u, 8u));
  // One miss and no hit for a rectangle with four corners: the mask is looked up once per command.
  EXPECT_EQ(std::tie(atlas.counters.maskMisses, atlas.counters.maskHits), std::make_tuple(1u, 0u));

  // Colour and opacity: 0x336699FF at half the frame's opacity.
  const UiVertex& first = canvas.vertices.vertices[0];
  EXPECT_FLOAT_EQ(first.color[0], 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(first.color[2], 0x99 / 255.0f);
  EXPECT_FLOAT_EQ(first.color[3], 0.5f);
  // Edges sample the white block.
  EXPECT_FLOAT_EQ(first.texcoord[0], 1.5f / 2048.0f);
  EXPECT_FLOAT_EQ(canvas.vertices.vertices[2].texcoord[0], 4.5f / 2048.0f);

  // The corners (pieces 4 to 7): top-left runs from the mask's near texel
  // centre to its far one; the others are mirrored.
  const float nearU = (163 + 0.5f) / 2048.0f;
  const float farU = (163 + 8 - 0.5f) / 2048.0f;
  const float nearV = (8 + 0.5f) / 2048.0f;
  const float farV = (8 + 8 - 0.5f) / 2048.0f;
  struct Corner {
    float x, y, u, v;  // the first (top-left) vertex of the piece
  };
  // The right-hand corners swap u and the bottom ones swap v. Their origins follow from the
  // rectangle's far edges less the radius: 10 + 40 - 8 = 42 and 20 + 30 - 8 = 42.
  const Corner corners[4] = {{10, 20, nearU, nearV}, {42, 20, farU, nearV}, {10, 42, nearU, farV}, {42, 42, farU, farV}};
  for (int c = 0; c < 4; ++c) {
    // Six vertices to a piece, with the four edges first, so corner c starts at vertex (4 + c) x
    // 6.
    const UiVertex& v = canvas.vertices.vertices[(4 + c) * 6];
    EXPECT_FLOAT_EQ(v.position[0], corners[c].x) << c;
    EXPECT_FLOAT_EQ(v.position[1], corners[c].y) << c;
    EXPECT_FLOAT_EQ(v.texcoord[0], corners[c].u) << c;
    EXPECT_FLOAT_EQ(v.texcoord[1], corners[c].v) << c;
    const UiVertex& opposite = canvas.vertices.vertices[(4 + c) * 6 + 2];  // bottom-right
    EXPECT_FLOAT_EQ(opposite.texcoord[0], corners[c].u == nearU ? farU : nearU) << c;
  }

  // The same pair again is a hit and packs nothing.
  const std::int32_t cursor = atlas.cursorX;
  ASSERT_TRUE(uiRendererAppendRectangleCommand(&canvas.vertices, &atlas, ring, 1.0f));
  EXPECT_EQ(atlas.counters.maskHits, 1u);
  EXPECT_EQ(atlas.cursorX, cursor);
  EXPECT_EQ(atlas.maskCount, 1u);

  // Radius 8 with border 8 is the filled 8-pixel mask.
  ASSERT_TRUE(uiRendererAppendRectangleCommand(&canvas.vertices, &atlas, rectangle(0, 0, 40, 40, 8, 8), 1.0f));
  ASSERT_EQ(atlas.maskCount, 2u);
  EXPECT_EQ(atlas.masks[1].radius, 8);
  EXPECT_EQ(atlas.masks[1].border, 0);
  // The texel next to the centre tells the two masks apart: it is opaque in a filled one and would
  // be 0 in a ring.
  EXPECT_EQ(uiAtlasTexel(&atlas, atlas.masks[1].atlasX + 7, atlas.masks[1].atlasY + 7)[3], 255);
}

TEST(UiRectangleCommand, PastSixtyFourMasksCornersAreSquare) {
  Canvas canvas;
  UiAtlas& atlas = *canvas.atlas;
  // Each radius needs a mask of its own. On a 200-pixel square none is reduced, as the limit is
  // 100, so the 64 passes fill the mask table exactly.
  for (int radius = 1; radius <= 64; ++radius) {
    ASSERT_TRUE(uiRendererAppendRectangleCommand(&canvas.vertices, &atlas,
                                                 rectangle(0, 0, 200, 200, static_cast<float>(radius), 0), 1.0f));
  }
  ASSERT_EQ(atlas.maskCount, 64u);
  // Rewinding the count makes the next command write from the start of the array, while the atlas
  // keeps its 64 masks.
  canvas.vertices.count = 0;
  ASSERT_TRUE(uiRendererAppendRectangleCommand(&canvas.vertices, &atlas, rectangle(0, 0, 200, 200, 65, 0), 1.0f));
  // One rejection for the whole rectangle, not one for each corner.
  EXPECT_EQ(atlas.counters.maskRejected, 1u);
  EXPECT_EQ(atlas.maskCount, 64u);
  ASSERT_EQ(canvas.vertices.count, 6u) << "one flat quad";
  EXPECT_FLOAT_EQ(canvas.vertices.vertices[0].position[0], 0.0f);
  EXPECT_FLOAT_EQ(canvas.vertices.vertices[2].position[0], 200.0f);
  // With a border: the four square strips.
  canvas.vertices.count = 0;
  ASSERT_TRUE(uiRendererAppendRectangleCommand(&canvas.vertices, &atlas, rectangle(0, 0, 200, 200, 70, 3), 1.0f));
  EXPECT_EQ(canvas.vertices.count, 24u);
  EXPECT_EQ(atlas.counters.maskRejected, 2u);

  // A radius too large for any region is rejected the same way.
  Canvas big;
  // A new canvas has an empty mask table, so this rejection comes from size alone: half of 5000 is
  // 2500, so the radius is not reduced, and such a mask is wider than the 2048-texel atlas.
  ASSERT_TRUE(uiRendererAppendRectangleCommand(&big.vertices, big.atlas.get(), rectangle(0, 0, 5000, 5000, 2500, 0),
                                               1.0f));
  EXPECT_EQ(big.atlas->counters.maskRejected, 1u);
  EXPECT_EQ(big.vertices.count, 6u);
}

TEST(UiRectangleCommand, QuadsAreClippedAndDroppedWhenTheArrayIsFull) {
  Canvas canvas;
  // The rectangle spans 0 to 100 and the clip 50 to 150, so only the left half is cut away.
  UiCommand c = rectangle(0, 0, 100, 10, 0, 0);
  c.clipX = 50;
  c.clipWidth = 100;
  ASSERT_TRUE(uiRendererAppendRectangleCommand(&canvas.vertices, canvas.atlas.get(), c, 1.0f));
  ASSERT_EQ(canvas.vertices.count, 6u);
  // Cut halfway: the texture coordinate at the cut is halfway across the
  // white block.
  EXPECT_FLOAT_EQ(canvas.vertices.vertices[0].position[0], 50.0f);
  // Halfway between 1.5 and 4.5 is 3.0. The right edge is not cut, so vertex 1 keeps 4.5.
  EXPECT_FLOAT_EQ(canvas.vertices.vertices[0].texcoord[0], 3.0f / 2048.0f);
  EXPECT_FLOAT_EQ(canvas.vertices.vertices[1].texcoord[0], 4.5f / 2048.0f);
  // Vertex order: top-left, top-right, bottom-right, top-left, bottom-right,
  // bottom-left.
  const float expected[6][2] = {{50, 0}, {100, 0}, {100, 10}, {50, 0}, {100, 10}, {50, 10}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(canvas.vertices.vertices[i].position[0], expected[i][0]) << i;
    EXPECT_FLOAT_EQ(canvas.vertices.vertices[i].position[1], expected[i][1]) << i;
    EXPECT_EQ(canvas.vertices.vertices[i].position[2], 0.0f);
  }
  // Outside the clip or an empty clip: nothing, and still true.
  c.clipX = 200;
  // The clip now starts at 200, past the rectangle's right edge at 100. The next call has a clip
  // of no height instead.
  ASSERT_TRUE(uiRendererAppendRectangleCommand(&canvas.vertices, canvas.atlas.get(), c, 1.0f));
  c.clipX = 0;
  c.clipHeight = 0;
  ASSERT_TRUE(uiRendererAppendRectangleCommand(&canvas.vertices, canvas.atlas.get(), c, 1.0f));
  EXPECT_EQ(canvas.vertices.count, 6u);

  // A filled rounded rectangle needs seven quads; room for five: five
  // drawn, two counted as omitted.
  Canvas small(30);
  ASSERT_TRUE(uiRendererAppendRectangleCommand(&small.vertices, small.atlas.get(), rectangle(0, 0, 100, 50, 8, 0),
                                               1.0f));
  // 30 vertices hold five quads. The seven are three bands and four corners, so two are left out,
  // which is 2 x 6 = 12 vertices.
  EXPECT_EQ(small.vertices.count, 30u);
  EXPECT_TRUE(small.vertices.saturated);
  EXPECT_EQ(small.vertices.omittedQuads, 2u);
  EXPECT_EQ(small.vertices.omittedVertices, 12u);
  // Only input that is not finite fails the command.
  EXPECT_FALSE(uiRendererAppendRectangleCommand(&canvas.vertices, canvas.atlas.get(), rectangle(0, 0, 10, 10, NAN, 0),
                                                1.0f));
}

TEST(UiLineCommand, OneQuadAtTheWhitePointOrNothing) {
  Canvas canvas;
  UiCommand line;
  // A line command reuses the rectangle's fields: width and height hold a position and not a size,
  // and radius holds the thickness.
  line.kind = 4;
  line.x = 10;
  line.y = 10;
  line.width = 90;  // the second end point
  line.height = 10;
  line.radius = 4;  // thickness
  line.clipWidth = 50;
  line.clipHeight = 50;
  // The low byte is alpha: 0x80 is 128, and with the command's opacity of 0.5 the vertices get 128
  // / 255 x 0.5, about 0.25.
  line.color = 0xFF000080u;
  line.opacity = 0.5f;
  ASSERT_TRUE(uiRendererAppendLineCommand(&canvas.vertices, line, 1.0f));
  ASSERT_EQ(canvas.vertices.count, 6u);
  // Corners 0, 1, 2, 0, 2, 3 of the plan (A + n, B + n, B - n, A - n).
  const float expected[6][2] = {{10, 12}, {48, 12}, {48, 8}, {10, 12}, {48, 8}, {10, 8}};
  // Every vertex has the same texture coordinate, 3 texels in, the middle of the white block, so
  // the line takes its colour from the vertices alone.
  for (int i = 0; i < 6; ++i) {
    const UiVertex& v = canvas.vertices.vertices[i];
    EXPECT_FLOAT_EQ(v.position[0], expected[i][0]) << i;
    EXPECT_FLOAT_EQ(v.position[1], expected[i][1]) << i;
    EXPECT_FLOAT_EQ(v.texcoord[0], 3.0f / 2048.0f);
    EXPECT_FLOAT_EQ(v.texcoord[1], 3.0f / 2048.0f);
    EXPECT_FLOAT_EQ(v.color[3], 128.0f / 255.0f * 0.5f);
  }
  line.radius = 60;  // thicker than the clip
  // The plan refuses this line, but the command still succeeds; it just appends nothing.
  ASSERT_TRUE(uiRendererAppendLineCommand(&canvas.vertices, line, 1.0f));
  EXPECT_EQ(canvas.vertices.count, 6u);

  // Room for five vertices is one short of a quad. The quad is dropped whole, so the count stays
  // at 0 and no partial triangle is left.
  Canvas full(5);
  // The thickness has to come back down first, or the line would be refused before the lack of
  // room mattered.
  line.radius = 2;
  ASSERT_TRUE(uiRendererAppendLineCommand(&full.vertices, line, 1.0f));
  EXPECT_EQ(full.vertices.count, 0u);
  EXPECT_EQ(full.vertices.omittedQuads, 1u);
  EXPECT_EQ(full.vertices.omittedVertices, 6u);
}

}  // namespace

}  // namespace ui_primitives_test
