#version 450
#extension GL_GOOGLE_include_directive : require
#define PARTICLE_COMPUTE
#include "particle_record.glsl"
#include "particle_simulate.glsl"
