#pragma once
// Reading the tool's JSON documents: integers within a range and one object
// read key by key into typed slots, keeping the first problem with where it
// was met. Shared by the frame documents and the strategic state document.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "frame_document.h"
#include "qorv_json/json.h"

namespace wire_codec {

using qorv_json::Value;

inline constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kU16Max = std::numeric_limits<std::uint16_t>::max();
inline constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The value as an integer within `low..=high`: a JSON number written as a
// plain decimal integer; none otherwise.
inline std::optional<std::int64_t> integer_of(Value value, std::int64_t low, std::int64_t high) {
  if (!value.is_number()) return std::nullopt;
  std::int64_t number = 0;
  const std::string_view text = value.text();
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < low || number > high) return std::nullopt;
  return number;
}

inline std::string range_text(std::int64_t low, std::int64_t high) {
  return "expected an integer in " + std::to_string(low) + "..=" + std::to_string(high);
}

// One object of the document, read key by key into typed slots. The first
// problem is kept (`where` names the object in it) and later reads do
// nothing, so a reader is checked once after all its reads.
class ObjectReader {
 public:
  ObjectReader(Value object, std::string where, std::span<const std::string_view> known)
      : object_(object), where_(std::move(where)) {
    if (!object.is_object()) fail(": expected an object");
    for (const auto member : object.members()) {
      const std::string key(member.key());
      if (member.repeated()) fail(": repeated key \"" + key + "\"");
      if (std::ranges::find(known, member.key()) == known.end()) fail(": unknown key \"" + key + "\"");
    }
  }

  // An integer within `low..=high` into `slot` (an integer, an enum or an
  // optional of one); `fallback` when absent, else absence is a problem.
  template <typename T>
  void integer(T& slot, std::string_view key, std::int64_t low, std::int64_t high,
               std::optional<std::int64_t> fallback = std::nullopt) {
    if (error_) return;
    const std::optional<Value> value = object_.find(key);
    if (!value && !fallback) return fail(": missing \"" + std::string(key) + "\"");
    const auto number = value ? integer_of(*value, low, high) : fallback;
    if (!number) return fail("." + std::string(key) + ": " + range_text(low, high));
    slot = static_cast<std::remove_cvref_t<T>>(*number);
  }

  // An integer slot for an optional field, left empty when the key is absent.
  template <typename T>
  void optional_integer(std::optional<T>& slot, std::string_view key, std::int64_t low, std::int64_t high) {
    if (object_.find(key)) integer(slot, key, low, high);
  }

  void boolean(bool& slot, std::string_view key, bool fallback) {
    if (error_) return;
    const std::optional<Value> value = object_.find(key);
    if (value && !value->is_bool()) return fail("." + std::string(key) + ": expected true or false");
    slot = value ? value->boolean() : fallback;
  }

  // The N integers within `low..=high` of the array at `key`, when present.
  template <std::size_t N>
  std::optional<std::array<std::int32_t, N>> integers(std::string_view key, std::int64_t low, std::int64_t high) {
    const std::optional<Value> value = object_.find(key);
    if (error_ || !value) return std::nullopt;
    if (!value->is_array() || value->items().size() != N) {
      fail("." + std::string(key) + ": expected an array of " + std::to_string(N) + " integers");
      return std::nullopt;
    }
    std::array<std::int32_t, N> items{};
    for (std::size_t i = 0; i < N; ++i) {
      const auto number = integer_of(value->items()[i], low, high);
      if (!number) {
        fail("." + std::string(key) + "[" + std::to_string(i) + "]: " + range_text(low, high));
        return std::nullopt;
      }
      items[i] = static_cast<std::int32_t>(*number);
    }
    return items;
  }

  // A problem found by the caller, unless one came first.
  void fail(const std::string& problem) {
    if (!error_) error_ = DocumentError{false, where_ + problem};
  }

  std::optional<Value> find(std::string_view key) const { return object_.find(key); }
  const std::optional<DocumentError>& error() const { return error_; }

 private:
  Value object_;
  std::string where_;
  std::optional<DocumentError> error_;
};

// The JSON document of `json` (which it borrows); text that is not JSON is a
// problem marked not_json, with the parser's reason and byte offset.
inline std::expected<qorv_json::Document, DocumentError> parse_json(std::string_view json) {
  auto document = qorv_json::parse(json);
  if (!document) {
    return std::unexpected(DocumentError{true, std::string(qorv_json::message(document.error().kind)) + " at byte " +
                                                   std::to_string(document.error().offset)});
  }
  return std::move(*document);
}

}  // namespace wire_codec
