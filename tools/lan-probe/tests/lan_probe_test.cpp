// The real Skelvarn listening on loopback, driven by lan-probe as its LAN
// clients: the readiness line, discovery, refused handshakes, names, teams
// and map checks, the seat limit, silence and reconnection, and the
// console's suspension and kill commands. Also the flood's datagrams as a
// plain socket receives them (from several ports, or from a range of
// loopback addresses), and the command lines the tool refuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lan_probe_support.h"
#include "qorv_protocol/discovery_packet.h"

namespace lan_probe_test {
namespace {

using lan_probe_testing::kMap;
using lan_probe_testing::LanProbe;
using qorv_testing::ChildProcess;

// Runs the server and the probe as separate processes and judges them by their printed lines and
// exit statuses. In the session tests listen() starts a server and waits until it is ready,
// probe() starts clients against its port, and "quit" must end the server with status 0. Waiting
// for a line from one process before starting the next step fixes the order in which clients get
// their numbers and seats. The flood tests put a plain UDP socket in the server's place and count
// what arrives, and the last test needs no listener, as the tool refuses its arguments.
const std::string kOtherMap = std::string(QORV_SOURCE_DIR) + "/products/qorv-server/tests/data/maps/harbor.runtime-arena.json";

TEST_F(LanProbe, AListeningServerNamesItsPortAndAnswersDiscovery) {
  auto server = listen();
  EXPECT_TRUE(has_line(server->output(), "[headless] persistent server 'Vortanis LAN War' bound on 127.0.0.1:" +
                                             std::to_string(port_) + " map=default"));
  auto discover = probe("discover");
  ASSERT_EQ(discover->wait().status, 0) << discover->error();
  std::smatch answer;
  const std::string out = discover->output();
  ASSERT_TRUE(std::regex_search(
      out, answer,
      std::regex("advertisement serverId=(\\S+) serverName=Vortanis LAN War joinPort=(\\d+) phase=lobby "
                 "arenaId=rift-crucible humanPlayers=0 maxPlayers=12\n")))
      << out;
  // The server id is matched by shape only: "lan-" and sixteen lowercase hex digits.
  EXPECT_TRUE(std::regex_match(answer[1].str(), std::regex("lan-[0-9a-f]{16}")));
  EXPECT_EQ(answer[2].str(), std::to_string(port_));

  // Another protocol or build gets no answer at all.
  for (const std::vector<std::string>& other : {std::vector<std::string>{"--protocol", "18"},
                                                std::vector<std::string>{"--build", "qorv-alpha-0.1.7-p19"}}) {
    SCOPED_TRACE(other[0]);
    auto refused = probe("discover", other);
    // Status 1 means the probe ran but heard nothing; a command line it cannot use gives 2, so a
    // mistyped option would not pass here.
    EXPECT_EQ(refused->wait().status, 1);
    EXPECT_TRUE(has_line(refused->output(), "no-answer")) << refused->output();
  }
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
}

TEST_F(LanProbe, RefusedHandshakesAreAnsweredWithTheirReason) {
  auto server = listen();
  // The first row is wrong in both protocol and build and expects PROTOCOL_MISMATCH, which pins
  // the order of the checks: protocol before build.
  const struct {
    std::vector<std::string> arguments;
    const char* line;
  } rows[] = {
      {{"--protocol", "18", "--build", "other"}, "reset reason=PROTOCOL_MISMATCH"},
      {{"--build", "qorv-alpha-0.1.7-p19"}, "reset reason=BUILD_MISMATCH"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    auto args = row.arguments;
    args.insert(args.end(), {"--seconds", "1"});
    auto client = probe("join", args);
    client->wait();
    EXPECT_TRUE(has_line(client->output(), row.line)) << client->output();
  }
  // Without the server's profile key.
  qorv_testing::ProcessOptions keyless;
  // Built by hand because probe() adds the profile key to every join.
  keyless.arguments = {std::string(QORV_BIN_DIR) + "/lan-probe", "join", "127.0.0.1", std::to_string(port_),
                       "--map", kMap, "--seconds", "1"};
  ChildProcess client(keyless);
  client.wait();
  // A missing key is reported with the same reason as a foreign build.
  EXPECT_TRUE(has_line(client.output(), "reset reason=BUILD_MISMATCH")) << client.output();
  EXPECT_TRUE(server->wait_for_output("[network] session reset sent reason=BUILD_MISMATCH\n"));
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0);
}

TEST_F(LanProbe, NamesTeamsAndTheMapDecideTheSeat) {
  // One player a side leaves two seats in all, playerId 0 in team A and 1 in team B, so two
  // clients fill the server.
  auto server = listen({"--players-per-team", "1"});
  // The literal is split after \xA9 because the following "e" is a hex digit and would be read as
  // part of the escape. The server logs this name as "Ann_e_": the outer spaces go, the two bytes
  // of the accented letter become one underscore, and so does the exclamation mark.
  auto enemy = probe("join", {"--name", "  Ann\xC3\xA9" "e!  ", "--team", "Enemy", "--seconds", "6"});
  // The first client must be seated before the second starts; the log lines below rely on it being
  // client-1.
  ASSERT_TRUE(enemy->wait_for_output(" player=1 mapAdmission=1 reason=0 ")) << enemy->output() << enemy->error();
  // A name of spaces only counts as none, so the server falls back to the client's number,
  // Client2. With no team asked for, the client gets the seat that is left.
  auto blank = probe("join", {"--name", "   ", "--seconds", "6"});
  ASSERT_TRUE(blank->wait_for_output(" player=0 mapAdmission=1 reason=0 ")) << blank->output();
  EXPECT_TRUE(server->wait_for_output("[network] handshake accepted client=client-1 displayName=Ann_e_ "
                                      "serverPlayersPerTeam=1\n"));
  EXPECT_TRUE(server->wait_for_output("[network] assigned client-1 to team B (playerId=1)\n"));
  EXPECT_TRUE(server->wait_for_output("[network] handshake accepted client=client-2 displayName=Client2 "
                                      "serverPlayersPerTeam=1\n"));

  // Every seat taken: the verified map is refused with validation-failed.
  auto seatless = probe("join", {"--seconds", "1.5"});
  seatless->wait();
  EXPECT_NE(seatless->output().find(" player=none mapAdmission=2 reason=5 "), std::string::npos) << seatless->output();
  // Another map's digests: hash-mismatch.
  qorv_testing::ProcessOptions other;
  // Built by hand because probe() would pass the shipped map. The first two clients stay for 6 s
  // and so still hold both seats, yet the reason is 2 and not 5: the digests are judged before the
  // seats.
  other.arguments = {std::string(QORV_BIN_DIR) + "/lan-probe", "join", "127.0.0.1", std::to_string(port_),
                     "--map", kOtherMap, "--profile-key", key_, "--seconds", "1.5"};
  ChildProcess mismatched(other);
  mismatched.wait();
  EXPECT_NE(mismatched.output().find(" player=none mapAdmission=2 reason=2 "), std::string::npos)
      << mismatched.output() << mismatched.error();
  enemy->wait();
  blank->wait();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0);
}

TEST_F(LanProbe, TheTwentyFifthClientIsToldTheServerIsFull) {
  auto server = listen();
  std::vector<std::unique_ptr<ChildProcess>> clients;
  // Sessions are limited separately from seats: 24 clients are accepted although a match has only
  // 12 seats. Their 4 s must outlast the start of the 25th, or a freed session would let it in.
  for (int i = 0; i < 24; ++i) clients.push_back(probe("join", {"--seconds", "4"}));
  for (int i = 1; i <= 24; ++i) {
    // The space after the number keeps client-1 from matching the line of client-10.
    ASSERT_TRUE(server->wait_for_output("[network] handshake accepted client=client-" + std::to_string(i) + " "));
  }
  auto last = probe("join", {"--seconds", "1"});
  last->wait();
  EXPECT_TRUE(has_line(last->output(), "reset reason=SERVER_FULL")) << last->output();
  for (auto& client : clients) client->wait();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0);
}

