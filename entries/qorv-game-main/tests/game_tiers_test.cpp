// Game at every render-quality tier: the real program on Mesa's software
// device under the test's virtual X server, validation layer on, 320 x 180,
// unpaced, started in build/. At the high tier the default arena is
// prepared, adopted and drawn through the HDR scene, its bloom and tone map,
// and the last exported frame is compared with the approved one; the
// balanced, ultra and automatic requests each run to a clean exit, with the
// post-process pass exactly when the quality line chose an HDR scene.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace game_tiers_test {
namespace {

namespace fs = std::filesystem;
using game_tests::Environment;

constexpr std::chrono::seconds kRunDeadline{55};

// Game windowed at 320 x 180, unpaced, with a home of its own and `extra`
// (the tier among it, or none for the automatic choice).
qorv_testing::ProcessOptions game(const qorv_testing::ScratchDirectory& home, Environment extra) {
  extra.insert(extra.begin(), {{"HOME", home.path().string()}, {"QORV_TARGET_FRAME_HZ", "0"}});
  return game_tests::game_process(
      {(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--window-width", "320", "--window-height", "180", "--windowed"},
      QORV_BUILD_DIR, extra);
}

// The whole line of `text` that starts with `prefix`, or "".
std::string line_starting(const std::string& text, const std::string& prefix) {
  const std::size_t at = text.find(prefix);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void expect_clean(const qorv_testing::ChildProcess& child) {
  for (const std::string& stream : {child.output(), child.error()}) {
    for (const char* text : {"Validation", "[arena-startup] state=failed", "Failed to create"}) {
      EXPECT_EQ(stream.find(text), std::string::npos) << text << " in\n" << stream;
    }
  }
}

TEST(GameTiers, TheArenaAtTheHighTier) {
  qorv_testing::ScratchDirectory home;
  const fs::path frame = home.path() / "frame.bmp";
  qorv_testing::ChildProcess child(game(home, {{"QORV_RENDER_QUALITY", "high"},
                                               {"QORV_MAX_FRAMES", "200"},
                                               // The title's camera held still (see game_arena_test).
                                               {"TESSIVAR_CANDIDATE", "1"},
                                               {"QORV_FRONTEND_SCENARIO", "title-cinematic-reduced-v1"},
                                               {"QORV_FRONTEND_SHOWCASE_ACCEPTANCE", "1"},
                                               {"TESSIVAR_FRAME_EXPORT", "1"},
                                               {"TESSIVAR_CAPTURE_PATH", frame.string()},
                                               {"TESSIVAR_CAPTURE_STATUS_PATH", (home.path() / "capture.txt").string()},
                                               {"TESSIVAR_CAPTURE_FPS", "60"}}));
  const qorv_testing::ExitStatus exit = child.wait(kRunDeadline);
  ASSERT_EQ(exit.status, 0) << child.output() << child.error();
  const std::string& out = child.output();
  EXPECT_NE(line_starting(out, "[render-quality] device=").find(" tier=high hdr=fp16 bloom=pyramid "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[post-process] generation=1 extent=320x180 bloom=pyramid levels=3 targetBytes=151040 "
                     "prefilterDraws=1 reconstructionBlits=2 postQualitySpecialization=1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[arena-startup] state=adopted owner=application\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" applicationStatus=0 frames=200\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[runtime-exit] reason=maximum-frame-count "), std::string::npos) << out;
  expect_clean(child);

  game_tests::expect_arena_picture(
      frame, fs::path(QORV_TEST_DATA_DIR) / "rift-crucible-high-320x180.bmp",
      "cd build && QORV_REGENERATE_GOLDENS=1 ../testing/run-gpu-test tests/game_tiers_tests "
      "--gtest_filter=GameTiers.TheArenaAtTheHighTier",
      320, 180, {{160u, 150u}, {100u, 140u}, {225u, 125u}}, {{160u, 10u}, {300u, 20u}});
}

// A request (empty: none, the automatic choice) runs 60 frames to a clean
// exit, with one post-process line exactly when the scene is HDR. (The
// title's full-screen sky keeps the software device busy: a loaded machine
// draws a few frames a second.)
class GameTier : public ::testing::TestWithParam<const char*> {};

TEST_P(GameTier, RunsToACleanExit) {
  qorv_testing::ScratchDirectory home;
  Environment environment{{"QORV_MAX_FRAMES", "60"}};
  if (std::string(GetParam()) != "automatic") environment.emplace_back("QORV_RENDER_QUALITY", GetParam());
  qorv_testing::ChildProcess child(game(home, environment));
  const qorv_testing::ExitStatus exit = child.wait(kRunDeadline);
  ASSERT_EQ(exit.status, 0) << child.output() << child.error();
  const std::string& out = child.output();
  EXPECT_NE(out.find("[runtime-exit] reason=maximum-frame-count "), std::string::npos) << out;
  EXPECT_NE(out.find(" applicationStatus=0 frames=60\n"), std::string::npos) << out;
  const std::string quality = line_starting(out, "[render-quality] device=");
  ASSERT_NE(quality, "") << out;
  const bool hdr = quality.find(" hdr=fp16 ") != std::string::npos;
  EXPECT_EQ(count(out, "[post-process] generation="), hdr ? 1u : 0u) << out;
  // The device may lower a request (the software device has too little
  // memory for ultra), but it was asked for.
  if (std::string(GetParam()) != "automatic") {
    EXPECT_NE(quality.find(std::string(" requested=") + GetParam() + " "), std::string::npos) << quality;
  }
  expect_clean(child);
}

INSTANTIATE_TEST_SUITE_P(Requests, GameTier, ::testing::Values("balanced", "ultra", "automatic"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

}  // namespace game_tiers_test
