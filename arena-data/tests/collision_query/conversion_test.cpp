// The hot loops' integer-to-float conversions give exactly the bits of the
// sanctioned general conversions.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>

#include "collision_query/query_internal.h"

namespace conversion_test {
namespace {

using qorv_arena_data::collision_query::detail::i32_to_f64;
using qorv_arena_data::collision_query::detail::integer_to_f32;

// Results are compared as bit patterns, because == would take -0 and +0 for the same value.
TEST(QueryConversions, IntegerToF32MatchesI128ToF32) {
  // Every value around the fast path's limit of 2^23, and beyond it.
  for (std::int64_t v = -(std::int64_t{1} << 24) - 4096; v <= (std::int64_t{1} << 24) + 4096; ++v) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(integer_to_f32(v)),
              std::bit_cast<std::uint32_t>(veva_varu::numeric::i128_to_f32(v)))
        << v;
  }
  std::mt19937_64 rng(7);
  for (int k = 0; k < 1000000; ++k) {
    // The shift of 0 to 39 bits varies the magnitude: 39 leaves about 25 signed bits, 0 leaves the
    // full 64. Unshifted values alone would nearly all be huge and seldom come near the fast path.
    const auto v = static_cast<std::int64_t>(rng()) >> (rng() % 40);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(integer_to_f32(v)),
              std::bit_cast<std::uint32_t>(veva_varu::numeric::i128_to_f32(v)))
        << v;
  }
  EXPECT_FALSE(std::signbit(integer_to_f32(0)));
}

TEST(QueryConversions, I32ToF64MatchesI64ToF64) {
  // A 64-bit float holds each 32-bit integer exactly, so there is one right answer even at the two
  // extremes, where negating the minimum in 32 bits would overflow.
  for (const std::int32_t v : {0, 1, -1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(i32_to_f64(v)), std::bit_cast<std::uint64_t>(veva_varu::numeric::i64_to_f64(v)))
        << v;
  }
  std::mt19937 rng(11);
  for (int k = 0; k < 1000000; ++k) {
    const auto v = static_cast<std::int32_t>(rng());
    ASSERT_EQ(std::bit_cast<std::uint64_t>(i32_to_f64(v)), std::bit_cast<std::uint64_t>(veva_varu::numeric::i64_to_f64(v)))
        << v;
  }
}

}  // namespace

}  // namespace conversion_test
