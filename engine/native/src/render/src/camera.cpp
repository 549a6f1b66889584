/*
 * Holds a camera's eye, target and lens values and turns them into view and projection matrices.
 * The setters store their input, several after checking it, and applyCameraChanges does the matrix
 * work, so a new value shows in the matrices after that call. applyCamera runs the whole chain for
 * a frame: eye, look-at, lens, up vector, then one applyCameraChanges.
 */
#include "qorv_native/camera.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "qorv_native/application_context.h"
#include "qorv_native/swapchain.h"
#include "veva_varu/numeric.h"

#include "vector3.h"

namespace qorv_native {
namespace {

constexpr float kPi = 3.1415927f;
constexpr double kPiDouble = 3.141592653589793;
constexpr float kRadiansToDegrees = 57.29577951308232f;

using vector3::Vec3;
using vector3::load;
using vector3::store;
using vector3::sub;
using vector3::dot;
using vector3::cross;

// The unit vector, or zero for a zero vector.
Vec3 normalise(Vec3 v) {
  const float length = std::sqrt(dot(v, v));
  if (length == 0.0f) return {0.0f, 0.0f, 0.0f};
  return {v.x / length, v.y / length, v.z / length};
}

bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

NativeCamera* createDefaultCamera() {
  auto* camera = new (std::nothrow) NativeCamera{};
  // Fills the matrices from the default fields, so a new camera can be used before a setter has
  // run.
  if (camera != nullptr) applyCameraChanges(camera);
  return camera;
}

void destroyCamera(NativeCamera* camera) { delete camera; }

void positionCamera(NativeCamera* camera, float x, float y, float z) {
  if (camera == nullptr) return;
  camera->eye[0] = x;
  camera->eye[1] = y;
  camera->eye[2] = z;
}

// Reads the stored eye, so positionCamera has to come first. It leaves the lookAt flag alone;
// without that flag the view follows yaw and pitch.
void setCameraLookAt(NativeCamera* camera, float x, float y, float z) {
  if (camera == nullptr) return;
  camera->target[0] = x;
  camera->target[1] = y;
  camera->target[2] = z;
  const Vec3 forward = normalise(sub(load(camera->target), load(camera->eye)));
  store(camera->forward, forward);
  // Near the vertical, (0, 1, 0) would be almost parallel to forward and the cross product in
  // applyCameraChanges would collapse. Looking straight down, forward.y is -1 and up becomes (0,
  // 0, -1).
  const Vec3 up = std::fabs(forward.y) >= 0.999f ? Vec3{0.0f, 0.0f, forward.y} : Vec3{0.0f, 1.0f, 0.0f};
  store(camera->up, up);
  // Yaw runs from +X towards +Z: forward (0, 0, 1) gives 90 degrees. applyCameraChanges uses the
  // inverse of these two formulas.
  camera->yaw = std::atan2(forward.z, forward.x) * kRadiansToDegrees;
  camera->pitch = std::atan2(forward.y, std::sqrt(forward.x * forward.x + forward.z * forward.z)) * kRadiansToDegrees;
}

void setLookAtTarget(NativeCamera* camera, const float target[3]) {
  if (camera == nullptr || target == nullptr) return;
  camera->target[0] = target[0];
  camera->target[1] = target[1];
  camera->target[2] = target[2];
  camera->lookAt = 1;
}

void setCameraFieldOfView(NativeCamera* camera, float degrees) {
  if (camera == nullptr || !std::isfinite(degrees)) return;
  // The finite test above is needed because NaN passes through std::clamp unchanged.
  camera->fieldOfView = std::clamp(degrees, 1.0f, 179.0f);
}

void setCameraAspectRatio(NativeCamera* camera, float ratio) {
  if (camera == nullptr || !std::isfinite(ratio) || !(ratio > 0.0f)) return;
  camera->aspectRatio = ratio;
}

void setCameraClipPlanes(NativeCamera* camera, float nearPlane, float farPlane) {
  // Both planes are taken or neither, which keeps near below far and the divisor near - far away
  // from zero.
  if (camera == nullptr || !std::isfinite(nearPlane) || !(nearPlane > 0.0f) || !std::isfinite(farPlane) ||
      !(nearPlane < farPlane)) {
    return;
  }
  camera->nearPlane = nearPlane;
  camera->farPlane = farPlane;
}

void setCameraProjectionOffset(NativeCamera* camera, float x, float y) {
  if (camera == nullptr || !std::isfinite(x) || !std::isfinite(y)) return;
  camera->projectionOffset[0] = std::clamp(x, -0.95f, 0.95f);
  camera->projectionOffset[1] = std::clamp(y, -0.95f, 0.95f);
}

void applyCameraChanges(NativeCamera* camera) {
  if (camera == nullptr) return;
  NativeCamera& c = *camera;
  // Keeps cos(pitch) above zero, so yaw still has an effect. The clamp also touches look-at
  // cameras, whose stored forward can then differ from the view direction f.
  c.pitch = std::clamp(c.pitch, -89.0f, 89.0f);
  const float yaw = c.yaw * kPi / 180.0f;
  const float pitch = c.pitch * kPi / 180.0f;
  const Vec3 forward = normalise({std::cos(yaw) * std::cos(pitch), std::sin(pitch), std::sin(yaw) * std::cos(pitch)});
  store(c.forward, forward);

  const Vec3 eye = load(c.eye);
  const Vec3 f = c.lookAt != 0 ? normalise(sub(load(c.target), eye)) : normalise(forward);
  // Up need not be perpendicular to f, so s is normalised; u is then the cross product of two
  // perpendicular unit vectors and has unit length already.
  const Vec3 s = normalise(cross(f, load(c.up)));
  const Vec3 u = cross(s, f);
  // Column by column: rotation first, then the translation that brings the eye to the origin,
  // looking down -Z.
  const float view[16] = {s.x, u.x, -f.x, 0.0f, s.y,          u.y,          -f.y,        0.0f,
                          s.z, u.z, -f.z, 0.0f, -dot(s, eye), -dot(u, eye), dot(f, eye), 1.0f};
  std::copy(view, view + 16, c.view);

  // Depth runs from 0 at the near plane to 1 at the far plane, as Vulkan
  // clips it; Y is flipped. The focal terms come from the half angle in
  // double precision, each rounded once: 2.4142137 for 45 degrees.
  const double t = std::tan(static_cast<double>(c.fieldOfView) * (kPiDouble / 180.0) * 0.5);
  std::fill(c.projection, c.projection + 16, 0.0f);
  c.projection[0] = veva_varu::numeric::f64_to_f32(1.0 / t / static_cast<double>(c.aspectRatio));
  c.projection[5] = -veva_varu::numeric::f64_to_f32(1.0 / t);
  // Offsets of zero stay +0.
  c.projection[8] = 0.0f - c.projectionOffset[0];
  // Clip w is -z, so after the division these terms shift the picture by the offset itself: 0.5
  // moves it a quarter of the viewport.
  c.projection[9] = 0.0f - c.projectionOffset[1];
  // With near 1 and far 100 both terms are -1.0101: z = -1 gives depth 0, z = -100 gives 100 / 100
  // = 1.
  c.projection[10] = c.farPlane / (c.nearPlane - c.farPlane);
  c.projection[11] = -1.0f;
  c.projection[14] = c.farPlane * c.nearPlane / (c.nearPlane - c.farPlane);
}

bool validCamera(const FrameCamera* camera) {
  if (camera == nullptr) return false;
  // An absent camera is valid, and its other fields are not looked at.
  if (camera->present == 0) return true;
  if (camera->present != 1) return false;
  if (!finite3(camera->eye) || !finite3(camera->target)) return false;
  if (camera->eye[0] == camera->target[0] && camera->eye[1] == camera->target[1] &&
      camera->eye[2] == camera->target[2]) {
    return false;
  }
  return std::isfinite(camera->fieldOfView) && camera->fieldOfView > 1.0f && camera->fieldOfView < 179.0f;
}

void applyCamera(ApplicationContext* context, const FrameCamera* camera, const CameraClipRecord* clip,
                 const CameraProjectionRecord* projection, const CameraUpRecord* up) {
  if (context == nullptr || context->camera == nullptr || camera == nullptr || camera->present == 0) return;
  NativeCamera* c = context->camera;
  positionCamera(c, camera->eye[0], camera->eye[1], camera->eye[2]);
  setCameraLookAt(c, camera->target[0], camera->target[1], camera->target[2]);
  setLookAtTarget(c, camera->target);
  setCameraFieldOfView(c, camera->fieldOfView);
  // A swapchain without area keeps the previous ratio and avoids a division by zero.
  if (context->swapchain != nullptr && context->swapchain->width != 0 && context->swapchain->height != 0) {
    setCameraAspectRatio(c, veva_varu::numeric::u32_to_f32(context->swapchain->width) /
                                veva_varu::numeric::u32_to_f32(context->swapchain->height));
  }
  // Records without planes carry zeros, which the setter refuses.
  if (clip != nullptr) setCameraClipPlanes(c, clip->nearPlane, clip->farPlane);
  if (projection != nullptr) setCameraProjectionOffset(c, projection->offset, 0.0f);
  // Has to follow setCameraLookAt, which overwrites up, and precede applyCameraChanges, which
  // reads it.
  if (up != nullptr && up->flag != 0) {
    c->up[0] = up->up[0];
    c->up[1] = up->up[1];
    c->up[2] = up->up[2];
  }
  applyCameraChanges(c);
}

}  // namespace qorv_native
