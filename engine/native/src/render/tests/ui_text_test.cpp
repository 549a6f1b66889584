// The interface text engine on the fonts the build ships: the font files
// themselves, the engine's life, shaping with fallback between faces, line
// breaking and wrapping, letter spacing, the layout's limits, the end and
// middle ellipses, alignment, glyph rasterising and the host's text
// measurement as the logic reads it.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qorv_entry_abi/window_records.h"
#include "qorv_entry_abi/window_service_functions.h"
#include "qorv_host_api/text_measurement.h"
#include "qorv_native/ui_text.h"

namespace ui_text_test {
namespace {

using namespace qorv_native;
namespace ws = qorv_entry_abi::window_services;
namespace wr = qorv_entry_abi::window_records;

const std::string kFontDir = QORV_FONT_DIR;
const std::string kPrimary = kFontDir + "/InterVariable.ttf";
const std::string kArabic = kFontDir + "/NotoSansArabicVariable.ttf";
const std::string kSymbols = kFontDir + "/NotoSansSymbols2-Regular.ttf";

constexpr int kWeight = 400;
constexpr float kSize = 16.0f;
constexpr float kLineHeight = 20.0f;
constexpr std::int32_t kUnbounded = kUiTextUnboundedWidth;

const std::string kAlef = "\xD8\xA7";           // U+0627
const std::string kKing = "\xE2\x99\x94";       // U+2654
const std::string kArabicWord = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7";  // marhaba, five letters
const std::string kEllipsis = "\xE2\x80\xA6";

// The engine loaded as start-up loads it.
class UiText : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(uiTextInitialize(kPrimary.c_str()));
    ASSERT_EQ(uiTextRegisterFallbackFont(kArabic.c_str()), 1);
    ASSERT_EQ(uiTextRegisterFallbackFont(kSymbols.c_str()), 2);
  }
  void TearDown() override { uiTextShutdown(); }

  struct Laid {
    UiTextLayout layout;
    std::vector<UiShapedGlyph> glyphs;
    std::vector<UiTextLine> lines;
  };
  static Laid lay(const std::string& text, std::int32_t width = kUnbounded, std::int32_t lines = 512,
                  float spacing = 0.0f, std::int32_t glyphCapacity = kUiTextLayoutGlyphs,
                  std::int32_t lineCapacity = kUiTextLayoutLines) {
    Laid laid;
    laid.glyphs.resize(static_cast<std::size_t>(std::max(glyphCapacity, 1)));
    laid.lines.resize(static_cast<std::size_t>(std::max(lineCapacity, 1)));
    EXPECT_TRUE(uiTextLayoutUtf8(text.data(), static_cast<std::int32_t>(text.size()), kWeight, 0, width, lines, kSize,
                                 kLineHeight, spacing, laid.glyphs.data(), glyphCapacity, laid.lines.data(),
                                 lineCapacity, &laid.layout))
        << text;
    laid.glyphs.resize(static_cast<std::size_t>(std::min(laid.layout.glyphCount, glyphCapacity)));
    laid.lines.resize(static_cast<std::size_t>(std::min(laid.layout.lineCount, lineCapacity)));
    return laid;
  }
  static std::vector<UiShapedGlyph> shape(const std::string& text, int italic = 0) {
    std::vector<UiShapedGlyph> glyphs(64);
    std::int32_t count = 0;
    float ascender = 0.0f;
    float descender = 0.0f;
    EXPECT_EQ(uiTextShapeUtf8(text.data(), static_cast<std::int32_t>(text.size()), kWeight, italic, glyphs.data(), 64,
                              kSize, &count, &ascender, &descender),
              1);
    glyphs.resize(static_cast<std::size_t>(count));
    return glyphs;
  }
  // Advances side by side, without spacing.
  static float advance(const std::string& text) {
    float width = 0.0f;
    for (const auto& g : shape(text)) width += g.xAdvance;
    return width;
  }
};

TEST(UiTextFonts, TheShippedFilesCarryWhatTheEngineNeeds) {
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face primary = nullptr;
  ASSERT_EQ(FT_New_Face(library, kPrimary.c_str(), 0, &primary), 0) << kPrimary;
  FT_MM_Var* variation = nullptr;
  ASSERT_TRUE(FT_HAS_MULTIPLE_MASTERS(primary));
  ASSERT_EQ(FT_Get_MM_Var(primary, &variation), 0);
  bool weightAxis = false;
  for (FT_UInt i = 0; i < variation->num_axis; ++i) {
    if (variation->axis[i].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) {
      weightAxis = true;
      EXPECT_LE(variation->axis[i].minimum, 400 * 0x10000);
      EXPECT_GE(variation->axis[i].maximum, 700 * 0x10000);
    }
  }
  EXPECT_TRUE(weightAxis);
  FT_Done_MM_Var(library, variation);
  FT_Face arabic = nullptr;
  ASSERT_EQ(FT_New_Face(library, kArabic.c_str(), 0, &arabic), 0) << kArabic;
  EXPECT_NE(FT_Get_Char_Index(arabic, 0x0627), 0u);
  FT_Face symbols = nullptr;
  ASSERT_EQ(FT_New_Face(library, kSymbols.c_str(), 0, &symbols), 0) << kSymbols;
  EXPECT_NE(FT_Get_Char_Index(symbols, 0x2654), 0u);
  // The primary has neither, so they really come from the fallbacks.
  EXPECT_EQ(FT_Get_Char_Index(primary, 0x0627), 0u);
  EXPECT_EQ(FT_Get_Char_Index(primary, 0x2654), 0u);
  FT_Done_Face(primary);
  FT_Done_Face(arabic);
  FT_Done_Face(symbols);
  FT_Done_FreeType(library);
}

