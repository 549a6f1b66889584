// The shared particle step: a slot's particle ages and moves; a free slot
// may be born at the spawn rate; a compacting program copies every live
// particle into the live storage. Programs set PARTICLE_COMPACTING and may
// set PARTICLE_THRUSTERS (birth at an active thruster) before including it.
//
// No branch here may depend on the push block or the emitter block alone:
// the software device (lavapipe) builds a new program, with those values
// folded in, for every dispatch of a program that has such a branch, which
// cost about a millisecond per emitter per frame. Such choices are selects,
// or are combined with a per-particle value, and keep the same results.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

void particleBirth(inout ParticleRecord p, uint index) {
  uint state = particleHash(index * 747796405u + p.seed + 1u);
  vec3 along = vec3(particleRandom(state), particleRandom(state), particleRandom(state));
  vec3 offset = mix(emitter.spawnMin.xyz, emitter.spawnMax.xyz, along);
  vec3 velocity = mix(emitter.velocityMin.xyz, emitter.velocityMax.xyz,
                      vec3(particleRandom(state), particleRandom(state), particleRandom(state)));
#ifdef PARTICLE_THRUSTERS
  // With no thruster the roll is not drawn: the state stays as it was.
  uint count = min(emitter.thrusterCount, 16u);
  uint hasThrusters = count > 0u ? 1u : 0u;
  uint rolled = particleHash(state + 0x9e3779b9u);
  state = hasThrusters != 0u ? rolled : state;
  float roll = float(rolled >> 8) * (1.0 / 16777216.0);
  uint pick = hasThrusters != 0u ? uint(roll * float(count)) % max(count, 1u) : 0u;
  uint firing = (emitter.thrusterControls[pick].x & emitter.controlMask) != 0u ? 1u : 0u;
  if ((hasThrusters & firing) != 0u) {
    offset += emitter.thrusterOrigins[pick].xyz;
    velocity += emitter.thrusterDirections[pick].xyz;
    p.extra = vec4(float(pick), emitter.thrusterOrigins[pick].w, 0.0, 0.0);
  }
  if ((hasThrusters & (firing ^ 1u)) != 0u) return;
#endif
  p.positionAge = vec4(push.emitterPosition + offset, 0.0);
  p.velocityLifetime = vec4(velocity, max(emitter.lifetime, 0.001) * mix(0.75, 1.0, particleRandom(state)));
  p.colour = vec4(1.0);
  p.shape = vec4(particleRandom(state) * 6.2831853, 1.0, 0.0, 0.0);
  p.size = mix(0.15, 0.35, particleRandom(state));
  p.alive = 1.0;
  p.seed = state;
}

void main() {
  uint index = gl_GlobalInvocationID.x;
  if (index >= uint(particles.length())) return;
  ParticleRecord p = particles[index];
  float dt = push.deltaSeconds;
  bool resetting = push.reset != 0u;
  uint freshSeed = particleHash(index + 17u);
  p.alive = resetting ? 0.0 : p.alive;
  p.seed = resetting ? freshSeed : p.seed;
  if (p.alive > 0.5) {
    p.positionAge.w += dt;
    if (p.positionAge.w >= p.velocityLifetime.w) {
      p.alive = 0.0;
    } else {
      p.velocityLifetime.xyz += emitter.acceleration.xyz * dt;
      p.positionAge.xyz += p.velocityLifetime.xyz * dt;
      float t = p.positionAge.w / p.velocityLifetime.w;
      p.colour.a = 1.0 - t;
    }
  } else {
    // Expected births per frame: the spawn rate times the frame's time,
    // spread over the free slots.
    uint state = particleHash(p.seed ^ (index * 2654435761u));
    p.seed = state;
    float chance = emitter.spawnRate * dt / float(max(uint(particles.length()), 1u));
    if (particleRandom(state) < chance * 4.0) particleBirth(p, index);
  }
  particles[index] = p;
#ifdef PARTICLE_COMPACTING
  if (p.alive > 0.5) particleKeep(p);
#endif
}
