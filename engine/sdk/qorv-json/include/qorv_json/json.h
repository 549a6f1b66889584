#pragma once
// The project's JSON reader for documents that must be read exactly:
// - every number keeps its decimal text as written ("1E5", "-0", "1e400"),
//   whatever the length of its integer part, fraction or exponent;
// - object members are ordered by the bytes of their keys, a repeated key keeps
//   its last value and the object records that a key repeated;
// - nesting is limited (128 levels by default), checked without recursion;
// - input and every decoded string must be valid UTF-8.
// Parsing is one iterative pass (no native-stack recursion) into a compact
// Document: 8 bytes per value and 16 per object member, children side by side.
// Values are read-only handles that a program re-emits member by member in its
// own canonical form.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qorv_json/document.h"
#include "qorv_json/value.h"

namespace qorv_json {

enum class ParseErrorKind : std::uint8_t {
  Syntax,          // not JSON (including trailing content after the value)
  InvalidUtf8,     // input bytes or a decoded string are not valid UTF-8
  TooDeep,         // nesting beyond the limit
  Empty,           // no value at all (nothing but white space)
  TooLarge,        // more than kMaxDocumentBytes
};

// The largest document the reader takes (256 MiB - 1): every text length,
// count and offset of its values then fits a node.
inline constexpr std::size_t kMaxDocumentBytes = (std::size_t{1} << 28) - 1;

struct ParseError {
  ParseErrorKind kind = ParseErrorKind::Syntax;
  std::size_t offset = 0;  // byte offset where reading stopped
  bool operator==(const ParseError&) const = default;
};

// Fixed English text of the error kind.
std::string_view message(ParseErrorKind kind);

struct ParseOptions {
  std::size_t max_depth = 128;  // the root container counts as level 1
};

// Reads `bytes` as exactly one JSON value with optional white space around it.
// The returned Document points into `bytes`: keep them alive and unchanged for
// as long as the Document or any value taken from it is used.
std::expected<Document, ParseError> parse(std::string_view bytes, ParseOptions options = {});

// A temporary string would be gone before the Document that points into it is
// read: parse a string that outlives the Document instead.
template <typename Bytes>
  requires std::same_as<Bytes, std::string>
std::expected<Document, ParseError> parse(Bytes&& bytes, ParseOptions options = {}) = delete;

}  // namespace qorv_json
