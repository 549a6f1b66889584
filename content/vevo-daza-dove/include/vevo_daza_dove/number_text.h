#pragma once
// Typed values from the decimal text of a JSON number, as the manifest's
// record readers take them. The text is assumed to match the JSON number
// grammar (the general reading has checked it).
#include <cstdint>
#include <optional>
#include <string_view>

namespace vevo_daza_dove::number_text {

// The 64-bit float nearest to the text (round to nearest, ties to even). Any
// JSON number reads: one beyond the largest finite double reads as the infinity
// of its sign, one below the smallest subnormal as the zero of its sign.
double to_f64(std::string_view text);

// A JSON integer (no fraction, no exponent) within the signed 32-bit range.
// "-0" is such an integer and reads as 0.
std::optional<std::int32_t> to_i32(std::string_view text);

// Unsigned integers are written with digits only: no sign (so "-0" is
// refused), no fraction, no exponent; the value must fit the type.
std::optional<std::uint16_t> to_u16(std::string_view text);
std::optional<std::uint32_t> to_u32(std::string_view text);
std::optional<std::uint64_t> to_u64(std::string_view text);

}  // namespace vevo_daza_dove::number_text
