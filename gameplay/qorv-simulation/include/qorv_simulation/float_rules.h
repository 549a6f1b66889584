#pragma once
// The single-precision helpers every fixed-step kernel shares. The kernels run
// in the authority and, replayed tick by tick, in the client's prediction, so
// each operation must give the same bits everywhere: constants are written by
// their bit patterns where the decimal form is not exact, and the two ways of
// taking a minimum or maximum are two named helpers, so each call site says
// which one it means.
//
//   - nan_ignoring_min / nan_ignoring_max: a NaN operand is ignored and the
//     other operand is the result (NaN only when both are NaN);
//   - compare_min / compare_max / compare_clamp: one comparison that, when it
//     is unordered (a NaN on either side), keeps the first operand, so a NaN
//     value passes through a clamp unchanged.
//
// On equal operands (+0 and -0 included) every helper returns its first one.
#include <bit>
#include <cstdint>

namespace qorv_simulation {

// The float whose IEEE 754 bit pattern is `bits`.
constexpr float f32_from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// The bit pattern of `value`, for comparisons that must tell -0 from +0 and
// one NaN from another.
constexpr std::uint32_t f32_bits(float value) { return std::bit_cast<std::uint32_t>(value); }

constexpr float nan_ignoring_min(float a, float b) {
  if (b != b) return a;
  if (a != a) return b;
  return b < a ? b : a;
}

constexpr float nan_ignoring_max(float a, float b) {
  if (b != b) return a;
  if (a != a) return b;
  return b > a ? b : a;
}

// `b` when b < a, else `a` (also when either is NaN).
constexpr float compare_min(float a, float b) { return b < a ? b : a; }

// `b` when b > a, else `a` (also when either is NaN).
constexpr float compare_max(float a, float b) { return b > a ? b : a; }

// The lower bound first, then the upper: compare_min(compare_max(value, lo), hi).
// A NaN value stays NaN.
constexpr float compare_clamp(float value, float lo, float hi) { return compare_min(compare_max(value, lo), hi); }

}  // namespace qorv_simulation
