// Sector residency: the prefetch bands and limits over a scripted session,
// and the admission of a sector manifest through the arena library's real
// rebase worker and a scripted host.
#include <gtest/gtest.h>

#include <thread>

#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_testing/environment.h"
#include "support/residency_manifests.h"
#include "support/scripted_residency.h"

namespace sector_residency_test {
namespace {

namespace mr = qorv_game_product::model_residency;
namespace rm = qorv_game_product_testing::residency_manifests;
using qorv_game_product::arena_sector_residency::ArenaResidencySector;
using qorv_game_product::arena_sector_residency::SectorResidencyManifest;
using qorv_game_product_testing::ResidencyHost;
using qorv_game_product_testing::ScriptedSession;
using qorv_game_product_testing::SessionScript;
using qorv_residency::ResidencyState;
using qorv_residency::ResourceError;

// Group g (resource id 100 + g) is the one-cell sector [10 g, 10 g + 1) x [0, 1).
std::shared_ptr<const SectorResidencyManifest> sector_grid(std::uint16_t groups) {
  auto grid = std::make_shared<SectorResidencyManifest>();
  // The manifest holds no group resources. The prefetch tests talk to a scripted session, which
  // answers for the ids 100 + g itself.
  grid->manifest = rm::manifest({rm::model(1, "m1")});
  for (std::uint16_t g = 0; g < groups; ++g) {
    grid->group_resource_ids.push_back(rm::id(100u + g));
    grid->sectors.push_back(ArenaResidencySector{g, 10 * g, 0, 10 * g + 1, 1});
  }
  // Lies in the grid to show that a sector without a group causes no prefetch and no entry of its
  // own.
  grid->sectors.push_back(ArenaResidencySector{std::nullopt, -5, -5, -4, -4});  // no group
  return grid;
}

// Drives the prefetch logic frame by frame without going through admission. The script is declared
// before the residency, so it outlives the session that records its calls there; tests change the
// script between frames and read its calls afterwards.
struct Prefetch {
  SessionScript script;
  ResidencyHost host;
  std::unique_ptr<mr::GameModelResidency> residency;

