// The explosion effect with its deterministic hash, the burst positions of a
// collapsing tower and the two retained particle emitters the publication
// keeps resident.
#include "qorv_game_product/world/effect_builders.h"

#include <bit>
#include <cmath>
#include <string_view>

#include "qorv_arena_data/destruction.h"
#include "qorv_arena_data/infrastructure.h"
#include "qorv_arena_data/power_graph.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::world {

namespace {

using veva_varu::numeric::i128_to_f32;
using veva_varu::numeric::u32_to_f32;

// The 32-bit FNV-1a offset basis and prime. Changing either one changes the explosion hash and the
// intensity and width cut from it.
constexpr std::uint32_t kFnvBasis = 0x811C9DC5u;
constexpr std::uint32_t kFnvPrime = 0x01000193u;
constexpr float kMinExplosionSize = 0.05f;
constexpr float kMaxExplosionSize = 32.0f;
constexpr float kExplosionDuration = 0.1f;

bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Takes a whole 32-bit word per step, where standard FNV-1a takes a byte, so a stock byte-wise
// hash of the same data will not match. The unsigned multiplication wraps modulo 2^32.
std::uint32_t fnv_word(std::uint32_t h, std::uint32_t word) { return (h ^ word) * kFnvPrime; }
// Hashes the bit pattern, not the numeric value: 0.0f and -0.0f compare equal but hash
// differently.
std::uint32_t fnv_float(std::uint32_t h, float value) { return fnv_word(h, std::bit_cast<std::uint32_t>(value)); }

// One retained emitter's fixed values; everything else is the idle emitter
// at the origin.
struct RetainedEmitterProfile {
  // Index 0 gets this identity and higher indices add to it, so a profile's ids are consecutive.
  qorv_presentation::PresentationId first_id;
  std::string_view texture;  // empty: none
  std::string_view compute_shader;
  std::string_view vertex_shader;
  std::string_view fragment_shader;
  std::uint32_t first_flag;
  std::uint32_t second_flag;
  std::int32_t capacity;
  // Laid out as apply_tuning reads it: slot 0 alone, then five x, y, z triples.
  float lifetime;
  // Spawn rate, acceleration, spawn box min and max, velocity min and max.
  std::array<float, 16> tuning;
};

// Reads as spawn rate 0, a downward acceleration of 0.21, a spawn box from -1 to 1 on each axis,
// and velocities of up to 0.55 sideways with 0.12 to 0.42 upward.
constexpr RetainedEmitterProfile kCollapseFragments{
    0xF0D0000000000001ull,
    {},
    "shaders/tower_collapse_fragment.comp.spv",
    "shaders/tower_collapse_fragment.vert.spv",
    "shaders/tower_collapse_fragment.frag.spv",
    1,
    0,
    96,
    3.6f,
    {0.0f, 0.0f, -0.21f, 0.0f, -1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, -0.55f, 0.12f, -0.55f, 0.55f, 0.42f, 0.55f}};

// No acceleration here. The spawn box spans 13 by 1.5 by 11 with its floor at y 0, and velocities
// run from 9 to 17 upward with at most 0.35 sideways.
constexpr RetainedEmitterProfile kMaterializationPlume{
    0xF070000000000001ull,
    "textures/particle.png",
    "shaders/hangar_materialization.comp.spv",
    "shaders/hangar_materialization.vert.spv",
    "shaders/hangar_materialization.frag.spv",
    0,
    1,
    64,
    0.9f,
    {0.0f, 0.0f, 0.0f, 0.0f, -6.5f, 0.0f, -5.5f, 6.5f, 1.5f, 5.5f, -0.35f, 9.0f, -0.35f, 0.35f, 17.0f, 0.35f}};

// Returned when an asset text is rejected, for either profile, and also for an out-of-range
// materialization index.
constexpr std::uint32_t kRetainedEmitterRefused = 80;

using RetainedEmitter = std::expected<qorv_presentation::ParticleEmitter, std::uint32_t>;

// The first idle emitter of `profile`, built from its texts.
RetainedEmitter retained(const RetainedEmitterProfile& profile) {
  using qorv_presentation::AssetLocator;
  qorv_presentation::ParticleEmitter emitter;
  auto& config = emitter.config;
  // An empty texture is skipped instead of parsed, so config.texture keeps its default and the
  // profile is not refused.
  if (!profile.texture.empty()) {
    auto texture = AssetLocator::try_new(profile.texture);
    if (!texture) return std::unexpected(kRetainedEmitterRefused);
    config.texture = *texture;
  }
  auto compute = AssetLocator::try_new(profile.compute_shader);
  auto vertex = AssetLocator::try_new(profile.vertex_shader);
  auto fragment = AssetLocator::try_new(profile.fragment_shader);
  if (!compute || !vertex || !fragment) return std::unexpected(kRetainedEmitterRefused);
  config.compute_shader = *compute;
  config.vertex_shader = *vertex;
  config.fragment_shader = *fragment;
  // The first flag fills the low 32 bits and the second the high 32: flags 1, 0 give 1, and flags
  // 0, 1 give 0x100000000. The second is widened before the shift because shifting a 32-bit value
  // by 32 is undefined.
  config.style_flags = std::uint64_t{profile.first_flag} | (std::uint64_t{profile.second_flag} << 32);
  config.count_limit = profile.capacity;
  config.count = 1;
  config.lifetime = profile.lifetime;
  effect_builders::apply_tuning(config, profile.tuning);
  emitter.id = profile.first_id;
  emitter.rotation = {1.0f, 0.0f, 0.0f, 0.0f};
  emitter.position = {0.0f, 0.0f, 0.0f};
  emitter.scale = {1.0f, 1.0f, 1.0f};
  emitter.intensity = 0.0f;
  emitter.opacity = 0.0f;
  emitter.states = {0, 0};
  emitter.control_mask = 0;
  return emitter;
}

// `first` (the profile's first emitter, built once) at `index`: the
// emitters of one profile differ only in their identity.
RetainedEmitter retained_at(const RetainedEmitter& first, const RetainedEmitterProfile& profile,
                            std::uint8_t index) {
  // A refused first emitter passes its error on to every index of the profile.
  if (!first) return first;
  // Works on a copy, so the shared first emitter keeps its own id for later calls.
  RetainedEmitter emitter = first;
  emitter->id = profile.first_id + index;
  return emitter;
}

}  // namespace

