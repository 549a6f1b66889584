// client-probe's official play end to end on loopback: the real Skelvarn
// on a copy of the invited-alpha example, community-stand-in serving its
// directory, device links, parties and placements, and `client-probe
// community` linking, quick-playing, joining the placed server and finding
// it again after the server was stopped for 8 s. Also `official` with no
// server at all, and the lobby's statuses that need no service.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "community_server_process.h"
#include "probe_output.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"

namespace client_probe_test {
namespace {

using qorv_community_testing::kInvitedConfiguration;
using qorv_community_testing::kRiftMap;
using qorv_community_testing::kSource;
using qorv_testing::ChildProcess;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kBin = QORV_BIN_DIR;
// The server's join-ticket key as it reads it (the variable's text), and
// the same bytes in hexadecimal for the stand-in.
const std::string kKeyVariable = "VORTANIS_JOIN_TICKET_KEY";
const std::string kKeyText(40, 'k');
const std::string kKeyHex = [] {
  std::string hex;
  for (const unsigned char c : kKeyText) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  return hex;
}();
const std::string kLinkCode = "HXNPR6WQ";

std::unique_ptr<ChildProcess> start_probe(std::vector<std::string> arguments) {
  qorv_testing::ProcessOptions options;
  options.arguments = {kBin + "/client-probe"};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.directory = kSource;
  return std::make_unique<ChildProcess>(options);
}

// Collects every child's output for `duration`, so that no pipe fills up.
void keep_reading(std::chrono::milliseconds duration, const std::vector<ChildProcess*>& children) {
  const auto end = Clock::now() + duration;
  while (Clock::now() < end) {
    for (auto* child : children) child->collect(20ms);
  }
}

class CommunityPlay : public qorv_community_testing::CommunityServer {
 protected:
  // Skelvarn --config on the invited-alpha copy (this test's port, a fresh
  // outbox), with the pilot metrics; waits until it is ready.
  void start_server() {
    config_ = shipped_copy(
        {{"\"outboxPath\": \"/var/lib/vortanis/battle-results\"",
          "\"outboxPath\": \"" + (home_.path() / "results").string() + "\""}},
        "invited-alpha.json", kInvitedConfiguration);
    server_ = start({"--config", config_, "--network-pilot-metrics"},
                    {{kKeyVariable, kKeyText}, {kKeyVariable + "_FILE", std::nullopt}});
    ASSERT_TRUE(server_->wait_for_output(qorv_community_testing::kReady, 60s)) << server_->output() << server_->error();
  }

  // community-stand-in on the server's configuration with one link code;
  // keeps its origin.
  void start_stand_in(std::vector<std::string> faults = {}) {
    std::vector<std::string> more = {"--link", kLinkCode + ":operator-1:Pilot-One"};
    for (const auto& fault : faults) more.insert(more.end(), {"--fault", fault});
    stand_in_ = qorv_community_testing::start_stand_in(config_, port_, kKeyHex, more);
    origin_ = qorv_community_testing::stand_in_origin(*stand_in_);
    ASSERT_FALSE(origin_.empty()) << stand_in_->output() << stand_in_->error();
  }

  std::string config_;
  std::string origin_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> stand_in_;
};

// Quick play from a freshly linked device: the requests in their order, the
// statuses each step settles on, the secure join with the seat admitted and
// the server taking its inputs; then the server stopped for 8 s: the client
// reconnects with its session token and is admitted again.
TEST_F(CommunityPlay, QuickPlayJoinsThePlacedServerAndReconnectsAfterAStop) {
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start_stand_in());
  auto probe = start_probe({"community", origin_, "open", "link", kLinkCode, "quick-play", "--map", kRiftMap,
                            "--seconds", "24"});
  const std::vector<ChildProcess*> children = {probe.get(), server_.get(), stand_in_.get()};

  // Seated: the first heartbeat of the first session, the server applying
  // its input stream.
  ASSERT_TRUE(probe->wait_for_output("[network-liveness] client first-heartbeat client=client-1 player=", 20s))
      << probe->output() << probe->error();
  ASSERT_TRUE(server_->wait_for_output("[network] authoritative input stream active client=client-1 ", 10s))
      << server_->output();
  server_->signal(SIGSTOP);
  keep_reading(8s, {probe.get(), stand_in_.get()});
  server_->signal(SIGCONT);
  const auto ended = probe->wait(40s);
  ASSERT_EQ(ended.status, 0) << probe->output() << probe->error();
  const std::string out = probe->output();

