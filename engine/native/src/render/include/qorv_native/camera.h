#pragma once
// The render camera: position, orientation, clip planes and the matrices the
// passes draw with. The desktop host makes the default camera when the
// application context has none and reads it for the presentation surface.
// Only the default camera exists yet: it stays at the origin looking down
// -z with identity matrices. Main thread only.
namespace qorv_native {

struct Camera {
  float position[3] = {0.0f, 0.0f, 0.0f};
  float forward[3] = {0.0f, 0.0f, -1.0f};  // unit vector of yaw and pitch
  float up[3] = {0.0f, 1.0f, 0.0f};
  float target[3] = {0.0f, 0.0f, -1.0f};
  float yawDegrees = -90.0f;
  float pitchDegrees = 0.0f;  // within +-89
  float nearPlane = 0.1f;
  float farPlane = 100.0f;
  float view[16] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  float projection[16] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                          0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  bool lookAt = false;
};

// The default camera; null when it cannot be allocated.
Camera* createDefaultCamera();
// Null is ignored.
void destroyCamera(Camera* camera);

}  // namespace qorv_native
