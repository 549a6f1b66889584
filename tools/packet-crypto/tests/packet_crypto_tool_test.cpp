// Runs the real packet-crypto program on the published test vectors, on
// tampered and low-order inputs, and on malformed command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_testing/process.h"

namespace packet_crypto_tool_test {
namespace {

// Runs the tool with `arguments`; standard error joins standard output.
qorv_testing::CommandOutcome tool(const std::string& arguments) {
  // The arguments are spliced in without quoting, so a row writes '' where it wants the program to
  // receive an empty argument. Joining the two streams lets one comparison cover results and error
  // lines alike.
  return qorv_testing::run_command(std::string(QORV_BIN_DIR) + "/packet-crypto " + arguments + " 2>&1");
}

// Builds long hex inputs: repeat("00", 31) is 62 digits, or 31 bytes. An n of zero or less gives
// an empty string.
std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Key of 32 bytes, nonce of 12 and associated data of 12, in lower-case hex because the program
// refuses upper-case digits (see the "hmac AB 00" row below).
const std::string kKey8439 = "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f";
const std::string kNonce8439 = "070000004041424344454647";
const std::string kAad8439 = "50515253c0c1c2c3c4c5c6c7";
// 114 bytes of text: one full 64-byte ChaCha20 block and 50 bytes of the next, so a partial last
// block is covered too.
const std::string kPlain8439 =
    "4c616469657320616e642047656e746c656d656e206f662074686520636c617373206f66202739393a204966204920636f756c64206f"
    "6666657220796f75206f6e6c79206f6e652074697020666f7220746865206675747572652c2073756e73637265656e20776f756c6420"
    "62652069742e";
const std::string kCipher8439 =
    "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e06"
    "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d265"
    "86cec64b6116";
// The 16-byte tag is kept apart from the ciphertext because seal prints it as a separate field and
// open takes it as a separate argument.
const std::string kTag8439 = "1ae10b594f09e26a7e902ecbd0600691";

TEST(PacketCryptoTool, PrintsTheKnownAnswers) {
  struct Row {
    const char* name;
    std::string arguments;
    std::string out;
  };
  // Some rows feed each other: the public key printed by the first x25519 row is the peer of the
  // second, and open must turn seal's output back into the plaintext. The hkdf length is a decimal
  // byte count, so 42 gives 84 hex digits.
  const std::vector<Row> rows = {
      {"hmac RFC 4231 case 2", "hmac 4a656665 7768617420646f2079612077616e7420666f72206e6f7468696e673f",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843\n"},
      {"hkdf RFC 5869 A.3 with empty salt and info", "hkdf " + repeat("0b", 22) + " '' '' 42",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8\n"},
      {"x25519 RFC 7748 6.1 Alice's public key",
       "x25519 77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a 09" + repeat("00", 31),
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a\n"},
      {"x25519 RFC 7748 6.1 shared secret",
       "x25519 5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb "
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742\n"},
      {"seal RFC 8439 2.8.2", "seal " + kKey8439 + " " + kNonce8439 + " " + kAad8439 + " " + kPlain8439,
       "ciphertext=" + kCipher8439 + " tag=" + kTag8439 + "\n"},
      {"open RFC 8439 2.8.2",
       "open " + kKey8439 + " " + kNonce8439 + " " + kAad8439 + " " + kCipher8439 + " " + kTag8439, kPlain8439 + "\n"},
      // Empty arguments are empty inputs: the tag alone.
      {"seal of nothing", "seal " + kKey8439 + " " + kNonce8439 + " '' ''",
       "ciphertext= tag=a0784d7a4716f3feb4f64e7f4b39bf04\n"},
  };
  for (const Row& row : rows) {
    const auto outcome = tool(row.arguments);
    // A failing run shows its output here, which includes the error line.
    EXPECT_EQ(outcome.status, 0) << row.name << ": " << outcome.out;
    EXPECT_EQ(outcome.out, row.out) << row.name;
  }
}

// Exit 1 is for input that is well formed but refused by the operation; exit 2, in the next test,
// is for a command line that can't be read.
TEST(PacketCryptoTool, RefusalsPrintTheErrorAndExitOne) {
  std::string tampered = kCipher8439;
  // Changes the first digit but keeps it lower-case hex: d3 becomes c3, a single flipped bit. A
  // digit outside the hex alphabet would be refused as malformed and never reach the tag check.
  tampered[0] = tampered[0] == 'd' ? 'c' : 'd';
  struct Row {
    const char* name;
    std::string arguments;
    std::string line;
  };
  // The hkdf length 0 and the empty hmac key both parse, so they are refused with exit 1, while
  // the length -1 below exits 2. The 4,097-byte message is 8,194 digits long.
  const std::vector<Row> rows = {
      {"tampered ciphertext",
       "open " + kKey8439 + " " + kNonce8439 + " " + kAad8439 + " " + tampered + " " + kTag8439,
       "packet-crypto: error=AuthenticationFailed\n"},
      {"low-order peer", "x25519 " + repeat("11", 32) + " " + repeat("00", 32), "packet-crypto: error=Unavailable\n"},
      {"hkdf of nothing", "hkdf 00 '' '' 0", "packet-crypto: error=InvalidArgument\n"},
      {"empty hmac key", "hmac '' 00", "packet-crypto: error=InvalidArgument\n"},
      {"4,097-byte message", "hmac 00 " + repeat("ab", 4097), "packet-crypto: error=Capacity\n"},
  };
  for (const Row& row : rows) {
    const auto outcome = tool(row.arguments);
    EXPECT_EQ(outcome.status, 1) << row.name;
    EXPECT_EQ(outcome.out, row.line) << row.name;
  }
}

TEST(PacketCryptoTool, MalformedCommandLinesExitTwo) {
  // In order: no command, an unknown one, a missing argument, a non-hex digit, upper-case hex, an
  // odd digit count, a 31-byte scalar, a negative length, a length in words, a 1-byte nonce and a
  // 1-byte tag.
  const std::vector<std::string> command_lines = {
      "", "sign 00 00", "hmac 00", "hmac 0G 00", "hmac AB 00", "hmac 0 00",
      "x25519 " + repeat("00", 31) + " " + repeat("00", 32), "hkdf 00 '' '' -1", "hkdf 00 '' '' ten",
      "seal " + kKey8439 + " 00 '' ''", "open " + kKey8439 + " " + kNonce8439 + " '' '' 00"};
  for (const std::string& arguments : command_lines) {
    const auto outcome = tool(arguments);
    EXPECT_EQ(outcome.status, 2) << arguments;
    // Only the program's name is required, so the wording of the message can change without
    // breaking this test.
    EXPECT_NE(outcome.out.find("packet-crypto"), std::string::npos) << arguments << ": " << outcome.out;
  }
}

}  // namespace

}  // namespace packet_crypto_tool_test
