// A pilot's live round against the real Skelvarn on loopback: Game on Mesa's
// software device, low tier, 640 x 360, exporting its frames and writing its
// mix through OpenAL Soft's wave back end, started before its server, which
// seats two players a team (bots fill the rest) and logs its weapon events
// and its network pilots' progress. Keys go to Game's window with xdotool:
// R readies the pilot; once the round runs W is held, Space fires the
// plasma cannon, W is let go after a short flight, X switches to the shield
// beam and Space is held again. The server sees the input stream, the
// pilot's first intent and the plasma bolt of the human-flown ship, and at
// SIGTERM reports the pilot's fire inputs and travel; Game announces its
// first plasma launch once, plays the beam's start (its diagnostic tag on,
// QORV_BEAM_AUDIO_EVIDENCE), shows the combat panel's shield meter, writes
// a mix that is not silent, and exits cleanly on SIGINT.
//
// Two more rounds: a pilot joining a round that already runs while Game's
// device and resource workers are slowed on purpose, whose one press of R
// takes the seat from the automatic pilot; and a ready pressed while Game
// still connects, which counts once the lobby exists.
//
// A key held while Game still holds the pilot's controls back (the offered
// map's arena is not active yet) must be let go before it flies: the test
// then lets go and presses again, as a player would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "connected_game.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"
#include "served_game.h"

namespace game_live_play_test {
namespace {

using Clock = std::chrono::steady_clock;
using game_tests::kAccent;
using game_tests::last_lines;

// The whole round stays well inside the minute a GPU case is given: every
// wait takes what is left of this.
constexpr std::chrono::seconds kBudget{52};

// The longest the beam is held waiting for its sound to start.
constexpr std::chrono::milliseconds kBeamHold{10000};

// How long W is held at least from the pilot's first intent: a flight of
// a few hundred metres, far more than the 50 m the server must see and far
// less than the 900 m down the arena to the other team's hangars, whose
// bots would destroy the ship and put it back on its pad before the server
// reports where it went.
constexpr std::chrono::milliseconds kFlight{2000};

// The server's empty lobby (600 ticks) and countdown (480 ticks) at 60 ticks
// a second, and some margin: the round runs from then on.
constexpr double kRoundRunsAfter = 18.5;

// The busy machine of the join case: each of Game's resource jobs starts
// this late, and each upload to the device ends this late.
constexpr const char* kSlowJobMs = "400";
constexpr const char* kSlowUploadMs = "40";

// How long a press is held waiting for the server to see it before it is let
// go and pressed again.
constexpr std::chrono::milliseconds kPressTry{4000};

// Reads both processes' output for `span`.
void read_for(std::chrono::milliseconds span, std::initializer_list<qorv_testing::ChildProcess*> processes) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
    for (qorv_testing::ChildProcess* process : processes) process->collect(std::chrono::milliseconds(50));
  }
}

// The first line of `process`'s output from byte `from` on that starts with
// `prefix` and holds every one of `parts`, waited for within `deadline` while
// `also_read` is read too; empty when none came.
std::string wait_for_line(qorv_testing::ChildProcess& process, const std::string& prefix,
                          std::initializer_list<std::string> parts, std::chrono::milliseconds deadline,
                          std::initializer_list<qorv_testing::ChildProcess*> also_read = {}, std::size_t from = 0) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    for (const std::string& line : game_tests::lines_starting(process.output().substr(from), prefix)) {
      bool all = true;
      for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) return line;
    }
    if (Clock::now() >= until) return {};
    process.collect(std::chrono::milliseconds(50));
    for (qorv_testing::ChildProcess* other : also_read) other->collect(std::chrono::milliseconds(50));
  }
}

// Holds `key` until `server` prints a line starting with `prefix` holding
// every one of `parts`, letting go and pressing again after each try that
// brings none; the key stays held once the line came. Empty when none came
// within `deadline`.
std::string press_until(game_tests::ConnectedGame& game, const std::string& key, qorv_testing::ChildProcess& server,
                        const std::string& prefix, std::initializer_list<std::string> parts,
                        const game_tests::Budget& deadline) {
  while (deadline.left() > std::chrono::milliseconds(0)) {
    if (!game.keys("keydown " + key)) return {};
    const std::string line =
        wait_for_line(server, prefix, parts, std::min(kPressTry, deadline.left()), {&game.process()});
    if (!line.empty()) return line;
    (void)qorv_testing::run_command("xdotool keyup " + key);
    read_for(std::min(std::chrono::milliseconds(300), deadline.left()), {&server, &game.process()});
  }
  return {};
}

