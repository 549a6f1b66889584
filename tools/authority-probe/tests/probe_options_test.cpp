// authority-probe's command line: defaults, every option, and the usage
// errors that end a run with status 2.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "probe_options.h"

namespace probe_options_test {
namespace {

using authority_probe::parse_options;

// The list starts at the subcommand, with no program name in front. Tests pass string literals, so
// the views stay valid after the call returns.
authority_probe::ParsedOptions parse(std::vector<std::string_view> arguments) { return parse_options(arguments); }

// Only the subcommand and the arena are given, so each value checked here must come from a
// default.
TEST(ProbeOptions, DefaultsAreSixPerTeamPilotLocalWarOneFrameOfASixtieth) {
  const auto parsed = parse({"run", "arena.json"});
  ASSERT_TRUE(parsed.options) << parsed.problem;
  const auto& o = *parsed.options;
  EXPECT_EQ(o.arena, "arena.json");
  EXPECT_EQ(o.players_per_team, 6);
  EXPECT_EQ(o.player_name, "Pilot");
  EXPECT_EQ(o.server_name, "Local War");
  EXPECT_EQ(o.frames, 1u);
  // The comparison is exact: the default must equal the float quotient 1/60, and a rounded decimal
  // such as 0.0167 would fail.
  EXPECT_EQ(o.frame_seconds, 1.0f / 60.0f);
  // document and lan_host convert to bool by whether they hold a value, so this checks that they
  // are absent, not that they are empty or zero.
  EXPECT_FALSE(o.first_frame_seconds || o.keep_queue || o.quiet || o.document || o.lan_host);
  EXPECT_FALSE(o.ready || o.presentation || o.inputs || o.serve);
  EXPECT_TRUE(o.teams.empty());
}

TEST(ProbeOptions, EveryOptionIsRead) {
  // The options are spread over several command lines because they cannot all stand together: a
  // --lan-host run refuses --frames, as the malformed cases below show.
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

  // --lan-host takes two values, the address and the port, and --seconds must accompany it. Its
  // value is stored inside lan_host, not beside frames.
  const auto lan = parse({"run", "a.json", "--lan-host", "127.0.0.1", "47000", "--seconds", "10"});
  ASSERT_TRUE(lan.options) << lan.problem;
  ASSERT_TRUE(lan.options->lan_host);
  EXPECT_EQ(lan.options->lan_host->address, "127.0.0.1");
  EXPECT_EQ(lan.options->lan_host->port, 47000);
  EXPECT_EQ(lan.options->lan_host->seconds, 10.0);

  // --team may be repeated, and each use adds an entry in command-line order. "team-b@5" splits
  // into the preference "team-b" and frame 5.
  const auto local = parse({"run", "a.json", "--ready", "--presentation", "--inputs", "forward,fire", "--team",
                            "team-b@5", "--team", "Team-A@10", "--team", "x@y@3"});
  ASSERT_TRUE(local.options) << local.problem;
  EXPECT_TRUE(local.options->ready && local.options->presentation);
  EXPECT_EQ(local.options->inputs, "forward,fire");
  // A fatal check, because the lines below index up to teams[2].
  ASSERT_EQ(local.options->teams.size(), 3u);
  EXPECT_EQ(local.options->teams[0].preference, "team-b");
  EXPECT_EQ(local.options->teams[0].frame, 5u);
  EXPECT_EQ(local.options->teams[1].preference, "Team-A") << "the lobby reads the case";
  EXPECT_EQ(local.options->teams[2].preference, "x@y") << "the frame follows the last @";

  // --serve is accepted here because --lan-host is present; the same option on a plain run is
  // among the refused cases.
  const auto served = parse({"run", "a.json", "--lan-host", "127.0.0.1", "47000", "--seconds", "5", "--serve",
                             "maps/rift-crucible.kelmap"});
  ASSERT_TRUE(served.options) << served.problem;
  EXPECT_EQ(served.options->serve, "maps/rift-crucible.kelmap");
}

TEST(ProbeOptions, AScenarioIsNamedByItsWireNameAndRunsReadyForThirtyThousandFramesUnlessToldOtherwise) {
  using authority_probe::Scenario;
  // The names follow no single pattern: three of them carry no -v1 suffix, so a name cannot be
  // built or matched by adding or stripping one. A scenario without a row here goes unchecked by
  // the loop below.
  const std::vector<std::pair<std::string_view, Scenario>> names = {
      {"power-grid-live-combat-v1", Scenario::PowerGridLiveCombat},
      {"combat-feel-v1", Scenario::CombatFeel},
      {"wall-impact-straight-boost-v1", Scenario::WallImpactStraight},
      {"wall-impact-rift-south-wall-slope-v1", Scenario::WallImpactSlope},
      {"hover-glide-v1", Scenario::HoverGlide},
      {"terrain-metal-seam-v1", Scenario::TerrainMetalSeam},
      {"bot-parity-v1", Scenario::BotParity},
      {"weapon-launch-origin", Scenario::WeaponLaunchOrigin},
      {"sustained-beam-visual", Scenario::SustainedBeamVisual},
      {"rocket-visual", Scenario::RocketVisual},
      {"ship-surface-attitude-ramp-traversal-v1", Scenario::ShipSurfaceAttitude},
  };
  // Each name is checked in both directions, from text to scenario and back through scenario_name,
  // so the two mappings cannot drift apart for these rows.
  for (const auto& [name, scenario] : names) {
    const auto parsed = parse({"run", "a.json", "--scenario", name});
    ASSERT_TRUE(parsed.options) << name << ": " << parsed.problem;
    EXPECT_EQ(parsed.options->scenario, scenario) << name;
    EXPECT_EQ(authority_probe::scenario_name(scenario), name);
    EXPECT_TRUE(parsed.options->ready) << name;
    // Neither --ready nor --frames was given: the scenario alone turns ready on and raises the
    // frame count from the usual 1 to 30000.
    EXPECT_EQ(parsed.options->frames, 30000u) << name;
  }
  // --frames counts wherever it stands.
  EXPECT_EQ(parse({"run", "a.json", "--frames", "12", "--scenario", "hover-glide-v1"}).options->frames, 12u);
  // Both orders are needed. A parser that stored 30000 on meeting --scenario would pass with this
  // order but overwrite the 12 in the line above.
  EXPECT_EQ(parse({"run", "a.json", "--scenario", "hover-glide-v1", "--frames", "12"}).options->frames, 12u);
  EXPECT_FALSE(parse({"run", "a.json"}).options->scenario);
  // --shots belongs to the launch-origin scenario.
  EXPECT_EQ(parse({"run", "a.json", "--shots", "3", "--scenario", "weapon-launch-origin"}).options->shots, 3u);
  // Refused are --shots without a scenario, with another scenario, and with a negative count.
  // Since --shots may precede --scenario, as accepted above, the pairing can only be judged once
  // the whole line is read.
  for (const auto& bad : std::vector<std::vector<std::string_view>>{{"run", "a.json", "--shots", "3"},
                                                                    {"run", "a.json", "--scenario", "hover-glide-v1",
                                                                     "--shots", "1"},
                                                                    {"run", "a.json", "--scenario",
                                                                     "weapon-launch-origin", "--shots", "-1"}}) {
    EXPECT_FALSE(parse(bad).options) << bad.back();
  }
  // The flare threat belongs to the rocket visual alone.
  EXPECT_TRUE(parse({"run", "a.json", "--flare-threat", "--scenario", "rocket-visual"}).options->flare_threat);
  for (const auto& bad : std::vector<std::vector<std::string_view>>{{"run", "a.json", "--flare-threat"},
                                                                    {"run", "a.json", "--scenario", "hover-glide-v1",
                                                                     "--flare-threat"}}) {
    // The message is the same whether the scenario is absent or a different one.
    EXPECT_EQ(parse(bad).problem, "--flare-threat needs --scenario rocket-visual");
  }
  // Unknown, differently written or missing names are usage errors.
  for (const auto& bad : std::vector<std::vector<std::string_view>>{{"run", "a.json", "--scenario", "bot-parity"},
                                                                    {"run", "a.json", "--scenario", "Hover-Glide-v1"},
                                                                    {"run", "a.json", "--scenario", ""},
                                                                    {"run", "a.json", "--scenario"}}) {
    // The four rows are a missing suffix, different letter case, an empty name and no value at
    // all. In the last one bad.back() is the option itself.
    const auto parsed = parse(bad);
    EXPECT_FALSE(parsed.options) << bad.back();
    // Only the start of the message is fixed, so what follows it may change without breaking this
    // test.
    EXPECT_TRUE(parsed.problem.starts_with("--scenario must name a scenario")) << parsed.problem;
  }
}

TEST(ProbeOptions, MalformedCommandLinesAreRefused) {
  // Most rows break a single rule. Twelve players per team is accepted above and 13 is refused
  // here, so 12 is the upper limit. "nan" needs its own row because a check such as value <= 0 is
  // false for it. The long team preference has 33 characters. --lan-host and --seconds are each
  // refused without the other.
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
      {"run", "a.json", "--team", "team-b"},
      {"run", "a.json", "--team", "team-b@0"},
      {"run", "a.json", "--team", "@4"},
      {"run", "a.json", "--team", "team-b@x"},
      {"run", "a.json", "--team", "abcdefghijklmnopqrstuvwxyz0123456@2"},
      {"run", "a.json", "--inputs"},
      {"run", "a.json", "--inputs", ""},
      {"run", "a.json", "--serve", "maps/rift-crucible.kelmap"},
      {"run", "a.json", "--lan-host", "127.0.0.1", "4000", "--seconds", "3", "--serve"},
  };
  for (const auto& arguments : cases) {
    const auto parsed = parse(arguments);
    // The label is the third argument, which is the option in rows that begin with "run" and an
    // arena. Rows shorter than three arguments have none, hence the size check.
    EXPECT_FALSE(parsed.options) << (arguments.size() > 2 ? arguments[2] : "");
    EXPECT_FALSE(parsed.problem.empty());
  }
}

TEST(ProbeOptions, TheBeamProfileIsContactUnlessToldAndBelongsToTheSustainedBeamScenarioAlone) {
  const auto plain = parse({"run", "a.json", "--scenario", "sustained-beam-visual"});
  ASSERT_TRUE(plain.options) << plain.problem;
  EXPECT_FALSE(plain.options->no_contact);
  // One row of the table. no_contact has three states: true or false for an accepted line, and
  // nullopt for a refused one; problem is compared only in the refused case.
  struct Case {
    std::vector<std::string_view> arguments;
    std::optional<bool> no_contact;  // none: refused
    std::string_view problem;
  };
  // The hover-glide row asks for "contact", which is the default, and is still refused: giving the
  // option is what needs the scenario, whatever its value. The second row puts --profile first, so
  // order does not matter.
  const std::vector<Case> cases = {
      {{"run", "a.json", "--scenario", "sustained-beam-visual", "--profile", "no-contact"}, true, ""},
      {{"run", "a.json", "--profile", "contact", "--scenario", "sustained-beam-visual"}, false, ""},
      {{"run", "a.json", "--scenario", "sustained-beam-visual", "--profile", "No-Contact"}, std::nullopt,
       "--profile must be contact or no-contact"},
      {{"run", "a.json", "--scenario", "sustained-beam-visual", "--profile"}, std::nullopt,
       "--profile must be contact or no-contact"},
      {{"run", "a.json", "--scenario", "hover-glide-v1", "--profile", "contact"}, std::nullopt,
       "--profile needs --scenario sustained-beam-visual"},
      {{"run", "a.json", "--profile", "no-contact"}, std::nullopt, "--profile needs --scenario sustained-beam-visual"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.arguments);
    // Both sides must agree on acceptance before either is dereferenced; a mismatch ends the test
    // here.
    ASSERT_EQ(parsed.options.has_value(), c.no_contact.has_value()) << parsed.problem;
    if (c.no_contact) {
      EXPECT_EQ(parsed.options->no_contact, *c.no_contact);
    } else {
      // The full text is compared so that a bad profile value and a wrong scenario cannot be
      // mistaken for each other.
      EXPECT_EQ(parsed.problem, c.problem);
    }
  }
}

}  // namespace

}  // namespace probe_options_test
