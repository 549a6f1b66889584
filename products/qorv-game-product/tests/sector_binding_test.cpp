// Binding a candidate's sector models and baked terrain into residency
// manifests, and the two rebase steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/arena/sector_residency_manifest.h"
#include "qorv_residency/source_memory.h"
#include "qorv_testing/files.h"

namespace sector_binding_test {
namespace {

namespace ao = qorv_game_product::arena_owner;
namespace sr = qorv_game_product::arena_sector_residency;
namespace tr = qorv_game_product::terrain_residency;
using namespace qorv_residency;

// A value that try_new refuses makes value() throw, so a bad id in a test fails here and not later
// inside the binding.
ResourceId id(std::uint32_t value) { return ResourceId::try_new(value).value(); }

// The digest is taken from the locator text, so two resources with one locator agree on their
// digest whatever their id and kind. A test that needs the same locator with different content has
// to overwrite the digest afterwards.
ResourceSpec resource(std::uint32_t value, const std::string& locator, std::uint32_t kind) {
  return ResourceSpec{
      .id = id(value),
      .source = ResourceSource::try_new(18, locator).value(),
      .digest = veva_varu::sha256::digest(locator),
      .kind = kind,
      .format = 1,
      .limits = {.input_bytes = 32, .prepared_bytes = 64, .device_bytes = 128},
      .dependencies = {},
  };
}

std::shared_ptr<const ResourceManifest> manifest(std::vector<ResourceSpec> specs) {
  return std::make_shared<const ResourceManifest>(ResourceManifest::try_new(std::move(specs)).value());
}

// The model resources of the sector fixture arena, from id `first`, as
// glTF models (kind 2) or compiled models (kind 8).
std::vector<ResourceSpec> fixture_models(std::uint32_t first, std::uint32_t kind) {
  std::vector<ResourceSpec> specs;
  for (const char* name : {"hab-block-a", "hab-block-a-lod1", "barrier-2x1", "barrier-2x1-lod1", "platform-4x4",
                           "platform-4x4-v1", "platform-4x4-v2"}) {
    // Ids follow the list order, and the assertions depend on it. With `first` at 5, hab-block-a
    // is 5, its lod1 6, barrier-2x1 7, its lod1 8, the three platform variants 9 to 11 and the
    // deck 12.
    specs.push_back(resource(first++, std::string("models/modules/") + name + ".glb", kind));
  }
  specs.push_back(resource(first, "models/platforms/deck-test.glb", kind));
  return specs;
}

// Each call prepares a new candidate. Binding writes its result into the candidate's
// sector_residency, so a test that binds twice needs a second candidate to see what the second
// bind did.
std::unique_ptr<ao::GameArenaCandidate> fixture() {
  return ao::prepare_candidate(qorv_testing::read_text(std::string(QORV_SOURCE_DIR) +
                                                       "/products/qorv-game-product/tests/data/sectors.runtime-arena.json"),
                               std::nullopt)
      .value();
}

// Holds the source-memory owner for the length of a test, with a budget of 1 GiB unless a test
// passes its own. with() hands out only the owner's handle, so the Context stays in scope while
// bound sources are in use. It can be called again with another manifest, as the rebinding check
// does.
struct Context {
  std::shared_ptr<SourceMemoryOwner> owner = SourceMemoryOwner::create(Budget::create(std::uint64_t{1} << 30));
  sr::BindingContext with(std::shared_ptr<const ResourceManifest> m) const { return {std::move(m), owner->handle()}; }
};

TEST(SectorBinding, BindsTerrainAndModelGroups) {
  // The same expectations hold for both kinds: a model set names its models by locator, and either
  // kind of resource may stand behind the locator.
  for (const std::uint32_t kind : {resource_kind::kGltfModel, resource_kind::kCompiledModel}) {
    SCOPED_TRACE(kind);
    Context context;
    auto candidate = fixture();
    // Starting at 5 makes the largest id (12) differ from the number of resources (8). An
    // allocator that counted resources would hand out 9, which is already a platform model.
    const auto base = manifest(fixture_models(5, kind));
    ASSERT_TRUE(sr::bind_sector_models(*candidate, context.with(base)));
    const auto& bound = *candidate->sector_residency;
    EXPECT_EQ(bound.model_status, std::nullopt);
    ASSERT_EQ(bound.terrain_sources.size(), 1u);
    const auto& terrain = bound.terrain_sources[0];
    EXPECT_EQ(terrain.id, id(13));  // after the largest id, 12
    EXPECT_TRUE(terrain.reader);
    // The mesh id carries 0xE001 in its top 16 bits and the terrain's position, counted from 1, in
    // the low bits.
    EXPECT_EQ(terrain.mesh.id, (std::uint64_t{0xE001} << 48) | 1);
    EXPECT_EQ(bound.manifest->resource(id(13))->kind, resource_kind::kBakedTerrain);
    // Eight chunks showing five different model sets: five group resources,
    // the deck's chunks sharing one.
    ASSERT_EQ(bound.group_resource_ids.size(), 5u);
    EXPECT_EQ(bound.group_resource_ids[0], id(14));
    // Model indices 0 to 3 of the first group become resource ids 5 to 8, so loading the group
    // brings in the hab block and the barrier together with their levels of detail.
    EXPECT_EQ(bound.manifest->resource(id(14))->dependencies, (std::vector{id(5), id(6), id(7), id(8)}));
    EXPECT_EQ(bound.sectors, candidate->model_set->sectors);
    // Eight models, one terrain and five groups make 14 resources; nothing from the base manifest
    // is dropped.
    EXPECT_EQ(bound.manifest->size(), 8u + 1 + 5);

    // Binding again against the bound manifest adds nothing: the terrain and
    // the groups are reused, and the terrain source keeps no reader.
    auto again = fixture();
    ASSERT_TRUE(sr::bind_sector_models(*again, context.with(bound.manifest)));
    EXPECT_EQ(again->sector_residency->manifest->size(), bound.manifest->size());
    EXPECT_FALSE(again->sector_residency->terrain_sources[0].reader);
    EXPECT_EQ(again->sector_residency->group_resource_ids, bound.group_resource_ids);
  }
}

TEST(SectorBinding, WithoutModelResourcesTheTerrainStillBinds) {
  Context context;
  auto candidate = fixture();
  // The manifest has none of the set's models, yet the bind succeeds. Missing models are reported
  // in model_status, apart from the result of the call, so that they don't cost the arena its
  // terrain.
  ASSERT_TRUE(sr::bind_sector_models(*candidate, context.with(manifest({resource(3, "other/raw.bin", 1)}))));
  const auto& bound = *candidate->sector_residency;
  EXPECT_EQ(bound.model_status, ResourceError::SourceDenied);
  EXPECT_TRUE(bound.group_resource_ids.empty());
  EXPECT_TRUE(bound.sectors.empty());
  ASSERT_EQ(bound.terrain_sources.size(), 1u);
  // The one unrelated resource plus the terrain; no group resource is added when the models can't
  // be bound.
  EXPECT_EQ(bound.manifest->size(), 2u);

  // A failed model set is carried as the model status.
  auto failed = fixture();
  // The manifest passed below does hold all the models, so the Budget status can only come from
  // the model set's own error and not from a failed lookup.
  failed->model_set = std::unexpected(ResourceError::Budget);
  ASSERT_TRUE(sr::bind_sector_models(*failed, context.with(manifest(fixture_models(1, 2)))));
  EXPECT_EQ(failed->sector_residency->model_status, ResourceError::Budget);
}

TEST(SectorBinding, EqualTerrainTwiceIsOneResource) {
  Context context;
  auto candidate = fixture();
  auto& products = candidate->prepared.data.terrain_products;
  products.push_back(products[0]);
  ASSERT_TRUE(sr::bind_sector_models(*candidate, context.with(manifest(fixture_models(1, 2)))));
  const auto& sources = candidate->sector_residency->terrain_sources;
  ASSERT_EQ(sources.size(), 2u);
  // The first source carries the reader that supplies the bytes for the shared resource, and the
  // repeat needs none. The mesh ids still differ, 1 and 2 in the low bits, because they number the
  // terrains and not the resources.
  EXPECT_EQ(sources[0].id, sources[1].id);
  EXPECT_TRUE(sources[0].reader);
  EXPECT_FALSE(sources[1].reader);
  EXPECT_EQ(sources[1].mesh.id, (std::uint64_t{0xE001} << 48) | 2);
}

TEST(SectorBinding, FailuresLeaveTheCandidateUnbound) {
  // A resource with the terrain's locator but another kind.
  Context context;
  // The terrain's locator is made during binding, so a first candidate is bound just to learn it.
  // The second candidate then meets that locator on a resource of kind 1 where baked terrain is
  // needed.
  auto probe = fixture();
  ASSERT_TRUE(sr::bind_sector_models(*probe, context.with(manifest(fixture_models(1, 2)))));
  const std::string locator(probe->sector_residency->terrain_sources[0].locator.as_str());
  auto candidate = fixture();
  EXPECT_EQ(sr::bind_sector_models(*candidate, context.with(manifest({resource(1, locator, 1)}))).error(),
            ResourceError::InvalidData);
  EXPECT_EQ(candidate->sector_residency, nullptr);
  // The source-memory budget refuses the terrain.
  Context tiny{SourceMemoryOwner::create(Budget::create(16))};
  EXPECT_EQ(sr::bind_sector_models(*candidate, tiny.with(manifest(fixture_models(1, 2)))).error(), ResourceError::Budget);
  EXPECT_EQ(candidate->sector_residency, nullptr);
}

TEST(SectorModelPlan, SharedGroupsAndRefusals) {
  const auto models = manifest(fixture_models(1, 2));
  // Hand-built so that model order and id order disagree: index 0 is the platform with id 5, index
  // 1 the barrier with id 3.
  sr::ArenaModelSet set;
  for (const char* m : {"models/modules/platform-4x4.glb", "models/modules/barrier-2x1.glb"}) {
    set.models.push_back(*qorv_presentation::AssetLocator::try_new(m));
  }
  // Groups list indices into models, and each sector names its group first, then its minimum x and
  // z and its exclusive maximum x and z. Both sectors here show group 0.
  set.groups = {{0, 1}};
  set.sectors = {{0, 0, 0, 4, 4}, {0, 4, 0, 8, 4}};
  const auto plan = sr::SectorModelPlan::bind(set, models);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->group_resource_ids, (std::vector{id(9)}));
  // Dependencies come out in ascending id order, 3 then 5, although the group lists the platform
  // first. The group itself takes id 9, the next after the eight models.
  EXPECT_EQ(plan->manifest->resource(id(9))->dependencies, (std::vector{id(3), id(5)}));

