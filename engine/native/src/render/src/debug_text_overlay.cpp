/*
 * Draws a small performance card, with a title, a frame rate and three timings, by appending
 * commands and text bytes to the interface of an application frame. debugTextOverlayInitialize
 * comes first, updateDebugTextOverlay then formats new numbers, and appendDebugTextOverlay adds
 * the card to a frame. Two counters link them: contentRevision rises when the shown text changes,
 * and outputRevision rises when that or another input of the picture changes. The frame's
 * uiGeneration is replaced by outputRevision, even while the card is hidden.
 */
#include "qorv_native/debug_text_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qorv_native/application_frame.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

namespace vn = veva_varu::numeric;

constexpr const char kTitle[] = "PERFORMANCE  \xC2\xB7  F7";
// Bytes without the terminator, since offsets and lengths in the text view count bytes and not
// characters.
constexpr std::int32_t kTitleBytes = sizeof(kTitle) - 1;
constexpr const char kFamily[] = "ui";
constexpr std::int32_t kFamilyBytes = sizeof(kFamily) - 1;
// The title and the family name of each of the five texts.
constexpr std::int32_t kFixedTextBytes = kTitleBytes + 5 * kFamilyBytes;

constexpr const char* kInitialLines[kDebugTextOverlayLines] = {"-- FPS", "UPDATE    -- ms", "PHYSICS   -- ms",
                                                               "RENDER    -- ms"};

// Red sits in the top byte: rgba(7, 19, 31, 255) is 0x07131FFF. A component above 255 would spill
// into its neighbour.
constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return (r << 24) | (g << 16) | (b << 8) | a;
}
// Stops the build when the header's packed colours and the components written here drift apart.
static_assert(kOverlayCardColor == rgba(7, 19, 31, 255) && kOverlayOutlineColor == rgba(93, 228, 199, 255) &&
              kOverlayAccentColor == rgba(69, 225, 191, 255));
constexpr std::uint32_t kTitleColor = rgba(124, 242, 216, 255);
constexpr std::uint32_t kRateColor = rgba(243, 248, 255, 255);
constexpr std::uint32_t kTimingColor = rgba(185, 201, 216, 255);

// v rounded to the nearest integer, halves away from zero.
std::int32_t nearest(double v) { return vn::f64_to_i32_saturating(std::round(v)); }
float scaled(double v, double m) { return vn::f64_to_f32(v * m); }

// The bound keeps the count inside the line's buffer even without a terminator.
std::int32_t lineLength(const char* line) {
  return static_cast<std::int32_t>(strnlen(line, kDebugTextOverlayLineBytes));
}

// Appends bytes at the text view's required length; the offset, or -1 when
// they do not fit.
std::int64_t appendText(ApplicationFrame* frame, const char* bytes, std::int32_t length) {
  ApplicationFrameView<char>& view = frame->uiText;
  // The sum is taken in 64 bits, so a large required length cannot wrap round and pass the test.
  if (view.required < 0 || std::int64_t{view.required} + length > view.capacity) return -1;
  const std::int32_t offset = view.required;
  std::memcpy(view.data + offset, bytes, static_cast<std::size_t>(length));
  view.required += length;
  view.count += length;
  return offset;
}

// A command of `kind` at its box, clipped to (0, 0, clipWidth, clipHeight).
UiCommand placed(std::uint32_t kind, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                 std::int32_t clipWidth, std::int32_t clipHeight) {
  UiCommand c;
  c.kind = kind;
  c.x = x;
  c.y = y;
  c.width = width;
  c.height = height;
  c.clipWidth = clipWidth;
  c.clipHeight = clipHeight;
  return c;
}

}  // namespace

UiCommand overlayRectangle(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                           std::uint32_t color, float opacity, float radius, float border, std::int32_t clipWidth,
                           std::int32_t clipHeight) {
  // Kind 1 marks a rectangle; writeText uses kind 2 for text.
  UiCommand c = placed(1, x, y, width, height, clipWidth, clipHeight);
  c.color = color;
  c.opacity = opacity;
  c.radius = radius;
  c.borderWidth = border;
  return c;
}

void debugTextOverlayInitialize(DebugTextOverlay* overlay) {
  if (overlay == nullptr) return;
  *overlay = DebugTextOverlay{};
  for (int i = 0; i < kDebugTextOverlayLines; ++i) {
    // These placeholders stay on show until the first updateDebugTextOverlay replaces them.
    std::snprintf(overlay->lines[i], kDebugTextOverlayLineBytes, "%s", kInitialLines[i]);
  }
  overlay->contentRevision = 1;
}

// Hide wins when both are set.
bool debugTextOverlayInitialVisibility(bool show, bool hide) { return show && !hide; }

bool debugTextOverlayToggleVisibility(bool visible, bool keyDown, bool* latch) {
  if (latch == nullptr) return visible;
  // The latch holds the key state of the previous call, so the flip happens on the press alone. A
  // key held for three calls flips on the first, when the latch is still false, and not on the
  // next two. The caller passes the result back in as `visible`.
  const bool flip = keyDown && !*latch;
  *latch = keyDown;
  return flip ? !visible : visible;
}

