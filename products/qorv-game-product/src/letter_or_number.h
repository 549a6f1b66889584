#pragma once
// Character classes of the address rules.

namespace qorv_game_product::text {

// An ASCII letter or digit, or a code point with the Unicode Alphabetic
// property or a numeric general category.
bool is_letter_or_number(char32_t c);

}  // namespace qorv_game_product::text
