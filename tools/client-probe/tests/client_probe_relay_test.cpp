// client-probe relay: the presentation relay over a real Skelvarn on
// loopback whose transport drops and reorders datagrams. Playout only moves
// forward, settles near its six-tick delay, the connection line and the
// owner-presentation line (the pilot flies, so the server acknowledges its
// inputs) are written once, the seat's heading is predicted in agreement
// with the server, and strategic states arrive without ending the client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe_output.h"
#include "qorv_testing/files.h"
#include "qorv_testing/loopback_socket.h"
#include "server_process.h"

namespace client_probe_relay_test {
namespace {

using client_probe_test::field;
using client_probe_test::lines_starting;

const std::string kSource = QORV_SOURCE_DIR;
const std::string kProbe = std::string(QORV_BIN_DIR) + "/client-probe";
const std::string kMap = kSource + "/assets/maps/rift-crucible.runtime-arena.json";

TEST(ClientProbeRelay, PresentsALossyServerSmoothly) {
  qorv_testing::ScratchDirectory home;
  qorv_testing::ScratchDirectory root;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  qorv_testing::ProcessOptions options;
  options.arguments = {kProbe,         "relay", "127.0.0.1", std::to_string(port), "--map", kMap, "--content-root",
                       (root.path() / "store").string(), "--ready", "--inputs", "forward,yaw_left", "--seconds", "20"};
  options.directory = kSource;
  qorv_testing::ChildProcess probe(options);
  auto server = qorv_headless_testing::start_server(
      {.arguments = {"--listen", "127.0.0.1", std::to_string(port), "--players-per-team", "12"},
       .environment = {{"QORV_NETWORK_DROP_EVERY", "17"}, {"QORV_NETWORK_REORDER_EVERY", "11"}}},
      home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n")) << server->error();
  const auto status = probe.wait();
  ASSERT_EQ(status.status, 0) << probe.output() << probe.error();
  const std::string out = probe.output();

  EXPECT_EQ(lines_starting(out, "[network] client connected id=").size(), 1u) << out;
  const auto owner = lines_starting(out, "[network] owner presentation active player=");
  EXPECT_EQ(owner.size(), 1u) << out;
  const auto samples = lines_starting(out, "sample ");
  ASSERT_FALSE(samples.empty()) << out;
  double last_playout = -1.0;
  std::vector<double> running_lag;
  for (const auto& sample : samples) {
    const double playout = std::stod(field(sample, "playout"));
    EXPECT_GE(playout, last_playout) << sample;
    last_playout = playout;
    if (field(sample, "phase") == "Running" && field(sample, "smoothed") != "none") {
      running_lag.push_back(std::stod(field(sample, "smoothed")));
    }
  }
  ASSERT_GT(running_lag.size(), 300u) << out;
  // Once settled (the first seconds prime the buffer), the smoothed lag
  // stays near the six-tick delay.
  for (std::size_t i = running_lag.size() / 4; i < running_lag.size(); ++i) {
    EXPECT_GE(running_lag[i], 3.5) << i;
    EXPECT_LE(running_lag[i], 9.0) << i;
  }

  const auto summary = lines_starting(out, "summary ");
  ASSERT_EQ(summary.size(), 1u) << out;
  EXPECT_EQ(out.substr(out.rfind("summary ")).find('\n'), out.size() - out.rfind("summary ") - 1) << "summary last";
  EXPECT_GT(std::stoul(field(summary[0], "worldFrames")), 200u) << summary[0];
  // Strategic states reach the relay and every one is accepted: the server
  // names the arena by the gameplay digest its offer carries.
  EXPECT_GT(std::stoul(field(summary[0], "strategicAccepted")), 0u) << summary[0];
  EXPECT_EQ(field(summary[0], "strategicRejected"), "0") << summary[0];
  EXPECT_TRUE(lines_starting(out, "[presentation-relay] phase=accept ").empty()) << out;

  // The seat's heading is predicted from the pilot's controls, and the
  // server's acknowledged checkpoints agree with the prediction: they are
  // reconciled, and a snap back to the authority stays rare.
  std::size_t predicted = 0;
  for (const auto& sample : samples) predicted += field(sample, "predicted") != "none" ? 1 : 0;
  EXPECT_GT(predicted, 300u) << out;
  const unsigned long reconciliations = std::stoul(field(summary[0], "reconciliations"));
  EXPECT_GT(reconciliations, 50u) << summary[0];
  EXPECT_LE(std::stoul(field(summary[0], "snaps")) * 10, reconciliations) << summary[0];
}

}  // namespace

}  // namespace client_probe_relay_test