TEST(UiTextEngine, LifecycleAndRegistration) {
  EXPECT_FALSE(uiTextInitialize(nullptr));
  EXPECT_FALSE(uiTextInitialize(""));
  EXPECT_FALSE(uiTextInitialize((kFontDir + "/missing.ttf").c_str()));
  EXPECT_FALSE(uiTextIsAvailable());
  EXPECT_EQ(uiTextRegisterFallbackFont(kArabic.c_str()), -1);  // nothing to fall back from

  // A file that is not a font is refused like a missing one.
  EXPECT_FALSE(uiTextInitialize((std::string(QORV_SOURCE_DIR) + "/CMakeLists.txt").c_str()));
  EXPECT_EQ(uiTextFaceCount(), 0);

  ASSERT_TRUE(uiTextInitialize(kPrimary.c_str()));
  EXPECT_TRUE(uiTextIsAvailable());
  EXPECT_EQ(uiTextRegisterFallbackFont(""), -1);
  EXPECT_EQ(uiTextRegisterFallbackFont((kFontDir + "/missing.ttf").c_str()), -1);
  EXPECT_EQ(uiTextRegisterFallbackFont(kArabic.c_str()), 1);
  EXPECT_EQ(uiTextRegisterFallbackFont(kSymbols.c_str()), 2);
  EXPECT_EQ(uiTextRegisterFallbackFont(kArabic.c_str()), 3);
  EXPECT_EQ(uiTextRegisterFallbackFont(kSymbols.c_str()), -1);  // a fifth face
  EXPECT_EQ(uiTextFaceCount(), 4);

  // Initialising again starts over with the primary alone.
  ASSERT_TRUE(uiTextInitialize(kPrimary.c_str()));
  EXPECT_EQ(uiTextFaceCount(), 1);
  EXPECT_EQ(uiTextRegisterFallbackFont(kArabic.c_str()), 1);
  uiTextShutdown();
  uiTextShutdown();
  EXPECT_FALSE(uiTextIsAvailable());
  UiTextLayout layout;
  EXPECT_FALSE(uiTextLayoutUtf8("a", 1, kWeight, 0, kUnbounded, 1, kSize, kLineHeight, 0.0f, nullptr, 0, nullptr, 0,
                                &layout));
}

TEST_F(UiText, ShapingFallsBackPerCharacterAndKeepsByteClusters) {
  const std::string text = "a" + kAlef + kKing + "b\xE4\xB8\xAD";  // U+4E2D is in no face
  const auto glyphs = shape(text);
  ASSERT_EQ(glyphs.size(), 5u);
  const std::uint16_t faces[] = {0, 1, 2, 0, 0};
  const std::uint32_t clusters[] = {0, 1, 3, 6, 7};
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    EXPECT_EQ(glyphs[i].faceIndex, faces[i]) << i;
    EXPECT_EQ(glyphs[i].cluster, clusters[i]) << i;
    EXPECT_GT(glyphs[i].xAdvance, 0.0f) << i;
  }
  EXPECT_EQ(glyphs[4].glyphId, 0u);  // face 0's missing-glyph outline

  // Malformed bytes become one replacement character each.
  EXPECT_EQ(shape("\xFF").size(), 1u);
  EXPECT_EQ(shape("\xE2\x80").size(), 2u);
  EXPECT_EQ(shape("x\xC3").size(), 2u);

  // Too small an array still tells how many glyphs there are.
  UiShapedGlyph two[2];
  std::int32_t count = 0;
  float ascender = 0.0f;
  float descender = 0.0f;
  EXPECT_EQ(uiTextShapeUtf8("abcd", 4, kWeight, 0, two, 2, kSize, &count, &ascender, &descender), -1);
  EXPECT_EQ(count, 4);
  EXPECT_GT(ascender, 0.0f);
  EXPECT_LT(descender, 0.0f);
  EXPECT_EQ(uiTextShapeUtf8("", 0, kWeight, 0, two, 2, kSize, &count, &ascender, &descender), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(uiTextShapeUtf8("a", 1, 0, 0, two, 2, kSize, &count, &ascender, &descender), 0);
  EXPECT_EQ(uiTextShapeUtf8("a", 1, kWeight, 0, two, 2, 1025.0f, &count, &ascender, &descender), 0);
  EXPECT_EQ(uiTextShapeUtf8(nullptr, 1, kWeight, 0, two, 2, kSize, &count, &ascender, &descender), 0);

  // The weight axis changes the advances; the same weight again gives the
  // same glyphs (the cached configuration is the real one).
  const float regular = advance("Wide");
  std::vector<UiShapedGlyph> bold(8);
  ASSERT_EQ(uiTextShapeUtf8("Wide", 4, 800, 0, bold.data(), 8, kSize, &count, &ascender, &descender), 1);
  float boldWidth = 0.0f;
  for (std::int32_t i = 0; i < count; ++i) boldWidth += bold[static_cast<std::size_t>(i)].xAdvance;
  EXPECT_GT(boldWidth, regular);
  EXPECT_EQ(advance("Wide"), regular);
}

