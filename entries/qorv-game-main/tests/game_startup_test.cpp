// What Game's start-up refuses from its environment and packaged files: the
// real program on Mesa's software device under the test's virtual X server,
// validation layer on, low tier, a 320 x 180 window. Each refusal prints one
// line that says what was refused and why, "[startup-error] refused=<what>
// reason=<why> code=<code>", right before the entry's "[product-error]
// code=<code>", and the run ends as a failed application.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace game_startup_test {
namespace {

namespace fs = std::filesystem;
using game_tests::Environment;

constexpr std::chrono::seconds kRunDeadline{50};

struct Refusal {
  const char* name;
  Environment environment;
  std::string line;  // the refusal's line, code included
  int code;
  std::vector<std::string> arguments = {};  // after the window's size
};

// Runs `program` in build/ with `environment` and checks that it ends with
// `refusal`'s two lines, one after the other, and nothing else refused.
void expect_refused(const std::string& program, const qorv_testing::ScratchDirectory& home,
                    const Refusal& refusal) {
  SCOPED_TRACE(refusal.name);
  Environment environment = refusal.environment;
  environment.insert(environment.begin(), {{"HOME", home.path().string()},
                                           {"QORV_RENDER_QUALITY", "low"},
                                           {"QORV_MAX_FRAMES", "300"}});
  std::vector<std::string> arguments = {program, "--window-width", "320", "--window-height", "180"};
  arguments.insert(arguments.end(), refusal.arguments.begin(), refusal.arguments.end());
  qorv_testing::ChildProcess child(game_tests::game_process(arguments, QORV_BUILD_DIR, environment));
  const qorv_testing::ExitStatus exit = child.wait(kRunDeadline);
  EXPECT_EQ(exit.status, 1) << child.output() << child.error();
  const std::string code = std::to_string(refusal.code);
  EXPECT_NE(child.error().find(refusal.line + "\n[product-error] code=" + code + "\n"), std::string::npos)
      << child.error();
  EXPECT_EQ(game_tests::lines_starting(child.error(), "[startup-error] ").size(), 1u) << child.error();
  EXPECT_NE(child.output().find(" applicationStatus=1 "), std::string::npos) << child.output();
  EXPECT_EQ(child.error().find("Validation"), std::string::npos) << child.error();
}

// (Switches the launcher itself checks, such as an explosion fixture outside
// a playtest, are refused with its own message before any window.)
TEST(GameStartup, SwitchesAndLaunchesItRefusesAreNamedWithWhy) {
  qorv_testing::ScratchDirectory home;
  const Refusal rows[] = {
      {"a progressive scene it does not know",
       {{"QORV_PROGRESSIVE_LOD_SCENE", "sparse-v1"}},
       "[startup-error] refused=QORV_PROGRESSIVE_LOD_SCENE reason=it must be dense-v1 or moving-v1 code=90",
       90},
      {"a ramming observer it does not know",
       {{"QORV_NETWORK_RAMMING_SCENARIO", "ram-v0"}},
       "[startup-error] refused=QORV_NETWORK_RAMMING_SCENARIO reason=it must be ram-reconciliation-v1 code=79",
       79},
      {"a server address the network cannot use",
       {},
       "[startup-error] refused=launch-plan reason=the server \"a b\" port 47070 or the player name \"Pilot\" is "
       "not valid code=81",
       81,
       {"--connect", "a b", "47070"}},
      {"an official join without its ticket",
       {{"QORV_NETWORK_MODE", "official-client-candidate"},
        {"TESSIVAR_CANDIDATE", "1"},
        {"QORV_OFFICIAL_JOIN_ACCEPTANCE", "1"},
        {"QORV_NETWORK_HOST", "127.0.0.1"},
        {"QORV_NETWORK_PORT", "47070"},
        {"QORV_PLAYER_NAME", "Pilot"}},
       "[startup-error] refused=launch-plan reason=the official join ticket or packet key could not be read or is "
       "not valid code=81",
       81},
  };
  for (const Refusal& row : rows) expect_refused(std::string(QORV_BIN_DIR) + "/Game", home, row);
}

// The packaged arena catalogue the launch names: one that is not a catalogue
// document at all, and a strict launch of an arena it does not list.
TEST(GameStartup, ArenaCataloguesItRefusesAreNamedWithWhy) {
  qorv_testing::ScratchDirectory home;
  qorv_testing::ProgramCopy copy(QORV_BIN_DIR, "Game");
  game_tests::stage_packaged_layout(copy.directory());
  const fs::path directory = fs::canonical(copy.directory());
  const fs::path catalogue = directory / "MapCatalogue.json";
  qorv_testing::write_text(catalogue, "{\"maps\": 3}");
  const fs::path unlisted = home.path() / "unlisted.runtime-arena.json";
  fs::copy_file(directory / "Maps" / game_tests::kArenaFile, unlisted);
  const fs::path shipped = fs::canonical(fs::path(QORV_BIN_DIR) / "MapCatalogue.json");

  expect_refused(copy.path(), home,
                 {"a catalogue that is no catalogue document",
                  {},
                  "[startup-error] refused=arena-catalogue reason=the packaged arena catalogue is refused: it is not "
                  "a catalogue document (catalogue " +
                      catalogue.string() + ", requested arena " + (directory / "Maps" / game_tests::kArenaFile).string() +
                      ") code=73",
                  73});
  // A copy without a catalogue beside it (only the community configuration
  // a launch with a catalogue needs), pointed at the shipped catalogue by the
  // environment, strictly on an arena that catalogue does not list.
  qorv_testing::ProgramCopy bare(QORV_BIN_DIR, "Game");
  fs::copy_file(fs::path(QORV_BIN_DIR) / "CommunityClientConfig.json", bare.directory() / "CommunityClientConfig.json");
  expect_refused(bare.path(), home,
                 {"a strict launch of an unlisted arena",
                  {{"QORV_PACKAGED_MAP_CATALOGUE", shipped.string()},
                   {"QORV_PACKAGED_CURRENT_STRICT", "1"},
                   {"QORV_RUNTIME_ARENA", unlisted.string()}},
                  "[startup-error] refused=arena-launch reason=the arena launch is invalid: the requested arena is "
                  "not listed in the catalogue (catalogue " +
                      shipped.string() + ", requested arena " + unlisted.string() + ") code=72",
                  72});
}

}  // namespace

}  // namespace game_startup_test
