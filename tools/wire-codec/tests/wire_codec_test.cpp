// Runs the real wire-codec program on packets given as hex.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "qorv_testing/process.h"

namespace wire_codec_test {
namespace {

// Runs wire-codec with `arguments`, `input` on standard input; standard error
// joins standard output after it so refusals can be checked too.
qorv_testing::CommandOutcome wire_codec(const std::string& arguments, const std::string& input) {
  // `printf '%s'` passes the input on unchanged and adds no newline. The input stands in single
  // quotes, so it must not contain one itself. The arguments are pasted unquoted, which lets a
  // case append a pipe such as `| wc -c`; the status and the joined standard error are then those
  // of the last program in the pipe, not of wire-codec.
  return qorv_testing::run_command("printf '%s' '" + input + "' | " + std::string(QORV_BIN_DIR) + "/wire-codec " +
                                   arguments + " 2>&1");
}

// A heartbeat of sequence 7 from "pilot-1", spread over lines and groups.
const std::string kHeartbeat =
    "9f 69686561727462656174 bf\n"
    "6873657175656e6365 07 68636c69656e744964 6770696c6f742d31\n"
    "627374 78203031323334353637383961626364656630313233343536373839616263646566 ff ff\n";
// The same bytes as kHeartbeat without spaces and line breaks, and the form in which the tool
// prints them. The tests cut it by position: the first 24 digits are the 12 bytes up to and
// including the opening bf of the body, and the last 4 are the two closing ff bytes. What lies
// between is the three key and value pairs.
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

// The LAN join messages, as their golden tests write them: a trusted
// handshake, a bare preinstalled offer, a default query (indefinite, and
// definite with its keys swapped), an advertisement carrying the offer, a
// default configuration; and one refused packet of each.
const std::string kTrustedHandshake =
    "9f6968616e647368616b65bf6873657175656e636501676275696c64496474716f72762d616c7068612d302e312e372d"
    "70313862686e78206665646362613938373635343332313066656463626139383736353433323130ffff";
const std::string kPreinstalledOffer =
    "bf61696d726966742d6372756369626c6561677840303031313232333334343535363637373838393961616262636364"
    "646565666630303131323233333434353536363737383839396161626263636464656566666161784061616161616161"
    "616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161"
    "6161616161616161616163bf6170036173026163736b656c6d61702d636f6d70696c657220342e3161726d706f776572"
    "2d677269642d763161676b6172656e612d67656e2032616d784063636363636363636363636363636363636363636363"
    "636363636363636363636363636363636363636363636363636363636363636363636363636363636363ffff";
const std::string kDefaultQuery =
    "9f6f646973636f766572792d7175657279bf6873657175656e636505656e6f6e636509ffff";
// An array of two (82) holding a map of two (a2), with nonce 9 ahead of sequence 5. It must decode
// to the same query as kDefaultQuery and be printed in that form, so neither the key order nor the
// kind of length may matter to the decoder.
const std::string kDefiniteQuery =
    "826f646973636f766572792d7175657279a2656e6f6e6365096873657175656e636505";
const std::string kAdvertisement =
    "9f77646973636f766572792d6164766572746973656d656e74bf6873657175656e636501656e6f6e6365184d6f70726f"
    "746f636f6c56657273696f6e13676275696c64496474716f72762d616c7068612d302e312e372d703138687365727665"
    "724964686c616e2d376633616a7365727665724e616d656a48616e67617220426179686a6f696e506f727419b7986570"
    "68617365656c6f626279676172656e6149646d726966742d6372756369626c65736172656e6147616d65706c61795368"
    "613235367840303031313232333334343535363637373838393961616262636364646565666630303131323233333434"
    "353536363737383839396161626263636464656566666c68756d616e506c6179657273036a6d6178506c61796572730c"
    "686d61704f66666572bf61696d726966742d6372756369626c6561677840303031313232333334343535363637373838"
    "393961616262636364646565666630303131323233333434353536363737383839396161626263636464656566666161"
    "784061616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161"
    "6161616161616161616161616161616161616163bf6170036173026163736b656c6d61702d636f6d70696c657220342e"
    "3161726d706f7765722d677269642d763161676b6172656e612d67656e2032616d784063636363636363636363636363"
    "636363636363636363636363636363636363636363636363636363636363636363636363636363636363636363636363"
    "636363ffffffff";
const std::string kDefaultConfig =
    "9f6d7365727665722d636f6e666967bf6873657175656e636507687469636b52617465181e6c736e617073686f745261"
    "7465146e706c61796572735065725465616d0668636c69656e7449646770696c6f742d316c73657373696f6e546f6b65"
    "6e7820303132333435363738396162636465663031323334353637383961626364656662686e78206665646362613938"
    "373635343332313066656463626139383736353433323130ffff";
// kTrustedHandshake with one more pair, "pp", in front of the two closing ff bytes. The trusted
// decoder must refuse it for its packet profile instead of ignoring the extra key.
const std::string kOfficialProfileHandshake =
    "9f6968616e647368616b65bf6873657175656e636501676275696c64496474716f72762d616c7068612d302e312e372d"
    "70313862686e78206665646362613938373635343332313066656463626139383736353433323130627070706f666669"
    "6369616c2d616561642d7631ffff";
// Adds the key "t" with the text "Disabled", written with a capital letter, and is refused for its
// transfer policy. kPreinstalledOffer has no "t" and is accepted, so leaving the policy out is
// legal while a misspelt one is not.
const std::string kCapitalisedPolicyOffer =
    "bf61696d726966742d6372756369626c6561677840303031313232333334343535363637373838393961616262636364"
    "646565666630303131323233333434353536363737383839396161626263636464656566666161784061616161616161"
    "616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161"
    "61616161616161616161746844697361626c65646163bf6170036173026163736b656c6d61702d636f6d70696c657220"
    "342e3161726d706f7765722d677269642d763161676b6172656e612d67656e2032616d78406363636363636363636363"
    "636363636363636363636363636363636363636363636363636363636363636363636363636363636363636363636363"
    "6363636363ffff";
// The human player count is 0d against a maximum of 0c, so 13 of 12, where kAdvertisement has 03.
// It also leaves out the map offer, which is not what the refusal is about.
const std::string kOverfullAdvertisement =
    "9f77646973636f766572792d6164766572746973656d656e74bf6873657175656e636501656e6f6e6365184d6f70726f"
    "746f636f6c56657273696f6e13676275696c64496474716f72762d616c7068612d302e312e372d703138687365727665"
    "724964686c616e2d376633616a7365727665724e616d656a48616e67617220426179686a6f696e506f727419b7986570"
    "68617365656c6f626279676172656e6149646d726966742d6372756369626c65736172656e6147616d65706c61795368"
    "613235367840303031313232333334343535363637373838393961616262636364646565666630303131323233333434"
    "353536363737383839396161626263636464656566666c68756d616e506c61796572730d6a6d6178506c61796572730c"
    "ffff";
// The value after tickRate is 00, where kDefaultConfig has 18 1e, which is 30.
const std::string kZeroTickRateConfig =
    "9f6d7365727665722d636f6e666967bf6873657175656e636507687469636b52617465006c736e617073686f74526174"
    "65146e706c61796572735065725465616d0668636c69656e7449646770696c6f742d316c73657373696f6e546f6b656e"
    "7820303132333435363738396162636465663031323334353637383961626364656662686e7820666564636261393837"
    "3635343332313066656463626139383736353433323130ffff";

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
  // Whatever form the input takes, the output is one canonical form: lower-case hex, no spaces,
  // indefinite arrays and maps. Inputs already in that form must come back unchanged. The last row
  // differs from the client-kind decoder: server-config-kind answers "other" for a kind it does
  // not know and exits 0, while client-kind refuses an unknown kind with exit 1.
  const Row rows[] = {
      {"heartbeat", "decode control", kHeartbeat, "ok " + kHeartbeatCompact + "\n"},
      {"upper-case hex", "decode control", "9F69686561727462656174BF" + kHeartbeatCompact.substr(24),
       "ok " + kHeartbeatCompact + "\n"},
      {"definite forms", "decode control", definite, "ok " + kHeartbeatCompact + "\n"},
      {"kind of a heartbeat", "decode client-kind", kHeartbeat, "ok heartbeat\n"},
      {"kind of an input", "decode client-kind", kMinimalInput, "ok input\n"},
      {"minimal input", "decode input", kMinimalInput, "ok " + kMinimalInput + "\n"},
      {"trusted handshake", "decode trusted-handshake", kTrustedHandshake, "ok " + kTrustedHandshake + "\n"},
      {"offer", "decode map-offer", kPreinstalledOffer, "ok " + kPreinstalledOffer + "\n"},
      {"query", "decode discovery-query", kDefaultQuery, "ok " + kDefaultQuery + "\n"},
      {"definite query", "decode discovery-query", kDefiniteQuery, "ok " + kDefaultQuery + "\n"},
      {"advertisement", "decode discovery-advertisement", kAdvertisement, "ok " + kAdvertisement + "\n"},
      {"configuration", "decode server-config", kDefaultConfig, "ok " + kDefaultConfig + "\n"},
      {"kind of a configuration", "decode server-config-kind", kDefaultConfig, "ok server-config\n"},
      {"kind of a handshake", "decode server-config-kind", kTrustedHandshake, "ok other\n"},
  };
  for (const Row& row : rows) {
    const auto outcome = wire_codec(row.arguments, row.input);
    EXPECT_EQ(outcome.status, 0) << row.name;
    // Standard error is joined to this text, so an exact match also shows that the tool gave no
    // warning.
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
  // The cut heartbeat keeps 40 digits, or 20 bytes: 12 of the head, the length byte of the first
  // key and seven of the eight letters of "sequence". The length limits differ by message:
  // client-kind refuses 1,201 bytes (2,402 digits) and the offer decoder already 1,121 (2,242
  // digits). Both are filled with zeros, which are no message at all, so the limit must be tested
  // before the content. A byte after a complete packet makes the whole packet malformed.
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
      {"official profile", "decode trusted-handshake", kOfficialProfileHandshake,
       "wire-codec: error: protocol packet has invalid packet profile\n"},
      {"capitalised policy", "decode map-offer", kCapitalisedPolicyOffer,
       "wire-codec: error: protocol packet has invalid map transfer policy\n"},
      {"an offer and a trailing byte", "decode map-offer", kPreinstalledOffer + "00",
       "wire-codec: error: protocol packet is malformed CBOR\n"},
      {"an offer over 1,120 bytes", "decode map-offer", std::string(2242, '0'),
       "wire-codec: error: protocol packet exceeds a fixed codec bound\n"},
      {"13 of 12 players", "decode discovery-advertisement", kOverfullAdvertisement,
       "wire-codec: error: protocol packet has invalid discovery advertisement\n"},
      {"an advertisement given to the query decoder", "decode discovery-query", kAdvertisement,
       "wire-codec: error: protocol packet has the wrong message kind\n"},
      {"tick rate 0", "decode server-config", kZeroTickRateConfig,
       "wire-codec: error: protocol packet has invalid server configuration\n"},
      {"kind of an empty array", "decode server-config-kind", "80",
       "wire-codec: error: protocol packet is missing message kind\n"},
  };
  for (const Row& row : rows) {
    const auto outcome = wire_codec(row.arguments, row.input);
    EXPECT_EQ(outcome.status, 1) << row.name;
    // Both streams are joined here, so equality also proves that no part of a refused packet was
    // printed before the error.
    EXPECT_EQ(outcome.out, row.out) << row.name;
  }
}

TEST(WireCodec, WindowAcceptsEachSequenceOnceAcrossTheWrap) {
  // The tokens share one window. 71 moves it forward by 64, and 8, which is 63 behind, is still
  // accepted, while 7 is refused. `floor:100` prints nothing, which is why ten tokens give nine
  // answers; after it 100 and everything below is refused, and 101 is the first to pass.
  const auto window = wire_codec("window", "7 7 6 71 7 8 floor:100 100 99 101");
  EXPECT_EQ(window.status, 0);
  EXPECT_EQ(window.out,
            "accept\nrefuse\naccept\naccept\nrefuse\naccept\n"
            "refuse\nrefuse\naccept\n");
  // The wrap goes from 4294967295 to 1, and 1 counts as newer. 4294967295 is then refused as a
  // repeat, not as a number far ahead. 4294967290 comes last and is still accepted, since across
  // the wrap it is only a few steps behind 2 and was not seen before. Newlines separate the tokens
  // here, where the first run used spaces.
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
  // These inputs fail before any packet or window rule applies, hence 2 and not 1. "9f6" has half
  // a byte left over. 0 is no valid sequence, and 4294967296 is the first value that needs more
  // than 32 bits. A floor needs a number after its colon.
  const Row rows[] = {
      {"odd hex", "decode control", "9f6"},
      {"not hex", "decode control", "zz"},
      {"unknown kind", "decode server-configuration", "80"},
      {"no command", "", ""},
      {"bad token", "window", "7 x"},
      {"sequence 0", "window", "0"},
      {"sequence above 32 bits", "window", "4294967296"},
      {"bad floor", "window", "floor:"},
  };
  for (const Row& row : rows) {
    const auto outcome = wire_codec(row.arguments, row.input);
    EXPECT_EQ(outcome.status, 2) << row.name;
    // Only the start of the message is checked, since some of these rows may be answered with the
    // usage text and others with a specific complaint.
    EXPECT_TRUE(outcome.out.starts_with("wire-codec: ") || outcome.out.starts_with("usage: ")) << row.name << ": "
                                                                                                 << outcome.out;
  }
}

// One run of the tool: its command line and standard input, and what it
// must exit with and print (standard error after standard output).
struct Case {
  const char* name;
  std::string arguments;
  // Reaches the tool through a single-quoted shell word, so it must not contain a single quote.
  std::string input;
  // The exit code of the last program in the command: 0 for success, 1 for a refusal by the codec,
  // 2 for unreadable arguments or input. A case that ends in a pipe gets the code of the program
  // after the pipe.
  int status;
  std::string out;
};

// Uses EXPECT and not ASSERT, so one failing case does not hide the ones after it, and the name in
// the message tells which row failed.
void expect_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    const auto outcome = wire_codec(c.arguments, c.input);
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.out, c.out) << c.name;
  }
}

