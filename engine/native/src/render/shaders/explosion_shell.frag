#version 450
#extension GL_GOOGLE_include_directive : require
#include "explosion_shade.glsl"

void main() { outColour = explosionColour(shade.x, sin(shade.y * 3.14159265) * 0.8); }
