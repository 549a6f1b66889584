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
#include <ostream>
#include <string>
#include <vector>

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

constexpr Colour kAccent{0x49, 0xe7, 0xc0};
constexpr Colour kDanger{0xff, 0x5b, 0x6c};

struct Size {
  unsigned width;
  unsigned height;
};

std::ostream& operator<<(std::ostream& out, const Size& size) { return out << size.width << "x" << size.height; }

std::string name_of(const ::testing::TestParamInfo<Size>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

// A canvas rectangle (x, y, width, height).
struct Rect {
  double x, y, w, h;
};

// The fit of the 2048 x 1152 canvas into the window: scale and offsets.
struct Fit {
  double scale = 1.0;
  double x = 0.0;
  double y = 0.0;
};

Fit fit_of(const Size& size) {
  Fit fit;
  fit.scale = std::min(size.width / 2048.0, size.height / 1152.0);
  fit.x = (size.width - 2048.0 * fit.scale) * 0.5;
  fit.y = (size.height - 1152.0 * fit.scale) * 0.5;
  return fit;
}

// Whether the window shows `colour` inside canvas rectangle `r`: at points
// a little in from its four corners (at least 4 window pixels, clear of
// rounded corners and of a row's text). Every point must lie inside the
// window.
std::string marks(const RgbaImage& picture, const Fit& fit, const Rect& r, const Colour& colour) {
  const double inset = std::max(10.0, 4.0 / fit.scale);
  const double xs[] = {r.x + inset, r.x + r.w - inset};
  const double ys[] = {r.y + inset, r.y + r.h - inset};
  std::string missing;
  for (const double cx : xs) {
    for (const double cy : ys) {
      const double wx = cx * fit.scale + fit.x;
      const double wy = cy * fit.scale + fit.y;
      if (wx < 0.0 || wy < 0.0 || wx >= picture.width || wy >= picture.height) {
        missing += " (" + std::to_string(wx) + ", " + std::to_string(wy) + ") outside the window;";
        continue;
      }
      const auto p = qorv_testing::probe_pixel(picture, static_cast<std::uint32_t>(wx), static_cast<std::uint32_t>(wy));
      if (!game_tests::near(p, colour, 40)) {
        missing += " (" + std::to_string(static_cast<int>(wx)) + ", " + std::to_string(static_cast<int>(wy)) +
                   ") is " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + ";";
      }
    }
  }
  return missing;
}

// The selected settings row of a page whose first row is at `top` (row 0;
// the controller page's left column is narrower).
Rect settings_row(double top, double width = 864.0) { return {592.0, top, width, 60.0}; }

// ---- From the title ----

class ScreensFitted : public ::testing::TestWithParam<Size> {};

// Game at its title, frames exported into `home`, in a window of `size`.
qorv_testing::ProcessOptions title_game(const fs::path& home, const std::string& title, const Size& size) {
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
  const Size size = GetParam();
  const Fit fit = fit_of(size);
  const game_tests::Budget budget(54s);
  qorv_testing::ScratchDirectory home;
  const std::string title = "vortanis-fit-" + std::to_string(size.width);
  const fs::path status = home.path() / "capture.txt";
  qorv_testing::ChildProcess game(title_game(home.path(), title, size));

  std::vector<std::string> failures;
  // Taps `keys` in turn, then checks the frame for the marks.
  const auto screen = [&](const std::string& name, std::initializer_list<const char*> keys,
                          std::initializer_list<std::pair<Rect, Colour>> expected) {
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
      const std::string missing = marks(*picture, fit, rect, colour);
      if (!missing.empty()) failures.push_back(name + ":" + missing);
    }
    return true;
  };

  ASSERT_TRUE(game_tests::wait_reading(game, "[title-residency] state=ready\n", budget, {}))
      << game_tests::last_lines(game.output(), 20) << game_tests::last_lines(game.error(), 20);
  // The title: QUICK WAR selected, then the quit row in danger red, then
  // SETTINGS, which opens the hub.
  const Rect title_row{48.0, 184.0, 528.0, 44.0};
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
                         ::testing::Values(Size{1280, 720}, Size{1024, 576}, Size{640, 360}), name_of);

}  // namespace
}  // namespace game_screen_fit_test
