// Game with the progressive level-of-detail verification on, on Mesa's
// software device under the test's virtual X server with the validation
// layer: the title becomes the stress scene of 512 ships, which settles and
// reports ready with the ship and the two models it is drawn from. Runs in
// build/.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace game_progressive_test {
namespace {

constexpr std::chrono::seconds kBudget{50};
const std::string kReady = "[progressive-stress] ready scene=dense-v1 ships=512 meshes=1024 settledFrames=180 ";

TEST(GameProgressive, TheDenseStressSceneSettlesAndReportsReady) {
  qorv_testing::ScratchDirectory home;
  const game_tests::Budget budget(kBudget);
  qorv_testing::ChildProcess child(game_tests::game_process(
      {std::string(QORV_BIN_DIR) + "/Game", "--window-width", "320", "--window-height", "180", "--windowed"},
      QORV_BUILD_DIR,
      {{"HOME", home.path().string()},
       {"QORV_MAX_FRAMES", "2400"},
       {"QORV_RENDER_QUALITY", "low"},
       {"QORV_PROGRESSIVE_LOD_SCENE", "dense-v1"}}));
  const bool ready = child.wait_for_output(kReady, budget.left());
  child.signal(SIGINT);
  const qorv_testing::ExitStatus exit = child.wait(std::max(budget.left(), std::chrono::milliseconds(5000)));
  ASSERT_TRUE(ready) << game_tests::last_lines(child.output(), 40) << game_tests::last_lines(child.error(), 40);
  EXPECT_EQ(exit.status, 0) << game_tests::last_lines(child.error(), 40);

  const auto lines = game_tests::lines_starting(child.output(), kReady);
  ASSERT_EQ(lines.size(), 1u) << child.output();
  EXPECT_EQ(game_tests::field(lines[0], "shipSha256").size(), 64u) << lines[0];
  EXPECT_EQ(game_tests::field(lines[0], "drawableHeight"), "180") << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" cameraStepSeconds=0.016666667")) << lines[0];
  // The hull and the cannon, each drawn once per ship.
  const auto resources = game_tests::lines_starting(child.output(), "[progressive-stress-resource] path=");
  ASSERT_EQ(resources.size(), 2u) << child.output();
  for (const auto& line : resources) {
    EXPECT_TRUE(line.ends_with(" instances=512")) << line;
    EXPECT_EQ(game_tests::field(line, "sha256").size(), 64u) << line;
  }
  EXPECT_EQ(child.output().find("[product-error]"), std::string::npos) << child.output();
  EXPECT_EQ(child.error().find("[product-error]"), std::string::npos) << child.error();
  EXPECT_EQ(child.output().find("Validation"), std::string::npos) << child.output();
  EXPECT_EQ(child.error().find("Validation"), std::string::npos) << child.error();
}

}  // namespace
}  // namespace game_progressive_test
