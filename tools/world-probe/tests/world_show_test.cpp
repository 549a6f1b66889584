// The real world-show product in the desktop host on Mesa's software device
// under the test's virtual X server, validation layer on, at 320 x 180 and
// the low tier: a scripted world (a ship of each team, a plasma bolt, a hull
// impact, a fading wreck) published by the world presentation and drawn by
// the real renderer from a fixed camera, compared with an approved picture.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace world_show_test {
namespace {

namespace fs = std::filesystem;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// `root`/assets: the build's asset root, linked.
void stage_assets(const fs::path& root) {
  fs::create_directory_symlink(fs::path(QORV_BUILD_DIR) / "assets", root / "assets");
}

Finished show(const fs::path& script, const std::string& camera, const fs::path& frame, const fs::path& scratch) {
  stage_assets(scratch);
  qorv_testing::ProcessOptions options;
  options.arguments = {std::string(QORV_BIN_DIR) + "/world-show", "--camera", camera, script.string()};
  options.directory = scratch;
  qorv_testing::use_test_window(options, 320, 180);
  for (auto& variable : qorv_testing::frame_export_environment(frame, scratch / "capture.txt")) {
    options.environment.push_back(std::move(variable));
  }
  qorv_testing::ChildProcess child(options);
  const qorv_testing::ExitStatus exit = child.wait();
  return Finished{exit.status, child.output(), child.error()};
}

TEST(WorldShow, AScriptedWorldMatchesTheApprovedPicture) {
  qorv_testing::ScratchDirectory dir;
  const fs::path frame = dir.path() / "frame.bmp";
  const Finished r = show(fs::path(QORV_WORLD_SHOW_GOLDENS) / "show_world.txt", "0,24,-42,0,0,10", frame, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[world-show] publish=0\n"), std::string::npos) << r.out;

  const fs::path golden = fs::path(QORV_WORLD_SHOW_GOLDENS) / "scripted-world.bmp";
  if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) fs::copy_file(frame, golden, fs::copy_options::overwrite_existing);
  EXPECT_EQ(qorv_testing::golden_mismatch(frame, golden,
                                          "QORV_REGENERATE_GOLDENS=1 build/tests/world_show_tests "
                                          "--gtest_filter=WorldShow.AScriptedWorldMatchesTheApprovedPicture"),
            "");
  const auto picture = qorv_testing::read_bmp(frame);
  ASSERT_TRUE(picture.has_value());
  const auto rgb = [&](std::uint32_t x, std::uint32_t y) {
    const auto p = qorv_testing::probe_pixel(*picture, x, y);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The sky is black; both hulls are drawn, lit and in their team's
  // colour: green for team one on the left, red for team two on the right.
  EXPECT_LT(rgb(2, 2)[0] + rgb(2, 2)[1] + rgb(2, 2)[2], 30);
  const auto green = rgb(110, 113);
  EXPECT_GT(green[1], green[0] + 80) << green[0] << "," << green[1] << "," << green[2];
  EXPECT_GT(green[1], green[2] + 50) << green[0] << "," << green[1] << "," << green[2];
  const auto red = rgb(203, 113);
  EXPECT_GT(red[0], red[1] + 80) << red[0] << "," << red[1] << "," << red[2];
  EXPECT_GT(red[0], red[2] + 80) << red[0] << "," << red[1] << "," << red[2];
  // The plasma bolt between them is blue, the impact on the red ship's
  // flank orange.
  const auto bolt = rgb(130, 92);
  EXPECT_GT(bolt[2], 2 * bolt[0]) << bolt[0] << "," << bolt[1] << "," << bolt[2];
  const auto impact = rgb(183, 97);
  EXPECT_GT(impact[0], impact[2] + 60) << impact[0] << "," << impact[1] << "," << impact[2];
}

}  // namespace

}  // namespace world_show_test
