#version 450
#extension GL_GOOGLE_include_directive : require
#define PARTICLE_GRAPHICS
#define PARTICLE_TINT vec3(0.45, 0.7, 1.0)
#include "particle_record.glsl"
#include "particle_billboard.glsl"
