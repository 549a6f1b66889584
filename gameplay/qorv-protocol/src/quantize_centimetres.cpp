/*
 * Converts metres to centimetres by passing quantize_scaled a factor of 100.
 */
#include "qorv_protocol/quantize_centimetres.h"

namespace qorv_protocol {

std::int32_t quantize_centimetres(float metres) { return quantize_scaled(metres, 100.0f); }

}  // namespace qorv_protocol
