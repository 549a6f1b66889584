#pragma once
// InlineText<N>: validated UTF-8 held inline in N bytes, with an all-or-nothing
// formatting sink. Nothing here allocates.
#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <expected>
#include <string_view>
#include <type_traits>

#include "veva_varu/panic.h"
#include "veva_varu/utf8.h"

namespace veva_varu {

// A piece did not fit; the text keeps what it held before that piece.
struct FormatError {
  bool operator==(const FormatError&) const = default;
};

template <std::size_t N>
class InlineText {
 public:
  static constexpr std::size_t kCapacity = N;

  InlineText() { bytes_.fill(0); }

  // Copies `text` when it is valid UTF-8 of at most N bytes. The validated
  // types built on InlineText check their own rules first.
  static std::expected<InlineText, FormatError> from_str(std::string_view text) {
    InlineText t;
    if (auto r = t.write_str(text); !r) return std::unexpected(r.error());
    return t;
  }

  // The text; checks the UTF-8 invariant on every view. Every write validates
  // what it appends, so the check cannot fail.
  std::string_view as_str() const {
    const std::string_view view(bytes_.data(), length_);
    if (!utf8::is_valid(view)) panic("InlineText stores only validated UTF-8");
    return view;
  }

  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  // All N bytes, zero past size().
  const std::array<char, N>& raw_bytes() const { return bytes_; }

  // Appends the piece whole, or nothing of it when it does not fit or is not
  // valid UTF-8 on its own (a character split over two pieces is refused).
  std::expected<void, FormatError> write_str(std::string_view piece) {
    if (piece.size() > N - length_ || !utf8::is_valid(piece)) return std::unexpected(FormatError{});
    // Out of line: inlined, GCC 12 follows a constant piece longer than N down
    // the refused path and warns about an overflow that cannot happen.
    utf8::copy_bytes(bytes_.data() + length_, piece.data(), piece.size());
    length_ += piece.size();
    return {};
  }

  // Appends the UTF-8 encoding of `c` on the same all-or-nothing rule.
  std::expected<void, FormatError> write_char(char32_t c) {
    char encoded[4];
    const std::size_t n = utf8::encode(c, encoded);
    if (n == 0) return std::unexpected(FormatError{});
    return write_str(std::string_view(encoded, n));
  }

  // Writes each argument in order (text as is, integers and floats in their
  // shortest decimal form); stops at the first piece that does not fit or is
  // not valid UTF-8, keeping the pieces written before it.
  template <typename... Args>
  std::expected<void, FormatError> write_fmt(const Args&... args) {
    std::expected<void, FormatError> result;
    ((result = result ? write_piece(args) : result), ...);
    return result;
  }

  friend bool operator==(const InlineText& a, const InlineText& b) {
    return a.length_ == b.length_ && std::memcmp(a.bytes_.data(), b.bytes_.data(), a.length_) == 0;
  }

 private:
  template <typename T>
  std::expected<void, FormatError> write_piece(const T& value) {
    if constexpr (std::is_same_v<T, char>) {
      return write_char(static_cast<unsigned char>(value));
    } else if constexpr (std::is_same_v<T, char32_t>) {
      return write_char(value);
    } else if constexpr (std::is_same_v<T, bool>) {
      return write_str(value ? "true" : "false");
    } else if constexpr (std::is_arithmetic_v<T>) {
      char buffer[64];
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
      return write_str(std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)));
    } else {
      return write_str(std::string_view(value));
    }
  }

  std::array<char, N> bytes_;
  std::size_t length_ = 0;
};

}  // namespace veva_varu
