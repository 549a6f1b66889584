// The performance panel: its visibility switches, its lines and their
// revision, the card it appends to a frame (geometry at both scales, the
// eight commands and their text), the targets too small for it, a frame
// without room, and the interface generation it hands the renderer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_native/application_frame.h"
#include "qorv_native/debug_text_overlay.h"

namespace debug_text_overlay_test {
namespace {

using namespace qorv_native;

// A frame with small interface views of its own.
struct Frame {
  // The frame's views point into these two vectors, so they must keep their size while the frame
  // is in use. A copied Frame would still point at the buffers of the original.
  std::vector<UiCommand> commands;
  std::vector<char> text;
  ApplicationFrame frame;

  explicit Frame(std::int32_t commandCapacity = 64, std::int32_t textCapacity = 1024)
      : commands(static_cast<std::size_t>(commandCapacity)), text(static_cast<std::size_t>(textCapacity)) {
    // Both views start empty, with their count and required at 0; tests that need earlier content
    // raise these by hand.
    frame.uiCommands = {commands.data(), commandCapacity, 0, 0};
    frame.uiText = {text.data(), textCapacity, 0, 0};
  }
  // Strings in the text buffer are found by offset and length, with no terminator between them.
  std::string textOf(const UiCommand& c) const { return std::string(text.data() + c.textOffset, c.textLength); }
  std::string familyOf(const UiCommand& c) const {
    return std::string(text.data() + c.fontFamilyOffset, c.fontFamilyLength);
  }
};

// The expected card rectangle in swapchain pixels.
struct Card {
  std::int32_t x, y, width, height;
};

DebugTextOverlay initialized() {
  DebugTextOverlay overlay;
  debugTextOverlayInitialize(&overlay);
  return overlay;
}

TEST(DebugTextOverlay, VisibilitySwitches) {
  // Of the four combinations, the panel starts visible just for a true first argument with a false
  // second one.
  EXPECT_TRUE(debugTextOverlayInitialVisibility(true, false));
  EXPECT_FALSE(debugTextOverlayInitialVisibility(true, true));
  EXPECT_FALSE(debugTextOverlayInitialVisibility(false, false));
  EXPECT_FALSE(debugTextOverlayInitialVisibility(false, true));

  // Holding F7 for several frames flips once; the next press flips back.
  bool latch = false;
  bool visible = false;
  const bool keys[] = {true, true, true, false, false, true, false};
  const bool expected[] = {true, true, true, true, true, false, false};
  // The latch remembers that the key is down. Frame 0 flips to visible and sets it, frames 1 and 2
  // are the same press, frame 3 releases it, and frame 5 counts as a new press and hides the
  // panel.
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    visible = debugTextOverlayToggleVisibility(visible, keys[i], &latch);
    EXPECT_EQ(visible, expected[i]) << "frame " << i;
  }
  // Without a latch a press can't be told from a held key, so the visibility comes back unchanged.
  EXPECT_TRUE(debugTextOverlayToggleVisibility(true, true, nullptr));
}

TEST(DebugTextOverlay, LinesAndTheirRevision) {
  DebugTextOverlay overlay = initialized();
  EXPECT_STREQ(overlay.lines[0], "-- FPS");
  EXPECT_STREQ(overlay.lines[1], "UPDATE    -- ms");
  EXPECT_STREQ(overlay.lines[2], "PHYSICS   -- ms");
  EXPECT_STREQ(overlay.lines[3], "RENDER    -- ms");
  // The content starts at revision 1, so the placeholder lines already count as content.
  EXPECT_EQ(overlay.contentRevision, 1u);
  EXPECT_EQ(overlay.outputRevision, 0u);

  // The times are given in seconds and printed as milliseconds with three decimals: 0.0166667
  // becomes 16.667. The labels are padded to ten characters so that the numbers line up.
  updateDebugTextOverlay(&overlay, 144, 0.0015, 0.004, 0.0166667);
  EXPECT_STREQ(overlay.lines[0], "144 FPS");
  EXPECT_STREQ(overlay.lines[1], "UPDATE    1.500 ms");
  EXPECT_STREQ(overlay.lines[2], "PHYSICS   4.000 ms");
  EXPECT_STREQ(overlay.lines[3], "RENDER    16.667 ms");
  EXPECT_EQ(overlay.contentRevision, 2u);
  updateDebugTextOverlay(&overlay, 144, 0.0015, 0.004, 0.0166667);
  // The same numbers give the same lines, and the revision stays. Others rely on this to tell
  // whether the panel has to be drawn anew.
  EXPECT_EQ(overlay.contentRevision, 2u);
  updateDebugTextOverlay(&overlay, 143, 0.0012345, 0.004, 0.0166667);
  // Two lines changed in this call, but the revision rises by one per changing update, not per
  // line.
  EXPECT_EQ(overlay.contentRevision, 3u);

  // Extreme numbers stay inside their 40 bytes.
  updateDebugTextOverlay(&overlay, -2147483647 - 1, 1e300, -1e300, 0.0);
  // The string constructor stops at the terminator, so a size below 40 also shows that the cut
  // line is still terminated.
  for (const auto& line : overlay.lines) EXPECT_LT(std::string(line).size(), 40u);
  updateDebugTextOverlay(nullptr, 1, 0.0, 0.0, 0.0);
  debugTextOverlayInitialize(nullptr);
}

TEST(DebugTextOverlay, CardGeometry) {
  struct Row {
    const char* name;
    int swapchainWidth, swapchainHeight, windowWidth, windowHeight;
    bool drawn;
    Card card;
  };
  // At scale 1 the card is 252 x 164 with a margin of 22, so its x is 1280 - 22 - 252 = 1006.
  // Scale 2 doubles all of these: 2560 - 44 - 504 = 2012. It applies when the swapchain has twice
  // the window's size, and also to the 3840 x 2160 window at ratio 1. A width of 250 shrinks the
  // card to 250 - 2 * 22 = 206. A height of 200 is less than the 164 + 2 * 22 = 208 the card takes
  // with both margins.
  const Row rows[] = {
      {"a 2x swapchain over its window", 2560, 1440, 1280, 720, true, {2012, 44, 504, 328}},
      {"swapchain and window alike", 1280, 720, 1280, 720, true, {1006, 22, 252, 164}},
      {"a large window alone", 3840, 2160, 3840, 2160, true, {3292, 44, 504, 328}},
      {"no window size", 1280, 720, 0, 0, true, {1006, 22, 252, 164}},
      {"a narrow swapchain", 250, 400, 250, 400, true, {22, 22, 206, 164}},
      {"too narrow", 200, 400, 200, 400, false, {}},
      {"too low", 250, 200, 250, 200, false, {}},
  };
  for (const Row& row : rows) {
    DebugTextOverlay overlay = initialized();
    Frame f;
    // A target too small for the card still returns true: drawing nothing is a valid result, not a
    // refusal.
    ASSERT_TRUE(appendDebugTextOverlay(&overlay, &f.frame, true, row.swapchainWidth, row.swapchainHeight,
                                       row.windowWidth, row.windowHeight))
        << row.name;
    if (!row.drawn) {
      EXPECT_EQ(f.frame.uiCommands.count, 0) << row.name;
      EXPECT_EQ(f.frame.uiText.count, 0) << row.name;
      continue;
    }
    // Three rectangles followed by five texts, the title and the four lines.
    ASSERT_EQ(f.frame.uiCommands.count, 8) << row.name;
    const UiCommand& card = f.commands[0];
    EXPECT_EQ(card.x, row.card.x) << row.name;
    EXPECT_EQ(card.y, row.card.y) << row.name;
    EXPECT_EQ(card.width, row.card.width) << row.name;
    EXPECT_EQ(card.height, row.card.height) << row.name;
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(f.commands[i].clipX, 0);
      EXPECT_EQ(f.commands[i].clipY, 0);
      // The commands are clipped to the whole swapchain, not to the card.
      EXPECT_EQ(f.commands[i].clipWidth, row.swapchainWidth) << row.name;
      EXPECT_EQ(f.commands[i].clipHeight, row.swapchainHeight) << row.name;
    }
  }
}

