// The ship, projectile and beam builders over the shipped ship data: every
// record they return goes through a real presentation draft, which refuses
// what the renderer could not take.
#include "qorv_game_product/world/world_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "qorv_client/client_application.h"
#include "qorv_game_product/world/effect_builders.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_presentation/presentation_store.h"
#include "vevo_daza_dove/prepare.h"
#include "world/publication_fixture.h"

namespace qorv_game_product::world {
namespace world_meshes_test {
namespace {

namespace qp = qorv_presentation;
namespace vdd = vevo_daza_dove;

// Quiet NaN fails every ordered comparison, so the rows that use it show the builders falling back
// to a default, a range of 300 or the ship's forward direction, instead of passing the NaN on.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

const vdd::PreparedShip& shipped() { return publication_test::prepared_ship(); }

// The shipped manifest changed by `edit`, signed again and prepared.
vdd::PreparedShip variant(const std::function<void(vdd::ShipManifest&)>& edit) {
  return publication_test::ship_variant(edit);
}

// A real draft of a store with room for everything one test pushes.
struct Draft {
  // Declared before `draft`, because members are initialised in declaration order and the draft is
  // begun from this store.
  qp::PresentationStore store = qp::PresentationStore::new_with_particle_emitters({64, 1, 1, 1}, 32);
  qp::PresentationDraft draft = *store.begin(640, 360, 1.0f);

  // The mesh is valid and the draft takes it.
  void accept(const qp::MeshInstance& mesh) {
    // Both checks are expectations rather than assertions, so a bad mesh reports its own validity
    // and the draft's answer together. The id prints in hex to make its base and slot easier to
    // tell apart.
    EXPECT_TRUE(mesh.is_valid()) << std::hex << mesh.id;
    EXPECT_TRUE(draft.push_mesh(mesh)) << std::hex << mesh.id;
  }
  std::size_t meshes() const { return draft.frame().meshes.size(); }
};

// A ship in play at `position`, turned `yaw` degrees about the vertical.
InterpolatedShipFrame ship_at(std::uint8_t slot, Vec3 position, float yaw = 0.0f) {
  InterpolatedShipFrame ship;
  // A quaternion holds half the turn, and degrees become radians in the same step: 90 * pi / 360
  // is 0.785, whose sine and cosine are both 0.7071.
  const float half = yaw * std::numbers::pi_v<float> / 360.0f;
  // The ship frame stores x, y, z, w with the scalar last, while the projectile rows below write
  // `qp::Quaternion` with w first. Mixing the two orders gives a different rotation without any
  // compile error.
  ship.rotation = {0.0f, std::sin(half), 0.0f, std::cos(half)};
  ship.position = position;
  // Not zero, so that a builder which forgot to copy the ship's velocity would differ from one
  // that did. The beam tests also rely on it being unlike the beam's unit direction.
  ship.velocity = {1.0f, 0.0f, 2.0f};
  ship.present = 1;
  ship.player_slot = slot;
  return ship;
}

// The tolerance applies to each axis on its own. Rotated positions carry float rounding, so exact
// equality is kept for values that are passed through unchanged.
void expect_near(const Vec3& actual, const Vec3& expected, float tolerance = 1e-5f) {
  for (std::size_t axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(actual[axis], expected[axis], tolerance) << "axis " << axis;
  }
}

// ---------------------------------------------------------------------------

TEST(WorldMeshes, TeamTintsAndTheCannonOnTheHull) {
  struct Row {
    std::uint8_t team;
    std::optional<std::array<float, 4>> tint;
  };
  const std::array<float, 4> green{0.04f, 0.95f, 0.22f, 1.0f};
  const std::array<float, 4> red{1.0f, 0.07f, 0.035f, 1.0f};
  // The rows sit on the edges of the rule: 0 and 255 carry no tint, 1 is green, and red is sampled
  // at both ends of its range, 2 and 254, and once in between.
  const Row rows[] = {{0, std::nullopt}, {1, green}, {2, red}, {200, red}, {254, red}, {255, std::nullopt}};

  const vdd::PreparedShip& data = shipped();
  // A quarter turn combined with a raised cannon makes ship space and world space disagree, so an
  // offset left in the wrong frame shows up as a wrong position.
  InterpolatedShipFrame ship = ship_at(4, {10.0f, 2.0f, -3.0f}, 90.0f);
  ship.cannon_pitch = 0.2f;
  // The expected pose is read from the ship data at the same pitch as `cannon_pitch` above. Change
  // one without the other and the attachment checks below fail.
  const auto node = data.cannon_pitch_node_frame(0.2f);
  ASSERT_TRUE(node);
  const auto node_rotation = ship::ship_frame_rotation(*node);
  ASSERT_TRUE(node_rotation);
  const Vec3 offset = ship_destruction::ship_vector(node->position.x, node->position.y, node->position.z);

  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.team));
    EXPECT_EQ(team_tint(row.team), row.tint);
    // A fresh draft for each row, because the rows all build slot 4 and a draft refuses an
    // identity it already holds.
    Draft draft;
    const auto hull = ship::ship_mesh(ship);
    const auto cannon = ship::cannon_mesh(ship, data, row.team, 0.6f);
    ASSERT_TRUE(hull);
    ASSERT_TRUE(cannon);
    EXPECT_EQ(hull->locator.as_str(), kShipHull);
    EXPECT_EQ(hull->id, kShipHullId + 4);
    EXPECT_FALSE(hull->material.debug_colour) << "the hull builder never tints";
    EXPECT_EQ(cannon->material.debug_colour, row.tint);
    EXPECT_EQ(cannon->locator.as_str(), "models/ship/re-d2-erozivadev/attachments/plasma-cannon.glb");
    EXPECT_EQ(cannon->id, kCannonId + 4);
    EXPECT_EQ(cannon->opacity, 0.6f);
    ASSERT_TRUE(cannon->resources.attachment);
    // The cannon carries its pose twice: the attachment holds the node's rotation and offset
    // relative to the hull it names as parent, and the mesh's own rotation and position hold the
    // same pose in the world.
    EXPECT_EQ(cannon->resources.attachment->parent, hull->id);
    EXPECT_EQ(cannon->resources.attachment->slot, 0u);
    EXPECT_EQ(cannon->resources.attachment->rotation, *node_rotation);
    EXPECT_EQ(cannon->resources.attachment->offset, offset);
    // Turned 90 degrees about y, the ship's +z runs along world +x.
    EXPECT_EQ(cannon->rotation, geometry::ship_rotation(ship).compose(*node_rotation));
    // The quarter turn sends a ship offset (x, y, z) to (z, y, -x) before the ship's position is
    // added. An offset of (1, 2, 3) would land at (13, 4, -4).
    expect_near(cannon->position, {10.0f + offset[2], 2.0f + offset[1], -3.0f - offset[0]});
    EXPECT_EQ(cannon->velocity, ship.velocity);
    EXPECT_EQ(cannon->visible, 1);
    // The hull goes in first, so the parent named by the cannon's attachment is already in the
    // draft when the cannon arrives.
    draft.accept(*hull);
    draft.accept(*cannon);
  }

