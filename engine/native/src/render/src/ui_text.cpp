/*
 * Turns UTF-8 text into glyphs, bitmaps and wrapped lines, with FreeType for the faces and
 * HarfBuzz for shaping. A primary face must be loaded first; fallback faces are appended after it,
 * and shaping splits text into runs by the first face that has the character. Layout cuts text
 * into words and spaces, shapes them one at a time and fills lines; the ellipsis functions shorten
 * a result, and the host measurement entry runs the layout without storing glyphs. Faces, shaping
 * buffer and scratch are process-wide and have no lock, so calls must not overlap.
 */
#include "qorv_native/ui_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qorv_entry_abi/boundary_bytes.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

namespace b = qorv_entry_abi::bytes;
namespace vn = veva_varu::numeric;

constexpr FT_ULong kTagWeight = FT_MAKE_TAG('w', 'g', 'h', 't');
constexpr FT_ULong kTagItalic = FT_MAKE_TAG('i', 't', 'a', 'l');
constexpr FT_ULong kTagOpticalSize = FT_MAKE_TAG('o', 'p', 's', 'z');
// tan 12 degrees in 16.16: the shear of a synthetic oblique.
constexpr FT_Fixed kObliqueShear = 13930;
constexpr float kMaxFontSize = 1024.0f;
constexpr float kMaxLineHeight = 4096.0f;
constexpr float kMaxLetterSpacing = 1024.0f;
constexpr std::uint32_t kMaxMeasuredLines = 65535;
constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026
constexpr std::int32_t kEllipsisBytes = 3;

// The measurement group and its records.
constexpr std::uint32_t kGroupVersion = 1;
// Two 32-bit fields at 0 and 4, then two 8-byte slots at 8 and 16, end at byte 24.
constexpr std::uint32_t kGroupBytes = 24;

// The engine's process-wide state.
FT_Library textLibrary = nullptr;
// Slots 0 to textFontCount - 1 are filled without gaps. Slot 0 is the primary face, and the index
// is what glyphs carry as faceIndex.
FT_Face textFaces[kUiTextMaxFaces] = {};
hb_font_t* textFonts[kUiTextMaxFaces] = {};
std::uint16_t textFontCount = 0;
// Counts every change of the set of faces.
std::uint64_t textFaceSetVersion = 0;
hb_buffer_t* textShapeBuffer = nullptr;
// These four arrays record what was last applied to each face, so that configureFace can skip
// work. They must be cleared whenever a slot gets a different face.
std::int32_t configuredPixelSizes[kUiTextMaxFaces] = {};
std::int32_t configuredWeights[kUiTextMaxFaces] = {};
std::int32_t configuredStyles[kUiTextMaxFaces] = {};
float configuredOpticalSizes[kUiTextMaxFaces] = {};
// Holds the glyphs of one layout token. The next token overwrites it, so layout copies what it
// needs first.
UiShapedGlyph tokenGlyphScratch[kUiTextTokenGlyphs];

// Weight 0 lies outside the accepted 1 to 1000, so a cleared face cannot match a request and the
// next configureFace applies everything.
void clearConfigured(int face) {
  configuredPixelSizes[face] = 0;
  configuredWeights[face] = 0;
  configuredStyles[face] = 0;
  configuredOpticalSizes[face] = 0.0f;
}

bool validFontSize(float size) { return std::isfinite(size) && size > 0.0f && size <= kMaxFontSize; }

// Opens face 0 of a file with its HarfBuzz font; false (nothing kept) when
// either cannot be made.
bool openFace(const char* path, FT_Face* face, hb_font_t** font) {
  // The HarfBuzz font takes its own reference to the face, so the two are released separately:
  // here on failure, and in uiTextShutdown otherwise.
  if (FT_New_Face(textLibrary, path, 0, face) != 0) return false;
  *font = hb_ft_font_create_referenced(*face);
  // HarfBuzz reports a failed creation with its shared empty font rather than null, so both are
  // tested.
  if (*font == nullptr || *font == hb_font_get_empty()) {
    FT_Done_Face(*face);
    *face = nullptr;
    *font = nullptr;
    return false;
  }
  return true;
}