TEST_F(LanProbe, ASilentClientTimesOutAndReclaimsItsSeatWithinThirtySeconds) {
  auto server = listen();
  // Silence begins at 1 s, the server gives up about 5 s later, and the client returns at 8 s,
  // some 2 s after its seat went to the AI and well within the thirty seconds. The remaining 2 s
  // leave time to verify the map again.
  auto client =
      probe("join", {"--inputs", "forward", "--silent-after", "1", "--reconnect-after", "8", "--seconds", "10"});
  EXPECT_TRUE(server->wait_for_output("[network] session timed out client-1; returning slot to AI\n"));
  // A returning client does not get its ship back at once: its map is verified again, the seat the
  // bot holds is reserved for it, and then control passes over.
  EXPECT_TRUE(server->wait_for_output("[network] reconnect pending map verification client=client-1 player=0\n"));
  EXPECT_TRUE(server->wait_for_output("[network] reserved live bot-held slot for client-1 team=A playerId=0\n"));
  EXPECT_TRUE(server->wait_for_output("[lobby] client-1 returned to control playerId=0\n"));
  EXPECT_EQ(client->wait().status, 0) << client->output();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0);
}

TEST_F(LanProbe, TheConsoleSuspendsTheNetworkAndKillsARunningShip) {
  auto server = listen();
  auto client = probe("join", {"--seconds", "20"});
  ASSERT_TRUE(client->wait_for_output(" mapAdmission=1 reason=0 ")) << client->output();
  server->write("net-suspend\n");
  EXPECT_TRUE(server->wait_for_output("[network] debug suspension requested\n"));
  // Nothing is received or sent: the client hears nothing, and its session
  // times out after 5 s.
  EXPECT_TRUE(client->wait_for_output("no-answer\n"));
  EXPECT_EQ(client->wait().status, 1);
  EXPECT_TRUE(server->wait_for_output("[network] session timed out client-1; returning slot to AI\n"));
  // Resumed only after the timeout has been logged, so that the old session is gone before traffic
  // flows again.
  server->write("net-resume\n");
  EXPECT_TRUE(server->wait_for_output("[network] debug resume requested\n"));

  // Nobody is left: the round counts down and runs; then ship 0 can die.
  bool killed = false;
  // The kill succeeds only once the round is running, so it is repeated: 40 attempts of up to a
  // second each leave about 40 s for the countdown.
  for (int attempt = 0; attempt < 40 && !killed; ++attempt) {
    server->write("kill 0\n");
    killed = server->wait_for_output("[network] kill playerId=0 success\n", std::chrono::milliseconds(1000));
  }
  EXPECT_TRUE(killed) << server->output();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0);
}

