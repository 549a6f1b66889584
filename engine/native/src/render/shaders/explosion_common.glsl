// The explosion instance (64 bytes) and the camera of the three layers.
layout(push_constant) uniform Camera {
  mat4 view;
  mat4 projection;
} camera;
layout(location = 0) in vec4 positionRadius;
layout(location = 1) in vec4 directionAge;
layout(location = 2) in vec4 velocityLifetime;
layout(location = 3) in uvec4 profileSeed;  // profile, 0, accessibility, seed

layout(location = 0) out vec4 shade;   // x: age fraction, y: layer value, z: profile, w: accessibility
layout(location = 1) out vec2 local;

const float kPi = 3.14159265;

float explosionAgeFraction() {
  return clamp(directionAge.w / max(velocityLifetime.w, 0.001), 0.0, 1.0);
}

uint explosionHash(uint x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

vec4 explosionClip(vec3 world) {
  return camera.projection * camera.view * vec4(world, 1.0);
}

// A camera-facing corner of a quad of half extent `extent` at `centre`.
vec3 explosionBillboard(vec3 centre, vec2 corner, float extent) {
  vec3 right = vec3(camera.view[0][0], camera.view[1][0], camera.view[2][0]);
  vec3 up = vec3(camera.view[0][1], camera.view[1][1], camera.view[2][1]);
  return centre + (right * corner.x + up * corner.y) * extent;
}

// Corners of the two triangles of a quad, by vertex within the quad.
vec2 explosionQuadCorner(uint v) {
  const vec2 corners[6] = vec2[6](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));
  return corners[v % 6u];
}
