// The bot parity harness in the real server on the bot parity arena: Skelvarn
// offline, stepped from its console, passes the corridor, flare and plasma
// checks in order and quits cleanly; offline-match prints the same harness,
// bot and weapon-event lines whatever the grouping of its fixed ticks.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "server_process.h"

namespace bot_parity_process_test {
namespace {

using namespace std::chrono_literals;
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

const std::string kArena =
    std::string(QORV_SOURCE_DIR) + "/products/qorv-server/tests/data/maps/bot-parity.runtime-arena.json";
const std::string kOfflineMatch = std::string(QORV_BIN_DIR) + "/offline-match";
const Environment kHarness = {{"QORV_BOT_PARITY_ACCEPTANCE", "1"}};
// Fixed ticks of a run: the three checks pass well inside them.
constexpr const char* kTicks = "9000";

// Searches `patterns` in `text` one after the other, each after the end of
// the one before; the text of every match, or a failure naming the first
// pattern not found.
testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& patterns,
                                  std::vector<std::string>* found = nullptr) {
  auto from = text.cbegin();
  for (const std::string& pattern : patterns) {
    std::smatch match;
    if (!std::regex_search(from, text.cend(), match, std::regex(pattern))) {
      return testing::AssertionFailure() << "not found in order: " << pattern;
    }
    if (found != nullptr) found->push_back(match.str());
    from = match[0].second;
  }
  return testing::AssertionSuccess();
}

// The lines of `text` that start with one of `prefixes`, in order.
std::string lines_starting_with(const std::string& text, const std::vector<std::string>& prefixes) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    for (const std::string& prefix : prefixes) {
      if (line.starts_with(prefix)) {
        out += line + "\n";
        break;
      }
    }
  }
  return out;
}

// The harness's verdicts from start to the plasma pass; the second plasma
// attacker is whichever guardian the harness chose, the same in every line.
const std::vector<std::string> kVerdicts = {
    R"(\[bot-parity\] corridor=armed shooter=1 friendly=0 target=6 owner=authority\n)",
    R"(\[bot-friendly-corridor-smoke\] passed shooter=1 friendly=0 target=6 blockedPrimary=true blockedRocket=true )"
    R"(repositioned=true deterministic=true clearPrimary=true retainedTarget=true\n)",
    R"(\[bot-flare-smoke\] staged owner=6 threat=[0-9]+ attacker=1 realWeaponPath=true\n)",
    R"(\[bot-flare-smoke\] passed owner=6 threat=[0-9]+ observed=true requested=true consumed=true )"
    R"(projectileEvasion=true missionRetained=true\n)",
    R"(\[bot-plasma-smoke\] pair-staged pair=1 attacker=1 target=6 isolated=true energyFlowMilli=[1-9][0-9]*\n)",
    R"(\[bot-plasma-smoke\] staged attackers=1,([0-5]) targets=6,7 serial=true isolated=true realWeaponPath=true\n)",
    R"(\[bot-plasma-smoke\] pair-staged pair=2 attacker=[0-5] target=7 isolated=true energyFlowMilli=[1-9][0-9]*\n)",
    R"(\[bot-plasma-smoke\] passed attackers=1,[0-5] taps=15,15 charged=2 realWeaponPath=true\n)",
};

// The second attacker named by a verdict line ("attackers=1,<a>" or
// "attacker=<a>").
std::string second_attacker(const std::string& line) {
  std::smatch match;
  if (std::regex_search(line, match, std::regex("attackers=1,([0-9]+)")) ||
      std::regex_search(line, match, std::regex("attacker=([0-9]+)"))) {
    return match[1].str();
  }
  return "";
}

void expect_one_second_attacker(const std::vector<std::string>& verdicts) {
  ASSERT_EQ(verdicts.size(), kVerdicts.size());
  const std::string attacker = second_attacker(verdicts[5]);
  EXPECT_NE(attacker, "1");
  EXPECT_EQ(second_attacker(verdicts[6]), attacker) << verdicts[6];
  EXPECT_EQ(second_attacker(verdicts[7]), attacker) << verdicts[7];
}

TEST(BotParityProcess, SkelvarnOfflinePassesTheThreeChecksInOrderAndQuits) {
  qorv_testing::ScratchDirectory home;
  auto server = qorv_headless_testing::start_server(
      {.arguments = {"--offline", "--map", kArena}, .environment = kHarness}, home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n"))
      << server->output() << server->error();
  server->write("pause\n");
  server->write(std::string("step ") + kTicks + "\n");
  ASSERT_TRUE(server->wait_for_output("[bot-plasma-smoke] passed ", 50s)) << server->output() << server->error();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();

  const std::string out = server->output();
  std::vector<std::string> verdicts;
  EXPECT_TRUE(in_order(out, kVerdicts, &verdicts)) << out;
  expect_one_second_attacker(verdicts);
  EXPECT_EQ(out.find("[bot-parity] failed"), std::string::npos) << out;
  EXPECT_EQ(server->error().find("[bot-parity] failed"), std::string::npos) << server->error();
}

// The harness, the bots and the weapon journals in offline-match: two runs
// one tick per update, and one whose updates cover 0, 1 or 2 ticks.
TEST(BotParityProcess, OfflineMatchPrintsTheSameLinesWhateverTheTickGrouping) {
  const std::vector<std::string> prefixes = {"[bot-parity]", "[bot-friendly-corridor-smoke]", "[bot-flare-smoke]",
                                             "[bot-plasma-smoke]", "[power-grid-bot]", "[weapon-event]"};
  const auto lines = [&prefixes](const std::string& grouping) {
    qorv_testing::ScratchDirectory home;
    auto run = qorv_headless_testing::start_server(
        {.program = kOfflineMatch,
         .arguments = {"--map", kArena, "--ticks", kTicks, "--grouping", grouping},
         .environment = kHarness},
        home);
    const auto exit = run->wait(2min);
    EXPECT_EQ(exit.status, 0) << grouping << "\n" << run->error();
    EXPECT_TRUE(in_order(run->output(), kVerdicts)) << grouping << "\n" << run->output();
    EXPECT_EQ(run->error().find("[bot-parity] failed"), std::string::npos) << run->error();
    return lines_starting_with(run->output(), prefixes);
  };
  const std::string fixed = lines("fixed");
  EXPECT_NE(fixed.find("[weapon-event] phase=authority-spawn "), std::string::npos) << fixed;
  EXPECT_NE(fixed.find("[power-grid-bot] construction accepted "), std::string::npos) << fixed;
  EXPECT_EQ(lines("fixed"), fixed);
  EXPECT_EQ(lines("random:7"), fixed);
}

}  // namespace
}  // namespace bot_parity_process_test
