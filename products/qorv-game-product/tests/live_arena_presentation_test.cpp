// The application's arena presentation over the client's picture, with the
// shipped default arena: activation draws the arena and yields its sky line,
// the camera reaches the picture only when both accept it, the model
// residency the application holds is the one the picture uses, the
// request's world and installed ship reach the world stage, its frontend,
// match interface and tooling flag reach the interface stage, and reset
// leaves an empty picture.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "qorv_game_product/arena_presentation/live_arena_presentation.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_residency/source_memory.h"
#include "qorv_testing/files.h"
#include "support/candidate_models.h"
#include "support/immediate_session.h"
#include "support/null_product_host.h"
#include "support/runtime_arenas.h"
#include "vevo_daza_dove/prepare.h"

namespace live_arena_presentation_test {
namespace {

namespace gp = qorv_game_product;
namespace ao = qorv_game_product::arena_owner;
namespace mr = qorv_game_product::model_residency;

std::unique_ptr<ao::GameArenaCandidate> default_arena() {
  return qorv_game_product_testing::prepared_arena(qorv_game_product_testing::kDefaultArena);
}

gp::Camera overview() {
  gp::Camera camera;
  camera.eye = {100.0f, 80.0f, 40.0f};
  camera.target = {192.0f, 0.0f, 128.0f};
  camera.field_of_view_degrees = 50.0f;
  camera.near_distance = 1.0f;
  camera.far_distance = 10000.0f;
  return camera;
}

std::shared_ptr<qorv_residency::SourceMemoryOwner> source_memory() {
  return qorv_residency::SourceMemoryOwner::create(qorv_residency::Budget::create(std::uint64_t{1} << 30));
}

// A model residency over the arena's model manifest, on a session that
// answers at once, with the arena's sectors bound against that manifest
// (their terrain readers count against `owner`); none when binding fails.
std::unique_ptr<mr::GameModelResidency> bound_residency(ao::GameArenaCandidate& arena,
                                                        const std::shared_ptr<qorv_residency::SourceMemoryOwner>& owner) {
  const auto manifest = qorv_game_product_testing::model_manifest(arena);
  if (!qorv_game_product::arena_sector_residency::bind_sector_models(arena, {manifest, owner->handle()})) return nullptr;
  return std::make_unique<mr::GameModelResidency>(std::make_unique<qorv_game_product_testing::ImmediateSession>(),
                                                  manifest, std::nullopt,
                                                  *mr::ProgressiveScene::create({}, *manifest, 8192, true));
}

TEST(LiveArenaPresentation, ActivationDrawsTheArenaAndGivesItsSkyLine) {
  auto arena = default_arena();
  gp::LiveArenaPresentation view;
  EXPECT_FALSE(view.celestial_environment_line());
  ASSERT_TRUE(view.publish_startup_loading());
  EXPECT_EQ(view.picture().store().frame().meshes.size(), 0u);

  view.arena_staged = true;
  ASSERT_TRUE(view.activate(*arena));
  EXPECT_EQ(view.activated, arena.get());
  EXPECT_FALSE(view.arena_staged);
  EXPECT_EQ(view.picture().active_arena(), arena.get());
  EXPECT_GT(view.picture().store().frame().meshes.size(), 14u);  // sky, modules, routes
  const auto line = view.celestial_environment_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("[celestial-environment] id=", 0), 0u) << *line;

  qorv_game_product_testing::NullProductHost host;
  gp::PublishRequest request;
  request.delta = 0.016f;
  ASSERT_TRUE(view.publish(host, *arena, request));
  // Without a model residency nothing is staged, so the flag stays down.
  EXPECT_FALSE(view.arena_staged);

