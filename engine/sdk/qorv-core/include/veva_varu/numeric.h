#pragma once
// The sanctioned conversions between integers and floating-point numbers.
// Each works on IEEE 754 bit patterns with integer operations only, so the
// result is the same bit pattern on every machine and in every floating-point
// environment. Integer-to-float rounds to nearest, ties to even; float-to-integer
// truncates toward zero, saturates at the target range and maps NaN to 0.
#include <cstddef>
#include <cstdint>

namespace veva_varu::numeric {

// NaN becomes the quiet NaN 0x7FC00000 with the input's sign; overflow becomes
// the infinity of the sign; tiny values round into the subnormals or to zero.
float f64_to_f32(double value);
double i64_to_f64(std::int64_t value);
// Exact: the x87 extended format holds every 64-bit integer.
long double i64_to_f80(std::int64_t value);
float u32_to_f32(std::uint32_t value);
float usize_to_f32(std::size_t value);
double usize_to_f64(std::size_t value);
// The general integer-to-float conversion: narrower integers widen to 128 bits.
float i128_to_f32(__int128 value);

std::int32_t f32_to_i32_saturating(float value);
std::int64_t f32_to_i64_saturating(float value);
std::uint32_t f32_to_u32_saturating(float value);
std::uint64_t f32_to_u64_saturating(float value);
std::int32_t f64_to_i32_saturating(double value);
std::size_t f64_to_usize_saturating(double value);

}  // namespace veva_varu::numeric
