// The full-match performance lines end to end: the real Game in a candidate
// playtest of the packaged default arena on Mesa's software device, low
// tier, 320 x 180, 60 frames a second, its in-process authority recording a
// bot-only match of six a team. The round's start line comes first, then
// the sample of the same match once 600 authoritative ticks have passed,
// each with the presentation's four effect pools at their capacities and
// the authority's record whole: its counters only grow, hold together, and
// count no plasma launch the authority did not log as it published it, and
// miss none it logged before the line. (Within the case's frames the round
// is still in its countdown, so the combat counters stay at 0 here; the
// fight itself is counted by the headless tests of the same authority.)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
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
  // The authority's record on both lines.
  const std::vector<std::string> all = qorv_testing::ChildProcess::lines(game.output());
  const auto number = [](const std::string& line, const char* key) {
    const std::string value = game_tests::field(line, key);
    EXPECT_FALSE(value.empty()) << key << " in " << line;
    return value.empty() ? 0ull : std::stoull(value);
  };
  const auto pool = [](const std::string& line, const char* key) {
    std::array<std::uint64_t, 4> values{};
    std::istringstream text(game_tests::field(line, key));
    std::string part;
    for (std::size_t i = 0; i < 4 && std::getline(text, part, '/'); ++i) values[i] = std::stoull(part);
    return values;
  };
  const auto plasma_launch_lines = [&](std::size_t before) {
    return std::count_if(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(before), [](const std::string& l) {
      return l.starts_with("[projectile-lifecycle] phase=authority-publish event=launch kind=plasma ");
    });
  };
  const char* const kCounters[] = {"observedFixedSteps", "durationTicks", "peakProjectiles", "plasmaLaunches",
                                   "plasmaImpacts", "shieldImpacts", "hullImpacts", "metalImpacts", "rocketLaunches",
                                   "rocketDetonations", "flareLaunches", "deaths", "respawns", "missedPlasmaImpacts"};
  for (const std::string& line : {start, sample}) {
    const std::pair<const char*, std::uint64_t> pools[] = {{"poolPlasma", 100}, {"poolRockets", 72}, {"poolFlares", 24}};
    std::uint64_t peaks = 0;
    for (const auto& [key, capacity] : pools) {
      const auto [active, peak, size, refused] = pool(line, key);
      EXPECT_EQ(size, capacity) << key << " in " << line;
      EXPECT_LE(active, peak) << key << " in " << line;
      EXPECT_LE(peak, size) << key << " in " << line;
      peaks += peak;
      (void)refused;
    }
    EXPECT_LE(number(line, "peakProjectiles"), peaks) << line;
    EXPECT_EQ(number(line, "plasmaImpacts"), number(line, "shieldImpacts") + number(line, "hullImpacts") +
                                                 number(line, "metalImpacts") + number(line, "missedPlasmaImpacts"))
        << line;
    // Once the round is in play the census sees every slot, each flown by a bot.
    const std::uint64_t ships = number(line, "observedFixedSteps") > 0 ? 12 : 0;
    EXPECT_EQ(number(line, "rosterShips"), ships) << line;
    EXPECT_EQ(number(line, "botShips"), ships) << line;
    // Launches are logged as they are published, a few ticks after they
    // happen: every launch logged before the line is counted, and every one
    // counted is logged by the end of the run.
    const auto at = static_cast<std::size_t>(std::find(all.begin(), all.end(), line) - all.begin());
    EXPECT_GE(number(line, "plasmaLaunches"), static_cast<std::uint64_t>(plasma_launch_lines(at))) << line;
    EXPECT_LE(number(line, "plasmaLaunches"), static_cast<std::uint64_t>(plasma_launch_lines(all.size()))) << line;
  }
  for (const char* key : kCounters) EXPECT_GE(number(sample, key), number(start, key)) << key << " went down";
  EXPECT_GT(number(sample, "tick"), number(start, "tick"));

  // The sample falls on the first frame past a multiple of 600 ticks.
  const std::uint64_t tick = std::stoull(game_tests::field(sample, "tick"));
  EXPECT_GE(tick, 600u) << sample;
  EXPECT_EQ(exit.status, 0) << game_tests::last_lines(game.output(), 10) << game.error();
}

}  // namespace
}  // namespace game_full_match_test
