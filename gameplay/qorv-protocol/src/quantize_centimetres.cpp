#include "qorv_protocol/quantize_centimetres.h"

#include <cmath>

#include "veva_varu/numeric.h"

namespace qorv_protocol {

std::int32_t quantize_centimetres(float metres) {
  // Two statements keep the product's rounding visible; the build never
  // contracts them into a fused multiply-add either.
  const float centimetres = metres * 100.0f;
  const float shifted = centimetres + 0.5f;
  return veva_varu::numeric::f32_to_i32_saturating(std::floor(shifted));
}

}  // namespace qorv_protocol