namespace effect_builders {

void apply_tuning(qorv_presentation::ParticleEmitterConfig& config, const std::array<float, 16>& t) {
  config.spawn_rate = t[0];
  config.acceleration = {t[1], t[2], t[3]};
  config.spawn_min = {t[4], t[5], t[6]};
  config.spawn_max = {t[7], t[8], t[9]};
  config.velocity_min = {t[10], t[11], t[12]};
  config.velocity_max = {t[13], t[14], t[15]};
}

// Replaces unusable input first and hashes only the cleaned values, so the same arguments give the
// same effect and hash. The id is stored but not hashed, so two effects differing only in id look
// alike.
ExplosionEffect explosion_effect(std::uint64_t id, std::uint8_t kind, const Vec3& position, const Vec3& direction,
                                 const Vec3& velocity, float size, std::uint32_t seed) {
  const Vec3 at = finite(position) ? position : Vec3{};
  Vec3 unit{0.0f, 1.0f, 0.0f};
  if (finite(direction)) {
    const float length2 = direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2];
    // Finite components can still overflow when squared, hence the second finiteness test. The
    // bound is on the squared length, so directions of about 0.001 or shorter keep the upward
    // default instead of being divided by almost nothing.
    if (std::isfinite(length2) && length2 > 1e-6f) {
      const float inverse = 1.0f / std::sqrt(length2);
      unit = {direction[0] * inverse, direction[1] * inverse, direction[2] * inverse};
    }
  }
  const Vec3 moving = finite(velocity) ? velocity : Vec3{};
  // A size of 0 becomes 0.05 and 100 becomes 32, while NaN or infinity becomes 1 instead of being
  // clamped.
  const float scale = std::isfinite(size) ? std::fmin(std::fmax(size, kMinExplosionSize), kMaxExplosionSize) : 1.0f;

  // The order is part of the result: kind, position, unit direction, velocity, scale, seed.
  // Reordering these steps changes the hash for the same explosion.
  std::uint32_t h = fnv_word(kFnvBasis, kind);
  for (const float value : at) h = fnv_float(h, value);
  for (const float value : unit) h = fnv_float(h, value);
  for (const float value : moving) h = fnv_float(h, value);
  h = fnv_float(h, scale);
  h = fnv_word(h, seed);

