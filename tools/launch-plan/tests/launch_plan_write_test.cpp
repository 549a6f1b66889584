// Runs the real launch-plan program's writer: Game's options and environment
// in, the record (or Game's message and status) out. Every run starts from an
// environment without any QORV_ or TESSIVAR_ variable.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

// Runs launch-plan write as a child process with chosen options and variables and checks the
// record on standard output, Game's messages on standard error and the exit status.
// clean_environment turns a case's variables into a list of changes that also removes inherited
// ones, run_tool starts a copy of the program with it, and write_plan puts "write --" before
// Game's options. record builds the expected text from the lines a case changes. The tests go from
// records made from the environment alone through refusals and option messages to tooling lines,
// staged assets and records read back.
extern char** environ;

namespace launch_plan_write_test {

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  // Stays at -1, a status no test expects, until a child's result is filled in.
  int status = -1;
  std::string out;
  std::string err;
};

// The variables of this process the launcher reads, all removed for the child.
std::vector<std::pair<std::string, std::optional<std::string>>> clean_environment(const Environment& set) {
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  // environ ends with a null pointer and holds NAME=VALUE texts; the name is what stands before
  // the first equals sign.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // rfind with position 0 can match at the very start and nowhere else, which makes it a prefix
    // test. A nullopt value stands for removing the variable.
    if (name.rfind("QORV_", 0) == 0 || name.rfind("TESSIVAR_", 0) == 0) changes.emplace_back(name, std::nullopt);
  }
  // The case's own values follow the removals, so for a name in both lists the value is the later
  // entry.
  for (const auto& [name, value] : set) changes.emplace_back(name, value);
  return changes;
}

// Runs the tool once with arguments taken as separate strings, so names with spaces or stray bytes
// need no quoting. The program copy is static: it is made on the first call and shared by the
// later ones.
Outcome run_tool(const std::vector<std::string>& arguments, const Environment& environment = {},
                 const std::string& directory = "") {
  // A copy, away from the packaged layout staged beside the programs.
  static const qorv_testing::ProgramCopy copy(QORV_BIN_DIR, "launch-plan");
  qorv_testing::ProcessOptions options;
  options.arguments = {copy.path()};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.environment = clean_environment(environment);
  options.directory = directory;
  qorv_testing::ChildProcess child(options);
  // The child has ended before its output and error texts are collected for the result.
  const qorv_testing::ExitStatus exit = child.wait();
  return Outcome{exit.status, child.output(), child.error()};
}

// The "--" is there even without options. It also keeps the tool from reading the first of Game's
// options as its own --out.
Outcome write_plan(const std::vector<std::string>& gameOptions, const Environment& environment = {}) {
  std::vector<std::string> arguments = {"write", "--"};
  arguments.insert(arguments.end(), gameOptions.begin(), gameOptions.end());
  return run_tool(arguments, environment);
}

// The record with every line at its "nothing asked" value, then the given
// lines replaced.
std::string record(const std::map<int, std::string>& lines) {
  // Lines that the cases below set: 11 network mode, 12 host, 13 port, 14 player name, 17 arena,
  // 18 players per team, 19 server name, 20 scenario, 21 teammate label, 22 lobby scenario and 23
  // direct endpoint. The lines are joined by newlines with none after the last, so a banner's
  // newline followed by this text can be compared as a whole.
  std::string fields[24] = {"QRN6", "0", "0", "0", "", "0", "0", "0", "0", "0", "0", "", "0", "",
                            "",     "0", "", "0", "", "", "", "", "", ""};
  // Keys count from 1 and must lie within 1 to 24; {20, "direct-connect-v1"} sets fields[19].
  for (const auto& [n, text] : lines) fields[n - 1] = text;
  std::string text = fields[0];
  for (int i = 1; i < 24; ++i) text += "\n" + fields[i];
  return text;
}

// Frontend scenarios are refused without this variable, so the cases that ask for one build on it.
const Environment kCandidate = {{"TESSIVAR_CANDIDATE", "1"}};

