// The tooling half of the launch plan, read by the real reader from plans a
// fake host offers, and the explosion case and the fixture's start phase
// merged into what it read.
#include <gtest/gtest.h>

#include "qorv_game_product/tooling/tooling_launch.h"
#include "support/fake_product_host.h"
#include "support/launch_plan_text.h"

namespace tooling_launch_test {
namespace {

namespace gp = qorv_game_product;
namespace tl = qorv_game_product::tooling::launch;
namespace ap = qorv_game_product::tooling::asset_preview;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::launch_plan;
using Lines = std::map<int, std::string>;

// Plans the contract accepts, to vary one field at a time.
const Lines kEditor = {{2, "1"}, {3, "2"}};
// Mode 3 with view 1 and protocol 1. The refusals further down vary both: view "0" is turned down,
// and the protocol decides which views, controls and pitches pass.
const Lines kAsset = {{2, "3"}, {6, "1"}, {9, "1"}};

// `base` is taken by value, so writing the changes into it leaves kEditor and kAsset as they were.
// Indexing the map replaces a line that is there and adds one that is not: plan(kEditor, {{3,
// "10"}, {4, "2048"}}) gives mode "1", camera "10" and flags "2048".
std::string plan(Lines base, const Lines& changes, int version = 6) {
  for (const auto& [line, text] : changes) base[line] = text;
  return launch_plan(version, base);
}

// The flags may hold one fixture bit at most. The result pairs a fixture number, 255 for none,
// with an owner that is 2 unless bit 512 joins bit 256: 768 is 256 + 512 and decodes to fixture 13
// with owner 1, while 512 without 256 is refused. 24 is 8 + 16 and so names two fixtures, and
// 16383 sets the fourteen lowest bits at once.
TEST(ToolingLaunch, VisualFixtureKindsAndTheHangarCoreOwner) {
  const struct {
    std::uint32_t flags;
    // Holds either a fixture or an error code, so accepted and refused flags share one table.
    std::expected<tl::VisualFixture, std::uint32_t> fixture;
  } cases[] = {
      {0, tl::VisualFixture{255, 2}},
      {0x1 | 0x2 | 0x4 | 0x20 | 0x800, tl::VisualFixture{255, 2}},  // no fixture bit
      {0x2000, tl::VisualFixture{8, 2}},
      {0x8, tl::VisualFixture{9, 2}},
      {0x10, tl::VisualFixture{10, 2}},
      {0x40, tl::VisualFixture{11, 2}},
      {0x80, tl::VisualFixture{12, 2}},
      {256, tl::VisualFixture{13, 2}},
      {768, tl::VisualFixture{13, 1}},
      {0x400, tl::VisualFixture{14, 2}},
      {0x1000, tl::VisualFixture{15, 2}},
      {24, std::unexpected(70u)},             // two fixtures
      {0x2000 | 0x1000, std::unexpected(70u)},
      {512, std::unexpected(70u)},            // the owner without the hangar core
      {0x2000 | 512, std::unexpected(70u)},
      {16'383, std::unexpected(70u)},
  };
  // Two std::expected values are unequal when one holds a value and the other an error, so this
  // single check covers both outcomes.
  for (const auto& c : cases) EXPECT_EQ(tl::decode_visual_fixture(c.flags), c.fixture) << c.flags;
}

// Keep the journal declared above the host: members are initialised in declaration order, and the
// host is built from the journal.
struct Read {
  Journal journal;
  FakeProductHost host{journal};
  using Result = std::expected<std::optional<tl::ToolingLaunch>, std::uint32_t>;
  // An empty `text` makes the fake host offer no plan. Each call replaces the plan, so one Read
  // can serve a whole table. The answer has three states: an error code, success without a launch,
  // and success with one. Callers therefore test both layers before they dereference twice.
  Result of(std::optional<std::string> text, std::optional<gp::ExplosionFixture> explosion = {}) {
    host.plan = std::move(text);
    return tl::read_launch(host, explosion);
  }
};

// What an accepted launch carries, field by field.
struct Expected {
  // A row states the mode and the fields that differ from the defaults below. Fields left out are
  // still compared, so a plan that sets more than its row says fails the test.
  gp::ToolingMode mode;
  std::uint8_t camera = 255;
  // 255 for no fixture, otherwise the number decoded from the flags, such as 8 for 8192.
  std::uint8_t fixture = 255;
  // Stays 2 for launches without a hangar core too; among the accepted plans only flags of 768
  // give 1.
  std::uint8_t owner = 2;
  bool watch = false;
  // Bit 2 of the flags, next to bit 1 for watch, so the "+3" of the first editor row sets both.
  bool selection = false;
  // Set by bit 2048 of the flags.
  bool red_clear = false;
  // Left empty for the editor and the playtest, where comparing it proves that no asset data was
  // attached.
  std::optional<ap::AssetLaunch> asset = std::nullopt;
};

// Flags are decimal sums of their bits: 257 is 256 + 1, a watched hangar core, and 5 is 4 + 1, a
// watched thruster orbit. The rows also pin what number forms pass: a leading plus is taken in the
// flags and in the asset protocol, though the refusals show it turned down in the asset view.
TEST(ToolingLaunch, AcceptedPlans) {
  using V = ap::AssetView;
  using C = ap::AssetControl;
  using S = ap::AssetLaunchState;
  const struct {
    const char* name;
    std::string plan;
    Expected expected;
  } cases[] = {
      {"editor with watch and selection", plan(kEditor, {{3, "1"}, {4, "+3"}}),
       {.mode = gp::ToolingMode::Editor, .camera = 0, .watch = true, .selection = true}},
      {"editor on the last camera", plan(kEditor, {{3, "10"}, {4, "2048"}}),
       {.mode = gp::ToolingMode::Editor, .camera = 9, .red_clear = true}},
      {"playtest close-terrain camera", launch_plan(6, {{2, "2"}, {4, "32"}}), {.mode = gp::ToolingMode::Playtest}},
      {"playtest camera", launch_plan(6, {{2, "2"}, {3, "5"}}), {.mode = gp::ToolingMode::Playtest, .camera = 4}},
      {"playtest arena motion", launch_plan(6, {{2, "2"}, {4, "8192"}}),
       {.mode = gp::ToolingMode::Playtest, .fixture = 8}},
      {"playtest hangar core of team 1", launch_plan(6, {{2, "2"}, {4, "768"}}),
       {.mode = gp::ToolingMode::Playtest, .fixture = 13, .owner = 1}},
      {"playtest hangar core of team 2 watched", launch_plan(6, {{2, "2"}, {4, "257"}}),
       {.mode = gp::ToolingMode::Playtest, .fixture = 13, .watch = true}},
      {"playtest fixture beside a camera", launch_plan(6, {{2, "2"}, {3, "3"}, {4, "4096"}}),
       {.mode = gp::ToolingMode::Playtest, .camera = 2, .fixture = 15}},
      {"asset glb alone", plan(kAsset, {}),
       {.mode = gp::ToolingMode::AssetPreview,
        .asset = ap::AssetLaunch{V::Beauty, ap::AssetTeam::Neutral, C::Idle, 1, 0.0f, S::Preview}}},
      {"asset cockpit, green, lift, pitched down",
       plan(kAsset, {{6, "10"}, {7, "2"}, {8, "6"}, {9, "+3"}, {10, "-12"}}),
       {.mode = gp::ToolingMode::AssetPreview,
        .asset = ap::AssetLaunch{V::Cockpit, ap::AssetTeam::Green, C::Up, 3, -12.0f, S::Preview}}},
      // The host prints the pitch with "%.9g": exponents come through.
      {"asset pitch as the host prints it", plan(kAsset, {{6, "14"}, {9, "3"}, {10, "1e-05"}}),
       {.mode = gp::ToolingMode::AssetPreview,
        .asset = ap::AssetLaunch{V::ConceptOpposite, ap::AssetTeam::Neutral, C::Idle, 3, 1e-05f, S::Preview}}},
      {"asset pitch at its bound", plan(kAsset, {{9, "3"}, {10, "12"}}),
       {.mode = gp::ToolingMode::AssetPreview,
        .asset = ap::AssetLaunch{V::Beauty, ap::AssetTeam::Neutral, C::Idle, 3, 12.0f, S::Preview}}},
      {"asset thruster orbit, watched", plan(kAsset, {{4, "5"}, {7, "1"}, {8, "2"}, {9, "2"}}),
       {.mode = gp::ToolingMode::AssetPreview,
        .watch = true,
        .asset = ap::AssetLaunch{V::Beauty, ap::AssetTeam::Red, C::BoostForward, 2, 0.0f, S::ThrusterOrbit}}},
      // Older plans end earlier; their later lines are not looked for.
      {"asset in a QRN3 plan", plan(kAsset, {{20, "teammate-label-acceptance-v1"}}, 3),
       {.mode = gp::ToolingMode::AssetPreview,
        .asset = ap::AssetLaunch{V::Beauty, ap::AssetTeam::Neutral, C::Idle, 1, 0.0f, S::Preview}}},
  };
  Read r;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = r.of(c.plan);
    // These two are ASSERTs because the double dereference below is undefined if either the
    // expected or the optional is empty.
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(*read);
    const tl::ToolingLaunch& launch = **read;
    EXPECT_EQ(launch.mode, c.expected.mode);
    EXPECT_EQ(launch.camera, c.expected.camera);
    EXPECT_EQ(launch.fixture, c.expected.fixture);
    EXPECT_EQ(launch.hangar_core_owner, c.expected.owner);
    EXPECT_EQ(launch.watch, c.expected.watch);
    EXPECT_EQ(launch.selection, c.expected.selection);
    EXPECT_EQ(launch.diagnostic_red_clear, c.expected.red_clear);
    // Compares whole optionals, pitch included. The pitch needs no tolerance because the expected
    // values are float literals of the same decimal text, such as 1e-05f for "1e-05".
    EXPECT_EQ(launch.asset, c.expected.asset);
  }

  // The lines at their bounds; the session is kept as written.
  const auto longest = r.of(plan(kEditor, {{5, std::string(96, 's')}, {20, std::string(255, 'x')},
                                           {21, "teammate-label-acceptance-v1"}, {22, "ready-team-v1|2500"},
                                           {23, std::string(260, 'h')}, {24, "explicit-current-launch"}}));
  ASSERT_TRUE(longest && *longest);
  EXPECT_EQ((*longest)->session, std::string(96, 's'));
  EXPECT_EQ((*longest)->flags, 0u);
}

// No plan and mode "0" are no tooling, the latter only once the whole plan
// has passed.
TEST(ToolingLaunch, NoToolingLaunch) {
  Read r;
  // The third plan has a camera, a session and the red-clear bit but no mode, and still reads as
  // no tooling. Not every flag is let through this way: bits 2, 8 and 32 without a mode are
  // refused.
  for (const auto& text : {std::optional<std::string>(), std::optional(launch_plan(6)),
                           std::optional(launch_plan(6, {{3, "4"}, {5, "session"}, {4, "2048"}}))}) {
    const auto read = r.of(text);
    ASSERT_TRUE(read) << read.error();
    // The read succeeds and the optional inside it is empty, which callers must tell apart from an
    // error.
    EXPECT_FALSE(*read);
  }
  EXPECT_EQ(r.of(launch_plan(6, {{4, "2"}})).error(), 70u) << "selection without tooling";
  // One byte over the 260 accepted above. The endpoint is no tooling setting, so this shows that
  // the reader checks such lines even when there is no tooling to launch.
  EXPECT_EQ(r.of(launch_plan(6, {{23, std::string(261, 'h')}})).error(), 70u);
  // A lobby scenario the client does not play is the network half's
  // refusal, not the tooling half's: a game launch carries no tooling.
  const auto legacy = r.of(
      launch_plan(6, {{11, "1"}, {12, "127.0.0.1"}, {13, "47070"}, {14, "Pilot"}, {22, "pf-v2-legacy-rejection"}}));
  ASSERT_TRUE(legacy) << legacy.error();
  EXPECT_FALSE(*legacy);
}

// Rows start from an accepted plan where they can and spoil one thing, so a refusal points at one
// rule. Some numbers are chosen for their edge: 16384 is the first value past the fourteen flag
// bits, and 4294967298 is 2^32 + 2, which would shrink to a valid 2 if it were cut to 32 bits. In
// the fixture rows 40 is 8 + 32, 8193 is 8192 + 1 and 8194 is 8192 + 2.
TEST(ToolingLaunch, EveryRefusalIs70) {
  const struct {
    const char* name;
    // The complete text rather than its lines, so a row can break the framing itself: one appends
    // a newline, and another puts the tag QRN6 on a plan written with the line count of version 5.
    std::string plan;
  } cases[] = {
      // Lines and their text.
      {"mode 4", plan(kEditor, {{2, "4"}})},
      {"empty mode", plan(kEditor, {{2, ""}})},
      {"two-character mode", plan(kEditor, {{2, "01"}})},
      {"camera 11", plan(kEditor, {{3, "11"}})},
      {"camera with a leading zero", plan(kEditor, {{3, "01"}})},
      {"flags of 16384", plan(kEditor, {{4, "16384"}})},
      {"flags past 32 bits", plan(kEditor, {{4, "4294967298"}})},
      {"flags in hexadecimal", plan(kEditor, {{4, "0x8"}})},
      {"negative flags", plan(kEditor, {{4, "-1"}})},
      {"lone sign", plan(kEditor, {{4, "+"}})},
      {"preview session of 97 bytes", plan(kEditor, {{5, std::string(97, 's')}})},
      {"preview session with a tab", plan(kEditor, {{5, "a\tb"}})},
      {"scenario line of 256 bytes", plan(kEditor, {{20, std::string(256, 'x')}})},
      {"scenario line with a C1 control", plan(kEditor, {{20, "a\xC2\x85"}})},
      {"teammate line", plan(kEditor, {{21, "teammate"}})},
      {"lobby line", plan(kEditor, {{22, "ready-team-v1|0"}})},
      {"endpoint of 261 bytes", plan(kEditor, {{23, std::string(261, 'h')}})},
      {"endpoint with a C1 control", plan(kEditor, {{23, "host\xC2\x9F"}})},
      {"community source", plan(kEditor, {{24, "elsewhere"}})},
      {"one extra empty line", plan(kEditor, {}) + "\n"},
      {"tag of another line count", "QRN6" + plan(kEditor, {}, 5).substr(4)},
      {"not UTF-8", plan(kEditor, {{19, "\xFF"}})},
      {"larger than the read", plan(kEditor, {{19, std::string(4096, 'n')}})},
      // Fixtures.
      {"two fixtures", launch_plan(6, {{2, "2"}, {4, "24"}})},
      {"the owner alone", launch_plan(6, {{2, "2"}, {3, "1"}, {4, "512"}})},
      {"a fixture in the editor", plan(kEditor, {{4, "8"}})},
      {"a fixture without tooling", launch_plan(6, {{4, "8"}})},
      {"a fixture with the close-terrain bit", launch_plan(6, {{2, "2"}, {4, "40"}})},
      {"arena motion with a camera", launch_plan(6, {{2, "2"}, {3, "1"}, {4, "8192"}})},
      {"arena motion watched", launch_plan(6, {{2, "2"}, {4, "8193"}})},
      {"arena motion with the selection", launch_plan(6, {{2, "2"}, {4, "8194"}})},
      // The camera contract.
      {"editor without a camera", plan(kEditor, {{3, "0"}})},
      {"playtest without camera or fixture", launch_plan(6, {{2, "2"}})},
      {"camera and close-terrain bit", launch_plan(6, {{2, "2"}, {3, "1"}, {4, "32"}})},
      {"close-terrain bit without tooling", launch_plan(6, {{4, "32"}})},
      {"close-terrain bit in the asset preview", plan(kAsset, {{4, "32"}})},
      {"camera in the asset preview", plan(kAsset, {{3, "1"}})},
      {"selection in a playtest", launch_plan(6, {{2, "2"}, {3, "1"}, {4, "2"}})},
      {"selection in the asset preview", plan(kAsset, {{4, "2"}})},
      // The asset lines.
      {"asset view 15", plan(kAsset, {{6, "15"}})},
      {"asset view with a sign", plan(kAsset, {{6, "+1"}})},
      {"asset team 3", plan(kAsset, {{7, "3"}})},
      {"asset control 7", plan(kAsset, {{8, "7"}, {9, "3"}})},
      {"asset protocol 4", plan(kAsset, {{9, "4"}})},
      {"asset pitch 12.5", plan(kAsset, {{9, "3"}, {10, "12.5"}})},
      {"asset pitch nan", plan(kAsset, {{9, "3"}, {10, "nan"}})},
      {"asset pitch inf", plan(kAsset, {{9, "3"}, {10, "-inf"}})},
      {"asset pitch empty", plan(kAsset, {{10, ""}})},
      {"asset without a view", plan(kAsset, {{6, "0"}})},
      {"cockpit on protocol 2", plan(kAsset, {{6, "10"}, {9, "2"}})},
      {"concept view on protocol 2", plan(kAsset, {{6, "14"}, {9, "2"}})},
      {"control on the GLB alone", plan(kAsset, {{8, "1"}})},
      {"pitch on protocol 2", plan(kAsset, {{9, "2"}, {10, "3"}})},
      {"thruster orbit from the side", plan(kAsset, {{4, "4"}, {6, "2"}, {8, "2"}, {9, "2"}})},
      {"thruster orbit idle", plan(kAsset, {{4, "4"}})},
      {"asset view in the editor", plan(kEditor, {{6, "1"}})},
      {"asset team in the editor", plan(kEditor, {{7, "1"}})},
      {"asset control in the editor", plan(kEditor, {{8, "1"}})},
      {"asset protocol in the editor", plan(kEditor, {{9, "1"}})},
      {"asset pitch in the editor", plan(kEditor, {{10, "0.5"}})},
      {"thruster orbit in the editor", plan(kEditor, {{4, "4"}})},
  };
  Read r;
  for (const auto& c : cases) {
    const auto read = r.of(c.plan);
    // Must stop the test on an accepted plan, because error() may only be called when the expected
    // holds an error.
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), 70u) << c.name;
  }
}