// Hand-written CBOR as hex: texts, key/value pairs and the message frame.
const std::string kNonceText = "00112233445566778899aabbccddeeff";
std::string text_hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The characters are taken as unsigned so that the shift gives an index from 0 to 15. With a
  // signed char, a byte of 0x80 or more would give a negative index.
  for (const unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}
std::string cbor_text_hex(const std::string& text) {
  // A CBOR text shorter than 24 bytes has its length inside the head byte, so "sequence" with 8
  // letters starts with 68. A longer one has 78 and then one length byte, so a proof of 64
  // characters starts with 7840. One length byte reaches up to 255, which is the longest text this
  // helper can write correctly.
  const std::string head = text.size() < 24 ? text_hex(std::string(1, static_cast<char>(0x60 + text.size())))
                                            : "78" + text_hex(std::string(1, static_cast<char>(text.size())));
  return head + text_hex(text);
}
// The value is already hex and is not encoded again. That lets a caller pass a number such as
// "04", the null "f6" or the result of cbor_text_hex.
std::string pair_hex(const std::string& key, const std::string& value_hex) { return cbor_text_hex(key) + value_hex; }
// Writes the canonical indefinite form: 9f opens the array, bf the map, and the two ff bytes close
// them in turn. The pairs keep the caller's order, so a packet meant to be printed back unchanged
// must already have its keys in the canonical order.
std::string message_hex(const std::string& kind, const std::string& pairs) {
  return "9f" + cbor_text_hex(kind) + "bf" + pairs + "ffff";
}

