// Runs the real udp-probe program on loopback against a raw socket of the
// test: receiving, sending, and the transport's fault injection seen from
// the wire.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"

namespace udp_probe_test {
namespace {

const std::string kProbe = std::string(QORV_BIN_DIR) + "/udp-probe";

// The test's end of the wire: a UDP socket on 127.0.0.1.
using Peer = qorv_testing::LoopbackSocket;

// A running `udp-probe recv`, read line by line.
class Receiver {
 public:
  // The shell redirection joins standard error to the pipe, so failure messages are read in
  // sequence with the ordinary output.
  explicit Receiver(const std::string& arguments) : pipe_(::popen((kProbe + " recv " + arguments + " 2>&1").c_str(), "r")) {}
  ~Receiver() {
    // pclose waits for the program to end. After finish the pointer is null, so the stream is not
    // closed twice.
    if (pipe_ != nullptr) ::pclose(pipe_);
  }
  // Blocks until a line arrives and keeps its newline; none at the end of the output. A line
  // longer than 511 characters would come back in pieces.
  std::optional<std::string> line() {
    char buffer[512];
    if (pipe_ == nullptr || std::fgets(buffer, sizeof buffer, pipe_) == nullptr) return std::nullopt;
    return std::string(buffer);
  }
  // The rest of the output and the exit status.
  std::pair<std::string, int> finish() {
    // Reads to the end of the output before closing, so the program is not cut off while it still
    // writes.
    std::string rest;
    while (const auto l = line()) rest += *l;
    const int status = ::pclose(pipe_);
    pipe_ = nullptr;
    // -1 stands for a program that did not exit normally, for example one ended by a signal.
    return {rest, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

 private:
  std::FILE* pipe_;
};

// The port from the transport's first line, or 0 when the line is something else. A bound socket
// never has port 0, so callers can use it as the failure value.
std::uint16_t port_of_bound_line(const std::string& line) {
  const std::string tag = "[network] Bound UDP socket to 127.0.0.1:";
  if (line.rfind(tag, 0) != 0) return 0;
  return static_cast<std::uint16_t>(std::stoul(line.substr(tag.size())));
}

TEST(UdpProbe, ReceivesAndNamesEachSender) {
  Receiver receiver("0 3");
  // Waiting for this line tells the test which port was chosen, and that the socket exists before
  // anything is sent to it.
  const auto bound = receiver.line();
  ASSERT_TRUE(bound.has_value());
  const std::uint16_t port = port_of_bound_line(*bound);
  ASSERT_NE(port, 0) << *bound;
  const Peer peer;
  peer.send_to(port, "one");
  // Four bytes: t, a backslash, o and the byte 1. The last and the backslash must come out
  // escaped.
  peer.send_to(port, "t\\o\x01");
  peer.send_to(port, "three");
  const auto [rest, status] = receiver.finish();
  EXPECT_EQ(status, 0);
  const std::string from = " from=127.0.0.1:" + std::to_string(peer.port()) + "\n";
  EXPECT_EQ(rest, "datagram=one" + from + "datagram=t\\x5co\\x01" + from + "datagram=three" + from +
                      "[network] Networking shutdown\n");
}

TEST(UdpProbe, BindsTheNamedPort) {
  // The inner scope closes the borrowed socket before the receiver starts, since two sockets could
  // not both hold the port.
  std::uint16_t port = 0;
  {
    const Peer probe;  // a port the system just handed out, free again once closed
    port = probe.port();
  }
  Receiver receiver(std::to_string(port) + " 1");
  EXPECT_EQ(receiver.line(), "[network] Bound UDP socket to 127.0.0.1:" + std::to_string(port) + "\n");
  const Peer peer;
  peer.send_to(port, "x");
  EXPECT_EQ(receiver.finish().second, 0);
}

TEST(UdpProbe, GivesUpAfterFiveSeconds) {
  Receiver receiver("0 1");
  ASSERT_TRUE(receiver.line().has_value());
  // Nothing is sent, so this call blocks for the whole receive window.
  const auto [rest, status] = receiver.finish();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(rest, "[network] Networking shutdown\nudp-probe: received 0 of 1 datagrams in 5 s\n");
}

TEST(UdpProbe, SendsNumberedDatagramsThroughTheFaultInjection) {
  // `environment` is pasted before the program as variable assignments, `arrived` lists payloads
  // in wire order, and `injected` lists the transport's lines in the order printed.
  struct Row {
    const char* name;
    std::string environment;
    int count;
    std::vector<std::string> arrived;
    std::vector<std::string> injected;
  };
  // With reorder 4 and drop 5, packet 4 is held, packet 5 is dropped and does not release it, and
  // packet 6 goes out just ahead of it. A packet still held at shutdown never arrives. Periods 0,
  // 1, 1000001, -3 and an empty one inject nothing, while "7abc" counts as 7.
  const std::vector<Row> rows = {
      {"plain", "", 5, {"1", "2", "3", "4", "5"}, {}},
      {"drop 3", "QORV_NETWORK_DROP_EVERY=3", 9, {"1", "2", "4", "5", "7", "8"},
       {"drop packet=3 every=3", "drop packet=6 every=3", "drop packet=9 every=3"}},
      {"reorder 4", "QORV_NETWORK_REORDER_EVERY=4", 6, {"1", "2", "3", "5", "4", "6"},
       {"reorder hold packet=4 every=4", "reorder release packet=5"}},
      {"reorder 4 with drop 5", "QORV_NETWORK_REORDER_EVERY=4 QORV_NETWORK_DROP_EVERY=5", 7,
       {"1", "2", "3", "6", "4", "7"},
       {"reorder hold packet=4 every=4", "drop packet=5 every=5", "reorder release packet=6"}},
      {"held at shutdown", "QORV_NETWORK_REORDER_EVERY=2", 2, {"1"}, {"reorder hold packet=2 every=2"}},
      {"period 2", "QORV_NETWORK_DROP_EVERY=2", 4, {"1", "3"}, {"drop packet=2 every=2", "drop packet=4 every=2"}},
      {"period 0", "QORV_NETWORK_DROP_EVERY=0", 3, {"1", "2", "3"}, {}},
      {"period 1", "QORV_NETWORK_DROP_EVERY=1", 3, {"1", "2", "3"}, {}},
      {"period 1000000", "QORV_NETWORK_DROP_EVERY=1000000", 3, {"1", "2", "3"}, {}},
      {"period 1000001", "QORV_NETWORK_DROP_EVERY=1000001", 3, {"1", "2", "3"}, {}},
      {"empty period", "QORV_NETWORK_DROP_EVERY=", 3, {"1", "2", "3"}, {}},
      {"period -3", "QORV_NETWORK_DROP_EVERY=-3", 3, {"1", "2", "3"}, {}},
      {"period 7abc", "QORV_NETWORK_DROP_EVERY=7abc", 8, {"1", "2", "3", "4", "5", "6", "8"},
       {"drop packet=7 every=7"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Peer peer;
    // The two -u options remove settings inherited from the test's own environment, so each row
    // sees only what it names.
    const auto outcome = qorv_testing::run_command(
        "env -u QORV_NETWORK_DROP_EVERY -u QORV_NETWORK_REORDER_EVERY " + row.environment + " " + kProbe + " send " +
        std::to_string(peer.port()) + " " + std::to_string(row.count) + " 2>&1");
    // An injected drop or hold is not a send failure, so the exit status stays 0 in every row.
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    // The sender has exited by now, so whatever it put on the wire has already been sent.
    EXPECT_EQ(peer.drain(), row.arrived);
    std::string expected;
    for (const std::string& line : row.injected) expected += "[network] injected outbound " + line + "\n";
    // The first line holds a port the system chose, so it is checked apart and the rest is
    // compared exactly.
    const auto first_newline = outcome.out.find('\n');
    ASSERT_NE(first_newline, std::string::npos);
    EXPECT_NE(port_of_bound_line(outcome.out.substr(0, first_newline)), 0) << outcome.out;
    EXPECT_EQ(outcome.out.substr(first_newline + 1), expected + "[network] Networking shutdown\n");
  }
}

TEST(UdpProbe, MalformedCommandLinesExitTwo) {
  // The rows cover a wrong number of arguments, an unknown command, text that is no number, and
  // values just out of range: port 0 is good for recv but not for send, and a count starts at 1.
  for (const std::string_view arguments : {"", "recv", "recv 1", "recv 70000 1", "recv x 1", "send 0 1", "send 9 0",
                                       "send 9 -1", "ping 9 1", "recv 9 1 extra"}) {
    const auto outcome = qorv_testing::run_command(kProbe + " " + std::string(arguments) + " 2>&1");
    EXPECT_EQ(outcome.status, 2) << arguments;
    EXPECT_FALSE(outcome.out.empty()) << arguments;
  }
}

}  // namespace

}  // namespace udp_probe_test
