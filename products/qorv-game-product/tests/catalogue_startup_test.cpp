// Adoption of the packaged arena catalogue and the start of the initial
// arena, over the real arena library and its worker.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <vector>

#include "qorv_game_product/game_application.h"
#include "support/startup_host.h"
#include "support/null_neighbours.h"

namespace catalogue_startup_test {
namespace {

namespace gp = qorv_game_product;
namespace lib = qorv_game_product::arena_library;
using qorv_game_product_testing::StartupHost;

// The host keys grants, grant errors and recorded requests by this kind. Grants and requests add
// the path, so a lookup needs the exact pair.
constexpr std::uint32_t kArenaKind = 12;
const std::string kCataloguePath = "/games/vortanis/MapCatalogue.json";

// One byte fills both digests with different values: entry("ridge", 1) gets an artifact digest of
// 1s and a source gameplay digest of 2s. A check on the artifact digest therefore fails if the two
// fields are mixed up.
gp::arena_catalogue::GameArenaCatalogueEntry entry(const std::string& name, std::uint8_t digest) {
  gp::arena_catalogue::GameArenaCatalogueEntry e;
  e.filename = name + ".runtime-arena.json";
  e.path = "/games/vortanis/Maps/" + e.filename;
  e.arena_id = name;
  e.artifact_sha256.fill(digest);
  // The sum is an int, so the cast brings it back to a byte; a digest of 255 would wrap to 0 here.
  e.source_gameplay_sha256.fill(static_cast<std::uint8_t>(digest + 1));
  return e;
}

// Builds the launch in memory, without reading a manifest. The flag and the path go together: a
// requested path gives 1 and that path, none gives 0 and no path.
gp::arena_launch::LoadedArenaLaunch loaded(std::vector<gp::arena_catalogue::GameArenaCatalogueEntry> entries,
                                           std::optional<std::string> requested = std::nullopt) {
  gp::arena_launch::LoadedArenaLaunch launch;
  launch.catalogue_path = kCataloguePath;
  launch.requested = requested ? 1 : 0;
  launch.requested_path = std::move(requested);
  launch.catalogue.entries = std::move(entries);
  return launch;
}

// Counts the loading frames the application publishes and reports success each time, so startup
// carries on past the call.
class CountingPresentation final : public qorv_game_product_testing::NullArenaPresentation {
 public:
  int loading_frames = 0;
  std::expected<void, std::uint32_t> publish_startup_loading() override {
    ++loading_frames;
    return {};
  }
};

// The host is declared before the application, so it is destroyed after it; the application may
// hold the host's memory handle until then. The presentation pointer does not own its object: the
// application does, and the pointer is good only while the application lives.
struct Catalogue {
  StartupHost host;
  std::unique_ptr<gp::GameApplication> app;
  CountingPresentation* presentation = nullptr;

