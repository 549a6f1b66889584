/*
 * Parses JSON and hands out typed values, turning a departure from the expected shape into one
 * lasting failure flag. A caller starts at the root, opens records and lists, reads their fields
 * and finally asks whether the reader is still ok. After a failure the reads go on returning
 * empty, false or zero, so callers need not check each one. A record may be an object with known
 * keys or an array in key order; both fill the same slots.
 */
#include "strict_record_reader.h"

#include <algorithm>
#include <charconv>

namespace qorv_community_contract::detail {
namespace {

// A JSON integer's text: an optional minus (when `signed_form`) and digits;
// the JSON grammar has already refused leading zeros.
bool is_integer_text(std::string_view text, bool signed_form) {
  if (signed_form && text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

StrictReader::StrictReader(std::string_view bytes) {
  auto parsed = qorv_json::parse(bytes, qorv_json::ParseOptions{.max_depth = 128});
  if (!parsed) {
    ok_ = false;
    return;
  }
  document_ = std::move(*parsed);
  parsed_ = true;
}

StrictReader::~StrictReader() = default;

// After a failed parse the root is an absent field, which record() and list() refuse.
Field StrictReader::root() const { return parsed_ ? Field(document_.root()) : Field(); }

Record StrictReader::record(Field field, std::span<const std::string_view> keys, std::size_t required) {
  Record out;
  // The slots are indexed by key position, so more keys than kMaxRecordKeys would not fit.
  if (!ok_ || !field.present() || keys.size() > kMaxRecordKeys) {
    ok_ = false;
    return out;
  }
  const qorv_json::Value value = field.value_;
  if (value.is_array()) {
    const qorv_json::Items items = value.items();
    // The array form may leave out only trailing elements. With two keys and none required, zero
    // to two elements pass; with five keys all required, exactly five do.
    if (items.size() < required || items.size() > keys.size()) {
      ok_ = false;
      return out;
    }
    for (std::size_t i = 0; i < items.size(); ++i) out.fields_[i] = Field(items[i]);
    return out;
  }
  // A repeated key is refused; otherwise the later value would silently replace the earlier one in
  // its slot.
  if (!value.is_object() || value.repeated_key()) {
    ok_ = false;
    return out;
  }
  for (const qorv_json::Member member : value.members()) {
    const auto at = std::find(keys.begin(), keys.end(), member.key());
    if (at == keys.end()) {
      ok_ = false;
      return Record();
    }
    out.fields_[static_cast<std::size_t>(at - keys.begin())] = Field(member.value());
  }
  // Required keys are the leading ones, so optional keys must stand at the end of the key array.
  // The array form needs no such loop, as its size was checked.
  for (std::size_t i = 0; i < required; ++i) {
    if (!out.fields_[i].present()) {
      ok_ = false;
      return Record();
    }
  }
  return out;
}

List StrictReader::list(Field field) {
  List out;
  if (!ok_ || !field.present() || !field.value_.is_array()) {
    ok_ = false;
    return out;
  }
  out.array_ = field;
  return out;
}

std::size_t List::size() const { return array_.value_.items().size(); }

// An index past the end gives an absent field, and reading that as a required value fails the
// reader.
Field List::at(std::size_t index) const { return index < size() ? Field(array_.value_.items()[index]) : Field(); }

std::string_view StrictReader::text_view(Field field) {
  if (!ok_ || !field.present() || !field.value_.is_string()) {
    ok_ = false;
    return {};
  }
  return field.value_.text();
}

std::string StrictReader::text(Field field) { return std::string(text_view(field)); }

std::optional<std::string> StrictReader::optional_text(Field field, NullValue null_value) {
  // Absence is not a failure here, in contrast to the other reads. A present value of another type
  // still fails, in text().
  if (!ok_ || !field.present()) return std::nullopt;
  if (field.value_.is_null() && null_value == NullValue::Absent) return std::nullopt;
  return text(field);
}

bool StrictReader::boolean(Field field) {
  if (!ok_ || !field.present() || !field.value_.is_bool()) {
    ok_ = false;
    return false;
  }
  return field.value_.boolean();
}

std::uint64_t StrictReader::unsigned_integer(Field field, std::uint64_t max) {
  if (!ok_ || !field.present() || !field.value_.is_number()) {
    ok_ = false;
    return 0;
  }
  const std::string_view text = field.value_.text();
  std::uint64_t value = 0;
  // The number is judged by its written form, so "1.0", "1e3" and "-1" are refused even where
  // their value would be whole or in range.
  if (!is_integer_text(text, false)) {
    ok_ = false;
    return 0;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports a value beyond 64 bits, such as 18446744073709551616, as an error. The
  // caller's maximum is tested as well: with 255, the value 256 fails.
  if (error != std::errc() || end != text.data() + text.size() || value > max) {
    ok_ = false;
    return 0;
  }
  return value;
}

std::int64_t StrictReader::signed_integer(Field field) {
  if (!ok_ || !field.present() || !field.value_.is_number()) {
    ok_ = false;
    return 0;
  }
  const std::string_view text = field.value_.text();
  std::int64_t value = 0;
  if (!is_integer_text(text, true)) {
    ok_ = false;
    return 0;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // No separate limit is needed: from_chars refuses values outside the signed 64-bit range.
  if (error != std::errc() || end != text.data() + text.size()) {
    ok_ = false;
    return 0;
  }
  return value;
}

// Returns the index of the given text in texts. The text may come as a string, "public", or as an
// object with that single key and a null value, {"public": null}. On failure the result is 0,
// which is also a valid index, so the caller must check the reader.
std::size_t StrictReader::enumeration(Field field, std::span<const std::string_view> texts) {
  if (!ok_ || !field.present()) {
    ok_ = false;
    return 0;
  }
  const qorv_json::Value value = field.value_;
  const qorv_json::Members members = value.members();
  std::string_view given;
  if (value.is_string()) {
    given = value.text();
  } else if (value.is_object() && members.size() == 1 && !value.repeated_key() && members[0].value().is_null()) {
    given = members[0].key();
  } else {
    ok_ = false;
    return 0;
  }
  const auto at = std::find(texts.begin(), texts.end(), given);
  if (at == texts.end()) {
    ok_ = false;
    return 0;
  }
  return static_cast<std::size_t>(at - texts.begin());
}

}  // namespace qorv_community_contract::detail
