/*
 * Manages the CPU copy of the UI atlas, where a white block, a screenshot thumbnail, images and
 * glyphs share one pixel buffer. A request first searches the cached entries; on a miss it decodes
 * or rasterizes the content, reserves a region, copies the pixels and marks the region dirty for a
 * later upload. Regions are handed out along shelves from a cursor and are not returned one by
 * one, so sources are checked before space is taken. The frame-command entry points validate text
 * ranges and then feed the same prewarm functions.
 */
#include "qorv_native/ui_atlas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

#include "qorv_native/application_frame.h"
#include "qorv_native/image_decoder.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

constexpr std::uint8_t kThumbnailFill[4] = {7, 19, 31, 255};

template <typename T>
std::unique_ptr<T[]> zeroed(std::size_t count) {
  // The trailing parentheses zero the elements, and nothrow turns a failed allocation into null
  // for the caller to test.
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// The bytes of the frame's text at [offset, offset + length), or an empty
// view when the range does not lie inside it.
bool frame_text(const ApplicationFrame* frame, std::uint32_t offset, std::uint32_t length, std::string_view* out) {
  if (frame == nullptr || frame->uiText.data == nullptr || frame->uiText.count < 0) return false;
  // The sum is taken in 64 bits so that a large offset plus length cannot wrap around and pass the
  // range test.
  const std::uint64_t end = std::uint64_t{offset} + length;
  if (end > static_cast<std::uint64_t>(frame->uiText.count)) return false;
  *out = std::string_view(frame->uiText.data + offset, length);
  return true;
}

}  // namespace

std::unique_ptr<UiAtlas> createUiAtlas(const UiGlyphSource& glyphSource) {
  std::unique_ptr<UiAtlas> atlas(new (std::nothrow) UiAtlas{});
  if (atlas == nullptr) return nullptr;
  atlas->pixels = zeroed<std::uint8_t>(kUiAtlasBytes);
  atlas->images = zeroed<UiImage>(kUiImageCapacity);
  atlas->glyphs = zeroed<UiGlyph>(kUiGlyphCapacity);
  atlas->prewarmed = zeroed<UiPrewarmedText>(kUiPrewarmRingSize);
  atlas->shapedScratch = zeroed<UiGlyphKey>(kUiShapedGlyphScratch);
  if (atlas->pixels == nullptr || atlas->images == nullptr || atlas->glyphs == nullptr ||
      atlas->prewarmed == nullptr || atlas->shapedScratch == nullptr) {
    return nullptr;
  }
  atlas->glyphSource = glyphSource;
  // Must come before the thumbnail: it sets the cursor and shelf from which the first reservation
  // is made.
  writeWhiteAtlasTexel(atlas.get());
  if (!reserveHostScreenshotThumbnail(atlas.get())) return nullptr;
  return atlas;
}

void writeWhiteAtlasTexel(UiAtlas* atlas) {
  // Fills texels 1..4 in both directions with opaque white, at 16 bytes a row. Untextured shapes
  // sample this block so that only their own colour shows.
  for (std::uint32_t y = 1; y <= 4; ++y) std::memset(uiAtlasTexel(atlas, 1, y), 255, 4 * 4);
  atlas->cursorX = 1;
  // The first shelf starts below the white block, which ends at row 4, so no reservation can
  // overwrite it.
  atlas->shelfY = 7;
  atlas->shelfHeight = 0;
  uiRendererMarkAtlasDirty(atlas, 1, 1, 4, 4);
}

