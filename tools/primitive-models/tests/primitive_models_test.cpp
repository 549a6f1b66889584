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
#include <set>
#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_testing/files.h"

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
        "models/platforms/deck-18x32.glb", "models/hangars/hangar-bay.glb", "models/walls/rim-30x1.glb",
        "models/ordnance/guided-rocket-v1.glb"}) {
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

}  // namespace