TEST(WireCodec, DecodesTheServersHandshakeAnswers) {
  // The content of a proof plays no part in decoding here, only its form: 64 characters pass and
  // 63 are refused.
  const std::string proof(64, 'b');
  const std::string cookie(64, 'c');
  const std::string challenge =
      message_hex("address-challenge", pair_hex("sequence", "04") + pair_hex("hn", cbor_text_hex(kNonceText)) +
                                           pair_hex("ac", cbor_text_hex(cookie)) + pair_hex("sp", cbor_text_hex(proof)));
  // Serves both as input and as the expected output, so its pairs stand in the order in which the
  // encoder writes them.
  const std::string reset =
      message_hex("session-reset", pair_hex("sequence", "03") + pair_hex("hn", cbor_text_hex(kNonceText)) +
                                       pair_hex("reason", cbor_text_hex("SERVER_FULL")) +
                                       pair_hex("rh", cbor_text_hex("OPERATOR_SESSION_ACTIVE")) +
                                       pair_hex("rp", cbor_text_hex(proof)));
  // The same reset with a null server proof, which reads as absent.
  const std::string with_null =
      message_hex("session-reset", pair_hex("sequence", "03") + pair_hex("hn", cbor_text_hex(kNonceText)) +
                                       pair_hex("reason", cbor_text_hex("SERVER_FULL")) + pair_hex("sp", "f6") +
                                       pair_hex("rh", cbor_text_hex("OPERATOR_SESSION_ACTIVE")) +
                                       pair_hex("rp", cbor_text_hex(proof)));
  // The challenge is printed as named fields, where the reset is printed as hex again. A null "sp"
  // must vanish from the output, which makes with_null come back as `reset`. In the reset without
  // "rh" the recovery proof has nothing to refer to, so the whole message is refused, although
  // each field is well formed by itself.
  const Case cases[] = {
      {"address challenge", "decode address-challenge", challenge, 0,
       "ok sequence=4 hn=" + kNonceText + " ac=" + cookie + " sp=" + proof + "\n"},
      {"session reset", "decode session-reset", reset, 0, "ok " + reset + "\n"},
      {"a null proof is left out", "decode session-reset", with_null, 0, "ok " + reset + "\n"},
      {"a challenge proof of 63 characters", "decode address-challenge",
       message_hex("address-challenge", pair_hex("sequence", "04") + pair_hex("hn", cbor_text_hex(kNonceText)) +
                                            pair_hex("ac", cbor_text_hex(cookie)) +
                                            pair_hex("sp", cbor_text_hex(proof.substr(1)))),
       1, "wire-codec: error: protocol packet has invalid server proof\n"},
      {"a recovery proof without its hint", "decode session-reset",
       message_hex("session-reset", pair_hex("sequence", "03") + pair_hex("hn", cbor_text_hex(kNonceText)) +
                                        pair_hex("reason", cbor_text_hex("SERVER_FULL")) +
                                        pair_hex("rp", cbor_text_hex(proof))),
       1, "wire-codec: error: protocol packet has invalid session reset\n"},
      {"a challenge given as a reset", "decode session-reset", challenge, 1,
       "wire-codec: error: protocol packet has the wrong message kind\n"},
  };
  expect_cases(cases);
}

