#pragma once
// The key that names one recovery document.
#include <cstdint>
#include <expected>
#include <string_view>

#include "veva_varu/inline_text.h"

namespace qorv_host_api {

enum class RecoveryKeyError : std::uint8_t {
  Invalid,  // empty, or a byte outside '-', '0'-'9', 'a'-'z'
  TooLong,  // valid bytes, but more than 32 of them
};

// The fixed English text of the error.
std::string_view error_text(RecoveryKeyError error);

// 1 to 32 bytes of '-', '0'-'9' and 'a'-'z', held inline.
class RecoveryKey {
 public:
  static constexpr std::size_t kMaxBytes = 32;
  // The character test comes before the length test.
  static std::expected<RecoveryKey, RecoveryKeyError> try_new(std::string_view text);
  std::string_view as_str() const { return text_.as_str(); }
  friend bool operator==(const RecoveryKey&, const RecoveryKey&) = default;

 private:
  RecoveryKey() = default;
  veva_varu::InlineText<32> text_;
};

// True for '-', '0'-'9' and 'a'-'z': the bytes of keys, namespaces and log
// categories.
constexpr bool is_key_byte(char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

}  // namespace qorv_host_api
