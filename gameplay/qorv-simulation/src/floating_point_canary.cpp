#include "qorv_simulation/floating_point_canary.h"

#include <bit>
#include <cstdint>

namespace qorv_simulation {
namespace {

// Read through volatile so that the compiler cannot fold the arithmetic at
// build time, where no contraction or excess precision would show.
volatile float g_a = std::bit_cast<float>(0x3F800800u);        // 1 + 2^-12
volatile float g_c = std::bit_cast<float>(0xBF801000u);        // -(1 + 2^-11)
volatile float g_three = 3.0f;
volatile float g_three_tenths = std::bit_cast<float>(0x3E99999Au);  // 3 x 0.1f rounded to single precision

}  // namespace

bool floating_point_build_is_exact() {
  // a*a = 1 + 2^-11 + 2^-24 exactly; rounded to single precision it is
  // 1 + 2^-11 (a tie, to even), so the separate product and sum give 0. A
  // fused multiply-add, or a product kept in double or extended precision,
  // gives 2^-24.
  const float a = g_a;
  const float fused_or_wide = a * a + g_c;
  // 3 x 0.1f = 0.30000000447...; in single precision the product rounds up
  // to 0.30000001192..., and the difference is 0. A literal or product
  // carried in double leaves -7.45e-9.
  const float literal_widened = g_three * 0.1f - g_three_tenths;
  return std::bit_cast<std::uint32_t>(fused_or_wide) == 0u && std::bit_cast<std::uint32_t>(literal_widened) == 0u;
}

}  // namespace qorv_simulation
