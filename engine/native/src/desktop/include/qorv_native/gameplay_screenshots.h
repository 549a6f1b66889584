#pragma once
// Gameplay screenshots on F12: the key's press edge, the target path in the
// screenshots folder, the check that the file was published, and the
// on-screen feedback card with its thumbnail. Not built yet: no press is
// ever reported, so no screenshot is requested, and the card adds nothing to
// the frame. Main thread only.
#include <cstddef>
#include <cstdint>

namespace qorv_native {

struct ApplicationFrame;

struct GameplayScreenshotState {
  bool keyDown = false;
  std::uint64_t nextNumber = 1;
};

struct GameplayScreenshotFeedback {
  bool armed = false;
};

void gameplayScreenshotInitialize(GameplayScreenshotState* state);
// True exactly on a press edge of the screenshot key.
bool gameplayScreenshotObserveKey(GameplayScreenshotState* state, bool keyDown);
// Composes the next screenshot path under `folder` with `prefix`.
bool gameplayScreenshotPreparePath(GameplayScreenshotState* state, const char* folder, const char* prefix,
                                   char* output, std::size_t outputBytes);
// True when `path` names a published screenshot file.
bool gameplayScreenshotFileIsPublished(const char* path);

void gameplayScreenshotFeedbackInitialize(GameplayScreenshotFeedback* feedback);
bool gameplayScreenshotFeedbackConfirm(GameplayScreenshotFeedback* feedback, const char* path, double nowSeconds);
// Appends the card to the frame; false when it does not fit.
bool appendGameplayScreenshotFeedback(GameplayScreenshotFeedback* feedback, const char* label, ApplicationFrame* frame,
                                      int framebufferWidth, int framebufferHeight, int windowWidth, double nowSeconds,
                                      int windowHeight);

}  // namespace qorv_native
