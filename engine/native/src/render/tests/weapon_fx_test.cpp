// Weapon effects on the CPU: the quads each effect kind writes (a golden
// dump of the vertex streams), the capacity of 256 quads a frame, the
// second walk of tracer streaks, the readable widths and the shapes that
// draw nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qorv_native/camera.h"
#include "qorv_native/entity.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/weapon_fx_renderer.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_testing/files.h"

namespace weapon_fx_test {
namespace {

using namespace qorv_native;

struct WeaponScene : ::testing::Test {
  void SetUp() override {
    camera = createDefaultCamera();
    positionCamera(camera, 0.0f, 0.0f, 0.0f);
    setCameraLookAt(camera, 0.0f, 0.0f, -1.0f);
    setCameraAspectRatio(camera, 320.0f / 180.0f);
    setCameraClipPlanes(camera, 0.1f, 500.0f);
    applyCameraChanges(camera);
    vertices.resize(kWeaponFxVertexCapacity);
    stream.vertices = vertices.data();
  }
  void TearDown() override { destroyCamera(camera); }

  Entity& add(std::int32_t kind, float x, float y, float z) {
    entities.push_back(std::make_unique<Entity>());
    Entity& e = *entities.back();
    e.effect.kind = kind;
    e.position[0] = x;
    e.position[1] = y;
    e.position[2] = z;
    e.effect.color[0] = 1.0f;
    e.effect.color[1] = 0.5f;
    e.effect.color[2] = 0.25f;
    e.effect.color[3] = 2.0f;
    e.effect.size = 0.4f;
    e.effect.length = 3.0f;
    return e;
  }

  void build(VkExtent2D extent = {320, 180}) {
    pointers.clear();
    for (const auto& e : entities) pointers.push_back(e.get());
    const EntityView view{pointers.data(), static_cast<std::int32_t>(pointers.size())};
    weaponFxBuildFrame(&stream, &view, extent, camera);
  }

  std::string dump(const char* title) const {
    std::string text = std::string("# ") + title + "\n";
    char line[256];
    for (std::uint32_t i = 0; i < stream.vertexCount; ++i) {
      const WeaponFxVertex& v = vertices[i];
      std::snprintf(line, sizeof line, "%.4f %.4f %.4f | %.0f %.0f | %.4f %.4f %.4f %.4f | %.4f %.4f %.4f %.4f\n",
                    v.position[0], v.position[1], v.position[2], v.uv[0], v.uv[1], v.colour[0], v.colour[1],
                    v.colour[2], v.colour[3], v.parameters[0], v.parameters[1], v.parameters[2], v.parameters[3]);
      text += line;
    }
    return text;
  }

  // The half width of the first quad across its first edge (c0 to c1).
  float first_half_width() const {
    const float* a = vertices[0].position;
    const float* b = vertices[1].position;
    return 0.5f * std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                            (a[2] - b[2]) * (a[2] - b[2]));
  }

