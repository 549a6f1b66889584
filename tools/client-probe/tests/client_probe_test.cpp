// client-probe against the real Skelvarn: joining it on loopback (handshake,
// configuration, link health, replication, a stopped and resumed server, a
// ship catalogue the server refuses), and LAN discovery inside a network
// namespace that has only loopback, so nothing leaves the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/loopback_socket.h"
#include "server_process.h"
#include "probe_output.h"

namespace client_probe_test {
namespace {

using qorv_testing::ChildProcess;
using namespace std::chrono_literals;

// Runs the client-probe binary as a child process and judges it by its exit status and by the
// key=value lines it prints, which lines_starting and field take apart. The join tests share a
// fixture whose port and scratch home tie one probe to one server; they read the output once the
// probe has ended by itself after its --seconds. The usage test needs no server, as a refused
// command line ends the probe at once. The discovery test hands server, probe and kill to one
// shell script, so that all three live in the same network namespace.
const std::string kSource = QORV_SOURCE_DIR;
const std::string kProbe = std::string(QORV_BIN_DIR) + "/client-probe";
const std::string kMap = kSource + "/assets/maps/rift-crucible.runtime-arena.json";
const std::string kManifest = kSource + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json";

// The socket is local to this call, so nothing holds the port afterwards and the server can bind
// the number itself.
std::uint16_t free_port() {
  qorv_testing::LoopbackSocket socket;
  return socket.port();
}

using client_probe_test::field;
using client_probe_test::lines_starting;

// Time of an output line in seconds, from its "t" field; std::stod throws if that field holds no
// number, so a malformed line fails the test.
double seconds(const std::string& line) { return std::stod(field(line, "t")); }

class ClientProbe : public ::testing::Test {
 protected:
  // The extra arguments follow the fixed ones, and the process is already running when this
  // returns. The caller owns it and has to wait for it before reading the complete output.
  std::unique_ptr<ChildProcess> join(std::vector<std::string> extra) {
    qorv_testing::ProcessOptions options;
    options.arguments = {kProbe, "join", "127.0.0.1", std::to_string(port_), "--map", kMap};
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    options.directory = kSource;
    return std::make_unique<ChildProcess>(options);
  }
  // Skelvarn on 127.0.0.1:port_. The probe is started first: the lobby
  // counts down on its own when nobody joins soon enough.
  std::unique_ptr<ChildProcess> serve() {
    auto server = qorv_headless_testing::start_server(
        {.arguments = {"--listen", "127.0.0.1", std::to_string(port_)}}, home_);
    // EXPECT, since a gtest ASSERT cannot be used in a function that returns a value: a server
    // that never gets ready is recorded as a failure, yet the test goes on.
    EXPECT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n")) << server->error();
    return server;
  }

