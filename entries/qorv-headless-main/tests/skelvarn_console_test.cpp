// Skelvarn's console on a real pseudo-terminal: raw mode and the prompt,
// simulation control typed key by key, the history, the server-mode refusal
// and Ctrl-C and Ctrl-D as the terminal sends them; without a terminal, the
// end of the input.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "server_process.h"

namespace qorv_headless_testing {
namespace skelvarn_console_test {
namespace {

using qorv_testing::ChildProcess;

const std::string kUp = "\x1b[A";

class ServerConsole : public testing::Test {
 protected:
  void SetUp() override {
    server_ = start_server({.arguments = {"--offline"}, .terminal = true}, home_);
    ASSERT_TRUE(server_->wait_for_output("[headless] ready. type 'help' for commands.")) << server_->output();
    ASSERT_TRUE(server_->wait_for_output("\r\033[K> "));
  }

  // Types a command and waits for `answer`.
  bool command(const std::string& keys, const std::string& answer) {
    server_->write(keys);
    return server_->wait_for_output(answer);
  }

  qorv_testing::ScratchDirectory home_;
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(ServerConsole, PauseStatusAndThreeSingleSteps) {
  ASSERT_TRUE(command("pause\r", "Simulation paused\r\n"));
  ASSERT_TRUE(command("status\r", " fps)\r\n"));
  ASSERT_NE(server_->output().rfind("Status: paused | ticks="), std::string::npos);
  const std::size_t at = server_->output().rfind("ticks=") + 6;
  const unsigned long long ticks = std::stoull(server_->output().substr(at));
  ASSERT_TRUE(command("step 3\r", "Queued 3 frames; total pending=3\r\n"));
  // The three frames run in the next three loop iterations; ask until they did.
  const std::string after = "Status: paused | ticks=" + std::to_string(ticks + 3) + " | ";
  bool stepped = false;
  for (int attempt = 0; attempt < 200 && !stepped; ++attempt) {
    server_->write("status\r");
    stepped = server_->wait_for_output(after, std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(stepped) << server_->output();
  // Paused again: the up arrow repeats "status" and the count stays.
  ASSERT_TRUE(command(kUp, "\r\033[K> status"));
  EXPECT_TRUE(command("\r", after));
  EXPECT_TRUE(command("KILL all\r", "[network] kill commands available only in server mode\r\n"));
  EXPECT_TRUE(command("step 0\r", "Usage: step [n] -- n must be a positive integer\r\n"));
  server_->write("\x04");
  const auto exit = server_->wait();
  EXPECT_EQ(exit.status, 0) << server_->error();
  EXPECT_TRUE(ChildProcess::lines(server_->output()).back() == "[headless] shutdown complete");
}

TEST_F(ServerConsole, TheSixtyFifthDistinctCommandPushesOutTheOldest) {
  for (int i = 0; i <= 64; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "status %02d\r", i);
    ASSERT_TRUE(command(line, "Status: running"));
  }
  const std::size_t mark = server_->output().size();
  std::string ups;
  for (int i = 0; i < 70; ++i) ups += kUp;
  ASSERT_TRUE(command(ups, "\r\033[K> status 01"));
  EXPECT_EQ(server_->output().find("> status 00", mark), std::string::npos);
  // Ctrl-C clears the browsed line and the server keeps running.
  ASSERT_TRUE(command("\x03", "^C\r\n"));
  EXPECT_TRUE(command("status\r", "Status: running"));
  server_->write("quit\r");
  EXPECT_EQ(server_->wait().status, 0);
}

TEST_F(ServerConsole, CtrlDOnAPartialLineOnlyDeletes) {
  ASSERT_TRUE(command("statusx\x02\x04", "\r\033[K> status"));
  ASSERT_TRUE(command("\r", "Status: running"));
  server_->write("\x04");
  const auto exit = server_->wait();
  EXPECT_EQ(exit.status, 0);
  EXPECT_TRUE(server_->output().ends_with("[headless] shutdown complete\r\n"));
}

// Without a terminal the console reads commands until its input ends, and
// the end is no command: the server runs on until it is stopped (here by
// SIGTERM). `make server` adds a `quit` after a piped input for that reason.
TEST(ServerConsoleWithoutATerminal, TheEndOfInputLeavesTheServerRunning) {
  qorv_testing::ScratchDirectory home;
  auto server = start_server({.arguments = {"--offline"}}, home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.")) << server->output();
  server->write("status\n");
  ASSERT_TRUE(server->wait_for_output("Status: running")) << server->output();
  server->close_input();
  server->collect(std::chrono::seconds(2));
  EXPECT_EQ(server->output().find("[headless] shutting down"), std::string::npos) << server->output();
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0) << server->error();
  EXPECT_EQ(ChildProcess::lines(server->output()).back(), "[headless] shutdown complete");
}

}  // namespace
}  // namespace skelvarn_console_test
}  // namespace qorv_headless_testing