  NativeCamera* camera = nullptr;
  std::vector<std::unique_ptr<Entity>> entities;
  std::vector<Entity*> pointers;
  std::vector<WeaponFxVertex> vertices;
  WeaponFxStream stream;
};

// One scene per kind; the dump holds every vertex written.
TEST_F(WeaponScene, VertexStreamsOfEveryKind) {
  std::string text;
  const auto scene = [&](const char* title, auto&& fill, VkExtent2D extent = {320, 180}) {
    entities.clear();
    fill();
    build(extent);
    text += dump(title);
  };
  scene("kind 1 tracer", [&] { add(1, 0.0f, 0.0f, -10.0f).velocity[0] = 20.0f; });
  scene("kind 1 class 8: head glow in the first walk, streak in the second", [&] {
    Entity& e = add(1, 1.0f, 0.0f, -10.0f);
    e.velocity[1] = 5.0f;
    e.lodClass = 8;
    e.debugColor[0] = e.debugColor[3] = 1.0f;  // the debug colour wins for kind 1
  });
  scene("kind 1 far away, widened to 4 pixels", [&] { add(1, 0.0f, 0.0f, -400.0f).velocity[0] = 20.0f; });
  scene("kind 1 far away without a scene height", [&] { add(1, 0.0f, 0.0f, -400.0f).velocity[0] = 20.0f; },
        VkExtent2D{320, 0});
  scene("kind 2 shield of radius 2", [&] {
    Entity& e = add(2, 0.0f, 0.0f, -10.0f);
    e.velocity[1] = 2.0f;
    e.alpha = 0.5f;
    e.scale[0] = 4.0f;
  });
  scene("kind 3 glow", [&] { add(3, 0.0f, 0.0f, -10.0f).alpha = 0.25f; });
  scene("kind 4 at speed 1.0: a billboard", [&] { add(4, 0.0f, 0.0f, -10.0f).velocity[0] = 1.0f; });
  scene("kind 4 at speed 1.01: a tracer", [&] { add(4, 0.0f, 0.0f, -10.0f).velocity[0] = 1.01f; });
  scene("kind 5 flash", [&] {
    Entity& e = add(5, 0.0f, 0.0f, -10.0f);
    e.velocity[1] = 3.0f;
    e.velocity[2] = 4.0f;
  });
  scene("kind 6 impact", [&] { add(6, 0.0f, 0.0f, -10.0f).alpha = 0.5f; });
  scene("kind 7 beam of length 20 with its end glow", [&] {
    Entity& e = add(7, -5.0f, 0.0f, -10.0f);
    e.velocity[0] = 1.0f;
    e.scale[0] = 1.0f;
    e.scale[2] = 20.0f;
  });
  scene("kind 8 bolt", [&] { add(8, 0.0f, 0.0f, -10.0f).scale[0] = 3.0f; });

  const std::string path = std::string(QORV_TEST_DATA_DIR) + "/weapon_fx_streams.txt";
  const std::string golden = qorv_testing::read_text(path);
  EXPECT_EQ(text, golden);
  if (text != golden) {
    const std::string actual = std::string(QORV_BIN_DIR) + "/weapon_fx_streams.actual.txt";
    std::ofstream(actual) << text;
    ADD_FAILURE() << "regenerate with: cp " << actual << " " << path;
  }
}

TEST_F(WeaponScene, ReadableWidths) {
  // A tracer 400 away is widened to 4 pixels, never beyond 2.5.
  add(1, 0.0f, 0.0f, -400.0f).velocity[0] = 20.0f;
  build();
  const float widened = first_half_width();
  EXPECT_GT(widened, 0.2f);
  EXPECT_LE(widened, 2.5f);
  entities.back()->position[2] = -5000.0f;
  build();
  EXPECT_FLOAT_EQ(first_half_width(), 2.5f);
  // Without a scene height the size's half width stands (0.2 x scale 1).
  build({320, 0});
  EXPECT_FLOAT_EQ(first_half_width(), 0.2f);

  struct Row {
    std::uint32_t height;
    float requested, depth, yScale, minimum, maximum, expected;
  };
  const Row rows[] = {
      {180, 0.1f, 100.0f, 2.0f, 4.0f, 2.5f, 4.0f * 2.0f * 100.0f / (180.0f * 2.0f)},
      {180, 5.0f, 100.0f, 2.0f, 4.0f, 2.5f, 5.0f},   // the request is larger
      {180, 0.1f, 1e6f, 2.0f, 4.0f, 2.5f, 2.5f},     // capped
      {0, 0.1f, 100.0f, 2.0f, 4.0f, 2.5f, 0.1f},     // no height
      {180, 0.1f, 0.0005f, 2.0f, 4.0f, 2.5f, 0.1f},  // too near
      {180, 0.1f, 100.0f, 0.0f, 4.0f, 2.5f, 0.1f},   // no projection
      {180, 0.1f, 100.0f, 2.0f, 0.0f, 2.5f, 0.1f},   // no minimum
      {180, -1.0f, 100.0f, 0.0f, 4.0f, 2.5f, 0.0f},  // a negative request counts as 0
      {180, NAN, 100.0f, 0.0f, 4.0f, 2.5f, 0.0f},
  };
  for (const Row& r : rows) {
    EXPECT_FLOAT_EQ(weaponFxReadableHalfWidth(r.height, r.requested, r.depth, r.yScale, r.minimum, r.maximum),
                    r.expected);
  }
}

TEST_F(WeaponScene, TheQuadCapacity) {
  for (int i = 0; i < 300; ++i) add(3, 0.01f * static_cast<float>(i), 0.0f, -10.0f);
  build();
  EXPECT_EQ(stream.capacity.used, 256u);
  EXPECT_EQ(stream.capacity.peak, 256u);
  EXPECT_EQ(stream.capacity.rejected, 44u);
  EXPECT_EQ(stream.vertexCount, 256u * 6u);
  build();
  EXPECT_EQ(stream.capacity.rejected, 88u);  // cumulative
  EXPECT_EQ(stream.capacity.used, 256u);      // per frame

  // Heads first: 200 class-8 tracers and 100 glows fill 256 quads in the
  // first walk, so no streak is drawn.
  entities.clear();
  for (int i = 0; i < 200; ++i) {
    Entity& e = add(1, 0.0f, 0.0f, -10.0f);
    e.velocity[0] = 10.0f;
    e.lodClass = 8;
  }
  for (int i = 0; i < 100; ++i) add(3, 0.0f, 0.0f, -10.0f);
  const std::uint64_t before = stream.capacity.rejected;
  build();
  EXPECT_EQ(stream.capacity.used, 256u);
  EXPECT_EQ(stream.capacity.rejected - before, 44u);
  for (std::uint32_t q = 0; q < 200; ++q) EXPECT_EQ(vertices[q * 6].parameters[1], 1.0f) << q;  // heads
  // With room, every head gets its streak after all other effects.
  entities.resize(10);
  build();
  EXPECT_EQ(stream.capacity.used, 20u);
  EXPECT_EQ(vertices[10 * 6].parameters[1], 0.0f);
}

TEST_F(WeaponScene, AFrameAllocatesNothing) {
  for (int i = 0; i < 40; ++i) {
    Entity& e = add(1 + i % 8, static_cast<float>(i) * 0.2f, 0.0f, -10.0f);
    e.velocity[0] = 3.0f;
    e.scale[2] = 4.0f;
    e.lodClass = i % 2 == 0 ? 8 : 0;
  }
  build();
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int frame = 0; frame < 10; ++frame) build();
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_GT(stream.capacity.used, 40u);
}

