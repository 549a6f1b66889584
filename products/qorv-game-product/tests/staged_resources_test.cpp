// The per-frame model pass over the golden catalogue's families and a
// scripted session: progressive planning within the copy budget, the
// mapping of staged meshes into resident instances (cross-fade copies,
// morphs, followers), and the publication around them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "qorv_game_product/model_residency/bootstrap.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "support/scripted_residency.h"
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

namespace staged_resources_test {
namespace {

namespace mr = qorv_game_product::model_residency;
namespace zeva = zeva_rivoz_erazivedi;
using qorv_game_product_testing::ScriptedSession;
using qorv_game_product_testing::SessionScript;
using qorv_presentation::MeshInstance;
using qorv_residency::ResidencyState;

constexpr std::string_view kRock = "models/terrain/rock/lod0.glb";
constexpr std::string_view kBarrel = "models/props/barrel/lod0.glb";
constexpr qorv_presentation::PresentationId kLeader = 0x5000000000000010ull;

zeva::RuntimeModelCatalogue golden() {
  std::ifstream in(std::string(QORV_SOURCE_DIR) + "/content/zeva-rivoz-erazivedi/tests/data/golden-catalogue.json");
  std::stringstream text;
  text << in.rdbuf();
  return *zeva::RuntimeModelCatalogue::decode(text.str());
}

MeshInstance mesh(qorv_presentation::PresentationId id, std::string_view model, float z, bool progressive) {
  MeshInstance m;
  m.id = id;
  m.locator = *qorv_presentation::AssetLocator::try_new(model);
  m.position = {0.0f, 0.0f, z};
  m.progressive = progressive ? 1 : 0;
  return m;
}

// A residency whose model map holds every model of the golden catalogue,
// each made resident one frame after it is requested.
struct Pass {
  SessionScript script;
  std::unique_ptr<mr::GameModelResidency> residency;
  qorv_presentation::PresentationStore store =
      qorv_presentation::PresentationStore::new_with_particle_emitters({8192, 1, 1, 1}, 0);
  mr::MeshStagingBuffer staging;
  std::uint64_t frame_number = 1;
  std::vector<MeshInstance> meshes;
  mr::StagedFrame shown;  // the frame's ship and title flag

  explicit Pass(std::uint64_t budget = mr::kStagingMeshes) {
    const auto catalogue = golden();
    auto manifest = std::make_shared<const qorv_residency::ResourceManifest>(*qorv_residency::ResourceManifest::try_new(
        *catalogue.residency_specs(mr::kModelSourceKind, mr::kModelFormatCode, mr::kModelPreparedLimit,
                                   mr::kModelDeviceLimit)));
    std::vector<zeva::RuntimeLodFamily> families{catalogue.families().begin(), catalogue.families().end()};
    auto scene = mr::ProgressiveScene::create(families, *manifest, budget, true);
    EXPECT_TRUE(scene);
    residency = std::make_unique<mr::GameModelResidency>(std::make_unique<ScriptedSession>(script), manifest,
                                                         std::nullopt, std::move(*scene));
    for (const qorv_residency::ResourceId id : manifest->order()) {
      const auto* resource_spec = manifest->resource(id);
      mr::Model model;
      model.resource_id = id.get();
      residency->models().emplace(std::string(resource_spec->source.locator()), model);
      script.set_state(id.get(), ResidencyState::Resident);
    }
  }

  mr::StagedFrame facts(float delta) {
    mr::StagedFrame f = shown;
    qorv_presentation::Camera camera;
    camera.eye = {0.0f, 0.0f, 0.0f};
    camera.target = {0.0f, 0.0f, 1.0f};
    camera.far = 1000000.0f;
    f.camera = camera;
    f.surface_height = 1080;
    f.delta = delta;
    f.frame_number = ++frame_number;
    return f;
  }
  // Publishes `meshes` through the model pass.
  std::expected<bool, std::uint8_t> frame(float delta = 1.0f / 60.0f) {
    auto draft = store.begin(1, 1, 1.0f);
    EXPECT_TRUE(draft);
    for (const auto& m : meshes) EXPECT_TRUE(draft->push_mesh(m));
    return residency->publish_for_admissions(*draft, staging, facts(delta));
  }
  const MeshInstance* published(qorv_presentation::PresentationId id) const {
    for (const auto& m : store.frame().meshes) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }
  // Drives the leader from near (full detail) to far until its plan fades
  // between two visible layers.
  void cross_fade(std::size_t leader = 0) {
    meshes[leader].position[2] = 2.0f;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame());
    meshes[leader].position[2] = 100000.0f;
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(frame(0.01f));
      const auto* plan = residency->scene().planned_for(meshes[leader].id);
      ASSERT_NE(plan, nullptr);
      if (plan->plan.layer_a.visible != 0 && plan->plan.layer_b.visible != 0) return;
    }
    FAIL() << "no cross-fade";
  }
};

