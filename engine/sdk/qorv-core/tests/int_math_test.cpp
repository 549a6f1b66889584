/*
 * Checks integer helpers where plain C++ arithmetic would overflow, wrap or round another way:
 * clamping, checked casts, sequence numbers that skip zero, division rounded down, and a total
 * order over floats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "veva_varu/int_math.h"

namespace int_math_test {
using namespace veva_varu;

TEST(IntMath, SaturatingArithmeticClampsAtBothEnds) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(saturating_add(kMax, 1), kMax);
  EXPECT_EQ(saturating_add(kMin, -1), kMin);
  EXPECT_EQ(saturating_sub(kMin, 1), kMin);
  // The true result is 2^31, one more than the type can hold.
  EXPECT_EQ(saturating_sub(0, kMin), kMax);
  EXPECT_EQ(saturating_mul(kMin, -1), kMax);
  EXPECT_EQ(saturating_mul(kMax, -2), kMin);
  EXPECT_EQ(saturating_sub(std::uint32_t{3}, std::uint32_t{5}), 0u);
  EXPECT_EQ(saturating_add(std::uint8_t{250}, std::uint8_t{10}), 255);
  EXPECT_EQ((saturating_cast<std::uint8_t>(-5)), 0);
  EXPECT_EQ((saturating_cast<std::uint8_t>(300)), 255);
  EXPECT_EQ((saturating_cast<std::int16_t>(std::uint64_t{1} << 40)), 32767);
  EXPECT_EQ((checked_cast<std::uint16_t>(65536)), std::nullopt);
  EXPECT_EQ((checked_cast<std::uint16_t>(65535)), 65535);
}

TEST(IntMath, SequenceSkipsZeroOnWrap) {
  EXPECT_EQ(next_sequence_nonzero(std::uint16_t{65535}), 1);
  EXPECT_EQ(next_sequence_nonzero(std::uint16_t{0}), 1);
  EXPECT_EQ(next_sequence_nonzero(std::uint32_t{41}), 42u);
}

// The quotient rounds toward negative infinity, while the remainder is never negative. The two
// recombine to a for positive divisors, as in -4 * 2 + 1 = -7, but not for negative ones: 7 and -2
// give -4 and 1.
TEST(IntMath, FloorDivisionAndEuclideanModulo) {
  struct Row {
    int a, b, div, mod;
  };
  for (const Row r : {Row{7, 2, 3, 1}, Row{-7, 2, -4, 1}, Row{7, -2, -4, 1}, Row{-7, -2, 3, 1}, Row{-8, 2, -4, 0},
                      Row{0, 5, 0, 0}, Row{-1, 64, -1, 63}}) {
    EXPECT_EQ(floor_div(r.a, r.b), r.div) << r.a << "/" << r.b;
    EXPECT_EQ(euclid_mod(r.a, r.b), r.mod) << r.a << "%" << r.b;
  }
  // The quotient 2^31 does not fit in an int, and the built-in division would be undefined, so the
  // result clamps.
  EXPECT_EQ(floor_div(std::numeric_limits<int>::min(), -1), std::numeric_limits<int>::max());
  EXPECT_EQ(euclid_mod(std::numeric_limits<int>::min(), -1), 0);
}

TEST(IntMath, TotalOrderSortsSignedZerosAndNaNs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Listed in ascending order. The built-in comparison could not sort this, as it treats the two
  // zeros as equal and NaN as unordered.
  const float ordered[] = {-nan, -inf, -1.0f, -0.0f, 0.0f, 1e-45f, 1.0f, inf, nan};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(total_order_compare(ordered[i], ordered[i + 1]), 0) << i;
    EXPECT_GT(total_order_compare(ordered[i + 1], ordered[i]), 0) << i;
    EXPECT_EQ(total_order_compare(ordered[i], ordered[i]), 0) << i;
  }
  EXPECT_LT(total_order_compare(-0.0, 0.0), 0);
  EXPECT_LT(total_order_compare(1.0, std::nan("")), 0);
}

}  // namespace int_math_test