  // The flags give three setups: a residency with the host's budget, a residency with a null
  // budget (true, false), and no adopted residency (false). In the last one the budget flag has no
  // effect.
  explicit Catalogue(bool residency = true, bool budget = true) {
    gp::GameNeighbours n = qorv_game_product_testing::null_neighbours();
    auto view = std::make_unique<CountingPresentation>();
    // The raw pointer is taken before the move, since the unique pointer is null afterwards.
    presentation = view.get();
    n.arena_presentation = std::move(view);
    app = std::make_unique<gp::GameApplication>(std::move(n), false);
    if (residency) {
      app->parts.arena_presentation->model_residency =
          qorv_game_product_testing::adopted_residency(budget ? host.source_memory->handle() : nullptr);
    }
  }
  // Call this before adoption: an entry whose path has no grant makes the whole adoption fail with
  // 75.
  void grant_entries(const std::vector<gp::arena_catalogue::GameArenaCatalogueEntry>& entries) {
    for (const auto& e : entries) host.grant(kArenaKind, "{}", e.path);
  }
};

TEST(CatalogueAdoption, GrantsEveryEntryAndHandsTheArenasToTheFrontend) {
  Catalogue c;
  const std::vector entries = {entry("ridge", 1), entry("canyon", 2)};
  c.grant_entries(entries);
  // A selection is planted here so that the check below shows adoption clearing it, rather than
  // finding it unset from the start.
  c.app->parts.frontend->state.arena_transition.selection = std::pair<bool, std::size_t>{true, 5};
  ASSERT_TRUE(c.app->adopt_packaged_arena_library(c.host, loaded(entries, entries[1].path)));

  ASSERT_TRUE(c.app->arena.library);
  const auto& granted = c.app->arena.library->granted();
  ASSERT_EQ(granted.size(), 2u);
  EXPECT_EQ(granted[0].artifact_sha256, entries[0].artifact_sha256);
  // The library must hold the very reader the host granted for that path, in catalogue order.
  EXPECT_EQ(granted[1].reader, c.host.grants.at({kArenaKind, entries[1].path}));
  EXPECT_EQ(c.host.asked, (std::vector<std::pair<std::uint32_t, std::string>>{{kArenaKind, entries[0].path},
                                                                               {kArenaKind, entries[1].path}}));
  EXPECT_EQ(c.host.lines_of("arena-catalogue"),
            std::vector<std::string>{"[arena-catalogue-v3] authorized 2 packaged arena read grants manifest=" +
                                     kCataloguePath});
  EXPECT_EQ(c.app->parts.frontend->state.arenas,
            (std::vector<gp::FrontendArenaEntry>{{"ridge", entries[0].artifact_sha256},
                                                 {"canyon", entries[1].artifact_sha256}}));
  EXPECT_FALSE(c.app->parts.frontend->state.arena_transition.selection);
  EXPECT_EQ(c.app->arena.catalogue.size(), 2u);
  // The requested path is the second entry's, which shows that the launch follows the request and
  // not the first entry.
  EXPECT_EQ(c.app->arena.launch, (gp::arena_launch::GameArenaLaunch{kCataloguePath, entries[1].path, 1}));

  // A second adoption replaces the library and the catalogue whole.
  const std::vector one = {entry("mesa", 3)};
  c.grant_entries(one);
  // This launch requests nothing, so the empty path below also shows that the earlier request for
  // canyon is not carried over.
  ASSERT_TRUE(c.app->adopt_packaged_arena_library(c.host, loaded(one)));
  EXPECT_EQ(c.app->arena.library->granted().size(), 1u);
  EXPECT_EQ(c.app->arena.catalogue[0].arena_id, "mesa");
  EXPECT_EQ(c.app->arena.launch->requested_path, std::nullopt);
}

// An empty catalogue still counts as a launch: the authorized line is written with a count of 0,
// whereas adopting std::nullopt logs nothing.
TEST(CatalogueAdoption, AnEmptyCatalogueAdoptsAnEmptyLibrary) {
  Catalogue c;
  ASSERT_TRUE(c.app->adopt_packaged_arena_library(c.host, loaded({})));
  ASSERT_TRUE(c.app->arena.library);
  EXPECT_TRUE(c.app->arena.library->granted().empty());
  EXPECT_EQ(c.host.lines_of("arena-catalogue"),
            std::vector<std::string>{"[arena-catalogue-v3] authorized 0 packaged arena read grants manifest=" +
                                     kCataloguePath});
}

// Each refusal fails with 75 and leaves the previous library, catalogue and
// launch in place.
TEST(CatalogueAdoption, ARefusedGrantKeepsThePreviousLibrary) {
  // The rows run after both new entries have been granted. The first three spoil only the second
  // entry, so a valid first entry must not leave a half-adopted catalogue behind.
  const struct {
    const char* name;
    void (*arrange)(Catalogue&, std::vector<gp::arena_catalogue::GameArenaCatalogueEntry>&);
  } cases[] = {
      {"leading blank", [](Catalogue& c, auto& entries) {
         entries[1].path = " " + entries[1].path;
         // The altered path gets a grant of its own, so the refusal comes from the blank and not
         // from a missing grant.
         c.host.grant(kArenaKind, "{}", entries[1].path);
       }},
      {"backslash", [](Catalogue&, auto& entries) { entries[1].path = "C:\\games\\Maps\\canyon.runtime-arena.json"; }},
      {"no grant", [](Catalogue& c, auto& entries) { c.host.grants.erase({kArenaKind, entries[1].path}); }},
      {"host error", [](Catalogue& c, auto&) { c.host.grant_errors[kArenaKind] = qorv_host_api::HostResourceError{}; }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Catalogue c;
    const std::vector first = {entry("mesa", 3)};
    c.grant_entries(first);
    ASSERT_TRUE(c.app->adopt_packaged_arena_library(c.host, loaded(first, first[0].path)));
    const lib::GameArenaLibrary* previous = c.app->arena.library.get();

    std::vector entries = {entry("ridge", 1), entry("canyon", 2)};
    c.grant_entries(entries);
    row.arrange(c, entries);
    EXPECT_EQ(c.app->adopt_packaged_arena_library(c.host, loaded(entries)).error(), 75u);
    // Comparing addresses shows that the same library object stayed, not an equal one built again.
    EXPECT_EQ(c.app->arena.library.get(), previous);
    EXPECT_EQ(c.app->arena.catalogue[0].arena_id, "mesa");
    // The refused launch had no requested path, so finding mesa's path here proves the launch was
    // not overwritten.
    EXPECT_EQ(c.app->arena.launch->requested_path, first[0].path);
    EXPECT_EQ(c.app->parts.frontend->state.arenas.size(), 1u);
  }

  // The authorized line cannot be written.
  Catalogue refused;
  // With no entries there is no grant to refuse, which leaves the rejected log line as the cause
  // of the 75.
  refused.host.rejected_log_category = "arena-catalogue";
  EXPECT_EQ(refused.app->adopt_packaged_arena_library(refused.host, loaded({})).error(), 75u);
}

TEST(CatalogueAdoption, WithoutALaunchAnEmptyLibraryIsCreatedOnce) {
  Catalogue c;
  ASSERT_TRUE(c.app->adopt_packaged_arena_library(c.host, std::nullopt));
  ASSERT_TRUE(c.app->arena.library);
  const lib::GameArenaLibrary* created = c.app->arena.library.get();
  EXPECT_TRUE(created->granted().empty());
  EXPECT_TRUE(c.host.logs.empty());
  // Unlike adopting a launch, which replaces the library, a repeated call without one keeps the
  // existing object.
  ASSERT_TRUE(c.app->adopt_packaged_arena_library(c.host, std::nullopt));
  EXPECT_EQ(c.app->arena.library.get(), created);

  // The library's copy of the manifest needs the session's budget; without
  // a model residency there is none to copy.
  Catalogue unbudgeted(true, false);
  EXPECT_EQ(unbudgeted.app->adopt_packaged_arena_library(unbudgeted.host, std::nullopt).error(), 90u);
  Catalogue bare(false);
  EXPECT_TRUE(bare.app->adopt_packaged_arena_library(bare.host, std::nullopt));
}

TEST(CatalogueStartup, StartsTheInitialArenaFromTheHostsPackage) {
  Catalogue c;
  ASSERT_TRUE(c.app->adopt_packaged_arena_library(c.host, std::nullopt));
  c.host.grant(kArenaKind, std::nullopt);
  // The latch holds the package's read open, so the library is still preparing when the checks
  // below run. Without it the worker could finish first and the result would depend on timing.
  c.host.grants[{kArenaKind, ""}]->gate = std::make_shared<std::latch>(1);
  ASSERT_TRUE(c.app->finish_catalogue_startup(c.host));
  EXPECT_EQ(c.app->startup_phase, 3);
  EXPECT_EQ(c.presentation->loading_frames, 1);
  EXPECT_TRUE(c.app->arena.library->preparing(lib::SceneKind::Initial));
  EXPECT_EQ(c.host.lines_of("arena"), std::vector<std::string>{"[arena-startup] state=preparing owner=worker"});

  // A library already preparing cannot start another.
  c.app->startup_phase = 0;
  EXPECT_EQ(c.app->finish_catalogue_startup(c.host).error(), 74u);
  // Release the latch before the fixture is torn down, or a worker waiting on it could not finish.
  c.host.grants[{kArenaKind, ""}]->gate->count_down();
}

TEST(CatalogueStartup, Refusals) {
  const struct {
    const char* name;
    std::optional<std::string> requested;  // none: no launch
    void (*arrange)(Catalogue&);
    std::uint32_t code;  // 0: finished without an arena
    // The expected phase after the call, on failure too. It is 3 only where the host has a
    // package: there startup has already advanced when the log line is refused. The other rows
    // stop at 0.
    std::uint8_t phase;
  } cases[] = {
      {"no launch, no package", std::nullopt, [](Catalogue&) {}, 0, 0},
      {"requested arena listed, no package", "/games/vortanis/Maps/ridge.runtime-arena.json", [](Catalogue&) {}, 74,
       0},
      {"requested arena absent, no package", "/games/vortanis/Maps/elsewhere.runtime-arena.json",
       [](Catalogue&) {}, 74, 0},
      {"grant refused", std::nullopt,
       [](Catalogue& c) { c.host.grant_errors[kArenaKind] = qorv_host_api::HostResourceError{}; }, 74, 0},
      {"no library", std::nullopt, [](Catalogue& c) { c.app->arena.library.reset(); }, 74, 0},
      {"preparing line refused", std::nullopt,
       [](Catalogue& c) {
         // The package is granted so that startup gets as far as writing its preparing line, which
         // the host then rejects.
         c.host.grant(kArenaKind, std::nullopt);
         c.host.rejected_log_category = "arena";
       },
       74, 3},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Catalogue c;
    const std::vector entries = {entry("ridge", 1)};
    c.grant_entries(entries);
    if (row.requested) {
      ASSERT_TRUE(c.app->adopt_packaged_arena_library(c.host, loaded(entries, row.requested)));
    } else {
      ASSERT_TRUE(c.app->adopt_packaged_arena_library(c.host, std::nullopt));
    }
    // This must follow adoption: a grant error set earlier would already fail the adoption of a
    // listed entry, and the library can be removed only once it exists.
    row.arrange(c);
    const auto r = c.app->finish_catalogue_startup(c.host);
    // Success is checked apart because error() may be read only when the result holds an error.
    if (row.code == 0) {
      EXPECT_TRUE(r);
    } else {
      EXPECT_EQ(r.error(), row.code);
    }
    EXPECT_EQ(c.app->startup_phase, row.phase);
  }
}

}  // namespace

}  // namespace catalogue_startup_test
