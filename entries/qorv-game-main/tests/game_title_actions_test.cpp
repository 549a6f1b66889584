// What the title's actions start, driven as a player would: the real Game on
// Mesa's software device, low tier, 640 x 360, frames capped at 30 a second
// and exported so that each key or click is seen by one frame whatever the
// machine's speed (keys and clicks sent with xdotool). DIRECT CONNECT typed
// to a LAN host that serves its map package: the package lands in the
// player's content store and the arena it holds is played and confirmed.
// A packaged copy of Game with two admitted arenas: RIGHT on QUICK WAR makes
// the second the title's arena, and QUICK WAR then starts its match there.
// Presses quicker than Game's frames each move the title's selection.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"
#include "title_game.h"

namespace game_title_actions_test {
namespace {

namespace fs = std::filesystem;

// Every wait of a case takes what is left of this, inside the minute a GPU
// case is given.
constexpr std::chrono::seconds kBudget{45};
constexpr std::chrono::seconds kStopDeadline{10};
const std::string kTitle = "vortanis-title-actions-test";

// Game at its title, its frames capped at `frame_hz` a second and exported
// into `home`, plus `extra`.
struct TitleRun {
  TitleRun(const std::string& program, game_tests::Environment extra, int frame_hz = 30) {
    extra.emplace_back("QORV_TARGET_FRAME_HZ", std::to_string(frame_hz));
    for (auto& [name, value] : qorv_testing::frame_export_environment(home.path() / "frame.bmp", status)) {
      extra.emplace_back(name, value.value_or(""));
    }
    game = std::make_unique<qorv_testing::ChildProcess>(game_tests::title_game(program, home.path(), kTitle, extra));
  }

  bool tap(const std::string& key, const game_tests::Budget& budget) {
    if (also_read == nullptr) return game_tests::tap(*game, kTitle, status, key, budget);
    return game_tests::tap(*game, kTitle, status, key, budget, {also_read});
  }
  // A click on the window point of the 2048 x 1152 interface canvas point
  // (`x`, `y`): the canvas is fitted to the 640 x 360 window at 0.3125.
  bool click_canvas(float x, float y, const game_tests::Budget& budget) {
    const int wx = static_cast<int>(x * 0.3125f);
    const int wy = static_cast<int>(y * 0.3125f);
    if (also_read == nullptr) return game_tests::click(*game, kTitle, status, wx, wy, budget);
    return game_tests::click(*game, kTitle, status, wx, wy, budget, {also_read});
  }
  // SIGINT, then Game's exit.
  qorv_testing::ExitStatus stop() {
    game->signal(SIGINT);
    return game->wait(kStopDeadline);
  }

