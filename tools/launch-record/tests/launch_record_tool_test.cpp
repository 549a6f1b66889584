// Runs the real launch-record program: encodes, decodes, and refuses.
#include <gtest/gtest.h>

#include <string>

#include "qorv_testing/process.h"

namespace launch_record_tool_test {
namespace {

// Starts the built program as a separate process and compares its exit status and printed text.
// One fixed listen record serves as the expected encoding, as decoder input and as the base for
// damaged records. The cases keep status 1, for a refused record or set of fields, apart from
// status 2, for a command line that cannot be parsed.
const std::string kTool = std::string(QORV_BIN_DIR) + "/launch-record";

// Standard error is merged into the output so that refusal messages can be compared too.
qorv_testing::CommandOutcome run(const std::string& arguments) {
  return qorv_testing::run_command(kTool + " " + arguments + " 2>&1");
}

const std::string kListenHex =
    "514f525601000000010000000000611e09000000000000000700302e302e302e300c00486172626f72204e69676874000000000000000001"
    "0036";

TEST(LaunchRecordTool, EncodesTheListenRecordAndDecodesItBack) {
  const auto encoded = run(
      "encode --mode listen --flags 0x1 --listen-port 7777 --listen-address 0.0.0.0 --server-name 'Harbor Night' "
      "--players-per-team 6");
  EXPECT_EQ(encoded.status, 0);
  EXPECT_EQ(encoded.out, kListenHex + "\n");
  const auto decoded = run("decode " + kListenHex);
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.out,
            "mode=listen flags=0x1 clientPort=0 listenPort=7777 playersPerTeam=6\n"
            "clientHost=\nclientName=\nlistenAddress=0.0.0.0\nserverName=Harbor Night\n"
            "pilotSeed=\npilotPolicy=\npilotStartId=\nlobbyScenario=\n");
}

TEST(LaunchRecordTool, AClientWithAPilotRoundTrips) {
  const auto encoded = run(
      "encode --mode client --flags 0xc01 --client-port 7000 --client-host 10.0.0.2 --client-name ace "
      "--pilot-seed 42 --pilot-policy rotation-weapons --pilot-start-id 0123456789abcdef0123456789abcdef "
      "--lobby-scenario ready-stay-v1");
  ASSERT_EQ(encoded.status, 0);
  // Drops the newline that encode prints after the digits, leaving only HEX as the argument.
  const auto decoded = run("decode " + encoded.out.substr(0, encoded.out.size() - 1));
  EXPECT_EQ(decoded.out,
            "mode=client flags=0xc01 clientPort=7000 listenPort=0 playersPerTeam=0\n"
            "clientHost=10.0.0.2\nclientName=ace\nlistenAddress=\nserverName=\n"
            "pilotSeed=42\npilotPolicy=rotation-weapons\npilotStartId=0123456789abcdef0123456789abcdef\n"
            "lobbyScenario=ready-stay-v1\n");
}

TEST(LaunchRecordTool, Refusals) {
  // One extra zero byte after a complete record is enough to make it malformed.
  const auto malformed = run("decode " + kListenHex + "00");
  EXPECT_EQ(malformed.status, 1);
  EXPECT_EQ(malformed.out, "error=malformed\n");
  // Players per team 99 in listen mode.
  std::string inconsistent = kListenHex;
  // Swaps the last text, 010036, for 02003939, which is length 2 and "99", so the layout stays
  // intact and only the value is at fault.
  inconsistent.replace(inconsistent.size() - 6, 6, "02003939");
  EXPECT_EQ(run("decode " + inconsistent).out, "error=inconsistent\n");
  EXPECT_EQ(run("decode " + inconsistent).status, 1);

  // The flags parse as a number, so the refusal comes from the encoder and gives status 1.
  const auto refused = run("encode --mode offline --flags 0x8000");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "launch-record: the encoder refused the fields\n");
  // "5x" has an even length and fails on its digits, while "abc" fails on its odd length.
  EXPECT_EQ(run("decode 5x").status, 2);
  EXPECT_EQ(run("decode abc").status, 2);
  EXPECT_EQ(run("encode --mode sideways").status, 2);
  EXPECT_EQ(run("encode --flags 0x1").status, 2);
  EXPECT_EQ(run("").status, 2);
}

}  // namespace

}  // namespace launch_record_tool_test