// Space held until the server starts the plasma cannon's charge for the
// ship of `player` flown by a human, then released to fire: the server's
// spawn line of its bolt, empty when none came within the budget.
std::string plasma_bolt(game_tests::ConnectedGame& game, qorv_testing::ChildProcess& server, const std::string& player,
                        const game_tests::Budget& budget) {
  const std::string pilot = " owner=" + player + " controller=human";
  const std::string charge =
      press_until(game, "space", server, "[weapon-event] phase=authority-charge-start", {pilot}, budget);
  (void)qorv_testing::run_command("xdotool keyup space");
  if (charge.empty()) return {};
  return wait_for_line(server, "[weapon-event] phase=authority-spawn", {" kind=plasma" + pilot}, budget.left(),
                       {&game.process()});
}

// The combat panel's weapon title (36, top + 103 = 343, 188 x 16) reads
// "SHIELD BEAM" in the accent colour; the plasma cannon's title is amber.
// The title's small glyphs are blends of their colour and the panel's, few
// of their pixels near the accent itself: the teal hue is counted.
bool beam_selected(const qorv_testing::RgbaImage& picture) {
  int teal = 0;
  for (unsigned y = 343; y < 359; ++y) {
    for (unsigned x = 36; x < 224; ++x) {
      const auto p = qorv_testing::probe_pixel(picture, x, y);
      teal += p[1] >= 110 && p[1] > p[0] + 50 && p[2] > p[0] + 40 ? 1 : 0;
    }
  }
  return teal >= 40;
}

TEST(GameLivePlay, APilotFliesFiresThePlasmaCannonAndHoldsTheShieldBeam) {
  const game_tests::Budget budget(kBudget);
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  game_tests::ConnectedGame game{port,
                                 {.title = "vortanis-live-play-test",
                                  .arguments = {"--player-name", "Tessaly"},
                                  .environment = {{"QORV_BEAM_AUDIO_EVIDENCE", "1"}},
                                  .mix = true}};
  qorv_testing::ChildProcess& client = game.process();
  qorv_testing::ScratchDirectory server_home;
  std::string why;
  const auto server = game_tests::serve_running_game(
      game, port, {"--players-per-team", "2", "--weapon-event-logs", "--network-pilot-metrics"}, server_home, budget, why);
  ASSERT_TRUE(server) << why;

  // The offered arena in place first, as a player waits for the loading to
  // end: until then Game holds the pilot's keys back, and on a loaded
  // machine putting the arena in place can outlast the lobby.
  const bool arena_ready =
      client.wait_for_output("[arena] admission-ready geometry=complete world=withheld\n", budget.left());

  // The lobby, the ready key, then the running round's full shield.
  const auto lobby = arena_ready ? game_tests::lobby_frame(game, *server, budget) : std::nullopt;
  const bool ready = lobby && game.ready_up();
  const auto live =
      ready ? game.frame_where(game_tests::full_shield_meter, budget.left(), {server.get()}) : std::nullopt;

  // Flying: W held for the flight; the server names the pilot's seat at its
  // first intent.
  std::string intent;
  Clock::time_point flight_start{};
  if (live) {
    intent = press_until(game, "w", *server, "[network-input] server first-pilot-intent client=", {}, budget);
    flight_start = Clock::now();
  }
  const std::string player = game_tests::field(intent, "player");

  // The plasma cannon: Space held until the charge starts, released to
  // fire; the bolt is the human-flown ship's.
  const std::string bolt = player.empty() ? std::string() : plasma_bolt(game, *server, player, budget);

  // The flight ends, then the shield beam: X until the weapon title
  // changes, then Space held until its start is heard.
  std::optional<qorv_testing::RgbaImage> beam;
  if (!bolt.empty()) {
    const auto flown = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - flight_start);
    if (flown < kFlight) read_for(std::min(kFlight - flown, budget.left()), {server.get(), &client});
  }
  (void)qorv_testing::run_command("xdotool keyup w");
  if (!bolt.empty() && game.keys("keydown x")) {
    beam = game.frame_where(beam_selected, budget.left(), {server.get()});
    (void)qorv_testing::run_command("xdotool keyup x");
  }
  std::string beam_sound;
  std::optional<qorv_testing::RgbaImage> shield;
  if (beam && game.keys("keydown space")) {
    beam_sound = wait_for_line(client, "[audio-v1] cue=beam-start ", {}, std::min(kBeamHold, budget.left()),
                               {server.get()}, client.output().size());
    shield = game.frame_where(game_tests::shield_meter, budget.left(), {server.get()});
  }
  (void)qorv_testing::run_command("xdotool keyup space");

  const qorv_testing::ExitStatus client_exit = game.stop();
  server->signal(SIGTERM);
  const qorv_testing::ExitStatus server_exit = server->wait(game_tests::kRunDeadline);
  ASSERT_TRUE(arena_ready) << client.output() << server->output();
  ASSERT_TRUE(lobby) << client.output() << client.error();
  ASSERT_TRUE(ready) << client.output() << server->output();
  ASSERT_TRUE(live) << client.output() << client.error();
  ASSERT_FALSE(player.empty()) << server->output() << "\nGame's last lines:\n" << last_lines(client.output(), 40);
  ASSERT_FALSE(bolt.empty()) << server->output() << "\nGame's last lines:\n" << last_lines(client.output(), 40);
  EXPECT_TRUE(beam) << client.output();
  EXPECT_FALSE(beam_sound.empty()) << "the beam's start is heard once it is held\n" << client.output();
  EXPECT_TRUE(shield) << "the combat panel's shield meter while the beam is held";

  // The server: the stream, and the pilot's inputs and travel at shutdown.
  EXPECT_EQ(server_exit.status, 0) << server->error();
  const std::string stream =
      wait_for_line(*server, "[network] authoritative input stream active client=", {}, std::chrono::milliseconds(0));
  ASSERT_FALSE(stream.empty()) << server->output();
  const std::string client_id = game_tests::field(stream, "client");
  EXPECT_EQ(game_tests::field(intent, "client"), client_id) << intent;
  const std::string report = wait_for_line(*server, "[network-pilot-authority-v1] phase=scene-retiring client=",
                                           {" client=" + client_id + " player=" + player + " "},
                                           std::chrono::milliseconds(0));
  ASSERT_FALSE(report.empty()) << server->output();
  EXPECT_GT(std::stoull(game_tests::field(report, "primary_inputs")), 0u) << report;
  EXPECT_GT(std::stoull(game_tests::field(report, "forward_inputs")), 0u) << report;
  EXPECT_GE(std::stoull(game_tests::field(report, "displacement_cm")), 5000u) << report;

  // Game: its first plasma launch announced once, and a clean exit on the
  // signal.
  std::size_t launches = 0;
  for (const std::string& line : game_tests::lines_starting(client.output(), "[world-presentation] arena=")) {
    launches += line.find(" event=projectile-launch kind=plasma ") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(launches, 1u) << client.output();
  EXPECT_EQ(game_tests::lines_starting(client.output(), "[runtime-exit] reason=signal signal=2 ").size(), 1u)
      << client.output();
  EXPECT_EQ(client_exit.status, 0) << client.error();

  // The mix Game wrote is not silent: a tenth of a second of sound at the
  // least.
  const game_tests::Mix mix = game_tests::read_mix(game.mix());
  ASSERT_GT(mix.rate, 0);
  EXPECT_GT(game_tests::audible(mix.channel), static_cast<std::size_t>(mix.rate / 10)) << mix.channel.size();
}

