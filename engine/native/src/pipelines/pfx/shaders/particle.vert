#version 450
#extension GL_GOOGLE_include_directive : require
#define PARTICLE_GRAPHICS
#define PARTICLE_TINT vec3(1.0, 0.72, 0.4)
#include "particle_record.glsl"
#include "particle_billboard.glsl"
