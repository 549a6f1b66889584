#pragma once
// The staged look of a ship materializing in its hangar over five seconds.
#include <cstdint>

namespace qorv_game_presentation::materialization {

// How much flash the player accepts; scales the intensity by 1.0, 0.58 or 0.36.
enum class FlashAccessibility : std::uint8_t { Standard = 0, ReducedFlash = 1, ReducedIntensity = 2 };

inline constexpr float kDurationSeconds = 5.0f;

struct HangarMaterializationPresentation {
  float elapsed_seconds = 0.0f;  // clamped to [0, 5]
  float progress = 0.0f;         // 0 to 1
  float intensity = 0.0f;        // flash intensity, accessibility applied
  std::uint8_t stage = 0;        // 0 to 7; 6 finished while running, 7 not running
  bool running = false;
  bool finished = false;
};

// The look at `elapsed_seconds` (5 when not finite). `mode` is a
// FlashAccessibility value; any other value counts as standard.
HangarMaterializationPresentation hangar_materialization_presentation(std::uint8_t mode, bool running,
                                                                      float elapsed_seconds);

}  // namespace qorv_game_presentation::materialization