TEST_F(UiText, BreaksAndLineLimits) {
  struct Row {
    const char* name;
    std::string text;
    std::int32_t maximumLines;
    std::int32_t lineCapacity;
    std::int32_t lines;
    std::int32_t glyphs;
    std::uint32_t overflowed;
    std::uint32_t truncated;
  };
  const Row rows[] = {
      {"empty", "", 4, 512, 1, 0, 0, 0},
      {"a trailing line feed", "abc\n", 4, 512, 2, 3, 0, 0},
      {"carriage return and line feed", "ab\r\ncd", 4, 512, 2, 4, 0, 0},
      {"line feed then carriage return", "ab\n\rcd", 4, 512, 3, 4, 0, 0},
      {"a lone carriage return", "ab\rcd", 4, 512, 2, 4, 0, 0},
      {"breaks only", "\n\n\n", 8, 512, 4, 0, 0, 0},
      {"the caller's limit", "a\nb\nc", 2, 512, 2, 2, 1, 0},
      {"513 line feeds", std::string(513, '\n'), 600, 512, 512, 0, 1, 1},
      {"513 line feeds at 512 allowed", std::string(513, '\n'), 512, 512, 512, 0, 1, 0},
      {"fewer line records than lines", "a\nb\nc", 3, 2, 2, 2, 1, 1},
  };
  for (const Row& row : rows) {
    const auto laid = lay(row.text, kUnbounded, row.maximumLines, 0.0f, kUiTextLayoutGlyphs, row.lineCapacity);
    EXPECT_EQ(laid.layout.lineCount, row.lines) << row.name;
    EXPECT_EQ(laid.layout.glyphCount, row.glyphs) << row.name;
    EXPECT_EQ(laid.layout.overflowed, row.overflowed) << row.name;
    EXPECT_EQ(laid.layout.truncated, row.truncated) << row.name;
    EXPECT_EQ(laid.layout.height, static_cast<float>(row.lines) * kLineHeight) << row.name;
  }

  const auto trailing = lay("abc\n");
  ASSERT_EQ(trailing.lines.size(), 2u);
  EXPECT_EQ(trailing.lines[0].glyphCount, 3);
  EXPECT_FLOAT_EQ(trailing.lines[0].width, advance("abc"));
  EXPECT_EQ(trailing.lines[1].firstGlyph, 3);
  EXPECT_EQ(trailing.lines[1].glyphCount, 0);
  EXPECT_EQ(trailing.lines[1].width, 0.0f);
  EXPECT_FLOAT_EQ(trailing.layout.width, advance("abc"));
  EXPECT_GT(trailing.layout.baseline, 0.0f);
  EXPECT_LE(trailing.layout.baseline, kLineHeight);

  // Clusters of later tokens count from the start of the whole text.
  const auto clusters = lay("ab cd\ne");
  ASSERT_EQ(clusters.glyphs.size(), 6u);
  EXPECT_EQ(clusters.glyphs[3].cluster, 3u);
  EXPECT_EQ(clusters.glyphs[5].cluster, 6u);
}

TEST_F(UiText, WrappingBetweenWordsAndInsideThem) {
  // One line too narrow for the text wider than the box: overflowed, not
  // truncated.
  const auto single = lay("alpha beta gamma", 40, 1);
  EXPECT_EQ(single.layout.lineCount, 1);
  EXPECT_EQ(single.layout.overflowed, 1u);
  EXPECT_EQ(single.layout.truncated, 0u);
  EXPECT_LE(single.layout.width, 40.0f);

  // A space at the wrap point does not start the next line; a space inside
  // a line counts in its width.
  const float word = advance("aaa");
  const std::int32_t box = static_cast<std::int32_t>(std::ceil(word + advance(" ") / 2.0f));
  const auto wrapped = lay("aaa aaa", box, 4);
  ASSERT_EQ(wrapped.layout.lineCount, 2);
  EXPECT_EQ(wrapped.layout.glyphCount, 6);
  EXPECT_EQ(wrapped.lines[0].glyphCount, 3);
  EXPECT_EQ(wrapped.lines[1].firstGlyph, 3);
  EXPECT_EQ(wrapped.glyphs[3].cluster, 4u);  // the 'a' after the dropped space
  const auto inside = lay("a b");
  EXPECT_FLOAT_EQ(inside.layout.width, advance("a") + advance(" ") + advance("b"));

  // A word wider than the box breaks between its glyphs; no line but the
  // last one-glyph lines exceeds the box, and every glyph stays.
  const auto broken = lay("abcdefghijklmnop", 40, 16);
  EXPECT_GT(broken.layout.lineCount, 2);
  EXPECT_EQ(broken.layout.glyphCount, 16);
  EXPECT_EQ(broken.layout.overflowed, 0u);
  std::int32_t next = 0;
  for (const auto& line : broken.lines) {
    EXPECT_EQ(line.firstGlyph, next);
    EXPECT_GE(line.glyphCount, 1);
    EXPECT_LE(line.width, 40.0f);
    next += line.glyphCount;
  }
  EXPECT_EQ(next, 16);

  // The glyph array's capacity cuts the text: truncated.
  const auto cut = lay("abcdef", kUnbounded, 4, 0.0f, 3);
  EXPECT_EQ(cut.layout.glyphCount, 3);
  EXPECT_EQ(cut.layout.overflowed, 1u);
  EXPECT_EQ(cut.layout.truncated, 1u);
}

