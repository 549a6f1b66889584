#pragma once
// Small pure builders the combat effects and the world publication share:
// explosion effects with their hash, the muzzle pose of a ship's cannon, the
// geometry of a tower collapse and the retained particle emitters (tower
// collapse fragments, hangar materialization plumes). No state; f32
// arithmetic; arena integers converted exactly.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/world/presented_effects.h"
#include "qorv_presentation/particle_emitter.h"

namespace qorv_arena_data {
struct ArenaSocket;
struct ArenaInfrastructureProduct;
struct ArenaInfrastructureDestructionComponent;
}  // namespace qorv_arena_data
namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_game_product::world {

namespace effect_builders {

// Explosion kinds handed in; the effect's kind is the input + 9.
inline constexpr std::uint8_t kKineticDetonation = 0;
inline constexpr std::uint8_t kEmpDetonation = 1;
inline constexpr std::uint8_t kShipDestruction = 2;
inline constexpr std::uint8_t kStrategicExplosion = 3;

struct ExplosionEffect {
  TransientEffect effect;  // world-anchored
  std::uint32_t hash = 0;  // FNV-1a over the sanitised words
};

// The explosion effect of `kind` (0..3) with identity `id`: non-finite
// inputs sanitised, the size clamped to [0.05, 32], the hash halves in
// intensity and width, duration 0.1.
ExplosionEffect explosion_effect(std::uint64_t id, std::uint8_t kind, const Vec3& position, const Vec3& direction,
                                 const Vec3& velocity, float size, std::uint32_t seed);

// Writes an emitter's sixteen tuning values in their order: spawn rate,
// acceleration, spawn box minimum and maximum, velocity minimum and maximum.
void apply_tuning(qorv_presentation::ParticleEmitterConfig& config, const std::array<float, 16>& tuning);

}  // namespace effect_builders

namespace effect_geometry {

// The cannon's muzzle in the ship's own frame.
struct CannonRig {
  std::uint32_t present = 1;
  Vec3 position{};
  Vec3 direction{0.0f, 0.0f, 1.0f};
  bool operator==(const CannonRig&) const = default;
};

struct MuzzlePose {
  Vec3 position{};
  Vec3 direction{0.0f, 0.0f, 1.0f};
  bool operator==(const MuzzlePose&) const = default;
};

// The installed ship's cannon rig at `pitch` (radians): its first plasma
// muzzle's position and forward direction; none without a ship or muzzle.
std::optional<CannonRig> cannon_presentation_rig(const vevo_daza_dove::PreparedShip* ship, float pitch);

// The muzzle of `ship`'s cannon in the world: through the rig when given,
// else the ship's position and forward axis.
MuzzlePose muzzle_pose(const qorv_client::presentation::world_interpolation::InterpolatedShipFrame& ship,
                       const std::optional<CannonRig>& rig);

}  // namespace effect_geometry

namespace tower_collapse {

// Where a burst of a collapsing tower's piece sits: `fraction` of the way up
// the piece's half height above its centre (0.48 first burst, 0.78 second).
Vec3 component_burst_position(const qorv_arena_data::ArenaSocket& socket,
                              const qorv_arena_data::ArenaInfrastructureProduct& product,
                              const qorv_arena_data::ArenaInfrastructureDestructionComponent& piece, float fraction);

// True when the four pieces' secondary fragment profiles hold each of the
// four profiles exactly once.
bool has_exact_secondary_profiles(std::span<const qorv_arena_data::ArenaInfrastructureDestructionComponent> pieces);

// The idle fragment emitter of collapse place `index` (0..3; else 820).
std::expected<qorv_presentation::ParticleEmitter, std::uint32_t> retained_secondary_fragment_emitter(
    std::uint8_t index);

}  // namespace tower_collapse

namespace materialization {

// The idle plume emitter of materialization place `index` (0..7; else 80).
std::expected<qorv_presentation::ParticleEmitter, std::uint32_t> retained_emitter(std::uint8_t index);

}  // namespace materialization

}  // namespace qorv_game_product::world