  explicit Prefetch(std::uint16_t groups) : Prefetch(sector_grid(groups)) {}
  explicit Prefetch(std::shared_ptr<const SectorResidencyManifest> grid) {
    residency = std::make_unique<mr::GameModelResidency>(std::make_unique<ScriptedSession>(script),
                                                         rm::manifest({rm::model(1, "m1")}), std::nullopt,
                                                         mr::ProgressiveScene());
    residency->activate_arena(grid, 255, 2);  // two world units per cell
    // Sets by hand what a finished admission would leave behind. Without both values no prefetch
    // is started, as VisibleDemandComesFirst shows for the second one.
    residency->sectors().admitted = grid;
    residency->sectors().admitted_is_wanted = true;
  }
  // A camera `cells` cells from group 0's sector along x (and `z` cells off).
  std::expected<void, std::uint8_t> frame(float cells, float z = 0.5f) {
    if (auto r = residency->begin_model_pass(); !r) return r;
    // Group 0's sector ends at cell 1 and a cell is two units wide, so 40 cells away means x = 2 *
    // 41 = 82. The default z lies inside the sector's row and adds no distance, and the height of
    // 7 must not count either.
    return residency->finish_model_pass(std::array<float, 3>{2.0f * (1.0f + cells), 7.0f, 2.0f * z});
  }
  const mr::PrefetchCounters& counters() const { return residency->sectors().counters; }
};

TEST(SectorPrefetch, BandsStartKeepAndWithdraw) {
  // A prefetch starts from 38 cells up to but not including 44, and a running one is kept until
  // 46. The gap between 44 and 46 stops a camera hovering at the outer edge from starting and
  // cancelling over and over. At 37 the camera is too near for either.
  const struct {
    float distance;
    bool starts;  // a new prefetch is issued
    bool keeps;   // a running one stays
  } cases[] = {{37.0f, false, false}, {38.0f, true, true},  {40.0f, true, true},  {43.9f, true, true},
               {44.0f, false, true},  {45.0f, false, true}, {46.0f, false, false}, {120.0f, false, false}};
  for (const auto& c : cases) {
    Prefetch fresh(1);
    ASSERT_TRUE(fresh.frame(c.distance));
    EXPECT_EQ(fresh.script.count("prefetch 100 p1"), c.starts ? 1u : 0u) << c.distance;
    EXPECT_FLOAT_EQ(fresh.residency->sectors().distances[0], c.distance);

    // Starts a prefetch at 40 cells first, then moves the camera, to test the keep band apart from
    // the start band.
    Prefetch running(1);
    ASSERT_TRUE(running.frame(40.0f));
    ASSERT_TRUE(running.frame(c.distance));
    EXPECT_EQ(running.residency->sectors().active(), c.keeps ? 1u : 0u) << c.distance;
    EXPECT_EQ(running.counters().withdrawn, c.keeps ? 0u : 1u) << c.distance;
    EXPECT_EQ(running.script.count("cancel 100"), c.keeps ? 0u : 1u) << c.distance;
  }
}

TEST(SectorPrefetch, AtMostTwoRunAndTheNextStartsWhenOneCompletes) {
  // Five groups in the start band: group g is 39.5 + g cells from the camera
  // at cell (0.5, 0.5).
  auto grid = std::make_shared<SectorResidencyManifest>(*sector_grid(5));
  for (auto& sector : grid->sectors) {
    // Group g now covers z from 40 + g, which puts the five groups at 39.5, 40.5, 41.5, 42.5 and
    // 43.5 cells. All are below 44, so only the limit of two holds the last three back.
    if (sector.group) sector = ArenaResidencySector{sector.group, 0, 40 + *sector.group, 1, 41 + *sector.group};
  }
  Prefetch p(grid);
  ASSERT_TRUE(p.residency->begin_model_pass());
  ASSERT_TRUE(p.residency->finish_model_pass(std::array<float, 3>{1.0f, 0.0f, 1.0f}));
  // The nearest groups go first.
  EXPECT_EQ(p.script.calls, (std::vector<std::string>{"prefetch 100 p1", "prefetch 101 p1"}));
  EXPECT_EQ(p.residency->sectors().active(), 2u);

  p.script.set_state(100, ResidencyState::Resident);
  p.script.set_state(101, ResidencyState::Reading);
  p.script.calls.clear();
  ASSERT_TRUE(p.residency->begin_model_pass());
  ASSERT_TRUE(p.residency->finish_model_pass(std::array<float, 3>{1.0f, 0.0f, 1.0f}));
  // Running prefetches are polled before new ones are issued, which is what lets a finished one
  // give up its slot in the same frame. Group 100 is resident and forgotten, 101 is still reading
  // and keeps its slot, and 102 takes the free one.
  EXPECT_EQ(p.script.calls, (std::vector<std::string>{"poll 100", "forget 100", "poll 101", "prefetch 102 p1"}));
  EXPECT_EQ(p.counters().issued, 3u);
  EXPECT_EQ(p.counters().completed, 1u);
  EXPECT_EQ(p.counters().completed_resident, 1u);
  // Group 0 is still inside the start band, and the done mark is what keeps it from being
  // requested again.
  EXPECT_TRUE(p.residency->sectors().entries[0].done);
}

TEST(SectorPrefetch, BudgetRefusalMarksTheGroupDoneUntilItLeavesTheBand) {
  Prefetch p(1);
  p.script.refuse_request[100] = ResourceError::Budget;
  ASSERT_TRUE(p.frame(40.0f));
  ASSERT_TRUE(p.frame(41.0f));
  // Still one request after two frames in the band: asking again each frame would only repeat the
  // refusal. A refused request counts as pressure and not as issued.
  EXPECT_EQ(p.script.count("prefetch 100 p1"), 1u);
  EXPECT_EQ(p.counters().pressure, 1u);
  EXPECT_EQ(p.counters().issued, 0u);
  ASSERT_TRUE(p.frame(50.0f));  // leaves the band
  p.script.refuse_request.clear();
  ASSERT_TRUE(p.frame(40.0f));  // and comes back
  // The count includes the refused first attempt, while issued covers only the request that was
  // accepted.
  EXPECT_EQ(p.script.count("prefetch 100 p1"), 2u);
  EXPECT_EQ(p.counters().issued, 1u);

  // Busy stops the frame's issuing; another refusal records the error.
  Prefetch q(1);
  // Busy is a passing state, so the group is not marked done and the next frame asks again. That
  // second request is what meets InvalidRequest below.
  q.script.refuse_request[100] = ResourceError::Busy;
  ASSERT_TRUE(q.frame(40.0f));
  EXPECT_FALSE(q.residency->sectors().entries[0].done);
  q.script.refuse_request[100] = ResourceError::InvalidRequest;
  ASSERT_TRUE(q.frame(40.0f));
  EXPECT_TRUE(q.residency->sectors().entries[0].done);
  // The error is stored as the number of the ResourceError, here 2 for InvalidRequest; 255 stands
  // for no error.
  EXPECT_EQ(q.residency->sectors().error, 2);
}

TEST(SectorPrefetch, VisibleDemandComesFirst) {
  const struct {
    const char* what;
    bool model_loading;
    bool camera;
    float x;
    bool admitted;
  } cases[] = {
      {"a demanded model still loading", true, true, 0.0f, true},
      {"no camera", false, false, 0.0f, true},
      {"a camera that is not finite", false, true, std::numeric_limits<float>::infinity(), true},
      {"the admitted manifest is not the wanted one", false, true, 0.0f, false},
  };
  for (const auto& c : cases) {
    Prefetch p(1);
    mr::Model model;
    model.resource_id = 1;
    // The model is present in all four cases but demanded only in the first. The prefetch started
    // next shows that a model nobody demands does not hold prefetching back.
    p.residency->models().emplace("models/m1.glb", model);
    ASSERT_TRUE(p.frame(40.0f));
    ASSERT_EQ(p.residency->sectors().active(), 1u);
    p.script.calls.clear();
    p.residency->sectors().admitted_is_wanted = c.admitted;
    ASSERT_TRUE(p.residency->begin_model_pass());
    if (c.model_loading) {
      // Demands belong between begin_model_pass and finish_model_pass, where the finish can weigh
      // them against prefetching.
      ASSERT_TRUE(p.residency->demand("models/m1.glb"));
    }
    std::optional<std::array<float, 3>> camera;
    // x = 82 is again 40 cells away, well inside the start band, so distance can't be the reason
    // for the withdrawal. Adding infinity makes the coordinate non-finite.
    if (c.camera) camera = std::array<float, 3>{2.0f * 41.0f + c.x, 0.0f, 1.0f};
    ASSERT_TRUE(p.residency->finish_model_pass(camera));
    // The running prefetch is cancelled and forgotten, none is polled or started.
    const std::vector<std::string> expected_tail{"cancel 100", "forget 100"};
    ASSERT_GE(p.script.calls.size(), 2u) << c.what;
    // Only the last two calls are compared, because a demanded model may put calls of its own
    // before them.
    EXPECT_EQ(std::vector<std::string>(p.script.calls.end() - 2, p.script.calls.end()), expected_tail) << c.what;
    EXPECT_EQ(p.script.count("poll 100"), 0u) << c.what;
    EXPECT_EQ(p.counters().withdrawn, 1u) << c.what;
    EXPECT_EQ(p.residency->sectors().active(), 0u) << c.what;
  }
}

// ---- admission ------------------------------------------------------------------

struct Admission {
  SessionScript script;
  ResidencyHost host;
  qorv_game_product::arena_library::GameArenaLibrary library{{}, std::nullopt};
  std::unique_ptr<mr::GameModelResidency> residency;
  // Lacks group 10, which the bound manifest below has, so admission has something to add to the
  // current manifest.
  std::shared_ptr<const qorv_residency::ResourceManifest> base = rm::manifest({rm::model(1, "m1"), rm::model(2, "m2")});

