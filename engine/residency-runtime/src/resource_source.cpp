#include "qorv_residency/resource_source.h"

#include <cstddef>

#include "veva_varu/utf8.h"

namespace qorv_residency {
namespace {

// Decodes the code point starting at byte `at` of valid UTF-8 and its length.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

Decoded decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0) return {static_cast<char32_t>(((lead & 0x1Fu) << 6) | (byte(1) & 0x3Fu)), 2};
  if (lead < 0xF0) {
    return {static_cast<char32_t>(((lead & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu)), 3};
  }
  return {static_cast<char32_t>(((lead & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
                                (byte(3) & 0x3Fu)),
          4};
}

// The start of the last code point of non-empty valid UTF-8.
std::size_t last_start(std::string_view text) {
  std::size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0u) == 0x80u) --at;
  return at;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::optional<ResourceSource> ResourceSource::try_new(std::uint32_t kind, std::string_view locator) {
  if (kind == 0 || locator.empty() || locator.size() > kMaxLocatorBytes) return std::nullopt;
  if (!veva_varu::utf8::is_valid(locator)) return std::nullopt;
  if (is_white_space(decode_at(locator, 0).code_point)) return std::nullopt;
  if (is_white_space(decode_at(locator, last_start(locator)).code_point)) return std::nullopt;
  for (std::size_t at = 0; at < locator.size();) {
    const Decoded d = decode_at(locator, at);
    if (is_control(d.code_point) || d.code_point == U'\\') return std::nullopt;
    at += d.length;
  }
  auto text = veva_varu::InlineText<kMaxLocatorBytes>::from_str(locator);
  if (!text) return std::nullopt;
  ResourceSource source;
  source.kind_ = kind;
  source.locator_ = *text;
  return source;
}

}  // namespace qorv_residency
