// The interface renderer's text layout cache on the real text engine: texts
// drawn from the cache give exactly the vertices a fresh layout gives, texts
// that differ in any value that shapes them are not mistaken for each
// other, and the cache starts over when full or when the faces change.
#include "qorv_native/ui_text_layout_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qorv_native/application_frame.h"
#include "qorv_native/ui_renderer.h"
#include "qorv_native/ui_text.h"
#include "ui_renderer_fixture.h"

namespace ui_text_layout_cache_test {
namespace {

using namespace qorv_native;

using ui_renderer_tests::kFontDir;
using ui_renderer_tests::RendererPtr;

class UiTextLayoutCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(uiTextInitialize((kFontDir + "/InterVariable.ttf").c_str())); }
  void TearDown() override { uiTextShutdown(); }

  // Texts sharing their bytes but differing in one value that shapes them,
  // each drawn twice at different places.
  void add_texts() {
    struct Variant {
      std::string text;
      std::int32_t width;
      std::int32_t height;
      float size;
      float spacing;
      std::uint32_t weight;
      std::uint32_t italic;
      std::uint32_t overflow;
    };
    const std::string longText = "Relay seven is under attack near the northern hangar";
    const Variant variants[] = {
        {longText, 1000, 20, 16.0f, 0.0f, 400, 0, 0},  // one line
        {longText, 120, 100, 16.0f, 0.0f, 400, 0, 0},  // wrapped
        {longText, 120, 20, 16.0f, 0.0f, 400, 0, 1},   // one line, end ellipsis
        {longText, 120, 20, 16.0f, 0.0f, 400, 0, 2},   // one line, middle ellipsis
        {longText, 120, 40, 16.0f, 0.0f, 400, 0, 1},   // two lines, end ellipsis
        {longText, 1000, 20, 18.0f, 0.0f, 400, 0, 0},  // larger
        {longText, 1000, 20, 16.0f, 1.5f, 400, 0, 0},  // spaced
        {longText, 1000, 20, 16.0f, 0.0f, 700, 0, 0},  // bold
        {longText, 1000, 20, 16.0f, 0.0f, 400, 1, 0},  // italic
        {"Relay seven", 1000, 20, 16.0f, 0.0f, 400, 0, 0},
        {"", 1000, 20, 16.0f, 0.0f, 400, 0, 0},
    };
    for (int pass = 0; pass < 2; ++pass) {
      for (const Variant& v : variants) {
        UiCommand c;
        c.kind = 2;
        c.x = pass * 7;
        c.y = static_cast<std::int32_t>(commands.size()) * 3;
        c.width = v.width;
        c.height = v.height;
        c.clipX = -100;
        c.clipY = -100;
        c.clipWidth = 4000;
        c.clipHeight = 4000;
        c.color = 0xffffffffu;
        c.opacity = 1.0f;
        c.textOffset = static_cast<std::uint32_t>(text.size());
        c.textLength = static_cast<std::uint32_t>(v.text.size());
        c.fontSize = v.size;
        c.lineHeight = 20.0f;
        c.letterSpacing = v.spacing;
        c.weight = v.weight;
        c.italic = v.italic;
        c.lineLimit = 10;
        c.overflowMode = v.overflow;
        c.alignment = pass;  // where a line sits is not part of its layout
        commands.push_back(c);
        text += v.text;
      }
    }
    const auto count = static_cast<std::int32_t>(commands.size());
    const auto bytes = static_cast<std::int32_t>(text.size());
    frame.uiCommands = {commands.data(), count, count, count};
    frame.uiText = {text.data(), bytes, bytes, bytes};
    frame.sceneOpacity = 1.0f;
    frame.uiGeneration = 1;
  }

  static std::vector<float> vertex_floats(const UiRenderer& renderer) {
    const auto* begin = reinterpret_cast<const float*>(renderer.vertexStorage.get());
    std::vector<float> out;
    for (std::size_t v = 0; v < renderer.vertices.count; ++v) {
      const float* f = begin + v * 12;
      out.insert(out.end(), {f[0], f[1], f[3], f[4], f[8], f[9], f[10], f[11]});
    }
    return out;
  }

