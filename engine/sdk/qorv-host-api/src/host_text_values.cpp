/*
 * Builds log messages and resource locators only from text that meets their length and character
 * rules, and returns an empty optional otherwise.
 */
#include "qorv_host_api/host_text_values.h"

#include "qorv_host_api/text_rules.h"

namespace qorv_host_api {

std::optional<HostLogMessage> HostLogMessage::try_new(std::string_view text) {
  if (text.empty() || text.size() > kMaxBytes) return std::nullopt;
  // Tabs and line breaks count as control characters, so a message is a single line.
  if (!text_rules::free_of_control_characters(text)) return std::nullopt;
  return HostLogMessage(text);
}

std::optional<HostResourceLocator> HostResourceLocator::try_new(std::string_view text) {
  if (text.empty() || text.size() > kMaxBytes) return std::nullopt;
  if (text.find('\\') != std::string_view::npos) return std::nullopt;
  if (!text_rules::free_of_control_characters(text)) return std::nullopt;
  // White space inside is allowed: "a b" passes, " a" does not.
  if (!text_rules::free_of_surrounding_whitespace(text)) return std::nullopt;
  return HostResourceLocator(text);
}

}  // namespace qorv_host_api
