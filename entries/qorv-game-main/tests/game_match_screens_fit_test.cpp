// The screens opened over a running round, fitted into the window: Game in a
// trusted session with the real Skelvarn on loopback (one seat a team), on
// Mesa's software device, low tier, frames exported, in windows of
// 1280 x 720, 1024 x 576 and 640 x 360. The live view draws on the window's
// own canvas; the system menu, the settings opened from it and the
// scoreboard are laid out on the fixed 2048 x 1152 canvas and fitted into
// the window by the largest uniform scale, centred. The system menu used to
// be drawn on the live view's canvas at scale 1, running off the right and
// bottom of the window; its RESUME row (accent) and QUIT TO DESKTOP row
// (danger red) are now looked for where the fit puts them. Last the cockpit
// view: its ship status screen, in the middle below the sight, is not washed
// out by the cyan charge glow of the own cannon's muzzle ahead of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "canvas_fit.h"
#include "connected_game.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"
#include "served_game.h"

namespace game_match_screens_fit_test {
namespace {

using game_tests::Colour;
using game_tests::near;
using qorv_testing::RgbaImage;
using namespace std::chrono_literals;

using game_tests::kAccent;
using game_tests::kDanger;
constexpr Colour kLight{0xeb, 0xf6, 0xfa};

using game_tests::CanvasRect;
using game_tests::WindowSize;

bool filled(const RgbaImage& picture, const CanvasRect& r, const Colour& colour) {
  return game_tests::missing_colour(picture, r, colour).empty();
}

// The pixels of canvas rectangle `r` near `colour`.
int count_near(const RgbaImage& picture, const CanvasRect& r, const Colour& colour) {
  const game_tests::CanvasFit fit = game_tests::fit_canvas(picture.width, picture.height);
  int count = 0;
  const auto x0 = static_cast<std::uint32_t>(r.x * fit.scale + fit.x);
  const auto y0 = static_cast<std::uint32_t>(r.y * fit.scale + fit.y);
  const auto x1 = std::min(picture.width, static_cast<std::uint32_t>((r.x + r.w) * fit.scale + fit.x));
  const auto y1 = std::min(picture.height, static_cast<std::uint32_t>((r.y + r.h) * fit.scale + fit.y));
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) count += near(qorv_testing::probe_pixel(picture, x, y), colour, 40);
  }
  return count;
}

// The lobby's ready bar (28, 110, 1992, 68) in `colour`.
bool ready_bar(const RgbaImage& p, const Colour& colour) { return filled(p, {28.0, 110.0, 1992.0, 68.0}, colour); }

// The live view's combat panel, on the window's own canvas: the shield
// meter full, its row 32 below the panel's top max(H - 258, 240).
bool live_view(const RgbaImage& p) {
  const unsigned row = std::max(p.height, 498u) - 258u + 32u;
  for (const unsigned x : {40u, 180u, 326u}) {
    if (!near(qorv_testing::probe_pixel(p, x, row), kAccent, 32)) return false;
  }
  return true;
}

// The system menu: RESUME selected in the accent, QUIT TO DESKTOP in danger
// red, both rows inside the panel (764, 373, 520, 406).
bool system_menu(const RgbaImage& p) {
  return filled(p, {780.0, 521.0, 488.0, 44.0}, kAccent) && filled(p, {780.0, 677.0, 488.0, 44.0}, kDanger);
}

// The settings hub: its first row selected in the accent.
bool settings_hub(const RgbaImage& p) { return filled(p, {592.0, 268.0, 864.0, 60.0}, kAccent); }

// The live scoreboard: the teal title "TACTICAL SCOREBOARD" at the header's
// left, and the light score "0 : 0" in its box at the header's right end.
bool scoreboard(const RgbaImage& p) {
  const double scale = game_tests::fit_canvas(p.width, p.height).scale;
  const double pixels = scale * scale;
  return count_near(p, {56.0, 54.0, 700.0, 48.0}, kAccent) > 400.0 * pixels &&
         count_near(p, {1888.0, 51.0, 104.0, 36.0}, kLight) > 20.0 * pixels;
}

// The cockpit's middle, where the ship status screen sits below the sight:
// pixels of the charge glow's bright cyan (far brighter than the screens'
// teal meters).
int glow_pixels(const RgbaImage& p) {
  int glow = 0;
  for (std::uint32_t y = p.height * 60 / 100; y < p.height * 78 / 100; ++y) {
    for (std::uint32_t x = p.width * 43 / 100; x < p.width * 57 / 100; ++x) {
      const auto px = qorv_testing::probe_pixel(p, x, y);
      glow += px[1] > 225 && px[2] > 225 ? 1 : 0;
    }
  }
  return glow;
}

