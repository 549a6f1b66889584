// The interface atlas on the CPU: the fixed areas, the shelf packer, the
// dirty state, the glyph cache over a synthetic text engine, images read
// from files under a scratch asset root, the thumbnail and the prewarm
// commands.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "qorv_native/application_frame.h"
#include "qorv_native/ui_atlas.h"
#include "qorv_testing/environment.h"

namespace ui_atlas_test {
namespace {

using namespace qorv_native;

// A text engine of synthetic glyphs: glyph g is a (g % 7) x (g % 5) bitmap
// whose byte i is (g + i) & 0xFF, unless a test sets it otherwise. Shaping
// turns each byte of the text into the glyph of that byte's value.
struct FakeEngine {
  std::map<std::uint32_t, UiGlyphBitmap> overrides;
  int failSecondPass = 0;
  int rasterizeCalls = 0;
  int shapeCalls = 0;
  std::vector<float> shapedSizes;

  static UiGlyphBitmap bitmap_of(const FakeEngine& e, std::uint32_t glyph) {
    if (const auto it = e.overrides.find(glyph); it != e.overrides.end()) return it->second;
    UiGlyphBitmap b;
    b.width = static_cast<std::int32_t>(glyph % 7);
    b.rows = static_cast<std::int32_t>(glyph % 5);
    b.pitch = b.width;
    b.byteSize = std::int64_t{b.width} * b.rows;
    b.left = -2;
    b.top = 9;
    b.advance = 6.5f;
    return b;
  }

  static int rasterize(void* context, std::uint32_t glyph, std::uint16_t, std::uint32_t, std::uint32_t,
                       std::uint8_t* buffer, std::int64_t capacity, std::uint32_t, UiGlyphBitmap* out) {
    auto* e = static_cast<FakeEngine*>(context);
    ++e->rasterizeCalls;
    *out = bitmap_of(*e, glyph);
    if (buffer == nullptr || capacity < out->byteSize) return out->byteSize == 0 && buffer == nullptr ? 1 : -1;
    if (e->failSecondPass != 0) return e->failSecondPass;
    for (std::int64_t i = 0; i < out->byteSize; ++i) buffer[i] = static_cast<std::uint8_t>((glyph + i) & 0xFF);
    return 1;
  }

  static int shape(void* context, const char* text, std::uint32_t length, std::uint32_t, std::uint32_t,
                   float fontSize, UiGlyphKey* glyphs, std::uint32_t capacity, std::uint32_t* count) {
    auto* e = static_cast<FakeEngine*>(context);
    ++e->shapeCalls;
    e->shapedSizes.push_back(fontSize);
    *count = length;
    for (std::uint32_t i = 0; i < length && i < capacity; ++i) {
      glyphs[i] = UiGlyphKey{static_cast<unsigned char>(text[i]), 0};
    }
    return length <= capacity ? 1 : -1;
  }

  UiGlyphSource source() { return UiGlyphSource{this, &FakeEngine::rasterize, &FakeEngine::shape}; }
};

struct Texel {
  std::uint8_t r, g, b, a;
  bool operator==(const Texel&) const = default;
};

Texel texel(UiAtlas& atlas, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = uiAtlasTexel(&atlas, x, y);
  return Texel{p[0], p[1], p[2], p[3]};
}

class UiAtlasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    atlas = createUiAtlas(engine.source());
    ASSERT_NE(atlas, nullptr);
    root = scratch.path().string() + "/";
    atlas->assetRoot = root.c_str();
  }

  // A binary PPM of `width` x `height` pixels of one colour at `name` under
  // the asset root.
  void write_image(const std::string& name, int width, int height, std::uint8_t r = 10, std::uint8_t g = 20,
                   std::uint8_t b = 30) {
    const std::filesystem::path path = scratch.path() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int i = 0; i < width * height; ++i) out << r << g << b;
  }

  FakeEngine engine;
  std::unique_ptr<UiAtlas> atlas;
  qorv_testing::ScratchDirectory scratch;
  std::string root;
};

