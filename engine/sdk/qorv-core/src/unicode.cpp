/*
 * Tells whether valid UTF-8 text begins or ends with white space by decoding its two end
 * characters; empty or invalid text gives false.
 */
#include "veva_varu/unicode.h"

#include "veva_varu/utf8.h"

namespace veva_varu::unicode {

bool has_surrounding_white_space(std::string_view text) {
  if (text.empty() || !utf8::is_valid(text)) return false;
  const auto first = utf8::decode(text, 0);
  const auto last = utf8::decode(text, utf8::character_start(text, text.size() - 1));
  return is_white_space(first->code_point) || is_white_space(last->code_point);
}

}  // namespace veva_varu::unicode