// Variation coordinates for weight, italic and optical size, each clamped
// to its axis. Reports whether the face has an `ital` axis.
bool setVariations(FT_Face face, int weight, int italic, float size, bool* hasItalicAxis) {
  *hasItalicAxis = false;
  // A face without variation axes is not an error. It keeps its own weight, and hasItalicAxis
  // stays false so that the caller shears it for italic.
  if (!FT_HAS_MULTIPLE_MASTERS(face)) return true;
  FT_MM_Var* variation = nullptr;
  if (FT_Get_MM_Var(face, &variation) != 0 || variation == nullptr) return true;
  const FT_UInt axes = variation->num_axis;
  // Asks for at least one element, because calloc of zero elements may return null and would look
  // like a failed allocation.
  auto* coordinates = static_cast<FT_Fixed*>(std::calloc(axes == 0 ? 1 : axes, sizeof(FT_Fixed)));
  bool ok = coordinates != nullptr;
  if (ok) {
    for (FT_UInt i = 0; i < axes; ++i) {
      const FT_Var_Axis& axis = variation->axis[i];
      // Axes other than the three handled below stay at the default of the face.
      FT_Fixed value = axis.def;
      if (axis.tag == kTagItalic) {
        value = italic == 1 ? 0x10000 : 0;
        *hasItalicAxis = true;
      } else if (axis.tag == kTagWeight) {
        // Design coordinates are 16.16 fixed point: weight 400 becomes 26214400. For the optical
        // size, 14.5 becomes 950272.
        value = static_cast<FT_Fixed>(weight) * 0x10000;
      } else if (axis.tag == kTagOpticalSize) {
        value = vn::f64_to_i32_saturating(std::nearbyint(static_cast<double>(size) * 65536.0));
      }
      coordinates[i] = std::clamp(value, axis.minimum, axis.maximum);
    }
    ok = FT_Set_Var_Design_Coordinates(face, axes, coordinates) == 0;
  }
  // Reached on success and on failure alike, so neither the array nor the variation record leaks.
  std::free(coordinates);
  FT_Done_MM_Var(textLibrary, variation);
  return ok;
}

// Makes a face ready for (weight, italic, size); cached per face.
bool configureFace(int index, int weight, int italic, float size) {
  // Checks the ranges for shaping and rasterizing alike: italic is 0 or 1, weight 1 to 1000, size
  // above 0 and up to 1024. The primary face must exist even when a fallback is asked for.
  if (index < 0 || index >= textFontCount || textFaces[0] == nullptr || textFonts[0] == nullptr ||
      !validFontSize(size) || italic < 0 || italic > 1 || weight < 1 || weight > 1000) {
    return false;
  }
  FT_Face face = textFaces[index];
  hb_font_t* font = textFonts[index];
  // The pixel size is rounded up while the optical size keeps the exact value, so 14.2 and 14.5
  // both use 15 pixels but are still different configurations.
  const std::int32_t pixelSize = vn::f32_to_i32_saturating(std::ceil(size));
  if (weight == configuredWeights[index] && italic == configuredStyles[index] &&
      size == configuredOpticalSizes[index]) {
    if (pixelSize == configuredPixelSizes[index]) return true;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) != 0) return false;
    configuredPixelSizes[index] = pixelSize;
    hb_ft_font_changed(font);
    return true;
  }
  const bool setSize = pixelSize != configuredPixelSizes[index];
  bool hasItalicAxis = false;
  if (!setVariations(face, weight, italic, size, &hasItalicAxis)) return false;
  // The slant is synthesized only when italic is asked for and the face has no italic axis;
  // otherwise it would be slanted twice. With this shear, a point 10 pixels above the baseline
  // moves about 2.1 pixels to the right.
  FT_Matrix shear{0x10000, italic == 1 && !hasItalicAxis ? kObliqueShear : 0, 0, 0x10000};
  // Set for upright text too: the transform stays on the face, so the identity matrix is what
  // removes an earlier shear.
  FT_Set_Transform(face, &shear, nullptr);
  configuredWeights[index] = weight;
  configuredStyles[index] = italic;
  configuredOpticalSizes[index] = size;
  if (setSize) {
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) != 0) return false;
    configuredPixelSizes[index] = pixelSize;
  }
  // HarfBuzz keeps its own copy of the scale and has to be told that the FreeType face changed, or
  // it would go on shaping at the old size.
  hb_ft_font_changed(font);
  const hb_variation_t variations[2] = {{HB_TAG('w', 'g', 'h', 't'), static_cast<float>(weight)},
                                        {HB_TAG('i', 't', 'a', 'l'), italic == 1 ? 1.0f : 0.0f}};
  hb_font_set_variations(font, variations, 2);
  return true;
}

// FreeType metrics are in 1/64 pixel and belong to the size last set, so configureFace must have
// run for this face. The descender is normally negative, which is why callers combine descenders
// with min.
float ascenderOf(int face) { return static_cast<float>(textFaces[face]->size->metrics.ascender) / 64.0f; }
float descenderOf(int face) { return static_cast<float>(textFaces[face]->size->metrics.descender) / 64.0f; }

// Decodes one code point; malformed input gives U+FFFD and one byte.
std::int32_t decodeUtf8(const unsigned char* p, std::int32_t remaining, std::uint32_t* codePoint) {
  // Reads p[0] without a check, so `remaining` must be at least 1.
  const unsigned char lead = p[0];
  std::int32_t bytes = 1;
  std::uint32_t value = lead;
  if (lead >= 0xF0) {
    bytes = 4;
    // The lead byte gives the length and the top bits, and each following byte adds six more. E2
    // 80 A6 starts with 2, then becomes 128, then 0x2026.
    value = lead & 0x07u;
  } else if (lead >= 0xE0) {
    bytes = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xC0) {
    bytes = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0x80) {
    *codePoint = 0xFFFD;
    return 1;
  }
  // A sequence cut off by the end of the text consumes one byte, and decoding goes on at the next.
  if (bytes > remaining) {
    *codePoint = bytes == 1 ? value : 0xFFFD;
    return 1;
  }
  for (std::int32_t i = 1; i < bytes; ++i) {
    if ((p[i] & 0xC0u) != 0x80u) {
      *codePoint = 0xFFFD;
      // Skipping just the lead byte lets the byte that broke the sequence be decoded on its own:
      // E2 41 gives U+FFFD and then 'A'.
      return 1;
    }
    value = (value << 6) | (p[i] & 0x3Fu);
  }
  *codePoint = value;
  return bytes;
}

