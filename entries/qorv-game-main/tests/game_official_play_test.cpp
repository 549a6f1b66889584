// Official quick play from Game's title, driven as a player would (keys sent
// with xdotool): community-stand-in plays the community service for a copy
// of the invited-alpha example whose server is not started yet, and Game
// (on Mesa's software device, low tier, 640 x 360, frames capped at 30 a
// second and exported) names it in QORV_COMMUNITY_URL. OFFICIAL SERVERS
// reads the directory; the link code, typed in lower case with a W and an S
// (flight keys anywhere else), links the device; Quick Play makes a party
// and places it. Nobody answers at the placed endpoint, so the secure
// bootstrap times out after four hellos and the recovery offers its three
// actions: "Copy connection details" logs the diagnostics line and puts it
// on the X clipboard. Then the real Skelvarn starts on that configuration
// with quick-play rotation acceptance (automatic ready, 60 running ticks a
// round) and "Try again" joins it: the seat is admitted, Game readies
// itself with no key pressed, the round runs and its battle result lands in
// the outbox naming the linked player.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "community_server_process.h"
#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"
#include "title_game.h"

namespace game_official_play_test {
namespace {

namespace fs = std::filesystem;
using game_tests::last_lines;
using qorv_testing::ChildProcess;
using namespace std::chrono_literals;

// The whole check, Game's start to the result in the outbox: every wait
// takes what is left of this. The bootstrap alone is spent after 15 s and
// the official lobby takes 11 s from everyone ready to the running round;
// on a quiet machine the whole takes about 35 s, on a busy one some 45 s.
// The stops after it keep the case inside its minute.
constexpr std::chrono::seconds kBudget{48};
// Game's exit on SIGINT may take what the steps left of the budget and this
// more: leaving a live match on a loaded machine can be slow. The stand-in
// and the server are given this alone.
constexpr std::chrono::seconds kStopDeadline{8};
const std::string kTitle = "vortanis-official-play-test";

// The server's join-ticket key as it reads it (the variable's text), and the
// same bytes in hexadecimal ('k' is 0x6b) for the stand-in, which mints the
// tickets the server must admit.
const std::string kKeyVariable = "VORTANIS_JOIN_TICKET_KEY";
const std::string kKeyText(40, 'k');

// The one device code the stand-in links, the operator it names and the
// player's handle.
const std::string kLinkCode = "SW4RPN7K";
const std::string kOperator = "operator-wren";
const std::string kHandle = "Wren_Pilot";

const std::string kDirectoryPath =
    "/api/v1/servers?protocolVersion=19&buildId=qorv-alpha-0.1.7-p18&rulesetId=power-grid-v1&requiredSlots=1";

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The pending battle results of `directory`.
std::vector<fs::path> pending_results(const fs::path& directory) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    if (entry.path().extension() == ".pending") files.push_back(entry.path());
  }
  return files;
}

class GameOfficialPlay : public qorv_community_testing::CommunityServer {
 protected:
  void SetUp() override {
    config_ = shipped_copy({{"\"outboxPath\": \"/var/lib/vortanis/battle-results\"",
                             "\"outboxPath\": \"" + outbox_.string() + "\""}},
                           "invited-alpha.json", qorv_community_testing::kInvitedConfiguration);
  }

  // community-stand-in for the configuration, sending clients to this
  // test's port, with the one link code; keeps its origin.
  void start_stand_in() {
    std::string key_hex;
    for (std::size_t i = 0; i < kKeyText.size(); ++i) key_hex += "6b";
    stand_in_ = qorv_community_testing::start_stand_in(config_, port_, key_hex,
                                                       {"--link", kLinkCode + ":" + kOperator + ":" + kHandle});
    origin_ = qorv_community_testing::stand_in_origin(*stand_in_);
    ASSERT_FALSE(origin_.empty()) << stand_in_->output() << stand_in_->error();
  }

  // Game at its title (the packaged default arena), its frames exported and
  // capped at 30 a second, the stand-in's origin as its community service.
  void start_game() {
    game_tests::Environment extra = {{"QORV_COMMUNITY_URL", origin_}, {"QORV_TARGET_FRAME_HZ", "30"}};
    for (auto& [name, value] : qorv_testing::frame_export_environment(game_home_.path() / "frame.bmp", status_)) {
      extra.emplace_back(name, value.value_or(""));
    }
    game_ = std::make_unique<ChildProcess>(game_tests::title_game(
        (fs::canonical(QORV_BIN_DIR) / "Game").string(), game_home_.path(), kTitle, extra));
  }

