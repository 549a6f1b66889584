#pragma once
// The one-pass JSON reader behind the community documents. It reads a body
// record by record, in the shape the caller expects, and fails at the first
// byte that breaks JSON or that shape, so it never needs to hold a value it
// does not keep: every text goes straight into the field that keeps it, a
// credential straight into its SecretValue. The shapes nest a few levels
// only, so the caller's recursion stays shallow whatever the body holds.
//
// After a read has failed the reader must not be used further.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qorv_host_api/secret_values.h"

namespace qorv_game_product::community::detail {

class DocumentReader {
 public:
  explicit DocumentReader(std::string_view bytes) : bytes_(bytes) {}

  // After the one value: true when nothing but white space is left.
  bool at_document_end();

  // One JSON string, unescaped, into `out` (replaced).
  bool read_text(std::string& out);
  // One JSON string, unescaped straight into a fresh secret buffer; `out` is
  // replaced (its former bytes wiped) only on success.
  bool read_secret(qorv_host_api::SecretValue& out);
  // One JSON number without sign, fraction or exponent, at most `max`.
  bool read_unsigned(std::uint64_t max, std::uint64_t& out);
  bool read_bool(bool& out);
  // Consumes a null literal when one stands next; false (nothing consumed)
  // otherwise.
  bool take_null();

  // One object holding each of `keys` at most once and nothing else, every
  // key present unless its bit is set in `may_be_absent`. `field(index)`
  // reads the value of keys[index].
  template <std::size_t N, typename Field>
  bool read_object(const std::array<std::string_view, N>& keys, std::uint32_t may_be_absent, Field&& field) {
    static_assert(N > 0 && N < 32);
    bool more = false;
    if (!open('{', '}', more)) return false;
    std::uint32_t seen = 0;
    while (more) {
      std::size_t index = 0;
      if (!read_key(keys, index)) return false;
      const std::uint32_t bit = std::uint32_t{1} << index;
      if ((seen & bit) != 0) return false;
      seen |= bit;
      if (!field(index)) return false;
      if (!next('}', more)) return false;
    }
    return (seen | may_be_absent) == (std::uint32_t{1} << N) - 1;
  }

  // One array; `element()` reads each element.
  template <typename Element>
  bool read_array(Element&& element) {
    bool more = false;
    if (!open('[', ']', more)) return false;
    while (more) {
      if (!element()) return false;
      if (!next(']', more)) return false;
    }
    return true;
  }

 private:
  void skip_white_space();
  // Consumes `first`; `more` tells whether a member or element follows
  // (false when `last` closed the container at once).
  bool open(char first, char last, bool& more);
  // After a member or element: a comma (more follows) or `last`.
  bool next(char last, bool& more);
  // A member's key and its colon; `index` is its place in `keys`.
  bool read_key(std::span<const std::string_view> keys, std::size_t& index);
  // The raw bytes of the string that starts next, between its quotes; the
  // cursor moves past the closing quote.
  bool string_extent(std::string_view& raw);

  std::string_view bytes_;
  std::size_t at_ = 0;
  std::string key_;  // the member key being matched
};

}  // namespace qorv_game_product::community::detail
