#pragma once
// The bots' personality rules: the plasma trigger cadence and how fast a bot
// reacts to and dodges an incoming projectile. No random source: each rule
// hashes the bot's seed, its roster slot and a tick or projectile identifier
// with the SplitMix mixer, so every peer computes the same behaviour.
#include <cstdint>

namespace qorv_simulation_ai {

// The SplitMix64 finaliser: x ^= x >> 30; x *= 0xBF58476D1CE4E5B9;
// x ^= x >> 27; x *= 0x94D049BB133111EB; x ^= x >> 31 (wrapping).
constexpr std::uint64_t split_mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

// The golden gamma a roster slot is multiplied by before mixing.
inline constexpr std::uint64_t kSlotGamma = 0x9E3779B97F4A7C15ull;

// The two values of a bot's doctrine profile these rules read.
struct DoctrineProfile {
  std::uint16_t burst_persistence = 0;  // 0..1,000 used: length of the charged hold
  std::uint16_t tempo = 600;            // 300..900 used: higher taps and reacts faster
};

namespace PlasmaCadencePolicy {
// Whether the trigger is held on `cadence_tick` of the bot's repeating cycle:
// two bursts of taps (every 5 to 8 ticks), each followed by a pause, then a
// charged hold and one idle tick.
bool trigger_held(std::uint64_t cadence_tick, std::uint8_t slot, std::uint64_t seed, const DoctrineProfile& profile);
}  // namespace PlasmaCadencePolicy

namespace ProjectileEvasionPolicy {
// Ticks before the bot reacts to projectile `projectile`: 200..440 ms (faster
// with higher tempo) at `ticks_per_second`, at least 1.
std::uint32_t reaction_delay_ticks(std::uint32_t ticks_per_second, std::uint64_t seed, std::uint8_t slot,
                                   std::uint32_t projectile, const DoctrineProfile& profile);
// Ticks a dodge lasts: 360..560 ms at `ticks_per_second`, at least 1.
std::uint32_t dodge_duration_ticks(std::uint32_t ticks_per_second, std::uint64_t seed, std::uint8_t slot,
                                   std::uint32_t projectile);
}  // namespace ProjectileEvasionPolicy

}  // namespace qorv_simulation_ai
