// Skelvarn and the stub server run as processes with piped standard streams:
// the lines of an offline run and its stop, commands read line by line,
// signals while driving and during start-up, failing applications, a closed
// output, the collision contract report short-cut and the arena a local run
// binds without --map.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "qorv_testing/files.h"
#include "server_process.h"

namespace qorv_headless_testing {
namespace skelvarn_process_test {
namespace {

using qorv_testing::ChildProcess;
namespace fs = std::filesystem;

constexpr const char* kStartingLine = "[headless] starting Vortanis headless runtime\n";
constexpr const char* kRunningLine = "[application-v1] product=2 phase=running\n";
constexpr const char* kOfflineLine = "[headless] offline authority mode active\n";
constexpr const char* kReadyLine = "[headless] ready. type 'help' for commands.\n";
constexpr const char* kShuttingDownLine = "[headless] shutting down\n";
constexpr const char* kCompleteLine = "[headless] shutdown complete\n";
constexpr const char* kResourcesPrefix = "[headless-resources-final] display=none audio=none ";

class ServerProcess : public testing::Test {
 protected:
  std::unique_ptr<ChildProcess> start(ServerOptions options) { return start_server(options, home_); }

  // True when each of `lines` appears in `text`, in this order.
  static testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
      const std::size_t found = text.find(line, at);
      if (found == std::string::npos) return testing::AssertionFailure() << "missing in order: " << line << "\n" << text;
      at = found + line.size();
    }
    return testing::AssertionSuccess();
  }

