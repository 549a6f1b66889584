#pragma once
// Seeded random arenas and queries for the property tests and the benchmark:
// boxes and ramps of every size strewn over a grid (some reaching past its
// edges), on integer and fractional coordinates so that touching faces and
// equal fractions occur as often as general positions.
#include <cstdint>
#include <random>

#include "qorv_arena_data/collision_query/query_types.h"
#include "query_arena_builder.h"

namespace query_test {

struct RandomArenaShape {
  std::int64_t max_cells = 24;      // grid sides from 1 to this many cells
  std::int64_t max_primitives = 40;  // from 0 to this many primitives
  std::int64_t max_terrain = 3;     // from 0 to this many terrain products
  std::int64_t max_samples = 10;    // terrain grid sides from 2 to this many samples
};

class RandomArenas {
 public:
  explicit RandomArenas(std::uint64_t seed) : rng_(seed) {}

  ArenaPlan arena(const RandomArenaShape& shape);

  // Queries over the world rectangle of `plan` grown by a margin.
  qorv_arena_data::collision_query::ArenaVector3 point(const ArenaPlan& plan);
  qorv_arena_data::collision_query::ArenaVector3 expansion();
  std::uint32_t mask();
  qorv_arena_data::collision_query::IntegerAabb aabb(const ArenaPlan& plan);
  qorv_arena_data::collision_query::ArenaSupportQuery support(const ArenaPlan& plan);

  float clearance() { return chance(0.2) ? real(-1.0f, 0.0f) : coordinate(0.0f, 2.0f); }

  std::int64_t integer(std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_); }
  float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  std::mt19937_64& engine() { return rng_; }

 private:
  // A coordinate in [lo, hi]: a whole number, a half, or any float.
  float coordinate(float lo, float hi);
  TerrainSpec terrain(const ArenaPlan& plan, const RandomArenaShape& shape);

  std::mt19937_64 rng_;
};

}  // namespace query_test