bool reserveHostScreenshotThumbnail(UiAtlas* atlas) {
  // Tested before reserving, so a full image table does not use up atlas space.
  if (atlas->imageCount >= kUiImageCapacity) return false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  if (!uiRendererReserveAtlasRegion(atlas, kUiThumbnailWidth, kUiThumbnailHeight, &x, &y)) return false;
  for (std::int32_t row = 0; row < kUiThumbnailHeight; ++row) {
    std::uint8_t* texel = uiAtlasTexel(atlas, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y + row));
    for (std::int32_t col = 0; col < kUiThumbnailWidth; ++col) std::memcpy(texel + col * 4, kThumbnailFill, 4);
  }
  UiImage& entry = atlas->images[atlas->imageCount++];
  entry = UiImage{};
  // sizeof includes the terminating zero, which the name comparison in uiAtlasFindImage relies on.
  std::memcpy(entry.name, kUiThumbnailName, sizeof kUiThumbnailName);
  entry.atlasX = static_cast<std::uint16_t>(x);
  entry.atlasY = static_cast<std::uint16_t>(y);
  entry.width = kUiThumbnailWidth;
  entry.height = kUiThumbnailHeight;
  uiRendererMarkAtlasDirty(atlas, x, y, kUiThumbnailWidth, kUiThumbnailHeight);
  return true;
}

// Shelf packing: regions go left to right, and a region that does not fit the rest of the row
// opens a new shelf below the tallest one so far. On success x and y receive the top-left texel;
// on failure they are not written.
bool uiRendererReserveAtlasRegion(UiAtlas* atlas, std::int32_t width, std::int32_t height, std::int32_t* x,
                                  std::int32_t* y) {
  if (atlas == nullptr || x == nullptr || y == nullptr || width < 1 || width > kUiAtlasPlacementLimit ||
      height < 1 || height > kUiAtlasPlacementLimit) {
    return false;
  }
  if (atlas->cursorX + width > kUiAtlasPlacementLimit) {
    atlas->cursorX = 1;
    // The extra 1 leaves an empty row between shelves: a shelf at 7 with height 20 is followed by
    // one at 28.
    atlas->shelfY = atlas->shelfY + atlas->shelfHeight + 1;
    atlas->shelfHeight = 0;
  }
  // The wrap above stays in force even if the region is refused here, so a later, lower region is
  // tried on the new shelf.
  if (atlas->shelfY + height > kUiAtlasPlacementLimit) return false;
  *x = atlas->cursorX;
  *y = atlas->shelfY;
  // Leaves one empty column between neighbours on the same shelf.
  atlas->cursorX += width + 1;
  atlas->shelfHeight = std::max(atlas->shelfHeight, height);
  return true;
}

void uiRendererMarkAtlasDirty(UiAtlas* atlas, std::int32_t x, std::int32_t y, std::int32_t width,
                              std::int32_t height) {
  if (atlas == nullptr || width <= 0 || height <= 0) return;
  // Cut to the atlas, so the upload never names texels outside it.
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  // Computed in 64 bits so x + width cannot overflow. A rectangle at x = -3 with width 10 is cut
  // to columns 0..7.
  const std::int64_t right64 = std::min<std::int64_t>(std::int64_t{x} + width, kUiAtlasSide);
  const std::int64_t bottom64 = std::min<std::int64_t>(std::int64_t{y} + height, kUiAtlasSide);
  if (left >= right64 || top >= bottom64) return;
  const auto ux = static_cast<std::uint32_t>(left);
  const auto uy = static_cast<std::uint32_t>(top);
  const auto right = static_cast<std::uint32_t>(right64);
  const auto bottom = static_cast<std::uint32_t>(bottom64);
  // The first rectangle replaces the bounds and later ones widen them. The bounds keep growing
  // after the list overflows, since the upload then uses them in place of the list.
  if (!atlas->dirty) {
    atlas->dirtyMinX = ux;
    atlas->dirtyMinY = uy;
    atlas->dirtyMaxX = right;
    atlas->dirtyMaxY = bottom;
  } else {
    atlas->dirtyMinX = std::min(atlas->dirtyMinX, ux);
    atlas->dirtyMinY = std::min(atlas->dirtyMinY, uy);
    atlas->dirtyMaxX = std::max(atlas->dirtyMaxX, right);
    atlas->dirtyMaxY = std::max(atlas->dirtyMaxY, bottom);
  }
  atlas->dirty = true;
  if (atlas->dirtyOverflow) return;
  // A rectangle that finds the list full is not stored, but the bounds above already cover it.
  if (atlas->dirtyCount == kUiAtlasDirtyRectCapacity) {
    atlas->dirtyOverflow = true;
    return;
  }
  atlas->dirtyRects[atlas->dirtyCount++] = UiAtlasRect{ux, uy, right - ux, bottom - uy};
}

