// F12 screenshots in the real Game: Mesa's software device, low tier, a
// 640 x 360 window, its HOME a scratch folder, keys sent with xdotool. A
// press writes the presented picture as a BMP under Vortanis/Screenshots of
// the user's pictures directory (the one user-dirs.dirs names, else
// ~/Pictures), numbered from 001, and confirms it with
// a card that the next screenshot shows; a screenshot whose file cannot be
// written ends its request, and the next press is taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace game_screenshot_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kBudget{50};
const std::string kTitle = "vortanis-screenshot-test";
constexpr std::uintmax_t kPictureBytes = 54 + 640 * 360 * 4;

qorv_testing::ChildProcess screenshot_game(const qorv_testing::ScratchDirectory& home) {
  return qorv_testing::ChildProcess(game_tests::game_process(
      {(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--window-width", "640", "--window-height", "360",
       "--windowed"},
      QORV_BUILD_DIR,
      {{"HOME", home.path().string()},
       {"QORV_RENDER_QUALITY", "low"},
       {"QORV_TARGET_FRAME_HZ", "30"},
       {"QORV_MAX_FRAMES", "36000"},
       {"QORV_WINDOW_TITLE", kTitle}}));
}

bool keys(const std::string& action) {
  return qorv_testing::run_command("xdotool search --sync --name '" + kTitle + "' windowfocus --sync " + action)
             .status == 0;
}

std::chrono::milliseconds at_most(std::chrono::milliseconds wanted, const game_tests::Budget& budget) {
  return std::min(wanted, budget.left());
}

// Holds F12 until the request line is written (a press released between
// two slow frames is never seen); the path it names, or empty. A press
// that comes before the frame that saw the last release is no new press,
// so an unseen one is let go for a moment and made again.
std::string press_f12(qorv_testing::ChildProcess& game, const game_tests::Budget& budget) {
  const std::string requested = "[gameplay-screenshot] requested input=f12 path=\"";
  bool seen = false;
  while (!seen && budget.left() > 0ms) {
    if (!keys("keydown F12")) return {};
    seen = game.wait_for_output(requested, at_most(5s, budget));
    (void)keys("keyup F12");
    if (!seen) std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(1s, budget.left()));
  }
  if (!seen) return {};
  const std::string& out = game.output();
  const std::size_t start = out.rfind(requested) + requested.size();
  return out.substr(start, out.find('"', start) - start);
}

// The screenshot's expected name: the folder below the user's `pictures`
// directory, the prefix, 19 characters of local time and the number.
void expect_screenshot_path(const std::string& path, const fs::path& pictures, const std::string& number) {
  const std::string folder = (pictures / "Vortanis/Screenshots/QORV-").string();
  ASSERT_EQ(path.size(), folder.size() + 19 + number.size() + 5) << path;
  EXPECT_EQ(path.substr(0, folder.size()), folder) << path;
  EXPECT_EQ(path.substr(path.size() - number.size() - 5), "-" + number + ".bmp") << path;
}