TEST(DebugTextOverlay, TheEightCommandsAtScaleOne) {
  DebugTextOverlay overlay = initialized();
  updateDebugTextOverlay(&overlay, 60, 0.001, 0.002, 0.003);
  Frame f;
  // The logic's interface already holds two commands and some text.
  f.frame.uiCommands.count = f.frame.uiCommands.required = 2;
  // Nonzero starting values show that the panel appends behind the interface it finds instead of
  // overwriting it.
  f.frame.uiText.count = f.frame.uiText.required = 5;
  ASSERT_TRUE(appendDebugTextOverlay(&overlay, &f.frame, true, 1280, 720, 1280, 720));
  EXPECT_EQ(f.frame.uiCommands.count, 10);
  EXPECT_EQ(f.frame.uiCommands.required, 10);
  // Skips the two commands that were there before, so c[0] is the card itself.
  const UiCommand* c = f.commands.data() + 2;

  struct Rect {
    std::int32_t x, y, width, height;
    std::uint32_t color;
    float opacity, radius, border;
  };
  // The background and the border share one rectangle and differ in colour, opacity and border
  // width. The strip along the top edge is inset by 14 on both sides: 1006 + 14 = 1020 and 252 -
  // 28 = 224.
  const Rect rects[] = {
      {1006, 22, 252, 164, 0x07131FFFu, 0.98f, 14.0f, 0.0f},
      {1006, 22, 252, 164, 0x5DE4C7FFu, 0.96f, 14.0f, 1.0f},
      {1020, 22, 224, 3, 0x45E1BFFFu, 0.95f, 0.0f, 0.0f},
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c[i].kind, 1u) << i;
    EXPECT_EQ(c[i].x, rects[i].x) << i;
    EXPECT_EQ(c[i].y, rects[i].y) << i;
    EXPECT_EQ(c[i].width, rects[i].width) << i;
    EXPECT_EQ(c[i].height, rects[i].height) << i;
    EXPECT_EQ(c[i].color, rects[i].color) << i;
    EXPECT_FLOAT_EQ(c[i].opacity, rects[i].opacity) << i;
    EXPECT_EQ(c[i].radius, rects[i].radius) << i;
    EXPECT_EQ(c[i].borderWidth, rects[i].border) << i;
  }

  struct Text {
    std::string text;
    std::int32_t y, height;
    float size, lineHeight, spacing;
    std::uint32_t color, weight;
  };
  // The tops follow from the card's y: 22 + 14 = 36 for the title, 24 more for the frame rate, 38
  // more for the first timing and 20 for each one after it. The escaped bytes are a middle dot in
  // UTF-8, two bytes long.
  const Text texts[] = {
      {"PERFORMANCE  \xC2\xB7  F7", 36, 18, 11.0f, 16.0f, 0.8f, 0x7CF2D8FFu, 700},
      {"60 FPS", 60, 34, 25.0f, 31.0f, 0.0f, 0xF3F8FFFFu, 650},
      {"UPDATE    1.000 ms", 98, 19, 12.0f, 17.0f, 0.25f, 0xB9C9D8FFu, 550},
      {"PHYSICS   2.000 ms", 118, 19, 12.0f, 17.0f, 0.25f, 0xB9C9D8FFu, 550},
      {"RENDER    3.000 ms", 138, 19, 12.0f, 17.0f, 0.25f, 0xB9C9D8FFu, 550},
  };
  std::uint32_t end = 5;
  for (int i = 0; i < 5; ++i) {
    const UiCommand& t = c[3 + i];
    EXPECT_EQ(t.kind, 2u) << i;
    // The texts are inset by 18 on both sides: 1006 + 18 = 1024 and 252 - 36 = 216.
    EXPECT_EQ(t.x, 1024) << i;
    EXPECT_EQ(t.width, 216) << i;
    EXPECT_EQ(t.y, texts[i].y) << i;
    EXPECT_EQ(t.height, texts[i].height) << i;
    EXPECT_EQ(f.textOf(t), texts[i].text) << i;
    EXPECT_EQ(f.familyOf(t), "ui") << i;
    EXPECT_EQ(t.textOffset, end) << i;  // after what the logic wrote
    // Each command stores its family name behind its own text. The title takes bytes 5 to 23 and
    // its family 24 and 25, so the next text must start at 26.
    end = t.fontFamilyOffset + t.fontFamilyLength;
    EXPECT_EQ(t.fontSize, texts[i].size) << i;
    EXPECT_EQ(t.lineHeight, texts[i].lineHeight) << i;
    EXPECT_FLOAT_EQ(t.letterSpacing, texts[i].spacing) << i;
    EXPECT_EQ(t.color, texts[i].color) << i;
    EXPECT_EQ(t.weight, texts[i].weight) << i;
    EXPECT_EQ(t.opacity, 1.0f) << i;
    EXPECT_EQ(t.italic, 0u);
    EXPECT_EQ(t.alignment, 0u);
    EXPECT_EQ(t.lineLimit, 1u);
    EXPECT_EQ(t.overflowMode, 1u);
  }
  // The texts take 19 + 6 + 3 * 18 bytes and the five family names 10, so the end is 5 + 89 = 94.
  EXPECT_EQ(f.frame.uiText.count, static_cast<std::int32_t>(end));
  EXPECT_EQ(f.frame.uiText.required, static_cast<std::int32_t>(end));
}

