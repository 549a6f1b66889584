// The checked-in primitive models are exactly what the generator writes, and
// their shapes are the ones the arena presentation places: module models fill
// their modules' collision boxes, the conduit is a unit length along x, the
// sky sphere faces its centre.
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/infrastructure.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_testing/files.h"

namespace primitive_models_test {
namespace {

namespace qad = qorv_arena_data;

using Vec3 = std::array<double, 3>;

std::filesystem::path assets() { return std::filesystem::path(QORV_SOURCE_DIR) / "assets"; }

TEST(PrimitiveModels, RegeneratingGivesTheCheckedInBytes) {
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("primitive-models-" + std::to_string(::getpid()));
  std::filesystem::remove_all(out);
  const std::string command = std::string(QORV_BIN_DIR) + "/primitive-models " + out.string() + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::set<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (entry.is_regular_file()) written.insert(entry.path().lexically_relative(out).generic_string());
  }
  for (const char* relative :
       {"models/cube.glb", "models/plane.glb", "models/blocks/default/block-default.glb",
        "models/modules/power-conduit.glb", "models/modules/power-junction.glb", "models/modules/space-skybox.glb",
        "models/platforms/deck-18x32.glb", "models/walls/rim-30x1.glb",
        "models/generated/structure/9ae4f667034ab13eaa5f0fbc74c710b909f019d848827f250c852474f771ab30/"
        "hangar-complex-v1-gameplay.glb",
        "models/ordnance/guided-rocket-v1.glb", "models/modules/relay-tower.glb",
        "models/modules/power-core-tower.glb", "models/modules/hangar-power-core.glb",
        "models/modules/hangar-power-core-lod1.glb", "models/modules/hangar-power-core-lod2.glb",
        "models/modules/hangar-power-core-petal.glb", "models/deployables/grid-turret-v1/foundation.glb",
        "models/deployables/grid-turret-v1/mount-emp.glb", "models/deployables/grid-turret-v1/service-field.glb",
        "models/infrastructure/relay-tower/beacon.glb", "models/infrastructure/hangar-bay/hatch-west.glb",
        "models/infrastructure/power-core-tower/frame.glb",
        "models/modules/relay-deployment-hatch-leaf.glb", "models/modules/barrier-corner-l-2x2-lod2.glb",
        "models/modules/hab-block-2x2-l2-raised-lod1.glb", "models/modules/platform-4x4-exposed-rock-deck.glb",
        "models/modules/industrial-ridge-tall-2x2.glb", "models/modules/platform-4x4-v2.glb",
        "models/modules/hab-block-c-8x7-l3-lod2.glb", "models/modules/hab-block-bar-2x6-l3.glb",
        "models/platforms/exposed-rock-deck-12x8.glb"}) {
    EXPECT_TRUE(written.contains(relative)) << relative;
  }
  for (const std::string& relative : written) {
    const auto generated = qorv_testing::read_file(out / relative);
    const auto checked_in = qorv_testing::read_file(assets() / relative);
    EXPECT_EQ(generated, checked_in) << relative;
    EXPECT_EQ(std::string(generated.begin(), generated.begin() + 4), "glTF") << relative;
  }
  std::filesystem::remove_all(out);
}

// The one primitive of a checked-in model: its positions, normals and
// triangles.
struct Shape {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<std::uint32_t> indices;
  std::vector<float> parts;     // each vertex's part, when the model names them
  std::vector<float> clusters;  // each vertex's visibility cluster, likewise
  Vec3 lo{}, hi{};
};

Shape read_shape(const std::string& relative) {
  const auto bytes = qorv_testing::read_file(assets() / relative);
  tinygltf::TinyGLTF loader;
  tinygltf::Model model;
  std::string error, warning;
  Shape shape;
  if (!loader.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(), static_cast<unsigned>(bytes.size()))) {
    ADD_FAILURE() << relative << ": " << error;
    return shape;
  }
  const tinygltf::Primitive& primitive = model.meshes.at(0).primitives.at(0);
  const auto floats = [&](int index) {
    const tinygltf::Accessor& accessor = model.accessors.at(static_cast<std::size_t>(index));
    const tinygltf::BufferView& view = model.bufferViews.at(static_cast<std::size_t>(accessor.bufferView));
    const unsigned char* data = model.buffers.at(0).data.data() + view.byteOffset + accessor.byteOffset;
    std::vector<Vec3> out(accessor.count);
    for (std::size_t i = 0; i < accessor.count; ++i) {
      float v[3];
      std::memcpy(v, data + 12 * i, sizeof v);
      out[i] = {v[0], v[1], v[2]};
    }
    return out;
  };
  const auto scalars = [&](const char* name) {
    std::vector<float> out;
    const auto found = primitive.attributes.find(name);
    if (found == primitive.attributes.end()) return out;
    const tinygltf::Accessor& accessor = model.accessors.at(static_cast<std::size_t>(found->second));
    EXPECT_EQ(accessor.componentType, TINYGLTF_COMPONENT_TYPE_FLOAT) << name;
    const tinygltf::BufferView& view = model.bufferViews.at(static_cast<std::size_t>(accessor.bufferView));
    out.resize(accessor.count);
    std::memcpy(out.data(), model.buffers.at(0).data.data() + view.byteOffset + accessor.byteOffset, 4 * accessor.count);
    return out;
  };
  shape.parts = scalars("_QORV_COMPONENT_GROUP");
  shape.clusters = scalars("_QORV_VISIBILITY_CLUSTER");
  shape.positions = floats(primitive.attributes.at("POSITION"));
  shape.normals = floats(primitive.attributes.at("NORMAL"));
  const tinygltf::Accessor& accessor = model.accessors.at(static_cast<std::size_t>(primitive.indices));
  const tinygltf::BufferView& view = model.bufferViews.at(static_cast<std::size_t>(accessor.bufferView));
  EXPECT_EQ(accessor.componentType, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT);
  for (std::size_t i = 0; i < accessor.count; ++i) {
    std::uint16_t v = 0;
    std::memcpy(&v, model.buffers.at(0).data.data() + view.byteOffset + accessor.byteOffset + 2 * i, sizeof v);
    shape.indices.push_back(v);
  }
  shape.lo = shape.hi = shape.positions.at(0);
  for (const Vec3& p : shape.positions) {
    for (std::size_t a = 0; a < 3; ++a) {
      shape.lo[a] = std::min(shape.lo[a], p[a]);
      shape.hi[a] = std::max(shape.hi[a], p[a]);
    }
  }
  // The bounds the file declares are the vertices' bounds.
  const tinygltf::Accessor& positions = model.accessors.at(static_cast<std::size_t>(primitive.attributes.at("POSITION")));
  EXPECT_EQ(positions.minValues, std::vector<double>(shape.lo.begin(), shape.lo.end())) << relative;
  EXPECT_EQ(positions.maxValues, std::vector<double>(shape.hi.begin(), shape.hi.end())) << relative;
  return shape;
}

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Every triangle faces the way its vertices' normals point.
void expect_faces_follow_normals(const Shape& shape, const std::string& relative) {
  ASSERT_EQ(shape.indices.size() % 3, 0u) << relative;
  for (std::size_t t = 0; t < shape.indices.size(); t += 3) {
    const Vec3& a = shape.positions.at(shape.indices[t]);
    const Vec3 facing = cross(minus(shape.positions.at(shape.indices[t + 1]), a), minus(shape.positions.at(shape.indices[t + 2]), a));
    for (std::size_t k = 0; k < 3; ++k) {
      ASSERT_GT(dot(facing, shape.normals.at(shape.indices[t + k])), 0.0) << relative << " triangle " << t / 3;
    }
  }
}

