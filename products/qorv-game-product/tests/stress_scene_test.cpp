// The progressive stress scene as the application drives it: the live
// presentation with the progressive verification on, the shipped title
// ship and a model residency whose session makes every request resident at
// its first poll. The title frame becomes 512 ships in four bands, settles
// after 180 resident frames in a row (one frame short of residency starts
// the count over) and reports ready once, with the models it is drawn from.
#include <gtest/gtest.h>

#include <set>

#include "qorv_game_product/arena_presentation/live_arena_presentation.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_testing/files.h"
#include "support/immediate_session.h"
#include "support/null_product_host.h"
#include "support/runtime_arenas.h"
#include "vevo_daza_dove/prepare.h"

namespace stress_scene_test {
namespace {

namespace gp = qorv_game_product;
namespace ap = qorv_game_product::arena_presentation;
namespace mr = qorv_game_product::model_residency;

// A model residency that knows `locators` (resource ids from 1), each made
// resident at its first poll.
std::unique_ptr<mr::GameModelResidency> residency_of(const std::vector<std::string>& locators) {
  std::vector<qorv_residency::ResourceSpec> entries;
  for (std::size_t i = 0; i < locators.size(); ++i) {
    entries.push_back(qorv_residency::ResourceSpec{
        .id = *qorv_residency::ResourceId::try_new(static_cast<std::uint32_t>(i + 1)),
        .source = qorv_residency::ResourceSource::try_new(18, locators[i]).value(),
        .digest = veva_varu::sha256::digest(locators[i]),
        .kind = qorv_residency::resource_kind::kGltfModel,
        .format = 1,
        .limits = {.input_bytes = 1024, .prepared_bytes = 4096, .device_bytes = 4096},
        .dependencies = {},
    });
  }
  auto manifest = std::make_shared<const qorv_residency::ResourceManifest>(
      qorv_residency::ResourceManifest::try_new(std::move(entries)).value());
  auto residency = std::make_unique<mr::GameModelResidency>(
      std::make_unique<qorv_game_product_testing::ImmediateSession>(), manifest, std::nullopt,
      *mr::ProgressiveScene::create({}, *manifest, 8192, true));
  for (std::size_t i = 0; i < locators.size(); ++i) {
    mr::Model model;
    model.resource_id = static_cast<std::uint32_t>(i + 1);
    residency->models().emplace(locators[i], model);
  }
  return residency;
}

struct StressRun {
  std::unique_ptr<gp::arena_owner::GameArenaCandidate> arena =
      qorv_game_product_testing::prepared_arena(qorv_game_product_testing::kQuietArena);
  vevo_daza_dove::PreparedShip ship = vevo_daza_dove::prepare(qorv_testing::read_text(
                                                                  std::string(QORV_SOURCE_DIR) +
                                                                  "/assets/models/ship/re-d2-erozivadev/ship.runtime.json"))
                                          .value();
  std::unique_ptr<gp::LiveArenaPresentation> view = std::make_unique<gp::LiveArenaPresentation>();
  qorv_game_product_testing::NullProductHost host;
  gp::PublishRequest request;