void uiAtlasClearDirty(UiAtlas* atlas) {
  atlas->dirty = false;
  atlas->dirtyOverflow = false;
  atlas->dirtyCount = 0;
  // Minimum at the far side and maximum at zero describe an empty area, which the upload
  // recognises as nothing to send.
  atlas->dirtyMinX = kUiAtlasSide;
  atlas->dirtyMinY = kUiAtlasSide;
  atlas->dirtyMaxX = 0;
  atlas->dirtyMaxY = 0;
}

// Overwrites the thumbnail in the region reserved at creation, so repeated updates take no new
// space. The buffer must hold exactly one tightly packed thumbnail.
bool uiAtlasUpdateHostScreenshotThumbnail(UiAtlas* atlas, const std::uint8_t* pixels, std::size_t bytes) {
  if (atlas == nullptr || pixels == nullptr || bytes != kUiThumbnailBytes) return false;
  const UiImage* entry = uiAtlasFindImage(atlas, kUiThumbnailName, sizeof kUiThumbnailName - 1);
  // The copy uses the constant dimensions, so an entry of another size under this name would spill
  // into its neighbours.
  if (entry == nullptr || entry->width != kUiThumbnailWidth || entry->height != kUiThumbnailHeight) return false;
  constexpr std::size_t kRow = kUiThumbnailWidth * 4;
  for (std::int32_t row = 0; row < kUiThumbnailHeight; ++row) {
    std::memcpy(uiAtlasTexel(atlas, entry->atlasX, entry->atlasY + static_cast<std::uint32_t>(row)),
                pixels + row * kRow, kRow);
  }
  uiRendererMarkAtlasDirty(atlas, entry->atlasX, entry->atlasY, kUiThumbnailWidth, kUiThumbnailHeight);
  return true;
}

// Joins the asset root and an image name after checking that the name is a plain relative path. No
// separator is inserted, so the root has to end with its own. On failure the path buffer is not
// written.
bool uiRendererResolveImagePath(const UiAtlas* atlas, const char* name, char* path, std::size_t pathCapacity) {
  if (atlas == nullptr || name == nullptr || path == nullptr || atlas->assetRoot == nullptr) return false;
  // Reads at most kUiImageNameBytes characters. A name without a terminator in that span comes out
  // at full length and is refused below.
  const std::string_view n(name, strnlen(name, kUiImageNameBytes));
  if (n.empty() || n.size() >= kUiImageNameBytes || n.front() == '/' || n.back() == '/' || n == "assets" ||
      n.starts_with("assets/")) {
    return false;
  }
  for (const char c : n) {
    // The unsigned cast keeps bytes above 127, as in UTF-8 names, from looking negative and being
    // refused as control characters.
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127 || c == '\\') return false;
  }
  std::size_t start = 0;
  // Examines the text between slashes piece by piece: \"a//b\" fails on an empty segment and
  // \"a/../b\" on its second one.
  while (start <= n.size()) {
    const std::size_t slash = n.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? n.size() : slash;
    const std::string_view segment = n.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  const std::string_view root(atlas->assetRoot);
  // The extra byte is for the terminating zero.
  if (root.size() + n.size() + 1 > pathCapacity) return false;
  std::memcpy(path, root.data(), root.size());
  std::memcpy(path + root.size(), n.data(), n.size());
  path[root.size() + n.size()] = '\0';
  return true;
}

