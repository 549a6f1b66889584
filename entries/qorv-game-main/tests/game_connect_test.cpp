// Game joins a trusted server by its address: the real program on Mesa's
// software device, low tier, 320 x 180, started before the real Skelvarn it
// connects to (a client may well be up before its server). Once the server
// answers, the client is connected once, and the arena it has presented
// since start-up is confirmed as the map the server offers; the server then
// acknowledges the seated client's input and the owner's presentation starts.
// While nobody answers, the lobby screen says the uplink is in progress over
// the arena's overview (640 x 360, its approved picture in data/). A LAN
// host's served map package is downloaded, played and confirmed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "connected_game.h"
#include "game_runs.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"
#include "server_process.h"
#include "title_game.h"

namespace game_connect_test {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kRunDeadline{60};

std::size_t count_lines_starting(const std::string& text, const std::string& prefix) {
  std::size_t count = 0;
  for (const std::string& line : qorv_testing::ChildProcess::lines(text)) {
    if (line.starts_with(prefix)) ++count;
  }
  return count;
}

TEST(GameConnect, JoinsAServerStartedAfterItAndAdmitsTheOfferedArena) {
  qorv_testing::ScratchDirectory home;
  qorv_testing::ScratchDirectory server_home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  const fs::path bin = fs::canonical(QORV_BIN_DIR);
  qorv_testing::ChildProcess game(game_tests::game_process(
      {(bin / "Game").string(), "--connect", "127.0.0.1", std::to_string(port), "--window-width", "320",
       "--window-height", "180"},
      QORV_BUILD_DIR,
      {{"HOME", home.path().string()}, {"QORV_RENDER_QUALITY", "low"}, {"QORV_MAX_FRAMES", "3600"}}));
  ASSERT_TRUE(game.wait_for_output("[application-v1] application=qorv-game phase=running\n", kRunDeadline))
      << game.output() << game.error();

  const auto server =
      qorv_headless_testing::start_server({.arguments = {"--listen", "127.0.0.1", std::to_string(port)}}, server_home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n", kRunDeadline))
      << server->output() << server->error();
  // The server seats the client once it has confirmed the map; replication
  // then plays out.
  const bool admitted = game.wait_for_output("[arena] admission-ready geometry=complete world=withheld\n", kRunDeadline);
  const bool seated = admitted && game.wait_for_output("[network] client connected id=client-1 ", kRunDeadline);
  const bool playing = seated && game.wait_for_output("[network] interpolation phase=Running ", kRunDeadline);
  // Seated, the client sends input frames even with no key held; the owner's
  // presentation starts once the server acknowledges them, before or after
  // playout begins.
  const std::string owner_line = "[network] owner presentation active player=";
  const bool owning = playing && (game.output().find(owner_line) != std::string::npos ||
                                  game.wait_for_output(owner_line, kRunDeadline));
  game.signal(SIGINT);
  const qorv_testing::ExitStatus exit = game.wait(kRunDeadline);
  server->signal(SIGINT);
  (void)server->wait(kRunDeadline);
  ASSERT_TRUE(admitted) << game.output() << game.error();
  ASSERT_TRUE(seated) << game.output() << game.error();
  EXPECT_TRUE(playing) << game.output() << game.error();
  EXPECT_TRUE(owning) << game.output() << game.error();
  EXPECT_EQ(exit.status, 0) << game.output() << game.error();

  const std::string out = game.output();
  EXPECT_EQ(count_lines_starting(out, "[network] client connected id=client-1 "), 1u) << out;
  for (const std::string& line : qorv_testing::ChildProcess::lines(out)) {
    if (line.starts_with("[network] client connected id=")) {
      EXPECT_TRUE(line.ends_with(" protocol=19")) << line;
    }
  }
  EXPECT_EQ(count_lines_starting(out, owner_line), 1u) << out;
  EXPECT_EQ(count_lines_starting(out, "[arena] admission-ready geometry=complete world=withheld"), 1u) << out;
}

// A LAN host serving the default map package to a Game that presents
// another arena: the joiner downloads the package into its content store,
// plays its arena (prepared from the proved package, adopted and activated)
// and confirms it; the host then seats it and takes its input.
TEST(GameConnect, DownloadsTheMapALanHostServesAndPlaysIt) {
  qorv_testing::ScratchDirectory home;
  qorv_testing::ScratchDirectory host_home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  const std::string package = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.kelmap";
  const auto host = game_tests::lan_host_serving(AUTHORITY_PROBE_PATH, port, package, 50, host_home.path());
  ASSERT_TRUE(host->wait_for_output("content-server port=", kRunDeadline)) << host->output() << host->error();

  const fs::path store = home.path() / "maps";
  const std::string other_arena =
      std::string(QORV_SOURCE_DIR) + "/products/qorv-game-product/tests/data/walled-deck.runtime-arena.json";
  qorv_testing::ChildProcess game(game_tests::game_process(
      {(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--connect", "127.0.0.1", std::to_string(port),
       "--window-width", "640", "--window-height", "360"},
      QORV_BUILD_DIR,
      {{"HOME", home.path().string()},
       {"QORV_RENDER_QUALITY", "low"},
       {"QORV_MAX_FRAMES", "3600"},
       {"QORV_MAP_LIBRARY", store.string()},
       {"QORV_RUNTIME_ARENA", other_arena}}));
  const game_tests::Budget budget(kRunDeadline);
  const auto wait = [&budget](qorv_testing::ChildProcess& child, qorv_testing::ChildProcess& other,
                              const std::string& text) {
    return game_tests::wait_reading(child, text, budget, {&other});
  };
  const bool activated = wait(game, *host, "[arena] activated downloaded id=rift-crucible artifact=");
  const bool admitted = activated && wait(game, *host, "[arena] admission-ready geometry=complete world=withheld\n");
  const bool seated = admitted && wait(game, *host, "[network] client connected id=client-1 ");
  // Admitted, the joiner's input reaches the host.
  const bool steering = seated && wait(*host, game, "[network] authoritative input stream active client=client-1 ");
  game.signal(SIGINT);
  const qorv_testing::ExitStatus exit = game.wait(kRunDeadline);
  host->signal(SIGINT);
  (void)host->wait(kRunDeadline);
  const std::string out = game.output();
  ASSERT_TRUE(activated) << out << game.error();
  EXPECT_TRUE(admitted) << out;
  EXPECT_TRUE(seated) << out;
  EXPECT_TRUE(steering) << host->output();
  EXPECT_EQ(exit.status, 0) << out << game.error();
  EXPECT_TRUE(game_tests::lines_starting(game.error(), "[application-error] ").empty()) << game.error();
  // The activated line names the offered artifact in full.
  const auto lines = game_tests::lines_starting(out, "[arena] activated downloaded ");
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_EQ(game_tests::field(lines[0], "artifact").size(), 64u) << lines[0];
  EXPECT_EQ(count_lines_starting(out, "[arena] admission-ready "), 1u) << out;

  // The package the host served, committed byte for byte.
  std::vector<fs::path> packages;
  for (const auto& entry : fs::directory_iterator(store / "Packages")) packages.push_back(entry.path());
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(qorv_testing::read_file(packages[0]), qorv_testing::read_file(package));
}

// Connecting to a port nobody answers: the screen is the lobby of no slots
// whose header says the uplink is in progress, over the arena seen as from
// the title, not a black void. The picture is taken twenty exported frames
// after the arena is adopted, when it has settled, whatever the machine's
// speed.
TEST(GameConnect, WhileNobodyAnswersTheLobbyHeaderSaysTheUplinkIsInProgressOverTheArena) {
  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();  // closed again: nobody answers
  const fs::path frame = home.path() / "frame.bmp";
  const fs::path status = home.path() / "capture.txt";
  qorv_testing::ProcessOptions options = game_tests::game_process(
      {(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--connect", "127.0.0.1", std::to_string(port),
       "--window-width", "640", "--window-height", "360"},
      QORV_BUILD_DIR,
      {{"HOME", home.path().string()},
       {"QORV_RENDER_QUALITY", "low"},
       {"QORV_TARGET_FRAME_HZ", "0"},
       {"QORV_MAX_FRAMES", "36000"}});
  for (auto& variable : qorv_testing::frame_export_environment(frame, status)) {
    options.environment.push_back(std::move(variable));
  }
  qorv_testing::ChildProcess game(options);
  ASSERT_TRUE(game.wait_for_output("[arena-startup] state=adopted owner=application\n", kRunDeadline))
      << game.output() << game.error();
  const std::uint64_t adopted = game_tests::exported_frames(status);
  const auto until = std::chrono::steady_clock::now() + kRunDeadline;
  while (game_tests::exported_frames(status) < adopted + 20 && std::chrono::steady_clock::now() < until) {
    game.collect(std::chrono::milliseconds(50));
  }
  game.signal(SIGINT);
  const qorv_testing::ExitStatus exit = game.wait(kRunDeadline);
  ASSERT_EQ(exit.status, 0) << game.output() << game.error();
  EXPECT_EQ(game.output().find("[network] client connected"), std::string::npos) << game.output();
  EXPECT_TRUE(game_tests::lines_starting(game.error(), "[application-error] ").empty()) << game.error();

  const fs::path golden = fs::path(QORV_TEST_DATA_DIR) / "connecting-low-640x360.bmp";
  if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) fs::copy_file(frame, golden, fs::copy_options::overwrite_existing);
  EXPECT_EQ(qorv_testing::golden_mismatch(frame, golden,
                                          "cd build && QORV_REGENERATE_GOLDENS=1 ../testing/run-gpu-test "
                                          "tests/game_connect_tests --gtest_filter=GameConnect.WhileNobodyAnswers*"),
            "");
  const auto picture = qorv_testing::read_bmp(frame);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 640u);
  // The lobby is laid out on the 2048 x 1152 canvas fitted to the window:
  // the team panels' accent bars at y 110, and the amber headline
  // "UPLINK IN PROGRESS" end-aligned in (1364, 30, 656, 20).
  EXPECT_TRUE(game_tests::near(qorv_testing::probe_pixel(*picture, 160, 35), game_tests::kCrown));
  EXPECT_TRUE(game_tests::near(qorv_testing::probe_pixel(*picture, 480, 35), game_tests::kRoots));
  int amber = 0;  // the small text's pixels are blends of amber and the dark band
  for (unsigned y = 8; y < 17; ++y) {
    for (unsigned x = 426; x < 632; ++x) {
      const auto p = qorv_testing::probe_pixel(*picture, x, y);
      amber += p[0] >= 110 && p[0] > p[1] + 20 && p[1] > p[2] + 30 ? 1 : 0;
    }
  }
  EXPECT_GE(amber, 12);
  // Behind the screen's translucent backdrop and panels the arena is lit:
  // the deck below the panels, the gap between them and the band above
  // them, where the unset camera used to leave black.
  EXPECT_TRUE(game_tests::arena_behind_lobby(*picture));
  for (const auto& [x, y] : {std::pair{319u, 200u}, {380u, 25u}}) {
    const auto p = qorv_testing::probe_pixel(*picture, x, y);
    EXPECT_GE(p[0] + p[1] + p[2], 50) << x << "," << y;
    EXPECT_GE(p[2], p[0]) << x << "," << y;
  }
}

}  // namespace

}  // namespace game_connect_test
