#pragma once
// Independent references for the conversions: the compiler's own conversions,
// used only where C++ defines them (in-range values), with the saturation and
// NaN rules spelled out separately.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace numeric_reference {

template <typename Int, typename Float>
Int saturating(Float v) {
  if (std::isnan(v)) return 0;
  const Float lo = static_cast<Float>(std::numeric_limits<Int>::min());
  // 2^bits exactly (max + 1); every float below it truncates into range.
  const Float hi = std::ldexp(Float{1}, std::numeric_limits<Int>::digits);
  if (v >= hi) return std::numeric_limits<Int>::max();
  if (std::is_signed_v<Int> ? v < lo : v <= Float{-1}) return std::numeric_limits<Int>::min();
  if (!std::is_signed_v<Int> && v < 0) return 0;
  return static_cast<Int>(v);
}

inline std::uint32_t f64_to_f32_bits(double v) {
  if (std::isnan(v)) return std::signbit(v) ? 0xFFC00000u : 0x7FC00000u;
  return std::bit_cast<std::uint32_t>(static_cast<float>(v));
}

}  // namespace numeric_reference