// Registration order is the priority, since the first face with the character wins. When none has
// it, face 0 is used and supplies its missing-glyph shape.
int faceForCodePoint(std::uint32_t codePoint) {
  for (int i = 0; i < textFontCount; ++i) {
    if (FT_Get_Char_Index(textFaces[i], codePoint) != 0) return i;
  }
  return 0;
}

// Width of glyphs laid side by side: the advances and the spacing between
// them.
float runWidth(const UiShapedGlyph* glyphs, std::int32_t count, float letterSpacing) {
  // The spacing goes between glyphs and not after the last: three advances of 10 with spacing 2
  // give 34.
  if (count <= 0) return 0.0f;
  float width = glyphs[0].xAdvance;
  for (std::int32_t i = 1; i < count; ++i) width += letterSpacing + glyphs[i].xAdvance;
  return width;
}

// Shapes "…" into `out` (8 glyphs): its glyph count, or 0 when it cannot.
std::int32_t shapeEllipsis(int weight, int italic, float fontSize, UiShapedGlyph* out) {
  std::int32_t count = 0;
  float ascender = 0.0f;
  float descender = 0.0f;
  const int result = uiTextShapeUtf8(kEllipsis, kEllipsisBytes, weight, italic, out, kUiTextEllipsisGlyphs, fontSize,
                                     &count, &ascender, &descender);
  // A result of -1 means that the glyphs did not fit in `out`; it counts as failure, so a partial
  // ellipsis is not used.
  return result == 1 && count >= 1 && count <= kUiTextEllipsisGlyphs ? count : 0;
}

// Tests ASCII bytes only. All bytes of a multi-byte character are 0x80 or above, so token
// boundaries cannot fall inside one.
bool isSpacing(unsigned char c) { return c == '\t' || c == '\v' || c == '\f' || c == ' '; }
bool isBreak(unsigned char c) { return c == '\n' || c == '\r'; }

}  // namespace

bool uiTextInitialize(const char* primaryFontPath) {
  // Releases any earlier state first, so initializing again replaces the whole set, fallback faces
  // included. Each failure below also ends with nothing loaded.
  uiTextShutdown();
  if (primaryFontPath == nullptr || primaryFontPath[0] == '\0') return false;
  if (FT_Init_FreeType(&textLibrary) != 0) {
    textLibrary = nullptr;
    return false;
  }
  if (!openFace(primaryFontPath, &textFaces[0], &textFonts[0])) {
    uiTextShutdown();
    return false;
  }
  textFontCount = 1;
  textShapeBuffer = hb_buffer_create();
  // hb_buffer_create does not return null when memory runs out but an inert buffer, so the
  // allocation is asked about explicitly.
  if (!hb_buffer_allocation_successful(textShapeBuffer)) {
    uiTextShutdown();
    return false;
  }
  for (int i = 0; i < kUiTextMaxFaces; ++i) clearConfigured(i);
  ++textFaceSetVersion;
  return true;
}

void uiTextShutdown() {
  // Tears down in the order of dependence: fonts before their faces, and faces before the library
  // that owns them. Null checks let this run on a half-finished initialization or a second time.
  if (textShapeBuffer != nullptr) hb_buffer_destroy(textShapeBuffer);
  textShapeBuffer = nullptr;
  for (int i = 0; i < kUiTextMaxFaces; ++i) {
    if (textFonts[i] != nullptr) hb_font_destroy(textFonts[i]);
    textFonts[i] = nullptr;
    if (textFaces[i] != nullptr) FT_Done_Face(textFaces[i]);
    textFaces[i] = nullptr;
    clearConfigured(i);
  }
  textFontCount = 0;
  // Counted on shutdown as well as on loading, so a holder of an old version sees a difference and
  // drops its glyph ids.
  ++textFaceSetVersion;
  if (textLibrary != nullptr) FT_Done_FreeType(textLibrary);
  textLibrary = nullptr;
}

// Returns the index of the new face, or -1 with the set unchanged. The primary face must be loaded
// and a slot must be free.
int uiTextRegisterFallbackFont(const char* fontPath) {
  if (!uiTextIsAvailable() || textFontCount >= kUiTextMaxFaces || fontPath == nullptr || fontPath[0] == '\0') {
    return -1;
  }
  const int index = textFontCount;
  if (!openFace(fontPath, &textFaces[index], &textFonts[index])) return -1;
  clearConfigured(index);
  textFontCount = static_cast<std::uint16_t>(index + 1);
  ++textFaceSetVersion;
  return index;
}

