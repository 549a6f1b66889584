#pragma once
// Derives an arena's sky from its map seed alone, so that no sky data is
// shipped and every client shows the same sky for the same arena.
#include <cstdint>
#include <optional>
#include <string_view>

#include "qorv_celestial/model.h"

namespace qorv_celestial {

// The tag of this compiler, written into the sky's log line.
inline constexpr std::string_view kCompilerTag = "celestial-environment-compiler-v8";
// The seed used when an arena has none.
inline constexpr std::int64_t kDefaultSeed = 2087;
// Seeds are taken modulo this.
inline constexpr std::int64_t kSeedModulus = 10'000'000;

// The seed normalised into [0, 10,000,000); 2087 without a seed.
std::int64_t normalised_seed(std::optional<std::int64_t> map_seed);

// The sky of a map seed (the arena's presentation seed, or none).
CelestialEnvironment compile_map_seed(std::optional<std::int64_t> map_seed);

}  // namespace qorv_celestial