  qorv_testing::ScratchDirectory home;
  fs::path status = home.path() / "capture.txt";
  std::unique_ptr<qorv_testing::ChildProcess> game;
  // A process whose output is collected while Game's frames pass (a chatty
  // one blocks on a full pipe); none when null.
  qorv_testing::ChildProcess* also_read = nullptr;
};

std::string game_program() { return (fs::canonical(QORV_BIN_DIR) / "Game").string(); }

void expect_clean(const qorv_testing::ChildProcess& game) {
  EXPECT_TRUE(game_tests::lines_starting(game.error(), "[application-error] ").empty()) << game.error();
  EXPECT_EQ(game.error().find("Validation"), std::string::npos) << game.error();
}

// DIRECT CONNECT (the title's fourth row, clicked) to a LAN host serving the
// default map package: the screen's text starts as "127.0.0.1:47070", so
// BACKSPACE takes the port off and the host's port is typed in its place;
// ENTER connects. Game presents another arena at its title, so the host's
// map is one it must download: the package is committed to the content
// store under its home, its arena activated and confirmed to the host.
TEST(GameTitleActions, DirectConnectTypedToALanHostDownloadsItsMap) {
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory host_home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  const std::string package = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.kelmap";
  const auto host = game_tests::lan_host_serving(AUTHORITY_PROBE_PATH, port, package, 55, host_home.path());
  ASSERT_TRUE(host->wait_for_output("content-server port=", budget.left())) << host->output() << host->error();

  TitleRun run(game_program(),
               {{"QORV_RUNTIME_ARENA", std::string(QORV_SOURCE_DIR) +
                                           "/products/qorv-game-product/tests/data/walled-deck.runtime-arena.json"}});
  run.also_read = host.get();
  qorv_testing::ChildProcess& game = *run.game;
  ASSERT_TRUE(game_tests::wait_reading(game, "[title-residency] state=ready\n", budget, {host.get()}))
      << game.output() << game.error();

  // The title's rows are 52 apart from canvas y 184, 44 high, x 48 to 576.
  bool typed = run.click_canvas(300.0f, 184.0f + 3.0f * 52.0f + 22.0f, budget);
  for (int i = 0; typed && i < 5; ++i) typed = run.tap("BackSpace", budget);
  typed = typed && game_tests::window_keys(kTitle, "type " + std::to_string(port)) && run.tap("Return", budget);

  const bool activated =
      typed && game_tests::wait_reading(game, "[arena] activated downloaded id=rift-crucible artifact=", budget,
                                        {host.get()});
  const bool admitted =
      activated && game_tests::wait_reading(game, "[arena] admission-ready geometry=complete world=withheld\n",
                                            budget, {host.get()});
  const qorv_testing::ExitStatus exit = run.stop();
  host->signal(SIGINT);
  (void)host->wait(kStopDeadline);
  const std::string& out = game.output();
  ASSERT_TRUE(typed) << out;
  ASSERT_TRUE(activated) << out << game.error() << host->output();
  EXPECT_TRUE(admitted) << out;
  EXPECT_EQ(exit.status, 0) << game.error();
  expect_clean(game);
  EXPECT_EQ(game_tests::lines_starting(out, "[arena] admission-ready ").size(), 1u) << out;

  // The package the host served, committed byte for byte in the store of
  // the player's home.
  const fs::path store = run.home.path() / ".local/share/Vortanis/MapLibrary/Packages";
  std::vector<fs::path> packages;
  for (const auto& entry : fs::directory_iterator(store)) packages.push_back(entry.path());
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0].extension(), ".kelmap");
  EXPECT_EQ(qorv_testing::read_file(packages[0]), qorv_testing::read_file(package));
}

// A packaged copy of Game whose catalogue admits the default arena and a
// second one, generated from the default's description under another id and
// presentation seed.
struct TwoArenaPackage {
  TwoArenaPackage() {
    std::string description = qorv_testing::read_text(std::string(QORV_SOURCE_DIR) +
                                                      "/tools/arena-gen/descriptions/rift-crucible.json");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"arenaId\": \"rift-crucible\"",
                                                                       "\"arenaId\": \"" + kSecond + "\""},
                                   {"\"presentationSeed\": 5150", "\"presentationSeed\": 6160"}}) {
      const std::size_t at = description.find(from);
      if (at == std::string::npos) throw std::runtime_error("the default arena's description has no " + from);
      description.replace(at, from.size(), to);
    }
    const std::string written = sources / "ember.json";
    qorv_testing::write_text(written, description);
    const std::string second = sources / (kSecond + ".runtime-arena.json");
    const std::string dir = copy.directory().string();
    for (const std::string& command :
         {std::string(ARENA_GEN_PATH) + " '" + written + "' '" + second + "'",
          std::string(ARENA_CATALOGUE_PATH) + " write '" + dir + "' '" + QORV_SOURCE_DIR + "/assets/maps/" +
              game_tests::kArenaFile + "' '" + second + "'"}) {
      if (qorv_testing::run_command(command).status != 0) throw std::runtime_error("failed: " + command);
    }
    const std::string community = "CommunityClientConfig.json";
    fs::copy_file(fs::path(QORV_BIN_DIR) / community, copy.directory() / community);
  }

  inline static const std::string kSecond = "ember-crucible";
  qorv_testing::ScratchDirectory sources;
  qorv_testing::ProgramCopy copy{QORV_BIN_DIR, "Game"};
  fs::path second_path = copy.directory() / "Maps" / (kSecond + ".runtime-arena.json");
  fs::path default_path = copy.directory() / "Maps" / game_tests::kArenaFile;
};