TEST_F(LanProbe, AFloodComesFromEverySourceAtItsPaceWithTheKindsAsked) {
  qorv_testing::LoopbackSocket target;
  auto flood = probe("flood", {"--seconds", "1", "--sources", "3", "--rate", "100", "--kinds", "zero,discovery",
                               "--seed", "5"},
                     target.port());
  std::map<std::uint16_t, std::size_t> per_source;
  std::size_t empty = 0, queries = 0, other = 0;
  // Reads while the flood is still running and waits for its exit afterwards; left unread, the
  // datagrams could overflow the socket's buffer and the exact counts below would fail.
  while (const auto datagram = target.receive(1500)) {
    // The second member of the pair is the sender's port, which tells the sources apart.
    ++per_source[datagram->second];
    if (datagram->first.empty()) {
      ++empty;
    } else if (qorv_protocol::DiscoveryPacketCodec::decode_query(
                   std::span(reinterpret_cast<const std::uint8_t*>(datagram->first.data()), datagram->first.size()))) {
      ++queries;
    } else {
      ++other;
    }
  }
  ASSERT_EQ(flood->wait().status, 0) << flood->error();
  std::smatch sent;
  ASSERT_TRUE(std::regex_search(flood->output(), sent,
                                std::regex("flood sent=(\\d+) bytes=\\d+ refused=0 sources=3 seconds=[0-9.]+\n")))
      << flood->output();
  // The tool's own count for each kind must equal what arrived, not merely its total.
  EXPECT_TRUE(has_line(flood->output(), "flood kind=zero sent=" + std::to_string(empty))) << flood->output();
  EXPECT_TRUE(has_line(flood->output(), "flood kind=discovery sent=" + std::to_string(queries))) << flood->output();
  // Every datagram arrived, from three ports in turn, the kinds alternating;
  // the pace holds each source to 100 a second.
  EXPECT_EQ(empty + queries, std::stoul(sent[1]));
  EXPECT_EQ(other, 0u);
  // Strict alternation lets the two counts differ by one at most, as with 150 and 149.
  EXPECT_LE(empty, queries + 1);
  EXPECT_LE(queries, empty + 1);
  ASSERT_EQ(per_source.size(), 3u);
  // 100 a second for one second, with room for one more at the edge of the interval.
  for (const auto& [port, count] : per_source) EXPECT_LE(count, 101u) << port;
}

