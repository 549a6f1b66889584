/*
 * Builds the dark theme on the first dark_theme() call and hands out that same instance from then
 * on.
 */
#include "qorv_ui/ui_theme.h"

#include <string_view>

namespace qorv_ui {
namespace {

// Members not set here, the colour among them, keep UiTextStyle's defaults; the text field fills
// in the colour itself.
UiTextStyle style(const UiSharedText& family, float size, float line_height) {
  UiTextStyle s;
  s.family = family;
  s.size = size;
  s.line_height = line_height;
  return s;
}

UiTheme make_dark_theme() {
  const UiSharedText ui("ui");
  const UiSharedText display("ui-display");
  UiTheme t;
  // Users pick a step by index: the text field takes space[2], 8, as its gap and space[3], 12, as
  // its padding.
  t.space = {2.0f, 4.0f, 8.0f, 12.0f, 16.0f, 24.0f, 32.0f, 48.0f};
  t.backdrop = ui_rgba(5, 8, 13, 96);
  t.surface = ui_rgba(14, 21, 30, 190);
  t.surface_raised = ui_rgba(25, 35, 47, 204);
  t.outline = ui_rgba(79, 108, 129, 255);
  t.text = ui_rgba(235, 246, 250, 255);
  t.text_muted = ui_rgba(151, 176, 188, 255);
  t.accent = ui_rgba(73, 231, 192, 255);
  t.on_accent = ui_rgba(3, 20, 18, 255);
  t.success = ui_rgba(92, 232, 143, 255);
  t.warning = ui_rgba(255, 190, 76, 255);
  t.danger = ui_rgba(255, 91, 108, 255);
  t.scrim = ui_rgba(0, 0, 0, 72);
  t.radius_small = 3.0f;
  t.radius_medium = 6.0f;
  t.radius_large = 10.0f;
  t.radius_pill = 999.0f;
  t.display_large = style(display, 44.0f, 48.0f);
  t.display = style(display, 30.0f, 36.0f);
  t.title = style(ui, 21.0f, 26.0f);
  t.body = style(ui, 16.0f, 22.0f);
  t.label = style(ui, 14.0f, 18.0f);
  t.caption = style(ui, 12.0f, 16.0f);
  t.motion_fast = 90;
  t.motion_normal = 160;
  t.motion_slow = 240;
  return t;
}

}  // namespace

// A function-local static is initialised once, even with several threads calling, and callers may
// keep its address.
const UiTheme& dark_theme() {
  static const UiTheme theme = make_dark_theme();
  return theme;
}

}  // namespace qorv_ui