  // A raised cannon turns its attachment, the hull does not move.
  InterpolatedShipFrame level = ship;
  level.cannon_pitch = 0.0f;
  EXPECT_NE(ship::cannon_mesh(level, data, 1, 1.0f)->resources.attachment->rotation, *node_rotation);

  // Queued or absent ships are built hidden.
  InterpolatedShipFrame queued = ship;
  // Being present is not enough to be drawn: a queued ship keeps `present` at 1 and is still
  // hidden. The builders return a hidden mesh here, not an error.
  queued.queued = 1;
  EXPECT_EQ(ship::ship_mesh(queued)->visible, 0);
  EXPECT_EQ(ship::cannon_mesh(queued, data, 1, 1.0f)->visible, 0);
  InterpolatedShipFrame absent = ship;
  absent.present = 0;
  EXPECT_EQ(ship::ship_mesh(absent)->visible, 0);
}

TEST(WorldMeshes, ShipAssetsAreLocatorsBelowTheShipFolder) {
  EXPECT_EQ(ship::ship_asset("ship.glb")->as_str(), kShipHull);
  // 211 characters is the longest name accepted and 212, in the list below, is the first refused,
  // so the pair pins the limit from both sides.
  const std::string longest(211, 'a');
  EXPECT_EQ(ship::ship_asset(longest)->as_str(), std::string(kShipFolder) + longest);
  // One name for each reason to refuse: too long, a byte outside ASCII, a step up out of the
  // folder, a trailing slash with no file name, and nothing at all. The hex escape ends at the
  // dot, so the byte is 0xff.
  for (const std::string& bad : {std::string(212, 'a'), std::string("a\xff.glb"), std::string("../ship.glb"),
                                std::string("attachments/"), std::string()}) {
    EXPECT_EQ(ship::ship_asset(bad).error(), kBuilderMalformed) << bad;
  }
}