// Appends and does not replace. A name that is in both lists appears twice, and the cases count on
// the later value: adding port 0 to a client with port 1 has to give port 0.
Environment with(Environment base, const Environment& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

TEST(LaunchPlanWrite, RecordsComposedFromTheEnvironment) {
  // The official client needs its mode and both switches together; the mode by itself is among the
  // refused records of the next test.
  const Environment official = {{"QORV_NETWORK_MODE", "official-client-candidate"},
                                {"TESSIVAR_CANDIDATE", "1"},
                                {"QORV_OFFICIAL_JOIN_ACCEPTANCE", "1"},
                                {"QORV_NETWORK_HOST", "arena.example"},
                                {"QORV_NETWORK_PORT", "47070"}};
  struct Row {
    const char* name;
    Environment environment;
    // Holds just the lines that differ from the record with nothing asked.
    std::map<int, std::string> lines;
  };
  const Row rows[] = {
      {"nothing asked", {}, {}},
      {"local arena", {{"QORV_RUNTIME_ARENA", "/maps/ridge.json"}},
       {{14, "Pilot"}, {17, "/maps/ridge.json"}, {18, "6"}, {19, "Local War"}}},
      {"backslashes become slashes", {{"QORV_RUNTIME_ARENA", "C:\\maps\\ridge.json"}},
       {{14, "Pilot"}, {17, "C:/maps/ridge.json"}, {18, "6"}, {19, "Local War"}}},
      {"players per team written plainly",
       {{"QORV_RUNTIME_ARENA", "a.json"}, {"QORV_PLAYERS_PER_TEAM", "06"}, {"QORV_SERVER_NAME", "Ridge"},
        {"QORV_PLAYER_NAME", "Żaneta"}},
       {{14, "Żaneta"}, {17, "a.json"}, {18, "6"}, {19, "Ridge"}}},
      {"client", {{"QORV_NETWORK_MODE", "client"}, {"QORV_NETWORK_HOST", "10.0.0.9"}, {"QORV_NETWORK_PORT", "+8080"}},
       {{11, "1"}, {12, "10.0.0.9"}, {13, "8080"}, {14, "Pilot"}}},
      {"discovery ignores the player", {{"QORV_NETWORK_MODE", "discovery"}, {"QORV_PLAYER_NAME", "Ace"}}, {{11, "3"}}},
      {"direct connect with its default endpoint", with(kCandidate, {{"QORV_FRONTEND_SCENARIO", "direct-connect-v1"}}),
       {{20, "direct-connect-v1"}, {23, "127.0.0.1:47070"}}},
      {"direct screen with an endpoint",
       with(kCandidate, {{"QORV_FRONTEND_SCENARIO", "direct-screen-v1"}, {"QORV_DIRECT_ENDPOINT", "[::1]:5000"}}),
       {{20, "direct-screen-v1"}, {23, "[::1]:5000"}}},
      {"title showcase at twice the speed",
       with(kCandidate, {{"QORV_FRONTEND_SCENARIO", "title-cinematic-showcase-v1"},
                         {"QORV_FRONTEND_SHOWCASE_ACCEPTANCE", "1"},
                         {"QORV_TITLE_CINEMATIC_TIME_SCALE", "2"}}),
       {{20, "title-cinematic-showcase-v1|2|0"}}},
      {"title reduced",
       with(kCandidate,
            {{"QORV_FRONTEND_SCENARIO", "title-cinematic-reduced-v1"}, {"QORV_FRONTEND_SHOWCASE_ACCEPTANCE", "1"}}),
       {{20, "title-cinematic-showcase-v1|1|1"}}},
      {"archive subject",
       with(kCandidate, {{"QORV_FRONTEND_SCENARIO", "systems-archive-subject-v1"},
                         {"QORV_FRONTEND_SHOWCASE_ACCEPTANCE", "1"},
                         {"QORV_SYSTEMS_ARCHIVE_SUBJECT", "ridge-tall"},
                         {"QORV_SYSTEMS_ARCHIVE_CLEAN_CAPTURE", "1"}}),
       {{20, "systems-archive-subject-v1|ridge-tall|||1"}}},
      {"wall impact smoke",
       with(kCandidate, {{"QORV_RUNTIME_ARENA", "a.json"},
                         {"QORV_WALL_IMPACT_SMOKE", "1"},
                         {"QORV_WALL_IMPACT_CASE", "rift-south-wall-slope"}}),
       {{14, "Pilot"}, {17, "a.json"}, {18, "6"}, {19, "Local War"}, {20, "wall-impact-rift-south-wall-slope-v1"}}},
      {"underpass camera without an arena",
       with(kCandidate, {{"QORV_UNDERPASS_CAMERA_SCENARIO", "view-suite-v2"}}),
       {{20, "underpass-camera-view-suite-v2"}}},
      {"official lobby with a delay of 1.5 s",
       with(official, {{"QORV_LOBBY_SCENARIO", "ready-team-v1"},
                       {"QORV_OFFICIAL_JOIN_ACTIVATION_DELAY_SECONDS", "1.5"},
                       {"QORV_TEAMMATE_LABEL_ACCEPTANCE", "1"}}),
       {{11, "2"}, {12, "arena.example"}, {13, "47070"}, {14, "Pilot"}, {21, "teammate-label-acceptance-v1"},
        {22, "ready-team-v1|1500"}}},
      {"a delay under half a millisecond is none",
       with(official, {{"QORV_LOBBY_SCENARIO", "ready-stay-v1"}, {"QORV_OFFICIAL_JOIN_ACTIVATION_DELAY_SECONDS", "0.0004"}}),
       {{11, "2"}, {12, "arena.example"}, {13, "47070"}, {14, "Pilot"}, {22, "ready-stay-v1"}}},
      {"a delay of zero leaves the lobby alone",
       with(official, {{"QORV_LOBBY_SCENARIO", "pf-v2-fleet"}, {"QORV_OFFICIAL_JOIN_ACTIVATION_DELAY_SECONDS", "-0"}}),
       {{11, "2"}, {12, "arena.example"}, {13, "47070"}, {14, "Pilot"}, {22, "pf-v2-fleet"}}},
  };
  for (const Row& row : rows) {
    const Outcome r = write_plan({}, row.environment);
    EXPECT_EQ(r.status, 0) << row.name << "\n" << r.err;
    EXPECT_EQ(r.out, record(row.lines)) << row.name;
    EXPECT_EQ(r.err, "") << row.name;
  }
}

TEST(LaunchPlanWrite, RefusedRecordsEndTheLaunchWithStatusTwo) {
  // Complete and valid by itself, so each row that builds on it is refused for the one value it
  // changes or adds.
  const Environment client = {{"QORV_NETWORK_MODE", "client"}, {"QORV_NETWORK_HOST", "h"}, {"QORV_NETWORK_PORT", "1"}};
  // Includes a lobby scenario, so that the two delay rows fail on the delay and not on a missing
  // lobby.
  const Environment official = {{"QORV_NETWORK_MODE", "official-client-candidate"},
                                {"TESSIVAR_CANDIDATE", "1"},
                                {"QORV_OFFICIAL_JOIN_ACCEPTANCE", "1"},
                                {"QORV_NETWORK_HOST", "h"},
                                {"QORV_NETWORK_PORT", "1"},
                                {"QORV_LOBBY_SCENARIO", "ready-team-v1"}};
  struct Row {
    const char* name;
    Environment environment;
  };
  // Some rows turn on length or encoding and not on the value. "+47071" names a port within range,
  // but its text has six bytes where "+8080" with five is accepted. A host of 64 bytes is too
  // long. 0xC3 opens a two-byte UTF-8 character whose second byte never comes, and 0x7f is a
  // control byte although it lies above 0x1f.
  const Row rows[] = {
      {"no players per team", {{"QORV_RUNTIME_ARENA", "a.json"}, {"QORV_PLAYERS_PER_TEAM", "0"}}},
      {"thirteen per team", {{"QORV_RUNTIME_ARENA", "a.json"}, {"QORV_PLAYERS_PER_TEAM", "13"}}},
      {"a hundred per team", {{"QORV_RUNTIME_ARENA", "a.json"}, {"QORV_PLAYERS_PER_TEAM", "100"}}},
      {"client without a port", {{"QORV_NETWORK_MODE", "client"}, {"QORV_NETWORK_HOST", "h"}}},
      {"a host of 64 bytes", with(client, {{"QORV_NETWORK_HOST", std::string(64, 'h')}})},
      {"port 0 for a client", with(client, {{"QORV_NETWORK_PORT", "0"}})},
      {"a port text of six bytes", with(client, {{"QORV_NETWORK_PORT", "+47071"}})},
      {"an unknown network mode", {{"QORV_NETWORK_MODE", "lan"}}},
      {"the official client without its switches", {{"QORV_NETWORK_MODE", "official-client-candidate"}}},
      {"direct connect while a client", with(with(client, kCandidate), {{"QORV_FRONTEND_SCENARIO", "direct-connect-v1"}})},
      {"an endpoint without a direct scenario", {{"QORV_DIRECT_ENDPOINT", "h:1"}}},
      {"a frontend scenario outside a candidate", {{"QORV_FRONTEND_SCENARIO", "graphics-screen-v1"}}},
      {"reduced title at twice the speed",
       with(kCandidate, {{"QORV_FRONTEND_SCENARIO", "title-cinematic-reduced-v1"},
                         {"QORV_FRONTEND_SHOWCASE_ACCEPTANCE", "1"},
                         {"QORV_TITLE_CINEMATIC_TIME_SCALE", "2"}})},
      {"an archive subject that is no stable id",
       with(kCandidate, {{"QORV_FRONTEND_SCENARIO", "systems-archive-subject-v1"},
                         {"QORV_FRONTEND_SHOWCASE_ACCEPTANCE", "1"},
                         {"QORV_SYSTEMS_ARCHIVE_SUBJECT", "-ridge"}})},
      {"two smokes", with(kCandidate, {{"QORV_RUNTIME_ARENA", "a.json"},
                                       {"QORV_COMBAT_FEEL_SMOKE", "1"},
                                       {"QORV_HOVER_GLIDE_SMOKE", "1"}})},
      {"a smoke without an arena", with(kCandidate, {{"QORV_HOVER_GLIDE_SMOKE", "1"}})},
      {"a teammate label outside official play", {{"QORV_TEAMMATE_LABEL_ACCEPTANCE", "1"}}},
      {"a lobby scenario offline", with(kCandidate, {{"QORV_LOBBY_SCENARIO", "ready-team-v1"}})},
      {"a delay of 20.5 s", with(official, {{"QORV_OFFICIAL_JOIN_ACTIVATION_DELAY_SECONDS", "20.5"}})},
      {"a delay that is no number", with(official, {{"QORV_OFFICIAL_JOIN_ACTIVATION_DELAY_SECONDS", "nan"}})},
      // Not UTF-8: the client would refuse the record.
      {"a player name of stray bytes", {{"QORV_RUNTIME_ARENA", "a.json"}, {"QORV_PLAYER_NAME", "Ace\xC3"}}},
      {"a server name with a control byte", {{"QORV_RUNTIME_ARENA", "a.json"}, {"QORV_SERVER_NAME", "a\x7f"}}},
  };
  for (const Row& row : rows) {
    const Outcome r = write_plan({}, row.environment);
    EXPECT_EQ(r.status, 2) << row.name << "\n" << r.out;
    EXPECT_EQ(r.out, "") << row.name;
    // The message is the same for each cause, so the row's name is what tells a failing case
    // apart. The empty output above shows that no part of a refused record is printed.
    EXPECT_EQ(r.err, "Failed to encode the Game launch plan\n") << row.name;
  }
  // The preview session passes the option check (no control bytes) but is
  // not UTF-8.
  const Outcome session = write_plan({"--mode", "editor", "--map", "m.json", "--preview-session", "ab\xFF"});
  // 0xFF cannot occur in UTF-8. That the general message comes, and not the one about
  // --preview-session, shows the refusal happening when the record is encoded, after the options
  // have been accepted.
  EXPECT_EQ(session.status, 2);
  EXPECT_EQ(session.err, "Failed to encode the Game launch plan\n");
}

TEST(LaunchPlanWrite, OptionAndModeMessages) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    Environment environment;
    // The whole of standard error with its newline. An empty text means that the run must end
    // without a message.
    std::string err;
  };
  // The bounds are inclusive. 12 is taken as a pitch and then fails for want of asset-preview
  // mode, with the message below; 12.5, nan and inf fail with this one.
  const std::string pitch = "--asset-cannon-pitch requires a finite value from -12 to 12 degrees\n";
  const std::string assetOptions =
      "--asset, --asset-manifest, --asset-view, --asset-team, --asset-control, and --asset-cannon-pitch require "
      "--mode asset-preview\n";
  // Expected in two cases: a fixture in playtest mode without the candidate variable, and a
  // fixture with that variable but outside playtest.
  const std::string fixtures = "Renderer-owned visual fixtures require an Tessivar playtest\n";
  // One fixture with the candidate variable, which playtest mode accepts. The rows then add a
  // second fixture, give it a wrong owner or leave out the mode.
  const Environment playtestFixture = with(kCandidate, {{"QORV_HANGAR_CORE_VISUAL_FIXTURE", "1"}});
  // Each row breaks one rule and expects the message of that rule. Values sit next to a limit
  // where there is one: port 0 and 65536 around 1 to 65535, and a session of 97 bytes against a
  // maximum of 96. "12ab" shows that a number followed by other text is no port.
  const Row rows[] = {
      {"capabilities not alone", {"--mode", "game", "--tooling-capabilities"}, {},
       "--tooling-capabilities must be used alone\n"},
      {"port 0", {"--connect", "host", "0"}, {}, "--connect port must be between 1 and 65535\n"},
      {"port 65536", {"--connect", "host", "65536"}, {}, "--connect port must be between 1 and 65535\n"},
      {"port 12ab", {"--connect", "host", "12ab"}, {}, "--connect port must be between 1 and 65535\n"},
      {"connect without a port", {"--connect", "host"}, {}, "--connect requires HOST PORT\n"},
      {"session of 97 bytes", {"--preview-session", std::string(97, 's')}, {},
       "--preview-session requires 1-96 bytes without control characters\n"},
      {"session with a tab", {"--preview-session", "a\tb"}, {},
       "--preview-session requires 1-96 bytes without control characters\n"},
      {"pitch 12 parses, outside asset preview", {"--asset-cannon-pitch", "12"}, {}, assetOptions},
      {"pitch 12.5", {"--asset-cannon-pitch", "12.5"}, {}, pitch},
      {"pitch nan", {"--asset-cannon-pitch", "nan"}, {}, pitch},
      {"pitch inf", {"--asset-cannon-pitch", "inf"}, {}, pitch},
      {"mode unknown", {"--mode", "arcade"}, {}, "--mode requires game, forge, editor, playtest, or asset-preview\n"},
      {"playtest without a map", {"--mode", "playtest"}, {}, "--mode playtest requires --map PATH\n"},
      {"forge with a map", {"--mode", "forge", "--map", "x"}, {},
       "forge is isolated and does not accept map, watch, selection, camera, preview-session, or network options\n"},
      {"a view outside asset preview", {"--asset-view", "top"}, {}, assetOptions},
      {"cockpit without a manifest", {"--mode", "asset-preview", "--asset", "a.glb", "--asset-view", "cockpit"}, {},
       "cockpit preview requires --asset-manifest with a compiled cockpit cell\n"},
      {"asset preview without an asset", {"--mode", "asset-preview"}, {},
       "--mode asset-preview requires --asset PATH.glb\n"},
      {"asset preview with a map", {"--mode", "asset-preview", "--asset", "a.glb", "--map", "m"}, {},
       "asset-preview is isolated and does not accept map, selection, camera, or network options\n"},
      {"an asset that is not there", {"--mode", "asset-preview", "--asset", "missing-asset.glb"}, {},
       "--asset must resolve to a bounded GLB 2.0 binary\n"},
      {"two camera fixtures",
       {"--mode", "playtest", "--map", "m"},
       with(playtestFixture, {{"QORV_DECK_GROOVE_VISUAL_FIXTURE", "1"}}),
       "Only one renderer-owned camera fixture may run at a time\n"},
      {"a camera fixture without the candidate", {"--mode", "playtest", "--map", "m"},
       {{"QORV_HANGAR_CORE_VISUAL_FIXTURE", "1"}}, fixtures},
      {"a camera fixture outside playtest", {}, playtestFixture, fixtures},
      {"a blue hangar core", {"--mode", "playtest", "--map", "m"},
       with(playtestFixture, {{"QORV_HANGAR_CORE_VISUAL_OWNER", "blue"}}),
       "QORV_HANGAR_CORE_VISUAL_OWNER requires the hangar-core fixture and team-a/green/1 or team-b/red/2\n"},
      {"arena motion with a camera", {"--mode", "playtest", "--map", "m", "--camera", "fly"},
       with(kCandidate, {{"QORV_ARENA_MOTION_FIXTURE", "1"}}), "Arena motion owns its fixed camera and map snapshot\n"},
      {"close terrain with a camera", {"--mode", "playtest", "--map", "m", "--camera", "fly"},
       with(kCandidate, {{"QORV_TERRAIN_VISUAL_SCENARIO", "terrain-close-v1"}}),
       "Close-terrain production camera acceptance cannot use a tooling camera\n"},
      {"a window width without its operand", {"--window-width"}, {}, ""},
  };
  // The last row names an option without its operand: it ends with status 2 like the others, but
  // nothing is written to either stream.
  for (const Row& row : rows) {
    const Outcome r = write_plan(row.options, row.environment);
    EXPECT_EQ(r.status, 2) << row.name;
    EXPECT_EQ(r.err, row.err) << row.name;
    EXPECT_EQ(r.out, "") << row.name;
  }
  // Kept out of the table because an unknown option also prints the usage text on standard output,
  // where the rows above must leave it empty.
  const Outcome unknown = write_plan({"--dance"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "Unknown option: --dance\n");
  // Compares the beginning of the usage text alone, so its later lines can change without touching
  // this test.
  EXPECT_EQ(unknown.out.rfind("Usage: Game [--mode game|forge|editor|playtest] ", 0), 0u) << unknown.out;
}

