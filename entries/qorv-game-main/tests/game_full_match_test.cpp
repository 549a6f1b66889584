// The full-match performance lines end to end: the real Game in a candidate
// playtest of the packaged default arena on Mesa's software device, low
// tier, 320 x 180, 60 frames a second, its in-process authority recording a
// bot-only match of six a team. The round's start line comes first, then
// the sample of the same match once 600 authoritative ticks have passed,
// each with the presentation's four effect pools at their capacities.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace game_full_match_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kBudget{48};
constexpr std::chrono::seconds kStopDeadline{8};
constexpr const char* kTag = "[full-match-performance-v2] ";

qorv_testing::ProcessOptions full_match_game(const fs::path& home) {
  const game_tests::Environment environment = {{"HOME", home.string()},
                                               {"QORV_RENDER_QUALITY", "low"},
                                               {"QORV_TARGET_FRAME_HZ", "60"},
                                               // A sample falls at tick 600: ten seconds of match at most
                                               // frames, the rest a guard the test stops before.
                                               {"QORV_MAX_FRAMES", "1500"},
                                               {"QORV_FULL_MATCH_PERFORMANCE", "1"},
                                               {"QORV_BOT_ONLY", "1"},
                                               {"TESSIVAR_CANDIDATE", "1"},
                                               {"QORV_PLAYERS_PER_TEAM", "6"},
                                               {"QORV_WINDOW_TITLE", "vortanis-full-match-test"}};
  const fs::path bin = fs::canonical(QORV_BIN_DIR);
  return game_tests::game_process({(bin / "Game").string(), "--window-width", "320", "--window-height", "180",
                                   "--windowed", "--mode", "playtest", "--map",
                                   (bin / "Maps" / game_tests::kArenaFile).string(), "--camera", "fly"},
                                  QORV_BUILD_DIR, environment);
}

std::string report(const qorv_testing::ChildProcess& game) {
  std::string out;
  for (const std::string& line : qorv_testing::ChildProcess::lines(game.output() + game.error())) {
    if (line.starts_with(kTag) || line.starts_with("[product-error]") || line.starts_with("[startup-error]") ||
        line.starts_with("[application-error]") || line.starts_with("[network] rendered authority")) {
      out += line + "\n";
    }
  }
  return out.empty() ? "(no full-match line)\n" + game_tests::last_lines(game.error(), 10) : out;
}

TEST(GameFullMatch, StartsTheRoundThenSamplesItAfterSixHundredTicks) {
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory home;
  qorv_testing::ChildProcess game(full_match_game(home.path()));
  bool ended = false;
  while (budget.left() > 0ms) {
    game.collect(50ms);
    if (!game_tests::lines_starting(game.output(), std::string(kTag) + "phase=sample ").empty()) break;
    if (game.output().find("[runtime] shutdown complete\n") != std::string::npos) {
      ended = true;
      break;
    }
  }
  game.signal(SIGINT);
  const qorv_testing::ExitStatus exit = game.wait(kStopDeadline);

  EXPECT_EQ(game.error().find("Validation"), std::string::npos) << game.error();
  EXPECT_TRUE(game_tests::lines_starting(game.error(), "[product-error]").empty()) << report(game);
  const std::vector<std::string> lines = game_tests::lines_starting(game.output(), kTag);
  ASSERT_GE(lines.size(), 2u) << (ended ? "the run ended first\n" : "") << report(game);
  const std::string& start = lines[0];
  const std::string& sample = lines[1];
  EXPECT_TRUE(start.starts_with(std::string(kTag) + "phase=round-start round=1 arena=rift-crucible ")) << start;
  EXPECT_TRUE(sample.starts_with(std::string(kTag) + "phase=sample round=1 arena=rift-crucible ")) << sample;
  EXPECT_EQ(game_tests::field(sample, "matchEpoch"), game_tests::field(start, "matchEpoch"));
  for (const std::string& line : {start, sample}) {
    EXPECT_EQ(game_tests::field(line, "matchPhase"), "active") << line;
    EXPECT_EQ(game_tests::field(line, "tickRate"), "60") << line;
    EXPECT_EQ(game_tests::field(line, "dopplerUpdateHz"), "20") << line;
    // The pools' capacities, whatever their counts.
    const std::pair<const char*, const char*> pools[] = {
        {"poolLaunchFx", "/48/"}, {"poolShieldFx", "/96/"}, {"poolMetalFx", "/96/"}, {"poolExplosionFx", "/64/"}};
    for (const auto& [key, capacity] : pools) {
      EXPECT_NE(game_tests::field(line, key).find(capacity), std::string::npos) << key << " in " << line;
    }
    EXPECT_FALSE(game_tests::field(line, "audioSemanticSuppressions").empty()) << "the line is cut: " << line;
  }
  // The sample falls on the first frame past a multiple of 600 ticks.
  const std::uint64_t tick = std::stoull(game_tests::field(sample, "tick"));
  EXPECT_GE(tick, 600u) << sample;
  EXPECT_EQ(exit.status, 0) << game_tests::last_lines(game.output(), 10) << game.error();
}

}  // namespace
}  // namespace game_full_match_test
