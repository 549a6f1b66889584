// The cockpit's three instrument screens on the real window and Vulkan
// device: the cockpit-screens test product publishes the shipped ship's
// screens through `CockpitInstruments::publish` for a fixed pose (a quarter
// turn, away from the origin) and fixed live readings (a part-worn ship, a
// locked target, two radar contacts), and the desktop host draws them as
// world panels with the game's composition. On Mesa's software device with
// the validation layer, 640 x 360, the low tier, frames capped; the exported
// frame matches its approved picture, and each screen shows where it sits.
// Runs in build/, whose assets/ is the runtime asset root.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace game_cockpit_screens_test {
namespace {

namespace fs = std::filesystem;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

Finished run_screens(const std::string& frames, const fs::path& frame, const fs::path& status) {
  qorv_testing::ProcessOptions options;
  options.arguments = {std::string(QORV_BIN_DIR) + "/cockpit-screens", frames};
  options.directory = QORV_BUILD_DIR;
  qorv_testing::use_test_window(options, 640, 360);
  options.environment.emplace_back("QORV_TARGET_FRAME_HZ", "30");
  for (auto& variable : qorv_testing::frame_export_environment(frame, status)) {
    options.environment.push_back(std::move(variable));
  }
  qorv_testing::ChildProcess child(options);
  const qorv_testing::ExitStatus exit = child.wait();
  return Finished{exit.status, child.output(), child.error()};
}

std::string rgb(const std::array<std::uint8_t, 4>& p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

int brightness(const std::array<std::uint8_t, 4>& p) { return p[0] + p[1] + p[2]; }

TEST(GameCockpitScreens, TheThreeScreensOfAFixedPoseAndReadingsMatchTheApprovedPicture) {
  qorv_testing::ScratchDirectory dir;
  const fs::path frame = dir.path() / "frame.bmp";
  const Finished r = run_screens("8", frame, dir.path() / "capture.txt");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
  // Every frame published the three panels; the readings, the same in every
  // frame, were described once.
  EXPECT_NE(r.out.find("[cockpit-screens] frames=8 panels=3 refreshes=1\n"), std::string::npos) << r.out << r.err;

  const fs::path golden = fs::path(QORV_TEST_DATA_DIR) / "cockpit-screens-low-640x360.bmp";
  if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) {
    fs::copy_file(frame, golden, fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(qorv_testing::golden_mismatch(frame, golden,
                                          "QORV_REGENERATE_GOLDENS=1 build/tests/game_cockpit_screens_tests "
                                          "--gtest_filter=GameCockpitScreens.*"),
            "");

  const auto picture = qorv_testing::read_bmp(frame);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 640u);
  ASSERT_EQ(picture->height, 360u);
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return qorv_testing::probe_pixel(*picture, x, y); };
  // Space around the screens is black; each screen's background shows where
  // the pilot sees it: weapons on the left, ship status in the middle,
  // propulsion on the right.
  for (const auto& [x, y] : {std::pair{10u, 10u}, {320u, 60u}, {320u, 300u}, {630u, 350u}}) {
    EXPECT_LT(brightness(at(x, y)), 12) << x << "," << y << ": " << rgb(at(x, y));
  }
  for (const auto& [x, y] : {std::pair{160u, 240u}, {250u, 200u}, {560u, 250u}}) {
    const auto p = at(x, y);
    EXPECT_GT(brightness(p), 30) << x << "," << y << ": " << rgb(p);
    EXPECT_GT(p[2], p[0]) << x << "," << y << ": " << rgb(p);  // the screens' blue-black
  }
  // Ship status: the shield meter (64 %) stops short of where the armour
  // meter (82 %) still runs, each in its own colour.
  const auto shield = at(300, 126);
  const auto armour = at(300, 144);
  EXPECT_GT(shield[1], 150) << rgb(shield);
  EXPECT_GT(shield[2], 120) << rgb(shield);
  EXPECT_GT(armour[1], 200) << rgb(armour);
  EXPECT_LT(armour[2], armour[1] - 60) << rgb(armour);
  EXPECT_LT(brightness(at(360, 126)), 120) << rgb(at(360, 126));
  EXPECT_GT(at(375, 144)[1], 200) << rgb(at(375, 144));
  // Propulsion: the capacitor and free-energy meters (71 %) in the caution
  // tone, #ffbe4c.
  for (const std::uint32_t y : {146u, 165u}) {
    const auto bar = at(520, y);
    EXPECT_GT(bar[0], 230) << y << ": " << rgb(bar);
    EXPECT_GT(bar[1], 160) << y << ": " << rgb(bar);
    EXPECT_LT(bar[2], 110) << y << ": " << rgb(bar);
  }
}

}  // namespace
}  // namespace game_cockpit_screens_test
