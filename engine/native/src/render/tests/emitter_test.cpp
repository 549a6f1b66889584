// Native emitters without a device: creation refusals, the flags the setters
// raise, thruster frames and the control mask, the conservative visibility
// radius and the clip test, the model matrix and the uniform blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "qorv_native/application_context.h"
#include "qorv_native/camera.h"
#include "qorv_native/emitter.h"
#include "qorv_native/particle_pass.h"
#include "qorv_native/render_resources.h"
#include "qorv_native/render_visibility.h"

namespace emitter_test {
namespace {

using namespace qorv_native;

// The radius expected when no finite bound can be given, so that the emitter is never culled by
// mistake.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Googletest builds a new fixture for each test, so no emitter or context state passes from one
// test to another.
struct Headless : ::testing::Test {
  ApplicationContext context;  // no device: emitters without GPU objects
  // Null paths select the default shaders. The lifetime of 1 enters the radius numbers further
  // down, and the spawn count is left at its default.
  Emitter* make(const char* compute, const char* vertex) {
    EmitterCreateInfo info;
    info.computeShaderPath = compute;
    info.vertexShaderPath = vertex;
    info.capacity = 64;
    info.lifetime = 1.0f;
    return createEmitter(&context, &info);
  }
};

TEST_F(Headless, CreationAndVisibilityKinds) {
  EmitterCreateInfo info;
  info.graphicsStyle[1] = 2;
  // The capture must start before the refused creation, since the reason is reported on stderr and
  // not through the returned null.
  testing::internal::CaptureStderr();
  EXPECT_EQ(createEmitter(&context, &info), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid immutable particle graphics style"),
            std::string::npos);
  const EmitterCreateInfo plain;
  EXPECT_EQ(createEmitter(nullptr, &plain), nullptr);

  struct Row {
    const char* compute;
    const char* vertex;
    std::uint32_t kind;
  };
  // The kind depends on the compute and vertex paths as a pair: the fifth row mixes two particle
  // shaders and falls to kOther, which also turns culling off.
  const Row rows[] = {
      {nullptr, nullptr, emitter_visibility::kStandard},  // the defaults
      {"assets/shaders/particle2.comp.spv", "assets/shaders/particle2.vert.spv", emitter_visibility::kStandard},
      {"assets/shaders/ship_thruster.comp.spv", "assets/shaders/ship_thruster.vert.spv",
       emitter_visibility::kThruster},
      {"assets/shaders/asset_preview_plume.comp.spv", "assets/shaders/asset_preview_plume.vert.spv",
       emitter_visibility::kPlume},
      {"assets/shaders/particle.comp.spv", "assets/shaders/particle2.vert.spv", emitter_visibility::kOther},
      {"assets/shaders/hangar_materialization.comp.spv", "assets/shaders/hangar_materialization.vert.spv",
       emitter_visibility::kOther},
  };
  for (const Row& row : rows) {
    Emitter* e = make(row.compute, row.vertex);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->visibilityKind, row.kind) << (row.compute ? row.compute : "defaults");
    EXPECT_EQ(e->cullable, row.kind != emitter_visibility::kOther);
    EXPECT_TRUE(e->changed);
    EXPECT_EQ(e->spawnCount, 16u);  // 0 stores 16
    destroyEmitter(&context, e);
  }
}

TEST_F(Headless, MovingMarksChangedExceptForThrusters) {
  Emitter* standard = make(nullptr, nullptr);
  Emitter* thruster = make("assets/shaders/ship_thruster.comp.spv", "assets/shaders/ship_thruster.vert.spv");
  for (Emitter* e : {standard, thruster}) {
    // Creation leaves the mark raised, so it has to be cleared before the move can show anything.
    e->changed = false;
    setEmitterPosition(e, 1.0f, 2.0f, 3.0f);
  }
  EXPECT_TRUE(standard->changed);
  EXPECT_FALSE(thruster->changed);
  // Unchanged values mark nothing; a NaN always differs.
  standard->changed = false;
  // The same position as in the loop above, so the setter finds no difference.
  setEmitterPosition(standard, 1.0f, 2.0f, 3.0f);
  EXPECT_FALSE(standard->changed);
  setEmitterScale(standard, NAN, 1.0f, 1.0f);
  EXPECT_TRUE(standard->changed);
  // Spawn bounds mark any kind; presentation state none.
  thruster->changed = false;
  const float lo[3] = {-1.0f, 0.0f, 0.0f};
  const float hi[3] = {1.0f, 0.0f, 0.0f};
  setEmitterSpawnBounds(thruster, lo, hi);
  EXPECT_TRUE(thruster->changed);
  thruster->changed = false;
  setEmitterPresentationState(thruster, 3, 4, 0.5f, 0.25f);
  EXPECT_FALSE(thruster->changed);
  // The state goes into the fourth elements of the vectors: the first argument into velocityMin,
  // the last into spawnMax.
  EXPECT_EQ(thruster->velocityMin[3], 3.0f);
  EXPECT_EQ(thruster->spawnMax[3], 0.25f);
  // The committed reset clears the mark of a cullable emitter only.
  resetEmitter(standard);
  // The list is a pointer to emitter pointers with a count, so the address of one local pointer
  // serves as a list of one.
  commitRecordedEmitterResets(EmitterList{&standard, 1});
  EXPECT_FALSE(standard->changed);
  EXPECT_EQ(standard->resetState, emitter_reset::kNone);
  destroyEmitter(&context, standard);
  destroyEmitter(&context, thruster);
}

TEST_F(Headless, ThrusterFramesAndTheControlMask) {
  Emitter* e = make("assets/shaders/ship_thruster.comp.spv", "assets/shaders/ship_thruster.vert.spv");
  configureEmitterThrusterFrame(e, 5, 0b0110, 9, 1.0f, 2.0f, 3.0f, 0.0f, 0.0f, -4.0f, 0.5f);
  // The count is the highest configured index plus one: index 5 gives 6, and slots 0 to 4 keep a
  // zero mask until they are configured.
  EXPECT_EQ(e->thrusterCount, 6u);
  EXPECT_EQ(e->resetState, emitter_reset::kFull);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(e->thrusterControls[i][0], 0u);
  EXPECT_EQ(e->thrusterOrigins[5][3], 0.5f);
  // There are 16 slots, 0 to 15, so index 16 must leave the count and the arrays untouched.
  configureEmitterThrusterFrame(e, 16, 1, 0, 0, 0, 0, 0, 0, 0, 1.0f);  // ignored
  EXPECT_EQ(e->thrusterCount, 6u);
  configureEmitterThrusterFrame(e, 1, 0b0001, 0, 0, 0, 0, 0, 0, 0, 1.0f);
  // Ends the full reset left by the configuration; while it is pending, a mask change would not
  // show as kControlMask.
  commitRecordedEmitterResets(EmitterList{&e, 1});
  // Committed mask 0b0010; two changes before the next commit keep the
  // previously-active flags of the committed mask.
  setEmitterThrusterControlMask(e, 0b0010);
  EXPECT_EQ(e->resetState, emitter_reset::kControlMask);
  commitRecordedEmitterResets(EmitterList{&e, 1});
  EXPECT_EQ(e->committedControlMask, 0b0010u);
  setEmitterThrusterControlMask(e, 0b0001);
  setEmitterThrusterControlMask(e, 0b1000);
  // Thruster 5 has mask 0b0110 and shares bit 1 with the committed 0b0010, while thruster 1 has
  // 0b0001 and shares nothing. Measured against the uncommitted 0b0001 instead, the two flags
  // would be swapped.
  EXPECT_EQ(e->thrusterControls[5][2], 1u);  // shares 0b0010
  EXPECT_EQ(e->thrusterControls[1][2], 0u);
  EXPECT_EQ(e->resetState, emitter_reset::kControlMask);
  resetEmitter(e);
  setEmitterThrusterControlMask(e, 0b0100);
  // The weaker control mask reset must not replace a full one that is still waiting for its
  // commit.
  EXPECT_EQ(e->resetState, emitter_reset::kFull);  // a full reset stays
  destroyEmitter(&context, e);
}

TEST_F(Headless, VisibilityRadiusAndClipTest) {
  Emitter* standard = make(nullptr, nullptr);
  // Without resources with bounds the size term is unbounded.
  EXPECT_EQ(emitterConservativeVisibilityRadius(standard), kInf);
  RenderResources quad;
  quad.hasBounds = 1;
  quad.wholeBounds.min[0] = quad.wholeBounds.min[1] = -0.5f;
  quad.wholeBounds.max[0] = quad.wholeBounds.max[1] = 0.5f;
  // The emitter merely points at this local object, so the pointer is cleared again before the
  // emitter is destroyed.
  standard->resources = &quad;
  // L = 1: T' = 1.7, O = 0, P = |(0.5, 0.5, 0)| x 30; the floor is 64.
  EXPECT_FLOAT_EQ(emitterConservativeVisibilityRadius(standard), 64.0f);
  // The velocity now adds 100 * 1.7 = 170. With 21.2 for the particle size and a margin of 8 the
  // radius is about 199.2; without it, 29.2 stayed below the floor of 64.
  standard->velocityMax[0] = 100.0f;
  EXPECT_FLOAT_EQ(emitterConservativeVisibilityRadius(standard),
                  100.0f * 1.7f + std::sqrt(0.5f) * 30.0f + 8.0f);
  standard->lifetime = NAN;
  // A NaN lifetime must give infinity, since a NaN radius would make every later comparison false.
  EXPECT_EQ(emitterConservativeVisibilityRadius(standard), kInf);
  standard->lifetime = 1.0f;

  Emitter* thruster = make("assets/shaders/ship_thruster.comp.spv", "assets/shaders/ship_thruster.vert.spv");
  EXPECT_FLOAT_EQ(emitterConservativeVisibilityRadius(thruster), 8.0f);  // no thrusters: the floor
  Emitter* plume = make("assets/shaders/asset_preview_plume.comp.spv", "assets/shaders/asset_preview_plume.vert.spv");
  EXPECT_GE(emitterConservativeVisibilityRadius(plume), 8.0f);

  // The default camera looks down -z from the origin.
  NativeCamera* camera = createDefaultCamera();
  positionCamera(camera, 0.0f, 0.0f, 0.0f);
  setCameraLookAt(camera, 0.0f, 0.0f, -1.0f);
  // The clip volume is built from the camera, so the new direction has to be applied first.
  applyCameraChanges(camera);
  ClipVolume volume;
  ASSERT_TRUE(renderCameraClipVolumeBuild(&volume, camera));
  // Brings the radius back to 64, far less than the 1000 units the emitter is moved behind the
  // camera.
  standard->velocityMax[0] = 0.0f;
  setEmitterPosition(standard, 0.0f, 0.0f, 1000.0f);  // far behind
  bool fallback = false;
  // Moved: drawn until its reset was committed.
  EXPECT_TRUE(emitterIntersectsClipVolume(standard, &volume, &fallback));
  // The flag reports that the emitter was let through without its sphere being tested.
  EXPECT_TRUE(fallback);
  resetEmitter(standard);
  commitRecordedEmitterResets(EmitterList{&standard, 1});
  // Once the commit has cleared the mark, the sphere test decides: it reaches from z = 936 to
  // 1064, wholly behind a camera that looks down -z.
  EXPECT_FALSE(emitterIntersectsClipVolume(standard, &volume, &fallback));
  EXPECT_FALSE(fallback);
  setEmitterPosition(standard, 0.0f, 0.0f, -10.0f);
  resetEmitter(standard);
  // This move marked the emitter as well; without the commit the next check would pass through the
  // fallback and prove nothing about the sphere.
  commitRecordedEmitterResets(EmitterList{&standard, 1});
  EXPECT_TRUE(emitterIntersectsClipVolume(standard, &volume, &fallback));
  // Not cullable: always drawn.
  Emitter* other = make("a/x.comp.spv", "a/x.vert.spv");
  EXPECT_TRUE(emitterIntersectsClipVolume(other, &volume, &fallback));
  EXPECT_TRUE(fallback);
  // Detaches the local quad, so that destroyEmitter meets no pointer to an object on the stack.
  standard->resources = nullptr;
  for (Emitter* e : {standard, thruster, plume, other}) destroyEmitter(&context, e);
  destroyCamera(camera);
}

TEST_F(Headless, ModelMatrixAndUniformBlocks) {
  Emitter* e = make(nullptr, nullptr);
  // The setter takes w first, which is why the last argument is z, while the stored orientation
  // keeps w in element 3.
  setEmitterOrientation(e, 0.0f, 0.0f, 0.0f, 2.0f);  // 180 degrees about z, normalised
  setEmitterScale(e, 2.0f, 3.0f, 4.0f);
  setEmitterPosition(e, 5.0f, 6.0f, 7.0f);
  applyEmitterChanges(e);
  // Each column is a rotated axis times its scale: the half turn negates x and y, giving -2 and
  // -3, and leaves z at 4. The position fills the last column unscaled.
  const float expected[16] = {-2.0f, 0.0f, 0.0f, 0.0f, 0.0f, -3.0f, 0.0f, 0.0f,
                              0.0f,  0.0f, 4.0f, 0.0f, 5.0f, 6.0f,  7.0f, 1.0f};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(e->model[i], expected[i], 1e-6f) << i;
  setEmitterOrientation(e, 0.0f, 0.0f, 0.0f, 0.0f);
  // A zero quaternion can't be normalised, so the identity is stored instead.
  EXPECT_EQ(e->orientation[3], 1.0f);

  configureEmitterThrusterFrame(e, 0, 7, 1, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 0.75f);
  setEmitterSpawnRate(e, 42.0f);
  // The block is 96 bytes followed by three arrays of 16 four-component entries, 256 bytes each:
  // origins at 96, directions at 352 and controls at 608, which ends at 864.
  std::uint8_t params[864];
  writeEmitterParamsBlock(e, params);
  float f = 0.0f;
  std::uint32_t u = 0;
  // The values are copied out because the byte buffer can't be read through a float pointer within
  // the language's aliasing rules.
  std::memcpy(&f, params + 80, 4);
  EXPECT_EQ(f, 42.0f);
  std::memcpy(&u, params + 92, 4);
  EXPECT_EQ(u, 1u);
  std::memcpy(&f, params + 96 + 12, 4);
  EXPECT_EQ(f, 0.75f);  // plume extent in the origin's w
  // The z of the first direction, the sixth of the vector arguments given to the configuration.
  std::memcpy(&f, params + 352 + 8, 4);
  EXPECT_EQ(f, 6.0f);
  std::memcpy(&u, params + 608, 4);
  EXPECT_EQ(u, 7u);

  NativeCamera* camera = createDefaultCamera();
  positionCamera(camera, 1.0f, 2.0f, 3.0f);
  applyCameraChanges(camera);
  std::uint8_t transform[336];
  // Filling with 0xff first makes the zero check at the end meaningful: bytes the writer skipped
  // would still read 255.
  std::memset(transform, 0xff, sizeof transform);
  writeEmitterTransformBlock(e, camera, transform);
  // The first 64 bytes precede the view, so the matrices lie one after another at steps of 64,
  // with the eye behind them at 192.
  EXPECT_EQ(std::memcmp(transform + 64, camera->view, 64), 0);
  EXPECT_EQ(std::memcmp(transform + 128, camera->projection, 64), 0);
  const float eye[4] = {1.0f, 2.0f, 3.0f, 1.0f};
  EXPECT_EQ(std::memcmp(transform + 192, eye, 16), 0);
  for (int i = 208; i < 336; ++i) ASSERT_EQ(transform[i], 0) << i;
  destroyCamera(camera);
  destroyEmitter(&context, e);
}

}  // namespace

}  // namespace emitter_test