  ExplosionEffect out;
  TransientEffect& e = out.effect;
  e.anchor = WorldAnchor{};
  e.id = id;
  e.position = at;
  e.velocity = moving;
  e.scale = scale;
  // The colour field carries the unit direction here, not a colour.
  e.color = unit;
  e.kind = std::uint32_t{kind} + 9;
  // The hash travels in two halves of 0 to 65535, which a float holds exactly, so no bits are
  // lost. A hash of 0x12345678 gives intensity 22136 and width 4660.
  e.intensity = u32_to_f32(h & 0xFFFFu);
  e.width = u32_to_f32(h >> 16);
  e.length = 0.0f;
  e.age = 0.0f;
  e.duration = kExplosionDuration;
  out.hash = h;
  return out;
}

}  // namespace effect_builders

namespace tower_collapse {

// The scale applies to the collision centre and half extent but not to the local centre. A
// fraction of -1, 0 or 1 picks the bottom, middle or top of the collision box. With base 0, scale
// 1500 permille, local centre 2000, collision centre 1000, half extent 4000 and fraction 1, y is 2
// + 1.5 + 6 = 9.5.
Vec3 component_burst_position(const qorv_arena_data::ArenaSocket& socket,
                              const qorv_arena_data::ArenaInfrastructureProduct& product,
                              const qorv_arena_data::ArenaInfrastructureDestructionComponent& piece, float fraction) {
  float s = 1.0f;
  // A component index beyond the product's list leaves the scale at 1.
  if (piece.component_index < product.components.size()) {
    s = i128_to_f32(product.components[piece.component_index].scale_permille) / 1000.0f;
  }
  // The socket's own height wins and is used as it is; only the product's fallback height is in
  // millimetres and needs dividing.
  const float base = socket.world_y ? i128_to_f32(*socket.world_y) : i128_to_f32(product.root_y_millimeters) / 1000.0f;
  const float x = i128_to_f32(socket.world_x) + i128_to_f32(piece.local_center_x_millimeters) / 1000.0f +
                  s * i128_to_f32(piece.collision_center_x_millimeters) / 1000.0f;
  const float y = base + i128_to_f32(piece.local_center_y_millimeters) / 1000.0f +
                  s * i128_to_f32(piece.collision_center_y_millimeters) / 1000.0f +
                  fraction * s * i128_to_f32(piece.half_extent_y_millimeters) / 1000.0f;
  const float z = i128_to_f32(socket.world_z) + i128_to_f32(piece.local_center_z_millimeters) / 1000.0f +
                  s * i128_to_f32(piece.collision_center_z_millimeters) / 1000.0f;
  return {x, y, z};
}

// True only for four pieces whose profiles are 0, 1, 2 and 3 in any order. Profiles 0, 1, 1, 3
// fail at 1, which matches twice.
bool has_exact_secondary_profiles(std::span<const qorv_arena_data::ArenaInfrastructureDestructionComponent> pieces) {
  if (pieces.size() != 4) return false;
  for (std::uint8_t profile = 0; profile < 4; ++profile) {
    std::size_t matches = 0;
    for (const auto& piece : pieces) matches += static_cast<std::uint8_t>(piece.gpu_secondary_profile) == profile;
    if (matches != 1) return false;
  }
  return true;
}

std::expected<qorv_presentation::ParticleEmitter, std::uint32_t> retained_secondary_fragment_emitter(
    std::uint8_t index) {
  constexpr std::uint32_t kFragmentIndexRefused = 820;
  if (index > 3) return std::unexpected(kFragmentIndexRefused);
  // Built on the first valid call and kept for the life of the process, so a refusal is kept too
  // and not retried.
  static const RetainedEmitter kFirst = retained(kCollapseFragments);
  return retained_at(kFirst, kCollapseFragments, index);
}

}  // namespace tower_collapse

namespace materialization {

// Accepts 0 to 7, giving ids that end in 1 to 8. The index is checked before the shared emitter is
// built.
std::expected<qorv_presentation::ParticleEmitter, std::uint32_t> retained_emitter(std::uint8_t index) {
  if (index > 7) return std::unexpected(kRetainedEmitterRefused);
  static const RetainedEmitter kFirst = retained(kMaterializationPlume);
  return retained_at(kFirst, kMaterializationPlume, index);
}

}  // namespace materialization

}  // namespace qorv_game_product::world
