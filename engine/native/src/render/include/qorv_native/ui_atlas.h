#pragma once
// The interface atlas: the one 2048 x 2048 RGBA8 texture everything the
// interface draws samples, held here as a CPU copy. It owns the fixed areas
// written at creation (a 4 x 4 white block for flat colour at (1, 1) and the
// 160 x 90 host screenshot thumbnail at (1, 7)), the shelf packer that hands
// out rectangles, the tracking of changed texels, and the residents added on
// first use and never evicted: glyph bitmaps, decoded images and
// rounded-corner masks, with the ring of texts already prewarmed. The GPU
// image and its uploads are in ui_atlas_upload.h. Main thread only.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "qorv_native/ui_glyph_bitmap.h"

namespace qorv_native {

struct ApplicationFrame;
struct ImageMemory;
struct UiCommand;

inline constexpr std::int32_t kUiAtlasSide = 2048;
inline constexpr std::size_t kUiAtlasRowBytes = 8192;
inline constexpr std::size_t kUiAtlasBytes = 16'777'216;
// No region reaches past this column or row: the last texels stay empty.
inline constexpr std::int32_t kUiAtlasPlacementLimit = 2046;
inline constexpr std::size_t kUiAtlasDirtyRectCapacity = 512;
inline constexpr std::size_t kUiImageCapacity = 128;
inline constexpr std::size_t kUiImageNameBytes = 256;  // at most 255 bytes and the terminating zero
inline constexpr std::int32_t kUiImageMaxSide = 512;
inline constexpr std::size_t kUiGlyphCapacity = 4096;
inline constexpr std::size_t kUiCornerMaskCapacity = 64;
inline constexpr std::size_t kUiPrewarmRingSize = 32;
inline constexpr std::size_t kUiPrewarmTextBytes = 256;
inline constexpr std::size_t kUiShapedGlyphScratch = 16'384;
inline constexpr std::int32_t kUiThumbnailWidth = 160;
inline constexpr std::int32_t kUiThumbnailHeight = 90;
inline constexpr std::size_t kUiThumbnailBytes = 57'600;  // 160 x 90 x 4
inline constexpr char kUiThumbnailName[] = "host/screenshot-thumbnail";
// The white block's texel centres and the single point lines sample, in
// atlas-normalised coordinates.
inline constexpr float kUiWhiteUvMin = 1.5f / 2048.0f;
inline constexpr float kUiWhiteUvMax = 4.5f / 2048.0f;
inline constexpr float kUiWhitePointUv = 3.0f / 2048.0f;

struct UiAtlasRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// An image table entry; entry 0 is always the thumbnail.
struct UiImage {
  char name[kUiImageNameBytes] = {};
  std::uint16_t atlasX = 0;
  std::uint16_t atlasY = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// A cached glyph: the key (glyph id is the face's glyph index), then its
// bitmap's bearings (top positive upwards), advance in pixels and place. An
// empty bitmap (a space) has width or height 0 at (0, 0).
struct UiGlyph {
  std::uint32_t glyphId = 0;
  std::uint16_t faceIndex = 0;
  std::uint16_t pixelSize = 0;
  std::uint16_t weight = 0;
  std::uint8_t italic = 0;
  std::int16_t left = 0;
  std::int16_t top = 0;
  float advance = 0.0f;
  std::uint16_t atlasX = 0;
  std::uint16_t atlasY = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// A rounded-corner mask: radius x radius texels at (atlasX, atlasY), one
// texel inside a reserved (radius + 2)-square region. Border 0 is a filled
// quarter disc.
struct UiCornerMask {
  std::uint16_t radius = 0;
  std::uint16_t border = 0;
  std::uint16_t atlasX = 0;
  std::uint16_t atlasY = 0;
};

struct UiPrewarmedText {
  char text[kUiPrewarmTextBytes] = {};
  std::uint32_t length = 0;
  float fontSize = 0.0f;
  std::uint32_t weight = 0;
  std::uint32_t italic = 0;
};


// One shaped glyph as the atlas needs it.
struct UiGlyphKey {
  std::uint32_t glyphId = 0;
  std::uint16_t faceIndex = 0;
};

// The text engine as the atlas reaches it. `rasterize` writes the glyph at
// (face, weight, italic, pixel size) into `buffer`: 1 written, -1 the buffer
// is missing or smaller than the bitmap (which then tells the size), 0
// failure. `shape` shapes UTF-8 text at a font size into glyph keys: 1 all
// written, -1 some did not fit (`count` still tells how many there are), 0
// failure. Either may be null (every glyph, or every shaping, then fails).
struct UiGlyphSource {
  void* context = nullptr;
  int (*rasterize)(void* context, std::uint32_t glyphId, std::uint16_t faceIndex, std::uint32_t weight,
                   std::uint32_t italic, std::uint8_t* buffer, std::int64_t capacity, std::uint32_t pixelSize,
                   UiGlyphBitmap* bitmap) = nullptr;
  int (*shape)(void* context, const char* text, std::uint32_t length, std::uint32_t weight, std::uint32_t italic,
               float fontSize, UiGlyphKey* glyphs, std::uint32_t capacity, std::uint32_t* count) = nullptr;
};

// The atlas residents' counters.
struct UiAtlasCounters {
  std::uint64_t atlasUploads = 0;  // uploads that ran, the first creation included
  std::uint64_t regionUploadBatches = 0;
  std::uint64_t atlasUploadedBytes = 0;
  std::uint64_t glyphHits = 0;
  std::uint64_t glyphMisses = 0;
  std::uint64_t rejectedGlyphs = 0;
  std::uint64_t imageHits = 0;
  std::uint64_t imageMisses = 0;
  std::uint64_t rejectedImages = 0;
  std::uint64_t maskHits = 0;
  std::uint64_t maskMisses = 0;
  std::uint64_t maskRejected = 0;
};

struct UiAtlas {
  std::unique_ptr<std::uint8_t[]> pixels;  // kUiAtlasBytes, rows of kUiAtlasRowBytes, red byte first
  ImageMemory* gpuImage = nullptr;         // "ui-atlas", once uploaded
  UiGlyphSource glyphSource;
  const char* assetRoot = "assets/";  // images are read from here; ends with "/"

