#version 450
#extension GL_GOOGLE_include_directive : require
#include "explosion_shade.glsl"

void main() { outColour = explosionColour(shade.x, 0.35 + 0.5 * shade.y); }
