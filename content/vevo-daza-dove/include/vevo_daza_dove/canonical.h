#pragma once
// The strict manifest JSON reading and the canonical form that the artifact
// identity hashes. The parser keeps everything the canonical form depends on:
// every number's exact source text, every string's decoded text and the
// document order of object entries. The writer emits one canonical byte form:
// keys sorted by their Unicode lower-case form then by bytes, no whitespace,
// numbers as written, every solidus escaped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vevo_daza_dove/ship_data_error.h"

namespace vevo_daza_dove::canonical {

// Deepest nesting of arrays and objects the parser accepts, counting the root
// container as level 1. The same bound as the general reading of admission, so
// every document that admission lets through parses; the parser holds its
// open containers on an explicit stack and never recurses.
inline constexpr std::size_t kMaxNesting = 127;

enum class CanonicalKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct CanonicalMember;

// One parsed JSON value; owns its children.
struct CanonicalValue {
  CanonicalKind kind = CanonicalKind::Null;
  bool boolean = false;
  // Number: the exact source text (ASCII, JSON number grammar, no range limit).
  // String: the decoded text, valid UTF-8.
  std::string text;
  std::vector<CanonicalValue> items;      // Array elements in document order.
  std::vector<CanonicalMember> members;   // Object entries in document order; keys unique by bytes.

  bool operator==(const CanonicalValue&) const;
  // The member with exactly this key, or nullptr (also for non-objects).
  const CanonicalValue* find(std::string_view key) const;
  CanonicalValue* find(std::string_view key);
};

struct CanonicalMember {
  std::string key;  // decoded text
  CanonicalValue value;
  bool operator==(const CanonicalMember&) const = default;
};

// A cursor over borrowed input bytes. Reads bytes, not characters; only string
// contents are validated as UTF-8. Every error has kind InvalidJson.
class Parser {
 public:
  explicit Parser(std::string_view input) : input_(input) {}

  // Skips whitespace (space, tab, line feed, carriage return) and parses one
  // value, leaving the position just past its last byte. Does not look at what
  // follows. Nesting beyond kMaxNesting is refused with "ship manifest is not
  // strict JSON", the general reading's answer to the same input.
  ShipResult<CanonicalValue> value();

  // With the position on an opening quotation mark: the decoded text, the
  // position just past the closing quotation mark.
  ShipResult<std::string> string();

  // Byte offset of the cursor.
  std::size_t position() const { return position_; }
  // Advances over whitespace.
  void skip_whitespace();
  // True when only whitespace remains.
  bool at_end_after_whitespace();

 private:
  ShipResult<CanonicalValue> scalar();
  ShipResult<CanonicalValue> number();
  ShipResult<CanonicalValue> literal();

  std::string_view input_;
  std::size_t position_ = 0;
};

// Appends the canonical encoding of `value` to `out`. Cannot fail; works on an
// explicit stack, so any depth is safe.
void write_value(const CanonicalValue& value, std::string& out);

// Appends the canonical encoding of one string (values and keys alike).
void write_string(std::string_view text, std::string& out);

// The canonical encoding of `value` as a new buffer.
std::string canonical_bytes(const CanonicalValue& value);

}  // namespace vevo_daza_dove::canonical