TEST_F(UiText, LetterSpacingGoesBetweenTheGlyphsOfALine) {
  const float plain = advance("abc");
  EXPECT_FLOAT_EQ(lay("abc", kUnbounded, 1, 3.0f).layout.width, plain + 6.0f);
  EXPECT_FLOAT_EQ(lay("abc", kUnbounded, 1, -1.0f).layout.width, plain - 2.0f);
  EXPECT_FLOAT_EQ(lay("a", kUnbounded, 1, 5.0f).layout.width, advance("a"));

  // Across tokens and after a wrap: the second line starts without it.
  const auto two = lay("ab cd\nxy", kUnbounded, 4, 2.0f);
  ASSERT_EQ(two.lines.size(), 2u);
  EXPECT_FLOAT_EQ(two.lines[0].width, advance("ab cd") + 4 * 2.0f);
  EXPECT_FLOAT_EQ(two.lines[1].width, advance("xy") + 2.0f);
  const std::int32_t box = static_cast<std::int32_t>(std::floor(advance("ab cd") + 4 * 2.0f)) - 1;
  const auto wrapped = lay("ab cd", box, 4, 2.0f);
  ASSERT_EQ(wrapped.lines.size(), 2u);
  EXPECT_FLOAT_EQ(wrapped.lines[1].width, advance("cd") + 2.0f);
}

// The scoreboard sizes its header score "{} : {}" for this face by the
// number of digits: 30 up to three, then 25, 20, 17, 14 and 12 for four to
// eight, reckoning 0.69 of the size for the widest digit, 0.77 for " : ",
// 0.2 of letter spacing a character and the pixel size rounded up. The
// widest such scores, all zeros, stay on the one line of their 104-unit box
// (a score that wraps loses its second line), on the canvas and fitted into
// 1280 x 720, 1024 x 576 and 640 x 360 windows.
TEST_F(UiText, TheWidestScoresStayOnOneLineOfTheirBox) {
  const struct {
    int digits;
    float size;
  } sizes[] = {{2, 30.0f}, {3, 30.0f}, {4, 25.0f}, {5, 20.0f}, {6, 17.0f}, {7, 14.0f}, {8, 12.0f}};
  for (const double scale : {1.0, 0.625, 0.5, 0.3125}) {
    for (const auto& c : sizes) {
      const std::string text = std::string(static_cast<std::size_t>((c.digits + 1) / 2), '0') + " : " +
                               std::string(static_cast<std::size_t>(c.digits / 2), '0');
      const auto width = static_cast<std::int32_t>(std::round(104.0 * scale));
      const auto k = static_cast<float>(scale);
      std::vector<UiShapedGlyph> glyphs(64);
      std::vector<UiTextLine> lines(4);
      UiTextLayout layout;
      ASSERT_TRUE(uiTextLayoutUtf8(text.data(), static_cast<std::int32_t>(text.size()), 700, 0, width, 1,
                                   c.size * k, 36.0f * k, 0.2f * k, glyphs.data(), 64, lines.data(), 4, &layout));
      EXPECT_EQ(layout.overflowed, 0u) << text << " at " << c.size << " scaled " << scale;
      EXPECT_LE(layout.width, static_cast<float>(width)) << text << " at " << c.size << " scaled " << scale;
    }
  }
  // At the display style's own 30, four digits already wrap.
  std::vector<UiShapedGlyph> glyphs(64);
  std::vector<UiTextLine> lines(4);
  UiTextLayout layout;
  const std::string wide = "40 : 60";
  ASSERT_TRUE(uiTextLayoutUtf8(wide.data(), static_cast<std::int32_t>(wide.size()), 700, 0, 104, 1, 30.0f, 36.0f,
                               0.2f, glyphs.data(), 64, lines.data(), 4, &layout));
  EXPECT_EQ(layout.overflowed, 1u);
}

// Fixed labels of the lobby, its deployment card and the system menu, in
// the sizes they are published at, stay whole on the one line of their
// boxes, on the canvas and fitted into 1280 x 720, 1024 x 576 and 640 x
// 360 windows, where the renderer rounds each text's pixel size up. At the
// sizes they had, each ran past its box in one of these windows and lost
// its last words (the system menu showed "LIVE MATCH // NO", the lobby
// "YOUR").
TEST_F(UiText, FixedLabelsStayWholeOnTheLineOfTheirBoxes) {
  const struct {
    std::string text;
    std::int32_t width;
    float size;
    float line;
    int weight;
    float former;
  } labels[] = {
      {"LIVE MATCH  //  NO PAUSE", 162, 9.0f, 16.0f, 400, 12.0f},
      {"YOUR FORMATION", 128, 12.0f, 18.0f, 600, 13.0f},
      {"PREPARING", 144, 22.0f, 36.0f, 700, 30.0f},
      {"STOPPED", 144, 22.0f, 36.0f, 700, 30.0f},
      {"T  SWITCH TEAM", 124, 12.0f, 18.0f, 700, 13.0f},
      {"DEPLOY IN  88", 88, 9.0f, 15.0f, 600, 11.0f},
      // The widest of the shipped arenas' names.
      {"SHATTERED CROWN  /  DEPLOYMENT FLYBY", 262, 9.0f, 15.0f, 600, 11.0f},
  };
  const auto overflows = [](const std::string& text, std::int32_t width, float size, float line, int weight,
                            double scale) {
    const auto k = static_cast<float>(scale);
    const auto box = static_cast<std::int32_t>(std::round(width * scale));
    std::vector<UiShapedGlyph> glyphs(64);
    std::vector<UiTextLine> lines(4);
    UiTextLayout layout;
    EXPECT_TRUE(uiTextLayoutUtf8(text.data(), static_cast<std::int32_t>(text.size()), weight, 0, box, 1, size * k,
                                 line * k, 0.2f * k, glyphs.data(), 64, lines.data(), 4, &layout));
    return layout.overflowed != 0 || layout.glyphCount != static_cast<std::int32_t>(text.size()) ||
           layout.width > static_cast<float>(box);
  };
  for (const auto& l : labels) {
    bool former_overflowed = false;
    for (const double scale : {1.0, 0.625, 0.5, 0.3125}) {
      EXPECT_FALSE(overflows(l.text, l.width, l.size, l.line, l.weight, scale))
          << l.text << " at " << l.size << " scaled " << scale;
      former_overflowed = former_overflowed || overflows(l.text, l.width, l.former, l.line, l.weight, scale);
    }
    EXPECT_TRUE(former_overflowed) << l.text << " at " << l.former;
  }
}

