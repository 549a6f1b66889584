// Game's match interface in a trusted session with the real Skelvarn on
// loopback: the real program on Mesa's software device, low tier, 640 x 360,
// exporting its frames, started before its server. In the lobby the frame
// shows the ready bar across the canvas and the two team panels, and the
// ready key (R, sent to the window) turns the bar green; once the round
// runs the combat panel's shield meter is full, and holding Tab brings the
// scoreboard over the picture. The lobby is laid out on the 2048 x 1152
// canvas, fitted to the window (a scale of 0.3125); the live view on the
// window's own 640 x 360 canvas.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "game_runs.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"
#include "server_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Pixel = std::array<std::uint8_t, 4>;

constexpr std::chrono::seconds kRunDeadline{60};
const std::string kTitle = "vortanis-match-ui-test";

// The interface's colours.
constexpr std::array<int, 3> kAccent{0x49, 0xe7, 0xc0};
constexpr std::array<int, 3> kCrown{0x5c, 0xe8, 0x8f};
constexpr std::array<int, 3> kRoots{0xff, 0x5b, 0x6c};

bool near(const Pixel& p, const std::array<int, 3>& c, int tolerance = 24) {
  return std::abs(p[0] - c[0]) <= tolerance && std::abs(p[1] - c[1]) <= tolerance &&
         std::abs(p[2] - c[2]) <= tolerance;
}

// Game connecting to 127.0.0.1:`port`, exporting every frame it can into
// `home`.
struct GameRun {
  qorv_testing::ScratchDirectory home;
  fs::path frame = home.path() / "frame.bmp";
  std::unique_ptr<qorv_testing::ChildProcess> process;

