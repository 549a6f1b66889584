/*
 * Reduces the motion of a destroyed player to whole numbers and hashes them with the facts of the
 * elimination into a 32-bit seed. from_motion makes the optional impact, and
 * combat_destruction_seed mixes it in when present. The seed depends on its arguments alone, so
 * equal inputs give equal seeds, and a change to a constant or to the mixing order changes the
 * results.
 */
#include "qorv_runtime/combat_elimination.h"

#include <bit>
#include <cmath>
#include <limits>

#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"

namespace qorv_runtime {
namespace {

using veva_varu::numeric::f32_to_i32_saturating;

// The three steps of the seed's mixing, on wrapping 32-bit arithmetic.
std::uint32_t pre(std::uint32_t x) { return x ^ (x >> 16); }
std::uint32_t mul(std::uint32_t x) {
  const std::uint32_t y = x * 0x7FEB352Du;
  const std::uint32_t m = y ^ (y >> 15);
  return m * 0x846CA68Bu;
}
std::uint32_t fin(std::uint32_t x) { return x ^ (x >> 16); }

// One word per weapon, in weapon order.
constexpr std::uint32_t kWeaponWords[kCombatWeaponCount] = {0x51F29D31u, 0xA74C68E5u, 0x6D2B79F3u,
                                                            0x8BF143ADu, 0xD3195C67u, 0x47A6E219u};

// A value too large for 32 bits becomes 0 and is not truncated: 0x100000005 gives 0, not 5.
std::uint32_t low_word_or_zero(std::uint64_t value) {
  return value <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(value) : 0u;
}

// Going through the unsigned 16-bit type prevents sign extension, so -1 enters the hash as
// 0x0000FFFF.
std::uint32_t u16_bits(std::int16_t value) { return static_cast<std::uint16_t>(value); }

bool all_finite(const std::array<float, 3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

// Gives none for non-finite input or for motion too slow to have a direction. A velocity of (3, 0,
// 4) has speed 5 and is stored as 500 with direction (600, 0, 800).
std::optional<CombatDestructionImpact> CombatDestructionImpact::from_motion(const std::array<float, 3>& position,
                                                                          const std::array<float, 3>& velocity) {
  if (!all_finite(position) || !all_finite(velocity)) return std::nullopt;
  const float speed = std::sqrt(std::fma(velocity[0], velocity[0], std::fma(velocity[1], velocity[1],
                                                                             velocity[2] * velocity[2])));
  // Finite components can still overflow when squared, so the speed needs its own check before it
  // is used as a divisor.
  if (!std::isfinite(speed) || speed <= 0.001f) return std::nullopt;
  const std::int32_t centimetres_per_second = f32_to_i32_saturating(std::round(speed * 100.0f));
  // A speed of 0.004 passes the test above but rounds to 0 hundredths.
  if (centimetres_per_second <= 0) return std::nullopt;

  CombatDestructionImpact impact;
  impact.speed_centimetres_per_second = static_cast<std::uint32_t>(centimetres_per_second);
  for (int i = 0; i < 3; ++i) {
    const std::int32_t milli = f32_to_i32_saturating(std::round(velocity[i] / speed * 1000.0f));
    impact.direction_milliper[i] = static_cast<std::int16_t>(milli < -1000 ? -1000 : milli > 1000 ? 1000 : milli);
    impact.position_centimetres[i] = f32_to_i32_saturating(std::round(position[i] * 100.0f));
  }
  return impact;
}

std::uint32_t combat_destruction_seed(std::uint64_t sequence, std::uint64_t server_tick, std::uint8_t victim_player_id,
                                      CombatWeapon weapon, const std::optional<CombatDestructionImpact>& impact) {
  const auto weapon_index = static_cast<std::size_t>(weapon);
  // Guards the index into the weapon words below.
  if (weapon_index >= kCombatWeaponCount) veva_varu::panic("combat weapon is not a known weapon");
  const std::uint32_t s = low_word_or_zero(sequence);
  const std::uint32_t t = low_word_or_zero(server_tick);
  std::uint32_t h = (std::uint32_t{victim_player_id} * 0x9E3779B9u) ^ std::rotl(t, 11) ^ s ^ kWeaponWords[weapon_index];
  h = fin(mul(pre(h)));
  if (impact) {
    const auto& p = impact->position_centimetres;
    const auto& d = impact->direction_milliper;
    h = fin(mul(pre(h ^ static_cast<std::uint32_t>(p[0]))));
    h = fin(mul(pre(h ^ static_cast<std::uint32_t>(p[1]))));
    h = mul(pre(h ^ static_cast<std::uint32_t>(p[2])));
    h = mul(h ^ u16_bits(d[0]));
    h = mul(h ^ u16_bits(d[1]));
    h = mul(h ^ u16_bits(d[2]));
    h = fin(h) ^ impact->speed_centimetres_per_second;
    h = fin(mul(pre(h)));
  }
  // Zero is never returned; a hash of 0 becomes 1.
  return h == 0 ? 1u : h;
}

}  // namespace qorv_runtime
