/*
 * Maps an elapsed time to the stage, intensity and progress of a hangar materialization effect.
 * The time is made finite and clamped first; one chain of thresholds then picks the stage and raw
 * intensity, while progress_at splits the same clamped time at the same points up to 4.2 s. No
 * state is kept between calls.
 */
#include "qorv_game_presentation/materialization.h"

#include <algorithm>
#include <cmath>

namespace qorv_game_presentation::materialization {

namespace {

float clamp01(const float v) { return std::clamp(v, 0.0f, 1.0f); }

float accessibility_factor(const std::uint8_t mode) {
  switch (static_cast<FlashAccessibility>(mode)) {
    case FlashAccessibility::ReducedFlash: return 0.58f;
    case FlashAccessibility::ReducedIntensity: return 0.36f;
    case FlashAccessibility::Standard: break;
  }
  return 1.0f;
}

float progress_at(const float t) {
  if (t < 0.3f) return 0.0f;
  if (t < 0.8f) return 0.06f + 0.18f * clamp01((t - 0.3f) * 2.0f);
  if (t < 1.2f) return 0.24f + 0.28f * clamp01((t - 0.8f) / (1.2f - 0.8f));
  if (t < 3.2f) return 0.52f + 0.38f * clamp01((t - 1.2f) * 0.5f);
  if (t < 4.2f) return 0.9f + 0.1f * clamp01((t - 3.2f) / (4.2f - 3.2f));
  return 1.0f;
}

}  // namespace

HangarMaterializationPresentation hangar_materialization_presentation(const std::uint8_t mode, const bool running,
                                                                      const float elapsed_seconds) {
  // NaN would pass straight through clamp, so non-finite input counts as the end time.
  const float t = std::isfinite(elapsed_seconds) ? std::clamp(elapsed_seconds, 0.0f, kDurationSeconds)
                                                 : kDurationSeconds;
  HangarMaterializationPresentation out;
  out.elapsed_seconds = t;
  if (!running) {
    out.stage = 7;
    out.progress = 1.0f;
    out.finished = true;
    return out;
  }
  float intensity = 0.0f;
  if (t >= 5.0f) {
    out.stage = 6;
    out.finished = true;
  } else if (t >= 4.2f) {
    out.stage = 5;
    // Fades to zero over the last 0.8 s: t = 4.6 gives 0.36.
    intensity = 0.72f - 0.72f * clamp01((t - 4.2f) / (5.0f - 4.2f));
  } else if (t >= 3.2f) {
    out.stage = 4;
    intensity = 0.78f;
  } else if (t >= 1.2f) {
    out.stage = 3;
    intensity = 0.96f;
  } else if (t >= 0.8f) {
    out.stage = 2;
    intensity = 1.0f;
  } else if (t >= 0.3f) {
    out.stage = 1;
    intensity = 0.18f + 0.82f * clamp01((t - 0.3f) * 2.0f);
  }
  out.intensity = intensity * accessibility_factor(mode);
  out.progress = progress_at(t);
  out.running = !out.finished;
  return out;
}

}  // namespace qorv_game_presentation::materialization
