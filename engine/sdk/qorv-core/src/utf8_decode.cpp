#include "veva_varu/utf8.h"

namespace veva_varu::utf8 {

std::optional<Decoded> decode(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) return Decoded{lead, 1};
  // The length the lead byte announces; whether the bytes really form one
  // character is the validator's call (a continuation or C0/C1 lead, F5..FF,
  // an overlong form, a surrogate or a cut-short sequence all fail there).
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (text.size() - at < length || !is_valid(text.substr(at, length))) return std::nullopt;
  char32_t code_point = lead & (0xFFu >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    code_point = code_point << 6 | (static_cast<std::uint8_t>(text[at + k]) & 0x3Fu);
  }
  return Decoded{code_point, length};
}

std::size_t character_start(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  while (at > 0 && (static_cast<std::uint8_t>(text[at]) & 0xC0u) == 0x80u) --at;
  return at;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if ((byte & 0xC0u) != 0x80u) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool none_of(std::string_view text, bool (*test)(char32_t)) {
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = decode(text, at);
    if (!decoded || test(decoded->code_point)) return false;
    at += decoded->length;
  }
  return true;
}

}  // namespace veva_varu::utf8