TEST_F(UiText, LayoutRefusesInvalidArguments) {
  struct Row {
    const char* name;
    const char* text;
    int weight;
    int italic;
    std::int32_t width;
    std::int32_t lines;
    float size;
    float lineHeight;
    float spacing;
    bool lineArrayWithoutRoom;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Row rows[] = {
      {"no lines", "a", 400, 0, 10, 0, 16.0f, 20.0f, 0.0f, false},
      {"negative width", "a", 400, 0, -1, 1, 16.0f, 20.0f, 0.0f, false},
      {"null text", nullptr, 400, 0, 10, 1, 16.0f, 20.0f, 0.0f, false},
      {"weight 0", "a", 0, 0, 10, 1, 16.0f, 20.0f, 0.0f, false},
      {"weight 1001", "a", 1001, 0, 10, 1, 16.0f, 20.0f, 0.0f, false},
      {"italic 2", "a", 400, 2, 10, 1, 16.0f, 20.0f, 0.0f, false},
      {"size 0", "a", 400, 0, 10, 1, 0.0f, 20.0f, 0.0f, false},
      {"size 1024.5", "a", 400, 0, 10, 1, 1024.5f, 20.0f, 0.0f, false},
      {"line height NaN", "a", 400, 0, 10, 1, 16.0f, nan, 0.0f, false},
      {"line height 4097", "a", 400, 0, 10, 1, 16.0f, 4097.0f, 0.0f, false},
      {"spacing 1025", "a", 400, 0, 10, 1, 16.0f, 20.0f, -1025.0f, false},
      {"spacing NaN", "a", 400, 0, 10, 1, 16.0f, 20.0f, nan, false},
      {"a line array without room", "a", 400, 0, 10, 1, 16.0f, 20.0f, 0.0f, true},
  };
  for (const Row& row : rows) {
    UiTextLine line;
    UiTextLayout layout;
    EXPECT_FALSE(uiTextLayoutUtf8(row.text, 1, row.weight, row.italic, row.width, row.lines, row.size,
                                  row.lineHeight, row.spacing, nullptr, 0, row.lineArrayWithoutRoom ? &line : nullptr, 0,
                                  &layout))
        << row.name;
  }
  EXPECT_FALSE(uiTextLayoutUtf8("a", 1, 400, 0, 10, 1, 16.0f, 20.0f, 0.0f, nullptr, 0, nullptr, 0, nullptr));
  UiTextLayout edge;
  EXPECT_TRUE(uiTextLayoutUtf8("a", 1, 1000, 1, 10, 1, 1024.0f, 4096.0f, 1024.0f, nullptr, 0, nullptr, 0, &edge));
}

TEST_F(UiText, EndEllipsisShortensTheLastLine) {
  const auto ellipsis = shape(kEllipsis);
  ASSERT_FALSE(ellipsis.empty());
  const float ellipsisWidth = advance(kEllipsis);

  auto laid = lay("abcdefghij", kUnbounded, 1);
  laid.glyphs.resize(kUiTextLayoutGlyphs);
  const float box = advance("abc") + ellipsisWidth + 0.5f;
  UiTextLine& line = laid.lines[0];
  ASSERT_TRUE(uiTextApplyEndEllipsis(laid.glyphs.data(), kUiTextLayoutGlyphs, &line, &laid.layout, kWeight, 0, kSize,
                                     0.0f, box));
  EXPECT_EQ(line.glyphCount, 3 + static_cast<std::int32_t>(ellipsis.size()));
  EXPECT_EQ(laid.layout.glyphCount, line.glyphCount);
  EXPECT_LE(line.width, box);
  EXPECT_FLOAT_EQ(line.width, advance("abc") + ellipsisWidth);
  EXPECT_EQ(laid.glyphs[3].glyphId, ellipsis[0].glyphId);

  // A box narrower than the ellipsis keeps the ellipsis alone.
  auto narrow = lay("abc", kUnbounded, 1);
  narrow.glyphs.resize(16);
  ASSERT_TRUE(uiTextApplyEndEllipsis(narrow.glyphs.data(), 16, &narrow.lines[0], &narrow.layout, kWeight, 0, kSize,
                                     0.0f, 1.0f));
  EXPECT_EQ(narrow.lines[0].glyphCount, static_cast<std::int32_t>(ellipsis.size()));
  EXPECT_FLOAT_EQ(narrow.lines[0].width, ellipsisWidth);

  // No room after the line for the ellipsis: nothing changes.
  auto full = lay("abc", kUnbounded, 1);
  const UiTextLine before = full.lines[0];
  EXPECT_FALSE(uiTextApplyEndEllipsis(full.glyphs.data(), 3, &full.lines[0], &full.layout, kWeight, 0, kSize, 0.0f,
                                      1000.0f));
  EXPECT_EQ(full.lines[0].glyphCount, before.glyphCount);
  EXPECT_EQ(full.layout.glyphCount, 3);
}

TEST_F(UiText, MiddleEllipsisKeepsBothEnds) {
  const float ellipsisWidth = advance(kEllipsis);
  std::vector<UiShapedGlyph> glyphs(64);
  UiTextLine line;
  const auto middle = [&](const std::string& text, std::int32_t width) {
    return uiTextMiddleEllipsizeUtf8(text.data(), static_cast<std::int32_t>(text.size()), kWeight, 0, width,
                                     glyphs.data(), kSize, 0.0f, 64, &line);
  };
  const std::uint32_t ellipsisId = shape(kEllipsis)[0].glyphId;

  // A text that fits is one full line.
  ASSERT_EQ(middle("short", 1000), 1);
  EXPECT_EQ(line.glyphCount, 5);
  EXPECT_FLOAT_EQ(line.width, advance("short"));

  // A long one keeps a prefix and a suffix around the ellipsis.
  const std::string name = "abcdefghijklmnopqrstuvwxyz";
  const std::int32_t box = static_cast<std::int32_t>(advance(name) / 2.0f);
  ASSERT_EQ(middle(name, box), 1);
  EXPECT_LE(line.width, static_cast<float>(box));
  EXPECT_GT(line.glyphCount, 3);
  EXPECT_EQ(glyphs[0].cluster, 0u);
  EXPECT_EQ(glyphs[static_cast<std::size_t>(line.glyphCount) - 1].cluster, 25u);
  int ellipses = 0;
  for (std::int32_t i = 0; i < line.glyphCount; ++i) ellipses += glyphs[static_cast<std::size_t>(i)].glyphId == ellipsisId;
  EXPECT_EQ(ellipses, 1);

  // The first cluster does not fit beside the ellipsis but the last does:
  // the suffix grows instead.
  const std::int32_t suffixBox = static_cast<std::int32_t>(std::ceil(ellipsisWidth + advance("i")));
  ASSERT_LT(static_cast<float>(suffixBox), ellipsisWidth + advance("M"));
  ASSERT_EQ(middle("MMi", suffixBox), 1);
  ASSERT_EQ(line.glyphCount, 2);
  EXPECT_EQ(glyphs[0].glyphId, ellipsisId);
  EXPECT_EQ(glyphs[1].cluster, 2u);

  // Both end clusters too wide to stand beside it: the ellipsis alone.
  const std::int32_t tight = static_cast<std::int32_t>(std::ceil(ellipsisWidth));
  ASSERT_EQ(middle("MiM", tight), 1);
  EXPECT_EQ(line.glyphCount, 1);
  EXPECT_EQ(glyphs[0].glyphId, ellipsisId);
  EXPECT_FLOAT_EQ(line.width, ellipsisWidth);

  // Refusals: line breaks, reordered (right-to-left) clusters, no room.
  EXPECT_EQ(middle("abc\ndef", 10), 0);
  EXPECT_EQ(middle("abc\rdef", 10), 0);
  EXPECT_EQ(middle(kArabicWord + kArabicWord, 20), 0);
  EXPECT_EQ(middle("abc", 0), 0);
  EXPECT_EQ(uiTextMiddleEllipsizeUtf8("abc", 3, kWeight, 0, 10, glyphs.data(), kSize, 0.0f, 2, &line), 0);
}

TEST_F(UiText, ArabicOverflowFallsBackToTheEndEllipsis) {
  const std::string text = kArabicWord + " " + kArabicWord + " " + kArabicWord;
  const std::int32_t box = static_cast<std::int32_t>(advance(text) / 2.0f);
  std::vector<UiShapedGlyph> glyphs(kUiTextLayoutGlyphs);
  UiTextLine line;
  ASSERT_EQ(uiTextMiddleEllipsizeUtf8(text.data(), static_cast<std::int32_t>(text.size()), kWeight, 0, box,
                                      glyphs.data(), kSize, 0.0f, kUiTextLayoutGlyphs, &line),
            0);
  // What the interface renderer then does: lay out one line and end it.
  auto laid = lay(text, box, 1);
  EXPECT_EQ(laid.layout.overflowed, 1u);
  ASSERT_FALSE(laid.glyphs.empty());
  EXPECT_EQ(laid.glyphs[0].faceIndex, 1);
  laid.glyphs.resize(kUiTextLayoutGlyphs);
  ASSERT_TRUE(uiTextApplyEndEllipsis(laid.glyphs.data(), kUiTextLayoutGlyphs, &laid.lines[0], &laid.layout, kWeight,
                                     0, kSize, 0.0f, static_cast<float>(box)));
  EXPECT_LE(laid.lines[0].width, static_cast<float>(box));
  EXPECT_EQ(laid.glyphs[static_cast<std::size_t>(laid.layout.glyphCount) - 1].glyphId, shape(kEllipsis).back().glyphId);
}

TEST(UiTextAlignment, LineOrigins) {
  struct Row {
    int alignment;
    float box;
    float line;
    float x;
  };
  const Row rows[] = {
      {0, 100.0f, 40.0f, 0.0f},  {1, 100.0f, 40.0f, 30.0f}, {2, 100.0f, 40.0f, 60.0f},
      {7, 100.0f, 40.0f, 0.0f},  {2, 100.0f, 100.0f, 0.0f}, {2, 100.0f, 140.0f, 0.0f},
      {1, 0.0f, -10.0f, 0.0f},   {2, -5.0f, -10.0f, 0.0f},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(uiTextAlignedLineOrigin(row.alignment, row.box, row.line), row.x)
        << row.alignment << " " << row.box << " " << row.line;
  }
}

TEST_F(UiText, RasterisesOneGlyphForTheAtlas) {
  const auto a = shape("A");
  ASSERT_EQ(a.size(), 1u);
  UiGlyphBitmap bitmap;
  ASSERT_EQ(uiTextRasterizeGlyph(a[0].glyphId, 0, kWeight, 0, nullptr, 0, 32, &bitmap), -1);
  ASSERT_GT(bitmap.width, 8);
  ASSERT_GT(bitmap.rows, 8);
  EXPECT_EQ(bitmap.pitch, bitmap.width);
  EXPECT_EQ(bitmap.byteSize, std::int64_t{bitmap.width} * bitmap.rows);
  EXPECT_GT(bitmap.top, 16);  // a capital stands well above the baseline
  std::vector<std::uint8_t> small(static_cast<std::size_t>(bitmap.byteSize - 1));
  EXPECT_EQ(uiTextRasterizeGlyph(a[0].glyphId, 0, kWeight, 0, small.data(), bitmap.byteSize - 1, 32, &bitmap), -1);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(bitmap.byteSize), 0xEE);
  ASSERT_EQ(uiTextRasterizeGlyph(a[0].glyphId, 0, kWeight, 0, pixels.data(), bitmap.byteSize, 32, &bitmap), 1);
  // An 'A': the apex row is narrow, the base row wide; both carry ink.
  const auto ink = [&](std::int32_t row) {
    int count = 0;
    for (std::int32_t x = 0; x < bitmap.width; ++x) count += pixels[static_cast<std::size_t>(row * bitmap.width + x)] > 128;
    return count;
  };
  EXPECT_GT(ink(0), 0);
  EXPECT_GT(ink(bitmap.rows - 1), ink(0));

  // A fallback face's glyph.
  const auto king = shape(kKing);
  ASSERT_EQ(king[0].faceIndex, 2);
  EXPECT_EQ(uiTextRasterizeGlyph(king[0].glyphId, 2, kWeight, 0, nullptr, 0, 24, &bitmap), -1);
  EXPECT_GT(bitmap.byteSize, 0);

  // Italic on a face without an `ital` axis leans the glyph.
  const auto l = shape("l");
  UiGlyphBitmap upright;
  UiGlyphBitmap italic;
  ASSERT_EQ(uiTextRasterizeGlyph(l[0].glyphId, 0, kWeight, 0, nullptr, 0, 48, &upright), -1);
  ASSERT_EQ(uiTextRasterizeGlyph(l[0].glyphId, 0, kWeight, 1, nullptr, 0, 48, &italic), -1);
  EXPECT_GE(italic.width, upright.width + 48 * 13930 / 65536 / 2);

  // Refusals.
  EXPECT_EQ(uiTextRasterizeGlyph(a[0].glyphId, 3, kWeight, 0, nullptr, 0, 32, &bitmap), 0);
  EXPECT_EQ(uiTextRasterizeGlyph(a[0].glyphId, 0, kWeight, 0, nullptr, -1, 32, &bitmap), 0);
  EXPECT_EQ(uiTextRasterizeGlyph(a[0].glyphId, 0, kWeight, 0, nullptr, 0, 32, nullptr), 0);
  EXPECT_EQ(uiTextRasterizeGlyph(a[0].glyphId, 0, kWeight, 0, nullptr, 0, 2000, &bitmap), 0);
  EXPECT_EQ(uiTextRasterizeGlyph(0xFFFFFFu, 0, kWeight, 0, nullptr, 0, 32, &bitmap), 0);
}

