#version 450
#extension GL_GOOGLE_include_directive : require
#define PARTICLE_GRAPHICS
#define PARTICLE_TINT vec3(0.62, 0.58, 0.52)
#include "particle_record.glsl"
#include "particle_billboard.glsl"