const std::string kCountingKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kPacketKey = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
const std::string kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const std::string kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
const std::string kToken = "0123456789abcdef0123456789abcdef";
// The key schedule's answer for the transcript below (checked against
// Python's cryptography package); the first 32 bytes are the
// client-to-server key.
const std::string kKeys =
    "6c55120b2436627254c7e9a019fe954ee784637904a25713ca02733f429533bc09bdbc70c45ef37ff981f8a06b50c411dc57d230ad80"
    "2656bfd15e0fef0b24a99037e92a2e1af9772e0f06adfeae120009b86376b230279ac2dc73593cfac296";
// Each hex digit is half a byte, so 64 digits are 32 bytes. It must stay below kKeys, because
// constants of one source file are initialised from top to bottom and this one reads the other.
// The next 64 digits are the key of the other direction, which the opening test uses to provoke a
// failure.
const std::string kClientKey = kKeys.substr(0, 64);

// The identity goes into a shell command without quotes, so it must contain no spaces or shell
// characters. Nonce and public keys are fixed, so the length of the transcript depends on the
// identity alone.
std::string transcript_arguments(const std::string& identity) {
  return "transcript --identity " + identity + " --nonce " + kNonceText + " --client-key " + kAlicePublic +
         " --server-key " + kBobPublic;
}