  // Skelvarn --config on the configuration, the key in its variable, with
  // quick-play rotation acceptance.
  void start_server() {
    server_ = start({"--config", config_, "--quick-play-rotation-acceptance"},
                    {{kKeyVariable, kKeyText}, {kKeyVariable + "_FILE", std::nullopt}});
  }

  // The processes other than Game that are running: their output is
  // collected while Game is waited on, so that none blocks on a full pipe.
  std::vector<ChildProcess*> others() {
    std::vector<ChildProcess*> running;
    for (ChildProcess* child : {stand_in_.get(), server_.get()}) {
      if (child != nullptr) running.push_back(child);
    }
    return running;
  }

  // Collects every process until `done` holds or the budget is spent;
  // whether it held.
  bool eventually(const std::function<bool()>& done) {
    while (!done()) {
      if (budget_.left() <= 0ms) return false;
      game_->collect(20ms);
      for (ChildProcess* child : others()) child->collect(5ms);
    }
    return true;
  }

  // Whether `child`'s output holds `text` within the budget.
  bool writes(ChildProcess& child, const std::string& text) {
    return eventually([&] { return child.output().contains(text); });
  }

  // The first line of `child`'s output from byte `from` on that starts with
  // `prefix`, waited for within the budget; empty when none came.
  std::string line_of(ChildProcess& child, const std::string& prefix, std::size_t from = 0) {
    std::string found;
    (void)eventually([&] {
      const std::string& out = child.output();
      const auto lines = game_tests::lines_starting(out.substr(std::min(from, out.size())), prefix);
      if (!lines.empty()) found = lines.front();
      return !found.empty();
    });
    return found;
  }

