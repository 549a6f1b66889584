// Game shows the packaged default arena: the real program on Mesa's software
// device under the test's virtual X server, validation layer on, low tier,
// 640 x 360, started in build/ (whose assets/ is the runtime asset root).
// The start-up prepares the arena behind the loading frame, adopts it and
// presents it; the last exported frame is compared with the approved one.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace game_arena_test {
namespace {

namespace fs = std::filesystem;
using game_tests::Environment;

constexpr std::chrono::seconds kRunDeadline{60};
const std::string kTitle = "vortanis-arena-test";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text of the catalogue's first `member` string.
std::string catalogue_member(const std::string& catalogue, const std::string& member) {
  const std::string key = "\"" + member + "\":\"";
  const std::size_t at = catalogue.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size();
  return catalogue.substr(start, catalogue.find('"', start) - start);
}

// Game's arguments and environment: windowed 640 x 360 at the low tier, a
// home of its own, and `extra`.
qorv_testing::ProcessOptions game(const std::string& program, const qorv_testing::ScratchDirectory& home,
                                  Environment extra) {
  extra.insert(extra.begin(), {{"HOME", home.path().string()},
                               {"QORV_RENDER_QUALITY", "low"},
                               {"QORV_WINDOW_TITLE", kTitle}});
  return game_tests::game_process({program, "--window-width", "640", "--window-height", "360"}, QORV_BUILD_DIR,
                                  extra);
}

// Each of `pieces` appears in `text`, each after the one before it.
void expect_in_order(const std::string& text, const std::vector<std::string>& pieces) {
  std::size_t from = 0;
  for (const std::string& piece : pieces) {
    const std::size_t at = text.find(piece, from);
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << piece << "\nin\n" << text;
    from = at + piece.size();
  }
}

void expect_no_failure(const qorv_testing::ChildProcess& child) {
  for (const std::string& stream : {child.output(), child.error()}) {
    for (const char* text : {"[model-residency-error]", "[audio-residency] status=failed",
                             "[arena-startup] state=failed", "Validation"}) {
      EXPECT_EQ(stream.find(text), std::string::npos) << text << " in\n" << stream;
    }
  }
}

TEST(GameArena, ThePreparedArenaIsOnScreen) {
  qorv_testing::ScratchDirectory home;
  const fs::path bin = fs::canonical(QORV_BIN_DIR);
  const fs::path frame = home.path() / "frame.bmp";
  qorv_testing::ChildProcess child(game((bin / "Game").string(), home,
                                        {{"QORV_TARGET_FRAME_HZ", "0"},
                                         {"QORV_MAX_FRAMES", "200"},
                                         // The title's camera held on the overview's end at full
                                         // light, so the picture does not depend on the frame rate.
                                         {"TESSIVAR_CANDIDATE", "1"},
                                         {"QORV_FRONTEND_SCENARIO", "title-cinematic-reduced-v1"},
                                         {"QORV_FRONTEND_SHOWCASE_ACCEPTANCE", "1"},
                                         {"TESSIVAR_FRAME_EXPORT", "1"},
                                         {"TESSIVAR_CAPTURE_PATH", frame.string()},
                                         {"TESSIVAR_CAPTURE_STATUS_PATH", (home.path() / "capture.txt").string()},
                                         {"TESSIVAR_CAPTURE_FPS", "60"}}));
  const qorv_testing::ExitStatus exit = child.wait(kRunDeadline);
  ASSERT_EQ(exit.status, 0) << child.output() << child.error();

  const std::string catalogue = read_text(bin / "MapCatalogue.json");
  const std::string gameplay = catalogue_member(catalogue, "sourceGameplaySha256").substr(0, 12);
  ASSERT_EQ(gameplay.size(), 12u) << catalogue;
  expect_in_order(child.output(),
                  {"[arena-catalogue-v3] authorized 7 packaged arena read grants manifest=" +
                       (bin / "MapCatalogue.json").string() + "\n",
                   "[arena-startup] state=preparing owner=worker\n",
                   "[arena] loaded rift-crucible: 14 modules, 14 collision boxes; terrain=1617v/3072t; "
                   "terrainProducts=2 terrainTotal=1786v/3360t; compiler=arena-compiler-v2 gameplay=" +
                       gameplay + " owner=application\n",
                   "[celestial-environment] ",
                   "[title-cinematic] opened schema=2 reducedMotion=true shots=5 timeScale=1.0\n",
                   "[arena-startup] state=adopted owner=application\n", "[title-residency] state=ready\n",
                   "[runtime-exit] reason=maximum-frame-count ", " applicationStatus=0 frames=200\n"});
  expect_no_failure(child);

  game_tests::expect_arena_picture(
      frame, fs::path(QORV_TEST_DATA_DIR) / "rift-crucible-low-640x360.bmp",
      "cd build && QORV_REGENERATE_GOLDENS=1 ../testing/run-gpu-test tests/game_frames_tests "
      "--gtest_filter=GameArena.ThePreparedArenaIsOnScreen",
      640, 360, {{450u, 250u}, {400u, 200u}, {300u, 220u}}, {{320u, 20u}, {600u, 40u}});
  // The title panel over it: the selected QUICK WAR row filled with the
  // accent (#49e7c0), the row under it not.
  const auto picture = qorv_testing::read_bmp(frame);
  ASSERT_TRUE(picture.has_value());
  for (const auto& [x, y] : {std::pair{17u, 60u}, std::pair{170u, 68u}}) {
    const auto pixel = qorv_testing::probe_pixel(*picture, x, y);
    EXPECT_NEAR(pixel[0], 0x49, 8) << x << "," << y;
    EXPECT_NEAR(pixel[1], 0xE7, 8) << x << "," << y;
    EXPECT_NEAR(pixel[2], 0xC0, 8) << x << "," << y;
  }
  EXPECT_LT(qorv_testing::probe_pixel(*picture, 17, 76)[1], 0x80);
  // The baked terrain was never handed to the glTF reader.
  EXPECT_EQ(child.error().find("Failed to parse GLTF file"), std::string::npos) << child.error();
}

// A catalogue entry whose artifact digest is not the arena's: the prepared
// arena is not the one the catalogue authorized, and the start fails.
TEST(GameArena, AnArenaOfAnotherArtifactIsRefused) {
  qorv_testing::ScratchDirectory home;
  qorv_testing::ProgramCopy copy(QORV_BIN_DIR, "Game");
  game_tests::stage_packaged_layout(copy.directory());
  const fs::path catalogue_path = copy.directory() / "MapCatalogue.json";
  std::string catalogue = read_text(catalogue_path);
  const std::string artifact = catalogue_member(catalogue, "artifactSha256");
  ASSERT_EQ(artifact.size(), 64u) << catalogue;
  std::string other = artifact;
  other[0] = other[0] == '0' ? '1' : '0';
  catalogue.replace(catalogue.find(artifact), artifact.size(), other);
  qorv_testing::write_text(catalogue_path, catalogue);

  qorv_testing::ChildProcess child(game(copy.path(), home, {{"QORV_MAX_FRAMES", "600"}}));
  const qorv_testing::ExitStatus exit = child.wait(kRunDeadline);
  EXPECT_EQ(exit.status, 1) << child.output() << child.error();
  EXPECT_NE(child.error().find("[arena-startup] state=failed error=IdentityMismatch\n"), std::string::npos)
      << child.output() << child.error();
  EXPECT_EQ(child.output().find("[arena-startup] state=adopted"), std::string::npos) << child.output();
  EXPECT_NE(child.output().find(" applicationStatus=1 "), std::string::npos) << child.output();
}

// Escape held in the focused window while the arena loads ends the run as
// the product's own exit request. One frame a second keeps the start-up
// loading while the key goes down.
TEST(GameArena, EscapeWhileLoadingQuits) {
  qorv_testing::ScratchDirectory home;
  qorv_testing::ChildProcess child(
      game(std::string(QORV_BIN_DIR) + "/Game", home, {{"QORV_TARGET_FRAME_HZ", "1"}, {"QORV_MAX_FRAMES", "600"}}));
  ASSERT_TRUE(child.wait_for_output("[application-v1] application=qorv-game phase=running\n")) << child.error();
  ASSERT_EQ(qorv_testing::run_command("xdotool search --sync --name '" + kTitle +
                                      "' windowfocus --sync keydown Escape")
                .status,
            0);
  const qorv_testing::ExitStatus exit = child.wait(kRunDeadline);
  (void)qorv_testing::run_command("xdotool keyup Escape");
  EXPECT_EQ(exit.status, 0) << child.output() << child.error();
  EXPECT_NE(child.output().find("[runtime-exit] reason=product-exit-request "), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find("[arena-startup] state=adopted"), std::string::npos) << child.output();
  expect_no_failure(child);
}

// With the resource trace on, the sector residency reports its admission.
TEST(GameArena, TheResourceTraceReportsTheSectorAdmission) {
  qorv_testing::ScratchDirectory home;
  qorv_testing::ChildProcess child(game(std::string(QORV_BIN_DIR) + "/Game", home,
                                        {{"QORV_RENDER_RESOURCE_TRACE", "1"}, {"QORV_MAX_FRAMES", "600"}}));
  ASSERT_TRUE(child.wait_for_output("[sector-residency] admitted=true groups=", kRunDeadline))
      << child.output() << child.error();
  child.signal(SIGINT);
  const qorv_testing::ExitStatus exit = child.wait(kRunDeadline);
  EXPECT_EQ(exit.status, 0) << child.output() << child.error();
  bool reported = false;
  for (const std::string& line : qorv_testing::ChildProcess::lines(child.output())) {
    if (line.starts_with("[sector-residency] admitted=true groups=")) {
      reported = true;
      EXPECT_TRUE(line.ends_with(" maxActive=2")) << line;
    }
  }
  EXPECT_TRUE(reported) << child.output();
  expect_no_failure(child);
}

}  // namespace

}  // namespace game_arena_test
