// The settings screen's drawing over a real paint list: the page frame, the
// rows in one and two columns with their value column, the selected row,
// the audio meters, the badge, banner, status pill and help line, a list
// that refuses part way, and the screen drawn through the frontend.
#include "settings/settings_drawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/frontend_fixture.h"
#include "match_ui/match_ui_fixture.h"

namespace settings_drawing_test {
namespace {

namespace gp = qorv_game_product;
namespace fs = gp::frontend::settings;
using gp::PlayerSettingsMenu;
using gp::SettingsPage;
using match_ui_test::UiDraft;

// An outline shares its fill's key with this bit added, so 6001 | kOutline is the panel's outline.
// Row keys are a base plus the row index: 6100 fill, 6200 label, 6300 detail, 6400 value, 6500
// meter track, 6600 meter fill. Row 2's value is therefore 6402.
constexpr std::uint64_t kOutline = 1ull << 59;
constexpr std::uint32_t kAccent = 0x49E7C0FFu;
constexpr std::uint32_t kSecondary = 0x97B0BCFFu;
constexpr std::uint32_t kOutlineColour = 0x4F6C81FFu;
constexpr std::uint32_t kPanelFill = 0x0E151EBEu;
// Fill of an unselected row, and also of the badge and the banner.
constexpr std::uint32_t kRowFill = 0x19232FCCu;
constexpr std::uint32_t kLight = 0xEBF6FAFFu;
constexpr std::uint32_t kDark = 0x031412FFu;
constexpr std::uint32_t kWarning = 0xFFBE4CFFu;
constexpr std::uint32_t kDanger = 0xFF5B6CFFu;
// Unlike the colours above, this one is handed to the drawing by Screen::publish, so the status
// checks show that the caller's colour is used.
constexpr std::uint32_t kStatusColour = 0x5CE88FFFu;

// `count` rows "ROW i" with details; the value is empty on every row in
// `empty_values`.
std::vector<gp::SettingsRowPresentation> rows(std::size_t count, std::vector<std::size_t> empty_values = {}) {
  std::vector<gp::SettingsRowPresentation> out;
  for (std::size_t i = 0; i < count; ++i) {
    // An index in `empty_values` at or past `count` matches no row and has no effect.
    const bool empty = std::find(empty_values.begin(), empty_values.end(), i) != empty_values.end();
    out.push_back(
        {"ROW " + std::to_string(i), empty ? "" : "VALUE " + std::to_string(i), "DETAIL " + std::to_string(i)});
  }
  return out;
}

// One settings screen ready to draw. A test adjusts `content` and `menu` first and then calls
// publish() once: the keys stay in `draft`, so a second call would meet 6000 already taken and be
// refused. `commands` sets how many pushes the list can hold.
struct Screen {
  explicit Screen(SettingsPage page, std::size_t row_count = 3,
                  std::uint64_t commands = gp::arena_presentation::kPaintCapacity)
      : draft(commands) {
    menu.page = page;
    content.badge = "LOCAL PROFILE";
    content.badge_tone = 1;
    content.rows = rows(row_count);
  }
  fs::SettingsScreenContent content;
  PlayerSettingsMenu menu;
  UiDraft draft;
  // A refusal comes back as an unexpected number, which the refusal test compares; the other tests
  // only need the result to be true.
  gp::frontend::paint::Drawn publish() {
    return fs::publish_settings_screen(draft.list(), menu, content, kStatusColour);
  }
};

// The first row's height goes with the page, not with the presence of a banner: no case here sets
// one, yet Hub starts at 268. That leaves the banner's band free, which spans 188 to 252, plus a
// gap of 16. Pages starting at 196 have no such band. Rows are 60 high and 70 apart.
TEST(SettingsDrawing, EachPageHasItsHeaderAndItsFirstRowHeight) {
  const struct {
    SettingsPage page;
    const char* subtitle;
    const char* title;
    std::int32_t first_row;
  } cases[] = {
      {SettingsPage::Hub, "COMMAND CONFIGURATION", "SETTINGS", 268},
      {SettingsPage::Audio, "MIX AND MUSIC ROUTING", "AUDIO", 196},
      {SettingsPage::MusicLibrary, "FIFTEEN-TRACK ADAPTIVE SCORE", "MUSIC LIBRARY", 268},
      {SettingsPage::Keyboard, "OPERATOR ACTION MAP", "KEYBOARD", 196},
      {SettingsPage::Controller, "STANDARD GAMEPAD MAP", "CONTROLLER", 268},
      {SettingsPage::Graphics, "RENDER PROFILE", "GRAPHICS", 196},
      {SettingsPage::CockpitCamera, "FIELD OF VIEW AND COMFORT", "COCKPIT CAMERA", 196},
  };
  for (const auto& c : cases) {
    Screen s(c.page, 2);
    ASSERT_TRUE(s.publish()) << c.title;
    EXPECT_EQ(s.draft.text(6010), c.subtitle);
    EXPECT_EQ(s.draft.text(6011), c.title);
    EXPECT_EQ(s.draft.rect(6100).y, c.first_row) << c.title;
    EXPECT_EQ(s.draft.rect(6101).y, c.first_row + 70) << c.title;
  }
  // The frame, in drawing order, before the badge.
  Screen s(SettingsPage::Hub);
  ASSERT_TRUE(s.publish());
  const std::vector<std::uint64_t> keys = s.draft.keys();
  // Stops the test here if fewer than six keys were drawn, since keys.begin() + 6 below would run
  // past the end.
  ASSERT_GE(keys.size(), 6u);
  EXPECT_EQ(std::vector<std::uint64_t>(keys.begin(), keys.begin() + 6),
            (std::vector<std::uint64_t>{6000, 6001, 6001 | kOutline, 6002, 6010, 6011}));
  EXPECT_EQ(s.draft.box(6000), "0,0,2048,1152");
  EXPECT_EQ(s.draft.colour(6000), 0x00000048u);
  // The panel is centred on the 2048 by 1152 overlay: 564 + 920 / 2 = 1024 and 88 + 976 / 2 = 576.
  // The content is inset by 28 on both sides, which gives the x of 592 and the width of 864 used
  // by the rule, rows, banner and status pill.
  EXPECT_EQ(s.draft.box(6001), "564,88,920,976");
  EXPECT_EQ(s.draft.colour(6001), kPanelFill);
  EXPECT_EQ(s.draft.box(6002), "592,174,864,1");
  EXPECT_EQ(s.draft.content(6011).style.family(), "ui-display");
  EXPECT_EQ(s.draft.content(6011).style.letter_spacing, 1.0f);
}

TEST(SettingsDrawing, RowsPlaceTheirValueColumnAndAnEmptyValueDrawsFourPushes) {
  Screen s(SettingsPage::Hub, 3);
  s.content.rows = rows(3, {1});
  // An index past the last row selects nothing, so every row keeps its plain look.
  s.menu.selected = 7;  // none of them
  ASSERT_TRUE(s.publish());
  // A full-width row: value column 250, label 570 wide.
  EXPECT_EQ(s.draft.box(6100), "592,268,864,60");
  EXPECT_EQ(s.draft.box(6200), "608,277,570,18");
  EXPECT_EQ(s.draft.box(6300), "608,300,570,15");
  // The text is inset by 16 on both sides: the value column ends at 1190 + 250 = 1440, which is 16
  // short of the row's right edge at 1456. The label ends at 608 + 570 = 1178, 12 before the value
  // column.
  EXPECT_EQ(s.draft.box(6400), "1190,290,250,18");
  const auto& value = s.draft.content(6400).style;
  EXPECT_EQ(value.alignment, 2);
  EXPECT_EQ(value.overflow, 1);
  EXPECT_EQ(value.max_lines, 1);
  // Row 1 has no value: fill, outline, label and detail only.
  std::vector<std::uint64_t> row_one;
  for (const std::uint64_t key : s.draft.keys()) {
    // Masking the outline bit lets a fill and its outline both count for row 1. The range matters
    // as well: 6001 and 6701 also end in 01, but they are the panel and the status text.
    if ((key & ~kOutline) % 100 == 1 && (key & ~kOutline) >= 6100 && (key & ~kOutline) < 6700) row_one.push_back(key);
  }
  EXPECT_EQ(row_one, (std::vector<std::uint64_t>{6101, 6101 | kOutline, 6201, 6301}));
  // The key follows the row's index, not the number of values drawn, so the empty row 1 leaves a
  // gap at 6401.
  EXPECT_EQ(s.draft.text(6402), "VALUE 2");
}

// Rows 0 to 3 go left and the rest go right, with 350 + 16 + 498 = 864 filling the full width. Row
// 6 is third in the right column, so its y is 268 + 2 * 70 = 408. The value widths fit a third of
// the row held between 120 and 250: 350 gives 116, raised to 120; 498 gives 166; a full 864 gives
// 288, cut to 250.
TEST(SettingsDrawing, TheControllerPageFillsTwoColumns) {
  Screen s(SettingsPage::Controller, 7);
  ASSERT_TRUE(s.publish());
  const struct {
    std::uint64_t key;
    const char* rect;
  } cases[] = {
      // Left column: 350 wide, value column raised to 120.
      {6100, "592,268,350,60"},
      {6103, "592,478,350,60"},
      {6203, "608,487,186,18"},
      {6403, "806,500,120,18"},
      // Right column from row 4 at the first row's height: 498 wide, value
      // column 166.
      {6104, "958,268,498,60"},
      {6204, "974,277,288,18"},
      {6404, "1274,290,166,18"},
      {6106, "958,408,498,60"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.draft.box(c.key), c.rect) << c.key;
}

// Selection changes the fill, the outline, all three text colours and the label's weight. Row 0 is
// checked beside it so that a change leaking onto an unselected row fails too.
TEST(SettingsDrawing, TheSelectedRowIsDarkTextOnAccent) {
  Screen s(SettingsPage::Recording, 2);
  s.menu.selected = 1;
  ASSERT_TRUE(s.publish());
  const struct {
    std::size_t row;
    std::uint32_t fill, outline, label, detail, value;
    std::uint16_t weight;
  } cases[] = {
      {0, kRowFill, kOutlineColour, kLight, kSecondary, kAccent, 600},
      {1, kAccent, kAccent, kDark, 0x163530FFu, kDark, 700},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.draft.colour(6100 + c.row), c.fill) << c.row;
    EXPECT_EQ(s.draft.colour((6100 + c.row) | kOutline), c.outline) << c.row;
    EXPECT_EQ(s.draft.colour(6200 + c.row), c.label) << c.row;
    EXPECT_EQ(s.draft.content(6200 + c.row).style.weight, c.weight) << c.row;
    EXPECT_EQ(s.draft.colour(6300 + c.row), c.detail) << c.row;
    EXPECT_EQ(s.draft.colour(6400 + c.row), c.value) << c.row;
  }
}

// The fill is the track's 832 times the level over 100, rounded down: 50 gives 416, 1 gives 8
// (from 8.32) and 99 gives 823 (from 823.68). Selecting a metered row turns its fill dark, and the
// third case shows the music track changing colour as well. A selected index of 5 is past the four
// rows and selects none.
TEST(SettingsDrawing, TheAudioPageMetersTheTwoVolumes) {
  const struct {
    std::uint8_t music;
    std::uint8_t effects;
    std::size_t selected;
    std::int32_t music_fill;  // -1: no fill
    std::int32_t effects_fill;
    std::uint32_t music_colour, effects_colour, music_track;
  } cases[] = {
      {0, 100, 5, -1, 832, 0, kWarning, kPanelFill},
      {50, 1, 5, 416, 8, kAccent, kWarning, kPanelFill},
      {100, 0, 0, 832, -1, kDark, 0, 0x234B43FFu},
      // A level past full fills the track and no more.
      {255, 99, 1, 832, 823, kAccent, kDark, kPanelFill},
  };
  for (const auto& c : cases) {
    Screen s(SettingsPage::Audio, 4);
    s.menu.settings.music_volume = c.music;
    s.menu.settings.effects_volume = c.effects;
    s.menu.selected = c.selected;
    ASSERT_TRUE(s.publish());
    const std::string label = std::to_string(c.music) + "/" + std::to_string(c.effects);
    EXPECT_EQ(s.draft.box(6500), "608,247,832,4") << label;
    EXPECT_EQ(s.draft.box(6501), "608,317,832,4") << label;
    EXPECT_EQ(s.draft.colour(6500), c.music_track) << label;
    const struct {
      std::uint64_t key;
      std::int32_t width;
      std::uint32_t colour;
    } fills[] = {{6600, c.music_fill, c.music_colour}, {6601, c.effects_fill, c.effects_colour}};
    for (const auto& f : fills) {
      // Level zero leaves the fill's key out of the list altogether instead of drawing a
      // zero-width bar. The colour 0 in those cases is a filler that is not compared.
      if (f.width < 0) {
        EXPECT_EQ(s.draft.find(f.key), nullptr) << label;
        continue;
      }
      EXPECT_EQ(s.draft.rect(f.key).width, f.width) << label;
      EXPECT_EQ(s.draft.colour(f.key), f.colour) << label;
    }
    // Only the two volume rows carry a meter.
    EXPECT_EQ(s.draft.find(6502), nullptr);
  }
  // Same first-row height as the audio page, but no meter: the meters belong to the page, not to
  // the first two rows of any page.
  Screen other(SettingsPage::CockpitCamera, 2);
  ASSERT_TRUE(other.publish());
  EXPECT_EQ(other.draft.find(6500), nullptr);
}

TEST(SettingsDrawing, TheHelpLineFollowsTheCapturesAndThePage) {
  // One action serves for both captures, as the expected help texts do not name it.
  const auto keyboard = gp::QorvAction::Boost;
  const struct {
    SettingsPage page;
    bool keyboard_capture;
    bool controller_capture;
    const char* help;
  } cases[] = {
      {SettingsPage::Keyboard, true, true, "PRESS ANY KEY  \u2022  ESC CANCEL"},
      {SettingsPage::Controller, false, true, "PRESS A BUTTON OR MOVE AN AXIS  \u2022  ESC CANCEL"},
      {SettingsPage::LocalPlayer, false, false,
       "TYPE TO EDIT  \u2022  ARROWS/HOME/END  \u2022  BACKSPACE/DELETE  \u2022  ESC SAVE + BACK"},
      {SettingsPage::CockpitCamera, false, false,
       "UP/DOWN SELECT  \u2022  LEFT/RIGHT ADJUST  \u2022  ENTER CHANGE  \u2022  BACKSPACE CLEAR  \u2022  ESC BACK"},
      {SettingsPage::Hub, false, false, "UP/DOWN SELECT  \u2022  ENTER OPEN  \u2022  ESC CLOSE"},
  };
  for (const auto& c : cases) {
    Screen s(c.page);
    if (c.keyboard_capture) s.menu.keyboard_capture = keyboard;
    if (c.controller_capture) s.menu.controller_capture = keyboard;
    ASSERT_TRUE(s.publish());
    EXPECT_EQ(s.draft.text(6702), c.help);
    EXPECT_EQ(s.draft.box(6702), "592,970,864,18");
    EXPECT_EQ(s.draft.colour(6702), kSecondary);
  }
}

// The tones checked here are 3 for danger, 2 for warning and, on the lone banner, 0 for accent. A
// tone colours the outline and the badge's text or the banner's title; the fill stays the row fill
// and the banner's detail stays secondary.
TEST(SettingsDrawing, BadgeBannerAndStatusTakeTheirTones) {
  Screen s(SettingsPage::Recording);
  s.content.badge = "RECORDING";
  s.content.badge_tone = 3;
  s.content.banner = gp::SettingsBannerPresentation{"RECORDING FAILED", "NO SPACE", 2};
  s.menu.notice = "SAVED // ACTIVE NOW";
  ASSERT_TRUE(s.publish());
  // Right-aligned with the content: 1238 + 218 = 1456, the rows' right edge.
  EXPECT_EQ(s.draft.box(6012), "1238,124,218,28");
  EXPECT_EQ(s.draft.colour(6012), kRowFill);
  EXPECT_EQ(s.draft.colour(6012 | kOutline), kDanger);
  EXPECT_EQ(s.draft.text(6013), "RECORDING");
  EXPECT_EQ(s.draft.colour(6013), kDanger);

  EXPECT_EQ(s.draft.box(6020), "592,188,864,64");
  EXPECT_EQ(s.draft.colour(6020), kRowFill);
  EXPECT_EQ(s.draft.colour(6020 | kOutline), kWarning);
  EXPECT_EQ(s.draft.text(6021), "RECORDING FAILED");
  EXPECT_EQ(s.draft.colour(6021), kWarning);
  EXPECT_EQ(s.draft.box(6022), "608,222,832,17");
  EXPECT_EQ(s.draft.text(6022), "NO SPACE");
  EXPECT_EQ(s.draft.colour(6022), kSecondary);

  EXPECT_EQ(s.draft.box(6700), "592,920,864,28");
  EXPECT_EQ(s.draft.colour(6700 | kOutline), kStatusColour);
  EXPECT_EQ(s.draft.text(6701), "SAVED // ACTIVE NOW");
  EXPECT_EQ(s.draft.colour(6701), kStatusColour);

  // Without a banner nothing of it is drawn; the banner alone draws four
  // pushes.
  Screen plain(SettingsPage::Recording);
  ASSERT_TRUE(plain.publish());
  EXPECT_EQ(plain.draft.find(6020), nullptr);
  // The banner can be published by itself on an empty list, without the frame or a page.
  UiDraft alone;
  ASSERT_TRUE(fs::publish_settings_banner(alone.list(), {"T", "D", 0}));
  EXPECT_EQ(alone.keys(), (std::vector<std::uint64_t>{6020, 6020 | kOutline, 6021, 6022}));
  EXPECT_EQ(alone.colour(6020 | kOutline), kAccent);
}

TEST(SettingsDrawing, TheFirstRefusalEndsTheScreenAndKeepsWhatWasDrawn) {
  // A list that already holds the dim overlay: nothing of the screen.
  Screen taken(SettingsPage::Hub);
  // The rectangle differs from the overlay in size and colour, so the key alone causes the
  // refusal. Drawing stops there rather than going on to 6001, which is why one key remains.
  ASSERT_TRUE(match_ui_test::mu::push_rect(taken.draft.list(), 6000, {0, 0, 1, 1}, 0.0f, 0.0f, 0u));
  EXPECT_EQ(taken.publish(), std::unexpected(2u));
  EXPECT_EQ(taken.draft.keys().size(), 1u);

  // A list with room for twelve commands fills up in the first row's
  // detail: the frame, the badge and three pushes of the row stay.
  Screen s(SettingsPage::Hub, 3, 12);
  // The count to twelve: six pushes for the frame, three for the badge (fill, outline, text), then
  // the row's fill, outline and label. The detail, 6300, would be the thirteenth. A full list
  // reports 3, where a taken key reported 2.
  EXPECT_EQ(s.publish(), std::unexpected(3u));
  const std::vector<std::uint64_t> keys = s.draft.keys();
  ASSERT_EQ(keys.size(), 12u);
  EXPECT_EQ(keys.back(), 6200u);
  EXPECT_EQ(s.draft.find(6300), nullptr);
}

// The settings screen as the frontend draws it, with the menu's own
// presentation of its page.
TEST(SettingsDrawing, TheFrontendDrawsTheMenusPageWithItsStatusColour) {
  frontend_test::Frontend f;
  f.front.state.screen = gp::screen::kSettings;
  f.front.state.settings_menu.page = SettingsPage::Audio;
  f.front.state.settings_menu.notice = "SAVED // ACTIVE NOW";
  f.front.state.settings_menu.settings.music_volume = 40;
  qorv_arena_data::PreparedArena arena;
  UiDraft draft;
  ASSERT_TRUE(f.front.publish(*draft, &f.client, nullptr, arena));
  EXPECT_EQ(draft.text(6011), "AUDIO");
  EXPECT_EQ(draft.text(6701), "SAVED // ACTIVE NOW");
  // Compared with the frontend's own colour, not kStatusColour, because no test constant is passed
  // in on this path.
  EXPECT_EQ(draft.colour(6701), f.front.status_color());
  EXPECT_EQ(draft.text(6702),
            "UP/DOWN SELECT  \u2022  LEFT/RIGHT ADJUST  \u2022  ENTER CHANGE  \u2022  BACKSPACE CLEAR  \u2022  ESC BACK");
  // The menu's rows, the music volume metered under the first.
  EXPECT_EQ(draft.box(6600), "608,247,332,4");
  EXPECT_EQ(draft.find(6602), nullptr);
  // Nothing of the title's panel under it.
  EXPECT_EQ(draft.find(6003), nullptr);
}

// The controller page reads the client's controllers: a gamepad on the
// client brings the controller online; without a client there is none.
TEST(SettingsDrawing, TheControllerPageSeesTheClientsControllers) {
  frontend_test::Frontend f;
  f.front.state.screen = gp::screen::kSettings;
  f.front.state.settings_menu.page = SettingsPage::Controller;
  qorv_host_api::HostController pad;
  pad.is_gamepad = true;
  pad.name = decltype(pad.name)::from_str("Test Pad").value();
  pad.identifier = decltype(pad.identifier)::from_str("03000000pad").value();
  pad.gamepad = qorv_host_api::StandardGamepadState{};
  f.client.input.controllers[0] = pad;
  // Set along with slot 0 so that the array and its count agree.
  f.client.input.controller_count = 1;
  qorv_arena_data::PreparedArena arena;
  UiDraft with;
  ASSERT_TRUE(f.front.publish(*with, &f.client, nullptr, arena));
  EXPECT_EQ(with.text(6013), "CONTROLLER ONLINE");
  // A second draft is needed because the first already holds the screen's keys. The same frontend
  // draws both times, so the offline result shows that the controller is read from the client
  // passed in and not remembered from the earlier draw.
  UiDraft without;
  ASSERT_TRUE(f.front.publish(*without, nullptr, nullptr, arena));
  EXPECT_EQ(without.text(6013), "CONTROLLER OFFLINE");
  EXPECT_EQ(without.text(6021), "NO CONTROLLER DETECTED");
}

}  // namespace
}  // namespace settings_drawing_test