class MatchScreensFitted : public ::testing::TestWithParam<WindowSize> {};

TEST_P(MatchScreensFitted, TheSystemMenuSettingsScoreboardAndCockpitFitTheWindow) {
  const WindowSize size = GetParam();
  const game_tests::Budget budget(56s);
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  game_tests::ConnectedGame game{port,
                                 {.title = "vortanis-match-fit-" + std::to_string(size.width),
                                  .arguments = {},
                                  .environment = {{"QORV_TARGET_FRAME_HZ", "30"}},
                                  .mix = false,
                                  .width = size.width,
                                  .height = size.height}};
  qorv_testing::ScratchDirectory server_home;
  std::string why;
  const auto server = game_tests::serve_running_game(game, port, {"--players-per-team", "1"}, server_home, budget, why);
  ASSERT_TRUE(server) << why;
  const auto frame = [&](bool (*accepts)(const RgbaImage&), std::chrono::milliseconds most = 60s) {
    return game.frame_where(accepts, std::min(most, budget.left()), {server.get()});
  };
  // A key held over a few slow frames, then let go.
  const auto press = [&](const std::string& key) {
    const bool down = game.keys("keydown " + key);
    std::this_thread::sleep_for(400ms);
    (void)qorv_testing::run_command("xdotool keyup " + key);
    std::this_thread::sleep_for(300ms);
    return down;
  };

  const auto lobby = frame([](const RgbaImage& p) { return ready_bar(p, kAccent); });
  bool ready = false;
  if (lobby && game.keys("keydown r")) {
    ready = frame([](const RgbaImage& p) { return ready_bar(p, game_tests::kCrown); }, 15s).has_value();
    (void)qorv_testing::run_command("xdotool keyup r");
  }
  const auto live = ready ? frame(live_view) : std::nullopt;
  const auto menu = live && press("Escape") ? frame(system_menu, 15s) : std::nullopt;
  const auto hub = menu && press("Down") && press("Return") ? frame(settings_hub, 15s) : std::nullopt;
  const auto back = hub && press("Escape") ? frame(live_view, 15s) : std::nullopt;
  std::optional<RgbaImage> board;
  if (back && game.keys("keydown Tab")) {
    board = frame(scoreboard, 15s);
    (void)qorv_testing::run_command("xdotool keyup Tab");
  }
  // V until the combat panel goes, which only the cockpit view hides:
  // chase, close chase, tactical, cockpit.
  std::optional<RgbaImage> cockpit;
  for (int presses = 0; board && !cockpit && presses < 6 && budget.left() > 0ms; ++presses) {
    if (!press("v")) break;
    cockpit = frame([](const RgbaImage& p) { return !live_view(p); }, 2500ms);
  }

  const qorv_testing::ExitStatus exit = game.stop();
  server->signal(SIGINT);
  (void)server->wait(game_tests::kRunDeadline);
  const std::string out = game_tests::last_lines(game.process().output(), 30);
  ASSERT_TRUE(lobby) << out << game.process().error();
  ASSERT_TRUE(ready) << out;
  ASSERT_TRUE(live) << out;
  ASSERT_TRUE(menu) << "no system menu inside the " << size << " window\n" << out;
  ASSERT_TRUE(hub) << "no settings hub inside the " << size << " window\n" << out;
  ASSERT_TRUE(back) << out;
  ASSERT_TRUE(board) << "no scoreboard inside the " << size << " window\n" << out;
  ASSERT_TRUE(cockpit) << out;
  const int area = static_cast<int>(size.width * 14 / 100 * (size.height * 18 / 100));
  EXPECT_LT(glow_pixels(*cockpit), area / 50) << "the ship status screen is washed out";
  EXPECT_EQ(exit.status, 0) << game.process().error();
}

INSTANTIATE_TEST_SUITE_P(Windows, MatchScreensFitted,
                         ::testing::Values(WindowSize{1280, 720}, WindowSize{1024, 576}, WindowSize{640, 360}),
                         [](const ::testing::TestParamInfo<WindowSize>& info) {
                           return game_tests::window_name(info.param);
                         });

}  // namespace
}  // namespace game_match_screens_fit_test
