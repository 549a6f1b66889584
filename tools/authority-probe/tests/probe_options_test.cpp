// authority-probe's command line: defaults, every option, and the usage
// errors that end a run with status 2.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "probe_options.h"

namespace probe_options_test {
namespace {

using authority_probe::parse_options;

authority_probe::ParsedOptions parse(std::vector<std::string_view> arguments) { return parse_options(arguments); }

TEST(ProbeOptions, DefaultsAreSixPerTeamPilotLocalWarOneFrameOfASixtieth) {
  const auto parsed = parse({"run", "arena.json"});
  ASSERT_TRUE(parsed.options) << parsed.problem;
  const auto& o = *parsed.options;
  EXPECT_EQ(o.arena, "arena.json");
  EXPECT_EQ(o.players_per_team, 6);
  EXPECT_EQ(o.player_name, "Pilot");
  EXPECT_EQ(o.server_name, "Local War");
  EXPECT_EQ(o.frames, 1u);
  EXPECT_EQ(o.frame_seconds, 1.0f / 60.0f);
  EXPECT_FALSE(o.first_frame_seconds || o.keep_queue || o.quiet || o.document || o.lan_host);
}

TEST(ProbeOptions, EveryOptionIsRead) {
  const auto parsed = parse({"run", "a.json", "--players-per-team", "12", "--player-name", "Ada", "--server-name",
                             "Den", "--frames", "400", "--frame-seconds", "0.034", "--first-frame-seconds", "0.017",
                             "--keep-queue", "--quiet", "--document", "out.json"});
  ASSERT_TRUE(parsed.options) << parsed.problem;
  const auto& o = *parsed.options;
  EXPECT_EQ(o.players_per_team, 12);
  EXPECT_EQ(o.player_name, "Ada");
  EXPECT_EQ(o.server_name, "Den");
  EXPECT_EQ(o.frames, 400u);
  EXPECT_EQ(o.frame_seconds, 0.034f);
  EXPECT_EQ(o.first_frame_seconds, 0.017f);
  EXPECT_TRUE(o.keep_queue && o.quiet);
  EXPECT_EQ(o.document, "out.json");

  const auto lan = parse({"run", "a.json", "--lan-host", "127.0.0.1", "47000", "--seconds", "10"});
  ASSERT_TRUE(lan.options) << lan.problem;
  ASSERT_TRUE(lan.options->lan_host);
  EXPECT_EQ(lan.options->lan_host->address, "127.0.0.1");
  EXPECT_EQ(lan.options->lan_host->port, 47000);
  EXPECT_EQ(lan.options->lan_host->seconds, 10.0);
}

TEST(ProbeOptions, MalformedCommandLinesAreRefused) {
  const std::vector<std::vector<std::string_view>> cases = {
      {},
      {"walk", "a.json"},
      {"run"},
      {"run", "--frames", "2"},
      {"run", "a.json", "--players-per-team", "0"},
      {"run", "a.json", "--players-per-team", "13"},
      {"run", "a.json", "--frames", "0"},
      {"run", "a.json", "--frames"},
      {"run", "a.json", "--frame-seconds", "-1"},
      {"run", "a.json", "--frame-seconds", "nan"},
      {"run", "a.json", "--lan-host", "127.0.0.1", "0", "--seconds", "1"},
      {"run", "a.json", "--lan-host", "127.0.0.1", "4000"},
      {"run", "a.json", "--seconds", "3"},
      {"run", "a.json", "--lan-host", "127.0.0.1", "4000", "--seconds", "3", "--frames", "2"},
      {"run", "a.json", "--document", ""},
      {"run", "a.json", "--loud"},
  };
  for (const auto& arguments : cases) {
    const auto parsed = parse(arguments);
    EXPECT_FALSE(parsed.options) << (arguments.size() > 2 ? arguments[2] : "");
    EXPECT_FALSE(parsed.problem.empty());
  }
}

}  // namespace

}  // namespace probe_options_test
