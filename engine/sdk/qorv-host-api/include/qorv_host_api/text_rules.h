#pragma once
// Character rules shared by the host value types: no control characters, no
// Unicode white space, or none around the text.
#include <string_view>

namespace qorv_host_api::text_rules {

// True when `text` is valid UTF-8 and no code point is a control character
// (C0, DEL or C1).
bool free_of_control_characters(std::string_view text);

// True when `text` is valid UTF-8 holding no white space at all.
bool free_of_whitespace(std::string_view text);

// True when `text` is valid UTF-8 that neither begins nor ends with white space.
bool free_of_surrounding_whitespace(std::string_view text);

}  // namespace qorv_host_api::text_rules