// A point of the world brought into the frame of a module's model: the
// module's translation (lower corner plus half the turned footprint) taken
// away and its quarter turns undone.
Vec3 into_model(const qad::ArenaModule& module, std::int64_t tile, const Vec3& world) {
  const bool odd = module.rotation_quarter_turns % 2 == 1;
  const double extent_x = odd ? module.footprint_height_cells : module.footprint_width_cells;
  const double extent_z = odd ? module.footprint_width_cells : module.footprint_height_cells;
  const double x = world[0] - (module.world_x + extent_x * static_cast<double>(tile) / 2.0);
  const double z = world[2] - (module.world_z + extent_z * static_cast<double>(tile) / 2.0);
  const double y = world[1] - module.world_y;
  // The model is turned by -q quarter turns about y: model +x shows as world
  // +x, +z, -x, -z for q = 0, 1, 2, 3.
  switch (module.rotation_quarter_turns % 4) {
    case 0: return {x, y, z};
    case 1: return {z, y, -x};
    case 2: return {-x, y, -z};
    default: return {-z, y, x};
  }
}

TEST(PrimitiveModels, DefaultArenaModuleModelsFillTheirCollisionBoxes) {
  const auto arena = qad::arena::prepare(qorv_testing::read_text(assets() / "maps/rift-crucible.runtime-arena.json"));
  ASSERT_TRUE(arena) << qad::debug_string(arena.error());
  const auto& data = arena->data;
  const std::int64_t tile = data.tile_size;
  std::map<std::string, Shape> shapes;
  for (const qad::ArenaModule& module : data.modules) {
    SCOPED_TRACE(module.id + " " + module.model);
    if (!shapes.contains(module.model)) shapes.emplace(module.model, read_shape(module.model));
    const Shape& shape = shapes.at(module.model);
    expect_faces_follow_normals(shape, module.model);
    // The footprint before rotation, centred on the origin.
    EXPECT_EQ(shape.lo[0] + shape.hi[0], 0.0);
    EXPECT_EQ(shape.lo[2] + shape.hi[2], 0.0);
    EXPECT_LE(shape.hi[0], module.footprint_width_cells * tile / 2.0);
    EXPECT_LE(shape.hi[2], module.footprint_height_cells * tile / 2.0);
    // The union of the module's collision boxes in the model's frame is the
    // model's box.
    ASSERT_GT(module.collision_box_count, 0u);
    Vec3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
    for (std::uint32_t b = 0; b < module.collision_box_count; ++b) {
      const qad::ArenaCollisionBox& box = data.collision_boxes.at(module.first_collision_box + b);
      for (const int sx : {-1, 1}) {
        for (const int sy : {-1, 1}) {
          for (const int sz : {-1, 1}) {
            const Vec3 corner = into_model(module, tile,
                                           {static_cast<double>(box.center_x + sx * box.half_extent_x),
                                            static_cast<double>(box.center_y + sy * box.half_extent_y),
                                            static_cast<double>(box.center_z + sz * box.half_extent_z)});
            for (std::size_t a = 0; a < 3; ++a) {
              lo[a] = std::min(lo[a], corner[a]);
              hi[a] = std::max(hi[a], corner[a]);
            }
          }
        }
      }
      if (box.kind == qad::ArenaCollisionKind::Ramp) {
        // The ramp rises along the model's +x: its high vertices are at +x.
        const Vec3 rise = into_model(module, tile, {static_cast<double>(box.slope_axis_x), 0.0,
                                                    static_cast<double>(box.slope_axis_z)});
        const Vec3 origin = into_model(module, tile, {0.0, 0.0, 0.0});
        EXPECT_EQ(minus(rise, origin), (Vec3{1.0, 0.0, 0.0})) << box.id;
        for (const Vec3& p : shape.positions) {
          if (p[1] == shape.hi[1]) {
            EXPECT_EQ(p[0], shape.hi[0]) << box.id;
          }
        }
      }
    }
    EXPECT_EQ(shape.lo, lo);
    EXPECT_EQ(shape.hi, hi);
  }
}