TEST_F(UiAtlasTest, CreationWritesTheWhiteBlockAndTheThumbnailAndMarksBoth) {
  for (std::uint32_t y = 0; y <= 5; ++y) {
    for (std::uint32_t x = 0; x <= 5; ++x) {
      const bool white = x >= 1 && x <= 4 && y >= 1 && y <= 4;
      EXPECT_EQ(texel(*atlas, x, y), (white ? Texel{255, 255, 255, 255} : Texel{0, 0, 0, 0})) << x << "," << y;
    }
  }
  ASSERT_EQ(atlas->imageCount, 1u);
  const UiImage& thumb = atlas->images[0];
  EXPECT_STREQ(thumb.name, "host/screenshot-thumbnail");
  EXPECT_EQ(std::tie(thumb.atlasX, thumb.atlasY, thumb.width, thumb.height),
            std::make_tuple(std::uint16_t{1}, std::uint16_t{7}, std::uint16_t{160}, std::uint16_t{90}));
  EXPECT_EQ(texel(*atlas, 1, 7), (Texel{7, 19, 31, 255}));
  EXPECT_EQ(texel(*atlas, 160, 96), (Texel{7, 19, 31, 255}));
  EXPECT_EQ(texel(*atlas, 161, 96), (Texel{0, 0, 0, 0}));
  EXPECT_EQ(texel(*atlas, 160, 97), (Texel{0, 0, 0, 0}));
  EXPECT_EQ(std::tie(atlas->cursorX, atlas->shelfY, atlas->shelfHeight), std::make_tuple(162, 7, 90));
  ASSERT_TRUE(atlas->dirty);
  ASSERT_EQ(atlas->dirtyCount, 2u);
  EXPECT_EQ(atlas->dirtyRects[0].width, 4u);
  EXPECT_EQ(atlas->dirtyRects[1].y, 7u);
  EXPECT_EQ(std::tie(atlas->dirtyMinX, atlas->dirtyMinY, atlas->dirtyMaxX, atlas->dirtyMaxY),
            std::make_tuple(1u, 1u, 161u, 97u));
}

TEST_F(UiAtlasTest, TheShelfPackerFillsRowsAndOpensShelvesBelowTheTallest) {
  std::int32_t x = 0;
  std::int32_t y = 0;
  // Sizes outside 1..2046 are refused without moving the packer.
  for (const auto& [w, h] : {std::pair{0, 5}, {5, 0}, {2047, 5}, {5, 2047}, {-1, 5}}) {
    EXPECT_FALSE(uiRendererReserveAtlasRegion(atlas.get(), w, h, &x, &y)) << w << "x" << h;
  }
  EXPECT_EQ(atlas->cursorX, 162);

  // With the cursor at 1, 2045 wide fits the shelf; 2046 never fits a
  // shelf it did not open.
  atlas->cursorX = 1;
  atlas->shelfHeight = 0;
  ASSERT_TRUE(uiRendererReserveAtlasRegion(atlas.get(), 2045, 10, &x, &y));
  EXPECT_EQ(std::pair(x, y), std::pair(1, 7));
  ASSERT_TRUE(uiRendererReserveAtlasRegion(atlas.get(), 2046, 10, &x, &y));
  EXPECT_EQ(std::pair(x, y), std::pair(1, 18)) << "one texel below the 10-tall shelf at 7";
  ASSERT_TRUE(uiRendererReserveAtlasRegion(atlas.get(), 3, 3, &x, &y));
  EXPECT_EQ(std::pair(x, y), std::pair(1, 29));

  // A request that needs a new shelf and does not fit below leaves that
  // shelf open; a smaller one still fits on it.
  atlas->cursorX = 2000;
  atlas->shelfY = 2000;
  atlas->shelfHeight = 30;
  EXPECT_FALSE(uiRendererReserveAtlasRegion(atlas.get(), 100, 20, &x, &y));
  EXPECT_EQ(std::tie(atlas->cursorX, atlas->shelfY, atlas->shelfHeight), std::make_tuple(1, 2031, 0));
  ASSERT_TRUE(uiRendererReserveAtlasRegion(atlas.get(), 100, 15, &x, &y));
  EXPECT_EQ(std::pair(x, y), std::pair(1, 2031));
  EXPECT_FALSE(uiRendererReserveAtlasRegion(atlas.get(), 10, 16, &x, &y)) << "2031 + 16 passes row 2046";
}

