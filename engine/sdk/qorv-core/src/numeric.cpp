#include "veva_varu/numeric.h"

#include <bit>
#include <limits>

namespace veva_varu::numeric {
namespace {

using u128 = unsigned __int128;

// Index of the highest set bit of a non-zero 128-bit value.
int highest_bit(u128 v) {
  const auto hi = static_cast<std::uint64_t>(v >> 64);
  if (hi != 0) return 127 - std::countl_zero(hi);
  return 63 - std::countl_zero(static_cast<std::uint64_t>(v));
}

// Rounds `magnitude` (non-zero) to a float of `sig_bits` significand bits
// (including the hidden bit), to nearest with ties to even. Returns the biased
// exponent and fraction packed for a format with `frac_bits` fraction bits and
// exponent bias `bias`. Never overflows for the callers below.
template <typename Bits>
Bits round_integer(u128 magnitude, int frac_bits, int bias) {
  int m = highest_bit(magnitude);
  u128 kept;
  if (m <= frac_bits) {
    kept = magnitude << (frac_bits - m);
  } else {
    const int shift = m - frac_bits;
    kept = magnitude >> shift;
    const u128 rest = magnitude & ((u128{1} << shift) - 1);
    const u128 half = u128{1} << (shift - 1);
    if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
    if (kept == (u128{1} << (frac_bits + 1))) {
      kept >>= 1;
      ++m;
    }
  }
  const Bits fraction = static_cast<Bits>(kept) & ((Bits{1} << frac_bits) - 1);
  return static_cast<Bits>(static_cast<Bits>(m + bias) << frac_bits) | fraction;
}

// Saturating truncations. The range is tested first and the value then
// converted in hardware: the truncating instructions round towards zero
// whatever the rounding mode, so inside the range the result is the exact
// truncation. NaN gives 0.
template <typename Int, typename Float>
Int truncate_signed(Float value) {
  // 2^31 or 2^63, exact in both float formats.
  constexpr Float kLimit = static_cast<Float>(std::uint64_t{1} << std::numeric_limits<Int>::digits);
  if (!(value == value)) return 0;
  if (value >= kLimit) return std::numeric_limits<Int>::max();
  if (value <= -kLimit) return std::numeric_limits<Int>::min();
  return static_cast<Int>(value);
}

template <typename UInt, typename Float>
UInt truncate_unsigned(Float value) {
  // 2^32 or 2^64, exact in both float formats.
  constexpr Float kLimit = static_cast<Float>(std::uint64_t{1} << (std::numeric_limits<UInt>::digits - 1)) * 2;
  if (!(value > 0)) return 0;  // NaN, zero and every negative value
  if (value >= kLimit) return std::numeric_limits<UInt>::max();
  return static_cast<UInt>(value);
}

}  // namespace

float f64_to_f32(double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const std::uint32_t sign = static_cast<std::uint32_t>(bits >> 63) << 31;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  constexpr std::uint32_t kInfinity = 0x7F800000u;

  if (biased == 0) return std::bit_cast<float>(sign);
  if (biased == 0x7FF) return std::bit_cast<float>(sign | (fraction != 0 ? 0x7FC00000u : kInfinity));
  if (biased > 1150) return std::bit_cast<float>(sign | kInfinity);

  const std::uint64_t significand = fraction | (std::uint64_t{1} << 52);
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 28;
  if (biased > 896) {
    // Normal range: drop 29 bits, round to nearest, ties to even.
    std::uint64_t kept = significand >> 29;
    const std::uint64_t rest = significand & ((std::uint64_t{1} << 29) - 1);
    if (rest > kHalf || (rest == kHalf && (kept & 1) != 0)) ++kept;
    int exponent = biased - 1023;
    if (kept == (std::uint64_t{1} << 24)) {
      kept >>= 1;
      ++exponent;
    }
    if (exponent > 127) return std::bit_cast<float>(sign | kInfinity);
    const auto encoded = static_cast<std::uint32_t>(exponent + 127) << 23 | static_cast<std::uint32_t>(kept & 0x7FFFFF);
    return std::bit_cast<float>(sign | encoded);
  }

  // Subnormal range: the value in units of 2^-149, rounded by one right shift.
  // A carry into bit 23 lands on the smallest normal, which the encoding
  // already expresses.
  const int shift = 926 - biased;  // at least 30 here
  if (shift > 54) return std::bit_cast<float>(sign);
  std::uint64_t kept = significand >> shift;
  const std::uint64_t rest = significand & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
  return std::bit_cast<float>(sign | static_cast<std::uint32_t>(kept));
}

double i64_to_f64(std::int64_t value) {
  // Up to 2^53 in magnitude the value is exact in a double, so the hardware
  // conversion gives the same bits in any rounding mode (zero as +0.0).
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  if (value >= -kExact && value <= kExact) return static_cast<double>(value);
  const bool negative = value < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const std::uint64_t bits = round_integer<std::uint64_t>(magnitude, 52, 1023);
  return std::bit_cast<double>(bits | (negative ? std::uint64_t{1} << 63 : 0));
}

long double i64_to_f80(std::int64_t value) {
  static_assert(std::numeric_limits<long double>::digits >= 64, "long double must be the x87 extended format");
  return static_cast<long double>(value);  // exact, so no rounding mode can change it
}

float u32_to_f32(std::uint32_t value) {
  if (value <= (std::uint32_t{1} << 24)) return static_cast<float>(static_cast<std::int32_t>(value));
  return i128_to_f32(value);
}

float usize_to_f32(std::size_t value) {
  if (value <= (std::size_t{1} << 24)) return static_cast<float>(static_cast<std::int32_t>(value));
  return i128_to_f32(value);
}

double usize_to_f64(std::size_t value) {
  if (value <= (std::size_t{1} << 53)) return static_cast<double>(static_cast<std::int64_t>(value));
  return std::bit_cast<double>(round_integer<std::uint64_t>(value, 52, 1023));
}

float i128_to_f32(__int128 value) {
  // Up to 2^24 in magnitude the value is exact in a float, so the hardware
  // conversion gives the same bits in any rounding mode (zero as +0.0).
  constexpr __int128 kExact = __int128{1} << 24;
  if (value >= -kExact && value <= kExact) return static_cast<float>(static_cast<std::int32_t>(value));
  const bool negative = value < 0;
  const u128 magnitude = negative ? u128{0} - static_cast<u128>(value) : static_cast<u128>(value);
  const std::uint32_t bits = round_integer<std::uint32_t>(magnitude, 23, 127);
  return std::bit_cast<float>(bits | (negative ? 0x80000000u : 0u));
}

std::int32_t f32_to_i32_saturating(float value) { return truncate_signed<std::int32_t>(value); }
std::int64_t f32_to_i64_saturating(float value) { return truncate_signed<std::int64_t>(value); }
std::uint32_t f32_to_u32_saturating(float value) { return truncate_unsigned<std::uint32_t>(value); }
std::uint64_t f32_to_u64_saturating(float value) { return truncate_unsigned<std::uint64_t>(value); }
std::int32_t f64_to_i32_saturating(double value) { return truncate_signed<std::int32_t>(value); }
std::size_t f64_to_usize_saturating(double value) { return truncate_unsigned<std::uint64_t>(value); }

}  // namespace veva_varu::numeric
