#pragma once
// Integer helpers used across the logic: saturating arithmetic and range
// conversion, sequences that skip 0, floor division, Euclidean modulo and a
// total order on floats. Header-only and constexpr; no undefined behaviour on
// any input.
#include <bit>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace veva_varu {

template <std::integral T>
constexpr T saturating_add(T a, T b) {
  T r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  return std::numeric_limits<T>::max();
}

template <std::integral T>
constexpr T saturating_sub(T a, T b) {
  T r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  return std::numeric_limits<T>::min();
}

template <std::integral T>
constexpr T saturating_mul(T a, T b) {
  T r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  }
  return std::numeric_limits<T>::max();
}

// Converts between integer types, clamping to the target range.
template <std::integral To, std::integral From>
constexpr To saturating_cast(From value) {
  if (std::in_range<To>(value)) return static_cast<To>(value);
  if constexpr (std::is_signed_v<From>) {
    if (value < 0) return std::numeric_limits<To>::min();
  }
  return std::numeric_limits<To>::max();
}

// Converts between integer types when the value fits.
template <std::integral To, std::integral From>
constexpr std::optional<To> checked_cast(From value) {
  if (std::in_range<To>(value)) return static_cast<To>(value);
  return std::nullopt;
}

// The next sequence number after `current`, wrapping past the maximum to 1:
// 0 is never produced (it means "none" on the wire).
template <std::unsigned_integral T>
constexpr T next_sequence_nonzero(T current) {
  const T next = static_cast<T>(current + 1);
  return next == 0 ? T{1} : next;
}

// Division rounding toward negative infinity. `b` must not be 0; the one
// overflowing case (min / -1) saturates.
template <std::signed_integral T>
constexpr T floor_div(T a, T b) {
  if (a == std::numeric_limits<T>::min() && b == -1) return std::numeric_limits<T>::max();
  T q = static_cast<T>(a / b);
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Remainder in [0, |b|). `b` must not be 0.
template <std::signed_integral T>
constexpr T euclid_mod(T a, T b) {
  if (b == -1) return 0;
  const T r = static_cast<T>(a % b);
  if (r >= 0) return r;
  return b < 0 ? static_cast<T>(r - b) : static_cast<T>(r + b);
}

// IEEE 754 totalOrder: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
// Returns <0, 0 or >0.
constexpr int total_order_compare(float a, float b) {
  auto key = [](float v) {
    const std::int32_t bits = std::bit_cast<std::int32_t>(v);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  };
  const std::int32_t ka = key(a), kb = key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

constexpr int total_order_compare(double a, double b) {
  auto key = [](double v) {
    const std::int64_t bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  const std::int64_t ka = key(a), kb = key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

}  // namespace veva_varu
