/*
 * Checks the form of texts used by the community code, and turns typed link and invite codes into
 * their canonical form. The checks are pure functions over borrowed text that answer yes or no and
 * change nothing; normalize_short_code alone returns a new string. Lengths are counted in bytes,
 * not characters. Passing a check speaks for the form only, not for whether the value exists or is
 * still valid.
 */
#include "qorv_game_product/community/text_forms.h"

#include <algorithm>

#include "veva_varu/hex.h"
#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::community {

namespace {

bool is_lower_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// 0 and 1 are not part of the code alphabet.
bool is_short_code_byte(char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '9'); }

bool is_white_space_code_point(char32_t c) { return veva_varu::unicode::is_white_space(c); }

// Shown text of `min` to `max` bytes: UTF-8 without surrounding White_Space
// and without control characters.
bool shown_text(std::string_view text, std::size_t min, std::size_t max) {
  return text.size() >= min && text.size() <= max && veva_varu::utf8::none_of(text, veva_varu::unicode::is_control) &&
         !veva_varu::unicode::has_surrounding_white_space(text);
}

// `text` without the White_Space code points at either end.
std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  // Text that is all white space moves `start` to the end, so the second loop never runs and the
  // result is empty.
  while (start < text.size()) {
    const auto decoded = veva_varu::utf8::decode(text, start);
    if (!decoded || !is_white_space_code_point(decoded->code_point)) break;
    start += decoded->length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Walking backwards needs the character's first byte. For a trailing U+00A0, stored as C2 A0,
    // end - 1 points at A0, `last` at C2, and `end` drops by 2. The length test stops the trim at
    // bytes that do not form one whole character up to `end`.
    const std::size_t last = veva_varu::utf8::character_start(text, end - 1);
    const auto decoded = veva_varu::utf8::decode(text, last);
    if (!decoded || last + decoded->length != end || !is_white_space_code_point(decoded->code_point)) break;
    end = last;
  }
  return text.substr(start, end - start);
}

}  // namespace

bool is_identifier(std::string_view text) {
  // The first character is held to a stricter rule than the rest: a.b passes, .ab does not.
  if (text.empty() || text.size() > 64 || !is_lower_letter_or_digit(text.front())) return false;
  return std::ranges::all_of(text, [](char c) { return is_lower_letter_or_digit(c) || c == '.' || c == '_' || c == '-'; });
}

bool is_handle(std::string_view text) {
  if (text.size() < 3 || text.size() > 24 || !is_ascii_letter_or_digit(text.front())) return false;
  return std::ranges::all_of(text, [](char c) { return is_ascii_letter_or_digit(c) || c == '_' || c == '-'; });
}

bool bounded_display(std::string_view text) { return shown_text(text, 2, 80); }

bool is_detail_text(std::string_view text) { return shown_text(text, 1, 240); }

// Takes both letter cases and odd lengths, unlike is_packet_key_text.
bool is_hex_text(std::string_view text) {
  return text.size() >= 8 && text.size() <= 128 && std::ranges::all_of(text, is_hex_digit);
}

// Tests the outline only, not the digits; 20 bytes is a UTC time to the whole second with its Z.
bool timestamp(std::string_view text) {
  return text.size() >= 20 && text.size() <= 40 && text.contains('T') && (text.back() == 'Z' || text.contains('+'));
}

bool is_ticket_text(std::string_view text) {
  return text.size() >= 32 && text.size() <= 768 && std::ranges::all_of(text, [](char c) {
           // As a signed char, a byte from 0x80 up would be negative and pass the < 0x80 test.
           const auto byte = static_cast<unsigned char>(c);
           return byte < 0x80 && byte != ' ' && !(byte >= '\t' && byte <= '\r');
         });
}

// 64 digits stand for 32 key bytes; decode_packet_key likewise takes lower case only.
bool is_packet_key_text(std::string_view text) { return veva_varu::hex::is_lower_hex(text, 64); }

bool is_access_token(std::string_view text) { return text.size() >= 32 && text.size() <= 512; }

bool is_api_version(std::string_view text) { return text == "v1"; }

// Upper-casing comes before the alphabet test, which knows capitals only: " abcd2345 " becomes
// ABCD2345, while abcd1234 is refused for its 1. The requests put the result into JSON unescaped,
// so widening the alphabet affects them too.
std::optional<std::string> normalize_short_code(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.size() != 8) return std::nullopt;
  std::string code(trimmed);
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!std::ranges::all_of(code, is_short_code_byte)) return std::nullopt;
  return code;
}

}  // namespace qorv_game_product::community
