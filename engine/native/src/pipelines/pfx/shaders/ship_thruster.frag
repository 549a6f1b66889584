#version 450
#extension GL_GOOGLE_include_directive : require
#define PARTICLE_PLUME
#include "particle_sprite.glsl"
