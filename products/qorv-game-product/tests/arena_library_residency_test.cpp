// The arena library's retirement and rebase: the pruning and rebasing
// workers on hand-made manifests and on a real bound arena, and their polls
// on the real threads (the request a caller keeps offering is the one that
// completes). Also run under ThreadSanitizer (label concurrency).
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <limits>
#include <thread>

#include "qorv_game_product/arena/arena_library.h"
#include "qorv_residency/source_memory.h"
#include "qorv_testing/files.h"
#include "support/arena_hosts.h"
#include "support/residency_manifests.h"

namespace arena_library_residency_test {
namespace {

namespace lib = qorv_game_product::arena_library;
namespace rm = qorv_game_product_testing::residency_manifests;
using qorv_residency::ResourceError;
using qorv_residency::ResourceId;

using Kept = std::shared_ptr<const std::vector<ResourceId>>;

// Every call makes a new list object, so two calls with the same ids give lists that are equal but
// not identical. The retirement polls rely on this to show that lists are compared by content.
Kept kept(std::initializer_list<std::uint32_t> ids) { return std::make_shared<const std::vector<ResourceId>>(rm::ids(ids)); }

// This is the cancel flag for work that should run to its end. It is const, so no test can raise
// it for the others.
const std::atomic<bool> kGo{false};

// Models 1 to 3; group 10 of model 1, group 11 of group 10 and model 2,
// group 12 of model 3; terrain 20 and 21.
std::shared_ptr<const qorv_residency::ResourceManifest> base() {
  // Group 11 reaches model 1 through group 10, so keeping all it needs takes a walk of two steps.
  // Each call builds a new manifest object, so a test that must offer the same request again has
  // to hold on to one.
  return rm::manifest({rm::model(1, "a"), rm::model(2, "b"), rm::model(3, "c"), rm::group(10, {1}),
                       rm::group(11, {10, 2}), rm::group(12, {3}), rm::terrain(20, "t"), rm::terrain(21, "u")});
}

std::vector<std::uint32_t> ids_of(const qorv_residency::ResourceManifest& manifest) {
  std::vector<std::uint32_t> out;
  for (const ResourceId id : manifest.order()) out.push_back(id.get());
  // Sorting lets the tests compare which ids are left without depending on the manifest's own
  // order.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Retirement, OnlyUnreachedGroupsAndTerrainArePruned) {
  const auto manifest = base();
  struct Row {
    const char* name;
    // After the manifest and the kept ids, the request names the prefetched sectors and then the
    // active ones. Either may be null.
    lib::RetirementRequest request;
    std::optional<std::vector<std::uint32_t>> left;  // none: nothing removed
  };
  // Models stay in every row, even model 3 when nothing reaches it. In the third row, group 11
  // brings in group 10, and terrain 20 is named directly, so group 12 and terrain 21 go. The
  // fourth row adds those two through the prefetched sectors, which leaves nothing to remove.
  const Row rows[] = {
      {"nothing reached", {manifest, kept({1, 2, 3}), nullptr, nullptr}, std::vector<std::uint32_t>{1, 2, 3}},
      {"the kept ids' groups are not followed", {manifest, kept({10}), nullptr, nullptr},
       std::vector<std::uint32_t>{1, 2, 3, 10}},
      {"the active sectors walk their dependencies",
       {manifest, kept({}), nullptr, rm::sectors(manifest, {11}, {20})}, std::vector<std::uint32_t>{1, 2, 3, 10, 11, 20}},
      {"prefetched and active together",
       {manifest, kept({}), rm::sectors(manifest, {12}, {21}), rm::sectors(manifest, {11}, {20})}, std::nullopt},
  };
  for (const Row& row : rows) {
    const auto result = lib::retirement::prune(row.request, kGo);
    ASSERT_TRUE(result) << row.name << ": " << qorv_residency::name(result.error());
    if (!row.left) {
      // Success has two forms: a null pointer says that nothing was removed, and otherwise there
      // is a new, smaller manifest. A caller must test for null before it uses the result.
      EXPECT_EQ(*result, nullptr) << row.name;
    } else {
      ASSERT_NE(*result, nullptr) << row.name;
      EXPECT_EQ(ids_of(**result), *row.left) << row.name;
    }
  }
}

TEST(Retirement, SectorsAreReadInTheManifestTheyWereBoundAgainst) {
  // The sector manifest was bound against an older manifest in which its
  // group had another id; content keys carry it over.
  const auto older = rm::manifest({rm::model(1, "a"), rm::group(5, {1})});
  // Group 7 has the same content as group 5 of the older manifest, a group over model 1, and so
  // has the same key. No resource here has the id 5, so looking the old id up directly would find
  // nothing.
  const auto manifest = rm::manifest({rm::model(1, "a"), rm::group(7, {1}), rm::terrain(9, "t")});
  const auto result = lib::retirement::prune({manifest, kept({}), nullptr, rm::sectors(older, {5}, {})}, kGo);
  ASSERT_TRUE(result);
  ASSERT_NE(*result, nullptr);
  // Group 7 is reached by way of group 5 and stays. The sectors name no terrain, so terrain 9 is
  // pruned.
  EXPECT_EQ(ids_of(**result), (std::vector<std::uint32_t>{1, 7}));
}

TEST(Retirement, Refusals) {
  const auto manifest = base();
  // An unknown id in the caller's kept list is a bad request. An unknown id among the sectors, as
  // in the next check, is bad data, because the sectors should agree with the manifest they were
  // bound against.
  EXPECT_EQ(lib::retirement::prune({manifest, kept({1, 99}), nullptr, nullptr}, kGo).error(),
            ResourceError::InvalidRequest);
  EXPECT_EQ(lib::retirement::prune({manifest, kept({}), nullptr, rm::sectors(manifest, {42}, {})}, kGo).error(),
            ResourceError::InvalidData);
  // The request itself is a good one, so the raised flag is the reason for the refusal.
  const std::atomic<bool> stop{true};
  EXPECT_EQ(lib::retirement::prune({manifest, kept({}), nullptr, nullptr}, stop).error(), ResourceError::Cancelled);
}

// Polls with `request` until the library answers.
lib::RetirementCompletion retire(lib::GameArenaLibrary& library, const lib::RetirementRequest& request) {
  for (;;) {
    // The same request has to be offered on each turn. A different one would replace the running
    // work and an empty one would cancel it.
    if (auto done = library.poll_retirement(request)) return std::move(*done);
    std::this_thread::yield();
  }
}

TEST(RetirementPoll, TheSameRequestCompletesOnceAndAgainStartsAnew) {
  lib::GameArenaLibrary library{{}, std::nullopt};
  const lib::RetirementRequest request{base(), kept({1}), nullptr, nullptr};
  const auto done = retire(library, request);
  EXPECT_TRUE(lib::same_request(done.request, request));
  ASSERT_TRUE(done.result);
  // The first dereference takes the pointer out of the result and the second reaches the manifest.
  // Every group and terrain is gone, because the one kept id is a model.
  EXPECT_EQ(ids_of(**done.result), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_FALSE(library.retiring());
  // An equal list in a new object is the same request.
  const lib::RetirementRequest equal{request.manifest, kept({1}), nullptr, nullptr};
  // The finished answer is not kept for later: the same request offered again starts a new worker
  // and gets nothing yet.
  EXPECT_FALSE(library.poll_retirement(equal));
  EXPECT_TRUE(library.retiring());
  // The run was started with one request object and is collected with the other, which works
  // because the two count as the same.
  EXPECT_TRUE(lib::same_request(retire(library, request).request, equal));
}

TEST(RetirementPoll, AChangedRequestReplacesTheRunningOne) {
  lib::GameArenaLibrary library{{}, std::nullopt};
  const auto manifest = base();
  const lib::RetirementRequest first{manifest, kept({1}), nullptr, nullptr};
  const lib::RetirementRequest second{manifest, kept({1, 2}), nullptr, nullptr};
  // This poll starts the first request. Whether its worker has finished by the time the second is
  // offered does not matter, as its result must be dropped in both cases.
  EXPECT_FALSE(library.poll_retirement(first));
  const auto done = retire(library, second);
  EXPECT_TRUE(lib::same_request(done.request, second)) << "the first request's result never arrives";
}

TEST(RetirementPoll, NoRequestCancelsAndDropsTheRunningOne) {
  lib::GameArenaLibrary library{{}, std::nullopt};
  EXPECT_FALSE(library.poll_retirement(lib::RetirementRequest{base(), kept({}), nullptr, nullptr}));
  // One poll may not be enough. It raises the flag, but the slot empties once the worker has ended
  // and been joined, and no poll waits for that.
  while (library.retiring()) {
    // No completion is delivered even if the worker had finished before it saw the flag.
    ASSERT_FALSE(library.poll_retirement(std::nullopt));
    std::this_thread::yield();
  }
}

TEST(RetirementPoll, AFailedRetirementIsItsError) {
  lib::GameArenaLibrary library{{}, std::nullopt};
  // The failure arrives inside a completion, so the poll answers as it does for a success. The
  // temporary request lives until the helper returns, so each poll sees the same one.
  const auto done = retire(library, {base(), kept({99}), nullptr, nullptr});
  EXPECT_EQ(done.result.error(), ResourceError::InvalidRequest);
}

// ---- rebase -------------------------------------------------------------------

namespace sr = qorv_game_product::arena_sector_residency;

// The sector fixture arena bound against its eight models (ids 5 to 12):
// terrain 13, groups 14 to 18.
struct Bound {
  // Members are destroyed in reverse order, so the owner outlives the sectors that were bound with
  // its handle.
  std::shared_ptr<qorv_residency::SourceMemoryOwner> owner =
      qorv_residency::SourceMemoryOwner::create(qorv_residency::Budget::create(std::uint64_t{1} << 30));
  // The specifications are kept so that tests can build target manifests that differ from the
  // bound one in a single, known way.
  std::vector<qorv_residency::ResourceSpec> models;
  lib::SectorHandle sectors;

  Bound() {
    std::uint32_t id = 5;
    for (const char* name : {"modules/hab-block-a", "modules/hab-block-a-lod1", "modules/barrier-2x1",
                             "modules/barrier-2x1-lod1", "modules/platform-4x4", "modules/platform-4x4-v1",
                             "modules/platform-4x4-v2", "platforms/deck-test"}) {
      auto resource = rm::model(id++, "x");
      resource.source = *qorv_residency::ResourceSource::try_new(18, std::string("models/") + name + ".glb");
      // The digest is taken from the name, so the eight models differ in content although each
      // starts from the same helper text.
      resource.digest = veva_varu::sha256::digest(std::string(name));
      models.push_back(resource);
    }
    auto candidate = qorv_game_product::arena_owner::prepare_candidate(
                         qorv_testing::read_text(std::string(QORV_SOURCE_DIR) +
                                                 "/products/qorv-game-product/tests/data/sectors.runtime-arena.json"),
                         std::nullopt)
                         .value();
    // GoogleTest's fatal assertions cannot be used in a constructor. A throw stops the test here
    // instead, before it can use a handle that was not set.
    if (!sr::bind_sector_models(*candidate, {rm::manifest(models), owner->handle()})) {
      throw std::runtime_error("fixture binding failed");
    }
    // The candidate goes away at the end of the constructor, so the handle is copied out of it.
    sectors = candidate->sector_residency;
  }
};

TEST(Rebase, CarriesGroupsAndTerrainOverWithNewIdsAfterTheTargetsLargest) {
  Bound b;
  ASSERT_EQ(b.sectors->terrain_sources[0].id, rm::id(13));
  ASSERT_EQ(b.sectors->group_resource_ids, rm::ids({14, 15, 16, 17, 18}));
  auto specs = b.models;
  // Id 40 leaves a gap after the last model, 12. New ids must start at 41, after the largest, and
  // not fill the gap from 13.
  specs.push_back(rm::model(40, "extra"));
  const auto target = rm::manifest(specs);
  const auto rebased = lib::residency::rebase_cancellable(*b.sectors, target, kGo);
  ASSERT_TRUE(rebased) << qorv_residency::name(rebased.error());
  const sr::SectorResidencyManifest& r = **rebased;
  EXPECT_EQ(r.terrain_sources[0].id, rm::id(41));
  EXPECT_TRUE(r.terrain_sources[0].reader) << "the target lacked the terrain: its reader comes along";
  // The terrain took 41, so the five groups follow from 42 to 46 in their old order. Each id has
  // moved by 28.
  EXPECT_EQ(r.group_resource_ids, rm::ids({42, 43, 44, 45, 46}));
  // The six added resources are one terrain and five groups. The nine models of the target stay as
  // they are, which makes fifteen.
  EXPECT_EQ(r.manifest->size(), target->size() + 6);
  // The new group 42 is the old group 14. Its dependencies are unchanged because the target holds
  // the models under the same ids.
  EXPECT_EQ(r.manifest->resource(rm::id(42))->dependencies,
            b.sectors->manifest->resource(rm::id(14))->dependencies);
  // The sector table compares equal although the group and terrain ids moved, so rebasing does not
  // rewrite it.
  EXPECT_EQ(r.sectors, b.sectors->sectors);
  EXPECT_EQ(r.model_status, b.sectors->model_status);

  // Rebased again onto its own manifest, everything is reused.
  const auto again = lib::residency::rebase_cancellable(r, r.manifest, kGo);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->manifest->size(), r.manifest->size());
  EXPECT_EQ((*again)->group_resource_ids, r.group_resource_ids);
  // The target already holds the terrain this time, so no reader is needed to bring it in.
  EXPECT_FALSE((*again)->terrain_sources[0].reader);
}

TEST(Rebase, Refusals) {
  Bound b;
  // A model the target lacks (or holds differently) is never added.
  auto without = b.models;
  without.pop_back();
  EXPECT_EQ(lib::residency::rebase_cancellable(*b.sectors, rm::manifest(without), kGo).error(),
            ResourceError::InvalidRequest);
  auto changed = b.models;
  // The id and content are the same and just one limit is a byte larger, which is enough to make
  // it another model.
  changed.back().limits.device_bytes += 1;
  EXPECT_EQ(lib::residency::rebase_cancellable(*b.sectors, rm::manifest(changed), kGo).error(),
            ResourceError::InvalidRequest);
  // No id is left after the target's largest.
  auto full = b.models;
  // This model takes the largest 32-bit id, so the next one would wrap round to 0.
  full.push_back(rm::model(std::numeric_limits<std::uint32_t>::max(), "last"));
  EXPECT_EQ(lib::residency::rebase_cancellable(*b.sectors, rm::manifest(full), kGo).error(), ResourceError::Budget);
  // New terrain needs the reader that brought it in.
  const auto manifest = base();
  // The target holds model 1 alone, so terrain 20 would have to be added, and these hand-made
  // sectors carry no reader for it.
  EXPECT_EQ(lib::residency::rebase_cancellable(*rm::sectors(manifest, {10}, {20}),
                                               rm::manifest({rm::model(1, "a")}), kGo)
                .error(),
            ResourceError::SourceDenied);
  // Group 42 is not in the manifest these sectors were bound against. Retirement reports the same
  // fault with the same error.
  EXPECT_EQ(lib::residency::rebase_cancellable(*rm::sectors(manifest, {42}, {}), manifest, kGo).error(),
            ResourceError::InvalidData);
  const std::atomic<bool> stop{true};
  EXPECT_EQ(lib::residency::rebase_cancellable(*b.sectors, rm::manifest(b.models), stop).error(),
            ResourceError::Cancelled);
}

lib::RebaseCompletion rebase(lib::GameArenaLibrary& library, const lib::RebaseRequest& request) {
  for (;;) {
    // As with retirement, the request must stay the same from turn to turn, or the running rebase
    // is given up.
    if (auto done = library.poll_rebase(request)) return std::move(*done);
    std::this_thread::yield();
  }
}

TEST(RebasePoll, CompletesTheRequestStillOffered) {
  Bound b;
  lib::GameArenaLibrary library{{}, std::nullopt};
  const lib::RebaseRequest request{rm::manifest(b.models), b.sectors};
  const auto done = rebase(library, request);
  EXPECT_TRUE(lib::same_request(done.request, request));
  ASSERT_TRUE(done.result);
  // The target's largest id is 12, so the terrain gets 13 and the groups get the ids they had
  // before.
  EXPECT_EQ((*done.result)->group_resource_ids, rm::ids({14, 15, 16, 17, 18}));
  EXPECT_FALSE(library.rebasing());
  // Another manifest object is another request.
  const lib::RebaseRequest other{rm::manifest(b.models), b.sectors};
  // This starts a rebase for the first request, which the polls with the other one must then
  // replace.
  EXPECT_FALSE(library.poll_rebase(request));
  EXPECT_TRUE(lib::same_request(rebase(library, other).request, other));
}

TEST(RebasePoll, WaitsForTheInitialPreparationToBePolledAway) {
  Bound b;
  qorv_game_product_testing::ArenaHost host;
  auto reader = qorv_game_product_testing::reader_of(
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/products/qorv-game-product/tests/data/quiet.runtime-arena.json"));
  // The gate keeps the initial preparation running for as long as the test needs it.
  reader->gate = std::make_shared<std::latch>(1);
  host.grant(12, reader);
  lib::GameArenaLibrary library{{}, std::nullopt};
  ASSERT_EQ(library.request_initial(host, std::nullopt, std::nullopt), lib::InitialRequest::Started);
  const lib::RebaseRequest request{rm::manifest(b.models), b.sectors};
  // The rebase must not even be started in these frames, so both the answer and the running state
  // are checked.
  for (int frame = 0; frame < 100; ++frame) {
    EXPECT_FALSE(library.poll_rebase(request));
    EXPECT_FALSE(library.rebasing());
  }
  reader->gate->count_down();
  std::expected<std::optional<lib::PreparedScene>, lib::GameArenaLibraryError> scene;
  while ((scene = library.poll_scene(lib::SceneKind::Initial)) && !*scene) std::this_thread::yield();
  ASSERT_TRUE(scene);
  // The rebase gets its turn now because the scene was collected above. A worker that had ended
  // but not been polled away would still hold it back.
  EXPECT_TRUE(rebase(library, request).result);
}

TEST(PendingOffer, HoldsRetirementAndRebaseRequestsBack) {
  Bound b;
  lib::GameArenaLibrary library{{}, std::nullopt};
  using Text = qorv_protocol::ProtocolText<128>;
  // A SHA-256 digest has 64 hexadecimal digits. One digest fills every field, since this offer is
  // not meant to match a granted arena.
  const auto digest = *qorv_protocol::Sha256Digest::try_new(std::string(64, 'a'));
  library.store_offer(*qorv_protocol::MapOffer::try_new(qorv_protocol::MapOfferFields{
      .arena_id = *Text::try_new("elsewhere"),
      .gameplay_digest = digest,
      .artifact_digest = digest,
      .compatibility = {.module_pack_set_digest = digest,
                        .compiler_version = *Text::try_new("c"),
                        .ruleset_version = *Text::try_new("r"),
                        .generator_version = *Text::try_new("g")},
  }));
  // Both requests are good ones that would start at once in an idle library, so the stored offer
  // is what holds them back.
  for (int frame = 0; frame < 10; ++frame) {
    EXPECT_FALSE(library.poll_retirement(lib::RetirementRequest{base(), kept({}), nullptr, nullptr}));
    EXPECT_FALSE(library.poll_rebase(lib::RebaseRequest{rm::manifest(b.models), b.sectors}));
  }
  EXPECT_FALSE(library.retiring());
  EXPECT_FALSE(library.rebasing());
}

}  // namespace

}  // namespace arena_library_residency_test