TEST(LaunchPlanWrite, HelpAndCapabilitiesFinishTheLaunch) {
  const Outcome capabilities = write_plan({"--tooling-capabilities"});
  EXPECT_EQ(capabilities.status, 0);
  const auto lines = qorv_testing::ChildProcess::lines(capabilities.out);
  // ASSERT, because lines[0] and lines[2] are indexed next.
  ASSERT_EQ(lines.size(), 3u) << capabilities.out;
  // The first line is checked by its prefix up to the first view, the third in full, since it
  // lists the views, teams and controls the tool offers.
  EXPECT_EQ(lines[0].rfind("[tooling-capabilities] protocols=asset-preview-v1 assetViews=beauty,", 0), 0u);
  EXPECT_EQ(lines[2],
            "[tooling-capabilities] protocols=asset-preview-v3 "
            "assetViews=beauty,top,side,front,rear,rear-high,rear-low,near-end-on,engineering,cockpit,beauty-opposite,"
            "side-opposite,concept-primary,concept-opposite assetTeams=neutral,red,green "
            "assetControls=idle,forward,boost-forward,reverse,left,right,up actuatorFx=manifest-owned "
            "mechanicalJoints=bounded-revolute cannonPitchDegrees=-12..12 watchPolicy=restart");
  // Options are taken from left to right. The width consumes its operand, then -h ends the launch
  // with status 0, so the unknown --dance behind it is never reported.
  const Outcome help = write_plan({"--window-width", "800", "-h", "--dance"});
  EXPECT_EQ(help.status, 0);
  const auto usage = qorv_testing::ChildProcess::lines(help.out);
  // ASSERT again guards the indexes; 4 and 9 are the fifth and the last of the ten lines.
  ASSERT_EQ(usage.size(), 10u) << help.out;
  EXPECT_EQ(usage[4], "       Game --mode asset-preview --asset PATH.glb [--asset-manifest PATH.json]");
  EXPECT_EQ(usage[9], "       Game --tooling-capabilities");
  EXPECT_EQ(help.err, "");
}