TEST(StagedResources, ATwoLayerPlanShowsTheMeshTwiceWithTheMorphOnTheLowerLevel) {
  Pass p;
  p.meshes = {mesh(kLeader, kRock, 2.0f, true)};
  p.cross_fade();
  const auto* plan = p.residency->scene().planned_for(kLeader);
  ASSERT_TRUE(plan->slot);
  const auto& frame = p.store.frame().meshes;
  ASSERT_EQ(frame.size(), 2u);
  const MeshInstance& first = frame[0];
  const MeshInstance& second = frame[1];
  EXPECT_EQ(first.id, kLeader);
  EXPECT_EQ(second.id, mr::kCopyIdBase + 5 * *plan->slot);
  EXPECT_EQ(first.material.lod_class, 10u);
  EXPECT_EQ(second.material.lod_class, 10u);
  EXPECT_TRUE(first.resources.is_resident());
  EXPECT_TRUE(second.resources.is_resident());
  EXPECT_NE(first.resources.resident, second.resources.resident);
  EXPECT_FALSE(first.resources.fallback);
  EXPECT_EQ(first.progressive, 1);
  // The fade: level 0 fades out from the threshold up, level 2 in below it.
  EXPECT_EQ(first.material.dither_mode, 1);
  EXPECT_EQ(second.material.dither_mode, 0);
  EXPECT_EQ(first.material.dither_threshold, second.material.dither_threshold);
  // The lower level morphs toward the higher one by the fade's progress.
  const auto& family = p.residency->scene().families()[plan->family];
  ASSERT_TRUE(family.motion);
  const auto& layers = plan->plan;
  ASSERT_EQ(layers.layer_a.level, 0);
  const std::size_t step = layers.layer_b.level == 1 ? 0 : 1;  // the pairs 0-1 and 0-2
  EXPECT_NE(family.motion->transitions[step].target_stop, 0u);
  EXPECT_EQ(first.morph, family.motion->transitions[step].target_stop);
  EXPECT_EQ(first.morph_weight, second.material.dither_threshold);
  EXPECT_EQ(second.morph, 0u);
}

TEST(StagedResources, FollowersOfACrossFadingLeaderGetOneCopyEach) {
  Pass p;
  MeshInstance first = mesh(0x5000000000000020ull, "models/terrain/rock/carrier0.glb", 2.0f, true);
  first.resources.attachment = qorv_presentation::RenderAttachment{{}, kLeader, 0, {}};
  MeshInstance last = first;
  last.id = 0x5000000000000021ull;
  last.resources.attachment->slot = 3;
  p.meshes = {mesh(kLeader, kRock, 2.0f, true), first, last};
  p.cross_fade();
  const auto slot = *p.residency->scene().planned_for(kLeader)->slot;
  ASSERT_TRUE(p.frame(0.0f));
  const MeshInstance* copy0 = p.published(mr::kCopyIdBase + 5 * slot + 1);
  const MeshInstance* copy3 = p.published(mr::kCopyIdBase + 5 * slot + 4);
  ASSERT_NE(copy0, nullptr);
  ASSERT_NE(copy3, nullptr);
  EXPECT_EQ(copy0->resources.attachment->parent, mr::kCopyIdBase + 5 * slot);
  EXPECT_EQ(copy3->resources.attachment->slot, 3u);
  EXPECT_EQ(p.store.frame().meshes.size(), 6u);

  // Ordinal 3 ends just below the next slot's first copy; an ordinal of 4
  // would take that copy's identity, and a follower link past ordinal 3 is
  // refused when the mesh is staged, so it never reaches the mapping.
  EXPECT_LT(mr::kCopyIdBase + 5 * slot + 4, mr::kCopyIdBase + 5 * (slot + 1));
  auto draft = p.store.begin(1, 1, 1.0f);
  last.resources.attachment->slot = 4;
  EXPECT_FALSE(draft->push_mesh(last));
}

