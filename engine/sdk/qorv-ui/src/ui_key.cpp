/*
 * Builds keys by copying checked text into the key's own byte array, either from a whole text or
 * by joining a suffix to an existing key with a dot. Both paths test the content before the
 * length, so an overlong blank text is reported as BlankKey, not Capacity.
 */
#include "qorv_ui/ui_key.h"

#include <cstring>

#include "veva_varu/utf8.h"

namespace qorv_ui {
namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

bool ui_is_blank(std::string_view text) { return veva_varu::utf8::none_of(text, [](char32_t c) {
  return !is_white_space(c);
}); }

std::expected<UiKey, UiBuildError> UiKey::try_new(std::string_view text) {
  // Malformed UTF-8 is also reported as BlankKey.
  if (!veva_varu::utf8::is_valid(text) || ui_is_blank(text)) return std::unexpected(UiBuildError::of(UiBuildErrorKind::BlankKey));
  if (text.size() > kCapacity) return std::unexpected(UiBuildError::of(UiBuildErrorKind::Capacity, kCapacity));
  UiKey key;
  std::memcpy(key.bytes_.data(), text.data(), text.size());
  key.length_ = static_cast<std::uint8_t>(text.size());
  return key;
}

std::expected<UiKey, UiBuildError> UiKey::child(std::string_view suffix) const {
  if (!veva_varu::utf8::is_valid(suffix) || ui_is_blank(suffix)) {
    return std::unexpected(UiBuildError::of(UiBuildErrorKind::BlankKey));
  }
  const std::size_t length = length_;
  // The first test keeps the unsigned subtraction from wrapping. With a capacity of 128, a
  // 120-byte key leaves 7 bytes for the suffix after the dot.
  if (length + 1 > kCapacity || suffix.size() > kCapacity - length - 1) {
    return std::unexpected(UiBuildError::of(UiBuildErrorKind::Capacity, kCapacity));
  }
  UiKey key = *this;
  key.bytes_[key.length_] = '.';
  std::memcpy(key.bytes_.data() + key.length_ + 1, suffix.data(), suffix.size());
  // Updated last, because the two writes above place their bytes by the old length.
  key.length_ = static_cast<std::uint8_t>(key.length_ + 1 + suffix.size());
  return key;
}

}  // namespace qorv_ui