TEST_F(UiAtlasTest, PackedRegionsStayInBoundsAndApartUntilTheAtlasIsFull) {
  struct Box {
    std::int32_t x, y, w, h;
  };
  std::vector<Box> boxes;
  std::uint32_t seed = 12345;
  int refusals = 0;
  while (refusals < 50) {
    seed = seed * 1664525u + 1013904223u;
    const std::int32_t w = 1 + static_cast<std::int32_t>((seed >> 8) % 300);
    const std::int32_t h = 1 + static_cast<std::int32_t>((seed >> 20) % 120);
    std::int32_t x = 0;
    std::int32_t y = 0;
    if (!uiRendererReserveAtlasRegion(atlas.get(), w, h, &x, &y)) {
      ++refusals;
      continue;
    }
    ASSERT_GE(x, 1);
    ASSERT_GE(y, 1);
    ASSERT_LE(x + w, 2046);
    ASSERT_LE(y + h, 2046);
    boxes.push_back({x, y, w, h});
  }
  boxes.push_back({1, 1, 4, 4});     // the white block
  boxes.push_back({1, 7, 160, 90});  // the thumbnail
  ASSERT_GT(boxes.size(), 100u);
  // Any two regions, each grown by one texel to the right and below, do not
  // meet: at least one empty texel separates them.
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      const Box& a = boxes[i];
      const Box& b = boxes[j];
      const bool apart = a.x + a.w + 1 <= b.x || b.x + b.w + 1 <= a.x || a.y + a.h + 1 <= b.y || b.y + b.h + 1 <= a.y;
      ASSERT_TRUE(apart) << i << " and " << j;
    }
  }
}

TEST_F(UiAtlasTest, DirtyRectanglesAreListedUntilTheListOverflowsThenOnlyTheirUnion) {
  uiAtlasClearDirty(atlas.get());
  EXPECT_FALSE(atlas->dirty);
  EXPECT_EQ(atlas->dirtyMinX, 2048u);
  EXPECT_EQ(atlas->dirtyMaxX, 0u);
  uiRendererMarkAtlasDirty(atlas.get(), 5, 5, 0, 10);
  uiRendererMarkAtlasDirty(atlas.get(), 5, 5, 10, -1);
  EXPECT_FALSE(atlas->dirty) << "empty rectangles change nothing";
  for (int i = 0; i < 512; ++i) uiRendererMarkAtlasDirty(atlas.get(), 100 + i, 200, 2, 3);
  EXPECT_EQ(atlas->dirtyCount, 512u);
  EXPECT_FALSE(atlas->dirtyOverflow);
  uiRendererMarkAtlasDirty(atlas.get(), 10, 1000, 5, 5);
  EXPECT_TRUE(atlas->dirtyOverflow);
  EXPECT_EQ(atlas->dirtyCount, 512u);
  uiRendererMarkAtlasDirty(atlas.get(), 1500, 20, 5, 5);
  EXPECT_EQ(std::tie(atlas->dirtyMinX, atlas->dirtyMinY, atlas->dirtyMaxX, atlas->dirtyMaxY),
            std::make_tuple(10u, 20u, 1505u, 1005u));
  uiAtlasClearDirty(atlas.get());
  EXPECT_FALSE(atlas->dirtyOverflow);
  EXPECT_EQ(atlas->dirtyCount, 0u);

  // A rectangle reaching past the atlas is cut to it; one wholly outside it
  // is nothing.
  uiRendererMarkAtlasDirty(atlas.get(), 2048, 0, 10, 10);
  uiRendererMarkAtlasDirty(atlas.get(), -10, 0, 10, 10);
  EXPECT_FALSE(atlas->dirty);
  uiRendererMarkAtlasDirty(atlas.get(), 2040, 2000, 100, 100);
  uiRendererMarkAtlasDirty(atlas.get(), -5, -1, 10, 10);
  ASSERT_EQ(atlas->dirtyCount, 2u);
  EXPECT_EQ(std::tie(atlas->dirtyRects[0].width, atlas->dirtyRects[0].height), std::make_tuple(8u, 48u));
  EXPECT_EQ(std::tie(atlas->dirtyRects[1].x, atlas->dirtyRects[1].y, atlas->dirtyRects[1].width,
                     atlas->dirtyRects[1].height),
            std::make_tuple(0u, 0u, 5u, 9u));
}