  view.reset();
  EXPECT_EQ(view.activated, nullptr);
  EXPECT_FALSE(view.picture().active());
  EXPECT_FALSE(view.celestial_environment_line());
}

TEST(LiveArenaPresentation, TheCameraReachesThePictureOnlyWhenValid) {
  gp::LiveArenaPresentation view;
  ASSERT_TRUE(view.set_camera(overview()));
  ASSERT_TRUE(view.picture().camera());
  EXPECT_EQ(view.picture().camera()->eye, overview().eye);
  EXPECT_EQ(view.picture().camera()->vertical_fov_degrees, 50.0f);

  gp::Camera bad = overview();
  bad.target = bad.eye;  // no view direction
  EXPECT_FALSE(view.set_camera(bad));
  gp::Camera far_offset = overview();
  far_offset.last = 2.0f;  // the picture refuses a projection offset beyond 0.95
  EXPECT_FALSE(view.set_camera(far_offset));
  EXPECT_EQ(view.camera, overview());
  EXPECT_EQ(view.picture().camera()->eye, overview().eye);
}

TEST(LiveArenaPresentation, ThePictureUsesTheModelResidencyTheApplicationHolds) {
  auto arena = default_arena();
  gp::LiveArenaPresentation view;
  const auto owner = source_memory();
  auto residency = bound_residency(*arena, owner);
  ASSERT_TRUE(residency);
  mr::GameModelResidency* live = residency.get();
  view.model_residency = std::move(residency);
  ASSERT_TRUE(view.activate(*arena));
  EXPECT_EQ(view.picture().model_residency, live);
  view.model_residency.reset();
  qorv_game_product_testing::NullProductHost host;
  ASSERT_TRUE(view.publish(host, *arena, gp::PublishRequest{}));
  EXPECT_EQ(view.picture().model_residency, nullptr);
}

// The arena's frame names a model for every mesh, and the host draws the
// nodes a mesh's mask asks for: the sky sphere and the baked terrain ask for
// all of theirs, so neither is taken for a model-less effect nor left empty.
TEST(LiveArenaPresentation, EveryMeshOfTheArenaAsksForItsModelsNodes) {
  auto arena = default_arena();
  gp::LiveArenaPresentation view;
  const auto owner = source_memory();
  view.model_residency = bound_residency(*arena, owner);
  ASSERT_TRUE(view.model_residency);
  ASSERT_TRUE(view.activate(*arena));
  const qorv_presentation::MeshInstance* sky = nullptr;
  std::size_t terrain = 0;
  for (const auto& mesh : view.published_frame()->meshes) {
    EXPECT_NE(mesh.resources.render_component_mask, 0u) << std::hex << mesh.id << " " << mesh.locator.as_str();
    if (mesh.id == 0x8000000000000000ull) sky = &mesh;
    if (mesh.locator.as_str().starts_with("terrain/")) {
      ++terrain;
      EXPECT_EQ(mesh.resources.render_component_mask, ~std::uint64_t{0});
      EXPECT_EQ(mesh.material.lod_class, 2u);
    }
  }
  ASSERT_NE(sky, nullptr);
  EXPECT_EQ(sky->locator.as_str(), "models/modules/space-skybox.glb");
  EXPECT_EQ(sky->resources.render_component_mask, ~std::uint64_t{0});
  EXPECT_EQ(terrain, arena->prepared.data.terrain_products.size());
  EXPECT_GT(terrain, 0u);
}

}  // namespace

// The title screen and the arena overview show the whole arena; otherwise
// modules show only near the focus, and without one none does. The host
// presents the picture's published frame (the null presentation has none).
TEST(LiveArenaPresentation, TheTitleScreenAndTheOverviewShowEveryModule) {
  auto arena = default_arena();
  gp::LiveArenaPresentation view;
  ASSERT_TRUE(view.activate(*arena));
  qorv_game_product_testing::NullProductHost host;
  const auto visible_modules = [&view] {
    std::size_t modules = 0;
    std::size_t visible = 0;
    for (const auto& mesh : view.published_frame()->meshes) {
      if ((mesh.id >> 60) != 1) continue;
      ++modules;
      visible += mesh.visible;
    }
    EXPECT_EQ(modules, 14u);
    return visible;
  };
  gp::PublishRequest request;
  request.delta = 0.016f;
  ASSERT_TRUE(view.publish(host, *arena, request));
  EXPECT_EQ(view.published_frame(), &view.picture().store().frame());
  EXPECT_EQ(visible_modules(), 0u);
  request.title_screen = true;
  ASSERT_TRUE(view.publish(host, *arena, request));
  EXPECT_EQ(visible_modules(), 14u);

  // So does the overview away from the title: from its eye, outside the
  // arena's near corner, the far modules lie beyond the focus's reach.
  request.title_screen = false;
  view.configuration.focus = gp::Vec3{54.0f, 84.0f, -22.0f};
  ASSERT_TRUE(view.publish(host, *arena, request));
  EXPECT_LT(visible_modules(), 14u);
  request.arena_overview = true;
  ASSERT_TRUE(view.publish(host, *arena, request));
  EXPECT_EQ(visible_modules(), 14u);
}

