// The network lobby scenarios of a playtest-harness Game (TESSIVAR_CANDIDATE
// and QORV_LOBBY_SCENARIO) joining the real Skelvarn on loopback with two
// seats a team: Game on Mesa's software device, low tier, 320 x 180, frames
// capped. Each case reads the scenario's lines as the client writes them:
// the generation it armed, the lobby's presentation, the command it
// submitted and the lobby's replicated answer; a server stopped for six
// seconds is resumed in the same session, one restarted on the same port
// brings a reconnect under a new generation; a player who never
// readies is held by a bot after the forced start and reclaims the ship;
// the fleet proof moves its unready frame to the other team and checks the
// chase view and then the cockpit, frame by published frame. A legacy
// scenario name is refused by the network launch.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"
#include "server_process.h"
#include "title_game.h"

namespace game_network_lobby_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every wait of a case takes what is left of this; stopping Game and the
// server takes at most kStopDeadline each, within the case's minute.
constexpr std::chrono::seconds kBudget{42};
constexpr std::chrono::seconds kStopDeadline{8};

// Game as a playtest-harness candidate joining 127.0.0.1:`port` with the
// lobby `scenario`, at most `frames` frames paced at 60 a second.
qorv_testing::ProcessOptions lobby_game(std::uint16_t port, const qorv_testing::ScratchDirectory& home,
                                        const std::string& scenario, int frames) {
  return game_tests::game_process(
      {(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--connect", "127.0.0.1", std::to_string(port),
       "--window-width", "320", "--window-height", "180", "--windowed"},
      QORV_BUILD_DIR,
      {{"HOME", home.path().string()},
       {"QORV_RENDER_QUALITY", "low"},
       {"QORV_TARGET_FRAME_HZ", "60"},
       {"QORV_MAX_FRAMES", std::to_string(frames)},
       {"TESSIVAR_CANDIDATE", "1"},
       {"QORV_LOBBY_SCENARIO", scenario}});
}

// Skelvarn with two seats a team, then Game joining it with `scenario`.
class LobbyRun {
 public:
  LobbyRun(const std::string& scenario, std::chrono::seconds budget) : budget_(budget) {
    start_server();
    game_ = std::make_unique<qorv_testing::ChildProcess>(lobby_game(port_, home_, scenario, 9000));
  }

  bool server_ready() const { return server_ready_; }
  // Stops the server (SIGINT) and starts a new one on the same port with
  // the same arguments, while Game runs on; whether the new one is ready.
  bool restart_server() {
    server_->signal(SIGINT);
    (void)server_->wait(kStopDeadline);
    start_server();
    return server_ready_;
  }
  // The server's simulation run ahead to `seconds` at three times real
  // time (game_tests::run_ahead), within what is left of the budget.
  bool run_ahead(double seconds) { return game_tests::run_ahead(*server_, seconds, 3.0, budget_.left(), {game_.get()}); }
  // Game writes `text` within what is left of the budget.
  bool wait(const std::string& text) { return game_tests::wait_reading(*game_, text, budget_, {server_.get()}); }
  // Game's output and errors, short enough for a failure message.
  std::string tail() const {
    return game_tests::last_lines(game_->output(), 40) + game_tests::last_lines(game_->error(), 20);
  }
  std::vector<std::string> lines(const std::string& prefix) const {
    return game_tests::lines_starting(game_->output(), prefix);
  }
  // Stops Game (SIGINT), then the server; Game's exit status.
  int stop() {
    game_->signal(SIGINT);
    const int status = game_->wait(kStopDeadline).status;
    server_->signal(SIGINT);
    (void)server_->wait(kStopDeadline);
    return status;
  }

  qorv_testing::ChildProcess& game() { return *game_; }
  qorv_testing::ChildProcess& server() { return *server_; }

 private:
  void start_server() {
    server_ = qorv_headless_testing::start_server(
        {.arguments = {"--listen", "127.0.0.1", std::to_string(port_), "--players-per-team", "2"}}, server_home_);
    server_ready_ = server_->wait_for_output("[headless] ready. type 'help' for commands.\n", budget_.left());
  }

  qorv_testing::ScratchDirectory home_;
  qorv_testing::ScratchDirectory server_home_;
  std::uint16_t port_ = qorv_testing::LoopbackSocket().port();
  game_tests::Budget budget_;
  std::unique_ptr<qorv_testing::ChildProcess> server_;
  std::unique_ptr<qorv_testing::ChildProcess> game_;
  bool server_ready_ = false;
};

const std::string kArmedFirst = "[lobby-scenario] generation armed generation=1 reconnect=false\n";
const std::string kSeatedInLobby = "[network-lobby] local-control mode=human playerId=0 phase=lobby\n";
const std::string kConnected =
    "[network-lobby] presentation mode=client-connected readyControl=true rosterVisible=true\n";

// Nothing of the scenario's own failed and no frame ended in an error.
void expect_clean(LobbyRun& run, int status) {
  EXPECT_EQ(status, 0) << run.tail();
  EXPECT_TRUE(game_tests::lines_starting(run.game().error(), "[product-error] ").empty()) << run.game().error();
  EXPECT_TRUE(game_tests::lines_starting(run.game().error(), "[application-error] ").empty()) << run.game().error();
}

TEST(GameNetworkLobby, ReadyTeamMovesToTheOtherTeamAndReadies) {
  LobbyRun run("ready-team-v1", kBudget);
  ASSERT_TRUE(run.server_ready()) << run.server().output() << run.server().error();
  const bool armed = run.wait(kArmedFirst);
  const bool connected = armed && run.wait(kConnected);
  const bool submitted =
      connected && run.wait("[lobby-scenario] command submitted phase=initial from=team-a to=team-b playerId=0 "
                            "freshLobby=true\n");
  const bool replicated =
      submitted && run.wait("[lobby-scenario] replicated phase=initial team=team-b ready=true controller=human ");
  const int status = run.stop();
  ASSERT_TRUE(armed) << run.tail();
  ASSERT_TRUE(connected) << run.tail();
  ASSERT_TRUE(submitted) << run.tail();
  ASSERT_TRUE(replicated) << run.tail();
  const auto verdicts = run.lines("[lobby-scenario] replicated ");
  ASSERT_EQ(verdicts.size(), 1u) << run.tail();
  // The other team's seats are players 2 and 3; the generation is the one
  // armed.
  const std::string player = game_tests::field(verdicts[0], "playerId");
  EXPECT_TRUE(player == "2" || player == "3") << verdicts[0];
  EXPECT_EQ(game_tests::field(verdicts[0], "generation"), "1") << verdicts[0];
  EXPECT_EQ(run.lines("[lobby-scenario] command submitted ").size(), 1u) << run.tail();
  EXPECT_EQ(run.lines("[lobby-scenario] generation armed ").size(), 1u) << run.tail();
  expect_clean(run, status);
}

TEST(GameNetworkLobby, ReadyStayKeepsItsTeam) {
  LobbyRun run("ready-stay-v1", kBudget);
  ASSERT_TRUE(run.server_ready()) << run.server().output() << run.server().error();
  const bool submitted =
      run.wait(kArmedFirst) &&
      run.wait("[lobby-scenario] command submitted phase=initial from=team-a to=team-a playerId=0 freshLobby=true\n");
  const bool replicated = submitted && run.wait(
                                           "[lobby-scenario] replicated phase=initial team=team-a ready=true "
                                           "controller=human playerId=0 generation=1\n");
  const int status = run.stop();
  ASSERT_TRUE(submitted) << run.tail();
  ASSERT_TRUE(replicated) << run.tail();
  expect_clean(run, status);
}

// A server stopped for six seconds (past the client's five-second silence
// limit, well inside the server's thirty-second reconnect lease) lets the
// client resume its session: the same generation, so still no command. A
// server that quits and comes back on the same port knows no lease: the
// client's reconnect opens a new session, the next generation, and only then
// does the scenario ready, as a reconnect.
TEST(GameNetworkLobby, BlackoutReconnectReadiesUnderTheNewGeneration) {
  LobbyRun run("blackout-reconnect-ready-v1", kBudget);
  ASSERT_TRUE(run.server_ready()) << run.server().output() << run.server().error();
  const bool seated = run.wait(kArmedFirst) && run.wait(kSeatedInLobby);
  ASSERT_TRUE(seated) << run.tail();
  EXPECT_TRUE(run.lines("[lobby-scenario] command submitted ").empty()) << "nothing before the reconnect";

  run.server().signal(SIGSTOP);
  run.game().collect(6s);
  run.server().signal(SIGCONT);
  const bool lost = run.wait("[network-lobby] presentation mode=client-reconnecting ");
  const bool resumed = lost && run.wait(kConnected);
  if (resumed) run.game().collect(1s);
  const auto armed_after_stop = run.lines("[lobby-scenario] generation armed ");
  const auto submitted_after_stop = run.lines("[lobby-scenario] command submitted ");

  const bool restarted = resumed && run.restart_server();
  const bool rearmed = restarted && run.wait("[lobby-scenario] generation armed generation=2 reconnect=true\n");
  const bool submitted = rearmed && run.wait("[lobby-scenario] command submitted phase=reconnect ");
  const bool replicated = submitted && run.wait("[lobby-scenario] replicated phase=reconnect ");
  const int status = run.stop();
  ASSERT_TRUE(lost) << run.tail();
  ASSERT_TRUE(resumed) << run.tail();
  EXPECT_EQ(armed_after_stop.size(), 1u) << "a resumed session keeps its generation: " << run.tail();
  EXPECT_TRUE(submitted_after_stop.empty()) << "a resumed session: " << run.tail();
  ASSERT_TRUE(restarted) << run.server().output() << run.server().error();
  ASSERT_TRUE(rearmed) << run.tail();
  ASSERT_TRUE(submitted) << run.tail();
  ASSERT_TRUE(replicated) << run.tail();

  EXPECT_EQ(run.lines("[lobby-scenario] generation armed ").size(), 2u) << run.tail();
  const auto commands = run.lines("[lobby-scenario] command submitted ");
  ASSERT_EQ(commands.size(), 1u) << run.tail();
  EXPECT_EQ(game_tests::field(commands[0], "from"), "team-a") << commands[0];
  EXPECT_EQ(game_tests::field(commands[0], "to"), "team-a") << commands[0];
  const auto verdicts = run.lines("[lobby-scenario] replicated ");
  ASSERT_EQ(verdicts.size(), 1u) << run.tail();
  EXPECT_EQ(game_tests::field(verdicts[0], "ready"), "true") << verdicts[0];
  EXPECT_EQ(game_tests::field(verdicts[0], "controller"), "human") << verdicts[0];
  EXPECT_EQ(game_tests::field(verdicts[0], "playerId"), game_tests::field(commands[0], "playerId")) << verdicts[0];
  EXPECT_EQ(game_tests::field(verdicts[0], "generation"), "2") << verdicts[0];
  expect_clean(run, status);
}

// Never readied, the player's ship is held by a bot once the lobby forces
// the start; the scenario then reclaims it. The server's lobby limit and
// countdown (68 s of simulated time from its start) are run ahead at three
// times real time once the player is seated.
TEST(GameNetworkLobby, AfkReclaimTakesBackTheBotHeldShip) {
  constexpr double kPlayingAfter = 68.5;
  LobbyRun run("afk-reclaim-v1", kBudget);
  ASSERT_TRUE(run.server_ready()) << run.server().output() << run.server().error();
  const bool seated = run.wait(kArmedFirst) && run.wait(kSeatedInLobby);
  const bool ahead = seated && run.run_ahead(kPlayingAfter);
  const bool held = ahead && run.wait("[network-lobby] local-control mode=bot-held playerId=0 phase=playing\n");
  const bool submitted =
      held && run.wait("[lobby-scenario] command submitted phase=forced-start-reclaim from=team-a to=team-a playerId=0 "
                       "freshLobby=true\n");
  const bool human = submitted && run.wait("[network-lobby] local-control mode=human playerId=0 phase=playing\n");
  const bool replicated = human && run.wait(
                                       "[lobby-scenario] replicated phase=forced-start-reclaim team=team-a ready=true "
                                       "controller=human playerId=0 generation=1\n");
  const int status = run.stop();
  ASSERT_TRUE(seated) << run.tail();
  ASSERT_TRUE(ahead) << run.server().output();
  ASSERT_TRUE(held) << run.tail();
  ASSERT_TRUE(submitted) << run.tail();
  ASSERT_TRUE(human) << run.tail();
  ASSERT_TRUE(replicated) << run.tail();
  expect_clean(run, status);
}

TEST(GameNetworkLobby, TheLegacyFleetNameIsRefusedByTheNetworkLaunch) {
  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  qorv_testing::ChildProcess game(lobby_game(port, home, "pf-v2-legacy-rejection", 600));
  const qorv_testing::ExitStatus exit = game.wait(kBudget);
  EXPECT_NE(exit.status, 0);
  EXPECT_EQ(game_tests::lines_starting(game.error(), "[product-error] "),
            std::vector<std::string>{"[product-error] code=81"})
      << game.error();
  EXPECT_TRUE(game_tests::lines_starting(game.output(), "[lobby-scenario] ").empty()) << game.output();
}

// The fleet proof: its frame leaves team A unready, is reassigned to a new
// owner on team B, readies and plays; the chase view then shows another
// fleet hull for 12 published frames, and the cockpit the owner's for 60.
TEST(GameNetworkLobby, PfV2FleetReassignsItsFrameAndProvesTheChaseViewAndTheCockpit) {
  LobbyRun run("pf-v2-fleet", kBudget);
  ASSERT_TRUE(run.server_ready()) << run.server().output() << run.server().error();
  const std::string frame = " frame=re-d2-erozivadev ";
  const bool begun = run.wait("[pf-v2-fleet] phase=begin" + frame + "owner=0 team=team-a ");
  const bool confirmed =
      begun && run.wait("[pf-v2-fleet] phase=confirmed" + frame + "owner=0 team=team-a ready=false ");
  const bool reassigned = confirmed && run.wait("[pf-v2-fleet] phase=reassigned" + frame);
  const bool playing = reassigned && run.wait("[pf-v2-fleet] phase=playing" + frame);
  const bool chase = playing && run.wait("[pf-v2-fleet] published phase=chase ");
  const bool complete = chase && run.wait("[pf-v2-fleet] published phase=complete ");
  const int status = run.stop();
  ASSERT_TRUE(begun) << run.tail();
  ASSERT_TRUE(confirmed) << run.tail();
  ASSERT_TRUE(reassigned) << run.tail();
  ASSERT_TRUE(playing) << run.tail();
  ASSERT_TRUE(chase) << run.tail();
  ASSERT_TRUE(complete) << run.tail();

  // The reassigned owner is a team B seat, kept through deployment, and the
  // one both published lines name.
  const auto moved = run.lines("[pf-v2-fleet] phase=reassigned ");
  ASSERT_EQ(moved.size(), 1u);
  const std::string owner = game_tests::field(moved[0], "owner");
  EXPECT_TRUE(owner == "2" || owner == "3") << moved[0];
  EXPECT_EQ(game_tests::field(moved[0], "team"), "team-b");
  EXPECT_EQ(game_tests::field(moved[0], "originalOwner"), "0");
  const auto published = run.lines("[pf-v2-fleet] published ");
  ASSERT_EQ(published.size(), 2u) << run.tail();
  EXPECT_TRUE(published[0].ends_with(" validatedFrames=12 fleetV2=true panels=0")) << published[0];
  EXPECT_TRUE(published[1].ends_with(" validatedFrames=60 fleetV2=true panels=3")) << published[1];
  for (const std::string& line : published) {
    EXPECT_EQ(game_tests::field(line, "owner"), owner) << line;
    EXPECT_EQ(game_tests::field(line, "frame"), "re-d2-erozivadev") << line;
  }
  EXPECT_LT(std::stoull(game_tests::field(published[0], "generation")),
            std::stoull(game_tests::field(published[1], "generation")));
  expect_clean(run, status);
}

}  // namespace
}  // namespace game_network_lobby_test