  explicit GameRun(std::uint16_t port) {
    process = std::make_unique<qorv_testing::ChildProcess>(game_tests::game_process(
        {(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--connect", "127.0.0.1", std::to_string(port),
         "--window-width", "640", "--window-height", "360", "--windowed"},
        QORV_BUILD_DIR,
        {{"HOME", home.path().string()},
         {"QORV_RENDER_QUALITY", "low"},
         {"QORV_MAX_FRAMES", "36000"},
         {"QORV_WINDOW_TITLE", kTitle},
         {"TESSIVAR_FRAME_EXPORT", "1"},
         {"TESSIVAR_CAPTURE_FPS", "30"},
         {"TESSIVAR_CAPTURE_PATH", frame.string()},
         {"TESSIVAR_CAPTURE_STATUS_PATH", (home.path() / "capture.txt").string()}}));
  }

  // The first exported frame from now that `accepts`, within `deadline`.
  std::optional<qorv_testing::RgbaImage> frame_where(
      const std::function<bool(const qorv_testing::RgbaImage&)>& accepts, std::chrono::seconds deadline) {
    const auto until = Clock::now() + deadline;
    while (Clock::now() < until) {
      if (auto picture = qorv_testing::read_bmp(frame); picture && picture->width == 640 && picture->height == 360) {
        if (accepts(*picture)) return picture;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  // Sends an xdotool key action ("key r", "keydown Tab") to the window.
  bool keys(const std::string& action) {
    return qorv_testing::run_command("xdotool search --sync --name '" + kTitle + "' windowfocus --sync " + action)
               .status == 0;
  }

  qorv_testing::ExitStatus stop() {
    process->signal(SIGINT);
    return process->wait(kRunDeadline);
  }
};

// The ready bar (28, 110, 1992, 68) in `colour` at its left end, middle and
// right end, clear of its texts.
bool ready_bar(const qorv_testing::RgbaImage& picture, const std::array<int, 3>& colour) {
  for (const unsigned x : {12u, 320u, 628u}) {
    if (!near(qorv_testing::probe_pixel(picture, x, 45), colour)) return false;
  }
  return true;
}

// The two team panels' accent bars (5 canvas pixels at y 190): the viewer's
// own in the accent colour, the other in its team's colour.
bool team_panels(const qorv_testing::RgbaImage& picture) {
  const Pixel crown = qorv_testing::probe_pixel(picture, 160, 60);
  const Pixel roots = qorv_testing::probe_pixel(picture, 480, 60);
  return (near(crown, kAccent, 40) && near(roots, kRoots, 40)) || (near(crown, kCrown, 40) && near(roots, kAccent, 40));
}

// Game started, then the server it connects to; `finish` stops both.
class GameMatchUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(game.process->wait_for_output("[application-v1] application=qorv-game phase=running\n", kRunDeadline))
        << game.process->output() << game.process->error();
    server = qorv_headless_testing::start_server(
        {.arguments = {"--listen", "127.0.0.1", std::to_string(port)}}, server_home);
    ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n", kRunDeadline))
        << server->output() << server->error();
  }
  // Game's exit status once both were stopped.
  int finish() {
    const qorv_testing::ExitStatus exit = game.stop();
    server->signal(SIGINT);
    (void)server->wait(kRunDeadline);
    return exit.status;
  }

  // Holds R until the ready bar turns green: the frames are slow on the
  // software device, and a key pressed and released between two of them
  // is never seen.
  std::optional<qorv_testing::RgbaImage> ready_up() {
    if (!game.keys("keydown r")) return std::nullopt;
    auto ready = game.frame_where([](const qorv_testing::RgbaImage& p) { return ready_bar(p, kCrown); },
                                  std::chrono::seconds(15));
    (void)qorv_testing::run_command("xdotool keyup r");
    return ready;
  }

  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  GameRun game{port};
  qorv_testing::ScratchDirectory server_home;
  std::unique_ptr<qorv_testing::ChildProcess> server;
};

TEST_F(GameMatchUi, TheLobbyShowsTheReadyBarAndTheTeamsAndTheReadyKeyTurnsItGreen) {
  const auto lobby = game.frame_where(
      [](const qorv_testing::RgbaImage& p) { return ready_bar(p, kAccent) && team_panels(p); }, kRunDeadline);
  std::optional<qorv_testing::RgbaImage> ready;
  if (lobby) ready = ready_up();
  const int exit = finish();
  ASSERT_TRUE(lobby) << game.process->output() << game.process->error();
  EXPECT_TRUE(ready) << game.process->output();
  EXPECT_NE(server->output().find(" ready=true"), std::string::npos) << server->output();
  EXPECT_EQ(exit, 0) << game.process->error();
}

// The combat panel's shield meter (36, max(H - 258, 240) + 29 = 269, full
// width 296 x 7) filled in the accent colour.
bool shield_meter(const qorv_testing::RgbaImage& picture) {
  for (const unsigned x : {40u, 180u, 326u}) {
    if (!near(qorv_testing::probe_pixel(picture, x, 272), kAccent, 32)) return false;
  }
  return true;
}

// The scoreboard over the picture: the header box (32, 24, 1984, 90) dark
// behind the teal title "TACTICAL SCOREBOARD" at its left.
bool scoreboard(const qorv_testing::RgbaImage& picture) {
  const Pixel box = qorv_testing::probe_pixel(picture, 540, 20);
  if (box[0] + box[1] + box[2] > 240 || box[2] < box[0]) return false;
  int teal = 0;
  for (unsigned y = 17; y < 33; ++y) {
    for (unsigned x = 17; x < 250; ++x) teal += near(qorv_testing::probe_pixel(picture, x, y), kAccent, 40) ? 1 : 0;
  }
  return teal >= 12;
}

TEST_F(GameMatchUi, TheRunningRoundShowsAFullShieldAndTabHoldsTheScoreboard) {
  // Ready in the lobby, the round counts down, deploys and runs.
  ASSERT_TRUE(game.frame_where([](const qorv_testing::RgbaImage& p) { return ready_bar(p, kAccent); }, kRunDeadline));
  ASSERT_TRUE(ready_up());
  const auto live = game.frame_where(shield_meter, kRunDeadline);
  std::optional<qorv_testing::RgbaImage> held;
  std::optional<qorv_testing::RgbaImage> released;
  if (live) {
    EXPECT_FALSE(scoreboard(*live));
    EXPECT_TRUE(game.keys("keydown Tab"));
    held = game.frame_where(scoreboard, std::chrono::seconds(10));
    (void)qorv_testing::run_command("xdotool keyup Tab");
    released = game.frame_where(shield_meter, std::chrono::seconds(10));
  }
  const int exit = finish();
  ASSERT_TRUE(live) << game.process->output() << game.process->error();
  EXPECT_TRUE(held) << game.process->output();
  EXPECT_TRUE(released) << "the live view returns when Tab is released";
  EXPECT_EQ(exit, 0) << game.process->error();
}

}  // namespace