  // The service saw the directory read, the link, the party read and the
  // directory again, then quick play's party and placement; only the
  // directory and the device session go without a bearer.
  const auto requests = lines_starting(stand_in_->output(), "request ");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"GET", "/api/v1/servers?protocolVersion=19&buildId=qorv-alpha-0.1.7-p18&rulesetId=power-grid-v1&requiredSlots=1"},
      {"POST", "/api/v1/device-sessions"},
      {"GET", "/api/v1/party"},
      {"GET", "/api/v1/servers?protocolVersion=19&buildId=qorv-alpha-0.1.7-p18&rulesetId=power-grid-v1&requiredSlots=1"},
      {"POST", "/api/v1/party"},
      {"POST", "/api/v1/party/placement"}};
  ASSERT_EQ(requests.size(), expected.size()) << stand_in_->output();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(field(requests[i], "method"), expected[i].first) << requests[i];
    EXPECT_EQ(field(requests[i], "path"), expected[i].second) << requests[i];
    EXPECT_EQ(field(requests[i], "auth"), i < 2 || i == 3 ? "none" : "ok") << requests[i];
    EXPECT_EQ(field(requests[i], "status"), "200") << requests[i];
  }
  EXPECT_NE(requests[1].find("body={\"code\":\"" + kLinkCode + "\",\"deviceName\":\"Vortanis Game Client\"}"),
            std::string::npos)
      << requests[1];

  // Each step's settled status.
  const auto statuses = lines_starting(out, "status ");
  ASSERT_EQ(statuses.size(), 3u) << out;
  EXPECT_NE(statuses[0].find("status headline=\"OFFICIAL SERVER DIRECTORY\" detail=\"1 COMPATIBLE SERVER(S)\" "
                             "attention=0 linked=0 role=2 members=0 servers=1 placement=0 t="),
            std::string::npos)
      << statuses[0];
  EXPECT_NE(statuses[1].find("status headline=\"OFFICIAL SERVER DIRECTORY\" detail=\"1 COMPATIBLE SERVER(S)\" "
                             "attention=0 linked=1 role=2 members=0 servers=1 placement=0 t="),
            std::string::npos)
      << statuses[1];
  // The placement went to the endpoint at once.
  EXPECT_NE(statuses[2].find("status headline=\"PARTY PLACED\" detail=\"A SHORT-LIVED JOIN CAPABILITY IS READY\" "
                             "attention=0 linked=1 role=1 members=1 servers=0 placement=0 t="),
            std::string::npos)
      << statuses[2];
  EXPECT_NE(out.find("[community-lobby] directory current compatible=1 requiredSlots=1\n"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\n\\[network-liveness\\] client first-heartbeat client=client-1 "
                                                "player=\\d+ generation=1 mapAdmitted=true\n")))
      << out;

  // The stop: a second handshake reconnecting with the token of the first
  // session's configurations, and the map admitted again.
  const auto handshakes = lines_starting(out, "handshake ");
  ASSERT_EQ(handshakes.size(), 2u) << out;
  EXPECT_EQ(field(handshakes[0], "sequence"), "1");
  EXPECT_EQ(field(handshakes[0], "reconnect"), "none");
  const double reconnected = std::stod(field(handshakes[1], "t"));
  std::string token;
  std::vector<std::string> after;
  for (const auto& config : lines_starting(out, "config ")) {
    if (std::stod(field(config, "t")) < reconnected) {
      token = field(config, "token");
    } else {
      after.push_back(field(config, "mapAdmission"));
    }
  }
  EXPECT_EQ(field(handshakes[1], "reconnect"), token) << out;
  EXPECT_NE(field(handshakes[1], "nonce"), field(handshakes[0], "nonce"));
  ASSERT_FALSE(after.empty()) << out;
  EXPECT_EQ(after.back(), "1") << out;
  const auto summary = lines_starting(out, "summary ");
  ASSERT_EQ(summary.size(), 1u) << out;
  EXPECT_EQ(field(summary[0], "established"), "2") << out;
  EXPECT_EQ(out.find("[network-recovery]"), std::string::npos) << out;
}

