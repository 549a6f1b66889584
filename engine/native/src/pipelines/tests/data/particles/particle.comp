#version 450
// A compacting test program: of every slot it keeps the first 250 alive, in
// a grid in front of the default camera, and the rest free.
#extension GL_GOOGLE_include_directive : require
#define PARTICLE_COMPUTE
#include "../../../pfx/shaders/particle_record.glsl"
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

void main() {
  uint index = gl_GlobalInvocationID.x;
  if (index >= control.capacity) return;
  ParticleRecord p = particles[index];
  p.positionAge = vec4(float(index % 25u) * 0.4 - 5.0, float(index / 25u) * 0.4 - 2.0, -10.0, 0.0);
  p.velocityLifetime = vec4(0.0, 0.0, 0.0, 10.0);
  p.colour = vec4(1.0);
  p.shape = vec4(0.0, 1.0, 0.0, 0.0);
  p.extra = vec4(0.0);
  p.size = 0.1;
  p.alive = index < 250u ? 1.0 : 0.0;
  particles[index] = p;
  if (p.alive > 0.5) particleKeep(p);
}