  // The packer.
  std::int32_t cursorX = 1;
  std::int32_t shelfY = 1;
  std::int32_t shelfHeight = 0;

  // The dirty state; the union's maxima are exclusive.
  bool dirty = false;
  bool dirtyOverflow = false;
  std::size_t dirtyCount = 0;
  UiAtlasRect dirtyRects[kUiAtlasDirtyRectCapacity];
  std::uint32_t dirtyMinX = kUiAtlasSide;
  std::uint32_t dirtyMinY = kUiAtlasSide;
  std::uint32_t dirtyMaxX = 0;
  std::uint32_t dirtyMaxY = 0;

  std::unique_ptr<UiImage[]> images;  // kUiImageCapacity
  std::size_t imageCount = 0;
  std::unique_ptr<UiGlyph[]> glyphs;  // kUiGlyphCapacity
  std::size_t glyphCount = 0;
  UiCornerMask masks[kUiCornerMaskCapacity];
  std::size_t maskCount = 0;
  std::unique_ptr<UiPrewarmedText[]> prewarmed;  // kUiPrewarmRingSize
  std::size_t prewarmIndex = 0;
  std::unique_ptr<UiGlyphKey[]> shapedScratch;  // kUiShapedGlyphScratch

  UiAtlasCounters counters;
};

// A zeroed atlas with its blocks and the white block and thumbnail written
// (writeWhiteAtlasTexel, then reserveHostScreenshotThumbnail), everything
// marked dirty; null when memory or the thumbnail cannot be had. Its GPU
// image is released (releaseUiAtlasImage) before it goes.
std::unique_ptr<UiAtlas> createUiAtlas(const UiGlyphSource& glyphSource);

// Creation steps: the 4 x 4 white block at (1, 1), with the packer put at
// cursor 1, shelf 7, height 0; and the thumbnail, 160 x 90 of (7, 19, 31,
// 255) in image entry 0 (false when the table is full or it does not fit).
void writeWhiteAtlasTexel(UiAtlas* atlas);
bool reserveHostScreenshotThumbnail(UiAtlas* atlas);

// A width x height region (each 1..2046) by the shelf rule: a region that
// does not fit the current shelf opens the next one at column 1, one texel
// below the tallest region of the last; false when it does not fit below
// row 2046 (a newly opened shelf then stays open). Regions are never
// released.
bool uiRendererReserveAtlasRegion(UiAtlas* atlas, std::int32_t width, std::int32_t height, std::int32_t* x,
                                  std::int32_t* y);
// Adds the rectangle to the dirty state; nothing for an empty one. Past 512
// listed rectangles only their union is uploaded.
void uiRendererMarkAtlasDirty(UiAtlas* atlas, std::int32_t x, std::int32_t y, std::int32_t width,
                              std::int32_t height);
// Forgets the dirty state after an upload.
void uiAtlasClearDirty(UiAtlas* atlas);

// The RGBA texel at (x, y).
inline std::uint8_t* uiAtlasTexel(UiAtlas* atlas, std::uint32_t x, std::uint32_t y) {
  return atlas->pixels.get() + y * kUiAtlasRowBytes + x * 4u;
}

// Copies a 160 x 90 RGBA thumbnail (exactly 57,600 bytes, top row first)
// into the image "host/screenshot-thumbnail" and marks it dirty; false and
// nothing written otherwise. The interface renderer rebuilds its next frame
// after a true result.
bool uiAtlasUpdateHostScreenshotThumbnail(UiAtlas* atlas, const std::uint8_t* pixels, std::size_t bytes);

// The file an image name is read from: the asset root and the name. False
// for a name that is empty, 256 bytes or longer, starts or ends with "/",
// is "assets" or starts with "assets/", holds a control byte, a backslash or
// 127, or has an empty, "." or ".." segment.
bool uiRendererResolveImagePath(const UiAtlas* atlas, const char* name, char* path, std::size_t pathCapacity);
// The image table entry for `name` (exact comparison), or null.
const UiImage* uiAtlasFindImage(const UiAtlas* atlas, const char* name, std::size_t length);
// Loads an image on first use: a resolvable name, decoded to RGBA (1..512
// texels each way), copied into a reserved region and appended to the table.
// Null on any failure (a full table too); the name is tried again the next
// time.
const UiImage* createUiImage(UiAtlas* atlas, const char* name);
// Makes sure the image is resident without drawing it: a hit or a load,
// counted; a failed load counts a rejected image. False only for a locator
// that is not 1..255 bytes.
bool uiRendererPrewarmImage(UiAtlas* atlas, const char* locator, std::size_t length);

// The cached glyph for the key, rasterising and packing it on a miss; null
// (counted as rejected) when the cache is full, the text engine refuses it,
// the bitmap is larger than 2046 either way or the atlas has no room.
const UiGlyph* requireGlyph(UiAtlas* atlas, std::uint32_t glyphId, std::uint16_t faceIndex, std::uint16_t pixelSize,
                            std::uint16_t weight, std::uint8_t italic);
// Makes sure the glyphs of the shaped text are resident: shapes it (once:
// texts of 1..256 bytes are remembered in a ring of 32 once all their glyphs
// are resident) at pixel size ceil(font size) within 1..65535. False only
// when the shaping fails or reports more than 16,384 glyphs.
bool uiRendererPrewarmText(UiAtlas* atlas, const char* text, std::uint32_t length, float fontSize,
                           std::uint32_t weight, std::uint32_t italic);

// The prewarm commands (kinds 6 and 5): the command's text range, an image
// locator or a text, must lie inside the frame's text, else false.
bool uiRendererPrewarmImageCommand(UiAtlas* atlas, const ApplicationFrame* frame, const UiCommand& command);
bool uiRendererPrewarmTextCommand(UiAtlas* atlas, const ApplicationFrame* frame, const UiCommand& command);

}  // namespace qorv_native
