#pragma once
// UiKey: a node's identity among its siblings: 1 to 128 bytes of UTF-8 that
// are not all whitespace, held inline.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "qorv_ui/ui_build_error.h"

namespace qorv_ui {

class UiKey {
 public:
  static constexpr std::size_t kCapacity = 128;

  // `text` as a key: BlankKey when it is empty, all whitespace or not UTF-8;
  // Capacity (128) when longer than 128 bytes. Whitespace around it is kept.
  static std::expected<UiKey, UiBuildError> try_new(std::string_view text);
  // "parent.suffix": BlankKey for a blank suffix; Capacity (128) when the
  // result is longer than 128 bytes.
  std::expected<UiKey, UiBuildError> child(std::string_view suffix) const;

  std::string_view as_str() const { return {bytes_.data(), length_}; }

  friend bool operator==(const UiKey& a, const UiKey& b) { return a.as_str() == b.as_str(); }

 private:
  UiKey() = default;

  std::array<char, kCapacity> bytes_{};
  std::uint8_t length_ = 0;
};

// True when `text` holds nothing but Unicode whitespace (or nothing).
bool ui_is_blank(std::string_view text);

}  // namespace qorv_ui
