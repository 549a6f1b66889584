// Runs the real launch-plan program on plan files, with the official
// credentials in its environment.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace launch_plan_tool_test {
namespace {

// Runs launch-plan read as a child process on records built in memory and compares the JSON line
// and the exit status. plan fills a record with defaults and swaps in the lines a case names; run
// removes both credential variables from the child's environment before it adds those the case
// gives. The cases go from accepted plans through the credentials of an official join to refusals:
// status 1 for a plan that is turned down, 2 for wrong arguments or a path that cannot be read.
const std::string kTicket = "eyJzZXJ2ZXIiOiJhcmVuYS0xIn0.c2ln";
// 64 hexadecimal digits, which is 32 bytes. The four digits used as a key further down are
// refused.
const std::string kKey = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";

// Every line at its "nothing asked" value, then the given lines replaced.
std::string plan(const std::map<int, std::string>& lines) {
  std::string fields[24] = {"QRN6", "0", "0", "0", "", "0", "0", "0", "0", "0", "0", "", "0", "",
                            "",     "0", "", "0", "", "", "", "", "", ""};
  // Keys are line numbers counted from 1 and must lie within 1 to 24: {11, "1"} sets fields[10].
  for (const auto& [n, text] : lines) fields[n - 1] = text;
  std::string text = fields[0];
  // The newline goes before each further field, so the record ends without one, as the reader
  // requires.
  for (int i = 1; i < 24; ++i) text += "\n" + fields[i];
  return text;
}

// env removes the two variables before it makes the assignments, so credentials in the caller's
// shell cannot change a case. environment is a list of NAME=VALUE words parted by spaces; messages
// on standard error are dropped.
qorv_testing::CommandOutcome run(const std::string& arguments, const std::string& environment = "") {
  return qorv_testing::run_command("env -u QORV_NETWORK_JOIN_TICKET -u QORV_NETWORK_PACKET_KEY " + environment + " " +
                                   std::string(QORV_BIN_DIR) + "/launch-plan " + arguments + " 2>/dev/null");
}

TEST(LaunchPlanTool, Plans) {
  qorv_testing::ScratchDirectory dir;
  struct Row {
    std::map<int, std::string> lines;
    std::string out;
  };
  const std::vector<Row> rows = {
      {{}, R"({"launch":"local","scenario":null,"payload":null,"setup":null,"community":null})"},
      {{{14, "Ace"}, {17, "/maps/ridge.json"}, {18, "4"}, {19, "Local"}, {15, "https://c.example"}, {16, "2"},
        {24, "explicit-current-launch"}},
       R"({"launch":"local","scenario":null,"payload":null,"setup":{"player":"Ace","players":4,"arena":"/maps/ridge.json","server":"Local"},"community":{"url":"https://c.example","schema":2,"source":"explicit-current-launch"}})"},
      {{{20, "direct-screen-v1"}, {23, "[::1]:47070"}},
       R"({"launch":"local","scenario":"direct-screen-v1","payload":{"host":"::1","port":47070},"setup":null,"community":null})"},
      {{{20, "systems-archive-deployment-open-v1"}},
       R"({"launch":"local","scenario":"systems-archive-v1","payload":{"subject":"relay-deployment-system","focus":"hatch","state":"hatch-open","clean":false},"setup":null,"community":null})"},
      {{{20, "systems-archive-subject-v1|ridge-tall|||1"}},
       R"({"launch":"local","scenario":"systems-archive-v1","payload":{"subject":"ridge-tall","focus":"overview","state":null,"clean":true},"setup":null,"community":null})"},
      {{{20, "title-cinematic-showcase-v1|2.5|0"}},
       R"({"launch":"local","scenario":"title-cinematic-showcase-v1","payload":{"timeScale":2.5,"reduced":false},"setup":null,"community":null})"},
      {{{20, "graphics-screen-v1"}},
       R"({"launch":"local","scenario":"settings-graphics-screen-v1","payload":{"page":8},"setup":null,"community":null})"},
      {{{20, "direct-connect-v1"}, {23, "arena-host:5000"}},
       R"({"launch":"network","mode":2,"host":"arena-host","port":5000,"player":"Operator","scenario":"direct-connect-v1","payload":{"host":"arena-host","port":5000},"lobby":0,"delayMs":0,"teammate":false})"},
      {{{11, "1"}, {12, "10.0.0.9"}, {13, "47071"}, {14, "Pilot \"One\""}, {22, "blackout-reconnect-ready-v1"}},
       R"({"launch":"network","mode":2,"host":"10.0.0.9","port":47071,"player":"Pilot \"One\"","scenario":null,"payload":null,"lobby":4,"delayMs":0,"teammate":false})"},
      {{{11, "3"}},
       R"({"launch":"network","mode":1,"host":null,"port":0,"player":"","scenario":null,"payload":null,"lobby":0,"delayMs":0,"teammate":false})"},
  };
  for (const auto& row : rows) {
    const std::string file = dir / "plan.txt";
    qorv_testing::write_text(file, plan(row.lines));
    const auto r = run("read " + file);
    EXPECT_EQ(r.status, 0) << row.out;
    EXPECT_EQ(r.out, row.out + "\n");
  }
  // A file that is not there gives the same answer as the record with nothing asked, which is
  // rows[0].
  const auto missing = run("read " + std::string(dir / "missing.txt"));
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, rows[0].out + "\n");
}

