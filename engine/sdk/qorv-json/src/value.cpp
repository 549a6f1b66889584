#include "qorv_json/value.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qorv_json {

namespace {

// Below zero, zero or above zero as `a` sorts before, with or after `b` by
// unsigned bytes (a prefix first). Keys are short and share long prefixes:
// 8 bytes at a time inline beats a call.
int compare_bytes(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, sizeof x);
    std::memcpy(&y, b.data() + i, sizeof y);
    if (x != y) {
      i += static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);  // the first differing byte (little-endian)
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
  }
  for (; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::optional<float> Value::finite_f32() const {
  if (!is_number()) return std::nullopt;
  const std::string_view digits = text();
  float out = 0.0f;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

std::optional<Value> Value::find(std::string_view key) const {
  const Members members = this->members();
  std::size_t low = 0, high = members.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int order = compare_bytes(members[middle].key(), key);
    if (order == 0) return members[middle].value();
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return std::nullopt;
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "null";
}

}  // namespace qorv_json