// The measurement group as the logic reaches it: through the record codecs
// and the function pointer the group holds.
class UiTextMeasurement : public UiText {
 protected:
  std::uint32_t measure(const qorv_host_api::TextMeasureRequest& request, qorv_host_api::TextMeasurement* out) {
    alignas(8) std::array<std::uint8_t, 24> group{};
    uiTextHostMeasurementApi(group.data());
    using Measure = std::uint32_t (*)(void*, const void*, void*);
    Measure function = nullptr;
    std::memcpy(&function, group.data() + 16, sizeof function);
    alignas(8) std::array<std::uint8_t, ws::kTextMeasureRequestBytes> encoded{};
    alignas(8) std::array<std::uint8_t, ws::kTextMeasurementBytes> answer{};
    wr::encode_text_measure_request(request, encoded);
    const std::uint32_t status = function(nullptr, encoded.data(), answer.data());
    *out = wr::decode_text_measurement(answer);
    return status;
  }
  static qorv_host_api::TextMeasureRequest request(std::string_view text, std::int32_t width, std::uint32_t lines) {
    qorv_host_api::TextMeasureRequest r;
    r.text = text;
    r.size = kSize;
    r.line_height = kLineHeight;
    r.maximum_width = width;
    r.maximum_lines = lines;
    return r;
  }
};

