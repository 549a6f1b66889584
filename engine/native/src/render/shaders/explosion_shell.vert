#version 450
// The shell: a flat ring of 72 quads (432 vertices) around the direction,
// expanding and thinning with age.
#extension GL_GOOGLE_include_directive : require
#include "explosion_common.glsl"

void main() {
  uint quad = uint(gl_VertexIndex) / 6u;
  vec2 corner = explosionQuadCorner(uint(gl_VertexIndex)) * 0.5 + 0.5;
  float angle = (float(quad) + corner.x) / 72.0 * 2.0 * kPi;
  vec3 axis = normalize(directionAge.xyz);
  vec3 side = abs(axis.y) < 0.9 ? normalize(cross(axis, vec3(0, 1, 0))) : normalize(cross(axis, vec3(1, 0, 0)));
  vec3 other = cross(axis, side);
  float t = explosionAgeFraction();
  float inner = positionRadius.w * (0.4 + 1.6 * t);
  float width = positionRadius.w * 0.35 * (1.0 - t);
  float r = inner + width * corner.y;
  vec3 world = positionRadius.xyz + (side * cos(angle) + other * sin(angle)) * r;
  gl_Position = explosionClip(world);
  shade = vec4(t, corner.y, float(profileSeed.x), float(profileSeed.z));
  local = vec2(corner.x, corner.y);
}
