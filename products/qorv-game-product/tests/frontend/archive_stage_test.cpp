// The archive's 3-D product drawn into a real presentation draft: the
// deployment choreography of a relay product, the fitted shield of the
// relay tower by product state, the catalogue models and their material
// presets, the ship subjects with and without the client's ship, and the
// products the archive cannot draw, over the real ship data, the real
// default arena and small arenas built here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_stage.h"
#include "qorv_arena_data/arena.h"
#include "qorv_game_presentation/relay_shield.h"
#include "qorv_game_product/arena/module_scene.h"
#include "qorv_game_product/frontend/systems_archive.h"
#include "qorv_presentation/presentation_store.h"
#include "support/ship_fixture.h"
#include "vevo_daza_dove/prepare.h"
#include "world/publication_fixture.h"

namespace archive_stage_test {
namespace {

namespace gp = qorv_game_product;
namespace archive = gp::frontend::archive;
namespace qp = qorv_presentation;
using qorv_arena_data::ArenaInfrastructureComponent;
using qorv_arena_data::ArenaInfrastructureProduct;
using qorv_arena_data::ArenaInfrastructureRole;
using qorv_arena_data::ArenaSocketKind;
using qorv_arena_data::PreparedArena;
using publication_test::default_arena;
using publication_test::Draft;
using publication_test::prepared_ship;

// Identity under which the ship subjects' hull mesh is looked up. It is separate from the
// kProductMeshId range used for catalogue models and arena components.
constexpr std::uint64_t kHull = 0xB000000000000001ull;
// The three codes a refused drawing ends with in these tests: a value or product that cannot be
// drawn, an identity already in the draft, and a draft with no room left.
constexpr std::uint32_t kInvalidValue = 1;
constexpr std::uint32_t kDuplicate = 2;
constexpr std::uint32_t kFull = 3;

// Subject indices of the catalogue.
constexpr std::size_t kShipSubject = 0;
constexpr std::size_t kCannonSubject = 1;
constexpr std::size_t kLauncherSubject = 2;
constexpr std::size_t kRocketSubject = 3;
// The index matters beyond choosing the subject: it also enters the material seed. For subject 4
// the base is 97 x 4 + 46100 = 46488, the number that recurs in the tests below.
constexpr std::size_t kDeploymentSubject = 4;
constexpr std::size_t kRelayTowerSubject = 5;
constexpr std::size_t kPowerCoreSubject = 6;
constexpr std::size_t kHangarSubject = 10;
constexpr std::size_t kShortBarrierSubject = 11;
constexpr std::size_t kPlatformSubject = 17;

// Linear search by identity that returns null when the mesh was not drawn, so tests can assert
// absence as well as presence. The pointer is borrowed from the draft's frame, so the draft must
// outlive it.
const qp::MeshInstance* mesh(Draft& draft, std::uint64_t id) {
  for (const auto& m : draft.frame().meshes) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// Looks a product part up by its offset from kProductMeshId: the component's own index for arena
// products, the place in the model list for catalogue models. It throws because gtest's ASSERT
// macros need a function returning void, and a null reference is not an option.
const qp::MeshInstance& product_mesh(Draft& draft, std::uint64_t index) {
  const auto* m = mesh(draft, archive::kProductMeshId + index);
  if (m == nullptr) throw std::runtime_error("no product mesh " + std::to_string(index));
  return *m;
}

// Sets the presented and the target deployment to the same value, so the archive is at rest at
// that point rather than on its way to another. Nothing is clamped here, which lets tests pass
// values above 1000.
gp::SystemsArchive showing(std::size_t subject, float permille = 1000.0f, std::size_t state = 0) {
  gp::SystemsArchive a;
  a.subject = subject;
  a.state = state;
  a.presentation_permille = permille;
  a.target_permille = permille;
  return a;
}

// Unwraps the fixture's draft and forwards the rest. Both the arena and the ship may be null; the
// outcome is empty on success or one of the codes above.
std::expected<void, std::uint32_t> publish(Draft& draft, const gp::SystemsArchive& a, const PreparedArena* arena,
                                           const vevo_daza_dove::PreparedShip* ship = nullptr) {
  return archive::publish_archive_product(*draft, a, arena, ship);
}

// Vertical travel of one test component, in millimetres, with the part of the deployment during
// which it moves. The defaults describe a part that stays at height 0 with a window over the whole
// deployment.
struct Motion {
  std::int32_t start_y = 0;
  std::int32_t final_y = 0;
  std::int32_t from = 0;  // motion window, permille
  std::int32_t to = 1000;
};

// Builds a component that moves only vertically: start and final x are both 500 mm, so any
// sideways difference between parts in a test comes from the parent chain. The scale of 2000
// permille is drawn as 2.0.
ArenaInfrastructureComponent component(std::uint32_t index, ArenaInfrastructureRole role, Motion motion,
                                       std::optional<std::uint32_t> parent = std::nullopt,
                                       std::int32_t visible_from = 0) {
  ArenaInfrastructureComponent c;
  c.parent_index = parent;
  c.index = index;
  c.id = "part-" + std::to_string(index);
  c.model = "models/infrastructure/test/part-" + std::to_string(index) + ".glb";
  c.role = role;
  c.scale_permille = 2000;
  c.start_y_millimeters = motion.start_y;
  c.final_y_millimeters = motion.final_y;
  c.start_x_millimeters = 500;
  c.final_x_millimeters = 500;
  c.motion_start_permille = motion.from;
  c.motion_end_permille = motion.to;
  c.visible_start_permille = visible_from;
  return c;
}

// An arena whose only infrastructure product is `product`.
PreparedArena arena_with(ArenaInfrastructureProduct product) {
  // Works on a copy of the default arena, so its modules and other data stay in place and only the
  // infrastructure products differ.
  PreparedArena arena = default_arena();
  arena.data.infrastructure_products.clear();
  arena.data.infrastructure_products.push_back(std::move(product));
  return arena;
}

// A relay lifted 2 m: a collar rising 6 m over [0, 300], a frame on the
// collar rising 21.9 m over [100, 700] and shown from 100, an energy part
// whose window is empty, and a lift on the frame rising 3 m over [200, 600]
// and shown from 600.
ArenaInfrastructureProduct relay_product() {
  ArenaInfrastructureProduct p;
  p.socket_kind = ArenaSocketKind::Relay;
  // Raises every part once, at the root; it must not be added again for each parent. A lift two
  // levels down still gains 2 m, not 6 m.
  p.root_y_millimeters = 2000;
  p.components = {
      component(0, ArenaInfrastructureRole::BayCollar, {-6000, 0, 0, 300}),
      component(1, ArenaInfrastructureRole::TowerFrame, {-12000, 9900, 100, 700}, 0, 100),
      component(2, ArenaInfrastructureRole::TowerEnergy, {1000, 7000, 500, 500}, 0, 0),
      component(3, ArenaInfrastructureRole::Lift, {0, 3000, 200, 600}, 1, 600),
  };
  // Turns the frame, which is the lift's parent. The lift's expected x of 1.5 m shows that a
  // parent's turn does not swing its child's offset round.
  p.components[1].yaw_quarter_turns = 1;
  return p;
}

// ---- The deployment choreography -------------------------------------------

TEST(ArchiveAssembly, ComponentsFollowTheirWindowsOnTheirParents) {
  const PreparedArena arena = arena_with(relay_product());
  struct Case {
    // Deployment progress handed to the archive, in thousandths.
    float permille;
    float collar, frame, energy, lift;  // metres, before the 2 m root lift
  };
  // At 400 the collar has finished at 0. The frame is halfway through [100, 700]: -12 + 21.9 / 2 =
  // -1.05. The lift is halfway through [200, 600]: 1.5 on top of the frame gives 0.45. At 0 the
  // energy part already stands at its final 7 m, but on a collar at -6 m, hence 1.
  const Case cases[] = {
      // Everything at its start; the empty window is already at its final.
      {0.0f, -6.0f, -18.0f, 1.0f, -18.0f},
      // The frame's midpoint: exactly halfway, on a collar at rest.
      {400.0f, 0.0f, -1.05f, 7.0f, 0.45f},
      {1000.0f, 0.0f, 9.9f, 7.0f, 12.9f},
      // Beyond the range the positions stay final.
      {1500.0f, 0.0f, 9.9f, 7.0f, 12.9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permille);
    Draft draft;
    ASSERT_TRUE(publish(draft, showing(kDeploymentSubject, c.permille), &arena));
    const float expected[] = {c.collar, c.frame, c.energy, c.lift};
    for (std::uint64_t i = 0; i < 4; ++i) {
      const auto& m = product_mesh(draft, i);
      EXPECT_FLOAT_EQ(m.position[1], expected[i] + 2.0f) << "component " << i;
      // Each level of the chain adds its own 0.5 m: the collar is at 0.5, the frame and the energy
      // part on it at 1.0, and the lift on the frame at 1.5. A parent's scale of 2 does not
      // stretch these offsets.
      EXPECT_FLOAT_EQ(m.position[0], i == 0 ? 0.5f : 0.5f * (i == 3 ? 3.0f : 2.0f)) << "component " << i;
      // The scale is the component's own; were it multiplied down the chain, the frame would show
      // 4 and the lift 8.
      EXPECT_EQ(m.scale, (qp::Vec3{2.0f, 2.0f, 2.0f}));
    }
  }
  // The deployment draws no shield and stands on no stage.
  Draft draft;
  ASSERT_TRUE(publish(draft, showing(kDeploymentSubject), &arena));
  EXPECT_EQ(draft.frame().meshes.size(), 4u);
}

// Checks that the material class comes from the component's role while the seed comes from its
// index: the collar and the lift share class 4, the two tower parts class 3, yet the four seeds
// differ.
TEST(ArchiveAssembly, TurnsAndMaterialsFollowTheRoles) {
  const PreparedArena arena = arena_with(relay_product());
  Draft draft;
  ASSERT_TRUE(publish(draft, showing(kDeploymentSubject), &arena));
  const auto& frame = product_mesh(draft, 1);
  // A quarter turn about y is 90 degrees, and a quaternion holds half the angle, so w and y are
  // the cosine and sine of 45 degrees.
  EXPECT_FLOAT_EQ(frame.rotation.w, std::cos(std::numbers::pi_v<float> / 4.0f));
  EXPECT_FLOAT_EQ(frame.rotation.y, std::sin(std::numbers::pi_v<float> / 4.0f));
  EXPECT_EQ(frame.locator.as_str(), "models/infrastructure/test/part-1.glb");
  // Seeds 13 x index + (97 x 4 + 46100) mod 65536.
  const std::uint32_t classes[] = {4, 3, 3, 4};
  for (std::uint64_t i = 0; i < 4; ++i) {
    const auto& m = product_mesh(draft, i);
    EXPECT_EQ(m.material.lod_class, classes[i]) << i;
    // The treatment is optional, so its presence is asserted before the seed is read through it.
    ASSERT_TRUE(m.material.surface_treatment);
    EXPECT_EQ(m.material.surface_treatment->strength, static_cast<float>(13 * i + 46488)) << i;
    EXPECT_EQ(m.material.debug_colour, (std::array{0.05f, 0.76f, 0.96f, 1.0f})) << i;
  }

  ArenaInfrastructureProduct with_well = relay_product();
  // The well is the fifth entry but carries index 9, and it is looked up as 9 below. Mesh identity
  // and seed therefore follow the component's index, not its place in the list.
  with_well.components.push_back(component(9, ArenaInfrastructureRole::BayWell, {0, 0}));
  const PreparedArena well_arena = arena_with(with_well);
  Draft well_draft;
  ASSERT_TRUE(publish(well_draft, showing(kDeploymentSubject), &well_arena));
  const auto& well = product_mesh(well_draft, 9);
  EXPECT_EQ(well.material.lod_class, 9u);
  EXPECT_EQ(well.material.procedural_material, (std::array{0.72f, 0.0f, 0.0f, 1.35f}));
  EXPECT_EQ(well.material.debug_colour, (std::array{0.008f, 0.012f, 0.018f, 1.0f}));
  // The well has its own class, colour and procedural values but keeps the common seed rule: 13 x
  // 9 + 46488 = 46605.
  EXPECT_EQ(well.material.surface_treatment->strength, static_cast<float>(13 * 9 + 46488));
}

// The comparison is strict: at exactly 100 the frame is still hidden and at 100.5 it shows. A
// hidden part is still pushed with its visible flag at 0, since product_mesh would throw if the
// mesh were left out.
TEST(ArchiveAssembly, LiftAndTowerPartsShowOnceTheUnclampedProgressPassesThem) {
  const PreparedArena arena = arena_with(relay_product());
  struct Case {
    float permille;
    std::uint8_t frame, lift;
  };
  // The collar shows always; the energy part once the progress passes 0,
  // the frame past 100 and the lift past 600.
  const Case cases[] = {{0.0f, 0, 0}, {100.0f, 0, 0}, {100.5f, 1, 0}, {600.0f, 1, 0}, {601.0f, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permille);
    Draft draft;
    ASSERT_TRUE(publish(draft, showing(kDeploymentSubject, c.permille), &arena));
    EXPECT_EQ(product_mesh(draft, 0).visible, 1);
    EXPECT_EQ(product_mesh(draft, 1).visible, c.frame);
    // The energy part is shown from 0, and progress has to exceed that, so it is hidden at exactly
    // 0. The collar, with the same setting, is visible there because its role is not subject to
    // the rule.
    EXPECT_EQ(product_mesh(draft, 2).visible, c.permille > 0.0f ? 1 : 0);
    EXPECT_EQ(product_mesh(draft, 3).visible, c.lift);
  }
  // A part shown from 1000 appears only past a full deployment.
  ArenaInfrastructureProduct late = relay_product();
  late.components[3].visible_start_permille = 1000;
  const PreparedArena late_arena = arena_with(late);
  Draft full, beyond;
  // The two drafts differ by half a thousandth around the threshold. Positions stop at 1000, but
  // visibility is tested against the raw progress, which is why 1000.5 still makes a difference.
  ASSERT_TRUE(publish(full, showing(kDeploymentSubject, 1000.0f), &late_arena));
  ASSERT_TRUE(publish(beyond, showing(kDeploymentSubject, 1000.5f), &late_arena));
  EXPECT_EQ(product_mesh(full, 3).visible, 0);
  EXPECT_EQ(product_mesh(beyond, 3).visible, 1);
}

TEST(ArchiveAssembly, OversizedProductsAndIndicesAreRefused) {
  ArenaInfrastructureProduct crowded;
  // The modulo keeps each index within 0 to 63, so the count is the only limit exceeded. The 65th
  // part repeats index 0; the expected code is the invalid value and not the duplicate, so the
  // product is refused for its size.
  for (std::uint32_t i = 0; i < 65; ++i) crowded.components.push_back(component(i % 64, ArenaInfrastructureRole::Lift, {}));
  ArenaInfrastructureProduct full_house;
  // The largest product accepted: 64 parts with indices 0 to 63. Its 64 meshes also show that the
  // product itself was drawn, as the catalogue fallback for this subject has only six models.
  for (std::uint32_t i = 0; i < 64; ++i) full_house.components.push_back(component(i, ArenaInfrastructureRole::Lift, {}));
  ArenaInfrastructureProduct far_index = relay_product();
  // One past the highest index accepted, in a product of only four parts, so the index is refused
  // on its own account.
  far_index.components[2].index = 64;
  ArenaInfrastructureProduct bad_model = relay_product();
  bad_model.components[2].model = std::string(300, 'm');

  struct Case {
    const char* name;
    const ArenaInfrastructureProduct* product;
    std::optional<std::uint32_t> error;
  };
  const Case cases[] = {{"65 components", &crowded, kInvalidValue},
                        {"64 components", &full_house, std::nullopt},
                        {"index 64", &far_index, kInvalidValue},
                        {"refused model", &bad_model, kInvalidValue}};
  // Each product is copied into a fresh arena and draft, so a refusal in one case cannot leave
  // meshes behind for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PreparedArena arena = arena_with(*c.product);
    Draft draft;
    const auto drawn = publish(draft, showing(kDeploymentSubject), &arena);
    if (c.error) {
      ASSERT_FALSE(drawn);
      EXPECT_EQ(drawn.error(), *c.error);
    } else {
      ASSERT_TRUE(drawn);
      EXPECT_EQ(draft.frame().meshes.size(), 64u);
    }
  }
}

// ---- The relay tower and its shield ------------------------------------------

TEST(ArchiveRelayTower, ShieldFollowsTheProductState) {
  // The default arena's relay product: its tower parts on a stage, the bay
  // parts left out.
  const PreparedArena arena = default_arena();
  // Takes the first relay product. The pointer reaches into the arena above, which must therefore
  // stay alive and unchanged through the test.
  const ArenaInfrastructureProduct* relay = nullptr;
  for (const auto& p : arena.data.infrastructure_products) {
    if (p.socket_kind == ArenaSocketKind::Relay) {
      relay = &p;
      break;
    }
  }
  ASSERT_NE(relay, nullptr);
  // The expected sphere comes from the presentation library's own fit over the same components, so
  // the test checks that the archive uses that fit and does not pin the radius as a number.
  const auto sphere = qorv_game_presentation::relay_shield::fitted_relay_shield(relay->components);
  ASSERT_TRUE(sphere);

  struct Case {
    std::size_t state;
    std::optional<float> opacity;  // none: no shield
    float depleted;                // the second effect value
  };
  // State 0 draws a full shield, state 1 a fainter one with the depleted flag set, and state 2
  // none.
  const Case cases[] = {{0, 1.0f, 0.0f}, {1, 0.62f, 1.0f}, {2, std::nullopt, 0.0f}};
  const auto& states = archive::subject(kRelayTowerSubject).states;
  constexpr float kTime = 2.5f;
  for (const Case& c : cases) {
    SCOPED_TRACE(states[c.state].name);
    Draft draft;
    gp::SystemsArchive shown = showing(kRelayTowerSubject, 1000.0f, c.state);
    shown.time = kTime;
    ASSERT_TRUE(publish(draft, shown, &arena));
    for (const auto& component : relay->components) {
      // Relies on the order of the role enumerators: TowerFrame and whatever is declared after it
      // count as tower parts. Reordering the enumeration changes what this line expects.
      const bool tower = component.role >= ArenaInfrastructureRole::TowerFrame;
      EXPECT_EQ(mesh(draft, archive::kProductMeshId + component.index) != nullptr, tower) << component.id;
    }
    ASSERT_NE(mesh(draft, archive::kStageId), nullptr);
    // Every other archive mesh keeps the default effect values.
    for (const auto& m : draft.frame().meshes) {
      // The shield is skipped because its velocity and opacity fields carry effect values; on the
      // remaining meshes those fields must stay neutral.
      if (m.id == archive::kRelayShieldId) continue;
      EXPECT_EQ(m.velocity, (qp::Vec3{0.0f, 0.0f, 0.0f})) << m.id;
      EXPECT_EQ(m.colour, 0xFFFFFFFFu) << m.id;
      EXPECT_EQ(m.opacity, 1.0f) << m.id;
    }
    const auto* shield = mesh(draft, archive::kRelayShieldId);
    if (!c.opacity) {
      EXPECT_EQ(shield, nullptr);
      continue;
    }
    ASSERT_NE(shield, nullptr);
    EXPECT_EQ(shield->opacity, *c.opacity);
    // The effect values the shield shader reads: radius, depleted flag and
    // the shimmer phase; the packed colour stays opaque white (-1).
    EXPECT_EQ(shield->velocity, (qp::Vec3{sphere->radius, c.depleted, kTime * 1.7f}));
    EXPECT_EQ(static_cast<std::int32_t>(shield->colour), -1);
    EXPECT_EQ(shield->locator.as_str(), "models/cube.glb");
    // The sphere is fitted in the product's own space, so the root lift, converted from
    // millimetres to metres, is added to its height. Without it the shield would sit below a
    // raised tower.
    EXPECT_EQ(shield->position, (qp::Vec3{sphere->centre[0], sphere->centre[1] + relay->root_y_millimeters / 1000.0f,
                                          sphere->centre[2]}));
    EXPECT_EQ(shield->material.lod_class, 8u);
    ASSERT_TRUE(shield->material.effect_block_1);
    EXPECT_EQ(shield->material.effect_block_1->kind, 5);
    // The last two values are the sphere's diameter, twice the fitted radius, whereas the velocity
    // field above carries the radius itself.
    EXPECT_EQ(shield->material.effect_block_1->values,
              (std::array{0.08f, 0.68f, 1.0f, 2.8f, 2.0f * sphere->radius, 2.0f * sphere->radius}));
  }
}

// A collar alone gives the fit nothing to enclose. The same product is refused in state 0, which
// needs a shield, and accepted in state 2, which does not, so the fit must not run before the
// state is considered.
TEST(ArchiveRelayTower, ProductWithoutTowerPartsFitsNoShield) {
  ArenaInfrastructureProduct bay_only;
  bay_only.components = {component(0, ArenaInfrastructureRole::BayCollar, {})};
  const PreparedArena arena = arena_with(bay_only);
  Draft shielded, frontier;
  const auto drawn = publish(shielded, showing(kRelayTowerSubject, 1000.0f, 0), &arena);
  ASSERT_FALSE(drawn);
  EXPECT_EQ(drawn.error(), kInvalidValue);
  // Without a shield to draw nothing needs fitting.
  EXPECT_TRUE(publish(frontier, showing(kRelayTowerSubject, 1000.0f, 2), &arena));
}

// ---- Catalogue models and material presets -------------------------------------

TEST(ArchiveModels, DeploymentWithoutRelayProductDrawsTheCatalogueModels) {
  PreparedArena arena = default_arena();
  arena.data.infrastructure_products.clear();
  // Runs once with an arena that holds no products and once with no arena, and expects the same
  // drawing. The casts give both entries one pointer type, which the braced list needs for
  // deduction.
  for (const PreparedArena* a : {static_cast<const PreparedArena*>(&arena), static_cast<const PreparedArena*>(nullptr)}) {
    Draft draft;
    ASSERT_TRUE(publish(draft, showing(kDeploymentSubject), a));
    const auto& models = archive::subject(kDeploymentSubject).models;
    ASSERT_EQ(models.size(), 6u);
    ASSERT_EQ(draft.frame().meshes.size(), 6u);
    for (std::uint64_t i = 0; i < 6; ++i) {
      const auto& m = product_mesh(draft, i);
      EXPECT_EQ(m.locator.as_str(), models[i].asset);
      EXPECT_EQ(m.position, models[i].position);
      EXPECT_EQ(m.scale, models[i].scale);
      EXPECT_EQ(m.material.surface_treatment->strength, static_cast<float>(13 * i + 46488));
      // Only the first model, the bay well, takes class 9; the other five get 3. Catalogue models
      // have no component role to choose a class by.
      EXPECT_EQ(m.material.lod_class, i == 0 ? 9u : 3u) << models[i].asset;
    }
    EXPECT_EQ(product_mesh(draft, 0).locator.as_str(), "models/modules/relay-deployment-bay-well.glb");
    // A negative x scale mirrors the model, so the sign must survive from the catalogue to the
    // mesh.
    EXPECT_EQ(product_mesh(draft, 3).scale, (qp::Vec3{-1.0f, 1.0f, 1.0f}));
  }
}

// Calls the material function directly, with no draft. Most rows pin the class alone; a finish
// value marks the rows that must take the default preset, and those are also checked for its
// terrain values. In the last row a path that merely ends in bay-well.glb does not earn the well's
// class 9.
TEST(ArchiveModels, MaterialPresetsBySubject) {
  struct Case {
    std::string_view id;
    std::uint64_t subject;
    std::uint64_t index;
    std::string_view asset;
    std::uint32_t lod_class;
    std::optional<float> finish;  // the default preset's last terrain value
  };
  const Case cases[] = {
      {"re-d2-erozivadev", 0, 0, "ship.glb", 5, std::nullopt},
      {"guided-rocket-v1", 3, 0, "models/ordnance/guided-rocket-v1.glb", 6, std::nullopt},
      {"platform-4x4", 17, 0, "models/modules/platform-4x4.glb", 2, std::nullopt},
      {"power-junction", 9, 0, "models/modules/power-junction.glb", 3, std::nullopt},
      {"relay-tower", 5, 0, "models/modules/relay-deployment-bay-well.glb", 9, std::nullopt},
      {"ridge-tall", 19, 0, "models/modules/industrial-ridge-tall-2x2.glb", 3, 2.0f},
      {"hab-l2-flat", 15, 0, "models/modules/hab-block-2x2-l2-flat.glb", 3, 1.0f},
      // Ids compare exactly: a near miss takes the default preset.
      {"Ridge-tall", 19, 0, "models/modules/industrial-ridge-tall-2x2.glb", 3, 1.0f},
      {"fab-barrier-short", 11, 0, "models/modules/bay-well.glb", 3, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto material = archive::archive_material(c.id, c.subject, c.index, c.asset);
    ASSERT_TRUE(material);
    EXPECT_EQ(material->lod_class, c.lod_class);
    EXPECT_EQ(material->dither_mode, qp::kNoLodDither);
    EXPECT_FALSE(material->effect_block_1);
    if (c.finish) {
      ASSERT_TRUE(material->procedural_terrain);
      EXPECT_EQ((*material->procedural_terrain)[3], *c.finish);
      EXPECT_FALSE(material->procedural_material);
    }
  }
  const auto hull = archive::archive_material("plasma-cannon-left", 1, 0, "attachments/plasma-cannon.glb");
  EXPECT_EQ(hull->debug_colour, (std::array{0.08f, 0.9f, 0.58f, 1.0f}));
  EXPECT_FALSE(hull->surface_treatment);
  // The asset path here is made up, yet the deck material is still chosen, so this preset does not
  // depend on the model's file name.
  const auto deck = archive::archive_material("fractured-platform", 18, 0, "models/modules/x.glb");
  EXPECT_EQ(deck->procedural_material, (std::array{0.58f, 1.65f, 0.26f, 1.0f}));
  EXPECT_EQ(deck->surface_treatment->mode_selector, 1.0f);
}

// Only the subject's share wraps at 65536: for subject 1000, 97000 + 46100 = 143100 becomes 12028.
// The index share is added afterwards unwrapped and needs 64-bit arithmetic at the largest index,
// 0xFFFFFFFF; the next index up is refused.
TEST(ArchiveModels, SeedsAndIndexBound) {
  struct Case {
    std::uint64_t subject;
    std::uint64_t index;
    float seed;
  };
  // 13 x index + ((97 x subject + 46100) mod 65536).
  const Case cases[] = {{0, 0, 46100.0f},
                        {19, 2, 13.0f * 2 + 47943.0f},
                        {1000, 0, 12028.0f},
                        {4, 0xFFFFFFFFull, static_cast<float>(13ull * 0xFFFFFFFFull + 46488ull)}};
  for (const Case& c : cases) {
    const auto material = archive::archive_material("boundary", c.subject, c.index, "models/modules/boundary-1x4.glb");
    ASSERT_TRUE(material);
    EXPECT_EQ(material->surface_treatment->strength, c.seed) << c.subject << " " << c.index;
  }
  const auto refused = archive::archive_material("boundary", 14, 0x100000000ull, "models/modules/boundary-1x4.glb");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kInvalidValue);
}

TEST(ArchiveModels, StageUnderStagedSubjectsOnly) {
  const PreparedArena arena = default_arena();
  struct Case {
    std::size_t subject;
    bool stage;
  };
  // The power core tower falls back to its catalogue model: the default
  // arena holds no power core product.
  const Case cases[] = {{kShortBarrierSubject, true}, {kPlatformSubject, false}, {kPowerCoreSubject, true},
                        {kRocketSubject, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    Draft draft;
    ASSERT_TRUE(publish(draft, showing(c.subject), &arena));
    EXPECT_EQ(product_mesh(draft, 0).locator.as_str(), archive::subject(c.subject).models[0].asset);
    const auto* stage = mesh(draft, archive::kStageId);
    // Compares presence with what the case expects and ends the test on a mismatch, so the reads
    // below cannot go through a null pointer.
    ASSERT_EQ(stage != nullptr, c.stage);
    if (!stage) continue;
    EXPECT_EQ(stage->locator.as_str(), "models/modules/platform-4x4.glb");
    EXPECT_EQ(stage->scale, (qp::Vec3{1.08f, 1.0f, 1.08f}));
    EXPECT_EQ(stage->material.lod_class, 2u);
    EXPECT_EQ(stage->material.surface_treatment->strength, 46031.0f);
    EXPECT_EQ(stage->material.surface_treatment->parameter, 2.0f);
  }
}

TEST(ArchiveModels, HangarComplexWearsItsArenaModuleMaterial) {
  const PreparedArena arena = default_arena();
  const std::string_view path = archive::subject(kHangarSubject).models[0].asset;
  // The archive's hangar is matched to the arena by model path; the first module with that path
  // supplies the expected material.
  const qorv_arena_data::ArenaModule* module = nullptr;
  for (const auto& m : arena.data.modules) {
    if (m.model == path) {
      module = &m;
      break;
    }
  }
  ASSERT_NE(module, nullptr);
  Draft in_arena, bare;
  ASSERT_TRUE(publish(in_arena, showing(kHangarSubject), &arena));
  EXPECT_EQ(product_mesh(in_arena, 0).material.surface_treatment->strength,
            gp::arena_presentation::module_scene::module_material(*module, false).surface_treatment->strength);
  EXPECT_EQ(product_mesh(in_arena, 0).material.procedural_material,
            gp::arena_presentation::module_scene::module_material(*module, false).procedural_material);
  // Without that module the default preset.
  ASSERT_TRUE(publish(bare, showing(kHangarSubject), nullptr));
  // For subject 10 the default seed is 970 + 46100 = 47070, below 65536, so nothing wraps; model
  // index 0 adds nothing.
  EXPECT_EQ(product_mesh(bare, 0).material.surface_treatment->strength, 13.0f * 0 + (97 * 10 + 46100) % 65536);
  EXPECT_EQ(product_mesh(bare, 0).material.procedural_terrain, (std::array{0.0f, 1.0f, 0.35f, 1.0f}));
}

// ---- The fleet subjects ---------------------------------------------------------

// The shipped ship data with one field changed (its identity renewed).
vevo_daza_dove::PreparedShip altered_ship(std::string_view path, std::string_view text) {
  // Changes one text field of the golden manifest and prepares it again, so the result has passed
  // the same preparation as real ship data. A change that preparation refuses throws, and the test
  // fails with the reason.
  auto ship = ship_fixture::Manifest::golden().set_text(path, text).prepare();
  if (!ship) throw std::runtime_error("the altered ship did not prepare: " + vevo_daza_dove::debug_string(ship.error()));
  return std::move(*ship);
}

TEST(ArchiveFleet, ShipSubjectsDrawTheClientsShip) {
  const auto& ship = prepared_ship();
  // The ship and launcher subjects both draw the whole ship at the origin, with no arena needed.
  // The cannon subject below draws a single enlarged mesh instead.
  for (const std::size_t subject : {kShipSubject, kLauncherSubject}) {
    SCOPED_TRACE(subject);
    Draft draft;
    ASSERT_TRUE(publish(draft, showing(subject), nullptr, &ship));
    const auto* hull = mesh(draft, kHull);
    ASSERT_NE(hull, nullptr);
    EXPECT_EQ(hull->visible, 1);
    EXPECT_EQ(hull->position, (qp::Vec3{0.0f, 0.0f, 0.0f}));
  }
  Draft draft;
  ASSERT_TRUE(publish(draft, showing(kCannonSubject), nullptr, &ship));
  ASSERT_EQ(draft.frame().meshes.size(), 1u);
  const auto& cannon = product_mesh(draft, 0);
  const auto resource = archive::cannon_resource(ship);
  ASSERT_TRUE(resource);
  // The resource's path is relative to the ship, so the locator is the ship's model folder
  // followed by that path. The length limit in the next test applies to the two together.
  EXPECT_EQ(cannon.locator.as_str(), "models/ship/re-d2-erozivadev/" + resource->path);
  EXPECT_EQ(cannon.scale, (qp::Vec3{3.0f, 3.0f, 3.0f}));
  EXPECT_EQ(cannon.position, (qp::Vec3{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(cannon.material.lod_class, 5u);
  EXPECT_EQ(cannon.material.debug_colour, (std::array{0.08f, 0.9f, 0.58f, 1.0f}));
}

// A fleet product the archive cannot draw leaves the middle of the screen
// empty and the drawing going, so that the panel still draws. (Ship data of
// another ship id is refused at admission, so only the others are built.)
TEST(ArchiveFleet, ProductsItCannotDrawAreLeftOut) {
  // Renames the first joint, leaving the ship valid but without the joint the cannon subject looks
  // for.
  const auto no_joint = altered_ship("joints/0/id", "cannon-yaw");
  // "attachments/" and ".glb" around the name: 212 and 211 bytes.
  const auto long_path = altered_ship("renderResources/1/path", "attachments/" + std::string(196, 'p') + ".glb");
  // The folder prefix is 29 bytes, so this path makes a locator of 240 bytes, which is drawn; the
  // path one byte longer makes 241 and is left out.
  const auto fitting_path = altered_ship("renderResources/1/path", "attachments/" + std::string(195, 'p') + ".glb");
  struct Case {
    const char* name;
    std::size_t subject;
    const vevo_daza_dove::PreparedShip* ship;
    std::size_t meshes;
  };
  const Case cases[] = {
      {"no ship, ship", kShipSubject, nullptr, 0},
      {"no ship, cannon", kCannonSubject, nullptr, 0},
      {"no ship, launcher", kLauncherSubject, nullptr, 0},
      {"no cannon joint", kCannonSubject, &no_joint, 0},
      {"path of 212 bytes", kCannonSubject, &long_path, 0},
      {"path of 211 bytes", kCannonSubject, &fitting_path, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Draft draft;
    // Success is expected even where no mesh is drawn. Contrast the relay products above, where a
    // product that cannot be drawn is returned as an error.
    EXPECT_TRUE(publish(draft, showing(c.subject), nullptr, c.ship));
    EXPECT_EQ(draft.frame().meshes.size(), c.meshes);
  }
}

// Separates two outcomes: a fleet product that cannot be built is skipped quietly, but a refusal
// by the draft itself is passed on with its code.
TEST(ArchiveFleet, DraftRefusalsStillEndTheDrawing) {
  const PreparedArena arena = default_arena();
  {
    // An identity already taken.
    Draft draft;
    qp::MeshInstance taken;
    // This is the identity of product part 0, the one the rocket's only expected mesh will ask
    // for, so the push collides with it.
    taken.id = archive::kProductMeshId;
    taken.locator = *qp::AssetLocator::try_new("models/cube.glb");
    ASSERT_TRUE((*draft).push_mesh(taken));
    const auto drawn = publish(draft, showing(kRocketSubject), &arena);
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error(), kDuplicate);
  }
  {
    // Room for the product but not for its stage.
    Draft draft(1);
    // The short barrier needs two meshes, its own and the stage, and the draft holds one, so the
    // second push is refused as full.
    const auto drawn = publish(draft, showing(kShortBarrierSubject), &arena);
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error(), kFull);
  }
}

}  // namespace
}  // namespace archive_stage_test
