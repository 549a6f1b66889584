#pragma once
// What the arena presentation measures of its own frames while a measured
// match runs (the soak and the full-match runs): frames observed and the
// peaks of the published meshes, paint commands and deployables against
// their capacities. Peaks above 65,535 read 65,535.
#include <cstdint>

namespace qorv_game_product::arena_presentation {

struct PresentationObservation {
  bool active = false;
  std::uint64_t frames = 0;
  std::uint16_t mesh_capacity = 8192;
  std::uint16_t mesh_peak = 0;
  std::uint16_t paint_capacity = 2048;
  std::uint16_t paint_peak = 0;
  std::uint16_t deployable_mesh_capacity = 396;
  std::uint16_t deployable_mesh_peak = 0;
  std::uint16_t visible_deployable_mesh_peak = 0;
  std::uint8_t deployable_capacity = 36;
  std::uint8_t deployable_peak = 0;
  friend bool operator==(const PresentationObservation&, const PresentationObservation&) = default;
};

}  // namespace qorv_game_product::arena_presentation
