// The real Skelvarn as an official headless client: `--client ...
// --client-admission <ticket-file> <key-file>` with a ticket-mint ticket
// joining Skelvarn running the official lane on a copy of the invited-alpha
// example, directly and through a UDP relay that tampers with the server's
// sealed packets; and a packet key it refuses before sending anything.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "official_client_launch.h"
#include "qorv_testing/loopback_socket.h"

namespace official_client_process_test {
namespace {

using namespace official_probe_testing;
using namespace std::chrono_literals;
using qorv_testing::ChildProcess;

std::size_t matches(const std::string& text, const std::string& pattern) {
  const std::regex expression(pattern);
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), expression), std::sregex_iterator()));
}

// Carries datagrams between a client (on its own port) and the server's
// port; while `tampering` is above zero it flips the last byte (inside the
// tag) of that many datagrams from the server.
class UdpRelay {
 public:
  explicit UdpRelay(std::uint16_t server_port)
      : server_port_(server_port), thread_([this] { run(); }) {}
  ~UdpRelay() {
    running_ = false;
    thread_.join();
  }
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  std::uint16_t port() const { return front_.port(); }
  void tamper(int datagrams) { tampering_ = datagrams; }
  int tampered() const { return tampered_; }

 private:
  void run() {
    std::uint16_t client_port = 0;
    while (running_) {
      while (auto from_client = front_.receive(1)) {
        client_port = from_client->second;
        back_.send_to(server_port_, from_client->first);
      }
      while (auto from_server = back_.receive(1)) {
        std::string bytes = std::move(from_server->first);
        if (tampering_ > 0 && !bytes.empty()) {
          --tampering_;
          ++tampered_;
          bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
        }
        if (client_port != 0) front_.send_to(client_port, bytes);
      }
    }
  }

  std::uint16_t server_port_;
  qorv_testing::LoopbackSocket front_;
  qorv_testing::LoopbackSocket back_;
  std::atomic<bool> running_ = true;
  std::atomic<int> tampering_ = 0;
  std::atomic<int> tampered_ = 0;
  std::thread thread_;
};

class OfficialClient : public OfficialClientProbe {
 protected:
  // Skelvarn --config on the invited-alpha copy, the key in its variable and
  // the battle-result outbox in the scratch home; waits for it and keeps the
  // fingerprint tickets must carry.
  void start_lane() {
    const std::string outbox = (home_.path() / "results").string();
    const std::string config = shipped_copy(
        {{"\"outboxPath\": \"/var/lib/vortanis/battle-results\"", "\"outboxPath\": \"" + outbox + "\""}},
        "invited-alpha.json", kInvitedConfiguration);
    server_ = start({"--config", config},
                    {{std::string(kKeyVariable), kKeyText}, {std::string(kKeyVariable) + "_FILE", std::nullopt}});
    ASSERT_NO_FATAL_FAILURE(await_lane());
  }

  // Reads the server while waiting for `text` in the client's output.
  bool client_says(ChildProcess& client, const std::string& text, std::chrono::milliseconds deadline = 30s) {
    const auto end = Clock::now() + deadline;
    while (client.output().find(text) == std::string::npos) {
      if (Clock::now() > end) return false;
      client.collect(20ms);
      if (server_) server_->collect(5ms);
    }
    return true;
  }
};