  qorv_testing::ScratchDirectory home_;
  // Drawn once per test, so that join() and serve() name the same port.
  std::uint16_t port_ = free_port();
};

TEST_F(ClientProbe, JoinsAndFollowsTheServerThroughAStopAndResume) {
  auto probe = join({"--manifest", kManifest, "--seconds", "16"});
  auto server = serve();
  // The stop must hit an established link; any earlier and there would be no session token to
  // reconnect with.
  ASSERT_TRUE(probe->wait_for_output("health state=1 reason=none")) << probe->output();
  // SIGSTOP freezes the server without ending it or closing its socket, so the probe sees only
  // silence, and after SIGCONT the same process carries on.
  server->signal(SIGSTOP);
  std::this_thread::sleep_for(6s);
  server->signal(SIGCONT);
  const auto status = probe->wait();
  ASSERT_EQ(status.status, 0) << probe->error();
  const std::string out = probe->output();

  const auto handshakes = lines_starting(out, "handshake ");
  ASSERT_GE(handshakes.size(), 2u) << out;
  EXPECT_EQ(field(handshakes[0], "sequence"), "1");
  EXPECT_EQ(field(handshakes[0], "reconnect"), "none");

  const auto configs = lines_starting(out, "config ");
  ASSERT_FALSE(configs.empty());
  // The configurations before the second handshake: the reconnect token is
  // the session token they carried.
  std::string last_token;
  // Each earlier configuration overwrites the token, which leaves the last one sent before the
  // second handshake.
  for (const auto& config : configs) {
    if (seconds(config) < seconds(handshakes[1])) last_token = field(config, "token");
  }
  EXPECT_EQ(field(handshakes[1], "reconnect"), last_token);
  EXPECT_NE(field(handshakes[1], "nonce"), field(handshakes[0], "nonce"));

  const auto health = lines_starting(out, "health ");
  std::vector<std::string> states;
  for (const auto& line : health) states.push_back(field(line, "state"));
  // Connecting, preparing, connected; the stop makes the link degrade and
  // reconnect; then connected again.
  ASSERT_GE(states.size(), 5u) << out;
  EXPECT_EQ(states[0], "0");
  EXPECT_EQ(states[1], "4");
  EXPECT_EQ(states[2], "1");
  EXPECT_NE(std::find(states.begin(), states.end(), "3"), states.end());
  EXPECT_EQ(states.back(), "1") << out;

  const auto summary = lines_starting(out, "summary ");
  ASSERT_EQ(summary.size(), 1u);
  // Handshakes may be repeated while the server is silent, but just two of them may lead to a
  // session: the first join and the return.
  EXPECT_EQ(field(summary[0], "established"), "2");
}

TEST_F(ClientProbe, ReceivesTheWorldAboutTwentyTimesASecond) {
  auto probe = join({"--seconds", "6", "--print-world", "--ready", "--inputs", "thrust,forward"});
  auto server = serve();
  const auto status = probe->wait();
  ASSERT_EQ(status.status, 0) << probe->error();
  const std::string out = probe->output();

  const auto connected = lines_starting(out, "health state=1");
  ASSERT_FALSE(connected.empty()) << out;
  const auto summary = lines_starting(out, "summary ");
  ASSERT_EQ(summary.size(), 1u);
  // Counted from the first connected line, so that the time spent joining does not lower the rate:
  // connected at 1 s of a 6 s run, 100 frames make 100 / 5 = 20 a second.
  const double span = std::stod(field(summary[0], "seconds")) - seconds(connected[0]);
  ASSERT_GT(span, 2.0);
  const double world_rate = std::stod(field(summary[0], "worldFrames")) / span;
  EXPECT_GT(world_rate, 12.0) << out;
  EXPECT_LT(world_rate, 28.0) << out;
  EXPECT_GT(std::stoi(field(summary[0], "projectileFrames")), 0);
  EXPECT_GT(std::stoi(field(summary[0], "strategicStates")), 0);
  EXPECT_GT(std::stoi(field(summary[0], "lobbyStates")), 0);

  const auto worlds = lines_starting(out, "world ");
  // With --print-world the printed lines and the summary's counter must agree frame for frame.
  ASSERT_EQ(worlds.size(), std::stoul(field(summary[0], "worldFrames")));
  // Below any valid tick, so a first frame at tick 0 still passes.
  long previous = -1;
  for (const auto& world : worlds) {
    const long tick = std::stol(field(world, "tick"));
    EXPECT_GT(tick, previous) << "published frames only move forward";
    previous = tick;
    EXPECT_GE(std::stoi(field(world, "ships")), 1);
  }
  EXPECT_EQ(lines_starting(out, "projectiles ").size(), std::stoul(field(summary[0], "projectileFrames")));
}

TEST_F(ClientProbe, AnotherShipCatalogueIsRefusedForGood) {
  auto probe = join({"--sc", "0123456789abcdef01234567", "--seconds", "4"});
  auto server = serve();
  const auto status = probe->wait();
  ASSERT_EQ(status.status, 0) << probe->error();
  const std::string out = probe->output();
  // One handshake in the whole 4 s run: the refusal ends the attempts, where a silent server is
  // tried again.
  EXPECT_EQ(lines_starting(out, "handshake ").size(), 1u) << out;
  EXPECT_TRUE(lines_starting(out, "config ").empty());
  const auto health = lines_starting(out, "health ");
  ASSERT_FALSE(health.empty());
  // The stopped server's link passes through state 3 as well, but here it is the final state and
  // the reason tells the two apart.
  EXPECT_EQ(field(health.back(), "state"), "3");
  EXPECT_EQ(field(health.back(), "reason"), "BUILD_MISMATCH");
}

TEST(ClientProbeUsage, RefusesBadCommandLines) {
  // Several rows differ from a valid command line in one detail, such as a packet key of 63 digits
  // instead of 64, or one in upper case.
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"listen"},
      {"discover", "--map", kMap},
      {"join", "127.0.0.1", "0", "--map", kMap},
      {"join", "127.0.0.1", "47070"},
      {"join", "127.0.0.1", "47070", "--map", kMap, "--sc", "0123"},
      {"join", "127.0.0.1", "47070", "--map", kMap, "--sc", "none", "--manifest", kManifest},
      {"join", "not an address", "47070", "--map", kMap},
      {"official", "127.0.0.1", "47070", "--packet-key", std::string(64, 'a')},
      {"official", "127.0.0.1", "47070", "--ticket", std::string(64, 't')},
      {"official", "127.0.0.1", "47070", "--ticket", std::string(64, 't'), "--packet-key", std::string(63, 'a')},
      {"official", "127.0.0.1", "47070", "--ticket", std::string(64, 't'), "--packet-key", std::string(64, 'A')},
      {"official", "127.0.0.1", "47070", "--ticket", "two words", "--packet-key", std::string(64, 'a')},
      {"official", "127.0.0.1", "47070", "--ticket", std::string(64, 't'), "--packet-key", std::string(64, 'a'),
       "--sc", "0123"},
      {"official", "not an address", "47070", "--ticket", std::string(64, 't'), "--packet-key", std::string(64, 'a')},
      {"community", "http://127.0.0.1:1"},
      {"community", "http://127.0.0.1:1", "open", "dance"},
      {"community", "http://127.0.0.1:1", "open", "link"},
      {"community", "http://127.0.0.1:1", "open", "--seconds"},
  };
  for (const auto& row : rows) {
    qorv_testing::ProcessOptions options;
    options.arguments = {kProbe};
    options.arguments.insert(options.arguments.end(), row.begin(), row.end());
    ChildProcess probe(options);
    // EXPECT keeps the loop going, and the printed row tells which command line was accepted.
    EXPECT_EQ(probe.wait().status, 2) << testing::PrintToString(row);
  }
  // Well-formed arguments whose map file does not exist: the same status 2, with a message on the
  // error stream.
  qorv_testing::ProcessOptions unreadable;
  unreadable.arguments = {kProbe, "join", "127.0.0.1", "47070", "--map", kSource + "/no-such-arena.json"};
  ChildProcess probe(unreadable);
  EXPECT_EQ(probe.wait().status, 2);
  EXPECT_NE(probe.error().find("client-probe"), std::string::npos);
}

