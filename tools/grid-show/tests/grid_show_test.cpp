// The real grid-show product in the desktop host on Mesa's software device
// under the test's virtual X server, validation layer on, at 320 x 180 and
// the low tier: a strategic fixture on rift-crucible (relays of both teams,
// a damaged and a critical one, turrets fabricating, live and wrecked) drawn
// through the arena presentation from a fixed camera, compared with an
// approved picture, and the two teams' relays probed for their colours.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace grid_show_test {
namespace {

namespace fs = std::filesystem;

const fs::path kData = QORV_GRID_SHOW_DATA;
const std::string kCamera = "645,114,396,300,6,396";

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// grid-show in `scratch` (beside a link to the build's asset root) with the
// frame export writing `frame`.
Finished show(const std::vector<std::string>& arguments, const fs::path& frame, const fs::path& scratch) {
  fs::create_directory_symlink(fs::path(QORV_BUILD_DIR) / "assets", scratch / "assets");
  qorv_testing::ProcessOptions options;
  options.arguments = {std::string(QORV_BIN_DIR) + "/grid-show"};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.directory = scratch;
  qorv_testing::use_test_window(options, 320, 180);
  for (auto& variable : qorv_testing::frame_export_environment(frame, scratch / "capture.txt")) {
    options.environment.push_back(std::move(variable));
  }
  qorv_testing::ChildProcess child(options);
  const qorv_testing::ExitStatus exit = child.wait();
  return Finished{exit.status, child.output(), child.error()};
}

TEST(GridShow, AStrategicFixtureMatchesTheApprovedPicture) {
  qorv_testing::ScratchDirectory dir;
  const fs::path frame = dir.path() / "frame.bmp";
  const Finished r = show({"--camera", kCamera, (kData / "hangar_a_side.txt").string()}, frame, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[grid-show] publish=0 "), std::string::npos) << r.out;

  const fs::path golden = kData / "hangar-a-side.bmp";
  if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) fs::copy_file(frame, golden, fs::copy_options::overwrite_existing);
  EXPECT_EQ(qorv_testing::golden_mismatch(frame, golden,
                                          "cd build && QORV_REGENERATE_GOLDENS=1 ../testing/run-gpu-test "
                                          "tests/grid_show_tests "
                                          "--gtest_filter=GridShow.AStrategicFixtureMatchesTheApprovedPicture"),
            "");
  const auto picture = qorv_testing::read_bmp(frame);
  ASSERT_TRUE(picture.has_value());
  const auto rgb = [&](std::uint32_t x, std::uint32_t y) {
    const auto p = qorv_testing::probe_pixel(*picture, x, y);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The damaged team-one relay on the right is green (probed on its lit
  // side), the critical team-two relay on the left red (probed on its lit
  // top: the sides it turns to the camera are in shade).
  const auto green = rgb(271, 110);
  EXPECT_GT(green[1], green[0] + 40) << green[0] << "," << green[1] << "," << green[2];
  EXPECT_GT(green[1], green[2] + 20) << green[0] << "," << green[1] << "," << green[2];
  const auto red = rgb(63, 104);
  EXPECT_GT(red[0], red[1] + 40) << red[0] << "," << red[1] << "," << red[2];
  EXPECT_GT(red[0], red[2] + 20) << red[0] << "," << red[1] << "," << red[2];
}

// A fixture line that does not parse refuses the run before any window
// opens: exit 1, the line named.
TEST(GridShow, ARefusedFixtureOpensNoWindow) {
  qorv_testing::ScratchDirectory dir;
  const fs::path fixture = dir.path() / "bad.txt";
  qorv_testing::write_text(fixture, "tick 5\nsocket 40 owner=1\n");
  const Finished r = show({"--camera", kCamera, fixture.string()}, dir.path() / "frame.bmp", dir.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("grid-show: line 2: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace

}  // namespace grid_show_test