// Linear search comparing whole names, so a mere prefix does not match. The returned pointer
// refers to an element of the atlas's own array and must not outlive the atlas.
const UiImage* uiAtlasFindImage(const UiAtlas* atlas, const char* name, std::size_t length) {
  if (atlas == nullptr || name == nullptr || length >= kUiImageNameBytes) return nullptr;
  const std::string_view wanted(name, length);
  for (std::size_t i = 0; i < atlas->imageCount; ++i) {
    if (wanted == atlas->images[i].name) return &atlas->images[i];
  }
  return nullptr;
}

// Loads an image file into the atlas and records it under its name. It does not look for an
// existing entry, so callers search first to avoid storing the same image twice.
const UiImage* createUiImage(UiAtlas* atlas, const char* name) {
  if (atlas == nullptr || atlas->imageCount >= kUiImageCapacity) return nullptr;
  char path[1024];
  if (!uiRendererResolveImagePath(atlas, name, path, sizeof path)) return nullptr;
  int width = 0;
  int height = 0;
  std::uint8_t* decoded = decodeImageFileRgba(path, &width, &height);
  if (decoded == nullptr) return nullptr;
  std::int32_t x = 0;
  std::int32_t y = 0;
  // The size is checked before reserving, so an oversized image takes no space. The decoded buffer
  // is owned here and has to be released on this path as well as after the copy.
  if (width < 1 || width > kUiImageMaxSide || height < 1 || height > kUiImageMaxSide ||
      !uiRendererReserveAtlasRegion(atlas, width, height, &x, &y)) {
    releaseDecodedImage(decoded);
    return nullptr;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  for (int row = 0; row < height; ++row) {
    std::memcpy(uiAtlasTexel(atlas, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y + row)),
                decoded + row * rowBytes, rowBytes);
  }
  releaseDecodedImage(decoded);
  UiImage& entry = atlas->images[atlas->imageCount++];
  entry = UiImage{};
  // The resolver has limited the length to below the array size and the entry was just cleared, so
  // the name stays terminated.
  std::memcpy(entry.name, name, std::strlen(name));
  entry.atlasX = static_cast<std::uint16_t>(x);
  entry.atlasY = static_cast<std::uint16_t>(y);
  entry.width = static_cast<std::uint16_t>(width);
  entry.height = static_cast<std::uint16_t>(height);
  uiRendererMarkAtlasDirty(atlas, x, y, width, height);
  return &entry;
}

// True means the request was well formed, not that the image loaded; a failed load shows up in
// rejectedImages. Failures leave no entry behind, so the same locator is attempted again on the
// next call.
bool uiRendererPrewarmImage(UiAtlas* atlas, const char* locator, std::size_t length) {
  if (atlas == nullptr || locator == nullptr || length < 1 || length >= kUiImageNameBytes) return false;
  if (uiAtlasFindImage(atlas, locator, length) != nullptr) {
    ++atlas->counters.imageHits;
    return true;
  }
  ++atlas->counters.imageMisses;
  char name[kUiImageNameBytes];
  std::memcpy(name, locator, length);
  name[length] = '\0';
  // A zero byte inside the locator would make the copied name shorter than the request and load a
  // different image, so the lengths must agree.
  if (std::strlen(name) != length || createUiImage(atlas, name) == nullptr) ++atlas->counters.rejectedImages;
  return true;
}

