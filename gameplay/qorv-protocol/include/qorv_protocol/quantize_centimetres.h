#pragma once
// The quantisation of replicated lengths and speeds.
#include <cmath>
#include <cstdint>

#include "veva_varu/numeric.h"

namespace qorv_protocol {

// floor(value × scale + 0.5) in single precision, the product rounded before
// the sum (never one fused operation), saturated to the signed 32-bit range;
// NaN gives 0. The caller checks finiteness first where it matters.
// Inline so that every caller's build flags are the ones it runs under.
inline std::int32_t quantize_scaled(float value, float scale) {
  // Two statements keep the product's rounding visible; the build never
  // contracts them into a fused multiply-add either.
  const float scaled = value * scale;
  const float shifted = scaled + 0.5f;
  return veva_varu::numeric::f32_to_i32_saturating(std::floor(shifted));
}

// A metre value (a position or velocity component) in centimetres:
// floor(v × 100 + 0.5) in single precision, the product rounded before the
// sum (never one fused operation), saturated to the signed 32-bit range; NaN
// gives 0. Every machine gets the same integer.
std::int32_t quantize_centimetres(float metres);

}  // namespace qorv_protocol