TEST(WorldMeshes, ProjectilesFaceTheirFlightAndKeepTheirLook) {
  struct Row {
    const char* name;
    RelayProjectile projectile;
    qp::Quaternion rotation;
    float scale;
    float opacity;
    std::string_view model;
    std::uint32_t render_class;
    std::int32_t effect_kind;
  };
  // The sine and cosine of 45 degrees, which is half of the quarter turns expected below.
  const float half = std::sqrt(0.5f);
  // Rotations are w, x, y, z and turn the model's +z onto the velocity. Flight along +x is a
  // quarter turn about y, along +y a quarter turn about -x, and straight back a half turn about y.
  // At rest or at a speed of 5e-5 there is no usable direction, so the default rotation stays.
  // Size has a floor of 0.01, and opacity is clamped to 0 through 1. Fields a row leaves out take
  // their defaults, which the expected 1.0 values depend on.
  const Row rows[] = {
      {"at rest", {.id = 0, .velocity = {0.0f, 0.0f, 0.0f}, .kind = 0}, {}, 1.0f, 1.0f, kCubeModel, 8, 1},
      {"crawling", {.id = 1, .velocity = {5e-5f, 0.0f, 0.0f}, .kind = 0}, {}, 1.0f, 1.0f, kCubeModel, 8, 1},
      {"along -z", {.id = 2, .velocity = {0.0f, 0.0f, -40.0f}, .kind = 1}, {0.0f, 0.0f, 1.0f, 0.0f}, 1.0f, 1.0f,
       kGuidedRocketModel, 6, 1},
      {"along +x", {.id = 3, .velocity = {30.0f, 0.0f, 0.0f}, .kind = 2}, {half, 0.0f, half, 0.0f}, 1.0f, 1.0f,
       kGuidedRocketModel, 6, 1},
      {"along +y", {.id = 4, .velocity = {0.0f, 9.0f, 0.0f}, .kind = 3}, {half, -half, 0.0f, 0.0f}, 1.0f, 1.0f,
       kCubeModel, 8, 4},
      {"size 0", {.id = 5, .kind = 0, .size = 0.0f}, {}, 0.01f, 1.0f, kCubeModel, 8, 1},
      {"size 2.5", {.id = 6, .kind = 3, .size = 2.5f}, {}, 2.5f, 1.0f, kCubeModel, 8, 4},
      {"opacity 1.7", {.id = 7, .kind = 1, .opacity = 1.7f}, {}, 1.0f, 1.0f, kGuidedRocketModel, 6, 1},
      {"opacity -0.4", {.id = 8, .kind = 0, .opacity = -0.4f}, {}, 1.0f, 0.0f, kCubeModel, 8, 1},
  };
  // The rows share one draft, so each needs its own projectile id. A repeated id would be refused
  // as a duplicate, not for the look under test.
  Draft draft;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto mesh = projectile_render::projectile_mesh(row.projectile);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->id, kProjectileId + static_cast<std::uint64_t>(row.projectile.id));
    // Comparing by component also fixes the sign: the negated quaternion is the same rotation but
    // would fail here.
    EXPECT_NEAR(mesh->rotation.w, row.rotation.w, 1e-6f);
    EXPECT_NEAR(mesh->rotation.x, row.rotation.x, 1e-6f);
    EXPECT_NEAR(mesh->rotation.y, row.rotation.y, 1e-6f);
    EXPECT_NEAR(mesh->rotation.z, row.rotation.z, 1e-6f);
    EXPECT_EQ(mesh->scale, (Vec3{row.scale, row.scale, row.scale}));
    EXPECT_EQ(mesh->opacity, row.opacity);
    EXPECT_EQ(mesh->locator.as_str(), row.model);
    EXPECT_EQ(mesh->material.lod_class, row.render_class);
    ASSERT_TRUE(mesh->material.effect_block_1);
    EXPECT_EQ(mesh->material.effect_block_1->kind, row.effect_kind);
    // The model settles three things at once. Rockets have a surface treatment, a procedural
    // material and all 64 component bits set, while cubes have neither material and an empty mask.
    const bool rocket = row.model == kGuidedRocketModel;
    EXPECT_EQ(mesh->material.surface_treatment.has_value(), rocket);
    EXPECT_EQ(mesh->material.procedural_material.has_value(), rocket);
    EXPECT_EQ(mesh->resources.render_component_mask, rocket ? ~0ull : 0ull);
    EXPECT_EQ(mesh->visible, 1);
    draft.accept(*mesh);
  }
  // The two rockets differ by colour only: kinetic orange, EMP blue.
  const auto kinetic = projectile_render::projectile_mesh({.id = 20, .kind = 1});
  const auto emp = projectile_render::projectile_mesh({.id = 21, .kind = 2});
  EXPECT_EQ(kinetic->material.debug_colour, (std::array<float, 4>{1.0f, 0.24f, 0.025f, 1.0f}));
  EXPECT_EQ(emp->material.debug_colour, (std::array<float, 4>{0.025f, 0.72f, 1.0f, 1.0f}));

  // Converted to unsigned, an id of -1 would wrap the sum round to `kProjectileId` - 1, below the
  // projectile ids, so the builder refuses it. Kind 4 is one past the last kind in the rows above.
  EXPECT_EQ(projectile_render::projectile_mesh({.id = -1, .kind = 0}).error(), kBuilderMalformed);
  EXPECT_EQ(projectile_render::projectile_mesh({.id = 1, .kind = 4}).error(), kBuilderMalformed);
}

