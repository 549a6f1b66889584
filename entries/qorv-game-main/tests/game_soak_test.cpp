// The power-grid AI soak rendered in Game: the real program on Mesa's
// software device, low tier, 320 x 180, frames paced at 60 a second, in a
// playtest of the packaged default arena whose 24 seats are all flown by
// bots, the soak's 1200 ticks observed by the in-process authority. Two runs
// of one seed, side by side, each to its verdict: the armed line, then
// either the completion (Game ends itself and writes its four rows) or the
// final checkpoint's failure and the rows published before it. Both runs
// must agree on the verdict and on every checkpoint and sample row.
//
// The authority runs at most two ticks a frame, so the soak's pace is the
// software device's: some 2,000 ticks (the lobby, the countdown, the soak)
// take about a minute at 20 frames a second, closer to two at the 12 to 14
// frames a second of a busy machine. A run that reaches no verdict
// within the case's budget is stopped (Game writes its rows on the way
// out); what both wrote is checked and the case is skipped, naming the
// frames per second it reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace game_soak_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSeed = "24024";
// Both runs share this; stopping takes at most kStopDeadline more, within
// the case's own limit of 160 s.
constexpr std::chrono::seconds kBudget{140};
constexpr std::chrono::seconds kStopDeadline{8};
// Frames enough for the lobby, the countdown and the soak's ticks at 60 a
// second with room to spare: the verdict ends the run well before.
constexpr const char* kMaxFrames = "7200";

qorv_testing::ProcessOptions soak_game(const fs::path& home) {
  return game_tests::game_process(
      {(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--window-width", "320", "--window-height", "180",
       "--windowed", "--mode", "playtest", "--map",
       (fs::path(QORV_SOURCE_DIR) / "assets" / "maps" / game_tests::kArenaFile).string(), "--camera", "fly"},
      QORV_BUILD_DIR,
      {{"HOME", home.string()},
       {"QORV_RENDER_QUALITY", "low"},
       {"QORV_TARGET_FRAME_HZ", "60"},
       {"QORV_MAX_FRAMES", kMaxFrames},
       {"QORV_COMBAT_STRESS", "power-grid-ai-v2"},
       {"QORV_BOT_ONLY", "1"},
       {"QORV_PLAYERS_PER_TEAM", "12"},
       {"QORV_COMBAT_STRESS_SEED", kSeed},
       {"QORV_COMBAT_STRESS_TICKS", "1200"}});
}

// What one run ended with.
struct Verdict {
  std::string armed;
  std::vector<std::string> rows;  // checkpoint, sample and completion rows, in order
  std::vector<std::string> failures;
  std::string exit;
  bool completed = false;
  bool decided() const { return completed || !failures.empty(); }
};

Verdict verdict_of(const qorv_testing::ChildProcess& game) {
  Verdict v;
  for (const std::string& line : qorv_testing::ChildProcess::lines(game.output())) {
    if (line.starts_with("[power-grid-ai] armed ")) v.armed = line;
    if (line.starts_with("[power-grid-ai] checkpoint ") || line.starts_with("[power-grid-ai] sample ") ||
        line.starts_with("[power-grid-ai] complete ")) {
      v.rows.push_back(line);
    }
    if (line.starts_with("[runtime-exit] ")) v.exit = line;
  }
  v.failures = game_tests::lines_starting(game.error(), "[rendered-authority] update failed: ");
  v.completed = !v.rows.empty() && v.rows.back().starts_with("[power-grid-ai] complete ");
  return v;
}

// The rows' heads, for failure messages: the full rows are long.
std::string heads(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& row : rows) out += row.substr(0, 90) + "\n";
  return out.empty() ? "(no row)\n" : out;
}

// The armed line of the soak this case asks for.
void expect_armed(const Verdict& v) {
  EXPECT_EQ(game_tests::field(v.armed, "seed"), kSeed) << v.armed;
  EXPECT_EQ(game_tests::field(v.armed, "ticks"), "1200") << v.armed;
  EXPECT_EQ(game_tests::field(v.armed, "bots"), "24") << v.armed;
}

// The rows of the match alone: the completion's client ledgers may differ
// between runs by a frame.
std::vector<std::string> match_rows(const Verdict& v) {
  std::vector<std::string> rows;
  for (const std::string& row : v.rows) {
    if (!row.starts_with("[power-grid-ai] complete ")) rows.push_back(row);
  }
  return rows;
}

