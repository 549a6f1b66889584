#version 450
// The debris: 32 sparks (192 vertices) thrown out along seeded directions.
#extension GL_GOOGLE_include_directive : require
#include "explosion_common.glsl"

void main() {
  uint spark = uint(gl_VertexIndex) / 6u;
  uint h = explosionHash(profileSeed.w ^ (spark * 2654435761u));
  vec3 along = normalize(vec3(float(h & 1023u), float((h >> 10) & 1023u), float((h >> 20) & 1023u)) / 511.5 - 1.0 +
                         directionAge.xyz * 0.35 + vec3(0.0001));
  float t = explosionAgeFraction();
  float speed = positionRadius.w * (1.5 + float((h >> 5) & 7u) * 0.25);
  vec3 centre = positionRadius.xyz + along * speed * sqrt(t) + vec3(0.0, -0.8, 0.0) * t * t * positionRadius.w;
  vec2 corner = explosionQuadCorner(uint(gl_VertexIndex));
  vec3 world = explosionBillboard(centre, corner, positionRadius.w * 0.06 * (1.0 - 0.5 * t));
  gl_Position = explosionClip(world);
  shade = vec4(t, 1.0, float(profileSeed.x), float(profileSeed.z));
  local = corner;
}