  explicit Admission(std::uint8_t arena_error = 255) {
    residency = std::make_unique<mr::GameModelResidency>(std::make_unique<ScriptedSession>(script), base,
                                                         std::nullopt, mr::ProgressiveScene());
    // The arena's sectors: models 1 and 2 in one group, bound elsewhere.
    auto bound = rm::manifest({rm::model(1, "m1"), rm::model(2, "m2"), rm::group(10, {1, 2})});
    auto grid = std::make_shared<SectorResidencyManifest>(*rm::sectors(bound, {10}, {}));
    grid->sectors.push_back(ArenaResidencySector{0, 0, 0, 1, 1});
    residency->activate_arena(grid, arena_error, 4);
  }
  std::expected<void, std::uint32_t> step() { return residency->admission_step(host, library); }
  // Steps until the rebase has been prepared.
  void until_prepared() {
    while (!residency->sectors().prepared) {
      ASSERT_TRUE(step());
      std::this_thread::yield();
    }
  }
};

TEST(SectorAdmission, AStalePreparedAdmissionIsPreparedAgain) {
  Admission a;
  a.until_prepared();
  EXPECT_EQ(a.residency->sectors().prepared->base, a.base);

  // The manifest changes (a retirement finishes) before it is queued.
  auto changed = rm::manifest({rm::model(1, "m1"), rm::model(2, "m2")});
  a.residency->retirement_in_flight = changed;
  a.host.completions.push_back(std::expected<void, ResourceError>());
  // This step takes the retirement's completion and makes `changed` current. The prepared
  // admission is dropped and not queued, so "take" is the only host call.
  ASSERT_TRUE(a.step());
  EXPECT_EQ(a.residency->current_manifest(), changed);
  EXPECT_EQ(a.host.calls, (std::vector<std::string>{"take"}));
  a.until_prepared();
  EXPECT_EQ(a.residency->sectors().prepared->base, changed);

  // Queued over the new manifest, admitted on completion.
  ASSERT_TRUE(a.step());
  EXPECT_EQ(a.host.calls, (std::vector<std::string>{"take", "extend-with-grants"}));
  EXPECT_TRUE(a.residency->sectors().pending);
  a.host.completions.push_back(std::expected<void, ResourceError>());
  ASSERT_TRUE(a.step());
  EXPECT_TRUE(a.residency->sectors().admitted_is_wanted);
  ASSERT_TRUE(a.residency->sectors().admitted);
  // After admission the sectors and the residency share one manifest object, so group ids resolve
  // against the manifest in use.
  EXPECT_EQ(a.residency->current_manifest(), a.residency->sectors().admitted->manifest);
  EXPECT_FALSE(a.library.rebasing());
}

TEST(SectorAdmission, ABusyHostTakesTheSameAdmissionAgainNextFrame) {
  Admission a;
  a.until_prepared();
  ASSERT_TRUE(a.step());  // queued
  a.host.completions.push_back(std::unexpected(ResourceError::Busy));
  // Busy clears pending but keeps the prepared admission and records no error. It is not queued
  // again within this step; the next one does that, with no new rebase in between.
  ASSERT_TRUE(a.step());  // the host could not take it
  EXPECT_FALSE(a.residency->sectors().pending);
  EXPECT_EQ(a.residency->sectors().error, 255);
  EXPECT_EQ(a.host.count_calls("extend-with-grants"), 1u);
  ASSERT_TRUE(a.step());  // queued again
  EXPECT_EQ(a.host.count_calls("extend-with-grants"), 2u);
  EXPECT_TRUE(a.residency->sectors().pending);

  // Any other answer records the error and writes the unavailability line once.
  a.host.completions.push_back(std::unexpected(ResourceError::Budget));
  ASSERT_TRUE(a.step());
  // The extra step shows that the unavailability line is not repeated while the error stands.
  ASSERT_TRUE(a.step());
  EXPECT_EQ(a.residency->sectors().error, 1);
  EXPECT_EQ(a.host.logs, (std::vector<std::string>{
                             "sector-residency|1|[sector-residency] prefetch=unavailable error=Budget visibleDemand=active"}));
  EXPECT_FALSE(a.library.rebasing());
}

TEST(SectorAdmission, UnavailabilityAndStatusLines) {
  // An error code outside the residency errors prints as status-N.
  EXPECT_EQ(mr::sector_error_text(7), "InvalidData");
  EXPECT_EQ(mr::sector_error_text(14), "status-14");
  qorv_testing::ScopedEnvironment env;
  // Turns on the status line. The Budget case above runs without it and logs just the
  // unavailability line.
  env.set("QORV_RENDER_RESOURCE_TRACE", "1");
  Admission a(200);
  ASSERT_TRUE(a.step());
  // Two steps, yet each line appears once: the unavailability and the unchanged status are not
  // written again every frame.
  ASSERT_TRUE(a.step());
  EXPECT_EQ(a.host.logs,
            (std::vector<std::string>{
                "sector-residency|1|[sector-residency] prefetch=unavailable error=status-200 visibleDemand=active",
                "sector-residency|1|[sector-residency] admitted=false groups=1 active=0 issued=0 completed=0 "
                "cancelled=0 pressure=0 maxActive=2"}));
  // With an error recorded nothing is rebased.
  EXPECT_FALSE(a.library.rebasing());
  EXPECT_FALSE(a.residency->sectors().prepared);
}

}  // namespace

}  // namespace sector_residency_test