// Returns the cached glyph for this exact combination of id, face, size, weight and italic flag,
// or rasterizes and stores it. Null means rejection, which is counted; the glyph is not recorded,
// so a later request tries again.
const UiGlyph* requireGlyph(UiAtlas* atlas, std::uint32_t glyphId, std::uint16_t faceIndex, std::uint16_t pixelSize,
                            std::uint16_t weight, std::uint8_t italic) {
  if (atlas == nullptr) return nullptr;
  for (std::size_t i = 0; i < atlas->glyphCount; ++i) {
    const UiGlyph& g = atlas->glyphs[i];
    if (g.glyphId == glyphId && g.faceIndex == faceIndex && g.pixelSize == pixelSize && g.weight == weight &&
        g.italic == italic) {
      ++atlas->counters.glyphHits;
      return &g;
    }
  }
  ++atlas->counters.glyphMisses;
  // Shared exit for failures after the miss was counted. Passing null is fine because delete[]
  // ignores it.
  const auto reject = [&](std::uint8_t* bytes) -> const UiGlyph* {
    delete[] bytes;
    ++atlas->counters.rejectedGlyphs;
    return nullptr;
  };
  const UiGlyphSource& source = atlas->glyphSource;
  if (atlas->glyphCount >= kUiGlyphCapacity || source.rasterize == nullptr) return reject(nullptr);
  UiGlyphBitmap bitmap;
  // The first call has no buffer and only obtains the measurements; the second one fills a buffer
  // of the size reported here.
  const int sized = source.rasterize(source.context, glyphId, faceIndex, weight, italic, nullptr, 0, pixelSize, &bitmap);
  // The bitmap must describe itself consistently: a pitch other than the
  // width or a size other than width x rows would make the copy below read
  // outside the buffer the engine filled.
  if (sized == 0 || bitmap.width < 0 || bitmap.width > kUiAtlasPlacementLimit || bitmap.rows < 0 ||
      bitmap.rows > kUiAtlasPlacementLimit ||
      bitmap.byteSize != std::int64_t{bitmap.width} * bitmap.rows ||
      (bitmap.byteSize > 0 && bitmap.pitch != bitmap.width) || !std::isfinite(bitmap.advance)) {
    return reject(nullptr);
  }
  std::uint8_t* bytes = nullptr;
  if (bitmap.byteSize > 0) {
    bytes = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bitmap.byteSize)];
    if (bytes == nullptr) return reject(nullptr);
    UiGlyphBitmap written;
    // The second call must report the same dimensions, since the row copy below uses those of the
    // first.
    if (source.rasterize(source.context, glyphId, faceIndex, weight, italic, bytes, bitmap.byteSize, pixelSize,
                         &written) != 1 ||
        written.width != bitmap.width || written.rows != bitmap.rows) {
      return reject(bytes);
    }
  }
  std::int32_t x = 0;
  std::int32_t y = 0;
  // A glyph without pixels, such as a space, takes no atlas region but is still stored, so its
  // advance is found on the next request.
  const bool placed = bitmap.width > 0 && bitmap.rows > 0;
  if (placed && !uiRendererReserveAtlasRegion(atlas, bitmap.width, bitmap.rows, &x, &y)) return reject(bytes);
  UiGlyph& g = atlas->glyphs[atlas->glyphCount++];
  g = UiGlyph{};
  g.glyphId = glyphId;
  g.faceIndex = faceIndex;
  g.pixelSize = pixelSize;
  g.weight = weight;
  g.italic = italic;
  g.left = static_cast<std::int16_t>(bitmap.left);
  g.top = static_cast<std::int16_t>(bitmap.top);
  g.advance = bitmap.advance;
  g.atlasX = static_cast<std::uint16_t>(x);
  g.atlasY = static_cast<std::uint16_t>(y);
  g.width = static_cast<std::uint16_t>(bitmap.width);
  g.height = static_cast<std::uint16_t>(bitmap.rows);
  if (placed) {
    for (std::int32_t row = 0; row < bitmap.rows; ++row) {
      std::uint8_t* texel =
          uiAtlasTexel(atlas, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y + row));
      const std::uint8_t* coverage = bytes + static_cast<std::size_t>(row) * static_cast<std::size_t>(bitmap.width);
      for (std::int32_t col = 0; col < bitmap.width; ++col) {
        // Colour stays white and the coverage goes into alpha, the same layout the corner masks
        // use.
        texel[col * 4 + 0] = 255;
        texel[col * 4 + 1] = 255;
        texel[col * 4 + 2] = 255;
        texel[col * 4 + 3] = coverage[col];
      }
    }
  }
  delete[] bytes;
  if (bitmap.byteSize > 0) uiRendererMarkAtlasDirty(atlas, x, y, bitmap.width, bitmap.rows);
  return &g;
}

