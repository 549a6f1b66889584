// The command line read in this process: what the accepted option sets leave
// in the record (defaults, cuts, the optional client name) and the checks
// that only look at which options came together. The refusals' exact lines
// are checked against the real program (skelvarn_command_line_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_headless/command_line.h"

namespace qorv_headless {
namespace command_line_test {
namespace {

// Runs lists of options through the real parser and checks what comes back. Each case passes its
// options without the program name to parse(), which supplies the name, captures standard error
// and returns the outcome, the filled record and the error text together. Accepted sets are judged
// by their fields or by the absence of error text, refused ones by their message. Since parse()
// builds a new record for each call, no case sees the options of an earlier one.
struct Parsed {
  CommandLineOutcome outcome;
  HeadlessCommandLine line;
  std::string err;
};

Parsed parse(std::vector<std::string> arguments) {
  // The program name goes in before any pointer is taken: inserting at the front moves the
  // strings, and pointers collected earlier would no longer be valid.
  arguments.insert(arguments.begin(), "Skelvarn");
  std::vector<const char*> vector;
  for (const std::string& a : arguments) vector.push_back(a.c_str());
  // The array ends in a null pointer as main's argv does, but the count passed below leaves it
  // out: {"--map"} gives a count of 2 and three pointers.
  vector.push_back(nullptr);
  // The outcome is a placeholder that the parser's return value replaces; the record starts
  // value-initialised, so the defaults seen by the tests don't depend on earlier memory.
  Parsed parsed{CommandLineOutcome::Failed, {}, {}};
  // Googletest allows one capture of standard error at a time, so it is closed again before
  // parse() returns and the next call can open its own.
  testing::internal::CaptureStderr();
  parsed.outcome = parse_command_line(static_cast<int>(arguments.size()), vector.data(), parsed.line);
  parsed.err = testing::internal::GetCapturedStderr();
  return parsed;
}

TEST(CommandLine, NoArgumentsIsALocalServerWithTheDefaults) {
  const Parsed p = parse({});
  ASSERT_EQ(p.outcome, CommandLineOutcome::Run);
  EXPECT_EQ(p.line.mode, launch_mode::kListen);
  // Listen mode is set although no transport was chosen, so the mode alone does not tell whether
  // --listen was given.
  EXPECT_FALSE(p.line.transport_chosen);
  EXPECT_STREQ(p.line.listen_address, "");
  EXPECT_EQ(p.line.listen_port, 0);
  EXPECT_STREQ(p.line.server_name, "Vortanis LAN War");
  EXPECT_EQ(p.line.players_per_team, 6);
  EXPECT_STREQ(p.line.runtime_arena_path, "");
  EXPECT_FALSE(p.line.immutable());
}

TEST(CommandLine, ClientTakesANameOnlyWhenTheNextArgumentIsNoOption) {
  Parsed p = parse({"--client", "example.net", "47000", "Ace"});
  ASSERT_EQ(p.outcome, CommandLineOutcome::Run);
  EXPECT_EQ(p.line.mode, launch_mode::kClient);
  EXPECT_STREQ(p.line.client_host, "example.net");
  EXPECT_EQ(p.line.client_port, 47000);
  EXPECT_STREQ(p.line.client_name, "Ace");

  // The word in the name's place is an option here, so it is left for the option parser and the
  // name falls back to "Client". Port 1 is the lowest one accepted.
  p = parse({"--client", "example.net", "1", "--weapon-event-logs"});
  ASSERT_EQ(p.outcome, CommandLineOutcome::Run);
  EXPECT_STREQ(p.line.client_name, "Client");
  EXPECT_TRUE(p.line.weapon_event_logs);

  // 65536 is one above the largest port and would become 0 if it were narrowed to 16 bits before
  // the range check.
  p = parse({"--client", "example.net", "65536"});
  EXPECT_EQ(p.outcome, CommandLineOutcome::Failed);
  EXPECT_EQ(p.err, "Invalid client port: 65536\n");
}

// Display texts and addresses may lose their end, but a shortened path would name a different
// file, so an overlong path fails the whole command line.
TEST(CommandLine, LongTextsAreCutWherePathsAreRefused) {
  const std::string long_host(200, 'h');
  const std::string long_name(120, 'n');
  Parsed p = parse({"--listen", long_host, "47000", "--server-name", long_name});
  ASSERT_EQ(p.outcome, CommandLineOutcome::Run);
  // Of 200 host characters 127 remain and of 120 name characters 95, with the outcome still Run.
  EXPECT_EQ(std::string(p.line.listen_address), long_host.substr(0, 127));
  EXPECT_EQ(std::string(p.line.server_name), long_name.substr(0, 95));

  p = parse({"--client", "h", "1", std::string(100, 'c')});
  EXPECT_EQ(std::string(p.line.client_name), std::string(63, 'c'));

  // 1024 is the first length refused; the last check of this test shows that 1023 characters still
  // pass.
  const std::string long_path(1024, 'p');
  EXPECT_EQ(parse({"--config", long_path}).err, "Configuration path is too long\n");
  EXPECT_EQ(parse({"--validate-config", long_path}).err, "Configuration path is too long\n");
  // Just the middle one of the three paths is too long, which is enough to refuse the option.
  EXPECT_EQ(parse({"--package-config", "c", long_path, "r"}).err, "Package authority path is too long\n");
  EXPECT_EQ(parse({"--client", "h", "1", "--client-admission", "t", long_path}).err,
            "Client admission path is too long\n");
  EXPECT_EQ(parse({"--config", std::string(1023, 'p')}).outcome, CommandLineOutcome::Run);
}

TEST(CommandLine, CombinationsThatPassTheChecks) {
  // The first three sets give --players-per-team in modes without a local server. They pass
  // because 6 is also the default; the value 2 with --offline is refused in the next test. The
  // acceptance options appear here with --config, the lane their refusals ask for.
  const std::vector<std::vector<std::string>> accepted = {
      {"--offline", "--players-per-team", "6"},
      {"--discover", "--players-per-team", "6"},
      {"--client", "h", "1", "--players-per-team", "6"},
      {"--listen", "0.0.0.0", "47000", "--players-per-team", "12"},
      {"--config", "c.json", "--weapon-event-logs"},
      {"--config", "c.json", "--teammate-label-acceptance", "--network-pilot-metrics"},
      {"--config", "c.json", "--weapon-event-logs", "--weapon-rotation-acceptance"},
      {"--config", "c.json", "--deployable-lifecycle-acceptance"},
      {"--package-config", "c", "m", "r", "--network-pilot-metrics"},
      {"--validate-config", "c.json"},
      {"--client", "h", "1", "--client-admission", "ticket", "key"},
  };
  for (const auto& arguments : accepted) {
    const Parsed p = parse(arguments);
    EXPECT_EQ(p.outcome, CommandLineOutcome::Run) << arguments[0] << " " << p.err;
    // An accepted set must also be silent, so a warning printed beside a Run outcome fails here.
    EXPECT_EQ(p.err, "");
  }
}

TEST(CommandLine, ChecksThatRefuseWithoutTheUsage) {
  // Repeating an option can be an error in itself: a second --discover conflicts with the first,
  // and a second complete --client-admission gets the same line as one with an empty file name.
  // Numbers must fill the whole word, so "1x" is no port. The two rotation options are given with
  // --config, so that their conflict is reported and not the missing lane.
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"--teammate-label-acceptance"}, "--teammate-label-acceptance requires the unsealed --config lane\n"},
      {{"--quick-play-rotation-acceptance"}, "--quick-play-rotation-acceptance requires the unsealed --config lane\n"},
      {{"--weapon-rotation-acceptance"}, "--weapon-rotation-acceptance requires the unsealed --config lane\n"},
      {{"--config", "c", "--weapon-rotation-acceptance", "--quick-play-rotation-acceptance"},
       "--weapon-rotation-acceptance and --quick-play-rotation-acceptance conflict\n"},
      {{"--offline", "--deployable-lifecycle-acceptance"},
       "--deployable-lifecycle-acceptance requires an unsealed server lane\n"},
      {{"--offline", "--players-per-team", "2"}, "--players-per-team is valid only for an unsealed local server\n"},
      {{"--players-per-team", "13"}, "Invalid players-per-team value: 13\n"},
      {{"--players-per-team", ""}, "--players-per-team requires an integer from 1 through 12\n"},
      {{"--server-name", ""}, "--server-name requires a non-empty name\n"},
      {{"--map"}, "--map requires a runtime-arena path\n"},
      {{"--config"}, "--config requires a configuration path\n"},
      {{"--validate-config", ""}, "--validate-config requires a configuration path\n"},
      {{"--package-config", "c", "m"}, "--package-config requires configuration, catalogue, and map-root paths\n"},
      {{"--client", "h", "1", "--client-admission", "a", "b", "--client-admission", "a", "b"},
       "--client-admission requires one join-ticket file and one packet-key file\n"},
      {{"--client", "h", "1", "--client-admission", "a", ""},
       "--client-admission requires one join-ticket file and one packet-key file\n"},
      {{"--discover", "--discover"}, "Conflicting headless transport mode: --discover\n"},
      {{"--listen", "a", "1x"}, "Invalid listen port: 1x\n"},
      {{"--listen", "a", "0"}, "Invalid listen port: 0\n"},
      {{"--network-pilot-metrics", "--network-pilot-metrics"}, "--network-pilot-metrics may be selected only once\n"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.arguments);
    EXPECT_EQ(p.outcome, CommandLineOutcome::Failed) << c.message;
    // The whole error text is compared, so usage text printed after the message would fail the
    // case.
    EXPECT_EQ(p.err, c.message);
  }
}

TEST(CommandLine, AMissingValueOfListenOrClientPrintsTheUsage) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--listen", "a"}, std::vector<std::string>{"--client", "h"}}) {
    const Parsed p = parse(arguments);
    EXPECT_EQ(p.outcome, CommandLineOutcome::Failed);
    // The beginning of the usage is enough here, so options added further on in it don't disturb
    // this test.
    EXPECT_TRUE(p.err.starts_with("Usage: Skelvarn [--listen <address> <port>")) << p.err;
  }
}

}  // namespace
}  // namespace command_line_test
}  // namespace qorv_headless