  std::vector<UiCommand> commands;
  std::string text;
  ApplicationFrame frame;
};

TEST_F(UiTextLayoutCacheTest, CachedTextsDrawWhatFreshLayoutsDraw) {
  add_texts();
  RendererPtr cached(createOffscreenUiRenderer(nullptr));
  RendererPtr fresh(createOffscreenUiRenderer(nullptr));
  ASSERT_NE(cached, nullptr);
  ASSERT_NE(fresh, nullptr);
  fresh->layoutCache.reset();  // every text laid out anew

  ASSERT_TRUE(syncUiRenderer(fresh.get(), &frame));
  const std::vector<float> expected = vertex_floats(*fresh);
  ASSERT_GT(expected.size(), 0u);
  ASSERT_TRUE(syncUiRenderer(cached.get(), &frame));
  EXPECT_EQ(vertex_floats(*cached), expected) << "a text mistaken for another with the same bytes";
  const UiTextLayoutCacheCounters first = cached->layoutCache->counters();
  EXPECT_EQ(first.misses, commands.size() / 2);
  EXPECT_EQ(first.hits, commands.size() / 2) << "each variant's second command is drawn from the cache";

  frame.uiGeneration = 2;
  ASSERT_TRUE(syncUiRenderer(cached.get(), &frame));
  EXPECT_EQ(vertex_floats(*cached), expected);
  EXPECT_EQ(cached->layoutCache->counters().misses, first.misses) << "a rebuild shapes nothing again";
}

TEST_F(UiTextLayoutCacheTest, TheCacheStartsOverWhenFullOrWhenTheFacesChange) {
  add_texts();
  RendererPtr renderer(createOffscreenUiRenderer(nullptr));
  ASSERT_NE(renderer, nullptr);
  ASSERT_TRUE(syncUiRenderer(renderer.get(), &frame));
  const std::vector<float> before = vertex_floats(*renderer);

  // The same faces loaded again: nothing laid out before is trusted.
  uiTextShutdown();
  ASSERT_TRUE(uiTextInitialize((kFontDir + "/InterVariable.ttf").c_str()));
  frame.uiGeneration = 2;
  const std::uint64_t misses = renderer->layoutCache->counters().misses;
  ASSERT_TRUE(syncUiRenderer(renderer.get(), &frame));
  EXPECT_EQ(renderer->layoutCache->counters().restarts, 1u);
  EXPECT_EQ(renderer->layoutCache->counters().misses, misses + commands.size() / 2);
  EXPECT_EQ(vertex_floats(*renderer), before);

  // More distinct texts than the table holds: it starts over and every
  // text is still found right after it was stored.
  UiTextLayoutCache& cache = *renderer->layoutCache;
  cache.clear();
  const UiTextLine line{0, 0, 5.0f};
  std::vector<std::string> keys;
  for (int i = 0; i < 2000; ++i) keys.push_back("label " + std::to_string(i));
  std::uint64_t restarts = cache.counters().restarts;
  for (const std::string& k : keys) {
    UiTextLayoutView view;
    view.lines = &line;
    view.layout.lineCount = 1;
    view.layout.width = static_cast<float>(k.size());
    const UiTextLayoutKey key{k.data(), static_cast<std::uint32_t>(k.size()), 100, 1, 16.0f, 20.0f, 0.0f, 400, 0, 0};
    cache.store(key, view);
    UiTextLayoutView found;
    ASSERT_TRUE(cache.find(key, &found)) << k;
    EXPECT_EQ(found.layout.width, view.layout.width) << k;
  }
  EXPECT_EQ(cache.counters().restarts, restarts + 2000 / (kUiTextLayoutCacheEntries / 4 * 3));
  const UiTextLayoutKey evicted{keys[0].data(), static_cast<std::uint32_t>(keys[0].size()), 100, 1, 16.0f, 20.0f,
                                0.0f, 400, 0, 0};
  UiTextLayoutView none;
  EXPECT_FALSE(cache.find(evicted, &none));
}

}  // namespace

}  // namespace ui_text_layout_cache_test
