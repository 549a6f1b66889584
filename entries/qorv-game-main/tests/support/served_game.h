#pragma once
// How the live-view tests begin: Game connecting to a free loopback port
// starts first, then Skelvarn --listen on that port, and the lobby shows.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

}  // namespace game_tests
