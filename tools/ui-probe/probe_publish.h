#pragma once
// ui-probe's publication lines (docs/ui-probe.md, "Publication lines"): a
// document's toolkit paints published by a UiPresentationPublisher into a
// fresh presentation paint list, one line per command the list received,
// then the publisher's outcome.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qorv_ui/ui_paint.h"

namespace qorv_ui {
class UiPresentationPublisher;
}  // namespace qorv_ui

namespace ui_probe {

// Publishes `paints` with `publisher` on a width × height canvas at
// `density` and `text_scale` into a new paint list as large as the host's
// frame limits, and returns a line per appended command ("rect", "text",
// "image" or "line"), then "publish ok read=N commands=N depth=N", or
// "publish error=NAME DETAIL" after the commands appended before the error.
std::vector<std::string> publish_lines(qorv_ui::UiPresentationPublisher& publisher,
                                       std::span<const qorv_ui::UiPaintCommand> paints, std::int32_t width,
                                       std::int32_t height, float density, float text_scale);

}  // namespace ui_probe
