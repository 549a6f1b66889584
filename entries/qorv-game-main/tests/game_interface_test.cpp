// Game's interface on Mesa's software device under the test's virtual X
// server, with the validation layer on: the interface renderer starts with
// the application, and the exported frame shows the performance panel it
// draws over the picture when the panel is asked for. Runs in build/.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace game_interface_test {
namespace {

namespace fs = std::filesystem;

const fs::path kGoldens = fs::path(QORV_SOURCE_DIR) / "engine/native/src/render/tests/data";

struct GameRun {
  qorv_testing::ExitStatus exit;
  std::string out;
  std::string err;
  std::optional<qorv_testing::RgbaImage> frame;
  fs::path framePath;
};

// Three frames of Game at 640 x 360, low quality, exporting its frames into
// the scratch directory.
GameRun run_game(const qorv_testing::ScratchDirectory& home,
             const std::vector<std::pair<std::string, std::string>>& extra) {
  GameRun run;
  run.framePath = home.path() / "frame.bmp";
  game_tests::Environment environment = {
      {"HOME", home.path().string()},
      {"QORV_MAX_FRAMES", "3"},
      {"QORV_RENDER_QUALITY", "low"},
      {"TESSIVAR_FRAME_EXPORT", "1"},
      {"TESSIVAR_CAPTURE_PATH", run.framePath.string()},
      {"TESSIVAR_CAPTURE_STATUS_PATH", (home.path() / "capture.txt").string()}};
  environment.insert(environment.end(), extra.begin(), extra.end());
  const qorv_testing::ProcessOptions options = game_tests::game_process(
      {std::string(QORV_BIN_DIR) + "/Game", "--window-width", "640", "--window-height", "360", "--windowed"},
      QORV_BUILD_DIR, environment);
  qorv_testing::ChildProcess child(options);
  run.exit = child.wait();
  run.out = child.output();
  run.err = child.error();
  run.frame = qorv_testing::read_bmp(run.framePath);
  return run;
}

void expect_clean(const GameRun& run) {
  EXPECT_EQ(run.exit.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[ui-renderer] ordered compositor glyphCapacity=4096 vertexCapacity=87378 "
                         "atlas=2048x2048\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Validation"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("Validation"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("[ui-renderer]"), std::string::npos) << run.err;
}

void expect_golden(const GameRun& run, const char* name, const char* test) {
  const fs::path golden = kGoldens / name;
  if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) {
    fs::copy_file(run.framePath, golden, fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(qorv_testing::golden_mismatch(
                run.framePath, golden,
                std::string("QORV_REGENERATE_GOLDENS=1 build/tests/game_interface_tests --gtest_filter=") + test),
            "");
}

std::string rgb(const std::array<std::uint8_t, 4>& p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

bool near(const std::array<std::uint8_t, 4>& p, int r, int g, int b, int tolerance) {
  return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}

TEST(GameInterface, ThePerformancePanelIsACardAtTheTopRight) {
  qorv_testing::ScratchDirectory home;
  const GameRun run = run_game(home, {{"QORV_SHOW_PERFORMANCE_PANEL", "1"}});
  expect_clean(run);
  ASSERT_TRUE(run.frame.has_value()) << run.out << run.err;
  // The card spans (366, 22) to (618, 186); probe its inside away from the
  // text and its outside just beyond it.
  const auto inside = qorv_testing::probe_pixel(*run.frame, 366 + 240, 22 + 150);
  EXPECT_TRUE(near(inside, 7, 19, 31, 3)) << rgb(inside);
  const auto left = qorv_testing::probe_pixel(*run.frame, 366 + 4, 22 + 82);
  EXPECT_TRUE(near(left, 7, 19, 31, 3)) << rgb(left);
  expect_golden(run, "game-performance-panel.bmp", "GameInterface.ThePerformancePanelIsACardAtTheTopRight");
}

// Before the arena is ready the client shows its loading frame: the title
// "PREPARING ARENA" in #55d9d0 centred over "ESC TO QUIT" on black. The
// glyphs are thin at this size, so the probe takes the title's brightest
// pixel and checks its hue (its channels in the ratio of #55d9d0) and that
// the lit pixels of the title band are centred on the frame.
TEST(GameInterface, TheLoadingFrameShowsItsTitleCentred) {
  qorv_testing::ScratchDirectory home;
  const GameRun run = run_game(home, {});
  expect_clean(run);
  ASSERT_TRUE(run.frame.has_value()) << run.out << run.err;
  EXPECT_TRUE(near(qorv_testing::probe_pixel(*run.frame, 5, 5), 0, 0, 0, 2));
  int left = 640;
  int right = -1;
  std::array<std::uint8_t, 4> brightest{};
  for (int y = 150; y < 180; ++y) {
    for (int x = 0; x < 640; ++x) {
      const auto p = qorv_testing::probe_pixel(*run.frame, x, y);
      if (p[1] < 100) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      if (p[1] > brightest[1]) brightest = p;
    }
  }
  ASSERT_GE(right, left) << "no title in its band";
  EXPECT_NEAR((left + right) / 2.0, 319.5, 3.0) << left << ".." << right;
  EXPECT_GE(brightest[1], 150) << rgb(brightest);
  EXPECT_NEAR(brightest[0] / static_cast<double>(brightest[1]), 85.0 / 217.0, 0.03) << rgb(brightest);
  EXPECT_NEAR(brightest[2] / static_cast<double>(brightest[1]), 208.0 / 217.0, 0.03) << rgb(brightest);
  expect_golden(run, "game-loading-frame.bmp", "GameInterface.TheLoadingFrameShowsItsTitleCentred");
}

}  // namespace

}  // namespace game_interface_test
