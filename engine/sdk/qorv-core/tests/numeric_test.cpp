/*
 * Checks conversions between floats and integers in two ways: tables of hand-picked edge values,
 * and large random samples compared with the reference header or the compiler's own casts. Results
 * that are floats are mostly compared as bit patterns, because the built-in comparison treats -0
 * and +0 as equal and a NaN as unequal to itself. The random generators have fixed seeds, so a
 * failing sample comes back on the next run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "numeric_reference.h"
#include "veva_varu/numeric.h"

namespace numeric_test {
using namespace veva_varu::numeric;

namespace {

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
double f64(std::uint64_t b) { return std::bit_cast<double>(b); }
float f32(std::uint32_t b) { return std::bit_cast<float>(b); }

}  // namespace

TEST(Numeric, F64ToF32NamedBoundaries) {
  struct Row {
    const char* name;
    double in;
    std::uint32_t out;
  };
  const double below_2_128 = std::nextafter(std::ldexp(1.0, 128), 0.0);
  // Near the top, f32 values lie 2^104 apart, so 2^128 - 2^103 is halfway between the largest one
  // and 2^128; the tie goes to the even side, which is infinity. At the bottom the unit is 2^-149:
  // 2^-150 is half a unit and ties to 0, 3 * 2^-150 is one and a half and ties to 2. Just above 1
  // the step is 2^-23, so 1 + 2^-24 falls back to 1 and 1 + 3 * 2^-24 goes up two steps.
  const Row rows[] = {
      {"nan with payload", f64(0x7FF0000000000123ull), 0x7FC00000u},
      {"negative nan", f64(0xFFF8000000000001ull), 0xFFC00000u},
      {"largest below 2^128 rounds up", below_2_128, 0x7F800000u},
      {"largest f32", static_cast<double>(std::numeric_limits<float>::max()), 0x7F7FFFFFu},
      {"half ulp above max f32 ties to even -> inf", std::ldexp(1.0, 128) - std::ldexp(1.0, 103), 0x7F800000u},
      {"just below the tie stays finite", std::nextafter(std::ldexp(1.0, 128) - std::ldexp(1.0, 103), 0.0),
       0x7F7FFFFFu},
      {"2^-150 ties to zero", std::ldexp(1.0, -150), 0x00000000u},
      {"-2^-150 gives -0", -std::ldexp(1.0, -150), 0x80000000u},
      {"next above 2^-150 gives smallest subnormal", std::nextafter(std::ldexp(1.0, -150), 1.0), 0x00000001u},
      {"3 * 2^-150 ties to even (2 units)", 3 * std::ldexp(1.0, -150), 0x00000002u},
      {"smallest f32 normal", std::ldexp(1.0, -126), 0x00800000u},
      {"largest subnormal rounds up into the normal range", std::ldexp(1.0, -126) - std::ldexp(1.0, -151) * 0.75,
       0x00800000u},
      {"f64 subnormal", f64(1), 0x00000000u},
      {"negative f64 subnormal", f64(0x8000000000000001ull), 0x80000000u},
      {"-0", -0.0, 0x80000000u},
      {"+inf", std::numeric_limits<double>::infinity(), 0x7F800000u},
      {"-inf", -std::numeric_limits<double>::infinity(), 0xFF800000u},
      {"huge", 1e300, 0x7F800000u},
      {"1 + 2^-24 ties to even", 1.0 + std::ldexp(1.0, -24), 0x3F800000u},
      {"1 + 3 * 2^-24 ties up", 1.0 + 3 * std::ldexp(1.0, -24), 0x3F800002u},
      {"0.1", 0.1, 0x3DCCCCCDu},
  };
  for (const auto& r : rows) EXPECT_EQ(bits(f64_to_f32(r.in)), r.out) << r.name;
}

// The biased half gets exponent fields 860 to 1159, which is 2^-163 to 2^136 once 1023 is taken
// off. That covers both the smallest f32 subnormal, 2^-149, and the overflow at 2^128. The mask
// keeps the random sign and fraction.
TEST(Numeric, F64ToF32MatchesHardwareOnMillionsOfRandomPatterns) {
  std::mt19937_64 rng(0x5eed);
  for (int i = 0; i < 4'000'000; ++i) {
    std::uint64_t b = rng();
    // Bias half the samples toward the exponents near the f32 range edges.
    if (i & 1) b = (b & 0x800FFFFFFFFFFFFFull) | (std::uint64_t{860 + (rng() % 300)} << 52);
    const double v = f64(b);
    ASSERT_EQ(bits(f64_to_f32(v)), numeric_reference::f64_to_f32_bits(v)) << std::hex << b;
  }
}

TEST(Numeric, I128ToF32RoundsToNearestEven) {
  const __int128 two24 = __int128{1} << 24;
  // Shifting all ones right by one gives 2^127 - 1; negating that and taking one more reaches
  // -2^127 without overflow on the way.
  const __int128 min128 = -(static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1)) - 1;
  struct Row {
    __int128 in;
    float out;
  };
  // From 2^24 on, f32 holds just the even integers. 2^24 + 1 is a tie between 2^24 and 2^24 + 2
  // and goes to the even significand, 2^24; 2^24 + 3 goes up to 2^24 + 4 = 16777220. At 2^100 the
  // step is 2^77, so adding 3 * 2^76 is one and a half steps and rounds to two, 2^78.
  const Row rows[] = {
      {0, 0.0f},
      {two24 - 1, 16777215.0f},
      {two24, 16777216.0f},
      {-two24, -16777216.0f},
      {two24 + 1, 16777216.0f},
      {two24 + 3, 16777220.0f},
      {-(two24 + 3), -16777220.0f},
      {min128, -std::ldexp(1.0f, 127)},
      {-1, -1.0f},
      {(__int128{1} << 100) + (__int128{1} << 76), std::ldexp(1.0f, 100)},  // tie, even
      {(__int128{1} << 100) + (__int128{3} << 76), std::ldexp(1.0f, 100) + std::ldexp(1.0f, 78)},
  };
  for (const auto& r : rows) EXPECT_EQ(bits(i128_to_f32(r.in)), bits(r.out));
  EXPECT_EQ(bits(i128_to_f32(0)), 0u) << "zero is +0.0";

  std::mt19937_64 rng(7);
  for (int i = 0; i < 1'000'000; ++i) {
    const auto hi = static_cast<unsigned __int128>(rng()) << 64;
    __int128 v = static_cast<__int128>(hi | rng());
    // The shift keeps the sign and runs from 0 to 126, so samples range from full 128-bit values
    // down to -2..1.
    v >>= rng() % 127;  // spread the magnitudes
    ASSERT_EQ(bits(i128_to_f32(v)), bits(static_cast<float>(v)));
  }
}

TEST(Numeric, IntegerToFloatWideningsAgreeWithTheCompiler) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 1'000'000; ++i) {
    // Shifting by 0 to 63 gives small values as good a chance as large ones; unshifted samples
    // would nearly all be close to 2^64.
    const std::uint64_t u = rng() >> (rng() % 64);
    const auto s = static_cast<std::int64_t>(rng()) >> (rng() % 64);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(i64_to_f64(s)), std::bit_cast<std::uint64_t>(static_cast<double>(s)));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(usize_to_f64(u)), std::bit_cast<std::uint64_t>(static_cast<double>(u)));
    ASSERT_EQ(bits(usize_to_f32(u)), bits(static_cast<float>(u)));
    ASSERT_EQ(bits(u32_to_f32(static_cast<std::uint32_t>(u))), bits(static_cast<float>(static_cast<std::uint32_t>(u))));
  }
  EXPECT_EQ(i64_to_f64(std::numeric_limits<std::int64_t>::min()), -std::ldexp(1.0, 63));
  // 2^64 - 1 needs 64 significant bits and f32 has 24, so it rounds up to 2^64.
  EXPECT_EQ(usize_to_f32(~std::size_t{0}), std::ldexp(1.0f, 64));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(i64_to_f64(0)), 0u);
}

// Needs a long double with at least 64 significand bits, such as the x87 format. A double has 53,
// so 2^53 + 1 = 9007199254740993 is the first integer it cannot hold.
TEST(Numeric, ExtendedWideningIsExact) {
  // Neighbours that a double cannot tell apart stay one apart.
  EXPECT_EQ(i64_to_f80(9007199254740993) - i64_to_f80(9007199254740992), 1.0L);
  // Had the widening already rounded up to 2^63, this sum would be 2^63 + 1 and fail.
  EXPECT_EQ(i64_to_f80(std::numeric_limits<std::int64_t>::max()) + 1.0L, 0x1p63L);
  EXPECT_EQ(i64_to_f80(std::numeric_limits<std::int64_t>::max()) - i64_to_f80(std::numeric_limits<std::int64_t>::max() - 1),
            1.0L);
  EXPECT_EQ(i64_to_f80(std::numeric_limits<std::int64_t>::min()), -0x1p63L);
  EXPECT_EQ(i64_to_f80(-1), -1.0L);
}

// Fractions are cut toward zero, values out of range clamp to the nearest limit, and NaN becomes
// 0.
TEST(Numeric, FloatToIntegerSaturates) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(f32_to_i32_saturating(-2147483648.0f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(f32_to_i32_saturating(2147483648.0f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(f32_to_i32_saturating(-0.9f), 0);
  EXPECT_EQ(f32_to_i32_saturating(nan), 0);
  EXPECT_EQ(f32_to_i32_saturating(-inf), std::numeric_limits<std::int32_t>::min());
  // This is 2^31 - 128, the largest f32 below 2^31, so it must come through unclamped; 4294967040
  // below is 2^32 - 256, its unsigned counterpart.
  EXPECT_EQ(f32_to_i32_saturating(2147483520.0f), 2147483520);
  EXPECT_EQ(f32_to_u32_saturating(-1.0f), 0u);
  EXPECT_EQ(f32_to_u32_saturating(-inf), 0u);
  EXPECT_EQ(f32_to_u32_saturating(4294967296.0f), 4294967295u);
  EXPECT_EQ(f32_to_u32_saturating(4294967040.0f), 4294967040u);
  EXPECT_EQ(f32_to_i64_saturating(-9.3e18f), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(f32_to_i64_saturating(9.3e18f), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(f32_to_u64_saturating(inf), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(f32_to_u64_saturating(-0.5f), 0u);
  // Still in range, since cutting the fraction leaves exactly the minimum; the next value is truly
  // below it and clamps.
  EXPECT_EQ(f64_to_i32_saturating(-2147483648.9), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(f64_to_i32_saturating(-2147483649.0), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(f64_to_i32_saturating(2147483647.99), 2147483647);
  EXPECT_EQ(f64_to_i32_saturating(std::nan("")), 0);
  EXPECT_EQ(f64_to_usize_saturating(18446744073709551616.0), std::numeric_limits<std::size_t>::max());
  // 2^64 - 2048, the largest double below 2^64.
  EXPECT_EQ(f64_to_usize_saturating(18446744073709549568.0), 18446744073709549568ull);
  EXPECT_EQ(f64_to_usize_saturating(-1e-300), 0u);
  EXPECT_EQ(f64_to_usize_saturating(0.999), 0u);
}

TEST(Numeric, F64ToIntegerMatchesReferenceOnRandomPatterns) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 2'000'000; ++i) {
    std::uint64_t b = rng();
    // Fields 1000 to 1089 stand for 2^-23 to 2^66, so samples fall on both sides of the 2^31 and
    // 2^64 limits. Most unbiased doubles are far too large or too small to test truncation.
    if (i & 1) b = (b & 0x800FFFFFFFFFFFFFull) | (std::uint64_t{1000 + (rng() % 90)} << 52);
    const double v = f64(b);
    ASSERT_EQ(f64_to_i32_saturating(v), numeric_reference::saturating<std::int32_t>(v)) << v;
    ASSERT_EQ(f64_to_usize_saturating(v), numeric_reference::saturating<std::uint64_t>(v)) << v;
  }
}

TEST(Numeric, F32ToIntegerSampledAndEveryBoundary) {
  // Boundaries: every power of two and its neighbours in both signs.
  for (int e = -2; e <= 70; ++e) {
    for (int sign : {1, -1}) {
      const float p = sign * std::ldexp(1.0f, e);
      // The neighbour toward zero, the power itself, and the neighbour away from zero. For p =
      // 2^31 these are 2147483520, 2147483648 and 2147483904, of which just the first fits in an
      // int32.
      for (float v : {std::nextafter(p, 0.0f), p, std::nextafter(p, sign * 1e38f)}) {
        ASSERT_EQ(f32_to_i32_saturating(v), numeric_reference::saturating<std::int32_t>(v)) << v;
        ASSERT_EQ(f32_to_i64_saturating(v), numeric_reference::saturating<std::int64_t>(v)) << v;
        ASSERT_EQ(f32_to_u32_saturating(v), numeric_reference::saturating<std::uint32_t>(v)) << v;
        ASSERT_EQ(f32_to_u64_saturating(v), numeric_reference::saturating<std::uint64_t>(v)) << v;
      }
    }
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 1'000'000; ++i) {
    // About one pattern in 256 has an all-ones exponent, so NaNs turn up here too, which the
    // boundary loop above does not produce.
    const float v = f32(rng());
    ASSERT_EQ(f32_to_i32_saturating(v), numeric_reference::saturating<std::int32_t>(v)) << v;
    ASSERT_EQ(f32_to_u64_saturating(v), numeric_reference::saturating<std::uint64_t>(v)) << v;
  }
}

}  // namespace numeric_test