TEST(WireCodec, ComputesProofsTranscriptsAndKeys) {
  const auto transcript = wire_codec(transcript_arguments("ticket-0123456789-abcdefghijklmn"), "");
  // An ASSERT, because the text is cut and fed to the keys command below, where a failed run would
  // only cause confusing follow-up errors.
  ASSERT_EQ(transcript.status, 0) << transcript.out;
  // The beginning is the same for every identity: readable fields separated by 00 bytes. Comparing
  // it apart from the total length shows which of the two has changed.
  EXPECT_TRUE(transcript.out.starts_with("716f72762d6f6666696369616c2d6b65792d7472616e7363726970742d7631"
                                         "0032003139003136006f6666696369616c2d616561642d7631"))
      << transcript.out;
  // 264 bytes are printed as 528 hex digits, and the newline makes 529.
  EXPECT_EQ(transcript.out.size(), 2 * 264 + 1);
  // Drops the newline, which would otherwise end the shell command in the middle of its arguments.
  const std::string transcript_hex = transcript.out.substr(0, transcript.out.size() - 1);

  // The keys row takes its transcript from the run above, so it ties the two commands together.
  // For the longest ticket `wc` counts 2003 characters, which is 1001 bytes in hex and a newline.
  // An identity of 792 characters adds 24 bytes to that and gives 1025, the same length as the
  // 2,050 digits of the oversized transcript, and both are refused as too long. The 2,600 digits
  // of the large proof part are 1,300 bytes.
  const Case cases[] = {
      {"a proof over a part and an empty part", "proof --key " + kCountingKey + " L text:ab hex:", "", 0,
       "b779a6d2fd4983c567e02838f72636fe643ae64f491198a972283c711ad1aa29\n"},
      {"the recovery proof", "proof --key " + kPacketKey + " xnom-ijituhdx-gpeeic-dyjlp-bthhbhnu-q0 text:" +
                                 kNonceText + " text:SERVER_FULL text:OPERATOR_SESSION_ACTIVE",
       "", 0, "7647cfe0d7e79f1b7ada934b161f36eab9d947a314cd50f9f1e8e4e603f1202f\n"},
      {"a 1,300-byte part", "proof --key " + kCountingKey + " L hex:" + std::string(2600, 'a'), "", 1,
       "wire-codec: error: MessageTooLarge\n"},
      {"the session keys",
       "keys --packet-key " + kPacketKey +
           " --shared 4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742 --transcript " + transcript_hex,
       "", 0, kKeys + "\n"},
      {"an oversized transcript",
       "keys --packet-key " + kPacketKey + " --shared " + kCountingKey + " --transcript " + std::string(2050, 'e'), "", 1,
       "wire-codec: error: TranscriptTooLong\n"},
      {"the longest ticket's transcript", transcript_arguments(std::string(768, 't')) + " | wc -c", "", 0, "2003\n"},
      {"an identity too long to fit", transcript_arguments(std::string(792, 't')), "", 1,
       "wire-codec: error: TranscriptTooLong\n"},
  };
  expect_cases(cases);
}