TEST(LaunchPlanTool, OfficialCredentialsFromTheEnvironment) {
  qorv_testing::ScratchDirectory dir;
  const std::string file = dir / "plan.txt";
  qorv_testing::write_text(file, plan({{11, "2"}, {12, "arena.example"}, {13, "47070"}, {14, "Pilot"},
                                       {21, "teammate-label-acceptance-v1"}, {22, "ready-team-v1|2500"}}));
  const std::string secrets = "QORV_NETWORK_JOIN_TICKET=" + kTicket + " QORV_NETWORK_PACKET_KEY=" + kKey;
  auto r = run("read " + file, secrets);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            R"({"launch":"network","mode":3,"host":"arena.example","port":47070,"player":"Pilot","scenario":null,"payload":null,"lobby":2,"delayMs":2500,"teammate":true})"
            "\n");
  // The ticket is used for the launch but must not be printed.
  EXPECT_EQ(r.out.find(kTicket), std::string::npos);
  // The same plan without credentials is refused, which shows that they come from the environment
  // and not from the record.
  r = run("read " + file);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"error\":81}\n");
  r = run("read " + file, "QORV_NETWORK_JOIN_TICKET=" + kTicket + " QORV_NETWORK_PACKET_KEY=ABCD");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"error\":81}\n");
}

TEST(LaunchPlanTool, RefusalsAndUsage) {
  qorv_testing::ScratchDirectory dir;
  const std::string file = dir / "plan.txt";
  // The extra newline adds an empty 25th line, and that alone gets an otherwise valid record
  // refused.
  qorv_testing::write_text(file, plan({}) + "\n");
  auto r = run("read " + file);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"error\":81}\n");
  qorv_testing::write_text(file, std::string(4097, 'x'));
  r = run("read " + file);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"error\":81}\n");
  // This input has no end, so the run finishes just because the read is bounded. Status 1 shows
  // that too much input counts as a refused plan, not as a read error.
  r = run("read /dev/zero");
  EXPECT_EQ(r.status, 1);
  // A directory exists but cannot be read as a file: status 2, where a missing file gives 0.
  EXPECT_EQ(run("read " + dir.path().string()).status, 2);
  for (const char* usage : {"", "read", "check x", "read a b"}) EXPECT_EQ(run(usage).status, 2) << usage;
}

}  // namespace

}  // namespace launch_plan_tool_test
