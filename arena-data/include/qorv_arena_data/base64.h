#pragma once
// Strict Base64 (RFC 4648 section 4: standard alphabet, mandatory padding) for
// the texel arrays of terrain materials. Exactly the canonical encoding of a
// byte string is accepted: no white space, no URL-safe alphabet, no non-zero
// bits under the padding, padding only at the end.
#include <cstdint>
#include <string_view>
#include <vector>

#include "qorv_arena_data/arena_error.h"

namespace qorv_arena_data::prepared::tables {

// The decoded bytes, or "runtime material Base64 length is invalid",
// "runtime material Base64 alphabet is invalid", "runtime material Base64
// padding is invalid"; a failed reservation is "prepared material allocation
// failed".
ArenaResult<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace qorv_arena_data::prepared::tables
