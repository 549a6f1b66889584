#pragma once
// A meter track rectangle of the cockpit document, in layout pixels.
#include <cstdint>

namespace qorv_game_product::match_ui {

struct MeterTrack {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const MeterTrack&) const = default;
};

}  // namespace qorv_game_product::match_ui
