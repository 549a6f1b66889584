#pragma once
// The project's JSON reader for documents that must be read exactly:
// - every number keeps its decimal text as written ("1E5", "-0", "1e400");
// - object members are ordered by the bytes of their keys, a repeated key keeps
//   its last value and the object records that a key repeated;
// - nesting is limited (128 levels by default), checked without recursion;
// - input and every decoded string must be valid UTF-8.
// Parsing is iterative (no native-stack recursion). Values are plain data that
// a program re-emits member by member in its own canonical form.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qorv_json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct Member;

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  // Number: the decimal text as written. String: the decoded UTF-8 contents.
  std::string text;
  std::vector<Value> items;     // Array elements in document order.
  std::vector<Member> members;  // Object members, sorted by key bytes, unique.
  // Object: some key appeared more than once (the last value was kept).
  bool repeated_key = false;

  bool is_null() const { return kind == Kind::Null; }
  bool is_bool() const { return kind == Kind::Bool; }
  bool is_number() const { return kind == Kind::Number; }
  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_object() const { return kind == Kind::Object; }

  // The member with this key, or nullptr (also for non-objects).
  const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Value value;
  // This key appeared more than once in its object; `value` is the last one.
  bool repeated = false;
};

enum class ParseErrorKind : std::uint8_t {
  Syntax,          // not JSON (including trailing content after the value)
  InvalidUtf8,     // input bytes or a decoded string are not valid UTF-8
  TooDeep,         // nesting beyond the limit
  Empty,           // no value at all
};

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

std::expected<Value, ParseError> parse(std::string_view bytes, ParseOptions options = {});

// Kind names for messages ("null", "boolean", "number", "string", "array",
// "object").
std::string_view kind_name(Kind kind);

}  // namespace qorv_json