TEST(LaunchPlanWrite, ModesWriteTheirToolingLinesAndBanners) {
  const Outcome playtest = write_plan({"--mode", "playtest", "--map", "m.json"});
  EXPECT_EQ(playtest.status, 0) << playtest.err;
  // The banner with its newline comes first and the record follows directly, both on standard
  // output, so the two are compared as one text. An option not given is shown as "none".
  EXPECT_EQ(playtest.out, "[preview] protocol=1 mode=playtest session=none map=m.json watch=none\n" +
                              record({{14, "Pilot"}, {17, "m.json"}, {18, "6"}, {19, "Local War"}}));
  const Outcome editor = write_plan({"--mode", "editor", "--map", "m.json", "--preview-session", std::string(96, 's'),
                                     "--watch", "w.json", "--selection", "s.json", "--connect", "h", "9"},
                                    kCandidate);
  EXPECT_EQ(editor.status, 0) << editor.err;
  EXPECT_EQ(editor.out, "[preview] protocol=1 mode=editor session=" + std::string(96, 's') +
                            " map=m.json watch=w.json\n" +
                            record({{2, "1"}, {3, "2"}, {4, "3"}, {5, std::string(96, 's')}, {11, "1"}, {12, "h"},
                                    {13, "9"}, {14, "Pilot"}}));
  const Outcome fixture = write_plan(
      {"--mode", "playtest", "--map", "m.json", "--camera", "walk"},
      with(kCandidate, {{"TESSIVAR_DIAGNOSTIC_RED_CLEAR", "1"}, {"QORV_HANGAR_CORE_VISUAL_FIXTURE", "1"},
                        {"QORV_HANGAR_CORE_VISUAL_OWNER", "green"}}));
  EXPECT_EQ(fixture.status, 0) << fixture.err;
  // The flags are combined here and recorded in decimal: 0x100 | 0x200 | 0x800 is 256 + 512 + 2048
  // = 2816. The record is searched for within the output, because the text printed before it is
  // not fixed by this test.
  EXPECT_NE(fixture.out.find(record({{2, "2"}, {3, "3"}, {4, std::to_string(0x100 | 0x200 | 0x800)}, {14, "Pilot"},
                                     {17, "m.json"}, {18, "6"}, {19, "Local War"}})),
            std::string::npos)
      << fixture.out;
  const Outcome forge = write_plan({"--mode", "forge"});
  EXPECT_EQ(forge.status, 0);
  // Forge prints its banner and leaves the record as if nothing had been asked.
  EXPECT_EQ(forge.out, "[forge] protocol=1 shell=engine-native viewport=production process=single\n" + record({}));
}