// The counter is a full 64-bit unsigned number so that the tests can reach its upper end. The
// binding defaults to the client's direction with kToken, which belongs with kClientKey.
std::string seal_arguments(std::uint64_t counter, const std::string& binding = "c2s:" + kToken) {
  return "seal --key " + kClientKey + " --counter " + std::to_string(counter) + " --binding " + binding;
}

// The datagram of one seal, or "" when it failed.
std::string sealed(std::uint64_t counter, const std::string& plaintext_hex) {
  const auto outcome = wire_codec(seal_arguments(counter), plaintext_hex);
  // An empty text marks failure, so callers must test for it before they use the datagram.
  if (outcome.status != 0) return "";
  // The output has the form "ok HEX counter=N". The search starts at 3, behind "ok ", and finds
  // the space after the hex. In "ok 514f counter=2" that space is at 7, so 7 - 3 = 4 digits are
  // taken.
  return outcome.out.substr(3, outcome.out.find(' ', 3) - 3);
}

TEST(WireCodec, SealsAndRefusesToSeal) {
  // The printed counter is the one to use next: sealing with 1 gives counter=2. That is why
  // 18446744073709551614 is the last usable value and the largest 64-bit number is refused, as
  // there would be no next one; 0 counts as exhausted too. The `sed` removes everything up to the
  // last space, so that row compares the counter alone. A plaintext must have from 1 to 1,120
  // bytes, and 2,242 digits are one byte more.
  const Case cases[] = {
      {"a session packet", seal_arguments(1), "68656c6c6f206f6666696369616c", 0,
       "ok 514f52561301010000000000000000010123456789abcdef0123456789abcdef000000000000000000000000000000000000000000"
       "00000000000000000000003234b7c49e45b0066f0f957f8f15fd7a40e8369ae3546d912a2754b3027f counter=2\n"},
      {"the last sequence", seal_arguments(18446744073709551614u) + " | sed 's/.* //'", "00", 0,
       "counter=18446744073709551615\n"},
      {"the largest counter", seal_arguments(18446744073709551615u), "00", 1,
       "wire-codec: error: SequenceExhausted\n"},
      {"an exhausted counter", seal_arguments(0), "00", 1, "wire-codec: error: SequenceExhausted\n"},
      {"the zero token", seal_arguments(1, "s2c:" + std::string(32, '0')), "00", 1,
       "wire-codec: error: InvalidBinding\n"},
      {"nothing to seal", seal_arguments(1), "", 1, "wire-codec: error: EmptyPlaintext\n"},
      {"1,121 bytes", seal_arguments(1), std::string(2242, 'a'), 1, "wire-codec: error: PlaintextTooLarge\n"},
  };
  expect_cases(cases);
}

