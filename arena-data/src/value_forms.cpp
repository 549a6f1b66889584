#include "qorv_arena_data/value_forms.h"

#include <charconv>
#include <limits>
#include <utility>

namespace qorv_arena_data::value_forms {
namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

template <typename T>
std::optional<T> whole(std::string_view digits) {
  T value{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

template <typename To, typename From>
std::optional<To> narrow(std::optional<From> value) {
  if (!value || !std::in_range<To>(*value)) return std::nullopt;
  return static_cast<To>(*value);
}

}  // namespace

std::optional<std::uint64_t> parse_nonnegative(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  return whole<std::uint64_t>(text);
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!all_digits(text)) return std::nullopt;
  const auto magnitude = whole<std::uint64_t>(text);
  if (!magnitude) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (*magnitude > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > kMaxPositive + 1) return std::nullopt;
  if (*magnitude == kMaxPositive + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint64_t> nonnegative(const qorv_json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return parse_nonnegative(value->text);
}

std::optional<std::int64_t> integer(const qorv_json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return parse_integer(value->text);
}

std::optional<std::uint32_t> u32(const qorv_json::Value* value) { return narrow<std::uint32_t>(nonnegative(value)); }
std::optional<std::int32_t> i32(const qorv_json::Value* value) { return narrow<std::int32_t>(integer(value)); }
std::optional<std::int16_t> i16(const qorv_json::Value* value) { return narrow<std::int16_t>(integer(value)); }

std::optional<std::uint64_t> word(const qorv_json::Value* value) {
  if (const auto unsigned_value = nonnegative(value)) return unsigned_value;
  if (const auto signed_value = integer(value)) return static_cast<std::uint64_t>(*signed_value);
  return std::nullopt;
}

}  // namespace qorv_arena_data::value_forms