// The foundry floors of helix-foundry, one of them turned half a turn: the
// rock shelf model spans the union of each floor's substrate and deck boxes,
// and rises to the deck's top only over the deck.
TEST(PrimitiveModels, FoundryFloorsFillTheirSubstrateAndDeckBoxes) {
  const auto arena = qad::arena::prepare(qorv_testing::read_text(assets() / "maps/helix-foundry.runtime-arena.json"));
  ASSERT_TRUE(arena) << qad::debug_string(arena.error());
  const auto& data = arena->data;
  const Shape shape = read_shape("models/platforms/exposed-rock-deck-12x8.glb");
  expect_faces_follow_normals(shape, "exposed-rock-deck-12x8");
  std::size_t floors = 0;
  for (const qad::ArenaModule& module : data.modules) {
    if (module.model != "models/platforms/exposed-rock-deck-12x8.glb") continue;
    SCOPED_TRACE(module.id);
    ++floors;
    Vec3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
    Vec3 deck_lo{}, deck_hi{};
    for (std::uint32_t b = 0; b < module.collision_box_count; ++b) {
      const qad::ArenaCollisionBox& box = data.collision_boxes.at(module.first_collision_box + b);
      Vec3 box_lo{1e9, 1e9, 1e9}, box_hi{-1e9, -1e9, -1e9};
      for (const int sx : {-1, 1}) {
        for (const int sz : {-1, 1}) {
          for (const int sy : {-1, 1}) {
            const Vec3 corner = into_model(module, data.tile_size,
                                           {static_cast<double>(box.center_x + sx * box.half_extent_x),
                                            static_cast<double>(box.center_y + sy * box.half_extent_y),
                                            static_cast<double>(box.center_z + sz * box.half_extent_z)});
            for (std::size_t a = 0; a < 3; ++a) {
              box_lo[a] = std::min(box_lo[a], corner[a]);
              box_hi[a] = std::max(box_hi[a], corner[a]);
            }
          }
        }
      }
      for (std::size_t a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], box_lo[a]);
        hi[a] = std::max(hi[a], box_hi[a]);
      }
      if (box.id.ends_with("/deck-a")) {
        deck_lo = box_lo;
        deck_hi = box_hi;
      }
    }
    EXPECT_EQ(shape.lo, lo);
    EXPECT_EQ(shape.hi, hi);
    for (const Vec3& p : shape.positions) {
      const bool over_deck = p[0] >= deck_lo[0] && p[0] <= deck_hi[0] && p[2] >= deck_lo[2] && p[2] <= deck_hi[2];
      if (!over_deck) {
        EXPECT_LT(p[1], deck_hi[1]) << p[0] << "," << p[2];
      }
    }
  }
  EXPECT_EQ(floors, 2u);
}

TEST(PrimitiveModels, PowerRouteAndSkyShapes) {
  // The conduit is stretched to its segment's length about the segment centre.
  const Shape conduit = read_shape("models/modules/power-conduit.glb");
  EXPECT_EQ(conduit.lo[0], -0.5);
  EXPECT_EQ(conduit.hi[0], 0.5);
  expect_faces_follow_normals(conduit, "power-conduit");
  const Shape junction = read_shape("models/modules/power-junction.glb");
  for (std::size_t a = 0; a < 3; ++a) EXPECT_EQ(junction.lo[a], -junction.hi[a]);
  expect_faces_follow_normals(junction, "power-junction");

  // The sky: every vertex on the unit sphere, every normal and triangle
  // facing the centre.
  const Shape sky = read_shape("models/modules/space-skybox.glb");
  ASSERT_FALSE(sky.positions.empty());
  for (std::size_t i = 0; i < sky.positions.size(); ++i) {
    const Vec3& p = sky.positions[i];
    EXPECT_NEAR(std::sqrt(dot(p, p)), 1.0, 1e-6);
    EXPECT_NEAR(dot(p, sky.normals[i]), -1.0, 1e-6);
  }
  expect_faces_follow_normals(sky, "space-skybox");
  for (std::size_t a = 0; a < 3; ++a) {
    EXPECT_NEAR(sky.lo[a], -1.0, 1e-6);
    EXPECT_NEAR(sky.hi[a], 1.0, 1e-6);
  }
}

TEST(PrimitiveModels, TheGuidedRocketFliesNoseFirstAlongPlusZ) {
  // The projectile builder turns local +z onto the flight direction, so the
  // round's nose must be its one point furthest along +z.
  const Shape rocket = read_shape("models/ordnance/guided-rocket-v1.glb");
  expect_faces_follow_normals(rocket, "guided-rocket-v1");
  EXPECT_NEAR(rocket.lo[2], -0.5625, 1e-6);
  EXPECT_NEAR(rocket.hi[2], 0.5625, 1e-6) << "a round 1.125 m long about its middle";
  for (const Vec3& p : rocket.positions) {
    if (p[2] == rocket.hi[2]) {
      EXPECT_EQ(p[0], 0.0);
      EXPECT_EQ(p[1], 0.0);
    }
  }
  // Four fins in a cross reach beyond the 0.125 m body, symmetric about the
  // axis.
  for (std::size_t a = 0; a < 2; ++a) {
    EXPECT_EQ(rocket.lo[a], -rocket.hi[a]);
    EXPECT_GT(rocket.hi[a], 0.0625 * 2.0);
  }
}

