// The real Skelvarn listening on loopback with lan-probe joining it: what the
// server's trusted-LAN publication writes about the streams it sends the
// probe's session, and a seated session and a join against one hostile host
// (floods at full rate from many ports, empty datagrams, a source table kept
// full from 128 ports).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "qorv_testing/files.h"
#include "qorv_testing/loopback_socket.h"
#include "server_process.h"

namespace trusted_lan_process_test {
namespace {

std::size_t matches(const std::string& text, const std::regex& pattern) {
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

TEST(TrustedLanProcess, AJoinedProbesStreamsAreEachLoggedOnce) {
  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  auto server = qorv_headless_testing::start_server(
      {.arguments = {"--listen", "127.0.0.1", std::to_string(port)}}, home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n")) << server->error();

  const std::string manifest =
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json");
  std::smatch key;
  ASSERT_TRUE(std::regex_search(manifest, key, std::regex("\"artifactID\": \"([0-9a-f]{24})\"")));
  qorv_testing::ProcessOptions options;
  options.arguments = {std::string(QORV_BIN_DIR) + "/lan-probe", "join", "127.0.0.1", std::to_string(port),
                       "--map", std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json",
                       "--profile-key", key[1], "--seconds", "3"};
  qorv_testing::ChildProcess client(options);
  EXPECT_TRUE(server->wait_for_output("[network] lobby snapshot sent client=client-1 ", std::chrono::seconds(30)))
      << server->output() << server->error();
  client.wait(std::chrono::seconds(30));
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();

  const std::string out = server->output();
  EXPECT_EQ(matches(out, std::regex("\\[network\\] strategic snapshot sent client=client-1 tick=[0-9]+ chunks=[0-9]+ "
                                    "hash=[0-9a-f]{64} maxDatagramBytes=[0-9]+ limit=1200\n")),
            1u)
      << out;
  EXPECT_EQ(matches(out, std::regex("\\[network\\] lobby snapshot sent client=client-1 tick=[0-9]+ slots=[0-9]+ "
                                    "chunks=[0-9]+ maxDatagramBytes=[0-9]+ limit=1200\n")),
            1u)
      << out;
  EXPECT_EQ(server->error().find("[trusted-lan-error]"), std::string::npos) << server->error();
}

using namespace std::chrono_literals;
using qorv_testing::ChildProcess;
using Clock = std::chrono::steady_clock;

// How long the floods last before the server is ended: 9 s, or
// HOSTILE_HOST_SECONDS (the figures in docs/official-session.md were taken
// with 30).
int flood_seconds() {
  const char* text = std::getenv("HOSTILE_HOST_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 9;
}

using qorv_headless_testing::field_of;

// Skelvarn --listen, a lan-probe player seated in it (ready, an input every
// 50 ms), and one hostile host.
class LanHostileHost : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = qorv_headless_testing::start_server(
        {.arguments = {"--listen", "127.0.0.1", std::to_string(port_)}}, home_);
    ASSERT_TRUE(server_->wait_for_output("[headless] ready. type 'help' for commands.\n")) << server_->error();
    const std::string manifest = qorv_testing::read_text(std::string(QORV_SOURCE_DIR) +
                                                         "/assets/models/ship/re-d2-erozivadev/ship.runtime.json");
    std::smatch key;
    ASSERT_TRUE(std::regex_search(manifest, key, std::regex("\"artifactID\": \"([0-9a-f]{24})\"")));
    key_ = key[1];
  }

  // A lan-probe client of the server for `seconds`; `more` after the rest.
  std::unique_ptr<ChildProcess> join(std::vector<std::string> more, int seconds = 40) {
    qorv_testing::ProcessOptions options;
    options.arguments = {std::string(QORV_BIN_DIR) + "/lan-probe", "join", "127.0.0.1", std::to_string(port_),
                         "--map", std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json",
                         "--profile-key", key_, "--seconds", std::to_string(seconds)};
    options.arguments.insert(options.arguments.end(), more.begin(), more.end());
    return std::make_unique<ChildProcess>(options);
  }

  // The seated player: joined, ready, its inputs applied by the server;
  // then the lane's accepted session messages as its next periodic network
  // line counts them (one every 10 s of uptime), just before a flood.
  void seat_player() {
    player_ = join({"--ready", "--inputs", "forward"});
    ASSERT_TRUE(server_->wait_for_output("[network] authoritative input stream active client=client-1 ", 40s))
        << server_->output() << player_->output();
    const std::string tag = "[server-network-v1] phase=periodic ";
    const std::size_t from = server_->output().size();
    const auto end = Clock::now() + 15s;
    std::size_t at = std::string::npos;
    while ((at = server_->output().find(tag, from)) == std::string::npos ||
           server_->output().find('\n', at) == std::string::npos) {
      ASSERT_LT(Clock::now(), end) << "no periodic network line\n" << server_->output().substr(from);
      read_for(50ms, {player_.get()});
    }
    const auto admitted = field_of(server_->output().substr(at), tag, "session_admitted_messages");
    ASSERT_TRUE(admitted);
    admitted_before_ = *admitted;
  }

  // lan-probe flood of the server from one host (127.0.0.1).
  std::unique_ptr<ChildProcess> flood(int seconds, std::vector<std::string> more) {
    qorv_testing::ProcessOptions options;
    options.arguments = {std::string(QORV_BIN_DIR) + "/lan-probe", "flood", "127.0.0.1", std::to_string(port_),
                         "--seconds", std::to_string(seconds), "--profile-key", key_};
    options.arguments.insert(options.arguments.end(), more.begin(), more.end());
    return std::make_unique<ChildProcess>(options);
  }

  // Reads every child for `duration`.
  void read_for(std::chrono::milliseconds duration, const std::vector<ChildProcess*>& children) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
      server_->collect(20ms);
      for (auto* child : children) child->collect(5ms);
    }
  }

