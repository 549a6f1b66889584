// Game's packaged launch: a copy of the real Game in a scratch directory,
// with or without a packaged layout beside it. No run reaches a window:
// refusals end option parsing with status 2, and accepted launches are
// stopped right after it by a launch plan that cannot be written (an empty
// QORV_SERVER_NAME), after their banners.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace game_package_test {
namespace {

namespace fs = std::filesystem;
using game_tests::Environment;
using game_tests::kArenaFile;

constexpr const char* kPlanRefused = "Failed to encode the Game launch plan\n";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A copy of Game, and what lies beside it.
struct Packaged {
  qorv_testing::ProgramCopy game{QORV_BIN_DIR, "Game"};
  std::string dir = game.directory().string();

  // The staged layout of build/bin: catalogue, list, arena and community
  // configuration.
  void stage() { game_tests::stage_packaged_layout(dir); }
  void list(const std::string& text) { qorv_testing::write_text(dir + "/Maps/catalogue.txt", text); }

  // Runs the copy as `command` through the shell in `directory` (by
  // default the copy's own), with a clean QORV_ and TESSIVAR_ environment,
  // no display and `environment`.
  Outcome run(const std::string& command, const Environment& environment = {},
              const std::string& directory = "") const {
    qorv_testing::ProcessOptions options =
        game_tests::game_process({"/bin/sh", "-c", command}, directory.empty() ? dir : directory, environment);
    options.environment.emplace_back("DISPLAY", std::nullopt);
    qorv_testing::ChildProcess child(options);
    const auto exit = child.wait();
    return Outcome{exit.status, child.output(), child.error()};
  }
  // Game with `arguments`, stopped after option parsing.
  Outcome game_run(const std::string& arguments = "", Environment environment = {}) const {
    environment.emplace_back("QORV_SERVER_NAME", "");
    return run(game.path() + (arguments.empty() ? "" : " " + arguments), environment);
  }

  std::string banner(const std::string& chosen, int count = 7) const {
    return "[package] root=" + dir + " map-catalogue=" + dir + "/MapCatalogue.json default-arena=" + chosen +
           " arena-count=" + std::to_string(count) + "\n";
  }
  std::string community() const {
    return "[community-config] source=packaged-production schemaVersion=1 path=" + dir + "/CommunityClientConfig.json\n";
  }
};

TEST(GamePackage, APackagedGameStartsOnItsDefaultArena) {
  Packaged p;
  p.stage();
  const Outcome launched = p.game_run();
  EXPECT_EQ(launched.status, 2);
  EXPECT_EQ(launched.err, kPlanRefused);
  EXPECT_EQ(launched.out, p.banner(p.dir + "/Maps/" + kArenaFile) + p.community());

  // Started through PATH from another directory, it finds the same layout.
  qorv_testing::ScratchDirectory elsewhere;
  const Outcome through_path = p.run("Game", {{"PATH", p.dir + ":/usr/bin:/bin"}, {"QORV_SERVER_NAME", ""}},
                                     elsewhere.path().string());
  EXPECT_EQ(through_path.err, kPlanRefused);
  EXPECT_EQ(through_path.out, launched.out);
}

TEST(GamePackage, TheArenaOfTheLaunch) {
  Packaged p;
  p.stage();
  // A player-selected arena comes from the environment.
  const Outcome selected = p.game_run("", {{"QORV_RUNTIME_ARENA", p.dir + "/Maps/" + kArenaFile}});
  EXPECT_EQ(selected.err, kPlanRefused);
  EXPECT_EQ(selected.out, p.banner("player-selected") + p.community());
  // --map is shown as given.
  const Outcome mapped = p.game_run("--map Maps/" + kArenaFile);
  EXPECT_EQ(mapped.err, kPlanRefused);
  EXPECT_EQ(mapped.out, p.banner("Maps/" + kArenaFile) + p.community());
}

TEST(GamePackage, TheCatalogueList) {
  struct Row {
    const char* name;
    std::string list;
    bool accepted;
  };
  const Row rows[] = {
      {"comments and empty lines", "# arenas\n\n" + kArenaFile + "\r\n", true},
      {"a suffix in capitals", "RIFT-CRUCIBLE.RUNTIME-ARENA.JSON\n", true},
      {"a file in a subdirectory", "sub/" + kArenaFile + "\n", false},
      {"a trailing blank", kArenaFile + " \n", false},
      {"a missing file after a valid one", kArenaFile + "\nridge-01.runtime-arena.json\n", false},
      {"only comments", "# nothing\n", false},
      {"a parent reference", "..rift.runtime-arena.json\n", false},
      {"another suffix", "rift-crucible.json\n", false},
  };
  for (const Row& row : rows) {
    Packaged p;
    p.stage();
    if (std::string(row.name) == "a suffix in capitals") {
      fs::copy_file(p.dir + "/Maps/" + kArenaFile, p.dir + "/Maps/RIFT-CRUCIBLE.RUNTIME-ARENA.JSON");
    }
    p.list(row.list);
    const Outcome launched = p.game_run();
    EXPECT_EQ(launched.status, 2) << row.name;
    if (row.accepted) {
      EXPECT_EQ(launched.err, kPlanRefused) << row.name;
      EXPECT_EQ(launched.out.rfind("[package] root=" + p.dir, 0), 0u) << row.name << launched.out;
    } else {
      EXPECT_EQ(launched.err,
                "Packaged map catalogue is invalid, incomplete, or empty: " + p.dir + "/Maps/catalogue.txt\n")
          << row.name;
      EXPECT_EQ(launched.out, "") << row.name;
    }
  }
}

TEST(GamePackage, AnIncompleteLayoutRefusesTheLaunch) {
  for (const char* missing : {"Maps/catalogue.txt", "MapCatalogue.json"}) {
    Packaged p;
    p.stage();
    fs::remove(p.dir + "/" + missing);
    const Outcome launched = p.game_run();
    EXPECT_EQ(launched.status, 2) << missing;
    EXPECT_EQ(launched.err, "Packaged map catalogue is incomplete beside the game executable\n") << missing;
    EXPECT_EQ(launched.out, "") << missing;
  }
  Packaged directory;
  directory.stage();
  fs::remove(directory.dir + "/MapCatalogue.json");
  fs::create_directory(directory.dir + "/MapCatalogue.json");
  EXPECT_EQ(directory.game_run().err, "Packaged map catalogue is incomplete beside the game executable\n");
}

TEST(GamePackage, TheCommunityConfiguration) {
  // A packaged game needs its configuration.
  Packaged missing;
  missing.stage();
  fs::remove(missing.dir + "/CommunityClientConfig.json");
  const Outcome refused = missing.game_run();
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "Packaged Community client config rejected path=" + missing.dir +
                             "/CommunityClientConfig.json reason=not-found\n");