  // The stand-in's request lines from the `from`th on, once there are
  // `count` of them; fewer when the budget ran out first.
  std::vector<std::string> requests(std::size_t from, std::size_t count) {
    const auto all = [&] { return game_tests::lines_starting(stand_in_->output(), "request "); };
    (void)eventually([&] { return all().size() >= from + count; });
    auto lines = all();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())));
    return lines;
  }

  // Taps `key` (an xdotool key name) in Game's window: one frame sees it.
  bool tap(const std::string& key) {
    if (!server_) return game_tests::tap(*game_, kTitle, status_, key, budget_, {stand_in_.get()});
    return game_tests::tap(*game_, kTitle, status_, key, budget_, {stand_in_.get(), server_.get()});
  }

  // Shift+Tab `times`: Shift held over the taps of Tab, as a player holds
  // it (a Shift pressed and let go inside one frame may not be seen
  // holding).
  bool back_tab(int times) {
    bool pressed = game_tests::window_keys(kTitle, "keydown shift");
    for (int i = 0; pressed && i < times; ++i) pressed = tap("Tab");
    return game_tests::window_keys(kTitle, "keyup shift") && pressed;
  }

  bool tap_all(std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
      if (!tap(key)) return false;
    }
    return true;
  }

  // Where the run stopped, with what each process last wrote.
  std::string stopped(const std::string& step) const {
    std::string why = "stopped at: " + step + "\nGame's last lines:\n" + last_lines(game_->output(), 40) +
                      "Game's errors:\n" + last_lines(game_->error(), 20) + "stand-in:\n" +
                      last_lines(stand_in_->output(), 20) + last_lines(stand_in_->error(), 5);
    if (server_) {
      why += "server's last lines:\n" + last_lines(server_->output(), 30) + last_lines(server_->error(), 10);
    }
    return why;
  }

  const game_tests::Budget budget_{kBudget};
  std::string config_;
  std::string origin_;
  fs::path outbox_ = home_.path() / "results";
  qorv_testing::ScratchDirectory game_home_;
  fs::path status_ = game_home_.path() / "capture.txt";
  std::unique_ptr<ChildProcess> stand_in_;
  std::unique_ptr<ChildProcess> game_;
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(GameOfficialPlay, QuickPlayFailsWithNoServerThenTryAgainJoinsItsRoundIntoTheOutbox) {
  ASSERT_NO_FATAL_FAILURE(start_stand_in());
  start_game();
  ChildProcess& game = *game_;

  // What the steps read, checked once the programs have stopped.
  std::string recovery, failed, copied, accepted, admitted, heartbeat, ready, round, confirmed;
  std::optional<qorv_testing::CapturedOutcome> clipboard;
  std::size_t retried = 0;  // Game's output before "Try again"

  struct Step {
    std::string name;
    std::function<bool()> reached;
  };
  const std::vector<Step> steps = {
      {"the title", [&] { return writes(game, "[title-residency] state=ready\n"); }},
      // OFFICIAL SERVERS, the title's fifth row: the directory is read and
      // Game takes its answer.
      {"OFFICIAL SERVERS", [&] { return tap_all({"Down", "Down", "Down", "Down", "Return"}); }},
      {"the directory read", [&] { return requests(0, 1).size() == 1; }},
      {"the directory taken",
       [&] { return !line_of(game, "[community-lobby] directory current compatible=1 requiredSlots=1").empty(); }},
      // The code field has the focus: the code typed, and Return links.
      {"the typed link code",
       [&] { return game_tests::window_keys(kTitle, "type " + lower(kLinkCode)) && tap("Return"); }},
      {"the link's requests", [&] { return requests(1, 3).size() == 3; }},
      // Linking took the field away while its requests ran, so the focus
      // fell to Back; Tab wraps to Quick Play.
      {"Quick Play", [&] { return tap_all({"Tab", "Return"}); }},
      {"the party placed", [&] { return requests(4, 2).size() == 2; }},
      // Nobody answers at the endpoint: four hellos, then the bootstrap is
      // spent and the recovery shows.
      {"the bootstrap timing out",
       [&] { return !(recovery = line_of(game, "[network-recovery] state=failed ")).empty(); }},
      {"the quick-play failure", [&] { return !(failed = line_of(game, "[quick-play] failed ")).empty(); }},
      {"the recovery screen", [&] { return !line_of(game, "[quick-play-recovery] terminal-ui ").empty(); }},
      // The focus starts on "Try again": Tab, Tab, Return copies the
      // connection details. The server starts meanwhile.
      {"Copy connection details",
       [&] {
         start_server();
         return tap_all({"Tab", "Tab", "Return"});
       }},
      {"the copied diagnostics",
       [&] {
         copied = line_of(game, "[quick-play-diagnostics] ");
         clipboard = qorv_testing::run_captured("timeout 5 xclip -selection clipboard -o");
         return !copied.empty();
       }},
      // Once the server is ready, Shift+Tab twice back to "Try again", and
      // Return places the party again and joins.
      {"the server", [&] { return writes(*server_, qorv_community_testing::kReady); }},
      {"Try again",
       [&] {
         retried = game.output().size();
         return back_tab(2) && tap("Return");
       }},
      {"the handshake",
       [&] { return !(accepted = line_of(*server_, "[network] handshake accepted client=client-1 ")).empty(); }},
      {"the map admitted",
       [&] { return !(admitted = line_of(*server_, "[network] map admitted client=client-1 ")).empty(); }},
      {"the first heartbeat",
       [&] { return !(heartbeat = line_of(game, "[network-liveness] client first-heartbeat ", retried)).empty(); }},
      {"the automatic ready",
       [&] { return !(ready = line_of(game, "[quick-play] automatic ready submitted ", retried)).empty(); }},
      {"the round", [&] { return !(round = line_of(*server_, "[battle-result] round-started ")).empty(); }},
      {"the control confirmed",
       [&] { return !(confirmed = line_of(game, "[quick-play] authoritative control confirmed ", retried)).empty(); }},
      // The round ends after its 60 running ticks and its result is
      // written.
      {"the battle result", [&] { return eventually([&] { return !pending_results(outbox_).empty(); }); }},
  };
  // The first step that did not get there, and when each one before it
  // did (seconds from the start).
  std::string stopped_at;
  std::string timeline;
  const auto start = std::chrono::steady_clock::now();
  for (const Step& step : steps) {
    if (!step.reached()) {
      stopped_at = step.name;
      break;
    }
    const std::chrono::duration<double> at = std::chrono::steady_clock::now() - start;
    timeline += "  " + step.name + " at " + std::to_string(at.count()) + " s\n";
  }

  game.signal(SIGINT);
  const qorv_testing::ExitStatus game_exit = game.wait(budget_.left() + kStopDeadline);
  const std::vector<std::string> requests_seen = game_tests::lines_starting(stand_in_->output(), "request ");
  stand_in_->signal(SIGTERM);
  (void)stand_in_->wait(kStopDeadline);
  if (server_) {
    server_->signal(SIGTERM);
    (void)server_->wait(kStopDeadline);
  }
  ASSERT_EQ(stopped_at, "") << timeline << stopped(stopped_at);

  // The service saw the directory read (no bearer), then the link, the
  // party and the directory again, then quick play's party and placement.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"GET", kDirectoryPath},        {"POST", "/api/v1/device-sessions"}, {"GET", "/api/v1/party"},
      {"GET", kDirectoryPath},        {"POST", "/api/v1/party"},           {"POST", "/api/v1/party/placement"}};
  ASSERT_GE(requests_seen.size(), expected.size()) << stand_in_->output();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(game_tests::field(requests_seen[i], "method"), expected[i].first) << requests_seen[i];
    EXPECT_EQ(game_tests::field(requests_seen[i], "path"), expected[i].second) << requests_seen[i];
    EXPECT_EQ(game_tests::field(requests_seen[i], "auth"), i < 2 || i == 3 ? "none" : "ok") << requests_seen[i];
    EXPECT_EQ(game_tests::field(requests_seen[i], "status"), "200") << requests_seen[i];
  }
  // The code went out upper-cased, whatever case it was typed in.
  EXPECT_TRUE(requests_seen[1].contains("body={\"code\":\"" + kLinkCode + "\",")) << requests_seen[1];

  // The spent bootstrap: one failure, its diagnostics line, and the
  // recovery's actions.
  EXPECT_TRUE(std::regex_match(recovery, std::regex("\\[network-recovery\\] state=failed phase=secure-bootstrap "
                                                    "code=secure-bootstrap-timeout attempts=4 .*")))
      << recovery;
  EXPECT_TRUE(std::regex_match(failed, std::regex("\\[quick-play\\] failed code=secure-bootstrap-timeout "
                                                  "QORV-QP-v1 attempt=\\d+ stage=failed code=secure-bootstrap-timeout "
                                                  "last=secure-connection retries=4 tx=4 rx=0 elapsedMs=\\d+ "
                                                  "silenceMs=0 ack=pending")))
      << failed;
  const std::string& out = game.output();
  EXPECT_EQ(game_tests::lines_starting(out, "[quick-play] failed ").size(), 1u) << out;
  EXPECT_EQ(game_tests::lines_starting(out, "[quick-play] terminal outcome=return-to-retry").size(), 1u) << out;
  EXPECT_TRUE(out.contains("[quick-play-recovery] terminal-ui code=secure-bootstrap-timeout "
                           "actions=retry-quick-play,return-to-server-list,copy-diagnostics\n"))
      << out;

  // The copied details: the failure's diagnostics line, logged and on the
  // clipboard as it is.
  const std::size_t diagnostics_at = failed.find(" QORV-QP-v1 ");
  ASSERT_NE(diagnostics_at, std::string::npos) << failed;
  const std::string diagnostics = failed.substr(diagnostics_at + 1);
  EXPECT_EQ(copied, "[quick-play-diagnostics] " + diagnostics);
  ASSERT_TRUE(clipboard.has_value());
  EXPECT_EQ(clipboard->status, 0) << clipboard->err;
  EXPECT_EQ(clipboard->out, diagnostics);

  // The join: the ticket's player, its seat with the map admitted, and the
  // automatic ready and its confirmation for the same seat.
  EXPECT_TRUE(accepted.starts_with("[network] handshake accepted client=client-1 displayName=" + kHandle + " "))
      << accepted;
  EXPECT_TRUE(admitted.starts_with("[network] map admitted client=client-1 arena=rift-crucible ")) << admitted;
  std::smatch seat;
  ASSERT_TRUE(std::regex_match(heartbeat, seat,
                               std::regex("\\[network-liveness\\] client first-heartbeat client=client-1 "
                                          "player=(\\d+) generation=1 mapAdmitted=true")))
      << heartbeat;
  const std::string player = seat[1];
  std::smatch submitted;
  ASSERT_TRUE(std::regex_match(ready, submitted,
                               std::regex("\\[quick-play\\] automatic ready submitted generation=(\\d+) player=" +
                                          player + " phase=\\S+")))
      << ready;
  EXPECT_TRUE(std::regex_match(confirmed, std::regex("\\[quick-play\\] authoritative control confirmed generation=" +
                                                     submitted[1].str() + " player=" + player + " ack=\\d+")))
      << confirmed;
  EXPECT_TRUE(std::regex_match(round, std::regex("\\[battle-result\\] round-started match=match-[0-9a-f]{48} "
                                                 "arena=rift-crucible")))
      << round;

  // One result, naming the linked player with the handle upper-cased.
  const auto results = pending_results(outbox_);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(std::regex_match(results[0].filename().string(), std::regex("result-[0-9a-f]{48}\\.pending")))
      << results[0];
  const std::string document = qorv_testing::read_text(results[0]);
  EXPECT_TRUE(document.contains("\"operatorId\":\"" + kOperator + "\"")) << document;
  EXPECT_TRUE(document.contains("\"operatorHandle\":\"" + upper(kHandle) + "\"")) << document;

  // Game ends on the signal, cleanly.
  EXPECT_EQ(game_tests::lines_starting(out, "[runtime-exit] reason=signal").size(), 1u) << last_lines(out, 20);
  EXPECT_EQ(game_exit.status, 0) << game.error();
  EXPECT_TRUE(game_tests::lines_starting(game.error(), "[application-error] ").empty()) << game.error();
}

}  // namespace
}  // namespace game_official_play_test
