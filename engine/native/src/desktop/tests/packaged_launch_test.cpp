// What the packaged launch leaves for the rest of the process: the arena
// launch the content bindings turn into the launch document, and the
// variables a child process inherits. The launcher looks beside the running
// executable, so each case runs a copy of packaged-launch-probe in a scratch
// directory, beside a layout the test writes. The refusals and banners of
// the real Game are checked in entries/qorv-game-main/tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

extern char** environ;

namespace packaged_launch_test {

namespace {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

struct Probe {
  qorv_testing::ProgramCopy program{QORV_TEST_BIN_DIR, "packaged-launch-probe"};
  std::string dir = fs::canonical(program.directory()).string();
  std::string arena = dir + "/Maps/a.runtime-arena.json";

  Probe& community() {
    qorv_testing::write_text(dir + "/CommunityClientConfig.json",
                             "{\"schemaVersion\":1,\"communityBaseUrl\":\"https://community.vortanis.invalid\"}");
    return *this;
  }
  // A packaged layout of one arena.
  Probe& packaged() {
    fs::create_directories(dir + "/Maps");
    qorv_testing::write_text(dir + "/MapCatalogue.json", "{}");
    qorv_testing::write_text(dir + "/Maps/catalogue.txt", "a.runtime-arena.json\n");
    qorv_testing::write_text(arena, "{}");
    return community();
  }

  Outcome run(const std::vector<std::string>& arguments, const Environment& environment = {}) const {
    qorv_testing::ProcessOptions options;
    options.arguments = {program.path()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.directory = dir;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      if (name.rfind("QORV_", 0) == 0 || name.rfind("TESSIVAR_", 0) == 0) {
        options.environment.emplace_back(name, std::nullopt);
      }
    }
    for (const auto& [name, value] : environment) options.environment.emplace_back(name, value);
    qorv_testing::ChildProcess child(options);
    const auto exit = child.wait();
    return Outcome{exit.status, child.output(), child.error()};
  }
  // The lines after the banners.
  std::string record(const Outcome& outcome) const {
    std::string lines;
    for (const std::string& line : qorv_testing::ChildProcess::lines(outcome.out)) {
      if (line.rfind("[package]", 0) != 0 && line.rfind("[community-config]", 0) != 0) lines += line + "\n";
    }
    return lines;
  }
};

std::string expected(const std::string& launch, const std::string& runtime_arena, const std::string& catalogue,
                     const std::string& strict) {
  return launch + "\nQORV_RUNTIME_ARENA=" + runtime_arena + "\nQORV_PACKAGED_MAP_CATALOGUE=" + catalogue +
         "\nQORV_PACKAGED_CURRENT_STRICT=" + strict + "\n";
}

TEST(PackagedLaunch, TheArenaOfAPackagedLaunch) {
  Probe p;
  p.packaged();
  const std::string catalogue = p.dir + "/MapCatalogue.json";

  // Nothing chosen: the default arena, strict, exported for the match.
  const Outcome chosen = p.run({});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(p.record(chosen), expected("launch catalogue=" + catalogue + " current=" + p.arena + " flags=1", p.arena,
                                       catalogue, "1"));

  // A player-selected arena: no current arena, not strict.
  const Outcome selected = p.run({}, {{"QORV_RUNTIME_ARENA", "/elsewhere/b.runtime-arena.json"}});
  EXPECT_EQ(p.record(selected), expected("launch catalogue=" + catalogue + " current=(none) flags=0",
                                         "/elsewhere/b.runtime-arena.json", catalogue, "(none)"));

  // A relative --map is exported as given, but the launch document gets its
  // canonical path: the client accepts absolute paths only.
  const Outcome mapped = p.run({"--map", "Maps/../Maps/a.runtime-arena.json"});
  EXPECT_EQ(p.record(mapped), expected("launch catalogue=" + catalogue + " current=" + p.arena + " flags=0",
                                       "Maps/../Maps/a.runtime-arena.json", catalogue, "(none)"));

  // A catalogue variable already set is kept for child processes; the
  // launch is the one found beside the executable.
  const Outcome preset = p.run({}, {{"QORV_PACKAGED_MAP_CATALOGUE", "/elsewhere/MapCatalogue.json"}});
  EXPECT_EQ(p.record(preset), expected("launch catalogue=" + catalogue + " current=" + p.arena + " flags=1", p.arena,
                                       "/elsewhere/MapCatalogue.json", "1"));
}

TEST(PackagedLaunch, ACatalogueNamedByTheEnvironment) {
  Probe p;
  const Outcome bare = p.run({});
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(p.record(bare), expected("launch none", "(none)", "(none)", "(none)"));

  p.community();
  fs::create_directories(p.dir + "/Maps");
  qorv_testing::write_text(p.dir + "/catalogue.json", "{}");
  qorv_testing::write_text(p.arena, "{}");
  // Both paths are kept canonical; the strict switch is taken as given.
  const Outcome named = p.run({"--map", "Maps/a.runtime-arena.json"},
                              {{"QORV_PACKAGED_MAP_CATALOGUE", "catalogue.json"}, {"QORV_PACKAGED_CURRENT_STRICT", "1"}});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(p.record(named), expected("launch catalogue=" + p.dir + "/catalogue.json current=" + p.arena + " flags=1",
                                      "Maps/a.runtime-arena.json", "catalogue.json", "1"));
  // Without a map, the runtime arena is the current one; "1" alone is strict.
  const Outcome runtime = p.run({}, {{"QORV_PACKAGED_MAP_CATALOGUE", "catalogue.json"},
                                     {"QORV_RUNTIME_ARENA", "Maps/a.runtime-arena.json"},
                                     {"QORV_PACKAGED_CURRENT_STRICT", "yes"}});
  EXPECT_EQ(p.record(runtime), expected("launch catalogue=" + p.dir + "/catalogue.json current=" + p.arena +
                                            " flags=0",
                                        "Maps/a.runtime-arena.json", "catalogue.json", "yes"));
}

}  // namespace

}  // namespace packaged_launch_test
