// The sector model set: module models with their levels of detail, chunk
// groups and sectors, over the sector fixture arena and hand-built tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/arena/arena_sector_residency.h"
#include "qorv_game_product/arena/module_meshes.h"
#include "qorv_testing/files.h"

namespace sector_model_set_test {
namespace {

namespace sr = qorv_game_product::arena_sector_residency;
namespace qad = qorv_arena_data;
using qorv_residency::ResourceError;

// Keeps the set's order, which matters because groups refer to models by index.
std::vector<std::string> texts(const sr::ArenaModelSet& set) {
  std::vector<std::string> out;
  for (const auto& m : set.models) out.emplace_back(m.as_str());
  return out;
}

TEST(ModuleLods, HabBlocksAndBarriersHaveTheirFirstLevelInBothSlots) {
  namespace mm = qorv_game_product::arena_presentation::module_meshes;
  struct Case {
    const char* path;
    const char* lod;  // nullptr: no levels of detail
  };
  // The extension matches in either case, as barrier-2x1.GLB shows, while the derived name always
  // ends in lower-case .glb. A path that is itself a level of detail gets no further level, and
  // neither does a .gltf file, a platform, or a barrier outside models/modules.
  const Case cases[] = {
      {"models/modules/hab-block-a.glb", "models/modules/hab-block-a-lod1.glb"},
      {"models/modules/barrier-2x1.GLB", "models/modules/barrier-2x1-lod1.glb"},
      {"models/modules/barrier-2x1-lod1.glb", nullptr},
      {"models/modules/hab-block-a-lod2.glb", nullptr},
      {"models/modules/hab-block-a.gltf", nullptr},
      {"models/modules/platform-4x4.glb", nullptr},
      {"models/cover/barrier-4x1.glb", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto lods = mm::module_lods(c.path);
    // Having no levels of detail is a success with both slots empty. An error is kept for a level
    // whose locator can't be built.
    ASSERT_TRUE(lods);
    if (c.lod == nullptr) {
      EXPECT_FALSE((*lods)[0] || (*lods)[1]);
    } else {
      ASSERT_TRUE((*lods)[0] && (*lods)[1]);
      EXPECT_EQ((*lods)[0]->as_str(), c.lod);
      EXPECT_EQ((*lods)[1]->as_str(), c.lod);
    }
  }
  // A level-of-detail locator past the 240 bytes a locator holds is refused.
  const std::string long_path = "models/modules/hab-block-" + std::string(210, 'x') + ".glb";
  ASSERT_LE(long_path.size(), 240u);
  EXPECT_FALSE(mm::module_lods(long_path).has_value());
}

TEST(SectorModelSet, SurfaceSeedsPickPlatformVariants) {
  struct Case {
    const char* model;
    std::uint32_t seed;
    const char* path;
  };
  // The rows follow the seed modulo 3: 0 keeps the base model, 1 picks -v1 and 2 picks -v2, so
  // seed 7 gives -v1. A model that already names a variant, or lies outside models/modules, is
  // returned unchanged whatever the seed.
  const Case cases[] = {
      {"models/modules/platform-4x4.glb", 3, "models/modules/platform-4x4.glb"},
      {"models/modules/platform-4x4.glb", 4, "models/modules/platform-4x4-v1.glb"},
      {"models/modules/platform-4x4.glb", 5, "models/modules/platform-4x4-v2.glb"},
      {"models/modules/cover-1x1.glb", 7, "models/modules/cover-1x1-v1.glb"},
      {"models/modules/cover-1x1-v1.glb", 5, "models/modules/cover-1x1-v1.glb"},
      {"models/other/platform-4x4.glb", 5, "models/other/platform-4x4.glb"},
  };
  for (const Case& c : cases) EXPECT_EQ(sr::module_model_path(c.model, c.seed), c.path) << c.model << " " << c.seed;
}

TEST(SectorModelSet, TheFixtureArena) {
  const auto arena = qad::arena::prepare(
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/products/qorv-game-product/tests/data/sectors.runtime-arena.json"));
  ASSERT_TRUE(arena);
  const auto set = sr::sector_model_set(arena->data);
  ASSERT_TRUE(set);
  // Each level of detail directly follows its model and each path is listed once. A change of
  // order here would change every group's indices as well.
  EXPECT_EQ(texts(*set), (std::vector<std::string>{"models/modules/hab-block-a.glb", "models/modules/hab-block-a-lod1.glb",
                                                   "models/modules/barrier-2x1.glb", "models/modules/barrier-2x1-lod1.glb",
                                                   "models/modules/platform-4x4.glb", "models/modules/platform-4x4-v1.glb",
                                                   "models/modules/platform-4x4-v2.glb", "models/platforms/deck-test.glb"}));
  ASSERT_EQ(set->sectors.size(), 8u);
  EXPECT_EQ(set->sectors[0], (sr::ArenaResidencySector{0, 0, 0, 4, 4}));
  // The first chunk's group includes the lod1 models at 1 and 3, so the levels of detail are
  // resident along with the models they stand in for.
  EXPECT_EQ(set->groups[0], (std::vector<std::uint16_t>{0, 1, 2, 3}));
  // The deck's four chunks share one group.
  EXPECT_EQ(set->groups.size(), 5u);
  EXPECT_EQ(set->sectors[2].group, set->sectors[7].group);
}

// A prepared arena of `chunks` chunks (one per column of 4 cells) whose
// modules are given by model path.
struct Tables {
  // Left open so that a test can damage the tables after building them, as the last case of
  // GroupsAndLimits does.
  qad::PreparedArenaData data;
  // Returns the module's index for use in chunk(). Equal model paths still make separate modules.
  std::uint32_t module(const std::string& model) {
    qad::ArenaModule m;
    m.index = static_cast<std::uint32_t>(data.modules.size());
    m.model = model;
    data.modules.push_back(m);
    return m.index;
  }
  void chunk(std::vector<std::uint32_t> modules) {
    qad::SpatialChunk c;
    c.index = static_cast<std::uint32_t>(data.spatial.chunks.size());
    c.cell_min_x = static_cast<std::int32_t>(4 * c.index);
    c.cell_max_x_exclusive = c.cell_min_x + 4;
    c.cell_max_z_exclusive = 4;
    // Read before the insert below, while the size of the index table is still the position where
    // this chunk's entries will begin.
    c.first_module_index = static_cast<std::uint32_t>(data.spatial.chunk_module_indices.size());
    c.module_index_count = static_cast<std::uint32_t>(modules.size());
    data.spatial.chunk_module_indices.insert(data.spatial.chunk_module_indices.end(), modules.begin(), modules.end());
    data.spatial.chunks.push_back(c);
  }
};

TEST(SectorModelSet, GroupsAndLimits) {
  Tables shared;
  const auto a = shared.module("models/a.glb");
  const auto b = shared.module("models/b.glb");
  // A third module showing the first one's model, so that models are merged by path and not by
  // module index.
  const auto a_again = shared.module("models/a.glb");
  shared.chunk({a, b});
  // The same two models in the opposite order. This chunk must land in group 0 too, so groups
  // compare as sets of models.
  shared.chunk({b, a_again});
  // A chunk without modules keeps its sector, with no group. Its position still counts: as chunk 2
  // it starts at x = 4 * 2 = 8.
  shared.chunk({});
  const auto set = sr::sector_model_set(shared.data);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->models.size(), 2u);
  ASSERT_EQ(set->groups.size(), 1u);
  EXPECT_EQ(set->sectors[0].group, 0);
  EXPECT_EQ(set->sectors[1].group, 0);
  EXPECT_EQ(set->sectors[2].group, std::nullopt);
  EXPECT_EQ(set->sectors[2].cell_min_x, 8);

  Tables crowded;
  std::vector<std::uint32_t> modules;
  // All 65 modules are in the table for both calls, so the table's size is not what fails. A chunk
  // showing 64 models passes, and adding one that shows 65 gives Budget.
  for (int i = 0; i < 65; ++i) modules.push_back(crowded.module("models/m" + std::to_string(i) + ".glb"));
  crowded.chunk(std::vector<std::uint32_t>(modules.begin(), modules.begin() + 64));
  EXPECT_TRUE(sr::sector_model_set(crowded.data).has_value());
  crowded.chunk(modules);
  EXPECT_EQ(sr::sector_model_set(crowded.data).error(), ResourceError::Budget);

  Tables invalid;
  // No chunk uses this module; a path that is not a valid locator is refused from the module table
  // alone.
  invalid.module("/absolute.glb");
  EXPECT_EQ(sr::sector_model_set(invalid.data).error(), ResourceError::InvalidData);
  Tables outside;
  outside.module("models/a.glb");
  // Only module 0 exists, so index 1 is one past the end.
  outside.chunk({1});
  EXPECT_EQ(sr::sector_model_set(outside.data).error(), ResourceError::InvalidData);
  // Entry 0 is now a valid module, but the chunk claims five entries from an index table that
  // holds one. The range has to be checked before it is read.
  outside.data.spatial.chunks[0].module_index_count = 5;
  outside.data.spatial.chunk_module_indices = {0};
  EXPECT_EQ(sr::sector_model_set(outside.data).error(), ResourceError::InvalidData);
}

}  // namespace

}  // namespace sector_model_set_test
