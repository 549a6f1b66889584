#pragma once
// The performance panel (the debug text overlay): a rounded card in the
// window's top-right corner with the title "PERFORMANCE  ·  F7", the frame
// rate and the update, physics and render times. It has no renderer of its
// own: each frame it appends eight interface commands and their text to the
// application frame, after the logic's interface. Shown at start when
// QORV_SHOW_PERFORMANCE_PANEL is on and QORV_HIDE_STATS is not, toggled by
// F7. Main thread only.
#include <cstdint>

namespace qorv_native {

struct ApplicationFrame;
struct UiCommand;

inline constexpr int kDebugTextOverlayLineBytes = 40;
inline constexpr int kDebugTextOverlayLines = 4;
// Commands one visible panel appends.
inline constexpr int kDebugTextOverlayCommands = 8;

struct DebugTextOverlay {
  // Frame rate, UPDATE, PHYSICS and RENDER, each zero-terminated.
  char lines[kDebugTextOverlayLines][kDebugTextOverlayLineBytes] = {};
  std::uint64_t contentRevision = 0;  // raised when a line changes
  std::uint64_t outputRevision = 0;   // raised when what the panel emits may have changed
  std::uint64_t lastUiGeneration = 0;
  std::uint64_t lastContentRevision = 0;
  std::uint8_t lastVisible = 0;
  std::int32_t lastSwapchainWidth = 0;
  std::int32_t lastSwapchainHeight = 0;
  std::int32_t lastWindowWidth = 0;
  std::int32_t lastWindowHeight = 0;
  std::uint8_t cacheValid = 0;
};

// Clears the panel and writes its placeholder lines ("-- FPS", ...).
void debugTextOverlayInitialize(DebugTextOverlay* overlay);
// Visible when shown and not hidden.
bool debugTextOverlayInitialVisibility(bool show, bool hide);
// Flips `visible` when the key is down now and was up at the last call
// (`latch` keeps the key's last state; holding the key flips nothing). A
// null latch returns `visible`.
bool debugTextOverlayToggleVisibility(bool visible, bool keyDown, bool* latch);
// Refreshes the lines from frames per second and times in seconds; the
// content revision rises only when a line changed.
void updateDebugTextOverlay(DebugTextOverlay* overlay, int framesPerSecond, double updateSeconds,
                            double physicsSeconds, double renderSeconds);
// Replaces the frame's interface generation by the panel's output revision
// and, when visible, appends the card scaled to the swapchain (in pixels)
// over the window (in screen units). A target too small for the card draws
// nothing. False for a null argument or a frame without room for the
// commands and their text.
bool appendDebugTextOverlay(DebugTextOverlay* overlay, ApplicationFrame* frame, bool visible, int swapchainWidth,
                            int swapchainHeight, int windowWidth, int windowHeight);

// The card the host's overlays (this panel, the screenshot confirmation)
// are drawn on, as 0xRRGGBBAA: its fill, its outline and the accent strip
// along its top.
inline constexpr std::uint32_t kOverlayCardColor = 0x07131FFFu;
inline constexpr std::uint32_t kOverlayOutlineColor = 0x5DE4C7FFu;
inline constexpr std::uint32_t kOverlayAccentColor = 0x45E1BFFFu;

// A rectangle command at its box in pixels, clipped to (0, 0, clipWidth,
// clipHeight); `border` 0 fills it, else outlines it that wide.
UiCommand overlayRectangle(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                           std::uint32_t color, float opacity, float radius, float border, std::int32_t clipWidth,
                           std::int32_t clipHeight);

// What one text command of the panel looks like, in swapchain pixels.
struct OverlayTextStyle {
  float fontSize = 0.0f;
  float lineHeight = 0.0f;
  float letterSpacing = 0.0f;
  std::uint32_t color = 0;  // 0xRRGGBBAA
  std::uint32_t weight = 400;
};
// Appends `text` and the family name "ui" to the frame's text and fills
// `slot` as a left-aligned, one-line text command with an end ellipsis,
// clipped to (0, 0, clipWidth, clipHeight). False when the text does not
// fit.
bool writeText(UiCommand* slot, ApplicationFrame* frame, const char* text, int x, int y, int width, int height,
               const OverlayTextStyle& style, int clipWidth, int clipHeight);

}  // namespace qorv_native
