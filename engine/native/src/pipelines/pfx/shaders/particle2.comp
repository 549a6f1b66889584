#version 450
#extension GL_GOOGLE_include_directive : require
#define PARTICLE_COMPUTE
#define PARTICLE_COMPACTING
#include "particle_record.glsl"
#include "particle_simulate.glsl"
