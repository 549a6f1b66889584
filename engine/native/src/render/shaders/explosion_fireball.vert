#version 450
// The fireball: a sphere of 20 x 16 quads (1,920 vertices) growing with age.
#extension GL_GOOGLE_include_directive : require
#include "explosion_common.glsl"

void main() {
  uint quad = uint(gl_VertexIndex) / 6u;
  vec2 corner = explosionQuadCorner(uint(gl_VertexIndex)) * 0.5 + 0.5;
  float u = (float(quad % 20u) + corner.x) / 20.0;
  float v = (float(quad / 20u) + corner.y) / 16.0;
  float theta = u * 2.0 * kPi;
  float phi = v * kPi;
  vec3 normal = vec3(sin(phi) * cos(theta), cos(phi), sin(phi) * sin(theta));
  float t = explosionAgeFraction();
  float grow = positionRadius.w * (0.35 + 0.65 * sqrt(t));
  vec3 world = positionRadius.xyz + normal * grow + velocityLifetime.xyz * directionAge.w * 0.1;
  gl_Position = explosionClip(world);
  shade = vec4(t, normal.y * 0.5 + 0.5, float(profileSeed.x), float(profileSeed.z));
  local = vec2(u, v);
}
