// Typed numbers from JSON number texts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "vevo_daza_dove/number_text.h"

namespace number_text_test {
namespace {

using namespace vevo_daza_dove::number_text;

// Comparing bit patterns tells -0.0 from 0.0, which the floating == treats as equal.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(NumberText, FloatsReadEveryJsonNumberWithCorrectRounding) {
  struct Row {
    const char* text;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The rows sit around the ends of the range. 5e-324 rounds to the smallest positive double,
  // while 2e-324 is less than half of it and becomes zero. Exponents too long for any integer type
  // must still give infinity or zero, with the sign kept.
  const Row rows[] = {
      {"1", 1.0},
      {"1.0", 1.0},
      {"4e0", 4.0},
      {"-0", -0.0},
      {"0.000", 0.0},
      {"-0.0e-5", -0.0},
      {"0.1", 0.1},
      {"0.07999999999999996", 0.07999999999999996},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623159e308", inf},  // beyond the rounding boundary of the largest double
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e99999999999999999999999", inf},
      {"12345678901234567890e-320", 1.234567890123456789e-301},
      {"5e-324", 4.9406564584124654e-324},
      {"4.9e-324", 4.9e-324},
      {"2e-324", 0.0},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.00000000001e-99999999999999999999", 0.0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(bits(to_f64(row.text)), bits(row.expected)) << row.text;
  }
}

TEST(NumberText, Int32IsAnExactIntegerInRange) {
  EXPECT_EQ(to_i32("4"), 4);
  EXPECT_EQ(to_i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(to_i32("2147483647"), std::numeric_limits<std::int32_t>::max());
  // "-0" is a JSON integer without fraction or exponent, of value 0.
  EXPECT_EQ(to_i32("-0"), 0);
  // Spelling decides, not value: 4.0 and 1e3 are whole numbers, but a fraction or an exponent
  // rules them out.
  for (const char* refused : {"2147483648", "-2147483649", "4.0", "4e0", "4E+0", "1e3", "99999999999999999999"}) {
    EXPECT_EQ(to_i32(refused), std::nullopt) << refused;
  }
}

// Each width is tested at its largest value and one above, so a result that wrapped, such as 65536
// read as 0, would be caught.
TEST(NumberText, UnsignedIntegersAreDigitsOnly) {
  EXPECT_EQ(to_u16("1080"), 1080);
  EXPECT_EQ(to_u16("65535"), 65535);
  EXPECT_EQ(to_u16("65536"), std::nullopt);
  EXPECT_EQ(to_u32("4294967295"), 4294967295u);
  EXPECT_EQ(to_u32("4294967296"), std::nullopt);
  EXPECT_EQ(to_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(to_u64("18446744073709551616"), std::nullopt);
  // "-0" is refused here although to_i32 accepts it, because the unsigned readers take no sign at
  // all.
  for (const char* refused : {"-0", "-1", "1.0", "1e2", ""}) {
    EXPECT_EQ(to_u32(refused), std::nullopt) << refused;
    EXPECT_EQ(to_u64(refused), std::nullopt) << refused;
  }
}

}  // namespace

}  // namespace number_text_test