TEST(GameScreenshot, F12SavesNumberedPicturesAndConfirmsEachWithACard) {
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory home;
  // The player's pictures directory, as the desktop's user directories name
  // it.
  fs::create_directories(home.path() / ".config");
  qorv_testing::write_text(home.path() / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  const fs::path pictures = home.path() / "Bilder";
  qorv_testing::ChildProcess game = screenshot_game(home);
  ASSERT_TRUE(game.wait_for_output("[swapchain] recording generation=", budget.left()))
      << game.output() << game.error();

  // Another key takes no picture.
  ASSERT_TRUE(keys("keydown Up"));
  game.collect(800ms);
  (void)keys("keyup Up");
  game.collect(400ms);
  EXPECT_EQ(game.output().find("[gameplay-screenshot]"), std::string::npos) << game.output();
  EXPECT_EQ(game.error().find("[gameplay-screenshot]"), std::string::npos) << game.error();

  const std::string first = press_f12(game, budget);
  ASSERT_FALSE(first.empty()) << game.output() << game.error();
  expect_screenshot_path(first, pictures, "001");
  ASSERT_TRUE(game.wait_for_output("[gameplay-screenshot] saved path=\"" + first + "\" frame=", at_most(15s, budget)))
      << game.output() << game.error();
  ASSERT_TRUE(game.wait_for_output(" size=640x360 format=bmp\n", at_most(1s, budget)));
  ASSERT_TRUE(game.wait_for_output("[gameplay-screenshot] confirmed path=\"" + first + "\" feedback=thumbnail-card\n",
                                   at_most(15s, budget)))
      << game.output() << game.error();
  EXPECT_EQ(fs::file_size(first), kPictureBytes);

  // The next press, while the first card shows, is the next number, and
  // its picture holds that card at the top left.
  const std::string second = press_f12(game, budget);
  ASSERT_FALSE(second.empty()) << game.output() << game.error();
  expect_screenshot_path(second, pictures, "002");
  ASSERT_TRUE(game.wait_for_output("[gameplay-screenshot] confirmed path=\"" + second + "\"", at_most(15s, budget)))
      << game.output() << game.error();
  game.signal(SIGINT);
  const qorv_testing::ExitStatus exit = game.wait(20s);
  EXPECT_EQ(exit.status, 0) << game.error();
  EXPECT_EQ(fs::file_size(second), kPictureBytes);
  EXPECT_EQ(game.error().find("[gameplay-screenshot]"), std::string::npos) << game.error();

  const auto picture = qorv_testing::read_bmp(second);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 640u);
  ASSERT_EQ(picture->height, 360u);
  // Left of the thumbnail, inside the card (20, 20, 432 x 118): its dark
  // blue-grey (7, 19, 31) at 0.98 over the picture.
  for (const unsigned y : {50u, 80u, 110u}) {
    const auto p = qorv_testing::probe_pixel(*picture, 27, y);
    EXPECT_LE(std::abs(p[0] - 7) + std::abs(p[1] - 19) + std::abs(p[2] - 31), 24)
        << "y " << y << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
  }
}

// Directories named as the worker's temporary files for every second of
// the next minute make the first screenshot's write fail.
TEST(GameScreenshot, AScreenshotThatCannotBeWrittenEndsItsRequest) {
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory home;
  const fs::path folder = home.path() / "Pictures/Vortanis/Screenshots";
  fs::create_directories(folder);
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 2; t < now + 60; ++t) {
    std::tm local{};
    char text[32];
    ASSERT_NE(localtime_r(&t, &local), nullptr);
    ASSERT_EQ(std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local), 19u);
    fs::create_directory(folder / ("QORV-" + std::string(text) + "-001.bmp.tmp"));
  }
  qorv_testing::ChildProcess game = screenshot_game(home);
  ASSERT_TRUE(game.wait_for_output("[swapchain] recording generation=", budget.left()))
      << game.output() << game.error();

  const std::string first = press_f12(game, budget);
  ASSERT_FALSE(first.empty()) << game.output() << game.error();
  expect_screenshot_path(first, home.path() / "Pictures", "001");
  ASSERT_TRUE(game.wait_for_error("[gameplay-screenshot] failed reason=publication-failed path=\"" + first + "\"\n",
                                  at_most(15s, budget)))
      << game.output() << game.error();

  const std::string second = press_f12(game, budget);
  ASSERT_FALSE(second.empty()) << game.output() << game.error();
  expect_screenshot_path(second, home.path() / "Pictures", "002");
  const bool confirmed =
      game.wait_for_output("[gameplay-screenshot] confirmed path=\"" + second + "\"", at_most(15s, budget));
  game.signal(SIGINT);
  const qorv_testing::ExitStatus exit = game.wait(20s);
  EXPECT_TRUE(confirmed) << game.output() << game.error();
  EXPECT_EQ(exit.status, 0) << game.error();
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(fs::file_size(second), kPictureBytes);
  EXPECT_EQ(game.error().find("request-already-pending"), std::string::npos) << game.error();
  EXPECT_EQ(game.output().find("[gameplay-screenshot] confirmed path=\"" + first), std::string::npos)
      << game.output();
}

}  // namespace
}  // namespace game_screenshot_test