// The client joins the lane: its session's epoch, the connected line, one
// line per stream, a verified map, the scenario armed for generation 1 and
// readied; the server seats it ready. It shuts down cleanly at SIGTERM.
TEST_F(OfficialClient, JoinsTheOfficialLaneAndReadiesThroughItsLobbyScenario) {
  ASSERT_NO_FATAL_FAILURE(start_lane());
  auto client = official_client(mint("operator-1"), port_);
  ASSERT_TRUE(client_says(*client, "[lobby-scenario] replicated phase=initial team=")) << client->output()
                                                                                       << client->error();
  ASSERT_TRUE(client_says(*client, "[network] client lobby stream active ")) << client->output();
  ASSERT_TRUE(server_->wait_for_output("[lobby] client-1 ready=true\n", 10s)) << server_->output();

  const std::string out = client->output();
  EXPECT_EQ(matches(out, "\\[network\\] replication epoch reset generation=1\n"), 1u) << out;
  EXPECT_EQ(matches(out, "\\[network\\] client connected id=client-1 player=[0-9]+ tickRate=30 snapshotRate=20 "
                         "playersPerTeam=6 phase=lobby protocol=19\n"),
            1u)
      << out;
  EXPECT_EQ(matches(out, "\\[network\\] client world stream active tick=[0-9]+ ships=12"), 1u) << out;
  EXPECT_EQ(matches(out, "\\[network\\] client strategic stream active tick=[0-9]+"), 1u) << out;
  EXPECT_EQ(matches(out, "\\[network\\] client lobby stream active .*slots=12"), 1u) << out;
  EXPECT_GE(matches(out, "\\[network\\] client map status sent client=client-1 status=verified reason=none "
                         "artifact=[0-9a-f]{64}\n"),
            1u)
      << out;
  EXPECT_EQ(matches(out, "\\[lobby-scenario\\] generation armed generation=1 reconnect=false"), 1u) << out;
  EXPECT_EQ(matches(out, "\\[lobby-scenario\\] replicated phase=initial team=team-[ab] ready=true "
                         "controller=human playerId=[0-9]+"),
            1u)
      << out;
  EXPECT_EQ(out.find("[network-client-rejection]"), std::string::npos) << out;

  client->signal(SIGTERM);
  const auto ended = client->wait(30s);
  EXPECT_EQ(ended.status, 0) << client->error();
  EXPECT_TRUE(client->output().ends_with("[headless] shutdown complete\n")) << client->output();
  EXPECT_EQ(client->error().find("[headless-client-error]"), std::string::npos) << client->error();
  server_->signal(SIGTERM);
  EXPECT_EQ(server_->wait(30s).status, 0) << server_->error();
}

// A packet key with one upper-case hexadecimal letter is refused before the
// client sends anything: the stage line, code 62, exit 1.
TEST_F(OfficialClient, APacketKeyWithAnUpperCaseLetterEndsTheStartWithCode62) {
  fingerprint_ = std::string(64, 'a');
  Ticket ticket = mint("operator-1");
  const auto letter = ticket.packet_key.find_first_of("abcdef");
  ASSERT_NE(letter, std::string::npos);
  ticket.packet_key[letter] = static_cast<char>(ticket.packet_key[letter] - 'a' + 'A');
  qorv_testing::LoopbackSocket silent;
  auto client = official_client(ticket, silent.port());
  const auto ended = client->wait(30s);
  EXPECT_EQ(ended.status, 1) << client->output() << client->error();
  const std::string err = client->error();
  EXPECT_NE(err.find("[headless-client-error] official headless client failed: packet-key hex\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[headless-init-error] code=62\n"), std::string::npos) << err;
  EXPECT_TRUE(silent.drain(100).empty());
}

// Through a relay that flips a byte of five server packets once the client
// is connected: rejection lines at 1, 2 and 4 only, and the session goes on
// past the silence timeout.
TEST_F(OfficialClient, TamperedServerPacketsAreCountedAtPowersOfTwoAndTheClientRunsOn) {
  ASSERT_NO_FATAL_FAILURE(start_lane());
  UdpRelay relay(port_);
  auto client = official_client(mint("operator-1"), relay.port());
  ASSERT_TRUE(client_says(*client, "[network] client connected id=client-1 ")) << client->output() << client->error();
  relay.tamper(5);
  ASSERT_TRUE(client_says(*client, "[network-client-rejection] reason=authentication_failed rejected=4 "))
      << client->output();
  // Longer than the 5.0 s silence timeout: accepted packets keep coming.
  client_says(*client, "[network] client server timeout; reconnecting", 6s);
  EXPECT_EQ(relay.tampered(), 5);

  const std::string out = client->output();
  const std::regex line("\\[network-client-rejection\\] reason=authentication_failed rejected=(\\d+) "
                        "packet_security_profile=official-aead-v1\n");
  std::vector<std::string> counts;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) counts.push_back((*it)[1]);
  EXPECT_EQ(counts, (std::vector<std::string>{"1", "2", "4"})) << out;
  EXPECT_EQ(out.find("[network] client server timeout"), std::string::npos) << out;
  EXPECT_EQ(matches(out, "\\[network\\] replication epoch reset generation="), 1u) << out;
  EXPECT_EQ(server_->output().find("[network] session timed out"), std::string::npos) << server_->output();

  client->signal(SIGTERM);
  EXPECT_EQ(client->wait(30s).status, 0) << client->error();
  EXPECT_EQ(client->error().find("[headless-client-error]"), std::string::npos) << client->error();
  server_->signal(SIGTERM);
  EXPECT_EQ(server_->wait(30s).status, 0) << server_->error();
}

}  // namespace
}  // namespace official_client_process_test