// A GLB 2.0 container of `size` bytes (at least 28): header, one JSON chunk.
std::string glb(std::uint32_t size) {
  // The chunk's body stays filled with spaces, the padding GLB prescribes for JSON. There is no
  // JSON object in it, and the staging test below still expects the file to be accepted.
  std::string bytes(size, ' ');
  // Writes a 32-bit value with the low byte first, as GLB stores its integers: 64 becomes 40 00 00
  // 00. The shift binds tighter than the mask, so each round takes one byte.
  const auto put = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
  };
  bytes.replace(0, 4, "glTF");
  put(4, 2);
  // The length field counts the whole file, headers included.
  put(8, size);
  // The chunk's length leaves out the 12-byte file header and the 8-byte chunk header: 64 bytes in
  // total give 44.
  put(12, size - 20);
  bytes.replace(16, 4, "JSON");
  return bytes;
}

TEST(LaunchPlanWrite, AssetPreviewStagesAPrivateCopyForTheRunOnly) {
  qorv_testing::ScratchDirectory dir;
  // The child is started in work/deep while the asset lies in work. The bare name a.GLB therefore
  // has to be found in a folder above the working directory; its capital suffix is accepted as
  // well.
  const std::filesystem::path work = dir.path() / "work" / "deep";
  // Passed to the child as TMPDIR, so the staged copies go to a folder that nothing else uses and
  // that can be checked afterwards.
  const std::filesystem::path temporary = dir.path() / "tmp";
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(temporary);
  qorv_testing::write_text(dir.path() / "work" / "a.GLB", glb(64));
  const Outcome r = run_tool({"write", "--", "--mode", "asset-preview", "--asset", "a.GLB"},
                             {{"TMPDIR", temporary.string()}}, work.string());
  EXPECT_EQ(r.status, 0) << r.err;
  // The banner shows the resolved path, so the expected one is made canonical too. Otherwise the
  // two would differ where the scratch folder is reached through a symbolic link.
  const std::string source = std::filesystem::canonical(dir.path() / "work" / "a.GLB").string();
  EXPECT_EQ(r.out, "[asset-preview] protocol=1 asset=" + source +
                       " view=beauty team=neutral manifest=none watch=none session=none\n" +
                       record({{2, "3"}, {6, "1"}, {9, "1"}}));
  // The staged copy went with the process.
  EXPECT_TRUE(std::filesystem::is_empty(temporary));

  const Outcome v3 = run_tool({"write", "--", "--mode", "asset-preview", "--asset", "a.GLB", "--asset-team", "red",
                               "--asset-control", "up", "--asset-cannon-pitch", "-7.25"},
                              {{"TMPDIR", temporary.string()}}, work.string());
  EXPECT_EQ(v3.status, 0) << v3.err;
  EXPECT_EQ(v3.out, "[asset-preview] protocol=3 asset=" + source +
                        " view=beauty team=red control=up cannonPitch=-7.25 manifest=none watch=none session=none\n" +
                        record({{2, "3"}, {6, "1"}, {7, "1"}, {8, "6"}, {9, "3"}, {10, "-7.25"}}));
  // Checked again, as the second run staged a copy of its own.
  EXPECT_TRUE(std::filesystem::is_empty(temporary));

  // Byte 4 is the low byte of the version field, so this changes version 2 to 1 and leaves the
  // rest of the container intact.
  qorv_testing::write_text(dir.path() / "work" / "bad.glb", glb(64).replace(4, 1, "\x01"));
  const Outcome bad = run_tool({"write", "--", "--mode", "asset-preview", "--asset", "bad.glb"},
                               {{"TMPDIR", temporary.string()}}, work.string());
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "--asset must resolve to a bounded GLB 2.0 binary\n");
}

