#include "qorv_protocol/protocol_text.h"

#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_protocol {

bool is_protocol_text(std::string_view text, std::size_t max) {
  // none_of also refuses text that is not UTF-8.
  return !text.empty() && text.size() <= max && veva_varu::utf8::none_of(text, veva_varu::unicode::is_control) &&
         !veva_varu::unicode::has_surrounding_white_space(text);
}

}  // namespace qorv_protocol
