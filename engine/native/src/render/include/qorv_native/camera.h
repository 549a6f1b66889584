#pragma once
// The native camera: eye, orientation, lens and clip settings of the 3D view,
// and the view and projection matrices the passes and the visibility tests
// derive from them. The desktop host makes one default camera at start-up
// and installs it in the application context when that has none; the scene
// reconciliation applies the logic's camera records to it at commit, and a
// frame without a camera keeps the previous view. Setters ignore invalid
// values. Matrices are column-major. Main thread only.
#include <cstdint>

namespace qorv_native {

struct ApplicationContext;

struct NativeCamera {
  float eye[3] = {0.0f, 0.0f, 0.0f};
  float forward[3] = {1.0f, 0.0f, 0.0f};  // unit view direction of yaw and pitch
  float up[3] = {0.0f, 1.0f, 0.0f};
  float target[3] = {0.0f, 0.0f, 0.0f};  // read only once set
  float yaw = 0.0f;                      // degrees
  float pitch = 0.0f;                    // degrees, held within [-89, 89]
  float fieldOfView = 45.0f;             // vertical degrees, within [1, 179]
  float aspectRatio = 1.0f;              // width / height, positive and finite
  float nearPlane = 0.1f;                // 0 < near < far, both finite
  float farPlane = 100.0f;
  float projectionOffset[2] = {0.0f, 0.0f};  // each within [-0.95, 0.95]
  float view[16] = {};
  float projection[16] = {};
  std::uint32_t lookAt = 0;  // 1: the target defines the view direction
};

// The camera part of the logic's frame record: present flag (0 or 1), eye,
// target and vertical field of view in degrees.
struct FrameCamera {
  std::uint32_t present = 0;
  float eye[3] = {};
  float target[3] = {};
  float fieldOfView = 0.0f;
};

// The logic's clip planes (flag 1 when given), projection offset and up
// vector records.
struct CameraClipRecord {
  std::uint32_t flag = 0;
  float nearPlane = 0.0f;
  float farPlane = 0.0f;
};
struct CameraProjectionRecord {
  std::uint32_t flag = 0;
  float offset = 0.0f;
};
struct CameraUpRecord {
  std::uint32_t flag = 0;
  float up[3] = {};
};

// A camera with the defaults above and their matrices; null when it cannot
// be allocated.
NativeCamera* createDefaultCamera();
// Null is ignored.
void destroyCamera(NativeCamera* camera);

void positionCamera(NativeCamera* camera, float x, float y, float z);
// Sets the target and derives forward, up, yaw and pitch from it; leaves the
// look-at flag as it is.
void setCameraLookAt(NativeCamera* camera, float x, float y, float z);
// Sets the target and the look-at flag.
void setLookAtTarget(NativeCamera* camera, const float target[3]);
// Clamped to [1, 179]; a non-finite value changes nothing.
void setCameraFieldOfView(NativeCamera* camera, float degrees);
// Kept only when positive and finite.
void setCameraAspectRatio(NativeCamera* camera, float ratio);
// Kept only when near is finite and above 0, far is finite and near < far.
void setCameraClipPlanes(NativeCamera* camera, float nearPlane, float farPlane);
// Each clamped to [-0.95, 0.95] when both are finite; else nothing changes.
void setCameraProjectionOffset(NativeCamera* camera, float x, float y);
// Recomputes the forward vector (pitch clamped first) and both matrices. The
// projection maps the near plane to depth 0 and the far plane to depth 1
// (Vulkan's clip depth) and flips Y.
void applyCameraChanges(NativeCamera* camera);

// A frame camera the reconciliation may apply: absent, or present with a
// finite eye and target that differ and a finite field of view strictly
// between 1 and 179.
bool validCamera(const FrameCamera* camera);
// Applies the logic's camera records to the context's camera at commit: eye,
// look-at target, field of view, the drawable's aspect ratio, clip planes,
// projection offset and, when given, the up vector. An absent frame camera
// changes nothing.
void applyCamera(ApplicationContext* context, const FrameCamera* camera, const CameraClipRecord* clip,
                 const CameraProjectionRecord* projection, const CameraUpRecord* up);

}  // namespace qorv_native