  qorv_testing::ScratchDirectory home_;
};

TEST_F(ServerProcess, AnOfflineRunStartsAnswersAndStopsOnQuit) {
  auto server = start({.arguments = {"--offline"}});
  server->write("status\nquit\n");
  const auto exit = server->wait();
  EXPECT_EQ(exit.status, 0) << server->error();
  const std::string& out = server->output();
  EXPECT_TRUE(in_order(out, {kStartingLine, kRunningLine, kOfflineLine, kReadyLine, "Status: running | ticks=",
                             kShuttingDownLine, kResourcesPrefix, kCompleteLine}));
  EXPECT_TRUE(out.ends_with(kCompleteLine));
  EXPECT_EQ(out.find("[server-runtime-v1]"), std::string::npos);
  EXPECT_EQ(out.find("[headless] persistent server"), std::string::npos);
  // Offline: no transport was opened, and nothing of the physics world is left.
  EXPECT_NE(out.find("physicsWorlds=0 physicsBodies=0 networkTransportInitialized=0 networkFaultHeldDatagrams=0\n"),
            std::string::npos);
}

TEST_F(ServerProcess, APipedLineOver255CharactersRunsOneCommand) {
  auto server = start({.arguments = {"--offline"}});
  // Without its rest being dropped, "quit" would end the run before "status".
  server->write("help" + std::string(292, ' ') + "quit\nstatus\nquit\n");  // a line of 300 characters
  const auto exit = server->wait();
  EXPECT_EQ(exit.status, 0) << server->error();
  EXPECT_TRUE(in_order(server->output(), {"Commands:\n", "Status: running", kCompleteLine}));
}

// Piped input without its newline never holds the loop: the line waits for
// its rest across polls, and a signal still ends the run.
TEST_F(ServerProcess, AnUnfinishedPipedLineNeitherBlocksTheLoopNorIsLost) {
  {
    auto server = start({.arguments = {"--offline"}});
    ASSERT_TRUE(server->wait_for_output(kReadyLine)) << server->output() << server->error();
    server->write("sta");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server->write("tus\nquit\n");
    const auto exit = server->wait();
    EXPECT_EQ(exit.status, 0) << server->error();
    EXPECT_TRUE(in_order(server->output(), {"Status: running", kCompleteLine}));
  }
  for (const std::string& pending : {std::string("stat"), std::string(64 * 1024, '\0')}) {
    SCOPED_TRACE(pending.size());
    auto server = start({.arguments = {"--offline"}});
    ASSERT_TRUE(server->wait_for_output(kReadyLine)) << server->output() << server->error();
    server->write(pending);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server->signal(SIGTERM);
    const auto exit = server->wait();
    EXPECT_EQ(exit.status, 0) << server->error();
    EXPECT_EQ(exit.signal, 0);
    EXPECT_TRUE(server->output().ends_with(kCompleteLine)) << server->output();
    EXPECT_EQ(server->output().find("Status:"), std::string::npos);
  }
}

TEST_F(ServerProcess, ASignalWhileDrivingEndsTheRunCleanly) {
  for (const int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    auto server = start({.arguments = {"--offline"}});
    ASSERT_TRUE(server->wait_for_output(kReadyLine)) << server->output() << server->error();
    server->signal(number);
    const auto exit = server->wait();
    EXPECT_EQ(exit.status, 0) << server->error();
    EXPECT_EQ(exit.signal, 0);
    EXPECT_TRUE(in_order(server->output(), {kShuttingDownLine, kResourcesPrefix, kCompleteLine}));
    EXPECT_TRUE(server->output().ends_with(kCompleteLine));
  }
}

TEST_F(ServerProcess, ASignalDuringStartUpEndsBeforeReadiness) {
  auto server = start({.program = STUB_SERVER_PATH,
                       .arguments = {"--offline"},
                       .environment = {{"HEADLESS_STUB_BEHAVIOUR", "signal-in-initialize"}}});
  const auto exit = server->wait();
  EXPECT_EQ(exit.status, 0) << server->error();
  const std::string& out = server->output();
  EXPECT_TRUE(in_order(out, {kRunningLine, kOfflineLine, "[headless] startup interrupted before readiness\n",
                             kShuttingDownLine, kCompleteLine}));
  EXPECT_EQ(out.find(kReadyLine), std::string::npos);
  EXPECT_EQ(server->error(), "");
}

TEST_F(ServerProcess, AFailingApplicationEndsWithItsLinesAndStatusOne) {
  const struct {
    const char* behaviour;
    const char* errors;
    bool ready;
  } cases[] = {
      {"fail-initialize", "[product-error] code=61\n[application-error] phase=start product=2 status=4\n", false},
      {"fail-update", "[product-error] code=7\n[application-error] phase=update application=headless status=4\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    auto server = start(
        {.program = STUB_SERVER_PATH, .arguments = {"--offline"}, .environment = {{"HEADLESS_STUB_BEHAVIOUR", c.behaviour}}});
    const auto exit = server->wait();
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(server->error(), c.errors);
    EXPECT_EQ(server->output().find(kReadyLine) != std::string::npos, c.ready);
    EXPECT_TRUE(server->output().ends_with(kCompleteLine));
  }
}

TEST_F(ServerProcess, AClosedOutputDoesNotEndTheServer) {
  // An application that needs no line of its own runs on and stops on quit.
  auto server = start({.program = STUB_SERVER_PATH, .arguments = {"--offline"}, .close_output = true});
  server->write("status\nhelp\nquit\n");
  auto exit = server->wait();
  EXPECT_EQ(exit.signal, 0);
  EXPECT_EQ(exit.status, 0) << server->error();

  // The real server cannot write the arena report its start requires: it
  // refuses the start with the report's code instead of dying of the pipe.
  server = start({.arguments = {"--offline"}, .close_output = true});
  server->write("quit\n");
  exit = server->wait();
  EXPECT_EQ(exit.signal, 0);
  EXPECT_EQ(exit.status, 1);
  EXPECT_NE(server->error().find("[headless-init-error] code=34\n"), std::string::npos) << server->error();
}

// The console's pipe holds a whole log line of the largest size, so the main
// thread, which alone drains it, never blocks writing one.
TEST_F(ServerProcess, TheLargestLogLineOfTheApplicationPassesTheConsole) {
  auto server = start({.program = STUB_SERVER_PATH,
                       .arguments = {"--offline"},
                       .environment = {{"HEADLESS_STUB_BEHAVIOUR", "largest-log"}}});
  ASSERT_TRUE(server->wait_for_output(std::string(131072, 'L') + "\n")) << server->error();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
}

TEST_F(ServerProcess, ALocalRunWithoutMapBindsTheBuiltInArena) {
  const auto arena_bytes = fs::file_size(fs::path(QORV_SOURCE_DIR) / "assets/maps/rift-crucible.runtime-arena.json");
  const std::string bound = "[stub-application] arena bytes=" + std::to_string(arena_bytes) + "\n";
  const struct {
    const char* what;
    std::string directory;
    std::string line;
  } cases[] = {
      {"from the checkout root", QORV_SOURCE_DIR, bound},
      {"one directory below", std::string(QORV_SOURCE_DIR) + "/docs", bound},
      {"from elsewhere", home_.path().string(), "[stub-application] arena none\n"},
  };
  const std::regex bound_port("bound on :[1-9][0-9]* map=default\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = start({.program = STUB_SERVER_PATH, .directory = c.directory});
    server->write("quit\n");
    const auto exit = server->wait();
    EXPECT_EQ(exit.status, 0) << server->error();
    EXPECT_TRUE(in_order(server->output(), {c.line, "[headless] persistent server 'Vortanis LAN War' bound on :"}));
    // The readiness line names the port the stub's transport was given.
    EXPECT_TRUE(std::regex_search(server->output(), bound_port)) << server->output();
  }
  // An explicit map wins and is named in the readiness line.
  const std::string map = (fs::path(QORV_SOURCE_DIR) / "products/qorv-server/tests/data/map-catalogue.json").string();
  auto server = start({.program = STUB_SERVER_PATH,
                       .arguments = {"--map", map, "--server-name", "Depot", "--players-per-team", "3"},
                       .directory = home_.path().string()});
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
  EXPECT_TRUE(in_order(server->output(),
                       {"[stub-application] arena bytes=" + std::to_string(fs::file_size(map)) + "\n",
                        "[headless] persistent server 'Depot' bound on :"}));
  EXPECT_NE(server->output().find(" map=" + map + "\n"), std::string::npos);
}

TEST_F(ServerProcess, TheCollisionContractReportShortCut) {
  const std::string report = home_ / "report.json";
  auto server = start({.arguments = {"--collision-contract-report", report}});
  EXPECT_EQ(server->wait().status, 0) << server->error();
  EXPECT_EQ(server->output(), "");
  EXPECT_EQ(server->error(), "");
  // The same line as the report tool writes.
  const std::string tool_report = home_ / "tool-report.json";
  qorv_testing::ProcessOptions tool;
  tool.arguments = {std::string(QORV_BIN_DIR) + "/collision-contract-report", tool_report};
  ChildProcess reference(tool);
  ASSERT_EQ(reference.wait().status, 0);
  const std::string line = qorv_testing::read_text(report);
  EXPECT_EQ(line, qorv_testing::read_text(tool_report));
  EXPECT_TRUE(line.starts_with("{\"schema\":\"qorv-collision-contract-report-v1\",\"productIdentity\":\""));

  server = start({.arguments = {"--collision-contract-report"}});
  EXPECT_EQ(server->wait().status, 1);
  EXPECT_EQ(server->error(), std::string("Usage: ") + SKELVARN_PATH + " --collision-contract-report <report-path>\n");

  server = start({.arguments = {"--collision-contract-report", home_ / "missing/report.json"}});
  EXPECT_EQ(server->wait().status, 1);
  EXPECT_EQ(server->error(), "collision contract report: cannot open output path\n");
}

}  // namespace
}  // namespace skelvarn_process_test
}  // namespace qorv_headless_testing
