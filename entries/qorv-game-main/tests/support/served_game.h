#pragma once
// How the live-view tests begin: Game connecting to a free loopback port
// starts first, then Skelvarn --listen on that port, and the lobby shows.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connected_game.h"
#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "server_process.h"

namespace game_tests {

// Once `game` runs, Skelvarn --listen on 127.0.0.1:`port` with `arguments`
// after the port, ready for clients; none when either did not get there
// within the budget, with what both wrote in `why`.
inline std::unique_ptr<qorv_testing::ChildProcess> serve_running_game(ConnectedGame& game, std::uint16_t port,
                                                                      const std::vector<std::string>& arguments,
                                                                      const qorv_testing::ScratchDirectory& home,
                                                                      const Budget& budget, std::string& why) {
  qorv_testing::ChildProcess& client = game.process();
  if (!client.wait_for_output("[application-v1] application=qorv-game phase=running\n", budget.left())) {
    why = client.output() + client.error();
    return nullptr;
  }
  std::vector<std::string> listen = {"--listen", "127.0.0.1", std::to_string(port)};
  listen.insert(listen.end(), arguments.begin(), arguments.end());
  auto server = qorv_headless_testing::start_server({.arguments = listen}, home);
  if (!server->wait_for_output("[headless] ready. type 'help' for commands.\n", budget.left())) {
    why = server->output() + server->error();
    return nullptr;
  }
  return server;
}

// The first frame of the lobby with its ready bar (not yet ready), within the
// budget; meanwhile the server's output is collected too.
inline std::optional<qorv_testing::RgbaImage> lobby_frame(ConnectedGame& game, qorv_testing::ChildProcess& server,
                                                          const Budget& budget) {
  return game.frame_where([](const qorv_testing::RgbaImage& p) { return ready_bar(p, kAccent); }, budget.left(),
                          {&server});
}

// The prefix of Game's motion diagnostic lines.
inline const std::string kMotionLine = "[motion-diagnostic] schema=qorv-motion-diagnostic-v1 ";

// The lines of `process`'s output from byte `from` on that start with
// `prefix`.
inline std::vector<std::string> lines_from(const qorv_testing::ChildProcess& process, const std::string& prefix,
                                           std::size_t from) {
  return lines_starting(process.output().substr(from), prefix);
}

// Collects Game's and the server's output until `done` holds or `deadline`
// passes; whether it held.
template <typename Done>
bool read_until(qorv_testing::ChildProcess& game, qorv_testing::ChildProcess& server, Done done,
                std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    game.collect(std::chrono::milliseconds(50));
    server.collect(std::chrono::milliseconds(20));
  }
  return true;
}

// How many presses of V take the view named `scene` to the cockpit.
inline int presses_to_cockpit(const std::string& scene) {
  if (scene == "close-chase") return 2;
  if (scene == "tactical") return 1;
  if (scene == "cockpit") return 0;
  return 3;  // chase, and the views the cycle takes back to chase
}

struct CockpitCycle {
  int presses = 0;
  bool cockpit = false;
};

// V three times from the chase view, pressed again when a motion line shows
// the cycle fell short of the cockpit (a press the window lost), at most nine
// presses. Each press is held 400 ms and left 300 ms: it spans several
// frames, so a slow frame never loses it, and is seen once.
inline CockpitCycle cycle_into_cockpit(ConnectedGame& game, qorv_testing::ChildProcess& server,
                                       const Budget& budget) {
  qorv_testing::ChildProcess& client = game.process();
  CockpitCycle cycle;
  int owed = 3;
  while (!cycle.cockpit && cycle.presses < 9 && budget.left() > std::chrono::milliseconds(0)) {
    for (; owed > 0; --owed, ++cycle.presses) {
      if (!game.keys("keydown v")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      (void)qorv_testing::run_command("xdotool keyup v");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // A slow frame may take a press from the window's queue only after the
    // key is up: a second's frames first, so a line logged before the last
    // press was seen never asks for one press too many. Motion lines come
    // every 120 frames at the latest: the newest after that tells where the
    // cycle stands.
    (void)read_until(client, server, [] { return false; }, std::chrono::milliseconds(1000));
    const std::size_t after_presses = client.output().size();
    std::string scene;
    (void)read_until(
        client, server,
        [&] {
          const auto lines = lines_from(client, kMotionLine, after_presses);
          if (lines.empty()) return false;
          scene = field(lines.back(), "scene");
          return true;
        },
        std::min<std::chrono::milliseconds>(std::chrono::seconds(12), budget.left()));
    cycle.cockpit = scene == "cockpit";
    owed = cycle.cockpit || scene.empty() ? 0 : presses_to_cockpit(scene);
    if (scene.empty()) break;
  }
  return cycle;
}

}  // namespace game_tests
