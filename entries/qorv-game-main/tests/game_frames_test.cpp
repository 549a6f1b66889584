// Game on Mesa's software device under the test's virtual X server, with the
// validation layer on: the client application starts from the launch plan,
// runs three frames and shuts down. Runs in build/.
#include <gtest/gtest.h>

#include <string>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace game_frames_test {
namespace {

TEST(GameFrames, ThreeFramesOfTheClient) {
  qorv_testing::ScratchDirectory home;
  // The low tier: the tiers have tests of their own.
  qorv_testing::ChildProcess child(game_tests::game_process(
      {std::string(QORV_BIN_DIR) + "/Game", "--window-width", "640", "--window-height", "360", "--windowed"},
      QORV_BUILD_DIR,
      {{"HOME", home.path().string()}, {"QORV_MAX_FRAMES", "3"}, {"QORV_RENDER_QUALITY", "low"}}));
  const qorv_testing::ExitStatus exit = child.wait();
  EXPECT_EQ(exit.status, 0) << child.output() << child.error();
  const std::string& out = child.output();
  for (const char* line : {"[desktop-host] application=\"qorv-game\" lifecycle=bounded-v1\n",
                           "[display] presentation=windowed extent=640x360\n",
                           "[application-v1] application=qorv-game phase=running\n",
                           "[runtime-exit] reason=maximum-frame-count signal=0 senderPid=0 senderUid=0 "
                           "senderPath=\"unavailable\" windowClose=false applicationStatus=0 frames=3\n",
                           "[runtime] shutdown complete\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
  }
  EXPECT_EQ(out.find("Validation"), std::string::npos) << out;
  EXPECT_EQ(child.error().find("Validation"), std::string::npos) << child.error();
}

}  // namespace

}  // namespace game_frames_test