// The strategic scene's models. Every one is lit: its faces follow its
// normals.
TEST(PrimitiveModels, FallbackTowersReachTheirWarningHeightAtTheirDrawnScale) {
  // Drawn at scale (0.666667, 0.946667 or 1.066667, 0.666667) on the
  // socket's base; their tops reach about 0.34 (relay) and 0.48 (power core)
  // of the default arena's 24-unit tile, where the damage warnings start.
  const struct {
    const char* relative;
    double drawn_height;
    double top;
  } towers[] = {{"models/modules/relay-tower.glb", 0.946667, 24.0 * 0.34},
                {"models/modules/power-core-tower.glb", 1.066667, 24.0 * 0.48}};
  for (const auto& tower : towers) {
    SCOPED_TRACE(tower.relative);
    const Shape shape = read_shape(tower.relative);
    expect_faces_follow_normals(shape, tower.relative);
    EXPECT_EQ(shape.lo[1], 0.0) << "stands on its base";
    EXPECT_NEAR(shape.hi[1] * tower.drawn_height, tower.top, 0.01);
    for (const std::size_t a : {0u, 2u}) {
      EXPECT_NEAR(shape.lo[a], -shape.hi[a], 1e-6);
      EXPECT_GT(shape.hi[a] * 0.666667, 0.5) << "a tower, not a needle";
      EXPECT_LT(shape.hi[a] * 0.666667, shape.hi[1] * tower.drawn_height / 2.0);
    }
  }
}

TEST(PrimitiveModels, HangarCoreLevelsKeepTheCoreBoundsWithFewerFaces) {
  // The core is drawn at (T * 0.72 / 86, T * 0.6 / 36, T * 0.72 / 86): 86
  // model units wide and 36 tall from its base.
  std::size_t previous_triangles = 0;
  for (const char* relative : {"models/modules/hangar-power-core.glb", "models/modules/hangar-power-core-lod1.glb",
                               "models/modules/hangar-power-core-lod2.glb"}) {
    SCOPED_TRACE(relative);
    const Shape core = read_shape(relative);
    expect_faces_follow_normals(core, relative);
    for (const std::size_t a : {0u, 2u}) {
      EXPECT_NEAR(core.lo[a], -43.0, 1e-4);
      EXPECT_NEAR(core.hi[a], 43.0, 1e-4);
    }
    EXPECT_EQ(core.lo[1], 0.0);
    EXPECT_EQ(core.hi[1], 36.0);
    const std::size_t triangles = core.indices.size() / 3;
    if (previous_triangles != 0) {
      EXPECT_LT(triangles, previous_triangles);
    }
    previous_triangles = triangles;
  }
  // A petal, 20 units wide and thin across, stands 29 units off the centre
  // on the core's base slab (10 units up): beside the column, clear of it.
  const Shape petal = read_shape("models/modules/hangar-power-core-petal.glb");
  expect_faces_follow_normals(petal, "petal");
  EXPECT_EQ(petal.lo[2], -10.0);
  EXPECT_EQ(petal.hi[2], 10.0);
  EXPECT_EQ(petal.lo[1], 0.0);
  EXPECT_GT(petal.hi[1], 20.0);
  EXPECT_LT(petal.hi[0] - petal.lo[0], 6.0);
  const Shape core = read_shape("models/modules/hangar-power-core.glb");
  double column = 0.0;  // the core's widest point above the slab
  for (const Vec3& p : core.positions) {
    if (p[1] > 10.0) column = std::max(column, std::abs(p[0]));
  }
  EXPECT_LT(column, 29.0 + petal.lo[0]);
}

TEST(PrimitiveModels, TurretKitFitsTheFootprint) {
  const std::string kit = "models/deployables/grid-turret-v1/";
  constexpr double kHalf = 5.625, kHeight = 15.0, kMountHeight = 11.5, kAnchor = 4.75;
  // Parts drawn at the turret's position, and parts drawn 11.5 above it.
  const struct {
    const char* name;
    double raised;
  } parts[] = {{"foundation", 0.0},       {"chassis", 0.0},     {"power-core", 0.0},
               {"fabrication-lattice", 0.0}, {"mount-yaw-cradle", kMountHeight}, {"mount-cannon", kMountHeight},
               {"mount-laser", kMountHeight}, {"mount-missile", kMountHeight}, {"mount-emp", kMountHeight}};
  double top = 0.0;
  for (const auto& part : parts) {
    SCOPED_TRACE(part.name);
    const Shape shape = read_shape(kit + part.name + ".glb");
    expect_faces_follow_normals(shape, part.name);
    EXPECT_GE(shape.lo[1] + part.raised, 0.0);
    EXPECT_LE(shape.hi[1] + part.raised, kHeight);
    top = std::max(top, shape.hi[1] + part.raised);
    if (std::string_view(part.name).starts_with("mount-") && part.raised != 0.0 &&
        std::string_view(part.name) != "mount-yaw-cradle") {
      // A weapon points along +z, where the aim turns it; it may reach out
      // of the footprint, nothing else does.
      EXPECT_GT(shape.hi[2], -shape.lo[2] + 1.0);
      continue;
    }
    for (const std::size_t a : {0u, 2u}) {
      EXPECT_GE(shape.lo[a], -kHalf);
      EXPECT_LE(shape.hi[a], kHalf);
    }
  }
  EXPECT_EQ(top, kHeight);
  EXPECT_EQ(read_shape(kit + "fabrication-lattice.glb").hi[1], kHeight) << "the lattice grows to the full height";
  EXPECT_EQ(read_shape(kit + "foundation.glb").hi[0], kHalf) << "the foundation covers the footprint";
  // Anchors at (+-4.75, +-4.75) stay inside the footprint.
  const Shape anchor = read_shape(kit + "anchor.glb");
  expect_faces_follow_normals(anchor, "anchor");
  EXPECT_EQ(anchor.lo[1], 0.0);
  EXPECT_LE(kAnchor + anchor.hi[0], kHalf);
  EXPECT_LE(kAnchor + anchor.hi[2], kHalf);
}

