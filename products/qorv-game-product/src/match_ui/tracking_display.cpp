// The tracking display: the tracking record as paint commands.
// Placeholder until the display is built: it draws nothing.
#include "qorv_game_product/match_ui/tracking_ui.h"

namespace qorv_game_product::match_ui {

PaintStatus TrackingUi::publish(const MatchUi& /*ui*/, qorv_presentation::PresentationDraft& /*draft*/) const {
  return {};
}

namespace tracking::presentation {

PaintStatus publish_bar(qorv_presentation::UiPaintList& /*list*/, std::uint64_t /*id*/, std::int32_t /*x*/,
                        std::int32_t /*y*/, std::int32_t /*width*/, std::uint32_t /*fill*/, float /*fraction*/) {
  return {};
}
PaintStatus publish_power(qorv_presentation::UiPaintList& /*list*/, const ObjectiveMarker& /*marker*/) { return {}; }
PaintStatus publish_cannon(qorv_presentation::PresentationDraft& /*draft*/, const CannonSight& /*sight*/) {
  return {};
}
PaintStatus publish_target(qorv_presentation::PresentationDraft& /*draft*/, std::uint32_t /*width*/,
                           std::uint32_t /*height*/, const TargetMarker& /*marker*/, bool /*cockpit*/) {
  return {};
}
PaintStatus publish_minimap(qorv_presentation::PresentationDraft& /*draft*/, std::uint32_t /*width*/,
                            std::uint32_t /*height*/, const Minimap& /*minimap*/, const Contacts& /*contacts*/) {
  return {};
}
PaintStatus publish_minimap_contacts(qorv_presentation::UiPaintList& /*list*/, const Minimap& /*minimap*/,
                                     const Contacts& /*contacts*/, const Rect& /*disc*/) {
  return {};
}

}  // namespace tracking::presentation

}  // namespace qorv_game_product::match_ui