TEST(StagedResources, TheCopyBudgetGoesToCrossFadesOnlyWhileSlotsAreSpare) {
  Pass p;
  p.meshes = {mesh(kLeader, kRock, 2.0f, true)};
  p.cross_fade();
  // Fill the frame: 8,192 staged meshes leave no copy for a second layer.
  for (std::uint64_t i = 1; p.meshes.size() < mr::kStagingMeshes; ++i) {
    p.meshes.push_back(mesh(0x6000000000000000ull + i, "models/props/crate.glb", 1.0f, false));
  }
  ASSERT_TRUE(p.frame(0.01f));
  EXPECT_EQ(p.store.frame().meshes.size(), mr::kStagingMeshes);
  for (const auto& m : p.store.frame().meshes) EXPECT_FALSE(mr::is_copy_id(m.id));
  const auto* leader = p.published(kLeader);
  ASSERT_NE(leader, nullptr);
  EXPECT_EQ(leader->material.dither_mode, qorv_presentation::kNoLodDither);
  EXPECT_EQ(leader->morph, 0u);

  // One more staged mesh than the budget fails the planning.
  p.meshes.push_back(mesh(0x7000000000000000ull, "models/props/crate.glb", 1.0f, false));
  const auto over = p.residency->scene().prepare(*p.residency, p.meshes, p.facts(0.01f), 99);
  EXPECT_FALSE(over);
}

TEST(StagedResources, MeshesWithoutAPlanAreBoundToTheirOwnModels) {
  Pass p;
  const auto copy = mr::kCopyIdBase + 40;
  const struct {
    const char* name;
    MeshInstance staged;
    bool ready_after_two_frames;
    bool leased;
  } cases[] = {
      // A progressive mesh of no family is demanded by its own locator: not
      // ready until its model is resident.
      {"own model", mesh(0x5000000000000001ull, "models/props/barrel.qvmt", 1.0f, true), true, true},
      // A terrain locator the residency does not declare passes unleased and
      // the frame is not ready.
      {"undeclared terrain", mesh(0x5000000000000002ull, "terrain/none.qvbterrain", 1.0f, true), false, false},
      // Anything else passes through without a lease.
      {"plain", mesh(0x5000000000000003ull, "models/props/crate.glb", 1.0f, false), true, false},
  };
  for (const auto& c : cases) {
    p.meshes = {c.staged};
    const auto first = p.frame();
    ASSERT_TRUE(first) << c.name;
    EXPECT_EQ(*first, !c.staged.progressive) << c.name;
    const auto second = p.frame();
    ASSERT_TRUE(second) << c.name;
    EXPECT_EQ(*second, c.ready_after_two_frames) << c.name;
    EXPECT_EQ(p.store.frame().meshes[0].resources.is_resident(), c.leased) << c.name;
  }
  // A staged mesh may not use the copies' identities.
  p.meshes = {mesh(copy, kBarrel, 1.0f, false)};
  EXPECT_FALSE(p.frame());
  // An undeclared model of a progressive mesh fails the frame.
  p.meshes = {mesh(0x5000000000000004ull, "models/props/unknown.glb", 1.0f, true)};
  EXPECT_FALSE(p.frame());
}

TEST(StagedResources, AMeshThatLeavesLosesItsSlot) {
  Pass p;
  const auto a = mesh(0x5000000000000001ull, kBarrel, 2.0f, true);
  const auto b = mesh(0x5000000000000002ull, kBarrel, 2.0f, true);
  p.meshes = {a, b};
  ASSERT_TRUE(p.frame());
  EXPECT_EQ(*p.residency->scene().planned_for(a.id)->slot, 0u);
  EXPECT_EQ(*p.residency->scene().planned_for(b.id)->slot, 1u);
  p.meshes = {b};
  ASSERT_TRUE(p.frame());
  EXPECT_EQ(*p.residency->scene().planned_for(b.id)->slot, 1u);
  p.meshes = {b, a};
  ASSERT_TRUE(p.frame());
  EXPECT_EQ(*p.residency->scene().planned_for(a.id)->slot, 0u);  // new again: the lowest free slot
}

TEST(StagedResources, AFailedLevelWithoutALeaseIsNeverShown) {
  Pass p;
  p.meshes = {mesh(kLeader, kBarrel, 2.0f, true)};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.frame());
  // The coarse level fails; the far mesh keeps showing level 0 alone.
  auto& coarse = p.residency->models().find("models/props/barrel/lod2.glb")->second;
  coarse.optional = true;
  coarse.error = static_cast<std::uint8_t>(qorv_residency::ResourceError::Io);
  p.meshes[0].position[2] = 100000.0f;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(p.frame(0.01f));
    const auto& plan = p.residency->scene().planned_for(kLeader)->plan;
    EXPECT_EQ(plan.layer_b.visible, 0u);
    EXPECT_NE(plan.layer_a.level, 2);
    EXPECT_EQ(p.store.frame().meshes.size(), 1u);
  }
  EXPECT_EQ(p.script.count("request " + std::to_string(coarse.resource_id) + " p128"), 0u);
}