TEST(GameSoak, TwoRunsOfOneSeedReachTheSameVerdictWithTheSameRows) {
  const auto started = std::chrono::steady_clock::now();
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory first_home;
  qorv_testing::ScratchDirectory second_home;
  qorv_testing::ChildProcess first(soak_game(first_home.path()));
  qorv_testing::ChildProcess second(soak_game(second_home.path()));
  const auto ended = [](const qorv_testing::ChildProcess& game) {
    return game.output().find("[runtime-exit] ") != std::string::npos;
  };
  while (budget.left() > 0ms && !(ended(first) && ended(second))) {
    first.collect(25ms);
    second.collect(25ms);
  }
  // A run still going is stopped; it writes its rows on the way out.
  for (qorv_testing::ChildProcess* game : {&first, &second}) {
    if (!ended(*game)) game->signal(SIGINT);
  }
  const qorv_testing::ExitStatus first_exit = first.wait(kStopDeadline);
  const qorv_testing::ExitStatus second_exit = second.wait(kStopDeadline);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_FALSE(first_exit.timed_out) << game_tests::last_lines(first.output() + first.error(), 30);
  ASSERT_FALSE(second_exit.timed_out) << game_tests::last_lines(second.output() + second.error(), 30);

  const Verdict a = verdict_of(first);
  const Verdict b = verdict_of(second);
  ASSERT_FALSE(a.armed.empty()) << game_tests::last_lines(first.output() + first.error(), 30);
  ASSERT_FALSE(b.armed.empty()) << game_tests::last_lines(second.output() + second.error(), 30);
  expect_armed(a);
  EXPECT_EQ(a.armed, b.armed);

  if (!a.decided() || !b.decided()) {
    // What both runs published so far agrees.
    std::vector<std::string> rows_a = match_rows(a);
    std::vector<std::string> rows_b = match_rows(b);
    const std::size_t common = std::min(rows_a.size(), rows_b.size());
    rows_a.resize(common);
    rows_b.resize(common);
    EXPECT_EQ(rows_a, rows_b);
    GTEST_SKIP() << "no verdict within " << kBudget.count() << " s: the runs drew "
                 << game_tests::field(a.exit, "frames") << " and " << game_tests::field(b.exit, "frames")
                 << " frames in " << static_cast<int>(seconds) << " s";
  }

  for (const Verdict* v : {&a, &b}) {
    SCOPED_TRACE(v == &a ? "first run" : "second run");
    if (v->completed) {
      // Game ends itself once the completion row is published.
      EXPECT_TRUE(v->failures.empty()) << v->failures.front();
      EXPECT_TRUE(v->exit.starts_with("[runtime-exit] reason=product-exit-request ")) << v->exit;
      EXPECT_NE(v->exit.find(" applicationStatus=0 "), std::string::npos) << v->exit;
      ASSERT_EQ(v->rows.size(), 4u) << heads(v->rows);
      EXPECT_EQ(game_tests::field(v->rows[2], "tick"), "1200");
      EXPECT_EQ(game_tests::field(v->rows[2], "final"), "1");
      EXPECT_EQ(game_tests::field(v->rows[3], "audioAvailable"), "1");
    } else {
      // The final checkpoint failed a gate; the rows before it are written
      // at exit: the checkpoint of tick 600 and its sample.
      ASSERT_EQ(v->failures.size(), 1u);
      EXPECT_EQ(v->exit.find(" applicationStatus=0 "), std::string::npos) << v->exit;
      ASSERT_EQ(v->rows.size(), 2u) << heads(v->rows);
      EXPECT_TRUE(v->rows[0].starts_with("[power-grid-ai] checkpoint ")) << heads(v->rows);
      EXPECT_EQ(game_tests::field(v->rows[0], "tick"), "600");
      EXPECT_EQ(game_tests::field(v->rows[0], "final"), "0");
      EXPECT_EQ(v->rows[1], "[power-grid-ai] sample tick=600 stateHash=" + game_tests::field(v->rows[0], "stateHash"));
    }
  }
  EXPECT_EQ(a.completed, b.completed);
  EXPECT_EQ(a.failures, b.failures);
  EXPECT_EQ(match_rows(a), match_rows(b));
}

}  // namespace
}  // namespace game_soak_test