// The environment's explosion case stands in for the plan's fixture in the
// camera contract, then becomes the launch's fixture when the launch can
// carry it.
TEST(ToolingLaunch, ExplosionCaseMerge) {
  using E = gp::ExplosionFixture;
  // Mode 2 with neither camera nor fixture, which EveryRefusalIs70 shows refused on its own. It
  // can be read here because the explosion case is handed to the reader as well.
  const std::string playtest = launch_plan(6, {{2, "2"}});
  const struct {
    const char* name;
    std::optional<std::string> plan;
    E explosion;
    // The two codes belong to two stages. The reader refuses with 70 what breaks the contract even
    // with the case counted in, such as the editor or the close-terrain bit. What it lets through
    // can still fail the merge with 79, such as a playtest that already has a camera, a fixture or
    // the watch flag. At most one of the two is nonzero in a row.
    std::uint32_t read_code;   // 0: read
    std::uint32_t merge_code;  // 0: merged
  } cases[] = {
      {"playtest", playtest, E::Emp, 0, 0},
      {"playtest of the last case, red cleared", launch_plan(6, {{2, "2"}, {4, "2048"}}), E::Overflow65, 0, 0},
      {"no plan", std::nullopt, E::Emp, 0, 79},
      {"plan without tooling", launch_plan(6), E::Emp, 70, 0},
      {"editor", plan(kEditor, {}), E::Kinetic, 70, 0},
      {"playtest with the close-terrain bit", launch_plan(6, {{2, "2"}, {4, "32"}}), E::Emp, 70, 0},
      {"playtest with a fixture", launch_plan(6, {{2, "2"}, {4, "8"}}), E::Emp, 0, 79},
      {"playtest with a camera", launch_plan(6, {{2, "2"}, {3, "1"}}), E::Emp, 0, 79},
      {"playtest watched", launch_plan(6, {{2, "2"}, {4, "1"}}), E::Emp, 0, 79},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read r;
    // Not const, because the merge below writes the fixture into this launch in place.
    auto read = r.of(c.plan, c.explosion);
    if (c.read_code != 0) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.read_code);
      // A refused read leaves no launch to merge, so the row ends here.
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    const auto merged = tl::merge_explosion_case(*read, c.explosion);
    if (c.merge_code != 0) {
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error().code, c.merge_code);
      // The merge blames the environment variable and not the plan, since the plan alone was
      // readable.
      EXPECT_EQ(merged.error().variable, "QORV_EXPLOSION_VISUAL_FIXTURE");
      continue;
    }
    ASSERT_TRUE(merged);
    ASSERT_TRUE(*read);
    // The enum's own value is the fixture number, so the explosion cases share one number range
    // with the fixtures decoded from the flags.
    EXPECT_EQ((*read)->fixture, static_cast<std::uint8_t>(c.explosion));
    EXPECT_EQ((*read)->mode, gp::ToolingMode::Playtest);
  }

  // Without a case the launch is left as read, whatever it is.
  Read r;
  // A watched editor would be refused with a case. Without one, the merge must succeed and leave
  // the fixture at 255.
  auto editor = r.of(plan(kEditor, {{4, "1"}}));
  ASSERT_TRUE(editor && *editor);
  ASSERT_TRUE(tl::merge_explosion_case(*editor, std::nullopt));
  EXPECT_EQ((*editor)->fixture, 255);
  std::optional<tl::ToolingLaunch> none;
  // No launch is fine when there is no case either; the "no plan" row above shows 79 for a case
  // with nothing to carry it.
  EXPECT_TRUE(tl::merge_explosion_case(none, std::nullopt));
}