// What each of the stand-in's faults makes of a run through the real
// community HTTP client: the status every step settles on, the service
// alone (no game server; a placement's join goes nowhere).
TEST_F(CommunityPlay, EachFaultOfTheServiceSettlesOnItsStatus) {
  config_ = shipped_copy({}, "invited-alpha.json", kInvitedConfiguration);
  const std::string mismatch =
      "headline=\"COMMUNITY CONTRACT MISMATCH\" detail=\"THE SERVICE RESPONSE DOES NOT MATCH THIS GAME BUILD\" "
      "attention=1";
  const std::string directory = "headline=\"OFFICIAL SERVER DIRECTORY\" detail=\"1 COMPATIBLE SERVER(S)\" attention=0";
  struct Row {
    std::string fault;
    std::vector<std::string> steps;
    // The start of each status line after "status ", in order.
    std::vector<std::string> statuses;
  };
  const std::vector<Row> rows = {
      {"extra-key", {"open"}, {mismatch + " linked=0 role=2 members=0 servers=0"}},
      {"duplicate-key", {"open"}, {mismatch + " linked=0 role=2 members=0 servers=0"}},
      {"api-v2", {"open"}, {mismatch + " linked=0 role=2 members=0 servers=0"}},
      {"malformed", {"open"}, {mismatch + " linked=0 role=2 members=0 servers=0"}},
      // Only the first answer is too large; the worker goes on.
      {"oversize",
       {"open", "servers"},
       {"headline=\"OFFICIAL NETWORK UNAVAILABLE\" detail=\"REQUEST FAILED; LAN AND DIRECT PLAY REMAIN AVAILABLE\" "
        "attention=1 linked=0",
        directory + " linked=0"}},
      {"problem-upper",
       {"open", "link", "ZZZZZZZZ"},
       {directory,
        "headline=\"COMMUNITY REQUEST REJECTED\" detail=\"THE SERVICE REJECTED THIS REQUEST\" attention=1 linked=0"}},
      {"party-401",
       {"open", "link", kLinkCode},
       {directory,
        "headline=\"PLAYER LINK EXPIRED\" detail=\"LINK THIS DEVICE AGAIN FROM YOUR PLAYER PROFILE\" attention=1 "
        "linked=0 role=2 members=0 servers=0 placement=0"}},
      {"two-tickets",
       {"open", "link", kLinkCode, "create-party", "place"},
       {directory, directory + " linked=1", directory + " linked=1 role=1 members=1",
        // A refused document changes nothing.
        mismatch + " linked=1 role=1 members=1 servers=1 placement=0"}},
      // Quick play waits through two answers without a placement (the
      // request and one check a second later), then joins.
      {"placement-pending:2",
       {"open", "link", kLinkCode, "quick-play"},
       {directory, directory + " linked=1",
        "headline=\"PARTY PLACED\" detail=\"A SHORT-LIVED JOIN CAPABILITY IS READY\" attention=0 linked=1 role=1 "
        "members=1 servers=0 placement=0"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    ASSERT_NO_FATAL_FAILURE(start_stand_in({row.fault}));
    std::vector<std::string> arguments = {"community", origin_};
    arguments.insert(arguments.end(), row.steps.begin(), row.steps.end());
    arguments.insert(arguments.end(), {"--seconds", "8"});
    auto probe = start_probe(arguments);
    const auto ended = probe->wait(30s);
    stand_in_->signal(SIGTERM);
    stand_in_->wait(10s);
    EXPECT_EQ(ended.status, 0) << probe->output() << probe->error();
    const auto statuses = lines_starting(probe->output(), "status ");
    ASSERT_EQ(statuses.size(), row.statuses.size()) << probe->output() << stand_in_->output();
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      EXPECT_EQ(statuses[i].rfind("status " + row.statuses[i], 0), 0u) << statuses[i];
    }
  }
  // The last row's wait: the placement request, then checks until one
  // answered with the placement.
  const auto requests = lines_starting(stand_in_->output(), "request ");
  ASSERT_GE(requests.size(), 3u);
  const std::vector<std::string> methods = {"POST", "GET", "GET"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& request = requests[requests.size() - 3 + i];
    EXPECT_EQ(field(request, "method"), methods[i]) << request;
    EXPECT_EQ(field(request, "path"), "/api/v1/party/placement") << request;
    EXPECT_EQ(field(request, "status"), "200") << request;
  }
}

// No server: four hellos at 0, 1, 3 and 7 s, then the attempt is spent at
// 15 s and the client says so once.
TEST(ClientProbeOfficial, WithoutAServerTheBootstrapTimesOutAfterFourHellos) {
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  auto probe = start_probe({"official", "127.0.0.1", std::to_string(port), "--ticket", std::string(64, 't'),
                            "--packet-key", std::string(64, 'a'), "--map", kRiftMap, "--seconds", "16.5"});
  const auto ended = probe->wait(40s);
  ASSERT_EQ(ended.status, 0) << probe->error();
  const std::string out = probe->output();
  std::smatch failed;
  ASSERT_TRUE(std::regex_search(out, failed,
                                std::regex("\n\\[network-recovery\\] state=failed phase=secure-bootstrap "
                                           "code=secure-bootstrap-timeout attempts=4 outboundPackets=4 "
                                           "inboundPackets=0 elapsedMs=(\\d+) silenceMs=0\n")))
      << out;
  EXPECT_NEAR(std::stod(failed[1]), 15000.0, 250.0);
  EXPECT_EQ(lines_starting(out, "[network-recovery]").size(), 1u) << out;
  EXPECT_EQ(lines_starting(out, "handshake ").size(), 1u) << out;
  const auto summary = lines_starting(out, "summary ");
  ASSERT_EQ(summary.size(), 1u) << out;
  EXPECT_EQ(field(summary[0], "configurations"), "0");
  EXPECT_EQ(field(summary[0], "established"), "0");
}

// The statuses of steps that settle without a service answering.
TEST(ClientProbeCommunity, StepsThatReachNoServiceSettleOnTheirStatus) {
  const std::uint16_t closed = qorv_testing::LoopbackSocket().port();
  struct Row {
    std::vector<std::string> arguments;
    std::string status;
  };
  const std::vector<Row> rows = {
      {{"http://192.0.2.1", "open"},
       "status headline=\"OFFICIAL NETWORK UNAVAILABLE\" detail=\"CONTROL-PLANE WORKER COULD NOT START\" attention=1 "
       "linked=0 role=2 members=0 servers=0 placement=0"},
      {{"http://127.0.0.1:" + std::to_string(closed), "open"},
       "status headline=\"OFFICIAL NETWORK UNAVAILABLE\" detail=\"REQUEST FAILED; LAN AND DIRECT PLAY REMAIN "
       "AVAILABLE\" attention=1 linked=0 role=2 members=0 servers=0 placement=0"},
      {{"http://127.0.0.1:" + std::to_string(closed), "link", "HXNPR1WQ"},
       "status headline=\"INVALID LINK CODE\" detail=\"ENTER THE 8-CHARACTER CODE FROM YOUR PLAYER PROFILE\" "
       "attention=1 linked=0 role=2 members=0 servers=0 placement=0"},
      {{"http://127.0.0.1:" + std::to_string(closed), "quick-play"},
       "status headline=\"OFFICIAL NETWORK\" detail=\"LINK A PLAYER PROFILE TO USE ONLINE PLAY\" attention=0 "
       "linked=0 role=2 members=0 servers=0 placement=0"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> arguments = {"community"};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    auto probe = start_probe(arguments);
    const auto ended = probe->wait(20s);
    EXPECT_EQ(ended.status, 0) << testing::PrintToString(row.arguments) << probe->error();
    const auto statuses = lines_starting(probe->output(), "status ");
    ASSERT_EQ(statuses.size(), 1u) << probe->output();
    EXPECT_EQ(statuses[0].substr(0, statuses[0].rfind(" t=")), row.status) << testing::PrintToString(row.arguments);
  }
}

}  // namespace
}  // namespace client_probe_test