TEST(DebugTextOverlay, ScaleTwoDoublesTheType) {
  DebugTextOverlay overlay = initialized();
  Frame f;
  ASSERT_TRUE(appendDebugTextOverlay(&overlay, &f.frame, true, 2560, 1440, 1280, 720));
  const UiCommand& title = f.commands[3];
  // The insets double with the scale, 18 to 36 across and 14 to 28 down.
  EXPECT_EQ(title.x, 2012 + 36);
  EXPECT_EQ(title.y, 44 + 28);
  EXPECT_EQ(title.fontSize, 22.0f);
  EXPECT_FLOAT_EQ(title.letterSpacing, 1.6f);
  EXPECT_EQ(f.commands[1].borderWidth, 2.0f);
  EXPECT_EQ(f.commands[2].height, 6);
  // The last line, with the scale-one steps 24, 38 and 20 doubled: 276 is twice the 138 it has at
  // scale 1.
  EXPECT_EQ(f.commands[7].y, 44 + 28 + 48 + 76 + 2 * 40);
}

TEST(DebugTextOverlay, AFrameWithoutRoomRefuses) {
  struct Row {
    const char* name;
    std::int32_t commandCapacity, commandCount, textCapacity, textRequired;
    bool accepted;
  };
  // The initial lines and the fixed texts take 6 + 15 + 15 + 15 + 29 bytes.
  constexpr std::int32_t kText = 80;
  // The panel needs 8 commands and 80 bytes, so 8 + 8 = 16 and 100 + 80 = 180 just fit. The last
  // two rows are refused for what the frame already holds, a negative count or more text than its
  // capacity.
  const Row rows[] = {
      {"exactly room", 16, 8, 100 + kText, 100, true},
      {"one command short", 16, 9, 100 + kText, 100, false},
      {"one byte short", 16, 8, 100 + kText - 1, 100, false},
      {"a negative count", 16, -1, 1000, 0, false},
      {"text beyond its capacity", 16, 0, 100, 101, false},
  };
  for (const Row& row : rows) {
    DebugTextOverlay overlay = initialized();
    Frame f(row.commandCapacity, row.textCapacity);
    f.frame.uiCommands.count = f.frame.uiCommands.required = row.commandCount;
    f.frame.uiText.count = f.frame.uiText.required = row.textRequired;
    EXPECT_EQ(appendDebugTextOverlay(&overlay, &f.frame, true, 1280, 720, 1280, 720), row.accepted) << row.name;
    if (!row.accepted) {
      // A refused append must leave the interface as it was, with no part of the panel in it.
      EXPECT_EQ(f.frame.uiCommands.count, row.commandCount) << row.name;
      EXPECT_EQ(f.frame.uiText.required, row.textRequired) << row.name;
    }
  }
  DebugTextOverlay overlay = initialized();
  Frame f;
  // A swapchain with no width is refused, unlike one that is merely too small for the card.
  EXPECT_FALSE(appendDebugTextOverlay(&overlay, &f.frame, true, 0, 720, 1280, 720));
  EXPECT_FALSE(appendDebugTextOverlay(nullptr, &f.frame, true, 1280, 720, 1280, 720));
  EXPECT_FALSE(appendDebugTextOverlay(&overlay, nullptr, true, 1280, 720, 1280, 720));
  f.frame.uiText.data = nullptr;
  EXPECT_FALSE(appendDebugTextOverlay(&overlay, &f.frame, true, 1280, 720, 1280, 720));
  // Hidden, the same frame is fine: nothing is appended.
  EXPECT_TRUE(appendDebugTextOverlay(&overlay, &f.frame, false, 1280, 720, 1280, 720));
}