// The test switch that starts a fixture's tour at a later phase: honoured
// for the hangar cassette, hangar core and hab grid playtests with a phase
// in decimal digits below the tour's count; every refusal is 79 on the
// switch's variable with a reason that says what is wrong.
TEST(ToolingLaunch, FixtureStartPhaseMerge) {
  // Bit 8 decodes to fixture 9, 256 to 13 and 4096 to 15, the three that accept a start phase.
  const std::string cassette = launch_plan(6, {{2, "2"}, {4, "8"}});
  const std::string core = launch_plan(6, {{2, "2"}, {4, "256"}});
  const std::string hab_grid = launch_plan(6, {{2, "2"}, {4, "4096"}});
  // Reasons are compared as whole strings, so a change of wording in the merge must be made here
  // too.
  const std::string fixture_needed =
      "it needs a playtest launch of the hangar cassette, hangar core or hab grid fixture";
  const std::string digits_needed = "it must be a phase number in decimal digits, 0 for the first phase";
  const struct {
    const char* name;
    std::optional<std::string> plan;
    std::optional<gp::ExplosionFixture> explosion;
    std::string text;
    // Read only when `why` is empty; the 0 in refused rows is a filler.
    std::uint32_t phase;  // when merged
    // Selects the expected outcome as well as the text. The digits are judged before the range:
    // "22" on the cassette gets the range reason, while "4294967296", which is 2^32 and would wrap
    // to 0, gets the digits reason.
    std::string why;      // empty: merged
  } cases[] = {
      {"cassette, first phase", cassette, {}, "0", 0, ""},
      {"cassette, last phase", cassette, {}, "21", 21, ""},
      {"cassette, leading zero", cassette, {}, "07", 7, ""},
      {"cassette, past the last", cassette, {}, "22", 0, "the hangar cassette tour has 22 phases, numbered 0 to 21"},
      {"core, last phase", core, {}, "7", 7, ""},
      {"core, past the last", core, {}, "8", 0, "the hangar core tour has 8 phases, numbered 0 to 7"},
      {"hab grid, the dense scene's last", hab_grid, {}, "12", 12, ""},
      {"hab grid, past the last", hab_grid, {}, "13", 0, "the hab grid tour has 13 phases, numbered 0 to 12"},
      {"empty", cassette, {}, "", 0, digits_needed},
      {"negative", cassette, {}, "-1", 0, digits_needed},
      {"signed", cassette, {}, "+3", 0, digits_needed},
      {"spaced", cassette, {}, " 3", 0, digits_needed},
      {"trailing text", cassette, {}, "3x", 0, digits_needed},
      {"fraction", cassette, {}, "1.5", 0, digits_needed},
      {"word", core, {}, "first", 0, digits_needed},
      {"past 32 bits", hab_grid, {}, "4294967296", 0, digits_needed},
      {"another fixture (deck groove)", launch_plan(6, {{2, "2"}, {4, "16"}}), {}, "1", 0, fixture_needed},
      {"an explosion case", launch_plan(6, {{2, "2"}}), gp::ExplosionFixture::Spread16, "1", 0, fixture_needed},
      {"a playtest without a fixture", launch_plan(6, {{2, "2"}, {3, "1"}}), {}, "0", 0, fixture_needed},
      {"no tooling launch", launch_plan(6), {}, "0", 0, fixture_needed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read r;
    auto read = r.of(c.plan, c.explosion);
    ASSERT_TRUE(read) << read.error();
    // The explosion case has to be merged first, so that the Spread16 row reaches the next merge
    // with its fixture already set and is refused for being the wrong fixture. Rows without a case
    // pass through unchanged.
    ASSERT_TRUE(tl::merge_explosion_case(*read, c.explosion));
    const auto merged = tl::merge_fixture_start_phase(*read, c.text);
    // An ordinary refusal carries all three parts, the code, the variable and the reason, and they
    // are checked together.
    if (!c.why.empty()) {
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error().code, 79u);
      EXPECT_EQ(merged.error().variable, "QORV_VISUAL_FIXTURE_START_PHASE");
      EXPECT_EQ(merged.error().why, c.why);
      continue;
    }
    ASSERT_TRUE(merged) << merged.error().why;
    ASSERT_TRUE(*read);
    // The "0" row cannot be told from an untouched launch, whose phase is also 0; the rows with 7,
    // 12 and 21 prove that the value is stored.
    EXPECT_EQ((*read)->fixture_start_phase, c.phase);
  }

  // Unset, every launch is left as read, none included.
  Read r;
  // An editor launch is refused a phase as it has none of the three fixtures, but an unset switch
  // asks for nothing and must succeed.
  auto editor = r.of(plan(kEditor, {}));
  ASSERT_TRUE(editor && *editor);
  EXPECT_TRUE(tl::merge_fixture_start_phase(*editor, std::nullopt));
  EXPECT_EQ((*editor)->fixture_start_phase, 0u);
  std::optional<tl::ToolingLaunch> none;
  // Passes with an empty launch, where even a phase of "0" is refused.
  EXPECT_TRUE(tl::merge_fixture_start_phase(none, std::nullopt));
}

}  // namespace

}  // namespace tooling_launch_test
