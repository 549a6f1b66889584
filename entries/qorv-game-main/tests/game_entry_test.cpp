// Game's entry before any window: the capability listing, option errors,
// and the collision contract report short-cut. Every run starts from an
// environment without QORV_ and TESSIVAR_ variables.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

// Runs the built Game binary as a child process for each check and compares its exit status and
// captured streams with literal text. `game` does the launching: it derives the child's
// environment from this process's own, adds the variables a check asks for, waits for the exit and
// hands back an `Outcome`. The first case keeps nothing between runs; the second reads back a
// report that the child wrote into a scratch directory.
extern char** environ;

namespace game_entry_test {

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome game(const std::vector<std::string>& arguments,
             const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  qorv_testing::ProcessOptions options;
  options.arguments = {std::string(QORV_BIN_DIR) + "/Game"};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  // `environ` ends with a null pointer, and its entries have the form NAME=value, so the name is
  // cut at the first '='.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name.rfind("QORV_", 0) == 0 || name.rfind("TESSIVAR_", 0) == 0) {
      // An entry without a value stands for removal, which differs from an empty string: the
      // launch plan check below sets QORV_SERVER_NAME to "" on purpose.
      options.environment.emplace_back(name, std::nullopt);
    }
  }
  // No display: anything that reached the window would fail.
  options.environment.emplace_back("DISPLAY", std::nullopt);
  // Added after the removals, so a QORV_ name that was also inherited has its wanted value as the
  // later entry.
  for (const auto& [name, value] : environment) options.environment.emplace_back(name, value);
  qorv_testing::ChildProcess child(options);
  const auto exit = child.wait();
  return Outcome{exit.status, child.output(), child.error()};
}

TEST(GameEntry, LauncherShortCutsAndRefusals) {
  const Outcome capabilities = game({"--tooling-capabilities"});
  EXPECT_EQ(capabilities.status, 0);
  EXPECT_EQ(qorv_testing::ChildProcess::lines(capabilities.out).size(), 3u) << capabilities.out;
  EXPECT_EQ(capabilities.err, "");

  const Outcome alone = game({"--tooling-capabilities", "--windowed"});
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.err, "--tooling-capabilities must be used alone\n");

  // 65536 is one past the highest port, 65535.
  const Outcome port = game({"--connect", "h", "65536"});
  EXPECT_EQ(port.status, 2);
  EXPECT_EQ(port.err, "--connect port must be between 1 and 65535\n");
  EXPECT_EQ(port.out, "");

  const Outcome help = game({"--help"});
  EXPECT_EQ(help.status, 0);
  // `rfind(text, 0) == 0` is a prefix test, so the options after `--mode` can change freely.
  EXPECT_EQ(help.out.rfind("Usage: " + std::string(QORV_BIN_DIR) + "/Game [--mode ", 0), 0u) << help.out;

  const Outcome plan = game({"--map", "m.json"}, {{"QORV_SERVER_NAME", ""}});
  EXPECT_EQ(plan.status, 2) << "an empty server name refuses the plan";
  EXPECT_EQ(plan.err, "Failed to encode the Game launch plan\n");
}

TEST(GameEntry, CollisionContractReport) {
  qorv_testing::ScratchDirectory dir;
  const Outcome usage = game({"--collision-contract-report"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.err, "Usage: " + std::string(QORV_BIN_DIR) + "/Game --collision-contract-report <report-path>\n");
  // One path too many gives status 1, as a missing path does, whereas the option errors above give
  // 2.
  EXPECT_EQ(game({"--collision-contract-report", dir / "a.json", dir / "b.json"}).status, 1);

  const Outcome written = game({"--collision-contract-report", dir / "report.json"});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  const std::string report = qorv_testing::read_text(dir / "report.json");
  // The match stops at the opening quote of the productIdentity value, leaving the value itself
  // unchecked.
  EXPECT_EQ(report.rfind("{\"schema\":\"qorv-collision-contract-report-v1\",\"productIdentity\":\"", 0), 0u) << report;
  EXPECT_EQ(report.back(), '\n');
}

}  // namespace

}  // namespace game_entry_test
