#include "qorv_native/debug_text_overlay.h"

namespace qorv_native {

void debugTextOverlayInitialize(DebugTextOverlay* overlay) {
  if (overlay != nullptr) *overlay = DebugTextOverlay{};
}

bool debugTextOverlayInitialVisibility(bool show, bool hide) { return show && !hide; }

bool debugTextOverlayToggleVisibility(bool visible, bool keyDown, bool* latch) {
  const bool wasDown = latch != nullptr && *latch;
  if (latch != nullptr) *latch = keyDown;
  return keyDown && !wasDown ? !visible : visible;
}

bool appendDebugTextOverlay(DebugTextOverlay* overlay, ApplicationFrame* frame, bool, int, int) {
  return overlay != nullptr && frame != nullptr;
}

void updateDebugTextOverlay(DebugTextOverlay* overlay, std::uint32_t frames, double updateSeconds,
                            double physicsSeconds, double renderSeconds) {
  if (overlay == nullptr) return;
  overlay->frames = frames;
  overlay->averageUpdateSeconds = updateSeconds;
  overlay->averagePhysicsSeconds = physicsSeconds;
  overlay->averageRenderSeconds = renderSeconds;
}

}  // namespace qorv_native
