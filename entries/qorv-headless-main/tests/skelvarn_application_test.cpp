// Skelvarn with ServerApplication: the offline authority on the built-in
// arena, the arena it finds without --map, and the validation of a community
// configuration.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "server_process.h"

namespace qorv_headless_testing {
namespace skelvarn_application_test {
namespace {

using qorv_testing::ChildProcess;

// Each test gets a fresh scratch directory, which start_server takes as the server's home.
class SkelvarnApplication : public testing::Test {
 protected:
  qorv_testing::ScratchDirectory home_;
};

TEST_F(SkelvarnApplication, OfflineRunsTheBuiltInArenaUntilQuit) {
  // The arena has to be found from the source root as well as from a directory below it, so the
  // search cannot depend on starting exactly in the root.
  for (const std::string& directory : {std::string(QORV_SOURCE_DIR), std::string(QORV_SOURCE_DIR) + "/docs"}) {
    SCOPED_TRACE(directory);
    auto server = start_server({.arguments = {"--offline"}, .directory = directory}, home_);
    ASSERT_TRUE(server->wait_for_output("[application-v1] product=2 phase=running\n")) << server->error();
    ASSERT_TRUE(server->wait_for_output("[headless] offline authority mode active\n")) << server->error();
    ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n")) << server->error();
    // Sent only once the ready line is out. The server handles `status` and then ends by itself on
    // `quit`, so no signal is needed for the exit status of 0.
    server->write("status\nquit\n");
    EXPECT_EQ(server->wait().status, 0) << server->error();
    const std::string& out = server->output();
    const std::size_t resources = out.find("[headless-resources-final] display=none audio=none ");
    ASSERT_NE(resources, std::string::npos);
    // Searching from the resources line proves the order: the shutdown line has to come after it.
    EXPECT_NE(out.find("[headless] shutdown complete\n", resources), std::string::npos);
    EXPECT_EQ(out.find("[server-runtime-v1]"), std::string::npos);
  }
}

TEST_F(SkelvarnApplication, WithoutTheBuiltInArenaALocalRunHasNoArena) {
  // The scratch directory lies outside the source tree, so the lookup that succeeds in the test
  // above finds nothing. The start fails with code 52 and the process exits with 1 without any
  // input.
  auto server = start_server({.arguments = {"--offline"}, .directory = home_.path().string()}, home_);
  EXPECT_EQ(server->wait().status, 1);
  EXPECT_NE(server->error().find("[headless-init-error] code=52\n"), std::string::npos) << server->error();
}

TEST_F(SkelvarnApplication, ValidatesACommunityConfiguration) {
  // A validation ends on its own, so the test neither writes a command nor sends a signal before
  // wait().
  auto server = start_server(
      {.arguments = {"--validate-config", std::string(QORV_SOURCE_DIR) + "/products/qorv-server/tests/data/community-server.json"}},
      home_);
  EXPECT_EQ(server->wait().status, 0) << server->error();
  const std::string& out = server->output();
  const std::size_t valid = out.find("[community-config] valid validationOnly=true schemaVersion=1 ");
  ASSERT_NE(valid, std::string::npos) << out;
  // The resolved configuration is looked for from the position of the valid line, so it has to
  // follow it.
  EXPECT_NE(out.find("[community-config-resolved] {", valid), std::string::npos);
  EXPECT_TRUE(out.ends_with("[headless] shutdown complete\n"));
}

// Seed and tick count are passed as text, unparsed, so that a test can also try spellings such as
// "+24025". 12 players per team on two teams make the 24 bots of the armed line.
std::vector<std::pair<std::string, std::optional<std::string>>> soak_environment(const char* seed, const char* ticks) {
  return {{"QORV_COMBAT_STRESS", "power-grid-ai-v2"},
          {"QORV_BOT_ONLY", "1"},
          {"QORV_PLAYERS_PER_TEAM", "12"},
          {"QORV_COMBAT_STRESS_SEED", seed},
          {"QORV_COMBAT_STRESS_TICKS", ticks}};
}

// The text between `key` and the next blank (or the line's end) after `from`.
std::string value_after(const std::string& text, const std::string& key, std::size_t from) {
  // A missing key gives an empty string, which the length check on the digest then catches. For
  // example, the key "tick=" in "tick=600 final=0" gives "600".
  const std::size_t at = text.find(key, from);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  // If no blank or newline follows, find_first_of returns npos. The count is then far larger than
  // the rest of the text, and substr stops at the end.
  return text.substr(start, text.find_first_of(" \n", start) - start);
}

// Two seeds of a 1200-tick soak side by side: the armed line, the first
// checkpoint and its sample, in that order; SIGTERM then stops each server.
// The seed is the first thing both digests take in.
TEST_F(SkelvarnApplication, TheSoakPublishesItsFirstCheckpointAndTheSeedMovesItsDigests) {
  // The servers run at the same time, so the second needs a home of its own.
  qorv_testing::ScratchDirectory other_home;
  auto first = start_server({.arguments = {"--offline"}, .environment = soak_environment("24024", "1200")}, home_);
  // The plus sign is accepted and dropped: the armed line of this server shows seed=24025.
  auto second =
      start_server({.arguments = {"--offline"}, .environment = soak_environment("+24025", "1200")}, other_home);
  std::array<std::string, 2> base;
  std::array<std::string, 2> state;
  int index = 0;
  for (auto* server : {first.get(), second.get()}) {
    const std::string seed = index == 0 ? "24024" : "24025";
    SCOPED_TRACE(seed);
    // Minutes rather than seconds are allowed, since two servers with 24 bots each share the
    // machine.
    ASSERT_TRUE(server->wait_for_output("[power-grid-ai] armed scenario=power-grid-ai-v2 seed=" + seed +
                                            " arena=rift-crucible ticks=1200 teamA=12 teamB=12 bots=24 "
                                            "controllerMode=production organic=1 interventions=0\n",
                                        std::chrono::minutes(3)))
        << server->output() << server->error();
    ASSERT_TRUE(server->wait_for_output("[power-grid-ai] sample tick=600 stateHash=", std::chrono::minutes(3)))
        << server->error();
    // The text matched above stops at the equals sign. This wait is for the newline that ends the
    // line, so that the digest is there before the server is stopped.
    ASSERT_TRUE(server->wait_for_output("\n", std::chrono::seconds(30)));
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait().status, 0) << server->error();
    const std::string& out = server->output();
    const std::size_t armed = out.find("[power-grid-ai] armed ");
    const std::size_t checkpoint =
        out.find("[power-grid-ai] checkpoint schema=power-grid-ai-authoritative-v17 tick=600 final=0 bots=");
    const std::size_t sample = out.find("[power-grid-ai] sample tick=600 stateHash=");
    ASSERT_NE(checkpoint, std::string::npos) << out;
    // A missing armed line would be npos, the largest size_t, and fail here as well.
    EXPECT_LT(armed, checkpoint);
    EXPECT_LT(checkpoint, sample);
    // Both digests are read from the checkpoint's position onwards. The search is case-sensitive,
    // so the capital S in "baseStateHash=" keeps it from matching the key for the other digest.
    base[index] = value_after(out, "baseStateHash=", checkpoint);
    state[index] = value_after(out, " stateHash=", checkpoint);
    EXPECT_EQ(base[index].size(), 64u);
    EXPECT_EQ(value_after(out, "stateHash=", sample), state[index]) << "the sample repeats the checkpoint's digest";
    EXPECT_EQ(out.find("[power-grid-ai] checkpoint", sample), std::string::npos) << "tick 1200 is not reached";
    EXPECT_TRUE(out.ends_with("[headless] shutdown complete\n"));
    ++index;
  }
  // Apart from the seed the two servers had the same settings, so equal digests would mean that
  // the seed was not taken in.
  EXPECT_NE(base[0], base[1]);
  EXPECT_NE(state[0], state[1]);
}

}  // namespace
}  // namespace skelvarn_application_test
}  // namespace qorv_headless_testing
