// Preparing the server's runtime: which match each kind of start gets, and
// the start-up code of each refusal.
#include "qorv_server/server_runtime.h"

#include <gtest/gtest.h>

#include "recording_runtime.h"
#include "server_fixtures.h"
#include "server_launches.h"
#include "vevo_daza_dove/prepare.h"

namespace server_runtime_test {
namespace {

using namespace qorv_server;
using server_runtime::prepare_server_runtime;
using server_test::RecordingRuntimeFactory;

// Prepares a new ship for each start, because a start takes the ship by value. It throws instead
// of using ASSERT, which needs a function returning void; GoogleTest turns the exception into a
// failure of the calling test.
vevo_daza_dove::PreparedShip shipped_ship() {
  auto ship = vevo_daza_dove::prepare(server_test::source_text(server_test::kShippedManifest));
  if (!ship) throw std::runtime_error("the shipped manifest is refused");
  return std::move(*ship);
}

using Calls = std::vector<std::string>;

// Each block drives one kind of start through the recording factory and reads back, from the
// script, the calls the start made on its runtime. The lists are compared in order, so swapping
// two steps fails as surely as leaving one out.
TEST(ServerRuntime, EachStartGetsItsMatch) {
  RecordingRuntimeFactory factory;
  {
    // Resetting before each start empties the call list; otherwise the calls of the previous block
    // would stand in front of the expected ones.
    auto& script = server_test::reset_runtime_script();
    auto runtime =
        prepare_server_runtime(factory, nullptr, nullptr, server_test::fixture_arena("harbor.runtime-arena.json"),
                               shipped_ship(), std::nullopt, 6);
    ASSERT_TRUE(runtime);
    // The last argument, 6, is players per team: the control world takes it as it is and the match
    // takes both teams together, 2 x 6 = 12. The arena goes in before the match, and initialize
    // comes last, once there is something to run.
    EXPECT_EQ(script.calls, (Calls{"replace_arena harbor", "start_player_control_world 6",
                                   "start_power_grid_match 12 0", "start_bot_world", "initialize"}));
    EXPECT_EQ(script.installed_ship, "re-d2-erozivadev");
    EXPECT_EQ((*runtime)->phase(), qorv_runtime::RuntimePhase::Running);
  }
  {
    // The power-grid AI soak always fields full teams, and the runtime observes it.
    auto& script = server_test::reset_runtime_script();
    // The seed is given here so that line-up and scenario can be told apart below: the 7 must come
    // back from the runtime's installed scenario.
    const acceptance_scenarios::PowerGridAiScenario soak{7, 1800};
    ASSERT_TRUE(prepare_server_runtime(
        factory, nullptr, nullptr, server_test::fixture_arena("harbor.runtime-arena.json"), shipped_ship(), soak, 6));
    // The caller still asks for 6 per team, but the scenario overrides it with 12, and the match
    // then holds 2 x 12 = 24.
    EXPECT_EQ(script.calls[1], "start_player_control_world 12");
    EXPECT_EQ(script.calls[2], "start_power_grid_match 24 0");
    ASSERT_TRUE(script.installed_scenario);
    EXPECT_EQ(script.installed_scenario->seed, 7u);
  }
  {
    // A configuration plays its initial map at its own players per team; the
    // arena leaves its slot.
    auto& script = server_test::reset_runtime_script();
    // The players argument is 0 in this block, which a start with a local arena refuses. Here it
    // is not used: the 12 per team come from the configuration.
    const auto config = server_test::fixture_config();
    auto resources = server_test::MemoryResources::with_fixture_maps();
    auto maps = community_maps::admit_community_maps(resources, config.document.gameplay, nullptr);
    ASSERT_TRUE(maps);
    ASSERT_TRUE(prepare_server_runtime(factory, &config, &*maps, std::nullopt, shipped_ship(), std::nullopt, 0));
    EXPECT_EQ(script.calls, (Calls{"replace_arena minimal", "start_player_control_world 12",
                                   "start_power_grid_match 24 0", "start_bot_world", "initialize"}));
    // The start moves the arena out of the admitted maps through the pointer, so one set of maps
    // serves one start of its initial map.
    EXPECT_FALSE(maps->arenas[maps->initial].has_value());
    // A second start on the same maps finds the initial slot empty.
    const auto again = prepare_server_runtime(factory, &config, &*maps, std::nullopt, shipped_ship(), std::nullopt, 0);
    // The arguments are the same as in the first start, so the empty slot alone makes the
    // difference. It has its own code, 41, apart from the 40 for arguments that contradict each
    // other.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), 41u);
  }
  {
    // Without an arena no match is prepared; the runtime still runs.
    auto& script = server_test::reset_runtime_script();
    ASSERT_TRUE(prepare_server_runtime(factory, nullptr, nullptr, std::nullopt, shipped_ship(), std::nullopt, 0));
    // Without a match, the player count is not checked either: 0 passes here, while the same 0
    // with an arena is refused with code 48.
    EXPECT_EQ(script.calls, (Calls{"initialize"}));
  }
}

// Makes one start step fail at a time and checks that the start stops there, passing on the
// runtime's own text under a start-up code.
TEST(ServerRuntime, RefusalsCarryTheirCodesAndTexts) {
  struct Row {
    const char* refused;
    std::uint8_t players_per_team;
    std::uint32_t code;
    std::string text;
    std::size_t calls;  // calls made up to the refusal
  };
  // The counts 0 and 13 lie just outside 1 to 12 and are refused before the runtime is asked for
  // anything, hence no text and no calls. The other rows follow the order of the steps. Code 43
  // stands for both replace_arena and initialize, so the text and the number of calls are what
  // separate those two.
  const std::vector<Row> rows = {
      {"", 0, 48, "", 0},
      {"", 13, 48, "", 0},
      {"replace_arena", 6, 43, "cannot replace arena epoch 1 while its power-grid match is retained", 1},
      {"start_player_control_world", 6, 49, "cannot start player control", 2},
      {"start_power_grid_match", 6, 44, "cannot start a match without an arena", 3},
      {"start_bot_world", 6, 50, "bot world requires an admitted ship", 4},
      {"initialize", 6, 43, "cannot initialize while runtime is Stopped", 5},
  };
  RecordingRuntimeFactory factory;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.refused) + " " + std::to_string(row.players_per_team));
    auto& script = server_test::reset_runtime_script();
    // An empty name scripts no refusal: in those rows the error must come from the player count
    // itself.
    if (*row.refused != '\0') script.refusals[row.refused] = row.text;
    const auto runtime =
        prepare_server_runtime(factory, nullptr, nullptr, server_test::fixture_arena("harbor.runtime-arena.json"),
                               shipped_ship(), std::nullopt, row.players_per_team);
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error().code(), row.code);
    EXPECT_EQ(runtime.error().text, row.text);
    // The refused call is recorded as well, and nothing may follow it. With start_bot_world
    // refused, for example, the list holds three accepted calls and the refused one, 4 in all, and
    // initialize is not reached.
    EXPECT_EQ(script.calls.size(), row.calls);
  }
}