TEST(PrimitiveModels, ServiceFieldIsAFlatRingOfRadiusOne) {
  // Drawn at scales 480, 360 and 240: a thin band at the field's edge.
  const Shape field = read_shape("models/deployables/grid-turret-v1/service-field.glb");
  expect_faces_follow_normals(field, "service-field");
  double inner = 1.0, outer = 0.0;
  for (std::size_t i = 0; i < field.positions.size(); ++i) {
    const Vec3& p = field.positions[i];
    EXPECT_EQ(p[1], 0.0);
    EXPECT_EQ(field.normals[i], (Vec3{0.0, 1.0, 0.0}));
    const double radius = std::sqrt(p[0] * p[0] + p[2] * p[2]);
    inner = std::min(inner, radius);
    outer = std::max(outer, radius);
  }
  EXPECT_NEAR(outer, 1.0, 1e-6);
  EXPECT_GT(inner, 0.97);
  EXPECT_LT(inner, 0.995) << "at least a metre wide drawn at 240";
}

// The default arena's relay tower and hangar bay, and the power core tower
// every other shipped arena stands on its utility sockets.
TEST(PrimitiveModels, ArenaInfrastructurePartsHaveTheirComponentsExtents) {
  const struct {
    const char* map;
    std::size_t components;
  } arenas[] = {{"maps/rift-crucible.runtime-arena.json", 10},
                {"maps/aurora-bastion.runtime-arena.json", 15},
                {"maps/obsidian-reach.runtime-arena.json", 15},
                {"maps/cinder-trenches.runtime-arena.json", 15},
                {"maps/helix-foundry.runtime-arena.json", 15},
                {"maps/iron-meridian.runtime-arena.json", 15},
                {"maps/shattered-crown.runtime-arena.json", 15}};
  for (const auto& row : arenas) {
    SCOPED_TRACE(row.map);
    const auto arena = qad::arena::prepare(qorv_testing::read_text(assets() / row.map));
    ASSERT_TRUE(arena) << qad::debug_string(arena.error());
    std::size_t components = 0;
    for (const qad::ArenaInfrastructureProduct& product : arena->data.infrastructure_products) {
      for (const qad::ArenaInfrastructureComponent& component : product.components) {
        SCOPED_TRACE(component.model);
        ++components;
        const Shape shape = read_shape(component.model);
        expect_faces_follow_normals(shape, component.model);
        const double half[3] = {component.local_half_extent_x_millimeters / 1000.0,
                                component.local_half_extent_y_millimeters / 1000.0,
                                component.local_half_extent_z_millimeters / 1000.0};
        for (std::size_t a = 0; a < 3; ++a) EXPECT_NEAR(shape.hi[a] - shape.lo[a], 2.0 * half[a], 1e-5) << a;
        // About the component's origin, except the hatch leaves, which lie
        // side by side over the well, each on its own side of the hinge.
        for (const std::size_t a : {1u, 2u}) EXPECT_NEAR(shape.lo[a], -half[a], 1e-5);
        if (component.id == "hatch-east") {
          EXPECT_EQ(shape.lo[0], 0.0);
        } else if (component.id == "hatch-west") {
          EXPECT_EQ(shape.hi[0], 0.0);
        } else {
          EXPECT_NEAR(shape.lo[0], -half[0], 1e-5);
        }
      }
    }
    EXPECT_EQ(components, row.components);
  }
}

// The default arena's hangars stand on the team spawn hangar complex, whose
// parts the arena draws in two meshes: the hangar with its part mask and the
// team-coloured overlay with the complementary one. Every part the overlay's
// mask names is in the model (its bay doors and trim), the hangar's mask
// draws the shell, and each triangle lies in one part of one cluster, as the
// renderer's part ranges need.
TEST(PrimitiveModels, HangarComplexCarriesThePartsTheHangarOverlayDraws) {
  namespace ap = qorv_game_product::arena_presentation;
  const auto arena = qad::arena::prepare(qorv_testing::read_text(assets() / "maps/rift-crucible.runtime-arena.json"));
  ASSERT_TRUE(arena) << qad::debug_string(arena.error());
  ASSERT_EQ(arena->data.hangars.size(), 2u);
  for (const qad::ArenaHangar& hangar : arena->data.hangars) {
    const std::string& path = arena->data.modules.at(hangar.module_index).model;
    SCOPED_TRACE(hangar.id + " " + path);
    EXPECT_TRUE(path.starts_with("models/generated/structure/")) << path;
    EXPECT_TRUE(path.ends_with("/hangar-complex-v1-gameplay.glb")) << path;
    const Shape shape = read_shape(path);
    ASSERT_EQ(shape.parts.size(), shape.positions.size());
    ASSERT_EQ(shape.clusters.size(), shape.positions.size());
    std::uint64_t parts = 0;
    for (std::size_t t = 0; t < shape.indices.size(); t += 3) {
      const float part = shape.parts.at(shape.indices[t]);
      for (std::size_t k = 1; k < 3; ++k) {
        ASSERT_EQ(shape.parts.at(shape.indices[t + k]), part) << "triangle " << t / 3;
        ASSERT_EQ(shape.clusters.at(shape.indices[t + k]), shape.clusters.at(shape.indices[t])) << "triangle " << t / 3;
      }
      ASSERT_TRUE(part >= 0.0f && part <= 63.0f && part == std::floor(part)) << part;
      parts |= std::uint64_t{1} << static_cast<int>(part);
    }
    EXPECT_EQ(parts & ap::kHangarOverlayMask, ap::kHangarOverlayMask) << "a part the overlay draws is missing";
    EXPECT_NE(parts & ap::kHangarPartMask, 0u) << "the hangar mesh draws nothing";
    EXPECT_EQ(parts & ~(ap::kHangarOverlayMask | ap::kHangarPartMask), 0u);
  }
}