  // An explicit URL wins, and when refused the file is not read at all.
  Packaged explicit_url;
  explicit_url.stage();
  qorv_testing::write_text(explicit_url.dir + "/CommunityClientConfig.json", "not json");
  const Outcome invalid = explicit_url.game_run("", {{"QORV_COMMUNITY_URL", "ftp://community.example"}});
  EXPECT_EQ(invalid.err, "[community-config] source=explicit-current-launch result=invalid-origin\n" +
                             std::string(kPlanRefused));
  EXPECT_EQ(invalid.out, explicit_url.banner(explicit_url.dir + "/Maps/" + kArenaFile));
  const Outcome valid = explicit_url.game_run("", {{"QORV_COMMUNITY_URL", "https://community.example"}});
  EXPECT_EQ(valid.err, kPlanRefused);
  EXPECT_EQ(valid.out, explicit_url.banner(explicit_url.dir + "/Maps/" + kArenaFile) +
                           "[community-config] source=explicit-current-launch schemaVersion=1\n");

  // Without a layout, no configuration is needed (the arena of a local
  // match lets the empty server name refuse the plan).
  Packaged bare;
  const Outcome unpackaged = bare.game_run("", {{"QORV_RUNTIME_ARENA", "m.json"}});
  EXPECT_EQ(unpackaged.status, 2);
  EXPECT_EQ(unpackaged.err, kPlanRefused);
  EXPECT_EQ(unpackaged.out, "");
}

TEST(GamePackage, ACatalogueNamedByTheEnvironment) {
  // The variable alone makes the game count as packaged, so it needs its
  // community configuration beside it.
  Packaged bare;
  qorv_testing::write_text(bare.dir + "/catalogue.json", "{}");
  EXPECT_EQ(bare.game_run("", {{"QORV_PACKAGED_MAP_CATALOGUE", "catalogue.json"}}).err,
            "Packaged Community client config rejected path=" + bare.dir +
                "/CommunityClientConfig.json reason=not-found\n");
  fs::copy_file(std::string(QORV_BIN_DIR) + "/CommunityClientConfig.json", bare.dir + "/CommunityClientConfig.json");
  qorv_testing::write_text(bare.dir + "/empty.json", "");
  qorv_testing::write_text(bare.dir + "/large.json", std::string(262145, ' '));
  for (const char* file : {"empty.json", "large.json", "absent.json"}) {
    const Outcome refused = bare.game_run("", {{"QORV_PACKAGED_MAP_CATALOGUE", file}});
    EXPECT_EQ(refused.status, 2) << file;
    EXPECT_EQ(refused.err, "Packaged map catalogue must resolve to a bounded regular file: " + std::string(file) + "\n")
        << file;
  }
  const Outcome strict = bare.game_run(
      "", {{"QORV_PACKAGED_MAP_CATALOGUE", "catalogue.json"}, {"QORV_PACKAGED_CURRENT_STRICT", "1"}});
  EXPECT_EQ(strict.status, 2);
  EXPECT_EQ(strict.err, "Strict packaged Arena launch requires a current Arena path\n");
  const Outcome unresolved = bare.game_run("--map nowhere.runtime-arena.json",
                                           {{"QORV_PACKAGED_MAP_CATALOGUE", "catalogue.json"}});
  EXPECT_EQ(unresolved.err, "Current runtime Arena does not resolve to a regular path: nowhere.runtime-arena.json\n");
  // A catalogue and an arena that resolve configure the launch; it goes on.
  qorv_testing::write_text(bare.dir + "/arena.runtime-arena.json", "{}");
  const Outcome accepted = bare.game_run("--map arena.runtime-arena.json",
                                         {{"QORV_PACKAGED_MAP_CATALOGUE", "catalogue.json"},
                                          {"QORV_PACKAGED_CURRENT_STRICT", "1"}});
  EXPECT_EQ(accepted.err, kPlanRefused);
}

}  // namespace

}  // namespace game_package_test