TEST_F(UiAtlasTest, GlyphsAreRasterisedOnceAndKeyedByEveryField) {
  const UiGlyph* g = requireGlyph(atlas.get(), 13, 0, 16, 400, 0);  // 6 x 3
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(std::tie(g->width, g->height, g->left, g->top),
            std::make_tuple(std::uint16_t{6}, std::uint16_t{3}, std::int16_t{-2}, std::int16_t{9}));
  EXPECT_EQ(g->advance, 6.5f);
  EXPECT_EQ(std::pair(g->atlasX, g->atlasY), std::pair(std::uint16_t{162}, std::uint16_t{7}));
  // Coverage byte i of row r lands as (255, 255, 255, c).
  for (std::uint32_t r = 0; r < 3; ++r) {
    for (std::uint32_t c = 0; c < 6; ++c) {
      EXPECT_EQ(texel(*atlas, 162 + c, 7 + r), (Texel{255, 255, 255, static_cast<std::uint8_t>(13 + r * 6 + c)}));
    }
  }
  const UiAtlasRect last = atlas->dirtyRects[atlas->dirtyCount - 1];
  EXPECT_EQ(std::tie(last.x, last.y, last.width, last.height), std::make_tuple(162u, 7u, 6u, 3u));
  const int calls = engine.rasterizeCalls;
  EXPECT_EQ(requireGlyph(atlas.get(), 13, 0, 16, 400, 0), g);
  EXPECT_EQ(engine.rasterizeCalls, calls);
  EXPECT_EQ(atlas->counters.glyphHits, 1u);
  EXPECT_EQ(atlas->counters.glyphMisses, 1u);
  // Another face, size, weight or style is another entry.
  using Key = std::tuple<std::uint16_t, std::uint16_t, std::uint16_t, std::uint8_t>;
  for (const auto& [face, size, weight, italic] : {Key{1, 16, 400, 0}, Key{0, 17, 400, 0}, Key{0, 16, 700, 0},
                                                  Key{0, 16, 400, 1}}) {
    const UiGlyph* other = requireGlyph(atlas.get(), 13, face, size, weight, italic);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->atlasX, g->atlasX);
  }
  EXPECT_EQ(atlas->glyphCount, 5u);

  // A space: an entry with no bitmap, no area and nothing dirty; a hit the
  // next time.
  const std::size_t dirty = atlas->dirtyCount;
  const std::int32_t cursor = atlas->cursorX;
  const UiGlyph* space = requireGlyph(atlas.get(), 35, 0, 16, 400, 0);  // 0 x 0
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(std::tie(space->width, space->height, space->atlasX, space->atlasY),
            std::make_tuple(std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{0}));
  EXPECT_EQ(atlas->cursorX, cursor);
  EXPECT_EQ(atlas->dirtyCount, dirty);
  EXPECT_EQ(requireGlyph(atlas.get(), 35, 0, 16, 400, 0), space);
  EXPECT_EQ(atlas->counters.rejectedGlyphs, 0u);
}

