// The real world-show product in the desktop host on Mesa's software device
// (validation layer on, 320 x 180, low tier): the script's frames run the
// cosmetic debris world on the host's own physics world, so a ship
// eliminated above the default arena's hangar deck throws its wreck, which
// lands, sleeps, and is published at one pose 1.8 s and 2.6 s after the
// elimination.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "publication.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace world_show_debris_test {
namespace {

namespace fs = std::filesystem;
using namespace world_probe_testing;

constexpr int kFramesPerSecond = 60;

std::string frames(int count) { return repeat("frame 0.016666668\n", count); }

TEST(WorldShowDebris, AnEliminatedShipsWreckRestsAtOnePoseAfterItsFlight) {
  qorv_testing::ScratchDirectory dir;
  fs::create_directory_symlink(fs::path(QORV_BUILD_DIR) / "assets", dir.path() / "assets");
  const fs::path script = dir.path() / "wreck.txt";
  std::ofstream(script) << "owner 0\n"
                           "ship 0 120 6 144 1 0 0 0 team=1\n"
                           "ship 1 150 14 144 1 0 0 0 team=2\n"
                           "arena rift-crucible\n" +
                               frames(1) + "eliminate 1 attacker=0\n" + frames(108) + "publish\n" + frames(48) +
                               "publish\n";
  qorv_testing::ProcessOptions options;
  options.arguments = {std::string(QORV_BIN_DIR) + "/world-show", "--camera", "150,30,100,150,0,144",
                       script.string()};
  options.directory = dir.path();
  qorv_testing::use_test_window(options, 320, 180);
  qorv_testing::ChildProcess child(options);
  const qorv_testing::ExitStatus exit = child.wait();
  const std::string out = child.output();
  ASSERT_EQ(exit.status, 0) << out << child.error();
  EXPECT_EQ(child.error().find("Validation"), std::string::npos) << child.error();
  EXPECT_NE(out.find("[world-show] publish=0\n"), std::string::npos) << out;

  const auto ready = lines_starting(out, "log cosmetic-physics ");
  ASSERT_EQ(ready.size(), 1u) << out;
  EXPECT_EQ(ready[0].rfind("log cosmetic-physics [cosmetic-physics] phase=ready owner=remote-rendered "
                           "arena=rift-crucible staticCompounds=",
                           0),
            0u)
      << ready[0];
  // The default arena's terrain is its ground and one patch.
  EXPECT_NE(ready[0].find(" terrainBodies=2 gameplayBodies=0 transformStream=0"), std::string::npos) << ready[0];

  const auto p = publications(out);
  ASSERT_EQ(p.size(), 2u) << out;
  const Mesh* early = p[0].mesh(kHull + 1);
  const Mesh* late = p[1].mesh(kHull + 1);
  ASSERT_NE(early, nullptr);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(early->pos, late->pos) << "asleep by 1.8 s";
  EXPECT_EQ(early->rot, late->rot);
  ASSERT_EQ(early->pos.size(), 3u);
  EXPECT_LT(early->pos[1], 14.0f) << "the wreck fell from where the ship was";
  EXPECT_TRUE(late->visible);
  static_assert(kFramesPerSecond * 18 / 10 == 108 && kFramesPerSecond * 26 / 10 == 156);
}

}  // namespace
}  // namespace world_show_debris_test
