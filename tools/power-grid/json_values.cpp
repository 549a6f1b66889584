/*
 * Turns optional JSON values into checked integers and checks the keys of objects for the document
 * readers. A number goes from its written text straight to from_chars, never through floating
 * point, so large 64-bit integers keep their exact value. An absent value, another type, a
 * fraction, an exponent or an overflow gives nullopt, so callers can pass the result of a find
 * without testing it first.
 */
#include "json_values.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace power_grid_tool {
namespace {

// The number's text when it is written as a plain integer.
std::optional<std::string_view> integer_text(const std::optional<qorv_json::Value>& value) {
  // Whole values written as 1.0 or 1e3 are refused too.
  if (!value || !value->is_number()) return std::nullopt;
  const std::string_view text = value->text();
  if (text.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  return text;
}

template <typename T>
std::optional<T> parse(std::string_view text) {
  T out{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Text left over after the digits fails as well as overflow; for an unsigned T, so does a minus
  // sign.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::int64_t> integer(const std::optional<qorv_json::Value>& value, std::int64_t low, std::int64_t high) {
  const auto text = integer_text(value);
  const auto out = text ? parse<std::int64_t>(*text) : std::nullopt;
  if (!out || *out < low || *out > high) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> unsigned_integer(const std::optional<qorv_json::Value>& value) {
  const auto text = integer_text(value);
  return text ? parse<std::uint64_t>(*text) : std::nullopt;
}

std::optional<std::int32_t> int32(const std::optional<qorv_json::Value>& value) {
  const auto v = integer(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  return v ? std::optional(static_cast<std::int32_t>(*v)) : std::nullopt;
}

// Doesn't require the allowed keys to be present, so an empty object passes and callers must check
// for missing members.
bool object_with(const qorv_json::Value& value, std::initializer_list<std::string_view> allowed) {
  if (!value.is_object() || value.repeated_key()) return false;
  const qorv_json::Members members = value.members();
  return std::all_of(members.begin(), members.end(), [&](const qorv_json::Member& member) {
    return std::find(allowed.begin(), allowed.end(), member.key()) != allowed.end();
  });
}

}  // namespace power_grid_tool