// The structures the systems archive shows span their footprints at 24
// units a cell (width along x about the origin, depth within the cells along
// z) and stand about twice as tall as the point the archive's overview looks
// at. Walls and blocks stand on y = 0; the decks' surface is y = 0, so the
// archive's stage (the 4 x 4 deck) carries a product on it instead of
// burying its foot.
TEST(PrimitiveModels, ArchiveStructuresSpanTheirFootprintsAndHeights) {
  const struct {
    const char* relative;
    double width_cells, depth_cells, overview_y;
    bool deck;
  } structures[] = {
      {"models/modules/barrier-straight-short-1x1.glb", 1, 1, 12.48, false},
      {"models/modules/barrier-straight-long-2x1.glb", 2, 1, 12.48, false},
      {"models/modules/barrier-corner-l-2x2.glb", 2, 2, 15.36, false},
      {"models/modules/boundary-1x4.glb", 1, 4, 21.12, false},
      {"models/modules/hab-block-2x2-l2-flat.glb", 2, 2, 35.52, false},
      {"models/modules/hab-block-2x2-l2-raised.glb", 2, 2, 38.4, false},
      {"models/modules/platform-4x4.glb", 4, 4, 4.8, true},
      {"models/modules/platform-4x4-exposed-rock-deck.glb", 4, 4, 8.256, true},
      {"models/modules/industrial-ridge-tall-2x2.glb", 2, 2, 39.36, false},
  };
  for (const auto& structure : structures) {
    SCOPED_TRACE(structure.relative);
    const Shape shape = read_shape(structure.relative);
    expect_faces_follow_normals(shape, structure.relative);
    EXPECT_EQ(shape.lo[0], -structure.width_cells * 12.0);
    EXPECT_EQ(shape.hi[0], structure.width_cells * 12.0);
    EXPECT_GE(shape.lo[2], -structure.depth_cells * 12.0);
    EXPECT_LE(shape.hi[2], structure.depth_cells * 12.0);
    EXPECT_GE(shape.hi[2] - shape.lo[2], structure.depth_cells * 24.0 / 2.0) << "fills its cells";
    EXPECT_NEAR(shape.hi[1] - shape.lo[1], 2.0 * structure.overview_y, 0.05 * 2.0 * structure.overview_y);
    if (!structure.deck) {
      EXPECT_EQ(shape.lo[1], 0.0);
      continue;
    }
    EXPECT_LT(shape.lo[1], 0.0);
    // Inside its kerbs nothing of the stage deck rises above its surface.
    for (const Vec3& p : shape.positions) {
      if (std::string_view(structure.relative) == "models/modules/platform-4x4.glb" && std::abs(p[0]) < 44.0 &&
          std::abs(p[2]) < 44.0) {
        EXPECT_LE(p[1], 0.0);
      }
    }
  }
  // The deck broken open shows rock rising through it; the whole deck does not.
  EXPECT_GT(read_shape("models/modules/platform-4x4-exposed-rock-deck.glb").hi[1],
            read_shape("models/modules/platform-4x4.glb").hi[1] + 4.0);
}

// A barrier or hab block drawn from afar takes its "-lod1" and "-lod2"
// companions: the same bounds, so the product does not jump at a level
// change, each with fewer triangles than the level before.
TEST(PrimitiveModels, StructureLevelsKeepTheirBoundsWithFewerTriangles) {
  for (const char* stem : {"models/modules/barrier-straight-short-1x1", "models/modules/barrier-straight-long-2x1",
                           "models/modules/barrier-corner-l-2x2", "models/modules/hab-block-2x2-l2-flat",
                           "models/modules/hab-block-2x2-l2-raised", "models/modules/hab-block-2x2-l3-raised",
                           "models/modules/hab-block-bar-2x6-l3", "models/modules/hab-block-l-4x4-l3",
                           "models/modules/hab-block-c-8x7-l3"}) {
    SCOPED_TRACE(stem);
    const Shape full = read_shape(std::string(stem) + ".glb");
    std::size_t previous = full.indices.size() / 3;
    for (const char* level : {"-lod1.glb", "-lod2.glb"}) {
      const std::string relative = std::string(stem) + level;
      const Shape shape = read_shape(relative);
      expect_faces_follow_normals(shape, relative);
      EXPECT_EQ(shape.lo, full.lo) << level;
      EXPECT_EQ(shape.hi, full.hi) << level;
      EXPECT_LT(shape.indices.size() / 3, previous) << level;
      previous = shape.indices.size() / 3;
    }
  }
}

