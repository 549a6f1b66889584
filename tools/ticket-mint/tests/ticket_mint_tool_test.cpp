// Runs the real ticket-mint: tickets it mints pass its own check (the
// server's inspection and ledger) with their key and no other, once; the
// session clock moves them to expired; claims the codec refuses exit 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qorv_testing/process.h"

namespace ticket_mint_tool_test {
namespace {

// 64 hex digits, the 32 bytes that are the shortest key the tool takes. kOtherKey differs in the
// first byte alone.
const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kOtherKey = "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// Passed to mint as the issue time and to check as the clock, so the results do not depend on when
// the tests run.
constexpr long long kNow = 1'800'000'000;

// Joins standard error to the captured output, so tests can look for refusal messages there and
// failures show them.
qorv_testing::CommandOutcome tool(const std::string& arguments) {
  return qorv_testing::run_command(std::string(QORV_BIN_DIR) + "/ticket-mint " + arguments + " 2>&1");
}

std::string mint_arguments(const std::string& extra = "", const std::string& worker = "worker-a",
                           const std::string& ticket_id = "ticket-7") {
  // The fingerprint has upper-case digits here and lower-case ones in check. Tickets are still
  // admitted, so letter case must not matter in the comparison.
  return "mint --key-hex " + kKey + " --worker " + worker + " --fingerprint 00112233AABBCCDD --operator op-7 " +
         "--handle Pilot --ticket-id " + ticket_id + " --issued-at " + std::to_string(kNow) + " " + extra;
}

struct Minted {
  std::string ticket;
  std::string packet_key;
};

// Has to return a value, so it cannot use the ASSERT macros. On unexpected output it records a
// failure and returns empty strings, which a caller can test for before going on.
Minted mint(const std::string& worker = "worker-a", const std::string& ticket_id = "ticket-7") {
  const auto outcome = tool(mint_arguments("", worker, ticket_id));
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  Minted minted;
  const auto ticket_at = outcome.out.find("ticket=");
  const auto key_at = outcome.out.find("\npacket-key=");
  if (ticket_at != 0 || key_at == std::string::npos) {
    ADD_FAILURE() << outcome.out;
    return minted;
  }
  // "ticket=" is 7 characters long and the ticket runs up to the line break at key_at. The
  // searched text with its line break is 12 long, so the key starts at key_at + 12.
  minted.ticket = outcome.out.substr(7, key_at - 7);
  minted.packet_key = outcome.out.substr(key_at + 12, 64);
  // After the 64 hex digits comes one line break and nothing else. An extra line, or a message on
  // standard error, would make the size differ.
  EXPECT_EQ(outcome.out.size(), key_at + 12 + 64 + 1) << outcome.out;
  return minted;
}

// Runs check over `lines` (one per element) given on standard input.
qorv_testing::CommandOutcome check(const std::string& key_option, const std::vector<std::string>& lines,
                                   long long now = kNow) {
  // Tickets are base64url and dots: single quotes keep every line whole.
  std::string input = "printf '%s\\n'";
  // The shell's printf repeats its format for each argument, so each element becomes one input
  // line.
  for (const auto& line : lines) input += " '" + line + "'";
  // The status of a pipeline is that of its last command, here ticket-mint, so the printf in front
  // does not hide it.
  return qorv_testing::run_command(input + " | " + std::string(QORV_BIN_DIR) + "/ticket-mint check " + key_option +
                                   " --worker worker-a --fingerprint 00112233aabbccdd --now " + std::to_string(now) +
                                   " 2>&1");
}

TEST(TicketMintTool, AMintedTicketPassesWithItsKeyOnceAndThenExpires) {
  const Minted minted = mint();
  ASSERT_FALSE(minted.ticket.empty());
  EXPECT_LE(minted.ticket.size(), 768u);
  // The ticket was issued at kNow with the default lifetime. At 119 seconds it is still valid in
  // time, so the refusal is "used"; at 120 it has expired, and that reason wins although the
  // ticket was used too, because inspection comes before the ledger.
  const auto outcome = check("--key-hex " + kKey, {minted.ticket, minted.ticket, "now " + std::to_string(kNow + 119),
                                                   minted.ticket, "now " + std::to_string(kNow + 120), minted.ticket});
  // Three of the four tickets are refused, and the status is still 0.
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_EQ(outcome.out, "admitted ticketId=ticket-7 operator=op-7 packet-key=" + minted.packet_key +
                             "\n"
                             "refused reason=used\n"
                             "refused reason=used\n"
                             "refused reason=expired\n");
}

TEST(TicketMintTool, AnotherKeyOrAnotherServerRefuses) {
  const Minted minted = mint();
  // Each call to check starts a new process, so what happens to a ticket here has no bearing on
  // the calls below.
  EXPECT_EQ(check("--key-hex " + kOtherKey, {minted.ticket}).out, "refused reason=signature\n");
  // The key from the environment is the same key.
  EXPECT_EQ(qorv_testing::run_command("TICKET_KEY=" + kKey + " " + std::string(QORV_BIN_DIR) +
                                      "/ticket-mint check --key-env TICKET_KEY --worker worker-b --fingerprint "
                                      "00112233aabbccdd --now " + std::to_string(kNow) + " < /dev/null 2>&1")
                .status,
            0);
  const Minted other_worker = mint("worker-b", "ticket-8");
  // The first two lines are refused for different reasons and the third is still admitted, which
  // shows that a refusal does not end the run or spoil the authority.
  EXPECT_EQ(check("--key-hex " + kKey, {other_worker.ticket, "not a ticket", minted.ticket}).out,
            "refused reason=worker\nrefused reason=shape\nadmitted ticketId=ticket-7 operator=op-7 packet-key=" +
                minted.packet_key + "\n");
  // Issued more than 30 s ahead of the session clock, or read with no valid clock.
  EXPECT_EQ(check("--key-hex " + kKey, {minted.ticket}, kNow - 31).out, "refused reason=future\n");
  EXPECT_EQ(check("--key-hex " + kKey, {minted.ticket}, 0).out, "refused reason=clock\n");
}

// A mint command line with the given key option, worker, fingerprint and handle.
std::string minimal(const std::string& key, const std::string& worker, const std::string& fingerprint,
                    const std::string& handle) {
  // An empty handle leaves the option out altogether, which makes it a missing option (exit 2) and
  // not a badly formed claim (exit 1).
  return "mint " + key + " --worker " + worker + " --fingerprint " + fingerprint + " --operator o" +
         (handle.empty() ? "" : " --handle " + handle);
}

TEST(TicketMintTool, RefusedClaimsAndBadCommandLines) {
  const std::string key = "--key-hex " + kKey;
  struct Row {
    const char* name;
    std::string arguments;
    int status;
  };
  // Status 1 marks claims that were readable but refused, 2 a command line that could not be used.
  // "--lifetime 0" parses and is then refused, while "--lifetime soon" never becomes a number.
  // Dropping two digits from kKey leaves 62, or 31 bytes. The check row reads from /dev/null so
  // that it could not wait for input if its worker were accepted.
  const std::vector<Row> rows = {
      {"lifetime 0", mint_arguments("--lifetime 0"), 1},
      {"party of 7", mint_arguments("--party-size 7"), 1},
      {"party revision 0", mint_arguments("--party-revision 0"), 1},
      {"handle too short", minimal(key, "w", "00112233", "ab"), 1},
      {"upper-case worker", minimal(key, "W", "00112233", "abc"), 1},
      {"fingerprint not hex", minimal(key, "w", "0011223z", "abc"), 1},
      {"a quote in the handle", minimal(key, "w", "00112233", "'ab\"c'"), 1},
      {"a key of 31 bytes", minimal("--key-hex " + kKey.substr(2), "w", "00112233", "abc"), 2},
      {"no key", minimal("", "w", "00112233", "abc"), 2},
      {"an unset key variable", minimal("--key-env TICKET_MINT_UNSET_VARIABLE", "w", "00112233", "abc"), 2},
      {"no handle", minimal(key, "w", "00112233", ""), 2},
      {"lifetime not a number", mint_arguments("--lifetime soon"), 2},
      {"check with a bad worker", "check " + key + " --worker -w --fingerprint 00112233 --now 5 < /dev/null", 2},
      {"no command", "", 2},
  };
  for (const Row& row : rows) {
    const auto outcome = tool(row.arguments);
    EXPECT_EQ(outcome.status, row.status) << row.name << ": " << outcome.out;
    // A refused run must not print a ticket before it fails.
    EXPECT_EQ(outcome.out.find("ticket="), std::string::npos) << row.name;
  }
  // Claims the codec accepts can still make a ticket longer than the server
  // reads: refused.
  const std::string id(64, 'i');
  // Identifiers of 64 characters and the largest signed 64-bit revision make the claims long while
  // each field stays acceptable, so the refusal comes from the ticket's total length.
  const auto longest = tool("mint --key-hex " + kKey + " --worker " + id + " --fingerprint " + std::string(128, 'f') +
                            " --operator " + id + " --handle " + std::string(24, 'H') + " --ticket-id " + id +
                            " --placement " + id + " --party " + id + " --party-revision 9223372036854775807" +
                            " --party-size 6 --issued-at 1 --lifetime 120");
  // An overlong ticket exits 1 like refused claims, so the message is what tells the two apart.
  EXPECT_EQ(longest.status, 1) << longest.out;
  EXPECT_NE(longest.out.find("more than 768"), std::string::npos) << longest.out;
}

}  // namespace
}  // namespace ticket_mint_tool_test