void updateDebugTextOverlay(DebugTextOverlay* overlay, int framesPerSecond, double updateSeconds,
                            double physicsSeconds, double renderSeconds) {
  if (overlay == nullptr) return;
  // Zero-filled because the comparison below covers whole buffers; leftover bytes behind a
  // terminator would look like a change.
  char fresh[kDebugTextOverlayLines][kDebugTextOverlayLineBytes] = {};
  std::snprintf(fresh[0], kDebugTextOverlayLineBytes, "%d FPS", framesPerSecond);
  // Seconds become milliseconds with three decimals: 0.0166 is shown as 16.600 ms.
  std::snprintf(fresh[1], kDebugTextOverlayLineBytes, "UPDATE    %.3f ms", updateSeconds * 1000.0);
  std::snprintf(fresh[2], kDebugTextOverlayLineBytes, "PHYSICS   %.3f ms", physicsSeconds * 1000.0);
  std::snprintf(fresh[3], kDebugTextOverlayLineBytes, "RENDER    %.3f ms", renderSeconds * 1000.0);
  bool changed = false;
  for (int i = 0; i < kDebugTextOverlayLines; ++i) {
    if (std::memcmp(fresh[i], overlay->lines[i], kDebugTextOverlayLineBytes) != 0) {
      std::memcpy(overlay->lines[i], fresh[i], kDebugTextOverlayLineBytes);
      changed = true;
    }
  }
  // Rises once however many lines changed, and not at all when the rounded text is equal: 16.6001
  // and 16.6004 ms both read 16.600.
  if (changed) ++overlay->contentRevision;
}

bool writeText(UiCommand* slot, ApplicationFrame* frame, const char* text, int x, int y, int width, int height,
               const OverlayTextStyle& style, int clipWidth, int clipHeight) {
  if (slot == nullptr || frame == nullptr || text == nullptr) return false;
  const std::int32_t length = static_cast<std::int32_t>(std::strlen(text));
  const std::int64_t textOffset = appendText(frame, text, length);
  const std::int64_t familyOffset = appendText(frame, kFamily, kFamilyBytes);
  // The slot is written only after both strings fit. Bytes appended before a failure stay in the
  // text view.
  if (familyOffset < 0 || textOffset < 0) return false;
  UiCommand c = placed(2, x, y, width, height, clipWidth, clipHeight);
  c.color = style.color;
  c.opacity = 1.0f;
  c.textOffset = static_cast<std::uint32_t>(textOffset);
  c.textLength = static_cast<std::uint32_t>(length);
  c.fontFamilyOffset = static_cast<std::uint32_t>(familyOffset);
  c.fontFamilyLength = kFamilyBytes;
  c.fontSize = style.fontSize;
  c.lineHeight = style.lineHeight;
  c.letterSpacing = style.letterSpacing;
  c.weight = style.weight;
  c.italic = 0;
  c.alignment = 0;
  c.lineLimit = 1;
  c.overflowMode = 1;  // end ellipsis
  *slot = c;
  return true;
}