// Makes sure the glyphs of a text are in the atlas, by shaping it and requesting each resulting
// glyph. False means unusable input or failed shaping; rejected glyphs still give true. Texts that
// completed are remembered in a small ring so that a repeat skips shaping.
bool uiRendererPrewarmText(UiAtlas* atlas, const char* text, std::uint32_t length, float fontSize,
                           std::uint32_t weight, std::uint32_t italic) {
  if (atlas == nullptr || (text == nullptr && length > 0)) return false;
  const bool rememberable = length >= 1 && length <= kUiPrewarmTextBytes;
  if (rememberable) {
    for (std::size_t i = 0; i < kUiPrewarmRingSize; ++i) {
      const UiPrewarmedText& e = atlas->prewarmed[i];
      // Unused slots have length zero and cannot match, because only texts of at least one byte
      // are looked up.
      if (e.length == length && e.fontSize == fontSize && e.weight == weight && e.italic == italic &&
          std::memcmp(e.text, text, length) == 0) {
        return true;
      }
    }
  }
  const UiGlyphSource& source = atlas->glyphSource;
  if (source.shape == nullptr) return false;
  std::uint32_t count = 0;
  const int shaped = source.shape(source.context, text, length, weight, italic, fontSize, atlas->shapedScratch.get(),
                                  kUiShapedGlyphScratch, &count);
  if (shaped != 1 || count > kUiShapedGlyphScratch) return false;
  // ceil of the size, within 1..65535; a size that is not a number asks for
  // the smallest.
  const float rounded = std::ceil(fontSize);
  const std::uint32_t size = std::isnan(rounded) ? 1u : veva_varu::numeric::f32_to_u32_saturating(rounded);
  // Glyphs are cached at whole sizes, so a font size of 12.25 becomes 13 and shares its glyphs
  // with size 13.
  const auto pixelSize = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(size, 1, 65535));
  const auto glyphWeight = static_cast<std::uint16_t>(std::min<std::uint32_t>(weight, 0xFFFF));
  const auto glyphItalic = static_cast<std::uint8_t>(italic != 0 ? 1 : 0);
  bool complete = true;
  for (std::uint32_t i = 0; i < count; ++i) {
    const UiGlyphKey key = atlas->shapedScratch[i];
    // The call stands to the left of && so that the remaining glyphs are still requested after one
    // has failed.
    complete = requireGlyph(atlas, key.glyphId, key.faceIndex, pixelSize, glyphWeight, glyphItalic) != nullptr &&
               complete;
  }
  // An incomplete text is not remembered, so the next call shapes it again and retries the missing
  // glyphs.
  if (!complete) return true;
  if (rememberable) {
    UiPrewarmedText& slot = atlas->prewarmed[atlas->prewarmIndex];
    std::memcpy(slot.text, text, length);
    slot.length = length;
    slot.fontSize = fontSize;
    slot.weight = weight;
    slot.italic = italic;
    // Once the ring is full, the index wraps and the oldest entry is replaced.
    atlas->prewarmIndex = (atlas->prewarmIndex + 1) % kUiPrewarmRingSize;
  }
  return true;
}

bool uiRendererPrewarmImageCommand(UiAtlas* atlas, const ApplicationFrame* frame, const UiCommand& command) {
  std::string_view locator;
  // The locator needs at least one byte and must leave room for a terminator in the name array.
  if (command.textLength < 1 || command.textLength >= kUiImageNameBytes ||
      !frame_text(frame, command.textOffset, command.textLength, &locator)) {
    return false;
  }
  return uiRendererPrewarmImage(atlas, locator.data(), locator.size());
}

bool uiRendererPrewarmTextCommand(UiAtlas* atlas, const ApplicationFrame* frame, const UiCommand& command) {
  std::string_view text;
  // Unlike an image locator, an empty text passes this check; it is then shaped but not
  // remembered.
  if (!frame_text(frame, command.textOffset, command.textLength, &text)) return false;
  return uiRendererPrewarmText(atlas, text.data(), command.textLength, command.fontSize, command.weight,
                               command.italic);
}

}  // namespace qorv_native