  // Ends the server while `flooding` still floods it and checks the seated
  // player played through: no time-out since `flood_at` (5 s without an
  // accepted message would be one), its messages (an input every 50 ms)
  // still accepted during the flood, and still seated at the end with
  // `active` sessions in all.
  void expect_played_through(std::size_t flood_at, ChildProcess& flooding, std::uint64_t active = 1) {
    server_->write("quit\n");
    EXPECT_EQ(server_->wait().status, 0) << server_->error();
    flooding.signal(SIGTERM);
    flooding.wait();
    const std::string out = server_->output();
    EXPECT_EQ(out.find("[network] session timed out", flood_at), std::string::npos) << out.substr(flood_at);
    EXPECT_EQ(server_->error().find("[trusted-lan-error]"), std::string::npos) << server_->error();
    const auto admitted = field_of(out, "[server-network-v1] phase=final ", "session_admitted_messages");
    ASSERT_TRUE(admitted) << out.substr(flood_at);
    EXPECT_GE(*admitted, admitted_before_ + 20) << "a second of inputs at the most accepted during the flood";
    EXPECT_EQ(field_of(out, "[server-network-v1] phase=final ", "active_sessions"), active) << out.substr(flood_at);
    player_->collect(100ms);
    EXPECT_EQ(player_->output().find("no-answer"), std::string::npos) << player_->output();
  }

  // One host floods the server from `sources` ports as fast as the system
  // takes the datagrams; the server is ended 9 s into it.
  void flood_from_ports(int sources) {
    ASSERT_NO_FATAL_FAILURE(seat_player());
    const std::size_t flood_at = server_->output().size();
    const int seconds = flood_seconds();
    auto flooding =
        flood(seconds + 3, {"--sources", std::to_string(sources), "--rate", "0", "--kinds", "cbor"});
    read_for(std::chrono::seconds(seconds), {player_.get(), flooding.get()});
    ASSERT_NO_FATAL_FAILURE(expect_played_through(flood_at, *flooding));
    std::printf("hostile-host lan flood sources=%d seconds=%d seatedLost=%zu\n", sources, seconds,
                matches(server_->output().substr(flood_at), std::regex("\\[network\\] session timed out")));
    const auto global = field_of(server_->output(), "[server-network-v1] phase=final ", "reject_ingress_global_rate");
    const auto own = field_of(server_->output(), "[server-network-v1] phase=final ", "reject_ingress_endpoint_rate");
    ASSERT_TRUE(global && own);
    EXPECT_GT(*global + *own, 1000u) << "the flood spent the shared budget";
  }

  qorv_testing::ScratchDirectory home_;
  std::uint16_t port_ = qorv_testing::LoopbackSocket().port();
  std::string key_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> player_;
  std::uint64_t admitted_before_ = 0;
};

// The LAN lane shares the official lane's limiter: a full-rate flood from
// 16, then 64 ports of one host never spends the seated player's budget.
TEST_F(LanHostileHost, ASeatedPlayerOutlastsAFullRateFloodFrom16Ports) { flood_from_ports(16); }
TEST_F(LanHostileHost, ASeatedPlayerOutlastsAFullRateFloodFrom64Ports) { flood_from_ports(64); }

// Empty datagrams from four ports as fast as the system takes them are
// drained under their own budget and counted on the operator's line.
TEST_F(LanHostileHost, ASeatedPlayerOutlastsAFloodOfEmptyDatagramsAndItIsCounted) {
  ASSERT_NO_FATAL_FAILURE(seat_player());
  const std::size_t flood_at = server_->output().size();
  const int seconds = flood_seconds();
  auto flooding = flood(seconds + 3, {"--sources", "4", "--rate", "0", "--kinds", "zero"});
  read_for(std::chrono::seconds(seconds), {player_.get(), flooding.get()});
  ASSERT_NO_FATAL_FAILURE(expect_played_through(flood_at, *flooding));
  const auto undeliverable =
      field_of(server_->output(), "[server-network-v1] phase=final ", "reject_undeliverable_datagram");
  ASSERT_TRUE(undeliverable) << server_->output().substr(flood_at);
  EXPECT_GT(*undeliverable, 10'000u);
}

// 128 ports of one host take every entry of the source table and keep each
// fresh; a LAN party's second player still joins at once, and the seated
// player keeps its entry.
TEST_F(LanHostileHost, ASecondPlayerJoinsWhileOneHostKeepsTheSourceTableFullFrom128Ports) {
  ASSERT_NO_FATAL_FAILURE(seat_player());
  const std::size_t flood_at = server_->output().size();
  auto filling = flood(14, {"--sources", "128", "--rate", "4", "--kinds", "cbor"});
  read_for(5s, {player_.get(), filling.get()});
  auto second = join({"--ready"}, 20);
  const auto asked = Clock::now();
  bool joined = false;
  while (!joined && Clock::now() - asked < 7s) {
    read_for(100ms, {player_.get(), filling.get(), second.get()});
    joined = second->output().find(" mapAdmission=1 ") != std::string::npos;
  }
  EXPECT_TRUE(joined) << second->output();
  std::printf("join seconds=%.3f during a 128-port table fill\n",
              std::chrono::duration<double>(Clock::now() - asked).count());
  read_for(2s, {player_.get(), filling.get(), second.get()});
  ASSERT_NO_FATAL_FAILURE(expect_played_through(flood_at, *filling, 2));
  EXPECT_GT(field_of(server_->output(), "[server-network-v1] phase=final ", "reject_ingress_tracking_capacity")
                .value_or(0),
            0u);
}


}  // namespace

}  // namespace trusted_lan_process_test