TEST_F(UiTextMeasurement, TheGroupRecord) {
  alignas(8) std::array<std::uint8_t, 24> group{};
  group.fill(0xAB);
  uiTextHostMeasurementApi(group.data());
  std::uint32_t version = 0;
  std::uint32_t size = 0;
  void* context = &version;
  ws::MeasureTextFunction function = nullptr;
  std::memcpy(&version, group.data(), 4);
  std::memcpy(&size, group.data() + 4, 4);
  std::memcpy(&context, group.data() + 8, 8);
  std::memcpy(&function, group.data() + 16, 8);
  EXPECT_EQ(version, 1u);
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(function, &measureHostText);
}

TEST_F(UiTextMeasurement, MeasuresAsTheLayoutLaysOut) {
  qorv_host_api::TextMeasurement m;
  const auto wrapped = request("alpha beta gamma delta", 60, 8);
  ASSERT_EQ(measure(wrapped, &m), 0u);
  const auto laid = lay("alpha beta gamma delta", 60, 8);
  EXPECT_EQ(m.width, laid.layout.width);
  EXPECT_EQ(m.line_count, static_cast<std::uint32_t>(laid.layout.lineCount));
  EXPECT_EQ(m.height, laid.layout.height);
  EXPECT_EQ(m.first_baseline, laid.layout.baseline);
  EXPECT_TRUE(qorv_host_api::measurement_fits(wrapped, m));

  // An unbounded width never wraps.
  ASSERT_EQ(measure(request("alpha beta gamma delta", kUnbounded, 8), &m), 0u);
  EXPECT_EQ(m.line_count, 1u);
  EXPECT_FLOAT_EQ(m.width, advance("alpha beta gamma delta"));

  // A wrapped text that overflows its lines fills the box.
  const auto overflowing = request("alpha beta gamma delta", 60, 1);
  ASSERT_EQ(measure(overflowing, &m), 0u);
  EXPECT_EQ(m.width, 60.0f);
  EXPECT_EQ(m.line_count, 1u);
  EXPECT_TRUE(qorv_host_api::measurement_fits(overflowing, m));

  // The most lines any measurement reports.
  const std::string feeds(513, '\n');
  ASSERT_EQ(measure(request(feeds, kUnbounded, 65535), &m), 0u);
  EXPECT_EQ(m.line_count, 512u);
  EXPECT_EQ(m.height, 512 * kLineHeight);
}

