#pragma once
// The battle seeds the power-grid AI soak is pinned to on the default arena:
// for each, the 7200-tick soak completes with both gates passed and both
// teams destroy an enemy structure, and the whole default 12v12 bot match
// sees structures destroyed by both teams and bot projectile evasions.
// 24024 is the soak's default seed. A change of bot behaviour, rules or
// content may move a seed out of the set; re-pin it with the commands of
// docs/soak.md.
#include <array>
#include <cstdint>

namespace qorv_headless_testing {

inline constexpr std::array<std::uint64_t, 5> kPinnedSoakSeeds = {24024, 24025, 24027, 24032, 24040};

}  // namespace qorv_headless_testing