  sr::ArenaModelSet bad_sector = set;
  // The second sector starts at x = 4, so an exclusive maximum of 4 leaves it no cells, and an
  // empty sector is refused.
  bad_sector.sectors[1].cell_max_x_exclusive = 4;
  EXPECT_EQ(sr::SectorModelPlan::bind(bad_sector, models).error(), ResourceError::InvalidData);
  sr::ArenaModelSet bad_group = set;
  // With one group the only valid index is 0.
  bad_group.sectors[0].group = 1;
  EXPECT_EQ(sr::SectorModelPlan::bind(bad_group, models).error(), ResourceError::InvalidData);
  auto duplicated = fixture_models(1, 2);
  // A second resource with the platform's locator, under another id, kind and digest, leaves no
  // single answer for which one the group should depend on. The refusal is InvalidRequest here,
  // not the InvalidData of a malformed set.
  duplicated.push_back(resource(20, "models/modules/platform-4x4.glb", resource_kind::kCompiledModel));
  duplicated.back().digest = veva_varu::sha256::digest("another");
  EXPECT_EQ(sr::SectorModelPlan::bind(set, manifest(duplicated)).error(), ResourceError::InvalidRequest);
}

TEST(SectorRebase, GroupAndTerrainRemapping) {
  const tr::ResourceIdMap map{{id(3), id(30)}, {id(4), id(40)}};
  // The result keeps the order of the input, not that of the map, since sectors refer to groups by
  // position.
  EXPECT_EQ(sr::remap_group_resource_ids({id(4), id(3)}, map).value(), (std::vector{id(40), id(30)}));
  EXPECT_EQ(sr::remap_group_resource_ids({id(5)}, map).error(), ResourceError::InvalidData);
  // An empty map does not mean "unchanged": an id without an entry is an error.
  EXPECT_EQ(sr::remap_group_resource_ids({id(3)}, {}).error(), ResourceError::InvalidData);

  Context context;
  auto candidate = fixture();
  candidate->prepared.data.terrain_products.push_back(candidate->prepared.data.terrain_products[0]);
  ASSERT_TRUE(sr::bind_sector_models(*candidate, context.with(manifest(fixture_models(1, 2)))));
  const auto& sources = candidate->sector_residency->terrain_sources;  // id 9, reader; id 9, none
  // The models take ids 1 to 8, so the terrain is 9. Both sources share that id and one map entry
  // serves them both.
  const tr::ResourceIdMap terrain_map{{id(9), id(80)}};
  const auto empty_target = manifest({resource(1, "other/raw.bin", 1)});
  // The target lacks id 80: the first source brings its reader, the second
  // finds the id taken earlier in the pass.
  const auto moved = tr::remap_terrain_sources(sources, terrain_map, *empty_target, {});
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)[0].id, id(80));
  EXPECT_EQ((*moved)[0].reader, sources[0].reader);
  EXPECT_FALSE((*moved)[1].reader);
  EXPECT_EQ((*moved)[1].locator, sources[1].locator);
  // A target that holds id 80 needs no reader at all.
  const auto holding = manifest({resource(80, "other/raw.bin", 1)});
  const auto kept = tr::remap_terrain_sources(sources, terrain_map, *holding, {});
  ASSERT_TRUE(kept);
  EXPECT_FALSE((*kept)[0].reader);
  // Only the reader-less source, into a target without the id.
  EXPECT_EQ(tr::remap_terrain_sources({sources[1]}, terrain_map, *empty_target, {}).error(), ResourceError::SourceDenied);
  EXPECT_EQ(tr::remap_terrain_sources(sources, {}, *empty_target, {}).error(), ResourceError::InvalidData);
  // The stop callback is asked during the pass, and a true answer ends it with Cancelled even
  // though the same arguments succeeded above.
  const auto stop = [](void*) { return true; };
  EXPECT_EQ(tr::remap_terrain_sources(sources, terrain_map, *empty_target, {stop, nullptr}).error(), ResourceError::Cancelled);
}

}  // namespace

}  // namespace sector_binding_test