// RIGHT on QUICK WAR prepares the second arena and shows it; ENTER then
// starts the local match on it. Once the second arena is shown the
// default's file is taken away, so a match configured from the arena the
// launch started on could not start.
TEST(GameTitleActions, QuickWarPlaysTheArenaChosenWithRight) {
  TwoArenaPackage package;
  const game_tests::Budget budget(kBudget);
  TitleRun run(package.copy.path(), {});
  qorv_testing::ChildProcess& game = *run.game;
  ASSERT_TRUE(game.wait_for_output("[title-residency] state=ready\n", budget.left())) << game.output() << game.error();
  EXPECT_NE(game.output().find(" arena-count=2\n"), std::string::npos) << game.output();

  const std::string ready =
      "[arena] frontend map ready id=" + package.kSecond + " path=" + package.second_path.string() + "\n";
  const bool chosen = run.tap("Right", budget) && game.wait_for_output(ready, budget.left());
  if (chosen) fs::remove(package.default_path);
  const bool started = chosen && run.tap("Return", budget) &&
                       game.wait_for_output(game_tests::kLocalConnected, budget.left());
  const qorv_testing::ExitStatus exit = run.stop();
  const std::string& out = game.output();
  ASSERT_TRUE(chosen) << out << game.error();
  ASSERT_TRUE(started) << out << game.error();
  EXPECT_EQ(exit.status, 0) << game.error();
  expect_clean(game);
  // One map change, to the second arena, before the match.
  EXPECT_EQ(game_tests::lines_starting(out, "[arena] frontend map ready ").size(), 1u) << out;
  EXPECT_LT(out.find(ready), out.find(game_tests::kLocalConnected)) << out;
  EXPECT_EQ(out.find("[arena] frontend map preparation failed"), std::string::npos) << out;
  const auto checkpoints =
      game_tests::lines_starting(out, "[rendered-authority] checkpoint schema=strategic-state-v1 ");
  ASSERT_EQ(checkpoints.size(), 1u) << out;
  EXPECT_EQ(game_tests::field(checkpoints[0], "playersPerTeam"), "6") << checkpoints[0];
}

// Seven DOWN presses and a RETURN sent within a quarter of a second to a
// Game held to four frames a second, so that several presses of one key
// fall inside each frame: every press still moves the title's selection
// once, in order, so the seventh row down, QUIT, is the one activated and
// Game ends by itself. Had presses inside one frame counted once, the
// selection would have stopped on an earlier row, whose action does not end
// Game.
TEST(GameTitleActions, PressesQuickerThanTheFramesEachMoveTheSelection) {
  const game_tests::Budget budget(kBudget);
  TitleRun run(game_program(), {}, 4);
  qorv_testing::ChildProcess& game = *run.game;
  ASSERT_TRUE(game.wait_for_output("[title-residency] state=ready\n", budget.left())) << game.output() << game.error();
  ASSERT_TRUE(game_tests::frames_pass(game, run.status, 2, budget)) << game.output();

  const std::uint64_t before = game_tests::exported_frames(run.status);
  const bool sent = game_tests::window_keys(kTitle, "key --delay 30 Down Down Down Down Down Down Down Return");
  const std::uint64_t during = game_tests::exported_frames(run.status) - before;
  const bool quit = sent && game.wait_for_output("[runtime-exit] reason=product-exit-request ", budget.left());
  const qorv_testing::ExitStatus exit = quit ? game.wait(kStopDeadline) : run.stop();
  const std::string& out = game.output();
  ASSERT_TRUE(sent);
  EXPECT_LT(during, 8u) << "the eight presses shared frames";
  ASSERT_TRUE(quit) << game_tests::last_lines(out, 30);
  EXPECT_EQ(exit.status, 0) << game.error();
  expect_clean(game);
}

}  // namespace
}  // namespace game_title_actions_test
