// The settings screen's drawing. Everything it shows comes from the menu;
// this only places it: the panel and page header, the badge, the banner,
// the rows with their values and the audio page's level meters, the status
// pill and the help line. The first refused push ends the screen.
#include "settings_drawing.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "qorv_game_product/match_ui/primitives.h"

namespace qorv_game_product::frontend::settings {
namespace {

namespace mu = match_ui;
namespace qp = qorv_presentation;
namespace palette = paint::palette;
using paint::Drawn;
using paint::outlined;
using paint::status;
using paint::style;

namespace id {
constexpr std::uint64_t kDim = 6000;
constexpr std::uint64_t kPanel = 6001;
constexpr std::uint64_t kRule = 6002;
constexpr std::uint64_t kSubtitle = 6010;
constexpr std::uint64_t kTitle = 6011;
constexpr std::uint64_t kBadge = 6012;
constexpr std::uint64_t kBadgeText = 6013;
constexpr std::uint64_t kBanner = 6020;
constexpr std::uint64_t kBannerTitle = 6021;
constexpr std::uint64_t kBannerDetail = 6022;
// The values from here to kMeterFill are bases to which a row's index is added, so row 3 has fill
// 6103 and label 6203. They stand 100 apart, so an index of 100 or more would run into the next
// group's ids.
constexpr std::uint64_t kRowFill = 6100;
constexpr std::uint64_t kRowLabel = 6200;
constexpr std::uint64_t kRowDetail = 6300;
constexpr std::uint64_t kRowValue = 6400;
constexpr std::uint64_t kMeterTrack = 6500;
constexpr std::uint64_t kMeterFill = 6600;
constexpr std::uint64_t kStatus = 6700;
constexpr std::uint64_t kStatusText = 6701;
constexpr std::uint64_t kHelp = 6702;
}  // namespace id

// The selected row's detail text, and the selected row's meter track.
constexpr std::uint32_t kSelectedDetail = 0x163530FFu;
constexpr std::uint32_t kSelectedTrack = 0x234B43FFu;

struct PageHeader {
  std::string_view subtitle;
  std::string_view title;
  std::int32_t first_row;  // the first row's top
};

// Indexed by the numeric value of SettingsPage, so the entries must keep that enum's order. The
// banner covers y 188 to 252: a page whose rows start at 268 leaves room for it, while rows
// starting at 196 would lie across it.
constexpr std::array<PageHeader, 10> kPages = {{
    {"COMMAND CONFIGURATION", "SETTINGS", 268},
    {"LAN AND OFFLINE IDENTITY", "LOCAL PLAYER", 268},
    {"MIX AND MUSIC ROUTING", "AUDIO", 196},
    {"FIFTEEN-TRACK ADAPTIVE SCORE", "MUSIC LIBRARY", 268},
    {"SOFTWARE GAMEPLAY CAPTURE", "RECORDING", 268},
    {"LOCAL RECORDINGS AND SHARING", "CLIP LIBRARY", 268},
    {"OPERATOR ACTION MAP", "KEYBOARD", 196},
    {"STANDARD GAMEPAD MAP", "CONTROLLER", 268},
    {"RENDER PROFILE", "GRAPHICS", 196},
    {"FIELD OF VIEW AND COMFORT", "COCKPIT CAMERA", 196},
}};

// A page value outside the table gets the first entry. The cast to an unsigned type turns a
// negative value into a huge index, so the one comparison covers both ends.
const PageHeader& header_of(SettingsPage page) {
  const auto index = static_cast<std::size_t>(page);
  return kPages[index < kPages.size() ? index : 0];
}

// A running key or button capture takes precedence over the page's own line, and the keyboard one
// wins if both are set. The views point at string literals, so they outlive the call.
std::string_view help_line(const PlayerSettingsMenu& menu) {
  if (menu.keyboard_capture) return "PRESS ANY KEY  \u2022  ESC CANCEL";
  if (menu.controller_capture) return "PRESS A BUTTON OR MOVE AN AXIS  \u2022  ESC CANCEL";
  switch (menu.page) {
    case SettingsPage::Hub:
      return "UP/DOWN SELECT  \u2022  ENTER OPEN  \u2022  ESC CLOSE";
    case SettingsPage::LocalPlayer:
      return "TYPE TO EDIT  \u2022  ARROWS/HOME/END  \u2022  BACKSPACE/DELETE  \u2022  ESC SAVE + BACK";
    default:
      return "UP/DOWN SELECT  \u2022  LEFT/RIGHT ADJUST  \u2022  ENTER CHANGE  \u2022  BACKSPACE CLEAR  \u2022  ESC "
             "BACK";
  }
}

// A pill of the screen: row fill behind, `colour` for border and text.
Drawn pill(qp::UiPaintList& list, const mu::Rect& rect, std::uint64_t background, std::uint64_t text,
           std::string_view label, std::uint32_t colour) {
  return status(mu::push_label_pill(list, mu::LabelPill{rect, label, background, text, style("ui", 12.0f, 16.0f, 400),
                                                        palette::kRowFill, colour, colour}));
}

// The width of a row's value column: a third of the row, 120 to 250.
std::int32_t value_width(std::int32_t row_width) {
  // 10923/32768 is a hair over one third, and the product is formed in 64 bits so that it can't
  // overflow. A full row of 864 gives 288, cut to 250; the controller page's 350 gives 116, raised
  // to 120, and its 498 gives 166.
  return std::clamp(static_cast<std::int32_t>((static_cast<std::int64_t>(row_width) * 10923) / 32768), 120, 250);
}

// Row `index`'s rectangle: two columns on the controller page (four rows
// on the left, the rest on the right), one column elsewhere.
mu::Rect row_rect(SettingsPage page, std::size_t index) {
  // Rows are 60 high on a pitch of 70, which leaves a gap of 10. Nothing here scrolls or clips:
  // above the status pill at y 920 there is room for ten rows from 196, or nine from 268.
  const std::int32_t top = header_of(page).first_row;
  // The cap keeps both the narrowing cast and the multiplication by 70 inside 32 bits.
  const auto i = static_cast<std::int32_t>(std::min<std::size_t>(index, 0xFFFF));
  if (page != SettingsPage::Controller) return {592, top + 70 * i, 864, 60};
  // The left column ends at x 942 and the right one runs from 958 to 1456, the same right edge as
  // a full-width row. Row 5 is the second on the right, at y 268 + 70 = 338.
  if (i < 4) return {592, top + 70 * i, 350, 60};
  return {958, top + 70 * (i - 4), 498, 60};
}

// The audio page's level meter under row `index`: the track, and the fill
// when the level is above zero.
Drawn meter(qp::UiPaintList& list, std::size_t index, const mu::Rect& row, bool selected, std::uint8_t level) {
  // Inset by 16 on both sides, in line with the row's text. At 51 below the row's top the bar
  // clears the detail text, which ends at 47, and stops 5 short of the row's bottom.
  const std::int32_t width = row.width - 32;
  const std::uint32_t track = selected ? kSelectedTrack : palette::kPanelFill;
  if (auto r =
          status(mu::push_rect(list, id::kMeterTrack + index, {row.x + 16, row.y + 51, width, 4}, 2.0f, 0.0f, track));
      !r) {
    return r;
  }
  if (level == 0) return {};
  // A level past full fills the track and no more.
  const std::int32_t filled = width * std::min<std::int32_t>(level, 100) / 100;
  // A selected row is itself filled with the accent colour, so its bar turns dark to stay visible.
  // Otherwise the first meter is accent and the second warning.
  const std::uint32_t colour = selected ? palette::kDarkText : index == 0 ? palette::kAccent : palette::kWarning;
  return status(mu::push_rect(list, id::kMeterFill + index, {row.x + 16, row.y + 51, filled, 4}, 2.0f, 0.0f, colour));
}

// Pushes the row's background ahead of the text that sits on it, and stops at the first push that
// fails.
Drawn publish_row(qp::UiPaintList& list, const PlayerSettingsMenu& menu, std::size_t index,
                  const SettingsRowPresentation& row) {
  const mu::Rect rect = row_rect(menu.page, index);
  // The index counts within the content's rows, so menu.selected must count the same rows. A
  // selection beyond the last row highlights nothing.
  const bool selected = index == menu.selected;
  const std::int32_t value = value_width(rect.width);
  // The 44 is the 16 inset on each side plus a gap of 12 between the columns. In a row of 864 the
  // label spans x 608 to 1178 and the value starts at 1190. The space stays reserved when the row
  // has no value.
  const std::int32_t text_width = rect.width - value - 44;
  const std::uint32_t fill = selected ? palette::kAccent : palette::kRowFill;
  if (auto r = status(
          outlined(list, id::kRowFill + index, rect, 6.0f, fill, selected ? palette::kAccent : palette::kOutline));
      !r) {
    return r;
  }
  if (auto r = status(mu::push_text(list, id::kRowLabel + index, {rect.x + 16, rect.y + 9, text_width, 18},
                                    style("ui", 14.0f, 18.0f, selected ? 700 : 600),
                                    selected ? palette::kDarkText : palette::kLightText, row.label));
      !r) {
    return r;
  }
  if (auto r = status(mu::push_text(list, id::kRowDetail + index, {rect.x + 16, rect.y + 32, text_width, 15},
                                    style("ui", 11.0f, 15.0f, 400),
                                    selected ? kSelectedDetail : palette::kSecondaryText, row.detail));
      !r) {
    return r;
  }
  if (!row.value.empty()) {
    qp::UiTextStyle value_style = style("ui", 12.0f, 16.0f, 600);
    value_style.alignment = mu::kEnd;
    value_style.overflow = 1;
    if (auto r = status(mu::push_text(list, id::kRowValue + index,
                                      {rect.x + rect.width - value - 16, rect.y + 22, value, 18}, value_style,
                                      selected ? palette::kDarkText : palette::kAccent, row.value));
        !r) {
      return r;
    }
  }
  // Ties the meters to row positions: the menu must present music volume as the audio page's first
  // row and effects volume as its second, or a meter would show the wrong level.
  if (menu.page == SettingsPage::Audio && index < 2) {
    const std::uint8_t level = index == 0 ? menu.settings.music_volume : menu.settings.effects_volume;
    return meter(list, index, rect, selected, level);
  }
  return {};
}

}  // namespace

std::uint32_t tone_colour(std::uint8_t tone) {
  constexpr std::array<std::uint32_t, 6> kTones = {palette::kAccent, palette::kSuccess,       palette::kWarning,
                                                   palette::kDanger, palette::kSecondaryText, palette::kSuccess};
  // The bound check keeps an unknown tone from reading past the table.
  return tone < kTones.size() ? kTones[tone] : palette::kSecondaryText;
}

// The tone colours the outline and the title, while the detail stays in the secondary colour.
// Place and ids are fixed, so two banners in one list would share both.
Drawn publish_settings_banner(qp::UiPaintList& list, const SettingsBannerPresentation& banner) {
  const std::uint32_t colour = tone_colour(banner.tone);
  if (auto r = status(outlined(list, id::kBanner, {592, 188, 864, 64}, 6.0f, palette::kRowFill, colour)); !r) {
    return r;
  }
  if (auto r = status(mu::push_text(list, id::kBannerTitle, {608, 199, 832, 17}, style("ui", 13.0f, 17.0f, 700), colour,
                                    banner.title));
      !r) {
    return r;
  }
  return status(mu::push_text(list, id::kBannerDetail, {608, 222, 832, 17}, style("ui", 12.0f, 16.0f, 400),
                              palette::kSecondaryText, banner.detail));
}

// Pushes from back to front: dim, panel, header, badge, banner, rows, status pill, help line. A
// failure returns at once, and nothing here takes back what was already pushed.
Drawn publish_settings_screen(qp::UiPaintList& list, const PlayerSettingsMenu& menu,
                              const SettingsScreenContent& content, std::uint32_t status_colour) {
  const PageHeader& header = header_of(menu.page);
  if (auto r = status(mu::push_rect(list, id::kDim, {0, 0, 2048, 1152}, 0.0f, 0.0f, palette::kDim)); !r) return r;
  // The panel spans x 564 to 1484. Header, rows and pills keep a margin of 28 inside it, from 592
  // to 1456.
  if (auto r = status(outlined(list, id::kPanel, {564, 88, 920, 976}, 10.0f, palette::kPanelFill, palette::kOutline));
      !r) {
    return r;
  }
  if (auto r = status(mu::push_rect(list, id::kRule, {592, 174, 864, 1}, 0.0f, 0.0f, palette::kOutline)); !r) return r;
  if (auto r = status(mu::push_text(list, id::kSubtitle, {592, 112, 520, 16}, style("ui", 12.0f, 16.0f, 500),
                                    palette::kSecondaryText, header.subtitle));
      !r) {
    return r;
  }
  if (auto r = status(mu::push_text(list, id::kTitle, {592, 132, 520, 36},
                                    style("ui-display", 30.0f, 36.0f, 700, 1, 1.0f), palette::kAccent, header.title));
      !r) {
    return r;
  }
  if (auto r =
          pill(list, {1238, 124, 218, 28}, id::kBadge, id::kBadgeText, content.badge, tone_colour(content.badge_tone));
      !r) {
    return r;
  }
  if (content.banner) {
    if (auto r = publish_settings_banner(list, *content.banner); !r) return r;
  }
  for (std::size_t i = 0; i < content.rows.size(); ++i) {
    if (auto r = publish_row(list, menu, i, content.rows[i]); !r) return r;
  }
  // Pushed even when the notice is empty, in a fixed place that doesn't move with the number of
  // rows.
  if (auto r = pill(list, {592, 920, 864, 28}, id::kStatus, id::kStatusText, menu.notice, status_colour); !r) return r;
  return status(mu::push_text(list, id::kHelp, {592, 970, 864, 18}, style("ui", 12.0f, 16.0f, 400),
                              palette::kSecondaryText, help_line(menu)));
}

Drawn publish_settings_screen(qp::UiPaintList& list, const PlayerSettingsMenu& menu, const SettingsInput& input,
                              std::uint32_t status_colour) {
  auto [badge, tone] = menu.presentation_badge(input);
  // The values go by position, so they must follow the field order of SettingsScreenContent. The
  // braces also fix the order of evaluation: the banner is asked for before the rows.
  const SettingsScreenContent content{std::move(badge), tone, menu.presentation_banner(input),
                                      menu.presentation_rows(input)};
  return publish_settings_screen(list, menu, content, status_colour);
}

}  // namespace qorv_game_product::frontend::settings
