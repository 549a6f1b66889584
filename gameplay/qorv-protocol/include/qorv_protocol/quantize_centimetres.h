#pragma once
// The quantisation of replicated lengths and speeds.
#include <cstdint>

namespace qorv_protocol {

// A metre value (a position or velocity component) in centimetres:
// floor(v × 100 + 0.5) in single precision, the product rounded before the
// sum (never one fused operation), saturated to the signed 32-bit range; NaN
// gives 0. Every machine gets the same integer.
std::int32_t quantize_centimetres(float metres);

}  // namespace qorv_protocol
