// The 96-byte particle record (qorv_native/particle_record.h), the emitter
// parameter block, the control block and the push block of the particle
// compute programs, and the transform block of the particle pipelines.
struct ParticleRecord {
  vec4 positionAge;      // xyz position, w age (s)
  vec4 velocityLifetime; // xyz velocity, w lifetime (s)
  vec4 colour;           // straight RGBA
  vec4 shape;            // x rotation, y stretch
  vec4 extra;
  float size;
  float alive;
  uint seed;
  uint flags;
};

#ifdef PARTICLE_COMPUTE
layout(std430, set = 0, binding = 0) buffer ParticleStorage { ParticleRecord particles[]; };
layout(std140, set = 0, binding = 1) uniform EmitterParameters {
  vec4 acceleration;
  vec4 velocityMin;   // w: first presentation integer
  vec4 velocityMax;   // w: second presentation integer
  vec4 spawnMin;      // w: first presentation value
  vec4 spawnMax;      // w: second presentation value
  float spawnRate;
  float lifetime;
  uint controlMask;
  uint thrusterCount;
  vec4 thrusterOrigins[16];     // w: plume extent
  vec4 thrusterDirections[16];
  uvec4 thrusterControls[16];   // control bits, second value, previously active
} emitter;
layout(std430, set = 0, binding = 2) buffer LiveStorage { ParticleRecord liveParticles[]; };
layout(std430, set = 0, binding = 3) buffer Control {
  uint countPerParticle;
  uint instanceCount;  // the live count the draw reads
  uint firstIndex;
  int vertexOffset;
  uint firstInstance;
  uint rejects;        // live particles that did not fit
  uint capacity;
  uint counter;        // cleared each frame
} control;
layout(push_constant) uniform Push {
  vec3 emitterPosition;
  float unused;
  float deltaSeconds;
  uint reset;
} push;

uint particleHash(uint x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}
float particleRandom(inout uint state) {
  state = particleHash(state + 0x9e3779b9u);
  return float(state >> 8) * (1.0 / 16777216.0);
}
// Keeps a live particle in the live storage of a compacting program.
void particleKeep(ParticleRecord p) {
  uint slot = atomicAdd(control.instanceCount, 1u);
  if (slot < control.capacity) {
    liveParticles[slot] = p;
  } else {
    atomicAdd(control.rejects, 1u);
  }
}
#endif

#ifdef PARTICLE_GRAPHICS
layout(std140, set = 0, binding = 0) uniform EmitterTransform {
  mat4 model;
  mat4 view;
  mat4 projection;
  vec4 cameraPosition;
} transform;
#endif
