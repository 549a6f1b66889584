#pragma once
// The 96-byte particle record every particle program reads and writes: the
// compute programs keep one per slot in the emitter's particle storage (and
// the compacting ones copy the live records into the live storage), and the
// particle pipelines read them as per-instance vertex attributes. The GLSL
// side is pipelines/pfx/shaders/particle_record.glsl; the two must agree.
#include <cstddef>
#include <cstdint>

namespace qorv_native {

struct ParticleRecord {
  float position[3];  // world space
  float age;          // seconds since the particle was born
  float velocity[3];  // world units per second
  float lifetime;     // seconds
  float colour[4];    // straight RGBA (style-1 pipelines read it)
  float shape[4];     // x: rotation (radians), y: stretch, z, w: program-defined
  float extra[4];     // program-defined (thruster index, plume values)
  float size;         // world half extent of the sprite
  float alive;        // 1 live, 0 a free slot
  std::uint32_t seed;
  std::uint32_t flags;
};

static_assert(sizeof(ParticleRecord) == 96);
static_assert(offsetof(ParticleRecord, position) == 0);
static_assert(offsetof(ParticleRecord, velocity) == 16);
static_assert(offsetof(ParticleRecord, colour) == 32);
static_assert(offsetof(ParticleRecord, shape) == 48);
static_assert(offsetof(ParticleRecord, extra) == 64);
static_assert(offsetof(ParticleRecord, size) == 80);
static_assert(offsetof(ParticleRecord, alive) == 84);
static_assert(offsetof(ParticleRecord, seed) == 88);

inline constexpr std::uint32_t kParticleRecordBytes = 96;
// The indirect control block: a draw command, then counters.
inline constexpr std::uint32_t kParticleControlBytes = 32;
inline constexpr std::uint32_t kParticleEmitterUniformBytes = 864;
inline constexpr std::uint32_t kParticleTransformUniformBytes = 336;
inline constexpr std::uint32_t kParticleComputePushBytes = 32;

}  // namespace qorv_native