std::uint64_t uiTextFaceSetVersion() { return textFaceSetVersion; }

bool uiTextInitializePackaged() {
  // The comparisons fix the face indices at 1 and 2. The chain stops at the first failure and does
  // not unload what was opened before it, so a false result can leave text available with fewer
  // faces.
  return uiTextInitialize("assets/fonts/InterVariable.ttf") &&
         uiTextRegisterFallbackFont("assets/fonts/NotoSansArabicVariable.ttf") == 1 &&
         uiTextRegisterFallbackFont("assets/fonts/NotoSansSymbols2-Regular.ttf") == 2;
}

bool uiTextIsAvailable() { return textFontCount > 0 && textFaces[0] != nullptr && textFonts[0] != nullptr; }

int uiTextFaceCount() { return textFontCount; }

// Returns 1 when all glyphs were stored, -1 when some had no room, and 0 on failure. With -1 the
// count still covers the whole text: 10 glyphs into a capacity of 8 store the first 8 and report
// 10. Empty text succeeds with no glyphs and the metrics of face 0.
int uiTextShapeUtf8(const char* text, std::int32_t length, int weight, int italic, UiShapedGlyph* glyphs,
                    std::int32_t capacity, float fontSize, std::int32_t* outCount, float* outAscender,
                    float* outDescender) {
  if (outCount == nullptr || outAscender == nullptr || outDescender == nullptr || text == nullptr || length < 0 ||
      capacity < 0 || !configureFace(0, weight, italic, fontSize)) {
    return 0;
  }
  *outAscender = ascenderOf(0);
  *outDescender = descenderOf(0);
  *outCount = 0;
  if (length == 0) return 1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // Kept in 64 bits so that the test against 2^31 below can be made before the sum is narrowed to
  // the 32-bit count.
  std::int64_t total = 0;
  bool cut = false;
  std::int32_t position = 0;
  while (position < length) {
    // One run: consecutive code points of one face.
    std::uint32_t codePoint = 0;
    const std::int32_t start = position;
    position += decodeUtf8(bytes + position, length - position, &codePoint);
    const int face = faceForCodePoint(codePoint);
    // Looks one character ahead. One that belongs to another face is not consumed, so the outer
    // loop decodes it again as the start of the next run.
    while (position < length) {
      const std::int32_t used = decodeUtf8(bytes + position, length - position, &codePoint);
      if (faceForCodePoint(codePoint) != face) break;
      position += used;
    }
    // Fallback faces are configured here, on first use in a run. For a face already set to these
    // values it returns at once.
    if (!configureFace(face, weight, italic, fontSize)) return 0;
    hb_buffer_reset(textShapeBuffer);
    // Must follow the reset, which puts the cluster level back to its default. At this level marks
    // keep their own cluster values, while the values still run in one direction through a run.
    hb_buffer_set_cluster_level(textShapeBuffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    // Passes only the slice of this run, so its cluster values count from the start of the run and
    // no neighbouring text affects the shaping.
    hb_buffer_add_utf8(textShapeBuffer, text + start, position - start, 0, position - start);
    // Takes direction and script from the run itself. Right-to-left runs come out in visual order,
    // with falling cluster values.
    hb_buffer_guess_segment_properties(textShapeBuffer);
    hb_shape(textFonts[face], textShapeBuffer, nullptr, 0);
    unsigned int infoCount = 0;
    unsigned int positionCount = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(textShapeBuffer, &infoCount);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(textShapeBuffer, &positionCount);
    const unsigned int count = hb_buffer_get_length(textShapeBuffer);
    if (count != infoCount || count != positionCount || total + count >= (std::int64_t{1} << 31)) return 0;
    *outAscender = std::max(*outAscender, ascenderOf(face));
    *outDescender = std::min(*outDescender, descenderOf(face));
    for (unsigned int i = 0; i < count; ++i) {
      const std::int64_t slot = total + i;
      // Goes on counting after the room runs out, which is how the caller learns the full number
      // of glyphs.
      if (glyphs == nullptr || slot >= capacity) {
        cut = true;
        continue;
      }
      UiShapedGlyph& g = glyphs[slot];
      g.glyphId = infos[i].codepoint;
      // Turns the run-relative cluster into a byte offset in `text`: a run starting at byte 5 with
      // cluster 2 gives 7.
      g.cluster = static_cast<std::uint32_t>(start) + infos[i].cluster;
      g.faceIndex = static_cast<std::uint16_t>(face);
      g.zero = 0;
      // HarfBuzz positions are in 1/64 pixel here, so 640 becomes 10.0.
      g.xAdvance = static_cast<float>(positions[i].x_advance) / 64.0f;
      g.yAdvance = static_cast<float>(positions[i].y_advance) / 64.0f;
      g.xOffset = static_cast<float>(positions[i].x_offset) / 64.0f;
      g.yOffset = static_cast<float>(positions[i].y_offset) / 64.0f;
    }
    total += count;
  }
  *outCount = static_cast<std::int32_t>(total);
  return cut ? -1 : 1;
}

// Returns 1 when the bitmap was copied, -1 when the buffer is missing or too small, and 0 on
// failure. The size record is filled before -1 is returned, so a caller can ask with a null buffer
// and call again with byteSize bytes.
int uiTextRasterizeGlyph(std::uint32_t glyphId, int faceIndex, int weight, int italic, std::uint8_t* buffer,
                         std::int64_t capacity, int pixelSize, UiGlyphBitmap* outBitmap) {
  if (capacity < 0 || outBitmap == nullptr || pixelSize < 1 ||
      !configureFace(faceIndex, weight, italic, static_cast<float>(pixelSize))) {
    return 0;
  }
  FT_Face face = textFaces[faceIndex];
  // Loading applies the transform left by configureFace, so a synthetic oblique is already slanted
  // when it is rendered.
  if (FT_Load_Glyph(face, glyphId, FT_LOAD_DEFAULT) != 0 ||
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
    return 0;
  }
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  const std::int64_t width = bitmap.width;
  const std::int64_t rows = bitmap.rows;
  const std::int64_t size = width * rows;
  if (width < 0 || rows < 0 || size > 0x7FFFFFFF) return 0;
  outBitmap->width = static_cast<std::int32_t>(width);
  outBitmap->rows = static_cast<std::int32_t>(rows);
  outBitmap->left = face->glyph->bitmap_left;
  outBitmap->top = face->glyph->bitmap_top;
  // The output rows are packed with no padding, so the reported pitch is the width and not
  // FreeType's own.
  outBitmap->pitch = static_cast<std::int32_t>(width);
  outBitmap->byteSize = size;
  // A glyph with no pixels, such as a space, has size 0 and succeeds even with a null buffer.
  if ((buffer == nullptr && size != 0) || capacity < size) return -1;
  const std::int64_t pitch = bitmap.pitch;
  const std::int64_t stride = pitch < 0 ? -pitch : pitch;
  for (std::int64_t row = 0; row < rows; ++row) {
    // A negative pitch stores the bottom row first.
    const std::int64_t source = pitch < 0 ? rows - 1 - row : row;
    std::memcpy(buffer + row * width, bitmap.buffer + source * stride, static_cast<std::size_t>(width));
  }
  return 1;
}

// Places tokens on lines until the text or a limit ends. False means a bad argument or a shaping
// failure, and leaves outLayout unwritten. Running out of room still returns true and is reported
// through `overflowed` and `truncated`.
bool uiTextLayoutUtf8(const char* text, std::int32_t length, int weight, int italic, std::int32_t maximumWidth,
                      std::int32_t maximumLines, float fontSize, float lineHeight, float letterSpacing,
                      UiShapedGlyph* glyphs, std::int32_t glyphCapacity, UiTextLine* lines,
                      std::int32_t lineCapacity, UiTextLayout* outLayout) {
  if (outLayout == nullptr || glyphCapacity < 0 || lineCapacity < 0 || maximumLines < 1 || maximumWidth < 0 ||
      length < 0 || text == nullptr || textFontCount == 0 || (lines != nullptr && lineCapacity == 0) ||
      !validFontSize(fontSize) || italic < 0 || italic > 1 || !std::isfinite(lineHeight) || lineHeight <= 0.0f ||
      lineHeight > kMaxLineHeight || weight < 1 || weight > 1000 || !std::isfinite(letterSpacing) ||
      std::fabs(letterSpacing) > kMaxLetterSpacing || !configureFace(0, weight, italic, fontSize)) {
    return false;
  }
  // Without a glyph array the layout still counts glyphs, up to the fixed limit, so measuring
  // needs no storage.
  const std::int32_t glyphLimit = glyphs != nullptr ? std::min(glyphCapacity, kUiTextLayoutGlyphs) : kUiTextLayoutGlyphs;
  std::int32_t lineLimit = std::min(maximumLines, kUiTextLayoutLines);
  if (lines != nullptr) lineLimit = std::min(lineLimit, lineCapacity);
  const bool wrapping = maximumWidth < kUiTextUnboundedWidth;
  const float widthLimit = static_cast<float>(maximumWidth);
  float ascender = ascenderOf(0);
  float descender = descenderOf(0);

  UiTextLine line;
  // Counts from 1, so empty text still has one line and its height.
  std::int32_t lineNumber = 1;
  std::int32_t glyphCount = 0;
  float widest = 0.0f;
  std::uint32_t overflowed = 0;
  std::uint32_t truncated = 0;
  bool stopped = false;

  const auto storeLine = [&] {
    if (lines != nullptr && lineNumber <= lineCapacity) lines[lineNumber - 1] = line;
    widest = std::max(widest, line.width);
  };
  // Closes the line and starts the next; false (stopped) when no line is left.
  const auto nextLine = [&] {
    storeLine();
    if (lineNumber >= lineLimit) {
      overflowed = 1;
      // Tells a limit of storage from the caller's own: maximumLines 5 with room for 3 lines sets
      // `truncated`, while reaching the fifth of 5 allowed lines sets only `overflowed`.
      truncated = lineLimit < maximumLines ? 1 : 0;
      stopped = true;
      return false;
    }
    ++lineNumber;
    line = UiTextLine{glyphCount, 0, 0.0f};
    return true;
  };
  // Appends one glyph of a token that starts at byte `tokenStart`.
  const auto append = [&](const UiShapedGlyph& glyph, std::int32_t tokenStart) {
    if (glyphCount >= glyphLimit) {
      overflowed = 1;
      truncated = 1;
      stopped = true;
      return false;
    }
    // The spacing is added before each glyph but the first of a line, which agrees with runWidth.
    line.width += glyph.xAdvance + (line.glyphCount > 0 ? letterSpacing : 0.0f);
    if (glyphs != nullptr) {
      glyphs[glyphCount] = glyph;
      // Shaping saw just the token, so its start is added to make the cluster an offset in the
      // whole text.
      glyphs[glyphCount].cluster += static_cast<std::uint32_t>(tokenStart);
    }
    ++glyphCount;
    ++line.glyphCount;
    return true;
  };

  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::int32_t position = 0;
  while (position < length && !stopped) {
    if (isBreak(bytes[position])) {
      // CR LF counts as a single break. A break at the end of the text still opens a line, so
      // "a\n" has two when the limit allows.
      const bool crlf = bytes[position] == '\r' && position + 1 < length && bytes[position + 1] == '\n';
      position += crlf ? 2 : 1;
      nextLine();
      continue;
    }
    const std::int32_t start = position;
    // A token is a stretch of only spacing or only other bytes: "ab  cd" gives "ab", two spaces,
    // and "cd".
    const bool spacing = isSpacing(bytes[position]);
    while (position < length && !isBreak(bytes[position]) && isSpacing(bytes[position]) == spacing) ++position;

    std::int32_t shaped = 0;
    float tokenAscender = 0.0f;
    float tokenDescender = 0.0f;
    const int result = uiTextShapeUtf8(text + start, position - start, weight, italic, tokenGlyphScratch,
                                       kUiTextTokenGlyphs, fontSize, &shaped, &tokenAscender, &tokenDescender);
    if (result == 0) return false;
    const std::int32_t used = std::min(shaped, kUiTextTokenGlyphs);
    const bool tokenCut = result == -1 || shaped > kUiTextTokenGlyphs;
    ascender = std::max(ascender, tokenAscender);
    descender = std::min(descender, tokenDescender);
    const float tokenWidth = runWidth(tokenGlyphScratch, used, letterSpacing);

    // Tests the whole token against the rest of the line. With limit 100, line width 60, spacing 1
    // and a token of 45, the sum is 106 and the token moves to a new line.
    if (wrapping && line.glyphCount > 0 &&
        (used > 0 ? letterSpacing : 0.0f) + tokenWidth + line.width > widthLimit) {
      if (!nextLine()) break;
      // Spaces that do not fit are dropped at the wrap, so the new line begins with the next word.
      // Spaces that fit remain and count in the width.
      if (spacing) continue;
    }
    if (!wrapping || tokenWidth <= widthLimit) {
      for (std::int32_t i = 0; i < used && append(tokenGlyphScratch[i], start); ++i) {
      }
    } else {
      // A token wider than a whole line breaks between its glyphs.
      for (std::int32_t i = 0; i < used && !stopped; ++i) {
        const UiShapedGlyph& glyph = tokenGlyphScratch[i];
        // Breaks only when the line already has a glyph, so a glyph wider than the limit still
        // gets placed and the loop moves on.
        if (line.glyphCount > 0 && line.width + letterSpacing + glyph.xAdvance > widthLimit && !nextLine()) break;
        append(glyph, start);
      }
    }
    // The token had more glyphs than the scratch holds. Its remaining glyphs are unknown here, so
    // the layout ends after the part it has.
    if (!stopped && tokenCut) {
      overflowed = 1;
      truncated = 1;
      stopped = true;
    }
  }
  if (!stopped) storeLine();

  UiTextLayout& out = *outLayout;
  out.lineCount = lineNumber;
  out.glyphCount = glyphCount;
  // One glyph can be wider than the limit, so the reported width is capped when wrapping.
  out.width = wrapping ? std::min(widest, widthLimit) : widest;
  out.height = static_cast<float>(lineNumber) * lineHeight;
  // If the faces report no positive ascender, 0.8 of the font size stands in: 16 for size 20. The
  // baseline is kept within the line height.
  out.baseline = std::min(ascender > 0.0f ? ascender : 0.8f * fontSize, lineHeight);
  out.ascender = ascender;
  out.descender = descender;
  out.overflowed = overflowed;
  out.truncated = truncated;
  return true;
}

float uiTextAlignedLineOrigin(int alignment, float boxWidth, float lineWidth) {
  if (!(boxWidth > 0.0f) || !(lineWidth < boxWidth)) return 0.0f;
  if (alignment == 2) return boxWidth - lineWidth;
  if (alignment == 1) return (boxWidth - lineWidth) * 0.5f;
  return 0.0f;
}

// Drops glyphs from the end of the line until the ellipsis fits. `line` must be the last line of
// the layout, because the ellipsis is written over what follows and the layout's glyph count is
// set to end there.
bool uiTextApplyEndEllipsis(UiShapedGlyph* glyphs, std::int32_t glyphCapacity, UiTextLine* line,
                            UiTextLayout* layout, int weight, int italic, float fontSize, float letterSpacing,
                            float boxWidth) {
  if (glyphs == nullptr || line == nullptr || layout == nullptr) return false;
  UiShapedGlyph ellipsis[kUiTextEllipsisGlyphs];
  const std::int32_t ellipsisCount = shapeEllipsis(weight, italic, fontSize, ellipsis);
  if (ellipsisCount == 0) return false;
  const float ellipsisWidth = runWidth(ellipsis, ellipsisCount, letterSpacing);
  const std::int32_t first = line->firstGlyph;
  std::int32_t kept = line->glyphCount;
  float width = line->width;
  float newWidth = ellipsisWidth + width;
  if (kept >= 1) {
    newWidth = letterSpacing + width + ellipsisWidth;
    // Five glyphs of 10 with an ellipsis of 12, no spacing and a box of 45: the width goes 62, 52,
    // 42, so three glyphs are kept.
    while (letterSpacing + width + ellipsisWidth > boxWidth) {
      width -= glyphs[first + kept - 1].xAdvance;
      // The last remaining glyph has no spacing before it to take off. The ellipsis then stands
      // alone, even if it is wider than the box.
      if (kept == 1) {
        kept = 0;
        newWidth = ellipsisWidth + width;
        break;
      }
      width -= letterSpacing;
      --kept;
      newWidth = letterSpacing + width + ellipsisWidth;
    }
  }
  const std::int64_t end = std::int64_t{first} + kept + ellipsisCount;
  // Checked before the first write, so a false result leaves glyphs, line and layout as they were.
  if (first < 0 || end > std::min(glyphCapacity, kUiTextLayoutGlyphs)) return false;
  std::copy_n(ellipsis, ellipsisCount, glyphs + first + kept);
  line->glyphCount = kept + ellipsisCount;
  line->width = newWidth;
  layout->glyphCount = static_cast<std::int32_t>(end);
  return true;
}

// Keeps a start and an end of the text with an ellipsis between them. Returns 1 with one finished
// line, or 0; after 0 the glyph array may already have been overwritten.
int uiTextMiddleEllipsizeUtf8(const char* text, std::int32_t length, int weight, int italic,
                              std::int32_t maximumWidth, UiShapedGlyph* glyphs, float fontSize, float letterSpacing,
                              std::int32_t glyphCapacity, UiTextLine* outLine) {
  if (!std::isfinite(letterSpacing) || text == nullptr || length < 0 || maximumWidth <= 0 || glyphs == nullptr ||
      glyphCapacity <= 0 || outLine == nullptr) {
    return 0;
  }
  if (std::memchr(text, '\r', static_cast<std::size_t>(length)) != nullptr ||
      std::memchr(text, '\n', static_cast<std::size_t>(length)) != nullptr) {
    return 0;
  }
  std::int32_t count = 0;
  float ascender = 0.0f;
  float descender = 0.0f;
  // The complete text is shaped into the caller's array first, so the capacity must hold all its
  // glyphs and not just the shortened line.
  if (uiTextShapeUtf8(text, length, weight, italic, glyphs, glyphCapacity, fontSize, &count, &ascender,
                      &descender) != 1 ||
      count < 1 || count > glyphCapacity) {
    return 0;
  }
  for (std::int32_t i = 1; i < count; ++i) {
    // The cut below relies on glyphs standing in text order. Falling clusters, as right-to-left
    // runs have, are refused.
    if (glyphs[i].cluster < glyphs[i - 1].cluster) return 0;
  }
  const float limit = static_cast<float>(maximumWidth);
  const float fullWidth = runWidth(glyphs, count, letterSpacing);
  if (fullWidth <= limit) {
    *outLine = UiTextLine{0, count, fullWidth};
    return 1;
  }
  UiShapedGlyph ellipsis[kUiTextEllipsisGlyphs];
  const std::int32_t ellipsisCount = shapeEllipsis(weight, italic, fontSize, ellipsis);
  if (ellipsisCount == 0) return 0;
  float total = runWidth(ellipsis, ellipsisCount, letterSpacing);

  const auto spanWidth = [&](std::int32_t from, std::int32_t to) {
    float width = 0.0f;
    // Each kept glyph brings one spacing. Together with the gaps inside the ellipsis, that is one
    // fewer than the number of glyphs in the line.
    for (std::int32_t i = from; i < to; ++i) width += glyphs[i].xAdvance + letterSpacing;
    return width;
  };
  std::int32_t prefixEnd = 0;
  std::int32_t suffixStart = count;
  float prefixWidth = 0.0f;
  float suffixWidth = 0.0f;
  while (prefixEnd < suffixStart) {
    // Glyphs that share a cluster are taken or left together, so a character made of several
    // glyphs is not split.
    std::int32_t frontEnd = prefixEnd + 1;
    while (frontEnd < suffixStart && glyphs[frontEnd].cluster == glyphs[prefixEnd].cluster) ++frontEnd;
    std::int32_t backStart = suffixStart - 1;
    while (backStart > prefixEnd && glyphs[backStart - 1].cluster == glyphs[suffixStart - 1].cluster) --backStart;
    const float frontWidth = spanWidth(prefixEnd, frontEnd);
    const float backWidth = spanWidth(backStart, suffixStart);
    // Feeds the narrower side, and the front on a tie. Ten glyphs of 10, an ellipsis of 12 and a
    // limit of 60 grow as 22, 32, 42, 52 and stop with two glyphs on each side.
    const bool front = prefixWidth <= suffixWidth;
    const auto take = [&](bool fromFront) {
      if (fromFront) {
        prefixEnd = frontEnd;
        prefixWidth += frontWidth;
        total += frontWidth;
      } else {
        suffixStart = backStart;
        suffixWidth += backWidth;
        total += backWidth;
      }
    };
    if (total + (front ? frontWidth : backWidth) <= limit) {
      take(front);
      continue;
    }
    // When the preferred side does not fit, the other may still have a narrower group. The loop
    // ends if that is too wide too, or if both sides point at the same last group.
    if ((frontEnd == suffixStart && backStart == prefixEnd) || total + (front ? backWidth : frontWidth) > limit) break;
    take(!front);
  }
  const std::int64_t newCount = std::int64_t{prefixEnd} + ellipsisCount + (count - suffixStart);
  // The result can be longer than the input when the ellipsis has more glyphs than were removed.
  if (newCount > glyphCapacity) return 0;
  // The suffix moves before the ellipsis is copied, since the ellipsis may land on suffix glyphs.
  // The ranges can overlap, hence memmove.
  std::memmove(glyphs + prefixEnd + ellipsisCount, glyphs + suffixStart,
               static_cast<std::size_t>(count - suffixStart) * sizeof(UiShapedGlyph));
  std::copy_n(ellipsis, ellipsisCount, glyphs + prefixEnd);
  *outLine = UiTextLine{0, static_cast<std::int32_t>(newCount), total};
  return 1;
}

void uiTextHostMeasurementApi(void* groupRecord) {
  if (groupRecord == nullptr) return;
  b::store_u32(groupRecord, 0, kGroupVersion);
  b::store_u32(groupRecord, 4, kGroupBytes);
  b::store_pointer(groupRecord, 8, nullptr);
  b::store_function(groupRecord, 16, &measureHostText);
}

// Reads the request at fixed byte offsets and returns 0 on success or 1 on failure. The result
// record is written only on success.
std::uint32_t measureHostText(void*, const void* request, void* result) {
  if (request == nullptr || result == nullptr) return 1;
  const auto* text = static_cast<const char*>(b::load_pointer(request, 0));
  const std::uint32_t length = b::load_u32(request, 8);
  const float size = b::load_f32(request, 12);
  const float lineHeight = b::load_f32(request, 16);
  const std::uint32_t weight = b::load_u32(request, 20);
  const std::uint32_t italic = b::load_u32(request, 24);
  const std::int32_t maximumWidth = b::load_i32(request, 28);
  const std::uint32_t maximumLines = b::load_u32(request, 32);
  const float letterSpacing = b::load_f32(request, 36);
  // Limits the unsigned values before they are cast to signed types. Sizes, spacing and maximum
  // width are checked by the layout call.
  if (text == nullptr || length > kUiTextMeasureBytes || weight < 1 || weight > 1000 || italic > 1 ||
      maximumLines < 1 || maximumLines > kMaxMeasuredLines) {
    return 1;
  }
  UiTextLayout layout;
  if (!uiTextLayoutUtf8(text, static_cast<std::int32_t>(length), static_cast<int>(weight), static_cast<int>(italic),
                        maximumWidth, static_cast<std::int32_t>(maximumLines), size, lineHeight, letterSpacing, nullptr,
                        0, nullptr, 0, &layout)) {
    return 1;
  }
  // An overflowing wrapped text fills its box; one that does not wrap keeps
  // its widest line (the unbounded maximum is no width at all).
  const bool wrapping = maximumWidth < kUiTextUnboundedWidth;
  const float width = layout.overflowed != 0 && wrapping ? static_cast<float>(maximumWidth) : layout.width;
  b::store_f32(result, 0, width);
  b::store_f32(result, 4, layout.height);
  b::store_u32(result, 8, static_cast<std::uint32_t>(layout.lineCount));
  b::store_f32(result, 12, layout.baseline);
  return 0;
}

}  // namespace qorv_native