TEST(WireCodec, OpensLineByLineCarryingTheWindow) {
  // The numbers are chosen around a window of 64: 37 is 63 behind 100 and just inside, 36 is 64
  // behind and just outside, and 164 is far enough ahead to push 100 itself out.
  const std::string p100 = sealed(100, "aa");
  const std::string p37 = sealed(37, "bb");
  const std::string p36 = sealed(36, "cc");
  const std::string p164 = sealed(164, "dd");
  // sealed returns an empty text on failure, and `forged.back()` below is undefined on an empty
  // string, so the test has to stop here.
  ASSERT_FALSE(p100.empty() || p37.empty() || p36.empty() || p164.empty());
  std::string forged = p37;
  // Changes the last digit to another valid hex digit whatever it was, so the line still parses
  // and can only fail when the tag is checked.
  forged.back() = forged.back() == '0' ? '1' : '0';
  const std::string open = "open --key " + kClientKey + " --binding c2s:" + kToken;
  const auto windows = wire_codec(open, p100 + "\n" + p37 + "\n" + p37 + "\n\n" + p36 + "\n" + p164 + "\n" + p100);
  EXPECT_EQ(windows.status, 0);
  // The window is printed as the highest sequence and a mask in which bit n stands for the
  // sequence n below it. After 100 and 37 the bits 0 and 63 are set, which is 8000000000000001.
  // 164 shifts the old bits out and leaves 1. A packet too old for the window gets the same answer
  // as a repeated one. The blank line in the input has no answer, so six packets give six lines.
  EXPECT_EQ(windows.out,
            "ok aa window=100:0000000000000001\n"
            "ok bb window=100:8000000000000001\n"
            "error: Replayed\n"
            "error: Replayed\n"
            "ok dd window=164:0000000000000001\n"
            "error: Replayed\n");

  // Opening exits 0 even when a packet is refused, as the refusal is the answer to that line. With
  // 99:1 given, 100 shifts the mask by one and sets bit 0, which makes 3. With 40:1 given, the
  // forged packet 37 must leave no mark, or the genuine one after it would count as replayed; that
  // one then sets bit 3, and 1 + 8 = 9. A wrong direction or session is reported as a mismatch of
  // its own, not as a failed authentication.
  const Case cases[] = {
      {"a window given", open + " --window 99:1", p100, 0, "ok aa window=100:0000000000000003\n"},
      {"a forged tag leaves the window", open + " --window 40:1", forged + "\n" + p37, 0,
       "error: Crypto(AuthenticationFailed)\nok bb window=40:0000000000000009\n"},
      {"the server's direction", "open --key " + kClientKey + " --binding s2c:" + kToken, p37, 0,
       "error: KindMismatch\n"},
      {"another session", "open --key " + kClientKey + " --binding c2s:" + std::string(32, 'f'), p37, 0,
       "error: BindingMismatch\n"},
      {"the other direction's key", "open --key " + kKeys.substr(64, 64) + " --binding c2s:" + kToken, p37, 0,
       "error: Crypto(AuthenticationFailed)\n"},
      {"a bootstrap key expected", "open --key " + kClientKey + " --binding boot:" + kBobPublic, p37, 0,
       "error: KindMismatch\n"},
      {"a short datagram", open, p37.substr(0, 160), 0, "error: MalformedPacket\n"},
  };
  expect_cases(cases);
}

