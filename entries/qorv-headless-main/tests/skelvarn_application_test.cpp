// Skelvarn with ServerApplication: the offline authority on the built-in
// arena, the arena it finds without --map, and the validation of a community
// configuration.
#include <gtest/gtest.h>

#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "server_process.h"

namespace qorv_headless_testing {
namespace {

using qorv_testing::ChildProcess;

class SkelvarnApplication : public testing::Test {
 protected:
  qorv_testing::ScratchDirectory home_;
};

TEST_F(SkelvarnApplication, OfflineRunsTheBuiltInArenaUntilQuit) {
  for (const std::string& directory : {std::string(QORV_SOURCE_DIR), std::string(QORV_SOURCE_DIR) + "/docs"}) {
    SCOPED_TRACE(directory);
    auto server = start_server({.arguments = {"--offline"}, .directory = directory}, home_);
    ASSERT_TRUE(server->wait_for_output("[application-v1] product=2 phase=running\n")) << server->error();
    ASSERT_TRUE(server->wait_for_output("[headless] offline authority mode active\n")) << server->error();
    ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n")) << server->error();
    server->write("status\nquit\n");
    EXPECT_EQ(server->wait().status, 0) << server->error();
    const std::string& out = server->output();
    const std::size_t resources = out.find("[headless-resources-final] display=none audio=none ");
    ASSERT_NE(resources, std::string::npos);
    EXPECT_NE(out.find("[headless] shutdown complete\n", resources), std::string::npos);
    EXPECT_EQ(out.find("[server-runtime-v1]"), std::string::npos);
  }
}

TEST_F(SkelvarnApplication, WithoutTheBuiltInArenaALocalRunHasNoArena) {
  auto server = start_server({.arguments = {"--offline"}, .directory = home_.path().string()}, home_);
  EXPECT_EQ(server->wait().status, 1);
  EXPECT_NE(server->error().find("[headless-init-error] code=52\n"), std::string::npos) << server->error();
}

TEST_F(SkelvarnApplication, ValidatesACommunityConfiguration) {
  auto server = start_server(
      {.arguments = {"--validate-config", std::string(QORV_SOURCE_DIR) + "/products/qorv-server/tests/data/community-server.json"}},
      home_);
  EXPECT_EQ(server->wait().status, 0) << server->error();
  const std::string& out = server->output();
  const std::size_t valid = out.find("[community-config] valid validationOnly=true schemaVersion=1 ");
  ASSERT_NE(valid, std::string::npos) << out;
  EXPECT_NE(out.find("[community-config-resolved] {", valid), std::string::npos);
  EXPECT_TRUE(out.ends_with("[headless] shutdown complete\n"));
}

}  // namespace
}  // namespace qorv_headless_testing