TEST(WorldMeshes, BeamLengthWidthAndTheBeamOnBit) {
  const vdd::PreparedShip& data = shipped();
  // The manifest stores the radius in whole millimetres and the world works in thousands of them,
  // so 4500 would become 4.5.
  const float shield = static_cast<float>(data.manifest().gameplay_collision.shield_surface.radius_millimeters) / 1000.0f;
  struct Row {
    const char* name;
    // Only the lowest bit switches the beam on: 1 and 3 fire, 0 and 2 do not.
    std::uint8_t beam_on;
    float range;
    std::uint8_t target_present;
    // Slot 5 is in play, slot 6 is in the world but not present, and slot 9 is never pushed. The
    // last two count as having no target.
    std::uint8_t target_slot;
    Vec3 target_position;
    // The sign of the x scale tells whether the beam has a target in play: +1 if so, even when the
    // beam passes it by, otherwise -1.
    float width_sign;
    float length;  // 0: the draft refuses the beam
  };
  // A range that is zero, negative or NaN becomes 300, a larger one is cut to 300, and the length
  // never drops below 0.01 while the beam is on. A target straight ahead at 50 shortens the beam
  // to 50 less the shield radius. A target at (40, 0, 50) lies off the beam's line along +z, so
  // the full 200 remains. From inside the shield no positive distance is left, and the floor
  // applies.
  const Row rows[] = {
      {"no target, range 120", 1, 120.0f, 0, 0, {}, -1.0f, 120.0f},
      {"no target, range 0", 1, 0.0f, 0, 0, {}, -1.0f, 300.0f},
      {"no target, negative range", 1, -5.0f, 0, 0, {}, -1.0f, 300.0f},
      {"no target, NaN range", 1, kNaN, 0, 0, {}, -1.0f, 300.0f},
      {"no target, range 1000", 1, 1000.0f, 0, 0, {}, -1.0f, 300.0f},
      {"tiny range", 1, 0.001f, 0, 0, {}, -1.0f, 0.01f},
      {"target not in the world", 1, 80.0f, 1, 9, {}, -1.0f, 80.0f},
      {"target not in play", 1, 80.0f, 1, 6, {0.0f, 0.0f, 50.0f}, -1.0f, 80.0f},
      {"target ahead", 1, 200.0f, 1, 5, {0.0f, 0.0f, 50.0f}, 1.0f, 50.0f - shield},
      {"target missed", 1, 200.0f, 1, 5, {40.0f, 0.0f, 50.0f}, 1.0f, 200.0f},
      {"muzzle inside the shield", 1, 200.0f, 1, 5, {0.0f, 0.0f, 2.0f}, 1.0f, 0.01f},
      {"beam byte 3", 3, 120.0f, 0, 0, {}, -1.0f, 120.0f},
      {"beam byte 2", 2, 120.0f, 0, 0, {}, -1.0f, 0.0f},
      {"beam off", 0, 120.0f, 0, 0, {}, -1.0f, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // At the origin, unturned and with no rig passed below, the muzzle is the origin and the beam
    // runs along +z, so the row distances can be read straight off the z axis.
    InterpolatedShipFrame source = ship_at(2, {0.0f, 0.0f, 0.0f});
    source.beam_on = row.beam_on;
    source.beam_range = row.range;
    source.beam_target_present = row.target_present;
    source.beam_target_player_slot = row.target_slot;
    InterpolatedWorldFrame world;
    ASSERT_TRUE(world.push(source));
    InterpolatedShipFrame target = ship_at(5, row.target_position);
    // Slots 5 and 6 are pushed for the rows without a target too, so those rows also show that a
    // ship standing in the way is ignored unless the source names it.
    ASSERT_TRUE(world.push(target));
    InterpolatedShipFrame gone = ship_at(6, row.target_position);
    gone.present = 0;
    ASSERT_TRUE(world.push(gone));

    const auto beam = projectile_render::beam_mesh(source, world, std::nullopt, &data);
    ASSERT_TRUE(beam);
    EXPECT_EQ(beam->id, kBeamId + 2);
    EXPECT_EQ(beam->scale[0], row.width_sign);
    EXPECT_EQ(beam->scale[1], 1.0f);
    EXPECT_NEAR(beam->scale[2], row.length, 1e-4f);
    // A beam's velocity field holds its unit direction, not a speed and not the ship's own
    // velocity, which is (1, 0, 2) here.
    EXPECT_EQ(beam->velocity, (Vec3{0.0f, 0.0f, 1.0f}));
    Draft draft;
    if (row.length > 0.0f) {
      draft.accept(*beam);
    } else {
      // A beam that is off still comes back from the builder as a mesh. Its zero length makes it
      // invalid, so the refusal happens at the draft and callers have to check the beam bit before
      // pushing.
      EXPECT_FALSE(beam->is_valid());
      EXPECT_FALSE(draft.draft.push_mesh(*beam)) << "a beam that is off is refused";
    }
  }

  // A beam at a target needs the ship data for the target's shield.
  InterpolatedShipFrame source = ship_at(2, {});
  source.beam_on = 1;
  source.beam_target_present = 1;
  source.beam_target_player_slot = 5;
  InterpolatedWorldFrame world;
  ASSERT_TRUE(world.push(source));
  ASSERT_TRUE(world.push(ship_at(5, {0.0f, 0.0f, 30.0f})));
  // With a target in play but no ship data, the builder cannot work out where the shield stops the
  // beam, so it returns an error instead of a full-length beam.
  EXPECT_EQ(projectile_render::beam_mesh(source, world, std::nullopt, nullptr).error(), kBuilderMalformed);
  source.beam_dimmed = 1;
  source.beam_target_present = 0;
  const auto dimmed = projectile_render::beam_mesh(source, world, std::nullopt, nullptr);
  ASSERT_TRUE(dimmed) << "without a target no ship data is needed";
  EXPECT_EQ(dimmed->opacity, 0.52f);
}

TEST(WorldMeshes, TheBeamLeavesTheCannonMuzzle) {
  const vdd::PreparedShip& data = shipped();
  InterpolatedShipFrame source = ship_at(1, {5.0f, 1.0f, 5.0f}, 90.0f);
  source.beam_on = 1;
  source.beam_range = 60.0f;
  InterpolatedWorldFrame world;
  ASSERT_TRUE(world.push(source));
  const auto rig = effect_geometry::cannon_presentation_rig(&data, 0.0f);
  ASSERT_TRUE(rig);
  // The rig is in ship space. The builder turns it with the ship and then adds the ship's
  // position, so a muzzle at (0, 1, 4) would put this beam at (9, 2, 5).
  const auto beam = projectile_render::beam_mesh(source, world, rig, &data);
  ASSERT_TRUE(beam);
  // Turned 90 degrees about y: ship +z is world +x, ship +x is world -z.
  expect_near(beam->position, {5.0f + rig->position[2], 1.0f + rig->position[1], 5.0f - rig->position[0]});
  expect_near(beam->velocity, {1.0f, 0.0f, 0.0f});
  EXPECT_EQ(beam->rotation, qp::Quaternion{}) << "the renderer lays the beam along its velocity";
}

TEST(WorldMeshes, MuzzlePoses) {
  struct Row {
    const char* name;
    InterpolatedShipFrame ship;
    std::optional<effect_geometry::CannonRig> rig;
    Vec3 position;
    Vec3 direction;
  };
  // A rig with a zero or NaN direction still supplies its position: (1, 2, 3) plus (0, 0.5, 4) is
  // (1, 2.5, 7), and only the direction falls back to the ship's forward. In the last row (0, 3,
  // 4) has length 5 and normalises to (0, 0.6, 0.8), which the quarter turn carries to (0.8, 0.6,
  // 0).
  const Row rows[] = {
      {"no rig", ship_at(0, {1.0f, 2.0f, 3.0f}), std::nullopt, {1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 1.0f}},
      {"no rig, turned", ship_at(0, {1.0f, 2.0f, 3.0f}, 90.0f), std::nullopt, {1.0f, 2.0f, 3.0f}, {1.0f, 0.0f, 0.0f}},
      {"rig without direction", ship_at(0, {1.0f, 2.0f, 3.0f}),
       effect_geometry::CannonRig{1, {0.0f, 0.5f, 4.0f}, {0.0f, 0.0f, 0.0f}}, {1.0f, 2.5f, 7.0f}, {0.0f, 0.0f, 1.0f}},
      {"rig with NaN direction", ship_at(0, {}), effect_geometry::CannonRig{1, {}, {kNaN, 0.0f, 1.0f}}, {},
       {0.0f, 0.0f, 1.0f}},
      {"long rig direction, turned", ship_at(0, {}, 90.0f),
       effect_geometry::CannonRig{1, {0.0f, 0.0f, 2.0f}, {0.0f, 3.0f, 4.0f}}, {2.0f, 0.0f, 0.0f}, {0.8f, 0.6f, 0.0f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto pose = effect_geometry::muzzle_pose(row.ship, row.rig);
    expect_near(pose.position, row.position);
    expect_near(pose.direction, row.direction);
  }
}

TEST(WorldMeshes, TheCannonRigIsTheClientsAndFollowsThePitch) {
  const vdd::PreparedShip& data = shipped();
  EXPECT_FALSE(effect_geometry::cannon_presentation_rig(nullptr, 0.0f));
  for (const float pitch : {0.0f, 0.2f, -0.25f}) {
    const auto rig = effect_geometry::cannon_presentation_rig(&data, pitch);
    // The client returns six numbers in a row, the muzzle position in the first three and the
    // direction in the last three. The checks below want exact equality, so the two sides may not
    // drift apart even by rounding.
    const auto client = qorv_client::cannon_presentation_rig(data, pitch);
    ASSERT_TRUE(rig);
    ASSERT_TRUE(client);
    EXPECT_EQ(rig->present, 1u);
    EXPECT_EQ(rig->position, (Vec3{(*client)[0], (*client)[1], (*client)[2]}));
    EXPECT_EQ(rig->direction, (Vec3{(*client)[3], (*client)[4], (*client)[5]}));
    EXPECT_NEAR(geometry::magnitude(rig->direction), 1.0f, 1e-5f);
  }
  EXPECT_NE(effect_geometry::cannon_presentation_rig(&data, 0.2f)->direction,
            effect_geometry::cannon_presentation_rig(&data, 0.0f)->direction);
}

TEST(WorldMeshes, ThrusterPlumesFollowTheActuators) {
  const vdd::PreparedShip& data = shipped();
  const auto emitter = ship::retained_ship_thruster_emitter(7, data);
  ASSERT_TRUE(emitter);
  EXPECT_EQ(emitter->id, kThrusterEmitterId + 7);
  EXPECT_EQ(emitter->config.count_limit, 192);
  EXPECT_EQ(emitter->config.style_flags, 0x1'0000'0001ull);
  EXPECT_EQ(emitter->control_mask, 0u);
  // With this room reserved up front, the program can grow to its largest size without allocating
  // again.
  EXPECT_GE(emitter->program.capacity(), qp::kMaxProgramFrames);

  // Every actuator with a known channel adds one frame per fx frame.
  std::size_t expected = 0;
  // An actuator with no fx frames still adds one program frame: counts of 3, 0 and 1 make 5
  // frames. The template argument is spelled out because `size()` and the literal 1 have different
  // types.
  for (const auto& actuator : data.manifest().actuators) expected += std::max<std::size_t>(actuator.fx_frames.size(), 1);
  ASSERT_EQ(emitter->program.size(), expected);
  // Program frames put their general fields to particular uses here: `second_value` picks the
  // plume profile and `duration` carries the particle size. The check relies on the centre engine
  // being the manifest's first actuator.
  const auto& engine = emitter->program.front();
  EXPECT_EQ(engine.control_bits, 0x3u) << "forward and boost-forward";
  EXPECT_EQ(engine.second_value, 0u) << "main engine profile";
  // Negative zero compares equal to zero, so only the -8.5 decides this check.
  EXPECT_EQ(engine.direction, (Vec3{-0.0f, -0.0f, -8.5f})) << "the centre engine blows backwards";
  EXPECT_EQ(engine.duration, 1.5f) << "the particle size of a strong engine";
  // Shows the actuator exists by name first, because program frames hold no actuator id and the
  // search below can only match on values.
  const auto ventral = std::ranges::find(data.manifest().actuators, "rcs-ventral", &vdd::ShipActuator::id);
  ASSERT_NE(ventral, data.manifest().actuators.end());
  // The bits 0x200 and 0x10 are the two known channels joined in one frame. The plume blows down,
  // against the lift it stands for.
  EXPECT_TRUE(std::ranges::any_of(emitter->program, [](const qp::ParticleProgramFrame& frame) {
    return frame.control_bits == 0x210u && frame.second_value == 1u && frame.duration == 0.24f &&
           frame.direction == Vec3{-0.0f, -4.5f, -0.0f};
  })) << "lift-up and hover; the unknown boost-up adds nothing";

  Draft draft;
  EXPECT_TRUE(emitter->is_valid());
  EXPECT_TRUE(draft.draft.push_particle_emitter(*emitter));

  // An actuator driven only by channels the plume does not know adds no
  // frame.
  const vdd::PreparedShip unknown = variant([](vdd::ShipManifest& m) {
    for (auto& actuator : m.actuators) {
      // Both channels are unknown to the plume, so the whole actuator drops out. A mix with one
      // known channel would keep its frame, as the ventral one does above.
      if (actuator.id == "rcs-dorsal") actuator.control_channels = {"boost-up", "dorsal-trim"};
    }
  });
  const auto fewer = ship::retained_ship_thruster_emitter(7, unknown);
  ASSERT_TRUE(fewer);
  EXPECT_EQ(fewer->program.size(), expected - 1);
  // The 0x20 bit came from the changed actuator alone, so its absence shows that the right frame
  // went missing and not just any one.
  EXPECT_TRUE(std::ranges::none_of(fewer->program, [](const auto& frame) { return (frame.control_bits & 0x20u) != 0; }));
}

TEST(WorldMeshes, RetainedChargeAndBeamPlaceholderAreHiddenAndAccepted) {
  Draft draft;
  const auto charge = projectile_render::retained_charge_mesh(9);
  const auto placeholder = projectile_render::beam_placeholder(9);
  ASSERT_TRUE(charge);
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(charge->id, kPlasmaChargeId + 9);
  EXPECT_EQ(charge->visible, 0);
  EXPECT_EQ(charge->opacity, 0.0f);
  EXPECT_EQ(charge->material.effect_block_1->kind, 8);
  EXPECT_EQ(placeholder->id, kBeamId + 9);
  // The same shape as a live beam without a target at the full range of 300: negative width sign,
  // unit height, length in z.
  EXPECT_EQ(placeholder->scale, (Vec3{-1.0f, 1.0f, 300.0f}));
  EXPECT_EQ(placeholder->velocity, (Vec3{0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(placeholder->visible, 0);
  EXPECT_EQ(placeholder->material.lod_class, 8u);
  // The placeholder looks like the live beam it stands for.
  InterpolatedShipFrame source = ship_at(9, {});
  source.beam_on = 1;
  InterpolatedWorldFrame world;
  ASSERT_TRUE(world.push(source));
  // Null ship data is fine here because this source names no target. The live beam is only
  // compared and never pushed, since it has the same id as the placeholder.
  const auto live = projectile_render::beam_mesh(source, world, std::nullopt, nullptr);
  EXPECT_EQ(placeholder->material.effect_block_1->values, live->material.effect_block_1->values);
  EXPECT_EQ(placeholder->material.debug_colour, live->material.debug_colour);
  draft.accept(*charge);
  draft.accept(*placeholder);
}

TEST(WorldMeshes, DetachedComponentsHideTheirIntactModules) {
  const vdd::PreparedShip& data = shipped();
  const auto& components = data.manifest().destruction->components;
  const auto index_of = [&](std::string_view id) {
    const auto found = std::ranges::find(components, id, &vdd::ShipDestructionComponent::id);
    // A name that is not found yields the list's size, which the assertions below catch before
    // anything is indexed. The narrowing is sound only while there are fewer than 256 components.
    return static_cast<std::uint8_t>(found - components.begin());
  };
  const std::uint8_t wing = index_of("wing-port-debris");
  const std::uint8_t cannon = index_of("plasma-cannon-debris");
  ASSERT_LT(wing, components.size());
  ASSERT_LT(cannon, components.size());
  const std::uint64_t wing_mask = components[wing].component_mask;

  // A body counts as detached when both its body number and its lifetime are nonzero. The two
  // variants below each clear one of them.
  const auto body = [](std::uint8_t slot, std::uint8_t component) {
    AuthorityDebrisBody debris;
    debris.body = 40;
    debris.lifetime = 90;
    debris.player_slot = slot;
    debris.component = component;
    return debris;
  };
  AuthorityDebrisBody spent = body(3, wing);
  spent.lifetime = 0;
  AuthorityDebrisBody unbodied = body(3, wing);
  unbodied.body = 0;

  struct Row {
    const char* name;
    std::string_view node;
    std::vector<AuthorityDebrisBody> detached;
    std::uint64_t mask;
    std::uint8_t visible;
  };
  // The mask loses a component's bits only if a live body belongs to slot 3, its index is in range
  // and the component is mounted on the node asked about. Other bodies are skipped without an
  // error. The cannon node has nothing left once its component goes, so its mesh is hidden too,
  // while the hull stays visible without a wing.
  const Row rows[] = {
      {"nothing detached", "ship-root", {}, ~0ull, 1},
      {"a wing gone", "ship-root", {body(3, wing)}, ~wing_mask, 1},
      {"another ship's wing", "ship-root", {body(4, wing)}, ~0ull, 1},
      {"a spent body", "ship-root", {spent, unbodied}, ~0ull, 1},
      {"a component out of range", "ship-root", {body(3, 200)}, ~0ull, 1},
      {"a component of another node", "ship-root", {body(3, cannon)}, ~0ull, 1},
      {"the cannon gone", "plasma-cannon", {body(3, cannon), body(3, wing)}, ~components[cannon].component_mask, 0},
      {"the cockpit has no components", "cockpit-interior", {body(3, cannon)}, ~0ull, 1},
  };
  Draft draft;
  std::uint8_t slot = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row takes a new slot only to get a new mesh id for the shared draft. The debris owner
    // is the 3 passed below, not the slot of the mesh.
    InterpolatedShipFrame ship = ship_at(slot++, {});
    qp::MeshInstance mesh = *ship::ship_mesh(ship);
    ASSERT_EQ(mesh.visible, 1);
    ASSERT_TRUE(ship_destruction::apply_intact_node_mask(mesh, data, row.detached, 3, row.node));
    EXPECT_EQ(mesh.resources.render_component_mask, row.mask);
    EXPECT_EQ(mesh.visible, row.visible);
    draft.accept(mesh);
  }

  // Masks only take away: an invisible mesh stays so, a cleared bit stays
  // cleared.
  qp::MeshInstance hidden = *ship::ship_mesh(ship_at(20, {}));
  hidden.visible = 0;
  hidden.resources.render_component_mask = 0x3;
  ASSERT_TRUE(ship_destruction::apply_intact_node_mask(hidden, data, {}, 3, "ship-root"));
  EXPECT_EQ(hidden.visible, 0);
  EXPECT_EQ(hidden.resources.render_component_mask, 0x3u);
  // No modules of the node left to draw.
  qp::MeshInstance stripped = *ship::ship_mesh(ship_at(21, {}));
  // Clears bits 0 to 5, the six modules mounted on the root node. The 58 bits still set belong to
  // no module of that node, so a mask that is not zero can still mean nothing to draw.
  stripped.resources.render_component_mask = ~0ull << 6;
  ASSERT_TRUE(ship_destruction::apply_intact_node_mask(stripped, data, {}, 3, "ship-root"));
  EXPECT_EQ(stripped.visible, 0) << "ship-root mounts six modules";

  // An unknown node is an error, unlike the cockpit row above, whose node exists and merely has no
  // components.
  EXPECT_EQ(ship_destruction::apply_intact_node_mask(hidden, data, {}, 3, "no-such-node").error(), kIntactNodeMissing);
}

TEST(WorldMeshes, ANodeOfSixtyFourModulesUsesEveryMaskBit) {
  // Fifty-eight one-vertex plates join the hull's six modules on the root
  // node; the last of them breaks away in place of the port wing.
  const vdd::PreparedShip wide = variant([](vdd::ShipManifest& m) {
    // These references stay valid through the loop because it appends to modules, interfaces and
    // mounted ids, never to `render_resources` or `nodes`. Growing either of those could leave
    // them dangling.
    vdd::ShipRenderResource& hull = m.render_resources.front();
    vdd::ShipNode& root = m.nodes.front();
    for (int plate = 0; plate < 58; ++plate) {
      const std::string id = "plate-" + std::to_string(plate);
      // Each plate starts at the hull's current vertex and index counts, so the counts are raised
      // only after it is added. The next plate then begins just past this one and the ranges do
      // not overlap.
      m.modules.push_back({id, "plate", "stitched-seam", "armour", hull.id, hull.vertex_count, 1, hull.index_count, 3});
      m.assembly_interfaces.push_back({id + "-rail", "hull-shell", id, "dovetail-armour-rail", "keel", true,
                                       static_cast<std::int32_t>(m.assembly_interfaces.size()) + 1});
      root.mounted_module_ids.push_back(id);
      hull.vertex_count += 1;
      hull.index_count += 3;
      // The manifest's totals rise in step with the hull's own counts, and three more indices make
      // one more triangle.
      m.vertex_count += 1;
      m.index_count += 3;
      m.triangle_count += 1;
    }
    vdd::ShipDestructionComponent& last = m.destruction->components.front();
    last.id = "plate-57-debris";
    last.module_id = "plate-57";
    // Plate 57 follows six hull modules and plates 0 to 56, so it is module index 63 and owns the
    // top bit. The 1 has to be 64 bits wide, because shifting a plain int that far is undefined.
    last.component_mask = std::uint64_t{1} << 63;
  });
  ASSERT_EQ(wide.manifest().nodes.front().mounted_module_ids.size(), 64u);
  const auto& components = wide.manifest().destruction->components;
  AuthorityDebrisBody plate;
  plate.body = 7;
  plate.lifetime = 30;
  plate.player_slot = 2;
  plate.component = 0;
  ASSERT_EQ(components.front().module_id, "plate-57");

  Draft draft;
  qp::MeshInstance top = *ship::ship_mesh(ship_at(0, {}));
  top.resources.render_component_mask = std::uint64_t{1} << 63;
  // Sixty-four modules are the edge case for a node mask: shifting a 64-bit 1 by 64 is undefined,
  // so the usual (1 << count) - 1 cannot produce the full mask needed here.
  ASSERT_TRUE(ship_destruction::apply_intact_node_mask(top, wide, {}, 2, "ship-root"));
  EXPECT_EQ(top.visible, 1) << "the 64th module is one of the node's";
  draft.accept(top);

  qp::MeshInstance gone = top;
  // The copy needs its own id, because `top` is already in the same draft.
  gone.id = kShipHullId + 1;
  ASSERT_TRUE(ship_destruction::apply_intact_node_mask(gone, wide, std::span(&plate, 1), 2, "ship-root"));
  EXPECT_EQ(gone.resources.render_component_mask, 0u);
  EXPECT_EQ(gone.visible, 0) << "every module it drew has broken away";
  draft.accept(gone);
}

TEST(WorldMeshes, OrdnanceResidencyKeepsTheModelsLoaded) {
  const vdd::PreparedShip& data = shipped();
  {
    Draft draft;
    // The flag alone decides: with no product installed nothing is published, even though ship
    // data is at hand.
    ASSERT_TRUE(residency::publish(draft.draft, &data, false));
    EXPECT_EQ(draft.meshes(), 0u) << "nothing before a ship product is installed";
  }
  {
    Draft draft;
    // Without ship data the two projectile models are still published. Only the ship's own
    // resources are left out.
    ASSERT_TRUE(residency::publish(draft.draft, nullptr, true));
    EXPECT_EQ(draft.meshes(), 2u);
  }
  Draft draft;
  ASSERT_TRUE(residency::publish(draft.draft, &data, true));
  const auto& resources = data.manifest().render_resources;
  const auto& meshes = draft.draft.frame().meshes;
  // Asserted before the loops, since they index the frame by the expected layout: cube, rocket,
  // then the ship's resources in manifest order with consecutive ids.
  ASSERT_EQ(draft.meshes(), 2 + resources.size());
  EXPECT_EQ(meshes[0].id, kResidentCubeId);
  EXPECT_EQ(meshes[0].locator.as_str(), kCubeModel);
  EXPECT_EQ(meshes[1].id, kResidentGuidedRocketId);
  EXPECT_EQ(meshes[1].locator.as_str(), kGuidedRocketModel);
  for (std::size_t i = 0; i < resources.size(); ++i) {
    EXPECT_EQ(meshes[2 + i].id, kResidentShipResourceId + i);
    EXPECT_EQ(meshes[2 + i].locator.as_str(), std::string(kShipFolder) + resources[i].path);
  }
  for (std::size_t i = 0; i < draft.meshes(); ++i) {
    // Hidden at the origin, these entries put nothing on screen. They are in the frame only so
    // that their models stay in use.
    EXPECT_EQ(meshes[i].visible, 0);
    EXPECT_EQ(meshes[i].position, (Vec3{}));
    EXPECT_EQ(meshes[i].material.lod_class, 0u);
  }
  // Published twice into one draft: the repeated identity is refused.
  EXPECT_EQ(residency::publish(draft.draft, &data, true).error(), 812u);
}

TEST(WorldMeshes, AssemblyBoundsTakeInTheCannonAtItsPitch) {
  const vdd::PreparedShip& data = shipped();
  const auto& hull = data.manifest().bounds;
  const auto level = materialization::assembly::bounds(data, 0.0f);
  ASSERT_TRUE(level);
  // The shipped cannon sits inside the hull's box.
  EXPECT_EQ(level->min, ship_destruction::ship_vector(hull.minimum.x, hull.minimum.y, hull.minimum.z));
  EXPECT_EQ(level->max, ship_destruction::ship_vector(hull.maximum.x, hull.maximum.y, hull.maximum.z));

  // A cannon moved to the nose sticks out in front, and raised it reaches
  // higher.
  const vdd::PreparedShip nose = variant([](vdd::ShipManifest& m) {
    for (auto& node : m.nodes) {
      // Only the node moves, not the model, so the cannon's box keeps its size and is carried to
      // the new place.
      if (node.id == "plasma-cannon") node.local_frame.position = {0.0, 1.4, 9.0};
    }
  });
  const auto ahead = materialization::assembly::bounds(nose, 0.0f);
  ASSERT_TRUE(ahead);
  const auto& box = std::ranges::find(nose.manifest().render_resources, "plasma-cannon",
                                      &vdd::ShipRenderResource::id)->bounds;
  // The sum is made in double and narrowed once. The float comparison allows a few units in the
  // last place, in case the builder rounds at other steps.
  EXPECT_FLOAT_EQ(ahead->max[2], static_cast<float>(9.0 + box.maximum.z));
  // Height is the larger of the hull's top and the cannon's, since the bounds are a union. At the
  // nose the cannon may still be lower than the hull.
  EXPECT_FLOAT_EQ(ahead->max[1], static_cast<float>(std::max(hull.maximum.y, 1.4 + box.maximum.y)));
  EXPECT_EQ(ahead->min, level->min);
  const auto raised = materialization::assembly::bounds(nose, 0.25f);
  ASSERT_TRUE(raised);
  EXPECT_NE(raised->max[1], ahead->max[1]);
  // Raising the cannon swings its forward reach upwards, so the box gets shorter in front.
  EXPECT_LT(raised->max[2], ahead->max[2]);
}

TEST(WorldMeshes, TheOwnersBeamVisual) {
  const vdd::PreparedShip& data = shipped();
  WorldPresentation presentation;
  // The checks add one missing piece at a time, first the world frame, then the owner, then the
  // installed product, so each early exit is seen on its own.
  EXPECT_FALSE(presentation.sustained_beam_visual_presentation(true, &data)) << "no world frame";

  InterpolatedShipFrame owner = ship_at(3, {10.0f, 4.0f, 0.0f});
  owner.beam_on = 1;
  owner.beam_range = 90.0f;
  owner.beam_target_present = 1;
  owner.beam_target_player_slot = 8;
  InterpolatedShipFrame other = ship_at(5, {0.0f, 0.0f, -40.0f});
  other.beam_on = 3;
  // Its beam bit is set but the ship is not present, so it must be left out of the beam count and
  // must not serve as the owner's target either.
  InterpolatedShipFrame gone = ship_at(8, {10.0f, 4.0f, 500.0f});
  gone.beam_on = 1;
  gone.present = 0;
  InterpolatedWorldFrame world;
  ASSERT_TRUE(world.push(owner));
  ASSERT_TRUE(world.push(other));
  ASSERT_TRUE(world.push(gone));
  presentation.world_frame = world;
  EXPECT_FALSE(presentation.sustained_beam_visual_presentation(true, &data)) << "no owner";
  presentation.has_owner = true;
  presentation.owner_slot = 3;
  EXPECT_FALSE(presentation.sustained_beam_visual_presentation(false, &data)) << "no installed ship product";

  const auto visual = presentation.sustained_beam_visual_presentation(true, &data);
  ASSERT_TRUE(visual);
  EXPECT_EQ(visual->active_beams, 2u) << "the owner and slot 5; slot 8 is not in play";
  const auto rig = effect_geometry::cannon_presentation_rig(&data, 0.0f);
  ASSERT_TRUE(rig);
  // The owner is not turned, so the rig's position is simply added to the ship's. The owner's z is
  // 0, which leaves the rig's z alone.
  expect_near(visual->muzzle_position, {10.0f + rig->position[0], 4.0f + rig->position[1], rig->position[2]});
  EXPECT_EQ(visual->mesh_position, visual->muzzle_position);
  EXPECT_EQ(visual->mesh_scale, (Vec3{-1.0f, 1.0f, 90.0f})) << "the target is not in play";
  expect_near(visual->direction, rig->direction);
  EXPECT_NEAR(visual->vertical_share, std::fabs(rig->direction[1]), 1e-6f);
  EXPECT_EQ(visual->ship_position, owner.position);
  // The target fields repeat what the owner's ship reports, even though slot 8 is not in play.
  // Whether the beam really has a target shows in the sign of the x scale above.
  EXPECT_TRUE(visual->has_target);
  EXPECT_EQ(visual->target_slot, 8);

  // The owner's beam off: nothing to show.
  presentation.world_frame->ships()[0].beam_on = 2;
  // The owner was pushed first, so it is ship 0, and a beam byte of 2 has the lowest bit clear.
  // Slot 5 is still firing, but that alone does not produce a visual for the owner.
  EXPECT_FALSE(presentation.sustained_beam_visual_presentation(true, &data));
}

}  // namespace
}  // namespace world_meshes_test
}  // namespace qorv_game_product::world