TEST(WireCodec, BadSessionCommandLinesExitTwo) {
  struct BadLine {
    const char* name;
    std::string arguments;
    std::string input;
  };
  // Each row has one flaw in an otherwise plausible command. Keys must be 64 lower-case digits, a
  // window needs both its number and its mask, and 17 mask digits are one more than 64 bits can
  // hold. In the last row the text given to open is not hex and ends the run with 2, unlike a
  // well-formed datagram that is refused, which leaves the exit code at 0.
  const BadLine rows[] = {
      {"no key", "proof L text:a", ""},
      {"a part without its kind", "proof --key " + kCountingKey + " L a", ""},
      {"a short key", "proof --key 0011 L text:a", ""},
      {"an upper-case key", "keys --packet-key " + std::string(64, 'A') + " --shared " + kCountingKey + " --transcript 00", ""},
      {"an unknown option", "keys --salt 00", ""},
      {"an option twice", "proof --key " + kCountingKey + " --key " + kCountingKey + " L", ""},
      {"a bad nonce", "transcript --identity x --nonce 00 --client-key " + kAlicePublic + " --server-key " + kBobPublic, ""},
      {"a zero public key", "transcript --identity x --nonce " + kNonceText + " --client-key " + std::string(64, '0') +
                                " --server-key " + kBobPublic, ""},
      {"a bad binding", "seal --key " + kClientKey + " --counter 1 --binding c3s:" + kToken, "00"},
      {"a bad counter", "seal --key " + kClientKey + " --counter -1 --binding c2s:" + kToken, "00"},
      {"a bad window", "open --key " + kClientKey + " --binding c2s:" + kToken + " --window 7", ""},
      {"a window mask of 17 digits", "open --key " + kClientKey + " --binding c2s:" + kToken + " --window 7:" +
                                         std::string(17, '1'), ""},
      {"a plaintext that is not hex", seal_arguments(1), "zz"},
      {"a line that is not hex", "open --key " + kClientKey + " --binding c2s:" + kToken, "zz"},
  };
  for (const BadLine& row : rows) {
    const auto outcome = wire_codec(row.arguments, row.input);
    EXPECT_EQ(outcome.status, 2) << row.name << ": " << outcome.out;
    // Stricter than the earlier test of bad command lines: the usage text is not accepted here, so
    // the tool must name the problem itself.
    EXPECT_TRUE(outcome.out.starts_with("wire-codec: ")) << row.name << ": " << outcome.out;
  }
}

// An endless standard input is read only up to the tool's bound (1 MiB of
// text) and refused.
TEST(WireCodec, EndlessInputIsRefusedAtItsBound) {
  // Calls the runner directly, because the helper can only pass a finite text through `printf`. If
  // the tool tried to read to the end of its input, this command would not return.
  const auto outcome =
      qorv_testing::run_command(std::string(QORV_BIN_DIR) + "/wire-codec decode input < /dev/zero 2>&1");
  // Too much input counts as a refusal with 1, not as unreadable text with 2, although zero bytes
  // are not hex either.
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.out.starts_with("wire-codec: ")) << outcome.out;
  // The first newline is the last character, so the tool prints a single line and does not echo
  // what it read.
  EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << outcome.out;
}

}  // namespace

}  // namespace wire_codec_test
