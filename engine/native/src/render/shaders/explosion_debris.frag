#version 450
#extension GL_GOOGLE_include_directive : require
#include "explosion_shade.glsl"

void main() {
  float round = clamp(1.0 - dot(local, local), 0.0, 1.0);
  outColour = explosionColour(shade.x * 0.7, round);
}
