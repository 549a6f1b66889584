// The native camera: defaults and their matrices, the projection's depth
// range against the camera's clip volume, the setters' refusals and clamps,
// look-at orientation, the frame camera's validation and applying the
// logic's camera records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qorv_native/application_context.h"
#include "qorv_native/camera.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/swapchain.h"

namespace camera_test {
namespace {

using namespace qorv_native;

// Homogeneous clip coordinates before the perspective divide; a test divides z by w itself to get
// the depth.
struct Clip {
  float x, y, z, w;
};

// projection x view x (p, 1).
Clip clip_of(const NativeCamera& c, float x, float y, float z) {
  float v[4];
  const float p[4] = {x, y, z, 1.0f};
  for (int r = 0; r < 4; ++r) {
    v[r] = 0.0f;
    // The matrices are column-major: row r of column k sits at k * 4 + r, which puts the
    // translation in elements 12 to 14.
    for (int k = 0; k < 4; ++k) v[r] += c.view[k * 4 + r] * p[k];
  }
  float out[4];
  for (int r = 0; r < 4; ++r) {
    out[r] = 0.0f;
    for (int k = 0; k < 4; ++k) out[r] += c.projection[k * 4 + r] * v[k];
  }
  return {out[0], out[1], out[2], out[3]};
}

TEST(Camera, DefaultsAndTheirMatrices) {
  NativeCamera* camera = createDefaultCamera();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->fieldOfView, 45.0f);
  EXPECT_EQ(camera->aspectRatio, 1.0f);
  EXPECT_EQ(camera->nearPlane, 0.1f);
  EXPECT_EQ(camera->farPlane, 100.0f);
  // Yaw and pitch 0 look along +x.
  EXPECT_EQ(camera->forward[0], 1.0f);
  // Listed column by column. Row 2 reads (-1, 0, 0), so a point at x = 10 gets view z = -10, which
  // is ahead of the camera, and row 0 makes +z the right-hand side.
  const float view[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(camera->view[i], view[i]) << i;
  // Depth runs from 0 at the near plane to 1 at the far plane.
  EXPECT_EQ(camera->projection[0], 2.4142137f);
  // The focal term is 1 / tan(45 / 2 degrees) = 2.4142; the minus sign turns y over.
  EXPECT_EQ(camera->projection[5], -2.4142137f);
  // This is far / (near - far) = 100 / -99.9, and element 14 is near * far / (near - far) = 10 /
  // -99.9. At view z = -0.1 the two cancel, which gives depth 0.
  EXPECT_EQ(camera->projection[10], -1.001001f);
  EXPECT_EQ(camera->projection[14], -0.1001001f);
  // Makes clip w the distance ahead of the camera, minus the view z.
  EXPECT_EQ(camera->projection[11], -1.0f);
  EXPECT_EQ(camera->projection[15], 0.0f);
  destroyCamera(camera);
  destroyCamera(nullptr);
}

TEST(Camera, DepthRunsFromZeroAtNearToOneAtFar) {
  NativeCamera* camera = createDefaultCamera();
  const float target[3] = {0.0f, 0.0f, -1.0f};
  setCameraLookAt(camera, target[0], target[1], target[2]);
  setLookAtTarget(camera, target);
  setCameraClipPlanes(camera, 0.5f, 800.0f);
  // The matrices and the clip volume below rest on the new target and planes, so the changes must
  // be applied before either is used.
  applyCameraChanges(camera);
  const Clip atNear = clip_of(*camera, 0.0f, 0.0f, -0.5f);
  const Clip atFar = clip_of(*camera, 0.0f, 0.0f, -800.0f);
  EXPECT_NEAR(atNear.z / atNear.w, 0.0f, 1e-6f);
  EXPECT_NEAR(atFar.z / atFar.w, 1.0f, 1e-6f);
  // Just beyond the near plane is drawn, not clipped away.
  const Clip close = clip_of(*camera, 0.0f, 0.0f, -0.75f);
  // With near 0.5 and far 800 the depth is 800 / 799.5 * (1 - 0.5 / 0.75), about 0.334.
  EXPECT_GT(close.z / close.w, 0.0f);
  EXPECT_LT(close.z / close.w, 1.0f);
  // Y is flipped.
  const Clip above = clip_of(*camera, 0.0f, 1.0f, -10.0f);
  EXPECT_LT(above.y, 0.0f);

  // The camera's clip volume has its near plane at the near distance: a
  // point at 0.4 x near is culled, one at 1.5 x near kept.
  ClipVolume volume;
  ASSERT_TRUE(renderCameraClipVolumeBuild(&volume, camera));
  const float tooClose[3] = {0.0f, 0.0f, -0.2f};
  const float justIn[3] = {0.0f, 0.0f, -0.75f};
  const float beyondFar[3] = {0.0f, 0.0f, -801.0f};
  // Radius 0 reduces the sphere to a point, so the plane distance alone decides.
  EXPECT_FALSE(renderSphereIntersectsClipVolume(&volume, tooClose, 0.0f));
  EXPECT_TRUE(renderSphereIntersectsClipVolume(&volume, justIn, 0.0f));
  EXPECT_FALSE(renderSphereIntersectsClipVolume(&volume, beyondFar, 0.0f));
  destroyCamera(camera);
}

TEST(Camera, SettersRefuseAndClamp) {
  NativeCamera c;
  const float nan = std::nanf("");
  const float inf = INFINITY;
  struct FovRow {
    float in;
    float out;
  };
  // The camera is shared by the rows, so their order matters: finite values are clamped to 1..179,
  // while NaN and infinity are dropped and leave the 60 set by the third row.
  for (const FovRow row : {FovRow{0.5f, 1.0f}, {200.0f, 179.0f}, {60.0f, 60.0f}, {nan, 60.0f}, {inf, 60.0f}}) {
    setCameraFieldOfView(&c, row.in);
    EXPECT_EQ(c.fieldOfView, row.out) << row.in;
  }
  // Unlike the field of view, a bad ratio is refused rather than clamped, so the default of 1
  // stays.
  for (const float ratio : {0.0f, -1.0f, inf, nan}) {
    setCameraAspectRatio(&c, ratio);
    EXPECT_EQ(c.aspectRatio, 1.0f) << ratio;
  }
  setCameraAspectRatio(&c, 1.7777778f);
  EXPECT_EQ(c.aspectRatio, 1.7777778f);
  struct ClipRow {
    float nearPlane, farPlane;
  };
  // The planes are taken as a pair or not at all: near must be above 0 and below far, and both
  // must be finite. One bad value therefore keeps the old near and far alike.
  for (const ClipRow row : {ClipRow{0.1f, 0.1f}, {0.0f, 100.0f}, {-1.0f, 100.0f}, {1.0f, inf}, {nan, 10.0f}, {5.0f, 4.0f}}) {
    setCameraClipPlanes(&c, row.nearPlane, row.farPlane);
    EXPECT_EQ(c.nearPlane, 0.1f) << row.nearPlane << " " << row.farPlane;
    EXPECT_EQ(c.farPlane, 100.0f);
  }
  setCameraClipPlanes(&c, 0.05f, 5000.0f);
  EXPECT_EQ(c.nearPlane, 0.05f);
  EXPECT_EQ(c.farPlane, 5000.0f);
  // Each axis is clamped to 0.95 on its own, with its sign kept.
  setCameraProjectionOffset(&c, 2.0f, -3.0f);
  EXPECT_EQ(c.projectionOffset[0], 0.95f);
  EXPECT_EQ(c.projectionOffset[1], -0.95f);
  setCameraProjectionOffset(&c, 0.25f, nan);
  EXPECT_EQ(c.projectionOffset[0], 0.95f) << "both must be finite";
  applyCameraChanges(&c);
  // The offset enters column 2 negated. Since w is minus the view z, -0.95 * z equals 0.95 * w,
  // and the image shifts by +0.95 after the divide.
  EXPECT_EQ(c.projection[8], -0.95f);
  EXPECT_EQ(c.projection[9], 0.95f);
  // Null cameras are ignored.
  setCameraFieldOfView(nullptr, 30.0f);
  applyCameraChanges(nullptr);
}

TEST(Camera, LookingStraightDown) {
  NativeCamera c;
  positionCamera(&c, 0.0f, 10.0f, 0.0f);
  const float target[3] = {0.0f, 0.0f, 0.0f};
  setCameraLookAt(&c, target[0], target[1], target[2]);
  // setCameraLookAt itself keeps the exact -90; the clamp to -89 comes with applyCameraChanges
  // further down.
  EXPECT_FLOAT_EQ(c.pitch, -90.0f);
  EXPECT_EQ(c.up[0], 0.0f);
  EXPECT_EQ(c.up[1], 0.0f);
  // The view direction is parallel to the usual +y up vector, so another axis has to serve as up.
  EXPECT_EQ(c.up[2], -1.0f);
  EXPECT_EQ(c.lookAt, 0u) << "setCameraLookAt leaves the flag";
  setLookAtTarget(&c, target);
  applyCameraChanges(&c);
  EXPECT_EQ(c.pitch, -89.0f);
  // With yaw 0 the x part is cos(-89 degrees), about 0.017, where a pitch of -90 would leave
  // practically nothing.
  EXPECT_GT(c.forward[0], 0.0f) << "the forward vector follows the clamped pitch";
  // The view still looks at the target: it lies 10 ahead on the view axis.
  const float* v = c.view;
  // The target is the origin, so the rotation terms vanish and the translation alone gives its
  // view position.
  EXPECT_NEAR(v[2] * 0.0f + v[6] * 0.0f + v[10] * 0.0f + v[14], -10.0f, 1e-5f);
  EXPECT_NEAR(v[12], 0.0f, 1e-5f);
  EXPECT_NEAR(v[13], 0.0f, 1e-5f);
}

TEST(Camera, EyeOnItsTargetHasNoViewDirection) {
  NativeCamera c;
  positionCamera(&c, 1.0f, 2.0f, 3.0f);
  const float target[3] = {1.0f, 2.0f, 3.0f};
  setCameraLookAt(&c, target[0], target[1], target[2]);
  setLookAtTarget(&c, target);
  applyCameraChanges(&c);
  // Elements 0 to 11 are the three axis columns; with no direction to build them from they come
  // out zero, not NaN.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(c.view[i], 0.0f) << i;
  FrameCamera frame{1, {1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}, 60.0f};
  EXPECT_FALSE(validCamera(&frame));
}

TEST(Camera, FrameCameraValidation) {
  const float nan = std::nanf("");
  struct Row {
    const char* name;
    FrameCamera camera;
    bool valid;
  };
  // A flag of 0 makes the other fields irrelevant, so the absent row passes with a NaN eye. The
  // field of view limits are exclusive: 1 and 179 fail here although setCameraFieldOfView clamps
  // to exactly these values.
  const Row rows[] = {
      {"absent", {0, {nan, 0, 0}, {0, 0, 0}, 0.0f}, true},
      {"present", {1, {0, 5, 10}, {0, 0, 0}, 60.0f}, true},
      {"flag 2", {2, {0, 5, 10}, {0, 0, 0}, 60.0f}, false},
      {"eye not finite", {1, {nan, 5, 10}, {0, 0, 0}, 60.0f}, false},
      {"target not finite", {1, {0, 5, 10}, {0, INFINITY, 0}, 60.0f}, false},
      {"eye on the target", {1, {0, 0, 0}, {0, 0, 0}, 60.0f}, false},
      {"field of view 1", {1, {0, 5, 10}, {0, 0, 0}, 1.0f}, false},
      {"field of view 179", {1, {0, 5, 10}, {0, 0, 0}, 179.0f}, false},
      {"field of view 178.9", {1, {0, 5, 10}, {0, 0, 0}, 178.9f}, true},
      {"field of view NaN", {1, {0, 5, 10}, {0, 0, 0}, nan}, false},
  };
  for (const Row& row : rows) EXPECT_EQ(validCamera(&row.camera), row.valid) << row.name;
  EXPECT_FALSE(validCamera(nullptr));
}

TEST(Camera, ApplyingTheLogicsRecords) {
  SwapchainContext swapchain;
  swapchain.width = 640;
  swapchain.height = 320;
  NativeCamera camera;
  ApplicationContext context;
  context.swapchain = &swapchain;
  context.camera = &camera;

  // An absent camera changes nothing.
  const FrameCamera absent{};
  applyCamera(&context, &absent, nullptr, nullptr, nullptr);
  NativeCamera untouched;
  // Compares whole objects byte by byte, so a change to any field would show, not just to those a
  // record can set.
  EXPECT_EQ(std::memcmp(&camera, &untouched, sizeof camera), 0);

  const FrameCamera frame{1, {0.0f, 10.0f, 20.0f}, {0.0f, 0.0f, 0.0f}, 70.0f};
  const CameraClipRecord noPlanes{};
  const CameraProjectionRecord offset{1, 0.25f};
  // The aspect comes from the swapchain, 640 / 320 = 2, and the null up record leaves +y as up.
  applyCamera(&context, &frame, &noPlanes, &offset, nullptr);
  EXPECT_EQ(camera.eye[2], 20.0f);
  EXPECT_EQ(camera.lookAt, 1u);
  EXPECT_EQ(camera.fieldOfView, 70.0f);
  EXPECT_EQ(camera.aspectRatio, 2.0f);
  EXPECT_EQ(camera.nearPlane, 0.1f) << "a record without planes keeps them";
  EXPECT_EQ(camera.projectionOffset[0], 0.25f);
  EXPECT_EQ(camera.projectionOffset[1], 0.0f);
  EXPECT_EQ(camera.up[1], 1.0f);

  const CameraClipRecord planes{1, 0.5f, 2000.0f};
  const CameraUpRecord up{1, {1.0f, 0.0f, 0.0f}};
  // A zero width gives no usable ratio, so the 2 from the previous call has to survive.
  swapchain.width = 0;
  applyCamera(&context, &frame, &planes, &offset, &up);
  EXPECT_EQ(camera.nearPlane, 0.5f);
  EXPECT_EQ(camera.farPlane, 2000.0f);
  EXPECT_EQ(camera.aspectRatio, 2.0f) << "no drawable extent, no new aspect";
  EXPECT_EQ(camera.up[0], 1.0f);
  EXPECT_EQ(camera.up[1], 0.0f);
  // Shows that applyCamera also rebuilds the projection: 2000 / -1999.5 is about -1.00025.
  EXPECT_FLOAT_EQ(camera.projection[10], 2000.0f / (0.5f - 2000.0f));
}

}  // namespace

}  // namespace camera_test
