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
// A key held while Game still holds the pilot's controls back (the arena is
// being staged for the admitted map, which on a loaded machine can last past
// the deployment) must be let go before it flies: the test then lets go and
// presses again, as a player would.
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
  std::string bolt;
  if (!player.empty()) {
    const std::string pilot = " owner=" + player + " controller=human";
    const std::string charge =
        press_until(game, "space", *server, "[weapon-event] phase=authority-charge-start", {pilot}, budget);
    (void)qorv_testing::run_command("xdotool keyup space");
    if (!charge.empty()) {
      bolt = wait_for_line(*server, "[weapon-event] phase=authority-spawn", {" kind=plasma" + pilot}, budget.left(),
                           {&client});
    }
  }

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

}  // namespace

}  // namespace game_live_play_test
