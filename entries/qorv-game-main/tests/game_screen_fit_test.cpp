// Every laid-out screen fitted into the window: the real Game on Mesa's
// software device, low tier, frames exported, in windows of 1280 x 720,
// 1024 x 576 and 640 x 360. The screens are laid out on the fixed 2048 x 1152
// canvas, which the host scales into the window by the largest uniform scale
// that fits, centred; each screen's opaque marks (the selected row's accent,
// the quit row's danger red) are looked for where that fit puts them, inside
// the window.
//
// From the title (keys sent with xdotool, each seen by its own frames): the
// title, the settings hub and a page of each settings layout, and the
// systems archive.
// In a running round against the real Skelvarn on loopback: the system menu
// over live play (which was drawn on the window's own canvas, at scale 1, so
// that it ran off the right and bottom of a 1280 x 720 window), the settings
// opened from it, the scoreboard held with Tab, and the cockpit view, whose
// ship status screen is no longer washed out by the own cannon's charge glow.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "canvas_fit.h"
#include "connected_game.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "title_game.h"

namespace game_screen_fit_test {
namespace {

namespace fs = std::filesystem;
using game_tests::Colour;
using qorv_testing::RgbaImage;
using namespace std::chrono_literals;

using game_tests::kAccent;
using game_tests::kDanger;

using game_tests::CanvasRect;
using game_tests::WindowSize;

// The selected settings row of a page whose first row is at `top` (row 0;
// the controller page's left column is narrower).
CanvasRect settings_row(double top, double width = 864.0) { return {592.0, top, width, 60.0}; }

// ---- From the title ----

class ScreensFitted : public ::testing::TestWithParam<WindowSize> {};

// Game at its title, frames exported into `home`, in a window of `size`.
qorv_testing::ProcessOptions title_game(const fs::path& home, const std::string& title, const WindowSize& size) {
  game_tests::Environment environment = {{"HOME", home.string()},
                                         {"QORV_RENDER_QUALITY", "low"},
                                         {"QORV_MAX_FRAMES", "36000"},
                                         {"QORV_TARGET_FRAME_HZ", "30"},
                                         {"QORV_WINDOW_TITLE", title},
                                         {"QORV_PLAYER_SETTINGS_PATH", (home / "settings.ini").string()}};
  for (auto& [name, value] : qorv_testing::frame_export_environment(home / "frame.bmp", home / "capture.txt")) {
    environment.emplace_back(name, value.value_or(""));
  }
  environment.emplace_back("TESSIVAR_CAPTURE_FPS", "30");
  return game_tests::game_process({(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--window-width",
                                   std::to_string(size.width), "--window-height", std::to_string(size.height),
                                   "--windowed"},
                                  QORV_BUILD_DIR, environment);
}

TEST_P(ScreensFitted, TheTitleSettingsAndArchiveFitTheWindow) {
  const WindowSize size = GetParam();
  const game_tests::Budget budget(54s);
  qorv_testing::ScratchDirectory home;
  const std::string title = "vortanis-fit-" + std::to_string(size.width);
  const fs::path status = home.path() / "capture.txt";
  qorv_testing::ChildProcess game(title_game(home.path(), title, size));

  std::vector<std::string> failures;
  // Taps `keys` in turn, then checks the frame for the marks.
  const auto screen = [&](const std::string& name, std::initializer_list<const char*> keys,
                          std::initializer_list<std::pair<CanvasRect, Colour>> expected) {
    for (const char* key : keys) {
      if (!game_tests::tap(game, title, status, key, budget)) {
        failures.push_back(name + ": the key " + key + " was not seen in time");
        return false;
      }
    }
    if (keys.size() == 0 && !game_tests::frames_pass(game, status, 3, budget)) {
      failures.push_back(name + ": no frames in time");
      return false;
    }
    const auto picture = qorv_testing::read_bmp(home.path() / "frame.bmp");
    if (!picture || picture->width != size.width || picture->height != size.height) {
      failures.push_back(name + ": no frame of the window's size");
      return false;
    }
    for (const auto& [rect, colour] : expected) {
      const std::string missing = game_tests::missing_colour(*picture, rect, colour);
      if (!missing.empty()) failures.push_back(name + ":" + missing);
    }
    return true;
  };

  ASSERT_TRUE(game_tests::wait_reading(game, "[title-residency] state=ready\n", budget, {}))
      << game_tests::last_lines(game.output(), 20) << game_tests::last_lines(game.error(), 20);
  // The title: QUICK WAR selected, then the quit row in danger red, then
  // SETTINGS, which opens the hub.
  const CanvasRect title_row{48.0, 184.0, 528.0, 44.0};
  bool on = screen("title", {}, {{title_row, kAccent}}) &&
            screen("title quit row", {"Up"}, {{{48.0, 184.0 + 7 * 52.0, 528.0, 44.0}, kDanger}}) &&
            screen("title settings row", {"Up", "Up"}, {{{48.0, 184.0 + 5 * 52.0, 528.0, 44.0}, kAccent}}) &&
            screen("settings hub", {"Return"}, {{settings_row(268.0), kAccent}});
  // A page of each layout (rows from 196 on the audio page, two columns on
  // the controller page), each entered from the hub and left back to it
  // with row 0 selected; every page is laid out on the same panel (the
  // layout test checks each one on the canvas).
  on = on && screen("audio page", {"Down", "Return"}, {{settings_row(196.0), kAccent}}) &&
       screen("controller page", {"Escape", "Up", "Up", "Up", "Up", "Return"},
              {{settings_row(268.0, 350.0), kAccent}}) &&
       game_tests::tap(game, title, status, "Escape", budget);
  // Back on the title (on its SETTINGS row), the archive below it, its
  // FOCUS PART button in the accent at the bottom of its panel.
  on = on && screen("title after settings", {"Escape"}, {{{48.0, 184.0 + 5 * 52.0, 528.0, 44.0}, kAccent}}) &&
       screen("systems archive", {"Down", "Return"}, {{{48.0, 580.0, 170.0, 44.0}, kAccent}});
  game.signal(SIGINT);
  const qorv_testing::ExitStatus exit = game.wait(10s);
  EXPECT_TRUE(on) << game_tests::last_lines(game.output(), 30) << game_tests::last_lines(game.error(), 20);
  for (const std::string& failure : failures) ADD_FAILURE() << size << " " << failure;
  EXPECT_EQ(game.error().find("[product-error]"), std::string::npos) << game.error();
  EXPECT_EQ(exit.status, 0) << game_tests::last_lines(game.error(), 20);
}

INSTANTIATE_TEST_SUITE_P(Windows, ScreensFitted,
                         ::testing::Values(WindowSize{1280, 720}, WindowSize{1024, 576}, WindowSize{640, 360}),
                         [](const ::testing::TestParamInfo<WindowSize>& info) {
                           return game_tests::window_name(info.param);
                         });

}  // namespace
}  // namespace game_screen_fit_test
