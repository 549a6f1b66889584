#pragma once
// The performance panel (the debug text overlay) and its visibility: shown
// at start when QORV_SHOW_PERFORMANCE_PANEL is on and QORV_HIDE_STATS is not,
// toggled by F7. Its lines are not drawn yet: appending it to a frame adds
// nothing. Main thread only.
#include <cstdint>

namespace qorv_native {

struct ApplicationFrame;

struct DebugTextOverlay {
  std::uint32_t frames = 0;
  double averageUpdateSeconds = 0.0;
  double averagePhysicsSeconds = 0.0;
  double averageRenderSeconds = 0.0;
};

void debugTextOverlayInitialize(DebugTextOverlay* overlay);
// Visible when shown and not hidden.
bool debugTextOverlayInitialVisibility(bool show, bool hide);
// Flips `visible` when the key is down now and was up at the last call
// (`latch` keeps the key's last state; holding the key flips nothing).
bool debugTextOverlayToggleVisibility(bool visible, bool keyDown, bool* latch);
// Appends the panel to the frame's interface commands; false when it does
// not fit.
bool appendDebugTextOverlay(DebugTextOverlay* overlay, ApplicationFrame* frame, bool visible, int windowWidth,
                            int windowHeight);
// Refreshes the panel's lines from an interval's averages.
void updateDebugTextOverlay(DebugTextOverlay* overlay, std::uint32_t frames, double updateSeconds,
                            double physicsSeconds, double renderSeconds);

}  // namespace qorv_native