// The longest a frame's logic update or its scene bridge may take while a
// joining pilot's arena is staged.
constexpr double kLongestFrameMs = 1000.0;

// The largest value of `key` over `text`'s lines starting with `prefix`.
double largest(const std::string& text, const std::string& prefix, const std::string& key) {
  double most = 0.0;
  for (const std::string& line : game_tests::lines_starting(text, prefix)) {
    const std::string value = game_tests::field(line, key);
    if (!value.empty()) most = std::max(most, std::stod(value));
  }
  return most;
}

// A pilot joining a round that already runs, on a machine too busy to stage
// its arena in good time: every resource job of Game starts late and every
// upload to the device finishes late (the test switches). The automatic
// pilot holds the seat until one press of R takes it; then W flies and
// Space fires the human-flown ship. No frame's update or scene bridge takes
// a second while the arena fills in, the map is admitted once, and the
// server never loses the session.
TEST(GameLivePlay, AJoinIntoARunningRoundOnABusyMachineTakesTheSeatWithOneReady) {
  const game_tests::Budget budget(kBudget);
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  qorv_testing::ScratchDirectory server_home;
  const auto server = qorv_headless_testing::start_server(
      {.arguments = {"--listen", "127.0.0.1", std::to_string(port), "--players-per-team", "2", "--weapon-event-logs",
                     "--network-pilot-metrics"}},
      server_home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n", budget.left()))
      << server->output() << server->error();
  // The empty lobby and the countdown stepped through: the bots fly.
  ASSERT_TRUE(game_tests::fast_forward(
      *server, kRoundRunsAfter, std::chrono::duration_cast<std::chrono::seconds>(budget.left())))
      << server->output();

  game_tests::ConnectedGame game{port,
                                 {.title = "vortanis-busy-join-test",
                                  .arguments = {"--player-name", "Tessaly"},
                                  .environment = {{"QORV_PERF_LOG", "1"},
                                                  {"QORV_TEST_RESIDENCY_DELAY_MS", kSlowJobMs},
                                                  {"QORV_TEST_UPLOAD_DELAY_MS", kSlowUploadMs}}}};
  qorv_testing::ChildProcess& client = game.process();

  // Seated in the running round.
  const std::string connected =
      wait_for_line(client, "[network] client connected id=", {}, budget.left(), {server.get()});

  // One press of R, held until the server sees the pilot ready: the
  // automatic pilot gives the seat back.
  std::string ready;
  if (!connected.empty() && game.keys("keydown r")) {
    ready = wait_for_line(*server, "[lobby] client-", {" ready=true"}, budget.left(), {&client});
  }
  (void)qorv_testing::run_command("xdotool keyup r");

  // W flies the ship: Game no longer holds the pilot's controls back.
  std::string intent;
  if (!ready.empty()) {
    intent = press_until(game, "w", *server, "[network-input] server first-pilot-intent client=", {}, budget);
  }
  (void)qorv_testing::run_command("xdotool keyup w");
  const std::string player = game_tests::field(intent, "player");

  // Space fires the plasma cannon of the human-flown ship.
  const std::string bolt = player.empty() ? std::string() : plasma_bolt(game, *server, player, budget);

  const qorv_testing::ExitStatus client_exit = game.stop();
  server->signal(SIGTERM);
  (void)server->wait(game_tests::kRunDeadline);
  const std::string& out = client.output();
  ASSERT_FALSE(connected.empty()) << out << "\n" << server->output();
  ASSERT_FALSE(ready.empty()) << "one R takes the seat\n" << server->output() << "\nGame's last lines:\n"
                              << last_lines(out, 40);
  ASSERT_FALSE(player.empty()) << server->output() << "\nGame's last lines:\n" << last_lines(out, 40);
  ASSERT_FALSE(bolt.empty()) << server->output() << "\nGame's last lines:\n" << last_lines(out, 40);
  EXPECT_EQ(game_tests::lines_starting(server->output(), "[lobby] client-").size(), 1u)
      << "a single ready, never withdrawn\n" << server->output();

  // The frames went on while the arena was staged.
  const std::string& err = client.error();
  EXPECT_LT(largest(err, "[application-update-anomaly] ", "wallMs"), kLongestFrameMs) << last_lines(err, 40);
  EXPECT_LT(largest(err, "[application-bridge-anomaly] ", "totalWallMs"), kLongestFrameMs) << last_lines(err, 40);
  EXPECT_EQ(game_tests::lines_starting(out, "[arena] admission-ready ").size(), 1u) << out;
  EXPECT_EQ(server->output().find("[network] session timed out "), std::string::npos) << server->output();
  EXPECT_EQ(client_exit.status, 0) << client.error();
}

// A ready pressed while Game still connects, before any server answers, is
// applied once the lobby exists: the server sees the pilot ready without a
// second press, and the round starts.
TEST(GameLivePlay, AReadyPressedWhileConnectingStartsTheRound) {
  const game_tests::Budget budget(kBudget);
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  game_tests::ConnectedGame game{port, {.title = "vortanis-early-ready-test"}};
  qorv_testing::ChildProcess& client = game.process();
  ASSERT_TRUE(client.wait_for_output("[application-v1] application=qorv-game phase=running\n", budget.left()))
      << client.output() << client.error();

  // R held over a few of the slow frames while nothing answers, then let go.
  ASSERT_TRUE(game.keys("keydown r"));
  read_for(std::chrono::milliseconds(1500), {&client});
  (void)qorv_testing::run_command("xdotool keyup r");
  ASSERT_EQ(client.output().find("[network] client connected id="), std::string::npos) << client.output();

  qorv_testing::ScratchDirectory server_home;
  const auto server = qorv_headless_testing::start_server(
      {.arguments = {"--listen", "127.0.0.1", std::to_string(port), "--players-per-team", "1"}}, server_home);
  const std::string ready = wait_for_line(*server, "[lobby] client-", {" ready=true"}, budget.left(), {&client});
  const auto live = ready.empty() ? std::nullopt
                                  : game.frame_where(game_tests::full_shield_meter, budget.left(), {server.get()});

  const qorv_testing::ExitStatus client_exit = game.stop();
  server->signal(SIGTERM);
  (void)server->wait(game_tests::kRunDeadline);
  ASSERT_FALSE(ready.empty()) << server->output() << "\nGame's last lines:\n" << last_lines(client.output(), 40);
  EXPECT_TRUE(live) << "the round runs\n" << last_lines(client.output(), 40);
  EXPECT_EQ(game_tests::lines_starting(server->output(), "[lobby] client-").size(), 1u) << server->output();
  EXPECT_EQ(client_exit.status, 0) << client.error();
}

}  // namespace

}  // namespace game_live_play_test
