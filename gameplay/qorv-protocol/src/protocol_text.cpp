#include "qorv_protocol/protocol_text.h"

#include "qorv_host_api/text_rules.h"

namespace qorv_protocol {

bool is_protocol_text(std::string_view text, std::size_t max) {
  namespace rules = qorv_host_api::text_rules;
  return !text.empty() && text.size() <= max && rules::free_of_surrounding_whitespace(text) &&
         rules::free_of_control_characters(text);
}

}  // namespace qorv_protocol
