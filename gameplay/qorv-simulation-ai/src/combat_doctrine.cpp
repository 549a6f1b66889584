/*
 * Derives trigger and evasion timing from hashes and keeps no state, so equal inputs give equal
 * answers. trigger_held lays out a cycle of two tap bursts, two pauses and a long hold, then finds
 * where the tick falls in it. The evasion functions also hash the projectile, pick a time in
 * milliseconds and round it up to ticks through a shared helper. Separate domain constants give
 * each draw its own hash input.
 */
#include "qorv_simulation_ai/combat_doctrine.h"

#include <algorithm>
#include <limits>

namespace qorv_simulation_ai {
namespace {

// Domain constants of the cadence hashes.
constexpr std::uint64_t kBurstOrder = 0x6E319AB4F2087DC5ull;
constexpr std::uint64_t kFirstTapPeriod = 0xC59D41E783A62BF0ull;
constexpr std::uint64_t kSecondTapPeriod = 0xC59D41E783A62BF1ull;
constexpr std::uint64_t kFirstPause = 0x92B85F3C17D4E6A0ull;
constexpr std::uint64_t kSecondPause = 0x92B85F3C17D4E6A1ull;
// Domain constants of the evasion hashes.
constexpr std::uint64_t kDodgeDomain = 0x8CB92BAA31DD4F27ull;
constexpr std::uint64_t kReactionDomain = 0x5B8D80B39F8742E1ull;
constexpr std::uint64_t kProjectileGamma = 0xBF58476D1CE4E5B9ull;

std::uint64_t evasion_hash(std::uint64_t seed, std::uint8_t slot, std::uint32_t projectile, std::uint64_t domain) {
  return split_mix((slot * kSlotGamma) ^ seed ^ (std::uint64_t{projectile} * kProjectileGamma) ^ domain);
}

// ceil(ticks_per_second * milliseconds / 1000), at least 1 and at most 2^32 - 1.
std::uint32_t ticks_for_milliseconds(std::uint32_t ticks_per_second, std::int64_t milliseconds) {
  // The product is formed in 64 bits before rounding up. At 60 ticks per second 360 ms gives
  // 21600, and (21600 + 999) / 1000 is 22 ticks.
  const std::int64_t product = std::int64_t{ticks_per_second} * milliseconds;
  if (product <= 0) return 1;
  const std::int64_t ticks = (product + 999) / 1000;
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(ticks, 1, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

bool PlasmaCadencePolicy::trigger_held(std::uint64_t cadence_tick, std::uint8_t slot, std::uint64_t seed,
                                       const DoctrineProfile& profile) {
  // The tick is not part of the key, so a slot keeps the same cycle layout for as long as its seed
  // and profile stay the same.
  const std::uint64_t key = (slot * kSlotGamma) ^ seed;
  const auto h = [key](std::uint64_t domain) { return split_mix(key ^ domain); };
  const std::uint64_t b1 = h(kBurstOrder) & 1;
  const std::uint64_t b2 = h(kFirstTapPeriod) & 1;
  const std::uint64_t b3 = h(kSecondTapPeriod) & 1;
  const std::uint64_t g1 = h(kFirstPause) % 10;
  const std::uint64_t g2 = h(kSecondPause) % 10;

  // 0 below tempo 600, 1 from 600 to 899, 2 at 900: shorter tap periods.
  const std::uint64_t tempo = std::clamp<std::uint64_t>(profile.tempo, 300, 900);
  // Integer division makes the steps: tempo 599 gives 598 / 8 = 74 and then 0, while 600 gives 75
  // and then 1.
  const std::uint64_t quickening = ((2 * tempo - 600) / 8) / 75;
  const std::uint64_t p1 = b2 + 7 - quickening;  // 5..8 ticks between taps
  const std::uint64_t p2 = b3 + 7 - quickening;
  // b1 decides which burst has ten taps and which has five. A tap is one held tick at each
  // multiple of the period.
  const std::uint64_t burst1 = (b1 == 0 ? 10 : 5) * p1;
  const std::uint64_t burst2 = (b1 == 0 ? 5 : 10) * p2;
  const std::uint64_t pause1 = g1 + 6;
  const std::uint64_t pause2 = g2 + 6;
  // Persistence above 1000 counts as 1000, so the hold lasts 18 to 60 ticks; 500 gives 21 + 18 =
  // 39.
  const std::uint64_t hold = std::min<std::uint64_t>(profile.burst_persistence, 1000) * 42 / 1000 + 18;
  // For example, ten taps and then five at period 7, pauses of 6 and a hold of 39 make 70 + 6 + 35
  // + 6 + 39 + 1 = 157 ticks.
  const std::uint64_t cycle = burst1 + pause1 + burst2 + pause2 + hold + 1;  // + the idle tick

  // Each subtraction below makes r relative to the start of the next phase, so the tests have to
  // follow the order in which the cycle is summed.
  std::uint64_t r = cadence_tick % cycle;
  if (r < burst1) return r % p1 == 0;
  r -= burst1;
  if (r < pause1) return false;
  r -= pause1;
  if (r < burst2) return r % p2 == 0;
  r -= burst2;
  if (r < pause2) return false;
  r -= pause2;
  return r < hold;  // held through the charge, released on the idle tick
}

std::uint32_t ProjectileEvasionPolicy::reaction_delay_ticks(std::uint32_t ticks_per_second, std::uint64_t seed,
                                                            std::uint8_t slot, std::uint32_t projectile,
                                                            const DoctrineProfile& profile) {
  const std::uint64_t x = evasion_hash(seed, slot, projectile, kReactionDomain);
  // 360..440 ms at tempo 300, 200..280 at tempo 900.
  const std::int32_t milliseconds = static_cast<std::int32_t>(x % 81) -
                                    (160 * static_cast<std::int32_t>(profile.tempo) - 48'000) / 600 + 360;
  return ticks_for_milliseconds(ticks_per_second, milliseconds);
}

std::uint32_t ProjectileEvasionPolicy::dodge_duration_ticks(std::uint32_t ticks_per_second, std::uint64_t seed,
                                                            std::uint8_t slot, std::uint32_t projectile) {
  const std::uint64_t x = evasion_hash(seed, slot, projectile, kDodgeDomain);
  // The range is 360 to 560 ms, which is 22 to 34 ticks at 60 ticks per second.
  const std::int64_t milliseconds = static_cast<std::int64_t>(x % 201) + 360;
  return ticks_for_milliseconds(ticks_per_second, milliseconds);
}

}  // namespace qorv_simulation_ai
