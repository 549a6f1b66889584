// The dynamic world stage of the arena publication, driven through the real
// arena presentation of the shipped default arena with the real ship: no
// world without a world presentation, only the installed ship's resident
// assets on the systems archive, the presented ships in a live frame, and a
// failing world publication ending the frame with its own code.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_game_product/world/world_presentation.h"
#include "vevo_daza_dove/prepare.h"
#include "world/scripted_world.h"

namespace dynamic_world_test {
namespace {

namespace ap = qorv_game_product::arena_presentation;
namespace ao = qorv_game_product::arena_owner;
namespace world = qorv_game_product::world;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The world family of the presentation identities: ships, ordnance,
// effects, debris and the resident assets.
constexpr std::uint64_t kWorldFamily = 0xF;

struct WorldStage : ::testing::Test {
  std::unique_ptr<ao::GameArenaCandidate> arena;
  std::optional<vevo_daza_dove::PreparedShip> ship;
  std::unique_ptr<ap::ArenaPresentation> view = std::make_unique<ap::ArenaPresentation>();
  std::unique_ptr<qorv_game_product::WorldPresentation> presented =
      std::make_unique<qorv_game_product::WorldPresentation>();
  ap::ArenaFrameInputs inputs;

  void SetUp() override {
    auto prepared = ao::prepare_candidate(
        read_file(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json"), std::nullopt);
    ASSERT_TRUE(prepared);
    arena = std::move(*prepared);
    auto prepared_ship = vevo_daza_dove::prepare(
        read_file(std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json"));
    ASSERT_TRUE(prepared_ship);
    ship = std::move(*prepared_ship);
    ASSERT_TRUE(view->activate(*arena));
    // Two ships in play: a live frame has something of its own to show.
    presented->world_frame = world_test::world_of(2);
  }

  void install_ship() {
    inputs.ship_installed = true;
    inputs.installed_ship = &*ship;
  }
  void show_archive() { inputs.frontend = ap::FrontendView{.archive_screen = true}; }

  std::expected<void, std::uint32_t> frame() { return view->publish(*arena, nullptr, inputs, 1.0f / 60.0f); }

  // The published world meshes: identity and visible byte.
  std::map<std::uint64_t, std::uint8_t> world_meshes() const {
    std::map<std::uint64_t, std::uint8_t> out;
    for (const auto& mesh : view->store().frame().meshes) {
      if ((mesh.id >> 60) == kWorldFamily) out.emplace(mesh.id, mesh.visible);
    }
    return out;
  }
};

TEST_F(WorldStage, WithoutAWorldPresentationNoWorldIsPublished) {
  install_ship();
  for (const bool archive : {false, true}) {
    SCOPED_TRACE(archive ? "archive" : "live");
    inputs.frontend.reset();
    if (archive) show_archive();
    ASSERT_TRUE(frame());
    EXPECT_TRUE(world_meshes().empty());
  }
}

TEST_F(WorldStage, TheArchiveKeepsOnlyTheInstalledShipsAssetsResident) {
  inputs.world = presented.get();
  show_archive();

  // Without an installed ship there is nothing to keep resident.
  ASSERT_TRUE(frame());
  EXPECT_TRUE(world_meshes().empty());

  // With one: the cube, the guided rocket and every render resource of the
  // ship, all hidden, and none of the presented ships.
  install_ship();
  ASSERT_TRUE(frame());
  std::map<std::uint64_t, std::uint8_t> expected{{world::kResidentCubeId, 0}, {world::kResidentGuidedRocketId, 0}};
  const auto& resources = ship->manifest().render_resources;
  ASSERT_FALSE(resources.empty());
  for (std::uint64_t i = 0; i < resources.size(); ++i) expected.emplace(world::kResidentShipResourceId + i, 0);
  EXPECT_EQ(world_meshes(), expected);
}

TEST_F(WorldStage, ALiveFrameShowsThePresentedShipsBesideTheResidentAssets) {
  inputs.world = presented.get();
  install_ship();
  ASSERT_TRUE(frame());
  const auto meshes = world_meshes();
  for (const std::uint64_t id : {world::kResidentCubeId, world::kResidentGuidedRocketId, world::kShipHullId,
                                 world::kShipHullId + 1}) {
    EXPECT_TRUE(meshes.contains(id)) << std::hex << id;
  }
  ASSERT_TRUE(meshes.contains(world::kShipHullId));
  EXPECT_EQ(meshes.at(world::kShipHullId), 1);
}

TEST_F(WorldStage, AFailingWorldPublicationEndsTheFrameWithItsCodeAndPublishesNothing) {
  inputs.world = presented.get();
  install_ship();
  ASSERT_TRUE(frame());
  const auto published = view->store().frame().generation;

  // A transient effect without an identity cannot be published.
  world::TransientEffect effect;
  effect.kind = 3;
  effect.duration = 1.0f;
  presented->transient_effects.push_back(effect);
  const auto refused = frame();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), 813u);
  EXPECT_EQ(view->store().frame().generation, published);

  // On the archive the presented world is not published, so it cannot fail.
  show_archive();
  EXPECT_TRUE(frame());
}

}  // namespace

}  // namespace dynamic_world_test