// The relay deployment bay as the archive places its parts without an arena
// relay: the well at y -2, the collar at 0, the two hatch leaves at x -5 and
// +5 (the second mirrored in x) at 0.5, the lift at 1 and the relay tower at
// 4. Put together, the leaves close the well's mouth edge to edge without
// overlapping, every part clears the one below it, and the tower stands on
// the lift.
TEST(PrimitiveModels, RelayDeploymentPartsFitTogetherAtTheirPlacements) {
  const Shape well = read_shape("models/modules/relay-deployment-bay-well.glb");
  const Shape collar = read_shape("models/modules/relay-deployment-bay-collar.glb");
  const Shape leaf = read_shape("models/modules/relay-deployment-hatch-leaf.glb");
  const Shape lift = read_shape("models/modules/relay-deployment-lift.glb");
  const Shape tower = read_shape("models/modules/relay-tower.glb");
  for (const auto& [shape, name] : {std::pair{&well, "well"}, std::pair{&collar, "collar"}, std::pair{&leaf, "leaf"},
                                    std::pair{&lift, "lift"}}) {
    expect_faces_follow_normals(*shape, name);
  }
  // World extents along x of the leaf drawn at -5, and mirrored at +5.
  const double west_lo = -5.0 + leaf.lo[0], west_hi = -5.0 + leaf.hi[0];
  const double east_lo = 5.0 - leaf.hi[0], east_hi = 5.0 - leaf.lo[0];
  EXPECT_EQ(west_hi, 0.0) << "the leaves meet at the centre line";
  EXPECT_EQ(east_lo, 0.0);
  EXPECT_LE(west_lo, well.lo[0]) << "the leaves cover the well's mouth";
  EXPECT_GE(east_hi, well.hi[0]);
  EXPECT_LE(leaf.lo[2], well.lo[2]);
  EXPECT_GE(leaf.hi[2], well.hi[2]);
  // The collar frames the mouth: wider than the well, its opening within it.
  EXPECT_LT(collar.lo[0], well.lo[0]);
  EXPECT_GT(collar.hi[0], well.hi[0]);
  double opening = collar.hi[0];  // the half width of the square opening
  for (const Vec3& p : collar.positions) opening = std::min(opening, std::max(std::abs(p[0]), std::abs(p[2])));
  EXPECT_LT(opening, well.hi[0]);
  EXPECT_GT(opening, 0.75 * well.hi[0]);
  // Heights in the world, bottom to top.
  EXPECT_LE(-2.0 + well.hi[1], 0.0 + collar.lo[1] + 0.5) << "the well lies under the collar";
  EXPECT_LE(-2.0 + well.hi[1], 0.0);
  EXPECT_GT(0.5 + leaf.lo[1], 0.0 + collar.hi[1]) << "the leaves rest above the collar";
  EXPECT_GT(1.0 + lift.lo[1], 0.5 + leaf.hi[1]) << "the lift clears the leaves";
  EXPECT_EQ(1.0 + lift.hi[1], 4.0 + tower.lo[1]) << "the tower stands on the lift";
  EXPECT_LE(tower.hi[0], lift.hi[0]);
}

// The deck's two variants, shown in place of the plain deck by a module's
// surface seed, keep its bounds and kerbs; each sinks part of its surface
// (the grooves, the bay) below y = 0 and nothing inside the kerbs rises
// above it.
TEST(PrimitiveModels, DeckVariantsKeepThePlainDeckBoundsAndSinkPartOfItsSurface) {
  const Shape plain = read_shape("models/modules/platform-4x4.glb");
  for (const char* relative : {"models/modules/platform-4x4-v1.glb", "models/modules/platform-4x4-v2.glb"}) {
    SCOPED_TRACE(relative);
    const Shape shape = read_shape(relative);
    expect_faces_follow_normals(shape, relative);
    EXPECT_EQ(shape.lo, plain.lo);
    EXPECT_EQ(shape.hi, plain.hi);
    bool sunk = false;
    for (std::size_t i = 0; i < shape.positions.size(); ++i) {
      const Vec3& p = shape.positions[i];
      sunk |= shape.normals[i] == Vec3{0.0, 1.0, 0.0} && p[1] < 0.0 && p[1] > shape.lo[1];
      if (std::abs(p[0]) < 46.0 && std::abs(p[2]) < 46.0) {
        EXPECT_LE(p[1], 0.0);
      }
    }
    EXPECT_TRUE(sunk) << "an upward face below the surface";
  }
}

// The distance along the ray from `from` towards `to` (in units of the
// segment's length) to its first triangle of `shape`, if any.
std::optional<double> first_hit(const Shape& shape, const Vec3& from, const Vec3& to) {
  const Vec3 d = minus(to, from);
  std::optional<double> nearest;
  for (std::size_t t = 0; t < shape.indices.size(); t += 3) {
    const Vec3& a = shape.positions[shape.indices[t]];
    const Vec3 e1 = minus(shape.positions[shape.indices[t + 1]], a), e2 = minus(shape.positions[shape.indices[t + 2]], a);
    const Vec3 p = cross(d, e2);
    const double det = dot(e1, p);
    if (std::abs(det) < 1e-12) continue;
    const Vec3 s = minus(from, a);
    const double u = dot(s, p) / det;
    if (u < 0.0 || u > 1.0) continue;
    const Vec3 q = cross(s, e1);
    const double v = dot(d, q) / det;
    if (v < 0.0 || u + v > 1.0) continue;
    const double at = dot(e2, q) / det;
    if (at > 0.0 && (!nearest || at < *nearest)) nearest = at;
  }
  return nearest;
}