// True also covers a hidden card and a target too small for it, so it does not mean that commands
// were added. False means a null argument, an unusable target or frame, or too little room.
bool appendDebugTextOverlay(DebugTextOverlay* overlay, ApplicationFrame* frame, bool visible, int swapchainWidth,
                            int swapchainHeight, int windowWidth, int windowHeight) {
  if (overlay == nullptr || frame == nullptr) return false;

  // The interface renderer rebuilds when the logic's interface, the numbers,
  // the visibility or the target changed, and only then.
  const bool same = overlay->cacheValid != 0 && overlay->lastUiGeneration == frame->uiGeneration &&
                    overlay->lastContentRevision == overlay->contentRevision &&
                    overlay->lastVisible == (visible ? 1 : 0) && overlay->lastSwapchainWidth == swapchainWidth &&
                    overlay->lastSwapchainHeight == swapchainHeight && overlay->lastWindowWidth == windowWidth &&
                    overlay->lastWindowHeight == windowHeight;
  if (!same) {
    ++overlay->outputRevision;
    // Taken before the frame's generation is overwritten below. On entry the frame must carry the
    // logic's own generation, or the comparison would be made against an earlier output of this
    // function.
    overlay->lastUiGeneration = frame->uiGeneration;
    overlay->lastContentRevision = overlay->contentRevision;
    overlay->lastVisible = visible ? 1 : 0;
    overlay->lastSwapchainWidth = swapchainWidth;
    overlay->lastSwapchainHeight = swapchainHeight;
    overlay->lastWindowWidth = windowWidth;
    overlay->lastWindowHeight = windowHeight;
    overlay->cacheValid = 1;
  }
  frame->uiGeneration = overlay->outputRevision;
  // Returns after the generation is set, so hiding the card still yields a new revision and the
  // renderer drops it.
  if (!visible) return true;

  ApplicationFrameView<UiCommand>& commands = frame->uiCommands;
  ApplicationFrameView<char>& text = frame->uiText;
  std::int64_t lineBytes = 0;
  for (const auto& line : overlay->lines) lineBytes += lineLength(line);
  // Checks the room for the whole card up front, so that writeText does not run out of space
  // halfway. The capacity is reduced instead of adding to count, which avoids overflow.
  if (swapchainWidth <= 0 || swapchainHeight <= 0 || commands.data == nullptr || text.data == nullptr ||
      commands.count < 0 || commands.count > commands.capacity - kDebugTextOverlayCommands || text.required < 0 ||
      text.required > text.capacity || std::int64_t{text.capacity} - text.required < lineBytes + kFixedTextBytes) {
    return false;
  }

  double m = 1.0;
  if (windowWidth >= 1 && windowHeight >= 1) {
    const double sw = swapchainWidth;
    const double sh = swapchainHeight;
    const double ww = windowWidth;
    const double wh = windowHeight;
    // The larger of the window's size against 1920 x 1080 and its pixel density, kept between 1
    // and 2. A 1280 x 720 window on a 2560 x 1440 swapchain has 0.667 and 2, giving 2; a 2560 x
    // 1440 window on the same swapchain has 1.333 and 1, giving 1.333.
    m = std::min(2.0, std::max(std::min(ww / 1920.0, wh / 1080.0), std::max(1.0, std::min(sw / ww, sh / wh))));
  }
  const std::int32_t margin = nearest(22.0 * m);
  // At scale 1 on a 1920 x 1080 target the margin is 22 and the card is 252 wide, so it starts at
  // x = 1646, y = 22.
  const std::int32_t cardWidth = std::min(nearest(252.0 * m), swapchainWidth - 2 * margin);
  const std::int32_t cardHeight = nearest(164.0 * m);
  // Too little space is no error: the card is left out. At scale 1 it needs a target of at least
  // 204 x 208.
  if (cardWidth < nearest(160.0 * m) || swapchainHeight - 2 * margin < cardHeight) return true;
  const std::int32_t cardX = swapchainWidth - cardWidth - margin;
  const std::int32_t cardY = margin;
  const std::int32_t radius = nearest(14.0 * m);
  const std::int32_t outline = nearest(m);
  const std::int32_t accent = nearest(3.0 * m);
  const std::int32_t inset = nearest(18.0 * m);

  // Grows before the slots are filled, while count waits until the end, so count does not cover a
  // half-written card.
  commands.required += kDebugTextOverlayCommands;
  UiCommand* slot = commands.data + commands.count;
  const auto r = static_cast<float>(radius);
  slot[0] = overlayRectangle(cardX, cardY, cardWidth, cardHeight, kOverlayCardColor, 0.98f, r, 0.0f, swapchainWidth,
                             swapchainHeight);
  slot[1] = overlayRectangle(cardX, cardY, cardWidth, cardHeight, kOverlayOutlineColor, 0.96f, r,
                             static_cast<float>(outline), swapchainWidth, swapchainHeight);
  // Shortened by the radius at both ends to stay off the rounded corners: at scale 1 and a 252
  // wide card, 14 in and 224 long.
  slot[2] = overlayRectangle(cardX + radius, cardY, cardWidth - 2 * radius, accent, kOverlayAccentColor, 0.95f, 0.0f,
                             0.0f, swapchainWidth, swapchainHeight);

  const std::int32_t textX = cardX + inset;
  const std::int32_t textWidth = cardWidth - 2 * inset;
  // At scale 1 the rate starts at 22 + 14 + 24 = 60 and the timings at 98, 118 and 138. The last
  // ends at 157, inside the card's bottom edge at 186.
  const std::int32_t rateY = cardY + radius + nearest(24.0 * m);
  const std::int32_t timingY = rateY + nearest(38.0 * m);
  const OverlayTextStyle title{scaled(11.0, m), scaled(16.0, m), scaled(0.8, m), kTitleColor, 700};
  const OverlayTextStyle rate{scaled(25.0, m), scaled(31.0, m), 0.0f, kRateColor, 650};
  const OverlayTextStyle timing{scaled(12.0, m), scaled(17.0, m), scaled(0.25, m), kTimingColor, 550};
  bool written = writeText(&slot[3], frame, kTitle, textX, cardY + radius, textWidth, inset, title, swapchainWidth,
                           swapchainHeight) &&
                 writeText(&slot[4], frame, overlay->lines[0], textX, rateY, textWidth, nearest(34.0 * m), rate,
                           swapchainWidth, swapchainHeight);
  // Stops at the first text that does not fit.
  for (int k = 0; k < 3 && written; ++k) {
    written = writeText(&slot[5 + k], frame, overlay->lines[1 + k], textX, timingY + k * nearest(20.0 * m),
                        textWidth, nearest(19.0 * m), timing, swapchainWidth, swapchainHeight);
  }
  if (!written) return false;
  commands.count += kDebugTextOverlayCommands;
  return true;
}

}  // namespace qorv_native
