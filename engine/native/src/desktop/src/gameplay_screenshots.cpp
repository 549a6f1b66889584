#include "qorv_native/gameplay_screenshots.h"

namespace qorv_native {

void gameplayScreenshotInitialize(GameplayScreenshotState* state) {
  if (state != nullptr) *state = GameplayScreenshotState{};
}

bool gameplayScreenshotObserveKey(GameplayScreenshotState*, bool) { return false; }

bool gameplayScreenshotPreparePath(GameplayScreenshotState*, const char*, const char*, char*, std::size_t) {
  return false;
}

bool gameplayScreenshotFileIsPublished(const char*) { return false; }

void gameplayScreenshotFeedbackInitialize(GameplayScreenshotFeedback* feedback) {
  if (feedback != nullptr) *feedback = GameplayScreenshotFeedback{};
}

bool gameplayScreenshotFeedbackConfirm(GameplayScreenshotFeedback*, const char*, double) { return false; }

bool appendGameplayScreenshotFeedback(GameplayScreenshotFeedback*, const char*, ApplicationFrame*, int, int, int,
                                      double, int) {
  return true;
}

}  // namespace qorv_native