TEST(LiveArenaPresentation, TheRequestsWorldAndShipReachTheWorldStage) {
  auto arena = default_arena();
  gp::LiveArenaPresentation view;
  ASSERT_TRUE(view.activate(*arena));
  qorv_game_product_testing::NullProductHost host;
  const auto ship = vevo_daza_dove::prepare(qorv_testing::read_file(
      std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json"));
  ASSERT_TRUE(ship);
  const gp::WorldPresentation world;
  const auto resident_cube = [&view] {
    for (const auto& mesh : view.published_frame()->meshes) {
      if (mesh.id == gp::world::kResidentCubeId) return true;
    }
    return false;
  };
  // The archive keeps the installed ship resident through the world stage,
  // which needs both the world and the ship.
  gp::PublishRequest request;
  request.archive_screen = true;
  request.world = &world;
  ASSERT_TRUE(view.publish(host, *arena, request));
  EXPECT_FALSE(resident_cube());
  request.installed_ship = &*ship;
  ASSERT_TRUE(view.publish(host, *arena, request));
  EXPECT_TRUE(resident_cube());
  request.world = nullptr;
  ASSERT_TRUE(view.publish(host, *arena, request));
  EXPECT_FALSE(resident_cube());
}

namespace {

// A frontend on the title screen whose capture status shows the panel.
gp::GameFrontend preparing_frontend() {
  gp::GameFrontend frontend;
  frontend.state.capture_kind = gp::capture::kPreparing;
  return frontend;
}

bool has_command(const qorv_presentation::PresentationFrame& frame, std::uint64_t key) {
  for (const auto& command : frame.ui.commands()) {
    if (command.geometry.key == key) return true;
  }
  return false;
}

TEST(LiveArenaPresentation, TheRequestsInterfaceReachesTheInterfaceStage) {
  auto arena = default_arena();
  gp::LiveArenaPresentation view;
  ASSERT_TRUE(view.activate(*arena));
  qorv_game_product_testing::NullProductHost host;
  const gp::WorldPresentation world;
  const gp::GameFrontend frontend = preparing_frontend();
  gp::MatchUi ui;
  ui.canvas_size = {1600, 900};
  gp::PublishRequest request;
  request.world = &world;
  request.frontend = &frontend;
  request.match_interface = &ui;

  // The title frontend with the capture panel over it, on the full canvas.
  ASSERT_TRUE(view.publish(host, *arena, request));
  EXPECT_TRUE(has_command(*view.published_frame(), 0xC000000000000001ull));
  EXPECT_EQ(view.published_frame()->viewport_width, 2048u);

  // A tooling view has no match interface: a 1 x 1 canvas.
  request.tooling_view = true;
  ASSERT_TRUE(view.publish(host, *arena, request));
  EXPECT_EQ(view.published_frame()->viewport_width, 1u);
  EXPECT_EQ(view.published_frame()->viewport_height, 1u);
  request.tooling_view = false;

  // The live screen draws on the match interface's canvas, unless the
  // scoreboard is held or a frontend screen is over it (the title, the
  // system menu); a canvas that is not positive keeps the full one.
  gp::GameFrontend live = preparing_frontend();
  request.frontend = &live;
  constexpr std::uint8_t kLive = gp::screen::kLiveMatch;
  const struct {
    std::uint8_t screen;
    std::uint8_t view;
    std::optional<std::uint8_t> phase;
    bool scoreboard;
    std::array<std::int32_t, 2> canvas;
    std::uint32_t width;
    std::uint32_t height;
  } cases[] = {
      {kLive, gp::match_ui::kViewLive, std::nullopt, false, {1600, 900}, 1600, 900},
      {kLive, gp::match_ui::kViewByPhase, gp::match_ui::kPhasePlaying, false, {1600, 900}, 1600, 900},
      {kLive, gp::match_ui::kViewByPhase, gp::match_ui::kPhaseLobby, false, {1600, 900}, 2048, 1152},
      {kLive, gp::match_ui::kViewByPhase, std::nullopt, false, {1600, 900}, 2048, 1152},
      {kLive, gp::match_ui::kViewLive, std::nullopt, true, {1600, 900}, 2048, 1152},
      {kLive, gp::match_ui::kViewResult, std::nullopt, false, {1600, 900}, 2048, 1152},
      {kLive, gp::match_ui::kViewLive, std::nullopt, false, {0, -5}, 2048, 1152},
      {gp::screen::kSystemMenu, gp::match_ui::kViewLive, std::nullopt, false, {1600, 900}, 2048, 1152},
      {gp::screen::kTitle, gp::match_ui::kViewLive, std::nullopt, false, {1600, 900}, 2048, 1152},
  };
  for (const auto& c : cases) {
    live.state.screen = c.screen;
    ui.match_view = c.view;
    ui.scoreboard_requested = c.scoreboard;
    ui.canvas_size = c.canvas;
    ui.lobby_state.reset();
    if (c.phase) {
      ui.lobby_state.emplace();
      ui.lobby_state->phase = *c.phase;
    }
    ASSERT_TRUE(view.publish(host, *arena, request));
    EXPECT_EQ(view.published_frame()->viewport_width, c.width) << int{c.screen} << " " << int{c.view};
    EXPECT_EQ(view.published_frame()->viewport_height, c.height) << int{c.screen} << " " << int{c.view};
  }
}

}  // namespace

}  // namespace live_arena_presentation_test