TEST(DebugTextOverlay, TheInterfaceGenerationFollowsWhatChanged) {
  DebugTextOverlay overlay = initialized();
  Frame f;
  const auto append = [&](std::uint64_t logicGeneration, bool visible, int width) {
    // Each append overwrites the generation in the frame, so the logic's value has to be put back
    // before every call, just as the counts are emptied. The overlay carries its state from one
    // call to the next.
    f.frame.uiGeneration = logicGeneration;
    f.frame.uiCommands.count = f.frame.uiCommands.required = 0;
    f.frame.uiText.count = f.frame.uiText.required = 0;
    EXPECT_TRUE(appendDebugTextOverlay(&overlay, &f.frame, visible, width, 720, 1280, 720));
    return f.frame.uiGeneration;
  };
  // Hidden, the panel still replaces the logic's generation by its own.
  const std::uint64_t first = append(7, false, 1280);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(f.frame.uiCommands.count, 0);
  EXPECT_EQ(append(7, false, 1280), first);  // nothing changed
  const std::uint64_t shown = append(7, true, 1280);
  // Switching the visibility alone must raise the generation, as the commands differ while the
  // logic's generation is still 7.
  EXPECT_GT(shown, first);
  EXPECT_EQ(append(7, true, 1280), shown);
  const std::uint64_t logic = append(8, true, 1280);
  EXPECT_GT(logic, shown);
  // The width moves the card, so it counts as a change although the text is the same.
  const std::uint64_t resized = append(8, true, 1300);
  EXPECT_GT(resized, logic);
  updateDebugTextOverlay(&overlay, 30, 0.0, 0.0, 0.0);
  const std::uint64_t numbers = append(8, true, 1300);
  EXPECT_GT(numbers, resized);
  updateDebugTextOverlay(&overlay, 30, 0.0, 0.0, 0.0);
  // Repeating the update leaves the content revision alone, and with it the generation.
  EXPECT_EQ(append(8, true, 1300), numbers);
}

}  // namespace

}  // namespace debug_text_overlay_test