// Whether this process may make a network namespace of its own and bring
// its loopback up.
bool namespaces_available() {
  // unshare passes on the shell's exit status, so 0 means both steps worked. The trial namespace
  // vanishes with that shell.
  return std::system("unshare -n /bin/sh -c 'ip link set lo up' >/dev/null 2>&1") == 0;
}

TEST(ClientProbeDiscovery, ListsALoopbackServerAndDropsItAfterItsLastAnswer) {
  if (!namespaces_available()) GTEST_SKIP() << "no network namespace here: unshare -n needs CAP_SYS_ADMIN, and ip (iproute2) must be installed";
  qorv_testing::ScratchDirectory home;
  // Inside a namespace with only loopback: the server, the probe, and the
  // server's end 3.5 s into the probe's run.
  std::string variables;
  // Assignments in front of the command reach the server alone, not the probe. The single quotes
  // keep spaces in a value together, so a value must not contain one itself.
  for (const auto& [name, value] : qorv_testing::home_environment(home.path())) {
    variables += name + "='" + value + "' ";
  }
  // The server's output is discarded, leaving the probe's lines alone on stdout. kill -9 gives the
  // server no chance to announce its end, so the entry can only age out. The closing wait makes
  // the probe's exit status the script's own, while 3 means loopback did not come up.
  const std::string script = "ip link set lo up || exit 3\n" + variables + "'" + std::string(SKELVARN_PATH) +
                             "' --listen 127.0.0.1 47070 </dev/null >/dev/null 2>&1 &\n"
                             "server=$!\n"
                             "'" + kProbe + "' discover --seconds 9 &\n"
                             "probe=$!\n"
                             "sleep 3.5\n"
                             "kill -9 $server\n"
                             "wait $probe\n";
  qorv_testing::ProcessOptions options;
  options.arguments = {"/usr/bin/unshare", "-n", "/bin/sh", "-c", script};
  options.directory = kSource;
  ChildProcess run(options);
  const auto status = run.wait();
  ASSERT_EQ(status.status, 0) << run.output() << run.error();
  const std::string out = run.output();

  const auto listed = lines_starting(out, "server ");
  ASSERT_FALSE(listed.empty()) << out;
  EXPECT_EQ(field(listed[0], "join"), "127.0.0.1:47070");
  EXPECT_EQ(field(listed[0], "phase"), "lobby");
  EXPECT_EQ(field(listed[0], "arena"), "rift-crucible");
  const auto removed = lines_starting(out, "removed ");
  ASSERT_EQ(removed.size(), 1u) << out;
  EXPECT_EQ(field(removed[0], "id"), field(listed[0], "id"));
  // Queries leave at whole seconds of the probe's run and the answers are
  // read an update or two later; the entry leaves 3.5 s after the last one
  // the server answered before it was killed 3.5 s in.
  const double last_answer = seconds(removed[0]) - 3.5;
  // The bounds admit the query at 2 s or the one at 3 s as the last answered; the one at 4 s comes
  // after the kill.
  EXPECT_GE(last_answer, 1.9) << out;
  EXPECT_LE(last_answer, 3.3) << out;
  // The fraction is the delay after the whole second at which the query left, 0.05 in the example
  // above.
  EXPECT_LE(last_answer - std::floor(last_answer), 0.25) << out;
}

}  // namespace

}  // namespace client_probe_test
