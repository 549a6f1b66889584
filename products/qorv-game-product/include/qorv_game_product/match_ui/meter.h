#pragma once
// A meter track rectangle of the cockpit document, in layout pixels, and the
// node that draws it.
#include <cstdint>
#include <expected>

#include "qorv_ui/ui_build_error.h"

namespace qorv_ui {
struct UiNoMessage;
class UiKey;
template <typename M>
class UiScope;
}  // namespace qorv_ui

namespace qorv_game_product::match_ui {

struct MeterTrack {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  // Adds the track under `key` to the tree `scope` is building: one box with
  // no children, sized and offset by the track, filled with `rgba` and
  // rounded by `corner_radius` (its clip). The toolkit's refusal comes back
  // unchanged: at the nesting limit nothing is added and the error names
  // the limit.
  std::expected<void, qorv_ui::UiBuildError> rectangle(qorv_ui::UiScope<qorv_ui::UiNoMessage>& scope,
                                                       const qorv_ui::UiKey& key, std::uint32_t rgba,
                                                       float corner_radius) const;

  bool operator==(const MeterTrack&) const = default;
};

}  // namespace qorv_game_product::match_ui