  // The verification on, as the application sets it from the launch
  // switch; the title screen with the admitted ship.
  explicit StressRun(bool moving = false) {
    view->progressive.emplace();
    view->progressive->moving = moving;
    view->drawable_height = 720;
    request.title_screen = true;
    request.installed_ship = &ship;
  }
  // The first title frame captures the ship without a residency; the
  // residency then knows the two models the copies are drawn from.
  void start() {
    ASSERT_TRUE(view->activate(*arena));
    ASSERT_TRUE(view->publish(host, *arena, request));
    ASSERT_TRUE(view->picture().stress());
    std::vector<std::string> locators;
    for (const auto& mesh : view->picture().stress()->meshes) locators.emplace_back(mesh.locator.as_str());
    view->model_residency = residency_of(locators);
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      const auto published = view->publish(host, *arena, request);
      ASSERT_TRUE(published) << published.error();
    }
  }
  const ap::LodStressScene& scene() const { return *view->picture().stress(); }
  const qorv_presentation::MeshInstance* mesh(qorv_presentation::PresentationId id) const {
    for (const auto& m : view->picture().store().frame().meshes) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }
};

TEST(StressScene, TheTitleFrameHolds512ShipsInFourBandsBeforeTheFixedCamera) {
  StressRun run;
  run.start();
  const auto& frame = run.view->picture().store().frame();
  ASSERT_EQ(frame.meshes.size(), ap::kStressMeshes);
  std::set<qorv_presentation::PresentationId> ids;
  for (const auto& m : frame.meshes) ids.insert(m.id);
  EXPECT_EQ(*ids.begin(), 0xE004000000000001ull);
  EXPECT_EQ(*ids.rbegin(), 0xE004000000000400ull);
  EXPECT_EQ(ids.size(), ap::kStressMeshes);
  ASSERT_TRUE(frame.camera);
  EXPECT_EQ(frame.camera->eye, (qorv_presentation::Vec3{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(frame.camera->far, 10000.0f);
  ASSERT_EQ(frame.lights.size(), 2u);
  EXPECT_EQ(frame.viewport_width, 1280u);

  // Each ship's hull (its first mesh, captured at the origin) sits at its
  // column and row of its band, as far out as the band.
  const struct {
    std::uint64_t ship;
    qorv_presentation::Vec3 hull;
  } ships[] = {
      {0, {-84.0f, -34.3f, 70.0f}},         // band 70, column 0, row 0
      {200, {28.0f, 24.5f, 350.0f}},        // band 350, column 8, row 4
      {511, {5040.0f, 2058.0f, 4200.0f}},   // band 4200, column 15, row 7
  };
  for (const auto& s : ships) {
    const auto* hull = run.mesh(ap::kStressIdBase + 2 * s.ship + 1);
    ASSERT_NE(hull, nullptr) << s.ship;
    for (std::size_t axis = 0; axis < 3; ++axis) EXPECT_NEAR(hull->position[axis], s.hull[axis], 1e-2f) << s.ship;
    EXPECT_EQ(hull->locator.as_str(), "models/ship/re-d2-erozivadev/ship.glb");
  }
}

TEST(StressScene, ReadyOnThe180thSettledFrameInARowAndOneUnsettledFrameStartsOver) {
  StressRun run;
  run.start();
  // The first frame with the residency asks for the models; from the next
  // on every copy is resident.
  run.frames(1);
  EXPECT_EQ(run.scene().settled_frames, 0u);
  run.frames(100);
  EXPECT_EQ(run.scene().settled_frames, 100u);

  // One frame without a presentation surface is not a settled one.
  run.view->drawable_height = 0;
  run.frames(1);
  EXPECT_EQ(run.scene().settled_frames, 0u);
  run.view->drawable_height = 720;

  run.frames(179);
  EXPECT_EQ(run.scene().settled_frames, 179u);
  EXPECT_FALSE(run.scene().ready);
  EXPECT_FALSE(run.view->progressive->scene_ready);
  run.frames(1);
  EXPECT_TRUE(run.scene().ready);
  for (const auto& m : run.view->picture().store().frame().meshes) {
    EXPECT_TRUE(m.resources.is_resident());
    EXPECT_EQ(m.material.dither_mode, qorv_presentation::kNoLodDither);
  }

  // The verification reports once: the ship and the two models, each drawn
  // 512 times.
  const gp::ProgressiveVerification& v = *run.view->progressive;
  EXPECT_TRUE(v.scene_ready);
  EXPECT_TRUE(v.ready_report_pending);
  ASSERT_TRUE(v.ship_digest);
  EXPECT_EQ(*v.ship_digest, run.ship.manifest_sha256());
  ASSERT_EQ(v.models.size(), 2u);
  for (const auto& model : v.models) EXPECT_EQ(model.instances, 512u) << model.asset_path;
  std::set<std::string> drawn;
  for (const auto& m : run.scene().meshes) drawn.emplace(m.locator.as_str());
  EXPECT_EQ(drawn, (std::set<std::string>{v.models[0].asset_path, v.models[1].asset_path}));
  run.view->progressive->ready_report_pending = false;
  run.frames(5);
  EXPECT_FALSE(run.view->progressive->ready_report_pending);
  EXPECT_EQ(run.scene().moving_frames, 5u);
}

TEST(StressScene, TheMovingCameraFliesOutThroughTheBandsAndBack) {
  StressRun run(true);
  run.start();
  run.frames(181);
  ASSERT_TRUE(run.scene().ready);
  const auto eye_z = [&] { return run.view->picture().store().frame().camera->eye[2]; };
  run.frames(1);  // phase 0
  EXPECT_EQ(eye_z(), 0.0f);
  run.frames(1);
  EXPECT_EQ(eye_z(), 1.5f);
  run.frames(599);  // phase 600: the far end
  EXPECT_EQ(eye_z(), 900.0f);
  run.frames(599);  // phase 1199: one step from home
  EXPECT_EQ(eye_z(), 1.5f);
  run.frames(1);
  EXPECT_EQ(eye_z(), 0.0f);

  // Every frame after ready is a sample, with its camera.
  const gp::ProgressiveVerification& v = *run.view->progressive;
  EXPECT_EQ(v.samples, 1201u);
  EXPECT_EQ(v.samples, run.scene().moving_frames);
  ASSERT_TRUE(v.camera);
  EXPECT_EQ(v.camera->eye[2], 0.0f);
  EXPECT_EQ(v.meshes, ap::kStressMeshes);
  EXPECT_EQ(v.resident, ap::kStressMeshes);
}

TEST(StressScene, OutsideTheTitleTheArenaIsShown) {
  StressRun run;
  run.start();
  run.request.title_screen = false;
  run.frames(1);
  EXPECT_EQ(run.mesh(ap::kStressIdBase + 1), nullptr);
  EXPECT_NE(run.view->picture().store().frame().meshes.size(), ap::kStressMeshes);
  // Without the verification there is no stress scene at all.
  gp::LiveArenaPresentation plain;
  ASSERT_TRUE(plain.activate(*run.arena));
  ASSERT_TRUE(plain.publish(run.host, *run.arena, run.request));
  EXPECT_FALSE(plain.picture().stress());
}

TEST(StressScene, TheMeasurementReachesTheApplicationOnlyWhileOn) {
  StressRun run;
  ASSERT_TRUE(run.view->activate(*run.arena));
  EXPECT_EQ(run.view->presentation_observation(), nullptr);
  run.view->observe_presentation(true);
  run.request.title_screen = false;
  run.frames(2);
  ASSERT_NE(run.view->presentation_observation(), nullptr);
  EXPECT_EQ(run.view->presentation_observation()->frames, 2u);
  run.view->reset();
  EXPECT_EQ(run.view->presentation_observation(), nullptr);
}

}  // namespace
}  // namespace stress_scene_test
