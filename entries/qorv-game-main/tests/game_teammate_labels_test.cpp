// The teammate labels end to end: the real Skelvarn runs the invited-alpha
// example's official lane with its teammate-label harness, Game joins it in
// the official candidate mode holding a ticket-mint ticket, and the
// official headless client holds a ticket of the same party (size 2), so
// both share a team. Game (on the software device, low tier, 320 x 240, the
// smallest canvas the labels are placed on) readies itself once in the
// lobby, its match interface reports its teammate labels once the live view
// runs, and the server flies the two into its formation.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "game_runs.h"
#include "official_client_launch.h"
#include "qorv_testing/process.h"

namespace game_teammate_labels_test {
namespace {

namespace fs = std::filesystem;
using namespace official_probe_testing;
using namespace std::chrono_literals;
using qorv_testing::ChildProcess;

// Game's start-up, the lobby's count-down and the formation's staging take
// about 15 s; the budget ends before the runner's 60 s limit, so a stall
// reports where it stopped.
constexpr std::chrono::seconds kBudget{50};
const std::string kParty = "--placement placement-labels --party party-labels --party-size 2";

class GameTeammateLabels : public OfficialClientProbe {
 protected:
  void start_lane() {
    const std::string config = shipped_copy({{"\"outboxPath\": \"/var/lib/vortanis/battle-results\"",
                                              "\"outboxPath\": \"" + (home_.path() / "results").string() + "\""}},
                                            "invited-alpha.json", kInvitedConfiguration);
    server_ = start({"--config", config, "--teammate-label-acceptance"},
                    {{std::string(kKeyVariable), kKeyText}, {std::string(kKeyVariable) + "_FILE", std::nullopt}});
    ASSERT_NO_FATAL_FAILURE(await_lane());
  }

  // Game in the official candidate mode with `ticket`, the labels' switch
  // on.
  void start_game(const Ticket& ticket) {
    const game_tests::Environment environment = {{"HOME", game_home_.path().string()},
                                                 {"QORV_RENDER_QUALITY", "low"},
                                                 {"QORV_MAX_FRAMES", "3600"},
                                                 {"QORV_TARGET_FRAME_HZ", "60"},
                                                 {"TESSIVAR_CANDIDATE", "1"},
                                                 {"QORV_NETWORK_MODE", "official-client-candidate"},
                                                 {"QORV_OFFICIAL_JOIN_ACCEPTANCE", "1"},
                                                 {"QORV_TEAMMATE_LABEL_ACCEPTANCE", "1"},
                                                 {"QORV_NETWORK_HOST", "127.0.0.1"},
                                                 {"QORV_NETWORK_PORT", std::to_string(port_)},
                                                 {"QORV_PLAYER_NAME", "Pilot"},
                                                 {"QORV_NETWORK_JOIN_TICKET", ticket.text},
                                                 {"QORV_NETWORK_PACKET_KEY", ticket.packet_key},
                                                 {"QORV_WINDOW_TITLE", "vortanis-teammate-labels"}};
    game_ = std::make_unique<ChildProcess>(
        game_tests::game_process({(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--window-width", "320",
                                  "--window-height", "240", "--windowed"},
                                 QORV_BUILD_DIR, environment));
  }

  // Collects every process until `text` is in `child`'s output or the
  // budget is spent; whether it came.
  bool writes(ChildProcess& child, const std::string& text) {
    while (!child.output().contains(text)) {
      if (budget_.left() <= 0ms) return false;
      game_->collect(20ms);
      server_->collect(5ms);
      if (client_) client_->collect(5ms);
    }
    return true;
  }

  std::string stopped(const std::string& step) const {
    return "stopped at: " + step + "\nGame:\n" + game_tests::last_lines(game_->output(), 30) + "Game's errors:\n" +
           game_tests::last_lines(game_->error(), 15) + "server:\n" + game_tests::last_lines(server_->output(), 20) +
           game_tests::last_lines(server_->error(), 10) + "client:\n" +
           (client_ ? game_tests::last_lines(client_->output(), 10) : std::string("not started\n"));
  }

  void TearDown() override {
    for (ChildProcess* child : {game_.get(), client_.get(), server_.get()}) {
      if (child == nullptr) continue;
      child->signal(SIGINT);
      (void)child->wait(15s);
    }
  }

  const game_tests::Budget budget_{kBudget};
  qorv_testing::ScratchDirectory game_home_;
  std::unique_ptr<ChildProcess> game_;
  std::unique_ptr<ChildProcess> client_;
};

TEST_F(GameTeammateLabels, GameReadiesOnceAndReportsItsTeammateLabelsAsTheServerStagesTheParty) {
  ASSERT_NO_FATAL_FAILURE(start_lane());
  const Ticket game_ticket = mint("operator-1", kKeyText, kParty);
  const Ticket client_ticket = mint("operator-2", kKeyText, kParty);
  start_game(game_ticket);
  // The headless client starts in well under a second and readies at once;
  // Game's start-up takes seconds. Were the client first, the lobby could
  // lock in its one ready human before Game is admitted, and Game would
  // join the round's count-down with its seat held by a bot.
  ASSERT_TRUE(writes(*game_, "[network] client connected ")) << stopped("Game's connection");
  client_ = official_client(client_ticket, port_);

  ASSERT_TRUE(writes(*game_, "[teammate-labels] acceptance-ready submitted=true\n"))
      << stopped("Game's ready");
  ASSERT_TRUE(writes(*server_, "[teammate-labels] authority formation staged players=")) << stopped("the formation");
  ASSERT_TRUE(writes(*server_, " distance=97 altitudeOffset=120\n")) << stopped("the formation");
  ASSERT_TRUE(writes(*game_, "[teammate-labels] localPlayerId=")) << stopped("Game's label line");
  ASSERT_TRUE(writes(*game_, "\n")) << stopped("Game's label line");

  const std::string out = game_->output();
  // The ready goes out once.
  EXPECT_EQ(out.find("acceptance-ready submitted=true"), out.rfind("acceptance-ready submitted=true"));
  // The line names Game's seat among the six a team of the twelve ships,
  // and both humans of the party by their tickets' handles.
  std::smatch line;
  ASSERT_TRUE(std::regex_search(out, line,
                                std::regex("\\[teammate-labels\\] localPlayerId=([0-9]+) playersPerTeam=6 "
                                           "totalShips=12 count=([0-9]+) humanLabels=([0-9]+) labels=(\\S*) "
                                           "humans=(\\S*)\n")))
      << stopped("the label line's form");
  const std::string humans = line[5];
  EXPECT_TRUE(humans.contains(line[1].str() + ":Pilot-operator-1")) << stopped("the label line");
  EXPECT_TRUE(humans.contains(":Pilot-operator-2")) << stopped("the label line");
  EXPECT_EQ(game_->error().find("[product-error]"), std::string::npos) << game_->error();
}

}  // namespace
}  // namespace game_teammate_labels_test