TEST_F(UiAtlasTest, GlyphsTheEngineCannotDescribeOrTheAtlasCannotHoldAreRefused) {
  auto bitmap = [](std::int32_t w, std::int32_t rows, std::int32_t pitch, std::int64_t bytes) {
    UiGlyphBitmap b;
    b.width = w;
    b.rows = rows;
    b.pitch = pitch;
    b.byteSize = bytes;
    return b;
  };
  engine.overrides[1000] = bitmap(2047, 1, 2047, 2047);  // too wide for any shelf
  engine.overrides[1001] = bitmap(1, 2047, 1, 2047);
  engine.overrides[1002] = bitmap(-1, 3, -1, 0);
  // Sizes that do not match the bitmap: copying width x rows bytes out of a
  // buffer of byteSize would read past it.
  engine.overrides[1003] = bitmap(8, 8, 8, 16);
  engine.overrides[1004] = bitmap(8, 8, 4, 64);
  for (std::uint32_t glyph = 1000; glyph <= 1004; ++glyph) {
    EXPECT_EQ(requireGlyph(atlas.get(), glyph, 0, 16, 400, 0), nullptr) << glyph;
  }
  EXPECT_EQ(atlas->counters.rejectedGlyphs, 5u);

  // The second pass fails: nothing cached, tried again next time.
  engine.failSecondPass = -1;
  EXPECT_EQ(requireGlyph(atlas.get(), 13, 0, 16, 400, 0), nullptr);
  engine.failSecondPass = 0;
  EXPECT_NE(requireGlyph(atlas.get(), 13, 0, 16, 400, 0), nullptr);
  EXPECT_EQ(atlas->counters.rejectedGlyphs, 6u);

  // No room left: refused, and what is resident keeps working.
  atlas->shelfY = 2044;  // a 3-row bitmap would end at 2047
  atlas->cursorX = 10;
  EXPECT_EQ(requireGlyph(atlas.get(), 48, 0, 16, 400, 0), nullptr);  // 6 x 3
  EXPECT_NE(requireGlyph(atlas.get(), 13, 0, 16, 400, 0), nullptr);
  EXPECT_EQ(atlas->counters.rejectedGlyphs, 7u);

  // Without an engine every miss is refused.
  atlas->glyphSource = UiGlyphSource{};
  EXPECT_EQ(requireGlyph(atlas.get(), 99, 0, 16, 400, 0), nullptr);
}

TEST_F(UiAtlasTest, The4097thDistinctGlyphIsRefused) {
  engine.overrides.clear();
  // Empty bitmaps take no room, so the cache and not the atlas fills.
  for (std::uint32_t glyph = 0; glyph < 4096; ++glyph) {
    engine.overrides[glyph + 100000] = UiGlyphBitmap{};
    ASSERT_NE(requireGlyph(atlas.get(), glyph + 100000, 0, 12, 400, 0), nullptr) << glyph;
  }
  engine.overrides[200000] = UiGlyphBitmap{};
  EXPECT_EQ(requireGlyph(atlas.get(), 200000, 0, 12, 400, 0), nullptr);
  EXPECT_EQ(atlas->counters.rejectedGlyphs, 1u);
  EXPECT_NE(requireGlyph(atlas.get(), 100000, 0, 12, 400, 0), nullptr) << "residents stay";
}

TEST_F(UiAtlasTest, ImageNamesAreCheckedBeforeAnyFileIsOpened) {
  char path[600];
  ASSERT_TRUE(uiRendererResolveImagePath(atlas.get(), "icons/a.png", path, sizeof path));
  EXPECT_EQ(std::string(path), root + "icons/a.png");
  const std::string longest(255, 'a');
  EXPECT_TRUE(uiRendererResolveImagePath(atlas.get(), longest.c_str(), path, sizeof path));
  const std::string tooLong(256, 'a');
  for (const char* bad : {"", "assets", "assets/icons/a.png", "/icons/a.png", "icons/", "a//b.png", "./a.png",
                          "a/../b.png", "a/..", "..", "a\\b.png", "a\x01.png", "a\x7f.png", "icons/./a.png",
                          tooLong.c_str()}) {
    EXPECT_FALSE(uiRendererResolveImagePath(atlas.get(), bad, path, sizeof path)) << bad;
  }
  EXPECT_FALSE(uiRendererResolveImagePath(atlas.get(), "icons/a.png", path, root.size() + 11))
      << "no room for the terminating zero";
  // A refused name that exists as a file is still refused.
  write_image("a.png", 2, 2);
  EXPECT_EQ(createUiImage(atlas.get(), "./a.png"), nullptr);
  EXPECT_NE(createUiImage(atlas.get(), "a.png"), nullptr);
}

