// Runs the real wire-codec program on packets given as hex.
#include <gtest/gtest.h>

#include <string>

#include "qorv_testing/process.h"

namespace {

// Runs wire-codec with `arguments`, `input` on standard input; standard error
// joins standard output after it so refusals can be checked too.
qorv_testing::CommandOutcome wire_codec(const std::string& arguments, const std::string& input) {
  return qorv_testing::run_command("printf '%s' '" + input + "' | " + std::string(QORV_BIN_DIR) + "/wire-codec " +
                                   arguments + " 2>&1");
}

// A heartbeat of sequence 7 from "pilot-1", spread over lines and groups.
const std::string kHeartbeat =
    "9f 69686561727462656174 bf\n"
    "6873657175656e6365 07 68636c69656e744964 6770696c6f742d31\n"
    "627374 78203031323334353637383961626364656630313233343536373839616263646566 ff ff\n";
const std::string kHeartbeatCompact =
    "9f69686561727462656174bf6873657175656e63650768636c69656e7449646770696c6f742d31627374782030313233"
    "34353637383961626364656630313233343536373839616263646566ffff";

// The minimal input: one frame of the seven required controls.
const std::string kMinimalInput =
    "9f65696e707574bf6873657175656e636519012c62737478203031323334353637383961626364656630313233343536"
    "373839616263646566677061796c6f6164bf68636c69656e7449646770696c6f742d31666672616d65739fbf64746963"
    "6b016c636f6e74726f6c5374617465bf66746872757374f46b666972655072696d617279f46379617700667374726166"
    "650067666f72776172640065626f6f7374f46f6465706c6f79506f7765724e6f6465f4ffffff78186c61737452656365"
    "69766564536e617073686f745469636b20ffffff";

TEST(WireCodec, DecodesAndPrintsTheCanonicalReencoding) {
  struct Row {
    const char* name;
    std::string arguments;
    std::string input;
    std::string out;
  };
  // The same heartbeat with a definite frame and body (82 ... a3 ...) comes
  // back in the canonical indefinite form.
  const std::string definite = "82 69686561727462656174 a3" + kHeartbeatCompact.substr(24, kHeartbeatCompact.size() - 28);
  const Row rows[] = {
      {"heartbeat", "decode control", kHeartbeat, "ok " + kHeartbeatCompact + "\n"},
      {"upper-case hex", "decode control", "9F69686561727462656174BF" + kHeartbeatCompact.substr(24),
       "ok " + kHeartbeatCompact + "\n"},
      {"definite forms", "decode control", definite, "ok " + kHeartbeatCompact + "\n"},
      {"kind of a heartbeat", "decode client-kind", kHeartbeat, "ok heartbeat\n"},
      {"kind of an input", "decode client-kind", kMinimalInput, "ok input\n"},
      {"minimal input", "decode input", kMinimalInput, "ok " + kMinimalInput + "\n"},
  };
  for (const Row& row : rows) {
    const auto outcome = wire_codec(row.arguments, row.input);
    EXPECT_EQ(outcome.status, 0) << row.name;
    EXPECT_EQ(outcome.out, row.out) << row.name;
  }
}

TEST(WireCodec, RefusesPacketsWithTheCodecErrorAndExitsOne) {
  struct Row {
    const char* name;
    std::string arguments;
    std::string input;
    std::string out;
  };
  const Row rows[] = {
      {"input given to the control decoder", "decode control", kMinimalInput,
       "wire-codec: error: protocol packet has the wrong message kind\n"},
      {"heartbeat given to the input decoder", "decode input", kHeartbeat,
       "wire-codec: error: protocol packet has the wrong message kind\n"},
      {"cut heartbeat", "decode control", kHeartbeatCompact.substr(0, 40),
       "wire-codec: error: protocol packet ended unexpectedly\n"},
      {"trailing byte", "decode control", kHeartbeatCompact + "00", "wire-codec: error: protocol packet is malformed CBOR\n"},
      {"empty packet", "decode client-kind", "", "wire-codec: error: protocol packet ended unexpectedly\n"},
      {"unknown kind", "decode client-kind", "81 6d7365727665722d636f6e666967",
       "wire-codec: error: protocol packet has the wrong message kind\n"},
      {"1,201 bytes", "decode client-kind", std::string(2402, '0'),
       "wire-codec: error: protocol packet exceeds a fixed codec bound\n"},
      {"missing sequence", "decode control",
       "9f 69686561727462656174 bf 68636c69656e744964 6770696c6f742d31 ff ff",
       "wire-codec: error: protocol packet is missing sequence\n"},
  };
  for (const Row& row : rows) {
    const auto outcome = wire_codec(row.arguments, row.input);
    EXPECT_EQ(outcome.status, 1) << row.name;
    EXPECT_EQ(outcome.out, row.out) << row.name;
  }
}

TEST(WireCodec, WindowAcceptsEachSequenceOnceAcrossTheWrap) {
  const auto window = wire_codec("window", "7 7 6 71 7 8 floor:100 100 99 101");
  EXPECT_EQ(window.status, 0);
  EXPECT_EQ(window.out,
            "accept\nrefuse\naccept\naccept\nrefuse\naccept\n"
            "refuse\nrefuse\naccept\n");
  const auto wrap = wire_codec("window", "4294967294\n4294967295\n1\n4294967295\n2\n1\n4294967290");
  EXPECT_EQ(wrap.status, 0);
  EXPECT_EQ(wrap.out, "accept\naccept\naccept\nrefuse\naccept\nrefuse\naccept\n");
}

TEST(WireCodec, BadInputAndCommandLinesExitTwo) {
  struct Row {
    const char* name;
    std::string arguments;
    std::string input;
  };
  const Row rows[] = {
      {"odd hex", "decode control", "9f6"},
      {"not hex", "decode control", "zz"},
      {"unknown kind", "decode server-config", "80"},
      {"no command", "", ""},
      {"bad token", "window", "7 x"},
      {"sequence 0", "window", "0"},
      {"sequence above 32 bits", "window", "4294967296"},
      {"bad floor", "window", "floor:"},
  };
  for (const Row& row : rows) {
    const auto outcome = wire_codec(row.arguments, row.input);
    EXPECT_EQ(outcome.status, 2) << row.name;
    EXPECT_TRUE(outcome.out.starts_with("wire-codec: ") || outcome.out.starts_with("usage: ")) << row.name << ": "
                                                                                                 << outcome.out;
  }
}

// An endless standard input is read only up to the tool's bound (1 MiB of
// text) and refused.
TEST(WireCodec, EndlessInputIsRefusedAtItsBound) {
  const auto outcome =
      qorv_testing::run_command(std::string(QORV_BIN_DIR) + "/wire-codec decode input < /dev/zero 2>&1");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.out.starts_with("wire-codec: ")) << outcome.out;
  EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << outcome.out;
}

}  // namespace
