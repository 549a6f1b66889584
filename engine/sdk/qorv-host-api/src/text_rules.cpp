/*
 * Text checks built on the veva_varu UTF-8 and Unicode helpers; true means the text passes.
 */
#include "qorv_host_api/text_rules.h"

#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_host_api::text_rules {

bool free_of_control_characters(std::string_view text) {
  return veva_varu::utf8::none_of(text, veva_varu::unicode::is_control);
}

bool free_of_whitespace(std::string_view text) {
  return veva_varu::utf8::none_of(text, veva_varu::unicode::is_white_space);
}

bool free_of_surrounding_whitespace(std::string_view text) {
  // Validity comes first, so broken UTF-8 is refused before the white-space test looks at it.
  return veva_varu::utf8::is_valid(text) && !veva_varu::unicode::has_surrounding_white_space(text);
}

}  // namespace qorv_host_api::text_rules
