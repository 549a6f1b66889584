#pragma once
// The settings screen's drawing: a dimmed canvas, one panel with the page's
// header, badge and optional banner, the page's rows (two columns on the
// controller page, level meters on the audio page), the status pill and the
// help line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../frontend_paint.h"
#include "qorv_game_product/frontend/settings_menu.h"

namespace qorv_game_product::frontend::settings {

// What the menu presents of its current page this frame: the badge, the
// banner when there is one, and the rows.
struct SettingsScreenContent {
  std::string badge;
  std::uint8_t badge_tone = 0;
  std::optional<SettingsBannerPresentation> banner;
  std::vector<SettingsRowPresentation> rows;
};

// The colour of a presentation tone (0 accent .. 5 success); an unknown
// tone is secondary text.
std::uint32_t tone_colour(std::uint8_t tone);

// Draws a banner: its fill, outline, title and detail.
paint::Drawn publish_settings_banner(qorv_presentation::UiPaintList& list, const SettingsBannerPresentation& banner);

// The whole screen of `menu` with `content` as its rows, badge and banner;
// `status_colour` colours the status pill.
paint::Drawn publish_settings_screen(qorv_presentation::UiPaintList& list, const PlayerSettingsMenu& menu,
                                     const SettingsScreenContent& content, std::uint32_t status_colour);
// The same with the menu's own presentation of `input`.
paint::Drawn publish_settings_screen(qorv_presentation::UiPaintList& list, const PlayerSettingsMenu& menu,
                                     const SettingsInput& input, std::uint32_t status_colour);

}  // namespace qorv_game_product::frontend::settings