// The hab doorway tour draws each block at (-2400, 0, -2400) unturned: here
// its phases' eyes and targets relative to that place. Every line of sight
// meets its block, none from inside it, and each grazing view meets the
// facade it aims at (within a tenth of the way beyond its target); the close
// view aims in front of the block's face.
TEST(PrimitiveModels, HabDoorwayViewsLookAtTheirBlocks) {
  const struct {
    const char* phase;
    Vec3 eye, target;
    const char* model;
  } views[] = {
      {"straight-close", {-64, 38, -138}, {0, 22.5, -54}, "hab-block-2x2-l3-raised"},
      {"long-south-grazing", {-132, 40, -248}, {0, 22, -181}, "hab-block-bar-2x6-l3"},
      {"l-east-grazing", {214, 42, -126}, {123, 22, -60}, "hab-block-l-4x4-l3"},
      {"c-east-grazing", {-34, 44, -126}, {-177, 22, 0}, "hab-block-c-8x7-l3"},
      {"gameplay-range", {-210, 98, -340}, {0, 36, 0}, "hab-block-2x2-l3-raised"},
      {"lod-reduced", {0, 110, -760}, {0, 36, 0}, "hab-block-2x2-l3-raised"},
      {"lod-coarse", {0, 160, -1250}, {0, 36, 0}, "hab-block-2x2-l3-raised"},
      {"tunnel-rear", {-295, 24, -151}, {-233, 16, -120}, "hab-block-c-8x7-l3"},
      {"tunnel-court", {-125, 24, -89}, {-187, 16, -120}, "hab-block-c-8x7-l3"},
      {"tunnel-interior", {-218, 16, -120}, {-158, 16, -120}, "hab-block-c-8x7-l3"},
      {"tunnel-reduced", {-295, 24, -151}, {-233, 16, -120}, "hab-block-c-8x7-l3-lod1"},
      {"tunnel-coarse", {-295, 24, -151}, {-233, 16, -120}, "hab-block-c-8x7-l3-lod2"},
  };
  for (const auto& view : views) {
    SCOPED_TRACE(view.phase);
    const Shape shape = read_shape(std::string("models/modules/") + view.model + ".glb");
    const auto hit = first_hit(shape, view.eye, view.target);
    ASSERT_TRUE(hit) << "the line of sight misses " << view.model;
    EXPECT_GT(*hit, 0.05) << "the eye stands against the block";
    if (std::string_view(view.phase).ends_with("grazing")) {
      EXPECT_LT(*hit, 1.1) << "the view meets the block far behind its target";
    }
  }
}

// The C plan's bore runs through its west arm at z -120 on every level of
// detail: a line along it at the bore's middle height crosses no face from
// the rear mouth into the courtyard, while the same line above the bore
// meets the lintel and a line beside it meets the arm.
TEST(PrimitiveModels, TheCPlanBoreStaysOpenOnEveryLevel) {
  for (const char* level : {"", "-lod1", "-lod2"}) {
    const std::string relative = std::string("models/modules/hab-block-c-8x7-l3") + level + ".glb";
    SCOPED_TRACE(relative);
    const Shape shape = read_shape(relative);
    expect_faces_follow_normals(shape, relative);
    // Lines from x -260 to -160: the arm's rear face is a quarter of the way.
    const auto bore = first_hit(shape, {-260, 16, -120}, {-160, 16, -120});
    EXPECT_FALSE(bore && *bore < 1.0) << bore.value_or(-1.0);
    const auto lintel = first_hit(shape, {-260, 50, -120}, {-160, 50, -120});
    ASSERT_TRUE(lintel);
    EXPECT_NEAR(*lintel, 0.25, 0.011) << "the rear face at x -235 (its upper levels inset 1)";
    const auto beside = first_hit(shape, {-260, 16, -90}, {-160, 16, -90});
    ASSERT_TRUE(beside);
    EXPECT_EQ(*beside, 0.25);
    EXPECT_EQ(shape.hi[1], 100.0);
  }
}

// The 2 x 2 block the fixture arena places spans its footprint about the
// origin at 24 units a cell, stands on y = 0 and fills its module's box.
TEST(PrimitiveModels, TheFixtureArenaHabBlockFillsItsModuleBox) {
  const auto arena = qad::arena::prepare(qorv_testing::read_text(assets() / "maps/visual-fixtures.runtime-arena.json"));
  ASSERT_TRUE(arena) << qad::debug_string(arena.error());
  const auto& data = arena->data;
  const auto module = std::find_if(data.modules.begin(), data.modules.end(),
                                   [](const auto& m) { return m.model.starts_with("models/modules/hab-block-2x2-"); });
  ASSERT_NE(module, data.modules.end());
  const Shape shape = read_shape(module->model);
  ASSERT_EQ(module->collision_box_count, 1u);
  const qad::ArenaCollisionBox& box = data.collision_boxes.at(module->first_collision_box);
  const Vec3 lo = into_model(*module, data.tile_size,
                             {static_cast<double>(box.center_x - box.half_extent_x),
                              static_cast<double>(box.center_y - box.half_extent_y),
                              static_cast<double>(box.center_z - box.half_extent_z)});
  const Vec3 hi = into_model(*module, data.tile_size,
                             {static_cast<double>(box.center_x + box.half_extent_x),
                              static_cast<double>(box.center_y + box.half_extent_y),
                              static_cast<double>(box.center_z + box.half_extent_z)});
  EXPECT_EQ(shape.lo, lo);
  EXPECT_EQ(shape.hi, hi);
  EXPECT_EQ(shape.hi[0], module->footprint_width_cells * data.tile_size / 2.0);
}

}  // namespace

}  // namespace primitive_models_test