TEST_F(UiTextMeasurement, AnUnwrappedOverflowReportsItsWidestLine) {
  // Two lines where one is allowed and no wrapping: the width is the laid-out
  // line's, not the unbounded maximum of a billion pixels.
  const std::string text = "abc\ndefghijk";
  for (const std::int32_t width : {kUnbounded, std::numeric_limits<std::int32_t>::max()}) {
    qorv_host_api::TextMeasurement m;
    const auto r = request(text, width, 1);
    ASSERT_EQ(measure(r, &m), 0u);
    EXPECT_FLOAT_EQ(m.width, advance("abc")) << width;
    EXPECT_EQ(m.line_count, 1u);
    EXPECT_TRUE(qorv_host_api::measurement_fits(r, m));
  }
}

TEST_F(UiTextMeasurement, RefusesWhatCannotBeMeasured) {
  struct Row {
    const char* name;
    std::function<void(qorv_host_api::TextMeasureRequest&)> change;
  };
  const std::string longest(kUiTextMeasureBytes + 1, 'a');
  const Row rows[] = {
      {"too long", [&](auto& r) { r.text = longest; }},
      {"null text", [](auto& r) { r.text = std::string_view(); }},
      {"weight 0", [](auto& r) { r.weight = 0; }},
      {"weight 1001", [](auto& r) { r.weight = 1001; }},
      {"no lines", [](auto& r) { r.maximum_lines = 0; }},
      {"65536 lines", [](auto& r) { r.maximum_lines = 65536; }},
      {"size 0", [](auto& r) { r.size = 0.0f; }},
      {"line height 5000", [](auto& r) { r.line_height = 5000.0f; }},
      {"negative width", [](auto& r) { r.maximum_width = -1; }},
      {"infinite spacing", [](auto& r) { r.letter_spacing = std::numeric_limits<float>::infinity(); }},
  };
  for (const Row& row : rows) {
    auto r = request("text", 100, 1);
    row.change(r);
    qorv_host_api::TextMeasurement m;
    EXPECT_EQ(measure(r, &m), 1u) << row.name;
  }
  alignas(8) std::array<std::uint8_t, ws::kTextMeasureRequestBytes> encoded{};
  alignas(8) std::array<std::uint8_t, ws::kTextMeasurementBytes> answer{};
  wr::encode_text_measure_request(request("text", 100, 1), encoded);
  EXPECT_EQ(measureHostText(nullptr, nullptr, answer.data()), 1u);
  EXPECT_EQ(measureHostText(nullptr, encoded.data(), nullptr), 1u);
  encoded[24] = 2;  // italic 2
  EXPECT_EQ(measureHostText(nullptr, encoded.data(), answer.data()), 1u);
  encoded[24] = 1;
  EXPECT_EQ(measureHostText(nullptr, encoded.data(), answer.data()), 0u);
  // Without fonts nothing can be measured.
  uiTextShutdown();
  EXPECT_EQ(measureHostText(nullptr, encoded.data(), answer.data()), 1u);
}

}  // namespace

}  // namespace ui_text_test
