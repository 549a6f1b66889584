// Arena activation over recording neighbours with candidates prepared from
// real runtime arena documents: which candidate becomes current, what a
// refusal keeps, the launch path the catalogue names and the arena's lines.
#include <gtest/gtest.h>

#include "qorv_game_product/arena_presentation/live_arena_presentation.h"
#include "qorv_game_product/game_application.h"
#include "support/fake_product_host.h"
#include "support/recording_neighbours.h"
#include "support/runtime_arenas.h"

namespace arena_activation_test {
namespace {

namespace gp = qorv_game_product;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::kDefaultArena;
using qorv_game_product_testing::kQuietArena;
using qorv_game_product_testing::prepared_arena;
using qorv_game_product_testing::RecordedApplication;

struct Activation {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  gp::arena_owner::GameArenaOwner& owner = app.arena.owner;
};

gp::arena_catalogue::GameArenaCatalogueEntry entry(std::string path, const gp::arena_catalogue::Sha256& digest) {
  gp::arena_catalogue::GameArenaCatalogueEntry e;
  e.path = std::move(path);
  e.artifact_sha256 = digest;
  return e;
}

gp::game_launch::LocalLaunchSetup local_launch(std::string path) {
  gp::game_launch::LocalLaunchSetup launch;
  launch.runtime_arena_path = std::move(path);
  launch.server_name = "Local";
  return launch;
}

TEST(ArenaActivation, WhichCandidateBecomesCurrent) {
  // The pending candidate replaces the current one, which is dropped.
  {
    Activation a;
    a.owner.current = prepared_arena(kQuietArena);
    a.owner.pending = prepared_arena(kDefaultArena);
    const gp::GameArenaCandidate* pending = a.owner.pending.get();
    ASSERT_TRUE(a.app.activate_arena(*pending));
    EXPECT_EQ(a.owner.current.get(), pending);
    EXPECT_EQ(a.owner.pending, nullptr);
    EXPECT_EQ(a.app.parts.arena_presentation->activated, pending);
  }
  // The current candidate again: the presentation is activated anew (its
  // staged flag cleared) and the candidate and the pending one stay.
  {
    Activation a;
    a.owner.current = prepared_arena(kQuietArena);
    a.owner.pending = prepared_arena(kDefaultArena);
    const gp::GameArenaCandidate* current = a.owner.current.get();
    const gp::GameArenaCandidate* pending = a.owner.pending.get();
    a.app.parts.arena_presentation->arena_staged = true;
    ASSERT_TRUE(a.app.activate_arena(*current));
    EXPECT_EQ(a.journal.count("arena_presentation.activate"), 1u);
    EXPECT_FALSE(a.app.parts.arena_presentation->arena_staged);
    EXPECT_EQ(a.owner.current.get(), current);
    EXPECT_EQ(a.owner.pending.get(), pending);
  }
  // A candidate the owner does not hold, even an equal copy of the current
  // one, is refused without touching the presentation.
  {
    Activation a;
    a.owner.current = prepared_arena(kQuietArena);
    const auto stranger = prepared_arena(kQuietArena);
    EXPECT_FALSE(a.app.activate_arena_for_runtime(a.host, *stranger));
    EXPECT_FALSE(a.journal.has("arena_presentation.activate"));
    EXPECT_EQ(a.app.parts.arena_presentation->activated, nullptr);
    EXPECT_TRUE(a.host.logs.empty());
  }
}

TEST(ArenaActivation, ARefusedActivationKeepsBothSlotsAndLogsNothing) {
  Activation a;
  a.journal.failing = "arena_presentation.activate";
  a.owner.current = prepared_arena(kQuietArena);
  a.owner.pending = prepared_arena(kDefaultArena);
  const gp::GameArenaCandidate* current = a.owner.current.get();
  const gp::GameArenaCandidate* pending = a.owner.pending.get();
  a.app.local_launch_setup = local_launch("/maps/old.json");
  a.app.arena.catalogue = {entry("/Maps/rift.json", pending->prepared.artifact_sha256)};

  EXPECT_FALSE(a.app.activate_arena_for_runtime(a.host, *pending));
  EXPECT_EQ(a.owner.current.get(), current);
  EXPECT_EQ(a.owner.pending.get(), pending);
  EXPECT_EQ(a.app.local_launch_setup->runtime_arena_path, "/maps/old.json");
  EXPECT_TRUE(a.host.logs.empty());
}

TEST(ArenaActivation, TheLaunchPathFollowsTheFirstCatalogueEntryOfTheArena) {
  const auto rift = prepared_arena(kDefaultArena);
  const auto& digest = rift->prepared.artifact_sha256;
  gp::arena_catalogue::Sha256 other = digest;
  other[31] ^= 1;
  struct Case {
    const char* name;
    std::vector<gp::arena_catalogue::GameArenaCatalogueEntry> entries;
    std::string path;
  };
  const Case cases[] = {
      {"first match", {entry("/Maps/other.json", other), entry("/Maps/rift.json", digest),
                       entry("/Maps/rift-copy.json", digest)}, "/Maps/rift.json"},
      {"no match", {entry("/Maps/other.json", other)}, "/maps/old.json"},
      {"no catalogue", {}, "/maps/old.json"},
  };
  for (const Case& c : cases) {
    Activation a;
    a.owner.pending = prepared_arena(kDefaultArena);
    a.app.local_launch_setup = local_launch("/maps/old.json");
    a.app.arena.catalogue = c.entries;
    ASSERT_TRUE(a.app.activate_arena(*a.owner.pending)) << c.name;
    EXPECT_EQ(a.app.local_launch_setup->runtime_arena_path, c.path) << c.name;
  }
  // Without a local launch there is nothing to follow.
  Activation a;
  a.owner.pending = prepared_arena(kDefaultArena);
  a.app.arena.catalogue = {entry("/Maps/rift.json", digest)};
  ASSERT_TRUE(a.app.activate_arena(*a.owner.pending));
  EXPECT_FALSE(a.app.local_launch_setup);
}

TEST(ArenaActivation, TheLoadLineDescribesTheArena) {
  // The gameplay digest's first six bytes, read from the document itself.
  const std::string document = qorv_game_product_testing::arena_document(kDefaultArena);
  const std::string key = "\"sourceGameplaySha256\":\"";
  const std::string gameplay = document.substr(document.find(key) + key.size(), 12);

  Activation a;
  a.owner.pending = prepared_arena(kDefaultArena);
  ASSERT_TRUE(a.app.activate_arena_for_runtime(a.host, *a.owner.pending));
  // The null presentation has no sky, so the arena's line is the only one.
  ASSERT_EQ(a.host.logs.size(), 1u);
  EXPECT_EQ(a.host.logs[0],
            (qorv_game_product_testing::LogLine{
                1, "arena",
                "[arena] loaded rift-crucible: 14 modules, 14 collision boxes; terrain=1617v/3072t; "
                "terrainProducts=2 terrainTotal=1786v/3360t; compiler=arena-compiler-v2 gameplay=" +
                    gameplay + " owner=application"}));

  // Without terrain the first product is "none" and every total is 0.
  Activation quiet;
  quiet.owner.pending = prepared_arena(kQuietArena);
  ASSERT_TRUE(quiet.app.activate_arena_for_runtime(quiet.host, *quiet.owner.pending));
  ASSERT_EQ(quiet.host.lines_of("arena").size(), 1u);
  const std::string line = quiet.host.lines_of("arena")[0];
  EXPECT_TRUE(line.starts_with("[arena] loaded fixtures/quiet: 1 modules, 0 collision boxes; terrain=none; "
                               "terrainProducts=0 terrainTotal=0v/0t; compiler=arena-compiler-v2 gameplay="))
      << line;
  EXPECT_TRUE(line.ends_with(" owner=application")) << line;
}

TEST(ArenaActivation, TheLivePresentationAddsTheSkyLine) {
  Activation a;
  a.app.parts.arena_presentation = std::make_unique<gp::LiveArenaPresentation>();
  a.owner.pending = prepared_arena(kDefaultArena);
  ASSERT_TRUE(a.app.activate_arena_for_runtime(a.host, *a.owner.pending));
  ASSERT_EQ(a.host.logs.size(), 2u);
  EXPECT_EQ(a.host.logs[0].category, "arena");
  EXPECT_EQ(a.host.logs[1].category, "celestial");
  EXPECT_EQ(a.host.logs[1].level, 1u);
  EXPECT_EQ(a.host.logs[1].message, a.app.parts.arena_presentation->celestial_environment_line());
  // The sky is the one the arena's presentation seed (5150) compiles to.
  EXPECT_TRUE(a.host.logs[1].message.starts_with("[celestial-environment] id=celestial/map-seed-5150-"))
      << a.host.logs[1].message;

  // A host that refuses every line does not make the activation fail.
  Activation refused;
  refused.app.parts.arena_presentation = std::make_unique<gp::LiveArenaPresentation>();
  refused.host.rejected_log_category = "*";
  refused.owner.pending = prepared_arena(kDefaultArena);
  EXPECT_TRUE(refused.app.activate_arena_for_runtime(refused.host, *refused.owner.pending));
  EXPECT_NE(refused.owner.current, nullptr);
}

}  // namespace

}  // namespace arena_activation_test