TEST_F(WeaponScene, ShapesThatDrawNothing) {
  const auto quads = [&]() {
    build();
    return stream.capacity.used;
  };
  Entity& beam = add(7, 0.0f, 0.0f, -10.0f);
  beam.velocity[0] = 1.0f;
  beam.scale[2] = 0.009f;
  EXPECT_EQ(quads(), 0u);
  beam.scale[2] = 5.0f;
  beam.alpha = 0.001f;
  EXPECT_EQ(quads(), 0u);
  beam.alpha = 1.0f;
  EXPECT_EQ(quads(), 5u);  // three ribbons and the glows at both ends
  beam.scale[0] = 0.5f;
  EXPECT_EQ(quads(), 4u);  // no end glow at scale 0.5
  beam.velocity[0] = 0.0f;
  EXPECT_EQ(quads(), 0u);
  entities.clear();
  add(1, 0.0f, 0.0f, -10.0f);  // a tracer without velocity
  add(6, 0.0f, 0.0f, -10.0f).alpha = 0.001f;
  add(8, 0.0f, 0.0f, -10.0f).alpha = 0.0f;
  add(9, 0.0f, 0.0f, -10.0f);  // explosions are not weapon effects
  Entity& shortTracer = add(1, 0.0f, 0.0f, -10.0f);
  shortTracer.velocity[0] = 1.0f;
  shortTracer.effect.length = 0.001f;
  EXPECT_EQ(quads(), 0u);
  // A degenerate view gives no billboard basis.
  entities.clear();
  add(3, 0.0f, 0.0f, -10.0f);
  for (float& v : camera->view) v = 0.0f;
  EXPECT_EQ(quads(), 0u);
}

}  // namespace

}  // namespace weapon_fx_test
