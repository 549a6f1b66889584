#pragma once
// Exact comparison of two products of unsigned 128-bit integers (each product
// up to 256 bits), for geometry tests whose squared terms outgrow 128 bits.
#include <cstdint>

namespace qorv_simulation::detail {

using u128 = unsigned __int128;

struct U256 {
  u128 high = 0;
  u128 low = 0;
};

constexpr U256 multiply(u128 a, u128 b) {
  const u128 mask = ~std::uint64_t{0};
  const u128 a0 = a & mask, a1 = a >> 64, b0 = b & mask, b1 = b >> 64;
  const u128 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const u128 middle = (p00 >> 64) + (p01 & mask) + (p10 & mask);
  return {p11 + (p01 >> 64) + (p10 >> 64) + (middle >> 64), (p00 & mask) | (middle << 64)};
}

// a x b <= c x d, exactly.
constexpr bool product_at_most(u128 a, u128 b, u128 c, u128 d) {
  const U256 left = multiply(a, b), right = multiply(c, d);
  return left.high < right.high || (left.high == right.high && left.low <= right.low);
}

}  // namespace qorv_simulation::detail
