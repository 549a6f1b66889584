// Game's network observers against the real Skelvarn on loopback: the server
// listens with one seat a team (a bot flies the other) and its ramming or
// beam harness selected; Game joins it (--connect) at 320 x 180, low tier,
// paced at 60 frames a second, with the same scenario selected, and R is held
// (xdotool) until the round starts. The harness stages the encounter; Game's
// observer watches what the network delivers of it and passes, and so does
// the server's harness. In the beam case Game's scripted pilot waits for the
// run's start file, written once the server has staged the ships.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"
#include "server_process.h"

namespace game_network_observers_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kStartId = "0123456789abcdef0123456789abcdef";

// One case's whole run stays inside the minute a GPU case is given (about
// 20 to 30 s on the software device).
constexpr std::chrono::seconds kBudget{55};

// The lines of `text` that start with `prefix`, one a line.
std::string lines_of(const std::string& text, const std::string& prefix) {
  std::string out;
  for (const std::string& line : game_tests::lines_starting(text, prefix)) out += line + "\n";
  return out;
}

// Skelvarn with a harness and Game joining it, both read while either is
// waited for.
class ObservedRun {
 public:
  ObservedRun(const std::string& title, const std::string& variable, const std::string& scenario,
              game_tests::Environment game_environment)
      : title_(title) {
    const std::uint16_t port = qorv_testing::LoopbackSocket().port();
    server_ = qorv_headless_testing::start_server(
        {.arguments = {"--listen", "127.0.0.1", std::to_string(port), "--players-per-team", "1"},
         .environment = {{variable, scenario}}},
        server_home_);
    game_tests::Environment environment{{"HOME", game_home_.path().string()},
                                        {"QORV_RENDER_QUALITY", "low"},
                                        {"QORV_TARGET_FRAME_HZ", "60"},
                                        {"QORV_MAX_FRAMES", "6000"},
                                        {"QORV_WINDOW_TITLE", title_},
                                        {variable, scenario}};
    for (auto& entry : game_environment) environment.push_back(std::move(entry));
    game_ = std::make_unique<qorv_testing::ChildProcess>(game_tests::game_process(
        {(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--connect", "127.0.0.1", std::to_string(port),
         "--window-width", "320", "--window-height", "180", "--windowed"},
        QORV_BUILD_DIR, environment));
  }
  qorv_testing::ChildProcess& server() { return *server_; }
  qorv_testing::ChildProcess& game() { return *game_; }

  // Reads both until `process` has written `text` (false when the budget
  // ran out or either ended with an error code first).
  bool wait_for(qorv_testing::ChildProcess& process, std::string_view text) {
    while (budget_.left() > 0ms) {
      if (process.output().find(text) != std::string::npos) return true;
      if (failed()) return false;
      server_->collect(20ms);
      game_->collect(50ms);
    }
    return false;
  }

  // Readies Game's player with R and waits until the server has staged
  // the encounter ("authority-armed"). R toggles the ready, so it is
  // pressed only while the server's lobby shows the player not ready: held
  // until the server sees the ready (the frames are slow on the software
  // device, and a press between two of them is never seen), then let go.
  bool ready_until_armed(std::string_view armed) {
    while (budget_.left() > 0ms) {
      if (server_->output().find(armed) != std::string::npos) return true;
      if (failed()) return false;
      if (server_ready()) {
        server_->collect(20ms);
        game_->collect(50ms);
        continue;
      }
      (void)qorv_testing::run_command("timeout 5 xdotool search --sync --name '" + title_ +
                                      "' windowfocus --sync keydown r");
      for (int i = 0; i < 20 && !server_ready() && server_->output().find(armed) == std::string::npos; ++i) {
        server_->collect(20ms);
        game_->collect(50ms);
      }
      (void)qorv_testing::run_command("timeout 5 xdotool keyup r");
    }
    return false;
  }

  // Both end cleanly: the server on "quit", Game on SIGINT.
  void stop() {
    server_->write("quit\n");
    EXPECT_EQ(server_->wait(20s).status, 0) << server_->error();
    game_->signal(SIGINT);
    EXPECT_EQ(game_->wait(20s).status, 0) << game_tests::last_lines(game_->error(), 20);
  }

  std::string why() const {
    return "server:\n" + game_tests::last_lines(server_->output() + server_->error(), 20) + "\ngame:\n" +
           game_tests::last_lines(game_->output(), 20) + game_tests::last_lines(game_->error(), 20);
  }

 private:
  // The server's latest lobby line for Game's player says it is ready.
  bool server_ready() const {
    constexpr std::string_view kReady = "[lobby] client-1 ready=";
    const std::string& out = server_->output();
    const auto at = out.rfind(kReady);
    return at != std::string::npos && out.compare(at + kReady.size(), 5, "true\n") == 0;
  }

  bool failed() const {
    return game_->error().find("[product-error]") != std::string::npos ||
           server_->error().find("[product-error]") != std::string::npos;
  }

  game_tests::Budget budget_{kBudget};
  std::string title_;
  qorv_testing::ScratchDirectory server_home_;
  qorv_testing::ScratchDirectory game_home_;
  std::unique_ptr<qorv_testing::ChildProcess> server_;
  std::unique_ptr<qorv_testing::ChildProcess> game_;
};

// The source and target of the harness's "authority-armed" line.
std::string armed_pair(const std::string& lines, const std::string& category) {
  std::smatch armed;
  if (!std::regex_search(lines, armed,
                         std::regex("\\[" + category + "\\] authority-armed arena=rift-crucible (source=[0-9]+ "
                                    "target=[0-9]+) "))) {
    return {};
  }
  return armed[1].str();
}

// The server rams Game's ship into the bot's; Game sees both shields drop,
// one presented impact and one collision report, and the ships come to rest.
TEST(GameNetworkObservers, TheRammingObserverPassesBesideTheServersHarness) {
  ObservedRun run("vortanis-network-ramming-test", "QORV_NETWORK_RAMMING_SCENARIO", "ram-reconciliation-v1", {});
  ASSERT_TRUE(run.ready_until_armed("[network-ramming] authority-armed ")) << run.why();
  ASSERT_TRUE(run.wait_for(run.game(), "[network-ramming] observer-passed ")) << run.why();
  ASSERT_TRUE(run.wait_for(run.server(), "[network-ramming] authority-passed ")) << run.why();
  run.game().collect(50ms);

  const std::string server = lines_of(run.server().output(), "[network-ramming]");
  const std::string pair = armed_pair(server, "network-ramming");
  ASSERT_FALSE(pair.empty()) << server;
  EXPECT_TRUE(std::regex_search(server, std::regex("\\[network-ramming\\] authority-passed fixedTicks=[0-9]+ "
                                                   "damageEvents=1 duplicateImpulse=false duplicateDamage=false\n")))
      << server;
  const std::string game = lines_of(run.game().output(), "[network-ramming]");
  EXPECT_TRUE(std::regex_match(
      game, std::regex("\\[network-ramming\\] observer-armed arena=rift-crucible " + pair + " baselineShield=100\n"
                       "\\[network-ramming\\] observer-final " + pair + " [^\n]* presentationEvents=1 "
                       "collisionFeedbackEvents=1 stableTicks=30\n"
                       "\\[network-ramming\\] observer-passed fixedTicks=[0-9]+ healthConverged=true "
                       "presentationEvents=1 collisionFeedbackEvents=1 converged=true\n")))
      << game;
  EXPECT_EQ(run.game().error().find("observer-failed"), std::string::npos) << run.game().error();
  run.stop();
}

// The server stages Game's ship behind the bot's; once the start file is
// written Game's scripted pilot holds the shield beam on it and lets go, and
// Game sees the beam come up on the target, presented, end, and both the
// energy and the shield drop.
TEST(GameNetworkObservers, TheBeamObserverFollowsThePilotsBeamBesideTheServersHarness) {
  qorv_testing::ScratchDirectory files;
  const fs::path start_file = files.path() / "pilot-start";
  ObservedRun run("vortanis-network-beam-test", "QORV_NETWORK_BEAM_SCENARIO", "owner-contact-v1",
                  {{"QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY", "network-beam-contact"},
                   {"QORV_HEADLESS_SCRIPTED_PILOT_START_ID", std::string(kStartId)},
                   {"QORV_HEADLESS_SCRIPTED_PILOT_START_FILE", start_file.string()}});
  ASSERT_TRUE(run.ready_until_armed("[network-beam] authority-armed ")) << run.why();
  // The start signal as a runner hands it over: a whole file renamed into
  // place, so that no read sees half of it.
  {
    std::ofstream(start_file.string() + ".partial") << "qorv-network-pilot-start-v1:" << kStartId << "\n";
  }
  fs::rename(start_file.string() + ".partial", start_file);
  ASSERT_TRUE(run.wait_for(run.game(), "[network-beam] observer-passed ")) << run.why();
  ASSERT_TRUE(run.wait_for(run.server(), "[network-beam] authority-passed ")) << run.why();
  run.game().collect(50ms);

  const std::string server = lines_of(run.server().output(), "[network-beam]");
  const std::string pair = armed_pair(server, "network-beam");
  ASSERT_FALSE(pair.empty()) << server;
  EXPECT_TRUE(std::regex_search(server, std::regex("\\[network-beam\\] authority-passed fixedTicks=[0-9]+ "
                                                   "ownerInput=true contact=true paidDamage=true released=true\n")))
      << server;
  const std::string game = lines_of(run.game().output(), "[network-beam]");
  const std::string number = "[0-9.]+";
  EXPECT_TRUE(std::regex_match(
      game, std::regex("\\[network-beam\\] observer-armed arena=rift-crucible " + pair + " energy=" + number +
                       " shield=" + number + "\n"
                       "\\[network-beam\\] observer-active " + pair + " energy=" + number + " shield=" + number +
                       " burst=[0-9]+ visibleBeams=1 width=1 length=" + number + "\n"
                       "\\[network-beam\\] observer-final " + pair + " minimumEnergy=" + number +
                       " minimumShield=" + number + " activeTicks=[0-9]+ visibleBeams=0 stableTicks=24\n"
                       "\\[network-beam\\] observer-passed fixedTicks=[0-9]+ ownerState=true shaft=true "
                       "contact=true audioState=true converged=true\n")))
      << game;
  EXPECT_EQ(run.game().error().find("observer-failed"), std::string::npos) << run.game().error();
  run.stop();
}

}  // namespace
}  // namespace game_network_observers_test
