// official-probe's command line: what each command reads, and the command
// lines it refuses with the reason it gives.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace official_probe {
namespace {

// Takes the vector by value so that a test can write the words as a brace list.
ParsedCommand parse(std::vector<std::string_view> arguments) { return parse_command(arguments); }

TEST(OfficialProbeCommandLine, ServeReadsItsConfigurationAndSeconds) {
  const auto bare = parse({"serve", "lane.json"});
  // An assertion rather than an expectation, because the next line dereferences the command.
  ASSERT_TRUE(bare.command) << bare.problem;
  const auto& runs_until_stopped = std::get<ServeOptions>(*bare.command);
  EXPECT_EQ(runs_until_stopped.configuration, "lane.json");
  // No value is kept apart from zero seconds: without the option the run has no time limit.
  EXPECT_FALSE(runs_until_stopped.seconds);

  const auto timed = parse({"serve", "lane.json", "--seconds", "2.5"});
  ASSERT_TRUE(timed.command) << timed.problem;
  // 2.5 has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(std::get<ServeOptions>(*timed.command).seconds, 2.5);
}

TEST(OfficialProbeCommandLine, JoinReadsEveryOption) {
  // --map may be repeated and its values keep their order, unlike --ticket, which the refusal
  // table below allows only once. The port lies above 32767, so it would not fit a signed 16-bit
  // number.
  const auto parsed = parse({"join", "127.0.0.1", "47070", "--ticket", "T.T", "--packet-key", "ab", "--map", "a.json",
                             "--map", "b.json", "--sc", "0123456789abcdef01234567", "--ready", "--seconds", "4",
                             "--silent-after", "1", "--fault", "repeat-hello"});
  ASSERT_TRUE(parsed.command) << parsed.problem;
  const auto& join = std::get<JoinOptions>(*parsed.command);
  EXPECT_EQ(join.host, "127.0.0.1");
  EXPECT_EQ(join.port, 47070);
  EXPECT_EQ(join.ticket, "T.T");
  EXPECT_EQ(join.packet_key_hex, "ab");
  EXPECT_EQ(join.maps, (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_EQ(join.ship_catalogue, "0123456789abcdef01234567");
  EXPECT_TRUE(join.ready);
  EXPECT_EQ(join.seconds, 4.0);
  EXPECT_EQ(join.silent_after, 1.0);
  EXPECT_EQ(join.fault, JoinFault::RepeatHello);
}

// Each row pairs a command line with the exact text of its refusal, so rewording a message in the
// parser means changing its row here.
TEST(OfficialProbeCommandLine, RefusesMalformedCommandLines) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string problem;
  };
  // Ports 0 and 65536 lie just outside the accepted range at either end. "-1" after --seconds is
  // read as its value and refused as a number, not as an unknown option, and "nan" is refused
  // although it names a floating-point value. An option in the place of the configuration file
  // does not count as that file.
  const std::vector<Case> cases = {
      {{}, "a command is needed: serve or join"},
      {{"listen"}, "unknown command listen"},
      {{"serve"}, "serve needs a configuration file"},
      {{"serve", "--seconds", "1"}, "serve needs a configuration file"},
      {{"serve", "c.json", "--seconds"}, "--seconds needs a non-negative number"},
      {{"serve", "c.json", "--seconds", "-1"}, "--seconds needs a non-negative number"},
      {{"serve", "c.json", "--seconds", "nan"}, "--seconds needs a non-negative number"},
      {{"serve", "c.json", "--seconds", "1", "--seconds", "2"}, "--seconds is given twice"},
      {{"serve", "c.json", "--ready"}, "unknown option --ready"},
      {{"join", "127.0.0.1"}, "join needs HOST and PORT"},
      {{"join", "127.0.0.1", "0", "--ticket", "t", "--packet-key", "k"}, "PORT must be 1..65535"},
      {{"join", "127.0.0.1", "65536", "--ticket", "t", "--packet-key", "k"}, "PORT must be 1..65535"},
      {{"join", "127.0.0.1", "1", "--packet-key", "k"}, "join needs --ticket"},
      {{"join", "127.0.0.1", "1", "--ticket", "t"}, "join needs --packet-key"},
      {{"join", "127.0.0.1", "1", "--ticket", "t", "--packet-key", "k", "--ticket", "u"}, "--ticket is given twice"},
      {{"join", "127.0.0.1", "1", "--ticket", "t", "--packet-key", "k", "--fault", "shout"}, "unknown fault shout"},
      {{"join", "127.0.0.1", "1", "--ticket", "t", "--packet-key", "k", "--silent-after"},
       "--silent-after needs a value"},
      {{"join", "127.0.0.1", "1", "--ticket", "t", "--packet-key", "k", "--listen", "x"}, "unknown option --listen"},
  };
  // Expectations let the loop go on after a mismatch, so one run shows every failing row; the
  // expected text in the message tells which row it was.
  for (const auto& row : cases) {
    const auto parsed = parse(row.arguments);
    EXPECT_FALSE(parsed.command) << row.problem;
    EXPECT_EQ(parsed.problem, row.problem);
  }
}

}  // namespace
}  // namespace official_probe