TEST(LaunchPlanWrite, WrittenRecordsReadBack) {
  qorv_testing::ScratchDirectory dir;
  const std::string file = dir / "plan.txt";
  struct Row {
    std::vector<std::string> options;
    Environment environment;
    std::string json;
  };
  // The expected JSON shows what survives both directions. --map without a mode gives a local
  // setup with the defaults of 6 players and Local War, --connect gives network mode 2 with the
  // player Pilot, and the direct-connect scenario gives Operator as the player.
  const Row rows[] = {
      {{}, {}, R"({"launch":"local","scenario":null,"payload":null,"setup":null,"community":null})"},
      {{"--map", "/maps/ridge.json", "--player-name", "Ace"},
       {},
       R"({"launch":"local","scenario":null,"payload":null,"setup":{"player":"Ace","players":6,"arena":"/maps/ridge.json","server":"Local War"},"community":null})"},
      {{"--connect", "10.0.0.9", "47071"},
       {},
       R"({"launch":"network","mode":2,"host":"10.0.0.9","port":47071,"player":"Pilot","scenario":null,"payload":null,"lobby":0,"delayMs":0,"teammate":false})"},
      {{},
       with(kCandidate, {{"QORV_FRONTEND_SCENARIO", "direct-connect-v1"}, {"QORV_DIRECT_ENDPOINT", "arena-host:5000"}}),
       R"({"launch":"network","mode":2,"host":"arena-host","port":5000,"player":"Operator","scenario":"direct-connect-v1","payload":{"host":"arena-host","port":5000},"lobby":0,"delayMs":0,"teammate":false})"},
      {{},
       with(kCandidate, {{"QORV_FRONTEND_SCENARIO", "title-cinematic-showcase-v1"},
                         {"QORV_FRONTEND_SHOWCASE_ACCEPTANCE", "1"},
                         {"QORV_TITLE_CINEMATIC_TIME_SCALE", "2.5"}}),
       R"({"launch":"local","scenario":"title-cinematic-showcase-v1","payload":{"timeScale":2.5,"reduced":false},"setup":null,"community":null})"},
  };
  for (const Row& row : rows) {
    // The tool's own --out FILE has to come before the "--"; what follows belongs to Game.
    std::vector<std::string> arguments = {"write", "--out", file, "--"};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    const Outcome written = run_tool(arguments, row.environment);
    // ASSERT, because all rows share one file: after a failed write the read below would find the
    // record of the row before.
    ASSERT_EQ(written.status, 0) << written.err;
    // With --out the record goes to the file alone, and none of these rows prints a banner.
    EXPECT_EQ(written.out, "");
    // A second process started without the row's variables, so the JSON can come from the written
    // file alone.
    const Outcome read = run_tool({"read", file});
    EXPECT_EQ(read.status, 0) << row.json;
    EXPECT_EQ(read.out, row.json + "\n");
  }
  // The folder "missing" is never created, so the plan is assembled and then fails when it is
  // written.
  const Outcome unwritable = run_tool({"write", "--out", dir / "missing/plan.txt"});
  EXPECT_EQ(unwritable.status, 2);
  EXPECT_NE(unwritable.err.find("cannot be written"), std::string::npos) << unwritable.err;
  // Three usage errors: --out without its operand, one of Game's options without the "--" before
  // it, and a stray word after the file name.
  for (const std::vector<std::string>& usage : std::vector<std::vector<std::string>>{
           {"write", "--out"}, {"write", "--mode", "game"}, {"write", "--out", "x", "extra"}}) {
    EXPECT_EQ(run_tool(usage).status, 2);
  }
}

}  // namespace

}  // namespace launch_plan_write_test