// A configuration and its admitted maps must come together, and a local arena excludes both. Each
// breach gives code 40, and the same maps are used throughout to show that a refusal leaves them
// intact.
TEST(ServerRuntime, MapsAndALocalArenaDisagreeWithTheConfiguration) {
  RecordingRuntimeFactory factory;
  const auto config = server_test::fixture_config();
  auto resources = server_test::MemoryResources::with_fixture_maps();
  auto maps = community_maps::admit_community_maps(resources, config.document.gameplay, nullptr);
  ASSERT_TRUE(maps);
  // A function rather than a value, because each start takes its arena by value and two of the
  // starts below need one.
  const auto harbor = [] { return server_test::fixture_arena("harbor.runtime-arena.json"); };
  // A configuration without maps, a configuration with a local arena, maps without a configuration.
  EXPECT_EQ(
      prepare_server_runtime(factory, &config, nullptr, std::nullopt, shipped_ship(), std::nullopt, 0).error().code(),
      40u);
  EXPECT_EQ(prepare_server_runtime(factory, &config, &*maps, harbor(), shipped_ship(), std::nullopt, 0).error().code(),
            40u);
  // The count of 6 is valid for a local arena, so the unwanted maps are the one thing wrong with
  // this start.
  EXPECT_EQ(prepare_server_runtime(factory, nullptr, &*maps, harbor(), shipped_ship(), std::nullopt, 6).error().code(),
            40u);
  // Shows that the arguments are checked before the arena is moved out; with the order reversed, a
  // refused start would use up the map and a corrected one would then fail with code 41.
  EXPECT_TRUE(maps->arenas[maps->initial].has_value()) << "a refused start takes no arena";
}

TEST(ServerRuntime, RuntimeErrorCodesSkipThree) {
  // The codes are written out instead of being derived from the enumerator's position, because the
  // gap at 3 shifts those after it: DeployableWeapon is the fifteenth row but has code 16. A new
  // kind must not renumber the existing ones.
  const std::vector<std::pair<RuntimeErrorKind, std::uint32_t>> rows = {
      {RuntimeErrorKind::InvalidLifecycle, 1},
      {RuntimeErrorKind::Delta, 2},
      {RuntimeErrorKind::RetainedMatch, 4},
      {RuntimeErrorKind::FixedStep, 5},
      {RuntimeErrorKind::PowerGridAdvance, 6},
      {RuntimeErrorKind::PhysicalWorldWithoutHost, 7},
      {RuntimeErrorKind::PhysicalShipWorld, 8},
      {RuntimeErrorKind::PlasmaWeapon, 9},
      {RuntimeErrorKind::SustainedBeam, 10},
      {RuntimeErrorKind::GuidedWeapon, 11},
      {RuntimeErrorKind::DecoyFlare, 12},
      {RuntimeErrorKind::BotWorld, 13},
      {RuntimeErrorKind::PowerGridAiAcceptance, 14},
      {RuntimeErrorKind::ArenaQuery, 15},
      {RuntimeErrorKind::DeployableWeapon, 16},
  };
  for (const auto& [kind, code] : rows) EXPECT_EQ(runtime_error_code(kind), code);
}

}  // namespace

}  // namespace server_runtime_test