TEST_F(UiAtlasTest, ImagesAreDecodedIntoTheAtlasOnFirstUse) {
  write_image("icons/a.png", 3, 2, 200, 100, 50);
  write_image("wide.png", 513, 10);
  write_image("largest.png", 512, 512);
  const UiImage* image = createUiImage(atlas.get(), "icons/a.png");
  ASSERT_NE(image, nullptr);
  EXPECT_STREQ(image->name, "icons/a.png");
  EXPECT_EQ(std::tie(image->atlasX, image->atlasY, image->width, image->height),
            std::make_tuple(std::uint16_t{162}, std::uint16_t{7}, std::uint16_t{3}, std::uint16_t{2}));
  EXPECT_EQ(texel(*atlas, 164, 8), (Texel{200, 100, 50, 255}));
  EXPECT_EQ(texel(*atlas, 165, 8), (Texel{0, 0, 0, 0}));
  EXPECT_EQ(uiAtlasFindImage(atlas.get(), "icons/a.png", 11), image);
  EXPECT_EQ(createUiImage(atlas.get(), "wide.png"), nullptr) << "513 wide is refused after decoding";
  EXPECT_EQ(createUiImage(atlas.get(), "missing.png"), nullptr);
  EXPECT_NE(createUiImage(atlas.get(), "largest.png"), nullptr);

  // The prewarm: a hit, or a load that may fail (counted) and is tried again.
  ASSERT_TRUE(uiRendererPrewarmImage(atlas.get(), "icons/a.png", 11));
  ASSERT_TRUE(uiRendererPrewarmImage(atlas.get(), "later.png", 9));
  EXPECT_EQ(atlas->counters.rejectedImages, 1u);
  write_image("later.png", 1, 1);
  ASSERT_TRUE(uiRendererPrewarmImage(atlas.get(), "later.png", 9));
  ASSERT_TRUE(uiRendererPrewarmImage(atlas.get(), "later.png", 9));
  EXPECT_EQ(std::tie(atlas->counters.imageHits, atlas->counters.imageMisses, atlas->counters.rejectedImages),
            std::make_tuple(2u, 2u, 1u));
  EXPECT_FALSE(uiRendererPrewarmImage(atlas.get(), "", 0));
  // The thumbnail is found in the table and never read from a file.
  ASSERT_TRUE(uiRendererPrewarmImage(atlas.get(), kUiThumbnailName, sizeof kUiThumbnailName - 1));
  EXPECT_EQ(atlas->counters.imageHits, 3u);

  // A full table refuses new images.
  while (atlas->imageCount < kUiImageCapacity) atlas->images[atlas->imageCount++] = UiImage{};
  write_image("b.png", 1, 1);
  EXPECT_EQ(createUiImage(atlas.get(), "b.png"), nullptr);
}

TEST_F(UiAtlasTest, TheThumbnailTakesExactlyOneFrameOfPixels) {
  std::vector<std::uint8_t> pixels(kUiThumbnailBytes);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  uiAtlasClearDirty(atlas.get());
  EXPECT_FALSE(uiAtlasUpdateHostScreenshotThumbnail(atlas.get(), pixels.data(), kUiThumbnailBytes - 1));
  EXPECT_FALSE(uiAtlasUpdateHostScreenshotThumbnail(atlas.get(), nullptr, kUiThumbnailBytes));
  EXPECT_FALSE(atlas->dirty);
  ASSERT_TRUE(uiAtlasUpdateHostScreenshotThumbnail(atlas.get(), pixels.data(), kUiThumbnailBytes));
  // Row 89, column 159 of the thumbnail is its last pixel.
  const std::size_t last = (89 * 160 + 159) * 4;
  EXPECT_EQ(texel(*atlas, 160, 96),
            (Texel{pixels[last], pixels[last + 1], pixels[last + 2], pixels[last + 3]}));
  EXPECT_EQ(texel(*atlas, 1, 7), (Texel{pixels[0], pixels[1], pixels[2], pixels[3]}));
  ASSERT_EQ(atlas->dirtyCount, 1u);
  EXPECT_EQ(atlas->dirtyRects[0].width, 160u);
  // An entry of another size under the name is not written.
  atlas->images[0].width = 10;
  EXPECT_FALSE(uiAtlasUpdateHostScreenshotThumbnail(atlas.get(), pixels.data(), kUiThumbnailBytes));
}