TEST_F(LanProbe, ABoundRangeFloodsFromOneSourcePerLoopbackAddress) {
  // A plain IPv4 socket on 127.0.0.1 that sees each sender's address.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  // The port was left at zero, so the system picks a free one; getsockname then reads it back for
  // the flood to aim at.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
  // A receive timeout of 1.5 s, which is what ends the loop below once the flood has stopped.
  const timeval wait{1, 500000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  auto flood = probe("flood", {"--seconds", "1", "--bind-range", "127.0.0.2-127.0.0.4", "--rate", "50",
                               "--kinds", "zero"},
                     ntohs(local.sin_port));
  std::map<std::string, std::size_t> per_address;
  char payload[2048];
  for (;;) {
    sockaddr_in sender{};
    socklen_t sender_length = sizeof sender;
    // Only a negative result ends the loop. The datagrams of this flood are empty, so a successful
    // receive returns 0.
    if (::recvfrom(fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&sender), &sender_length) < 0) break;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
    ++per_address[text];
  }
  ::close(fd);
  ASSERT_EQ(flood->wait().status, 0) << flood->error();
  EXPECT_TRUE(std::regex_search(flood->output(), std::regex("flood sent=[1-9]\\d* bytes=0 refused=0 sources=3 ")))
      << flood->output();
  // Checked before the lookups below, since operator[] would insert a missing address.
  ASSERT_EQ(per_address.size(), 3u);
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    EXPECT_GT(per_address[address], 0u) << address;
    // 50 a second for one second, plus one, counted for each address.
    EXPECT_LE(per_address[address], 51u) << address;
  }
}

TEST_F(LanProbe, CommandLinesItCannotUseAreRefusedWithItsUsage) {
  const std::vector<std::vector<std::string>> rows = {
      {"flood", "--sources", "0"},
      {"flood", "--sources", "257"},
      {"flood", "--rate", "-1"},
      {"flood", "--kinds", "zero,bogus"},
      {"flood", "--kinds", ""},
      {"flood", "--seconds", "nan"},
      {"flood", "--profile-key", "00"},
      {"flood", "--bind-range", "127.0.0.2"},
      {"flood", "--bind-range", "127.0.0.9-127.0.0.2"},
      {"flood", "--bind-range", "127.0.0.1-127.0.1.1"},  // 257 addresses
      {"flood", "--bind-range", "127.0.0.1-::1"},
      {"flood", "--map", "x"},
      {"join", "--no-ack"},  // no --map
      {"discover", "--no-ack"},
      {"discover", "--ready"},
  };
  for (const auto& row : rows) {
    std::string shown;
    for (const auto& word : row) shown += word + " ";
    SCOPED_TRACE(shown);
    qorv_testing::ProcessOptions options;
    // Nothing has to listen on this port, because the arguments are refused before the run begins.
    options.arguments = {lan_probe_testing::kLanProbe, row[0], "127.0.0.1", "9"};
    options.arguments.insert(options.arguments.end(), row.begin() + 1, row.end());
    ChildProcess tool(options);
    EXPECT_EQ(tool.wait().status, 2);
    EXPECT_NE(tool.error().find("usage: lan-probe discover HOST PORT"), std::string::npos) << tool.error();
    // The usage goes to the error stream alone, so a reader of the normal output never takes it
    // for a result.
    EXPECT_TRUE(tool.output().empty()) << tool.output();
  }
}

}  // namespace

}  // namespace lan_probe_test