TEST(StagedResources, ARunningCrossFadeKeepsItsCopyBeforeANewOne) {
  // Three copies: one per staged mesh and one spare.
  Pass p(3);
  const auto earlier = mesh(0x5000000000000001ull, kRock, 2.0f, true);  // sorts first
  const auto running = mesh(0x5000000000000002ull, kRock, 2.0f, true);
  p.meshes = {running, earlier};
  p.cross_fade(0);
  // The earlier mesh starts its own cross-fade now; the spare copy stays
  // with the one already running.
  p.meshes[1].position[2] = 100000.0f;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(p.frame(0.01f));
    EXPECT_NE(p.residency->scene().planned_for(running.id)->plan.summary[2], 0) << i;
    EXPECT_EQ(p.residency->scene().planned_for(earlier.id)->plan.summary[2], 0) << i;
    EXPECT_EQ(p.residency->scene().planned_for(earlier.id)->plan.layer_b.visible, 0u) << i;
  }
}

TEST(StagedResources, AShipFamilyPlansOnlyForTheAdmittedShipOnTheTitleScreen) {
  constexpr std::string_view kHull = "models/ships/re-d2/hull-lod0.glb";
  constexpr qorv_presentation::PresentationId kTitleShip = 0xB000000000000001ull;
  const struct {
    const char* name;
    bool title;
    std::string_view artifact;
    bool planned;
  } cases[] = {
      {"the bound ship", true, "re-d2-erozivadev", true},
      {"another ship", true, "other-ship", false},
      {"not on the title screen", false, "re-d2-erozivadev", false},
  };
  for (const auto& c : cases) {
    Pass p;
    std::string digest;
    for (const auto& family : p.residency->scene().families()) {
      if (family.levels[0].as_str() == kHull) digest = family.level0_digest;
    }
    ASSERT_FALSE(digest.empty());
    const mr::ShipRenderResource resources[] = {{"ship/re-d2/hull", digest, "re-d2/hull-lod0.glb"}};
    mr::ShipView ship;
    const std::string_view sha = "04ca8075103556ed74c8660e6b83c73ece841fa6ebeac4d35a4d6b5972ff3e91";
    for (std::size_t i = 0; i < 32; ++i) {
      ship.manifest_sha256[i] = static_cast<std::uint8_t>(std::stoi(std::string(sha.substr(2 * i, 2)), nullptr, 16));
    }
    ship.artifact_id = c.artifact;
    ship.resources = resources;
    p.shown.ship = &ship;
    p.shown.title_preview = c.title;
    p.meshes = {mesh(kTitleShip, kHull, 30.0f, true)};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.frame()) << c.name;
    EXPECT_EQ(p.residency->scene().planned_for(kTitleShip) != nullptr, c.planned) << c.name;
    // Either way the ship is drawn leased: from its family's level or, with
    // the family inactive, from its own model.
    const MeshInstance* shown = p.published(kTitleShip);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->resources.is_resident()) << c.name;
    EXPECT_EQ(shown->material.lod_class, c.planned ? 10u : 0u) << c.name;
    EXPECT_EQ(p.script.count("request " + std::to_string(p.residency->models().find(std::string(kHull))->second.resource_id) + " p128"),
              1u)
        << c.name;
  }
}

TEST(StagedResources, AFailedModelFailsEveryFrameOnlyWhenRequired) {
  for (const bool optional : {false, true}) {
    Pass p;
    auto& model = p.residency->models().find(std::string(kBarrel))->second;
    model.optional = optional;
    p.meshes = {mesh(kLeader, kBarrel, 2.0f, true)};
    ASSERT_TRUE(p.frame());  // requested
    p.script.set_state(model.resource_id, ResidencyState::Failed, qorv_residency::ResourceError::Io);
    const std::string request = "request " + std::to_string(model.resource_id) + " p128";
    for (int i = 0; i < 3; ++i) {
      testing::internal::CaptureStderr();
      const auto frame = p.frame();
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(frame.has_value(), optional) << optional << " " << i;
      EXPECT_EQ(err, optional ? "" : "[model-residency-error] stage=prepare asset=models/props/barrel/lod0.glb error=Io\n");
      EXPECT_EQ(p.script.count(request), 1u);  // never asked again
    }
    if (optional) {
      // The failed level is unavailable: nothing is drawn with it.
      EXPECT_EQ(model.error, static_cast<std::uint8_t>(qorv_residency::ResourceError::Io));
      EXPECT_FALSE(p.store.frame().meshes[0].resources.is_resident());
    }
  }
}

}  // namespace

}  // namespace staged_resources_test