TEST_F(UiAtlasTest, PrewarmedTextsAreShapedOnceAndRememberedOnlyWhenComplete) {
  ASSERT_TRUE(uiRendererPrewarmText(atlas.get(), "Hello", 5, 16.0f, 400, 0));
  ASSERT_TRUE(uiRendererPrewarmText(atlas.get(), "Hello", 5, 16.0f, 400, 0));
  EXPECT_EQ(engine.shapeCalls, 1);
  ASSERT_TRUE(uiRendererPrewarmText(atlas.get(), "Hello", 5, 16.5f, 400, 0));
  EXPECT_EQ(engine.shapeCalls, 2);
  for (const std::uint16_t size : {16, 17}) {
    bool found = false;
    for (std::size_t i = 0; i < atlas->glyphCount; ++i) {
      found = found || (atlas->glyphs[i].glyphId == 'H' && atlas->glyphs[i].pixelSize == size);
    }
    EXPECT_TRUE(found) << size;
  }
  EXPECT_EQ(atlas->prewarmIndex, 2u);
  EXPECT_EQ(atlas->prewarmed[1].fontSize, 16.5f);

  // A glyph that cannot be cached: true, but shaped again the next time.
  engine.overrides['!'] = UiGlyphBitmap{3000, 1, 0, 0, 3000, 3000, 0.0f};
  ASSERT_TRUE(uiRendererPrewarmText(atlas.get(), "Hi!", 3, 12.0f, 400, 0));
  ASSERT_TRUE(uiRendererPrewarmText(atlas.get(), "Hi!", 3, 12.0f, 400, 0));
  EXPECT_EQ(engine.shapeCalls, 4);
  EXPECT_EQ(atlas->prewarmIndex, 2u);

  // The ring forgets the oldest of 32.
  for (int i = 0; i < 32; ++i) {
    const std::string text = "t" + std::to_string(i);
    ASSERT_TRUE(uiRendererPrewarmText(atlas.get(), text.data(), static_cast<std::uint32_t>(text.size()), 10.0f, 400, 0));
  }
  const int before = engine.shapeCalls;
  ASSERT_TRUE(uiRendererPrewarmText(atlas.get(), "Hello", 5, 16.0f, 400, 0));
  EXPECT_EQ(engine.shapeCalls, before + 1);

  // The commands check their range inside the frame's text.
  std::vector<char> text = {'a', 'b', 'c', 'i', 'c', 'o', 'n', '.', 'p', 'n', 'g'};
  ApplicationFrame frame{};
  frame.uiText.data = text.data();
  frame.uiText.capacity = static_cast<std::int32_t>(text.size());
  frame.uiText.count = static_cast<std::int32_t>(text.size());
  UiCommand command;
  command.kind = 5;
  command.textOffset = 1;
  command.textLength = 2;
  command.fontSize = 20.0f;
  EXPECT_TRUE(uiRendererPrewarmTextCommand(atlas.get(), &frame, command));
  EXPECT_EQ(engine.shapedSizes.back(), 20.0f);
  command.textLength = 11;
  EXPECT_FALSE(uiRendererPrewarmTextCommand(atlas.get(), &frame, command));
  command.textOffset = 0xFFFFFFFFu;
  command.textLength = 2;
  EXPECT_FALSE(uiRendererPrewarmTextCommand(atlas.get(), &frame, command)) << "the end wraps past 2^32";
  command.kind = 6;
  command.textOffset = 3;
  command.textLength = 8;
  write_image("icon.png", 1, 1);
  EXPECT_TRUE(uiRendererPrewarmImageCommand(atlas.get(), &frame, command));
  EXPECT_NE(uiAtlasFindImage(atlas.get(), "icon.png", 8), nullptr);
  command.textLength = 0;
  EXPECT_FALSE(uiRendererPrewarmImageCommand(atlas.get(), &frame, command));
  // Shaping that fails is the command's failure.
  engine.overrides.clear();
  atlas->glyphSource.shape = nullptr;
  EXPECT_FALSE(uiRendererPrewarmText(atlas.get(), "new", 3, 10.0f, 400, 0));
}

}  // namespace

}  // namespace ui_atlas_test
