#pragma once
// The interface's text engine over FreeType and HarfBuzz: one process-wide
// set of faces (a primary variable font at index 0 and up to three fallbacks
// in registration order), configured per size, weight and italic; UTF-8
// shaping with per-character fallback between the faces; layout into
// wrapped lines; end and middle ellipses; line alignment; single-glyph
// rasterising into 8-bit coverage; and the host's text-measurement service.
// Sizes are pixels. Weight is the `wght` design value 1..1000, italic 0 or 1,
// a font size above 0 and at most 1024. Main thread only; nothing here
// prints.
#include <cstdint>

#include "qorv_native/ui_glyph_bitmap.h"

namespace qorv_native {

inline constexpr int kUiTextMaxFaces = 4;
// Glyphs of one shaped token during layout.
inline constexpr std::int32_t kUiTextTokenGlyphs = 4096;
// Glyphs and lines of one layout.
inline constexpr std::int32_t kUiTextLayoutGlyphs = 16384;
inline constexpr std::int32_t kUiTextLayoutLines = 512;
// A maximum width at or above this lays text out without wrapping.
inline constexpr std::int32_t kUiTextUnboundedWidth = 1'000'000'000;
// Bytes of one measured text.
inline constexpr std::uint32_t kUiTextMeasureBytes = 16384;
// Glyphs the shaped ellipsis "…" may take.
inline constexpr std::int32_t kUiTextEllipsisGlyphs = 8;

// One positioned glyph. `cluster` is the byte offset, from the start of the
// shaped or laid-out text, of the character cluster that produced it.
// Advances and offsets are pixels.
struct UiShapedGlyph {
  std::uint32_t glyphId = 0;  // index in its face
  std::uint32_t cluster = 0;
  std::uint16_t faceIndex = 0;
  std::uint16_t zero = 0;
  float xAdvance = 0.0f;
  float yAdvance = 0.0f;
  float xOffset = 0.0f;
  float yOffset = 0.0f;
};

// One laid-out line: a range of the glyph array and its width.
struct UiTextLine {
  std::int32_t firstGlyph = 0;
  std::int32_t glyphCount = 0;
  float width = 0.0f;
};

struct UiTextLayout {
  float width = 0.0f;   // the widest line (at most the maximum width when wrapping)
  float height = 0.0f;  // lines x line height
  float baseline = 0.0f;  // from a line's top
  float ascender = 0.0f;
  float descender = 0.0f;  // negative below the baseline
  std::int32_t lineCount = 0;
  std::int32_t glyphCount = 0;
  std::uint32_t overflowed = 0;  // 1: the text did not fit in the lines allowed
  std::uint32_t truncated = 0;   // 1: a capacity, not the caller's limits, cut it
};


// Loads the primary face (index 0) after shutting any previous state down;
// false for a null or empty path or when the font cannot be used.
bool uiTextInitialize(const char* primaryFontPath);
// Releases every face; safe to call repeatedly.
void uiTextShutdown();
// Adds a fallback face: its index (1..3), or -1 without an initialised
// engine, with four faces already, or when the font cannot be used.
int uiTextRegisterFallbackFont(const char* fontPath);
// Loads the packaged interface fonts from the working directory (build/ and
// a package hold them under "assets/fonts/"): the primary face and the two
// fallbacks, as the desktop host does at start-up. For tools and tests that
// make an application context of their own; false when one cannot be used.
bool uiTextInitializePackaged();
// True when the primary face is loaded.
bool uiTextIsAvailable();
// Faces loaded (0 before initialisation).
int uiTextFaceCount();
// Changes with every change of the set of faces (initialisation, shutdown, a
// registered fallback): text laid out under an earlier value may shape
// differently now.
std::uint64_t uiTextFaceSetVersion();

// Shapes `length` bytes of UTF-8 into `glyphs` (up to `capacity`): 1 when all
// glyphs were written, -1 when some did not fit (`outCount` still tells how
// many there are), 0 on failure. Ascender and descender are the largest and
// smallest of the faces used.
int uiTextShapeUtf8(const char* text, std::int32_t length, int weight, int italic, UiShapedGlyph* glyphs,
                    std::int32_t capacity, float fontSize, std::int32_t* outCount, float* outAscender,
                    float* outDescender);

// Rasterises one glyph of a face at a pixel size into `buffer`: 1 written;
// -1 when the buffer is missing or smaller than `outBitmap->byteSize` (which
// tells the size needed); 0 on failure. Italic without an `ital` axis is a
// synthetic oblique.
int uiTextRasterizeGlyph(std::uint32_t glyphId, int faceIndex, int weight, int italic, std::uint8_t* buffer,
                         std::int64_t capacity, int pixelSize, UiGlyphBitmap* outBitmap);

// Lays text out into lines no wider than `maximumWidth` (no wrapping from
// kUiTextUnboundedWidth up), at most `maximumLines` (and 512) lines. Glyphs
// and lines are written when their arrays are given; either may be null.
// False on invalid arguments or a shaping failure.
bool uiTextLayoutUtf8(const char* text, std::int32_t length, int weight, int italic, std::int32_t maximumWidth,
                      std::int32_t maximumLines, float fontSize, float lineHeight, float letterSpacing,
                      UiShapedGlyph* glyphs, std::int32_t glyphCapacity, UiTextLine* lines,
                      std::int32_t lineCapacity, UiTextLayout* outLayout);

// The x offset of a line in a box: alignment 1 centre, 2 right, else left.
float uiTextAlignedLineOrigin(int alignment, float boxWidth, float lineWidth);

// Ends `line` (the layout's last line, whose glyphs are in `glyphs`) with "…",
// dropping glyphs from its end until it fits `boxWidth`; the layout's glyph
// count becomes the line's end. False, changing nothing, when the ellipsis
// cannot be shaped or would not fit in `glyphCapacity`.
bool uiTextApplyEndEllipsis(UiShapedGlyph* glyphs, std::int32_t glyphCapacity, UiTextLine* line,
                            UiTextLayout* layout, int weight, int italic, float fontSize, float letterSpacing,
                            float boxWidth);

// Shapes a single-line text into `glyphs` and, when it is wider than
// `maximumWidth`, replaces whole clusters from its middle by "…": 1 with the
// one line in `outLine`, 0 when it cannot (line breaks, reordered clusters
// such as right-to-left text, a failure); callers then fall back to the end
// ellipsis.
int uiTextMiddleEllipsizeUtf8(const char* text, std::int32_t length, int weight, int italic,
                              std::int32_t maximumWidth, UiShapedGlyph* glyphs, float fontSize, float letterSpacing,
                              std::int32_t glyphCapacity, UiTextLine* outLine);

// Fills a 24-byte text-measurement group {1, 24, null, measureHostText} for
// the host-services table.
void uiTextHostMeasurementApi(void* groupRecord);
// (null context, 40-byte request, 16-byte result) -> 0 measured, 1 invalid
// request or layout failure. The width is the widest laid-out line; when a
// wrapped text overflowed its lines, the maximum width.
std::uint32_t measureHostText(void* context, const void* request, void* result);

}  // namespace qorv_native
