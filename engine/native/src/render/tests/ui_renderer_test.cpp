// The interface renderer's frame build on the real text engine and atlas,
// away from a device: validation, the unchanged-frame skip, ordered vertex
// building, text and image commands, saturation, and the frame build's
// freedom from allocation once warm.
#include "qorv_native/ui_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qorv_native/application_frame.h"
#include "qorv_native/ui_text.h"
#include "qorv_testing/counting_allocator.h"
#include "ui_renderer_fixture.h"

namespace ui_renderer_test {
namespace {

using namespace qorv_native;

using ui_renderer_tests::kFontDir;
using ui_renderer_tests::RendererPtr;

// A bridge frame over its own command and text storage.
struct Frame {
  // The commands and text are owned here, and the bridge frame only points at them. Any growth of
  // either can move its buffer, so view() must be called again after a change and before the frame
  // is used.
  std::vector<UiCommand> commands;
  std::string text;
  ApplicationFrame frame;

  // The generation starts at 1; a test raises it to announce changed commands or text.
  Frame() {
    frame.sceneOpacity = 1.0f;
    frame.uiGeneration = 1;
  }
  // Returns where the new text starts, which is the size before appending. Nothing separates the
  // strings, so a command needs both offset and length. Offsets stay right when the buffer moves.
  std::uint32_t add_text(const std::string& s) {
    const auto offset = static_cast<std::uint32_t>(text.size());
    text += s;
    return offset;
  }
  const ApplicationFrame* view() {
    // Must come before data() is read, since reserving can move the buffer. It also leaves the
    // capacity above the size, even for an empty text.
    text.reserve(text.size() + 1);
    frame.uiCommands = {commands.data(), static_cast<std::int32_t>(commands.capacity()),
                        static_cast<std::int32_t>(commands.size()), static_cast<std::int32_t>(commands.size())};
    frame.uiText = {text.data(), static_cast<std::int32_t>(text.capacity()), static_cast<std::int32_t>(text.size()),
                    static_cast<std::int32_t>(text.size())};
    return &frame;
  }
};

// The clip reaches from -10000 to 10000 on both axes, so these small rectangles are never cut.
UiCommand rectangle(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t color = 0xffffffffu) {
  UiCommand c;
  c.kind = 1;
  c.x = x;
  c.y = y;
  c.width = w;
  c.height = h;
  c.clipX = -10000;
  c.clipY = -10000;
  c.clipWidth = 20000;
  c.clipHeight = 20000;
  c.color = color;
  c.opacity = 1.0f;
  return c;
}

UiCommand text_command(Frame& f, const std::string& s, std::int32_t x, std::int32_t y, std::int32_t w,
                       std::int32_t h) {
  // Starts from a rectangle and changes the kind. The string is appended to f, so the command is
  // only meaningful in that frame.
  UiCommand c = rectangle(x, y, w, h, 0x55d9d0ffu);
  c.kind = 2;
  c.textOffset = f.add_text(s);
  c.textLength = static_cast<std::uint32_t>(s.size());
  c.fontSize = 16.0f;
  // The line height sets the distance between baselines, and lines_drawn divides by this same 10.
  // With a line limit of 100, the box height decides how many lines are drawn.
  c.lineHeight = 10.0f;
  c.weight = 400;
  c.lineLimit = 100;
  return c;
}

class UiRendererBuild : public ui_renderer_tests::OffscreenRendererTest {
 protected:
  // The storage is larger than the frame's geometry, so only the first count vertices are copied.
  std::vector<UiVertex> vertices() const {
    return {renderer->vertexStorage.get(), renderer->vertexStorage.get() + renderer->vertices.count};
  }
  // The lines the glyph quads sit on: capitals end on their baseline, and
  // baselines are one line height (10) apart.
  std::set<long> lines_drawn() const {
    const std::vector<UiVertex> v = vertices();
    std::vector<float> bottoms;
    // Vertex 2 of each quad is its bottom-right, whose y is the glyph's lower edge.
    for (std::size_t q = 0; q + 5 < v.size(); q += 6) bottoms.push_back(v[q + 2].position[1]);
    // Needs at least one quad, because the smallest bottom is read straight from the result.
    const float first = *std::min_element(bottoms.begin(), bottoms.end());
    std::set<long> lines;
    for (const float b : bottoms) lines.insert(std::lround((b - first) / 10.0f));
    return lines;
  }
};

// Frames synchronised in a row and what the renderer makes of them.
TEST_F(UiRendererBuild, SyncDecidesBetweenSkipRebuildAndRejection) {
  // The error text is compared whole, so a case with an empty line also checks that nothing was
  // printed. The counters are totals over both syncs.
  struct Case {
    const char* name;
    std::function<void(Frame&)> first;   // the first frame
    std::function<void(Frame&)> second;  // changes for the second, or null for one sync
    bool secondResult;
    std::uint64_t rebuilds;
    std::uint64_t skipped;
    std::uint64_t saturatedFrames;
    const char* line;  // expected on standard error, or ""
  };
  const auto one_rectangle = [](Frame& f) { f.commands.push_back(rectangle(0, 0, 10, 10)); };
  // Either a new generation or a new scene opacity causes a rebuild. A rejected second frame
  // leaves rebuilds at 1 and skipped at 0. The 256-byte locator gets past the snapshot check and
  // fails at its own command, so its message names index 1 and the 6 vertices already written by
  // the first rectangle.
  const std::vector<Case> cases = {
      {"same frame twice", one_rectangle, [](Frame&) {}, true, 1, 1, 0, ""},
      {"opacity 1 then 0.999", one_rectangle, [](Frame& f) { f.frame.sceneOpacity = 0.999f; }, true, 2, 0, 0, ""},
      {"a new interface generation", one_rectangle, [](Frame& f) { f.frame.uiGeneration = 2; }, true, 2, 0, 0, ""},
      {"kind 7", one_rectangle,
       [](Frame& f) {
         // Without a new generation the frame would count as unchanged and be skipped before the
         // added command was looked at.
         f.frame.uiGeneration = 2;
         f.commands.push_back(rectangle(0, 0, 5, 5));
         f.commands.back().kind = 7;
       },
       false, 1, 0, 0, "[ui-renderer] rejected invalid render snapshot\n"},
      {"text of weight 0", one_rectangle,
       [](Frame& f) {
         f.frame.uiGeneration = 2;
         UiCommand t = text_command(f, "A", 0, 0, 100, 20);
         t.weight = 0;
         f.commands.push_back(t);
       },
       false, 1, 0, 0, "[ui-renderer] rejected invalid render snapshot\n"},
      {"opacity above 1", one_rectangle, [](Frame& f) { f.frame.sceneOpacity = 1.5f; }, false, 1, 0, 0,
       "[ui-renderer] rejected invalid render snapshot\n"},
      {"a text range past the text", one_rectangle,
       [](Frame& f) {
         f.frame.uiGeneration = 2;
         UiCommand t = text_command(f, "AB", 0, 0, 100, 20);
         // The text holds two bytes, so a length of 3 runs one past its end.
         t.textLength = 3;
         f.commands.push_back(t);
       },
       false, 1, 0, 0, "[ui-renderer] rejected invalid render snapshot\n"},
      {"an image locator of 256 bytes", one_rectangle,
       [](Frame& f) {
         f.frame.uiGeneration = 2;
         UiCommand image = rectangle(0, 0, 10, 10);
         image.kind = 3;
         image.textOffset = f.add_text(std::string(256, 'a'));
         image.textLength = 256;
         image.imageRect[2] = image.imageRect[3] = 1.0f;
         f.commands.push_back(image);
       },
       false, 1, 0, 0,
       "[ui-renderer] command-rejected index=1 kind=3 bounds=0,0,10x10 clip=-10000,-10000,20000x20000 "
       "vertices=6/87378\n"},
      {"one quad past the last that fits",
       [](Frame& f) {
         // 14,562 quads leave 87,372 vertices: the next still fits, the one
         // after it does not.
         for (int i = 0; i < 14'564; ++i) f.commands.push_back(rectangle(i % 600, 0, 1, 1));
       },
       nullptr, true, 1, 0, 1, "[ui-renderer] vertex capacity saturated vertices=87378/87378 omittedQuads=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new renderer for each case starts the counters at zero and has no earlier frame to compare
    // with.
    renderer.reset(createOffscreenUiRenderer(nullptr));
    ASSERT_NE(renderer, nullptr);
    Frame f;
    c.first(f);
    ::testing::internal::CaptureStderr();
    // Capturing has already started, so messages from both syncs end up in the compared text.
    bool result = syncUiRenderer(renderer.get(), f.view());
    if (c.second) {
      ASSERT_TRUE(result);
      c.second(f);
      result = syncUiRenderer(renderer.get(), f.view());
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.secondResult);
    EXPECT_EQ(err, c.line);
    const UiRendererTelemetry t = telemetry();
    EXPECT_EQ(t.rebuilds, c.rebuilds);
    EXPECT_EQ(t.skipped, c.skipped);
    EXPECT_EQ(t.saturatedFrames, c.saturatedFrames);
  }
  // The renderer is still the one from the last case, so that case has to stay the saturating one:
  // 14,564 quads against room for 87,378 / 6 = 14,563 leaves one out.
  const UiRendererTelemetry t = telemetry();
  EXPECT_EQ(t.vertices, 87'378u);
  EXPECT_EQ(t.omittedQuads, 1u);
  EXPECT_EQ(t.omittedVertices, 6u);
  EXPECT_EQ(t.vertexCapacity, 87'378u);
  EXPECT_EQ(t.glyphCapacity, 4096u);
}

TEST_F(UiRendererBuild, CommandsAreDrawnInOrderAndAThumbnailForcesARebuild) {
  Frame f;
  f.commands.push_back(rectangle(0, 0, 10, 10, 0xff000080u));
  f.commands.push_back(rectangle(20, 0, 10, 10, 0x00ff00ffu));
  f.frame.sceneOpacity = 0.5f;
  ASSERT_TRUE(syncUiRenderer(renderer.get(), f.view()));
  const std::vector<UiVertex> v = vertices();
  ASSERT_EQ(v.size(), 12u);
  EXPECT_FLOAT_EQ(v[0].color[0], 1.0f);
  // The command's alpha of 128 / 255 is multiplied by the scene opacity of 0.5.
  EXPECT_FLOAT_EQ(v[0].color[3], 128.0f / 255.0f * 0.5f);
  // Vertex 6 begins the second rectangle, so its position and colour show that the commands kept
  // their order.
  EXPECT_FLOAT_EQ(v[6].position[0], 20.0f);
  EXPECT_FLOAT_EQ(v[6].color[1], 1.0f);
  EXPECT_EQ(renderer->screenVertexCount, 12u);

  const std::vector<std::uint8_t> thumbnail(kUiThumbnailBytes, 9);
  ASSERT_TRUE(uiRendererUpdateHostScreenshotThumbnail(renderer.get(), thumbnail.data(), thumbnail.size()));
  // One byte short of the exact size is refused.
  EXPECT_FALSE(uiRendererUpdateHostScreenshotThumbnail(renderer.get(), thumbnail.data(), thumbnail.size() - 1));
  // The frame itself has not changed, so without the thumbnail update this sync would be a skip.
  ASSERT_TRUE(syncUiRenderer(renderer.get(), f.view()));
  EXPECT_EQ(telemetry().rebuilds, 2u) << "the same generations after a thumbnail update still rebuild";
  EXPECT_EQ(telemetry().skipped, 0u);

  // An empty frame leaves nothing to draw.
  Frame empty;
  empty.frame.uiGeneration = 3;
  ASSERT_TRUE(syncUiRenderer(renderer.get(), empty.view()));
  EXPECT_EQ(renderer->screenVertexCount, 0u);
  UiRecordStats stats;
  // A left-over value shows that recording resets the counts even when there is nothing to draw,
  // which is also why null handles will do here.
  stats.candidates = 7;
  recordUiRenderer(&stats, VK_NULL_HANDLE, renderer.get(), VK_NULL_HANDLE, 640, 360);
  EXPECT_EQ(stats.candidates, 0u);
  EXPECT_EQ(stats.drawCalls, 0u);
}

TEST_F(UiRendererBuild, TextDrawsGlyphsFromTheAtlasWithinTheLinesThatFit) {
  // Capitals only, as lines_drawn requires, and far too long for one line of 80 pixels.
  const std::string words = "ONE TWO THREE FOUR FIVE SIX SEVEN EIGHT NINE TEN ELEVEN TWELVE";
  struct Case {
    std::int32_t height;
    std::size_t maxLines;
  };
  // Lines are 10 high and only whole ones are drawn: a height of 9 fits none, 29 fits two and 30
  // fits three.
  for (const Case c : {Case{9, 0}, Case{29, 2}, Case{30, 3}}) {
    SCOPED_TRACE(c.height);
    Frame f;
    f.commands.push_back(text_command(f, words, 10, 100, 80, c.height));
    // All passes share one renderer, so each needs a generation of its own; the height serves,
    // being different every time.
    f.frame.uiGeneration = static_cast<std::uint64_t>(c.height);
    ASSERT_TRUE(syncUiRenderer(renderer.get(), f.view()));
    if (c.maxLines == 0) {
      EXPECT_EQ(renderer->vertices.count, 0u);
      // With no quads there is no first line to measure from, so lines_drawn must not run.
      continue;
    }
    EXPECT_GT(renderer->vertices.count, 0u);
    const std::set<long> lines = lines_drawn();
    EXPECT_EQ(lines.size(), c.maxLines) << "the text wraps into more lines than fit";
  }
  // Glyph quads sample texels the atlas holds for them.
  const UiRendererTelemetry t = telemetry();
  EXPECT_GT(t.glyphs, 0u);
  EXPECT_GT(t.glyphMisses, 0u);
  const UiVertex first = renderer->vertexStorage[0];
  EXPECT_GT(first.texcoord[0], 0.0f);
  EXPECT_NEAR(first.color[0], 0x55 / 255.0f, 1e-6f);
}

// The loading screen's title: centred in its band, it leaves as much room
// on the left as on the right, and its glyphs sit inside the band's rows.
TEST_F(UiRendererBuild, CentredTextSitsInTheMiddleOfItsBand) {
  Frame f;
  // The band spans 120 to 520 across and 160 to 192 down, which are the limits used in the checks
  // below.
  UiCommand title = text_command(f, "PREPARING ARENA", 120, 160, 400, 32);
  title.fontSize = 24.0f;
  title.lineHeight = 32.0f;
  title.alignment = 1;
  title.lineLimit = 1;
  f.commands.push_back(title);
  ASSERT_TRUE(syncUiRenderer(renderer.get(), f.view()));
  ASSERT_GT(renderer->vertices.count, 0u);
  // Starting far outside the band on the wrong sides lets the first vertex replace both values.
  float left = 1e9f;
  float right = -1e9f;
  for (const UiVertex& v : vertices()) {
    left = std::min(left, v.position[0]);
    right = std::max(right, v.position[0]);
    EXPECT_GE(v.position[1], 160.0f);
    EXPECT_LE(v.position[1], 192.0f);
  }
  // Keeps the centring check meaningful: a title drawn only in part could be centred as well.
  EXPECT_GT(right - left, 150.0f);
  // Compares the free space on each side: a title from 220 to 420 would leave 100 on both. The 3
  // pixels allow for the space around the glyphs themselves.
  EXPECT_NEAR(left - 120.0f, 520.0f - right, 3.0f) << left << ".." << right;
}

TEST_F(UiRendererBuild, SceneOpacityZeroKeepsGeometryButClearsAlpha) {
  Frame f;
  f.commands.push_back(text_command(f, "PREPARING ARENA", 0, 0, 400, 20));
  f.commands.push_back(rectangle(0, 30, 10, 10));
  f.frame.sceneOpacity = 0.0f;
  ASSERT_TRUE(syncUiRenderer(renderer.get(), f.view()));
  // More than the rectangle's own 6 vertices means that the text was built too, although none of
  // it will be visible.
  ASSERT_GT(renderer->vertices.count, 6u);
  for (const UiVertex& v : vertices()) ASSERT_EQ(v.color[3], 0.0f);
}

TEST_F(UiRendererBuild, MissingImagesAreCountedAndSkipped) {
  Frame f;
  UiCommand image = rectangle(0, 0, 10, 10);
  image.kind = 3;
  const std::string name = "interface/no-such-image.png";
  image.textOffset = f.add_text(name);
  image.textLength = static_cast<std::uint32_t>(name.size());
  image.imageRect[2] = image.imageRect[3] = 1.0f;
  f.commands.push_back(image);
  f.commands.push_back(rectangle(0, 0, 10, 10));
  // A missing image does not fail the frame. It is counted, and the rectangle after it is still
  // drawn, giving the 6 vertices.
  ASSERT_TRUE(syncUiRenderer(renderer.get(), f.view()));
  EXPECT_EQ(telemetry().rejectedImages, 1u);
  EXPECT_EQ(renderer->vertices.count, 6u);

  // The thumbnail is an image like any other: a rounded one is a fan of 64
  // triangles, omitted whole when fewer than 192 slots are left.
  f.commands[0].textOffset = f.add_text(kUiThumbnailName);
  f.commands[0].textLength = static_cast<std::uint32_t>(std::string(kUiThumbnailName).size());
  f.commands[0].radius = 4.0f;
  f.frame.uiGeneration = 2;
  ASSERT_TRUE(syncUiRenderer(renderer.get(), f.view()));
  // 64 triangles of three vertices make 192, and the rectangle behind the image adds its 6.
  EXPECT_EQ(renderer->vertices.count, 192u + 6u);
  EXPECT_EQ(telemetry().imageHits, 1u);

  // Leaves 191 free slots, one too few. The append is then called directly, because a sync would
  // build the frame anew and not start from this count.
  renderer->vertices.count = kUiVertexCapacity - 192 + 1;
  ASSERT_TRUE(uiRendererAppendImageCommand(renderer.get(), f.view(), f.commands[0], 1.0f));
  // The omitted fan is counted by triangle here, so 64 stands beside 192 vertices.
  EXPECT_EQ(renderer->vertices.omittedQuads, 64u);
  EXPECT_EQ(renderer->vertices.omittedVertices, 192u);
}

TEST(UiRendererPush, ScreenBlockMapsTheTargetOntoClipSpace) {
  float block[32];
  uiRendererScreenPushBlock(block, 640, 360);
  // Multiplies a point by the second matrix of the block, stored column by column: the scales sit
  // at 0 and 5 and the offsets at 12 and 13. For width 640, x = 320 gives 0.
  const auto clip = [&](float x, float y, int axis) {
    const float* p = block + 16;
    return p[axis] * x + p[4 + axis] * y + p[12 + axis];
  };
  EXPECT_FLOAT_EQ(clip(0.0f, 0.0f, 0), -1.0f);
  EXPECT_FLOAT_EQ(clip(0.0f, 0.0f, 1), -1.0f);
  EXPECT_FLOAT_EQ(clip(640.0f, 360.0f, 0), 1.0f);
  EXPECT_FLOAT_EQ(clip(640.0f, 360.0f, 1), 1.0f);
  // The first matrix must be the identity, whose ones are at 0, 5, 10 and 15.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
}

// Once the glyphs are resident, rebuilding a frame of 500 texts touches no
// heap.
TEST_F(UiRendererBuild, WarmTextRebuildAllocatesNothing) {
  Frame f;
  // i % 50 gives 50 different strings, each used ten times, laid out ten to a row.
  for (int i = 0; i < 500; ++i) {
    f.commands.push_back(text_command(f, "Score " + std::to_string(i % 50), (i % 10) * 60, (i / 10) * 7, 60, 20));
  }
  // This first build may allocate, as it loads the glyphs; the allocation count is read only after
  // it.
  ASSERT_TRUE(syncUiRenderer(renderer.get(), f.view()));
  const std::uint64_t before = qorv_testing::allocation_count();
  for (std::uint64_t g = 2; g < 6; ++g) {
    f.frame.uiGeneration = g;
    // Passes the frame directly: its commands and text have not changed since view(), so the
    // pointers still hold and only the generation forces a rebuild.
    ASSERT_TRUE(syncUiRenderer(renderer.get(), &f.frame));
  }
  EXPECT_EQ(qorv_testing::allocation_count() - before, 0u);
  // The warm-up build and generations 2 to 5 make five, so none of the measured syncs was a skip.
  EXPECT_EQ(telemetry().rebuilds, 5u);
}

}  // namespace

}  // namespace ui_renderer_test
