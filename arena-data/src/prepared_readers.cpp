/*
 * Reads typed fields and arrays out of JSON objects for the table builders, turning unsuitable
 * input into a refusal instead of a default. The required readers refuse when no value of the
 * wanted type is found. The optional ones go through present, which gives an empty result for an
 * absent key or null, and still refuse a wrong type. The array readers share read_array, which
 * fails as a whole on the first bad element. Number conversion is left to the value_forms
 * functions.
 */
#include "qorv_arena_data/prepared_readers.h"

#include "qorv_arena_data/value_forms.h"
#include "support.h"

namespace qorv_arena_data::prepared::tables {

using detail::refuse;
namespace forms = value_forms;

namespace {

// Absent and JSON null both mean that an optional value is not given.
std::optional<qorv_json::Value> present(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = object.find(key);
  // Folding null into nullopt here lets each optional reader test once for absence and then treat
  // anything left as a value that must have the right type.
  return (!value || value->is_null()) ? std::nullopt : value;
}

// Reads every element of `elements` with `read`, into an array reserved once.
template <typename T, typename Read>
ArenaResult<std::vector<T>> read_array(Entries elements, Read read, std::string_view refusal,
                                       std::string_view allocation) {
  std::vector<T> out;
  // With room for elements.size() values, the push_back calls below do not have to reallocate. A
  // failed reservation is reported with the allocation message, apart from the message for bad
  // elements.
  ARENA_TRY(detail::reserve(out, elements.size(), allocation));
  for (const qorv_json::Value& element : elements) {
    const auto value = read(element);
    // One unreadable element discards the whole array, since skipping it would shift the later
    // elements to other indices.
    if (!value) return refuse(refusal);
    out.push_back(*value);
  }
  return out;
}

}  // namespace

ArenaResult<qorv_json::Value> required_object(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = object.find(key);
  if (!value || !value->is_object()) return refuse("runtime object field is missing or invalid");
  return *value;
}

ArenaResult<Entries> required_array(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = object.find(key);
  if (!value || !value->is_array()) return refuse("runtime array field is missing or invalid");
  return value->items();
}

ArenaResult<Entries> optional_array(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = present(object, key);
  // Absent and null give the same empty Entries as an empty array, so callers need no separate
  // case.
  if (!value) return Entries();
  if (!value->is_array()) return refuse("runtime optional array field is invalid");
  return value->items();
}

// The view is returned after the local Value is gone, so it relies on text held in longer-lived
// storage. A caller that keeps the text needs its own copy. An empty string is accepted.
ArenaResult<std::string_view> required_string(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = object.find(key);
  if (!value || !value->is_string()) return refuse("runtime string field is missing or invalid");
  return value->text();
}

ArenaResult<std::optional<std::string>> optional_string(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = present(object, key);
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return refuse("runtime optional string field is invalid");
  // Unlike required_string, this returns an owned copy. An empty string stays distinct from an
  // absent one, which gives an empty optional.
  return std::optional<std::string>(std::string(value->text()));
}

ArenaResult<bool> required_bool(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = object.find(key);
  if (!value || !value->is_bool()) return refuse("runtime boolean field is missing or invalid");
  return value->boolean();
}

ArenaResult<std::optional<bool>> optional_bool(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = present(object, key);
  if (!value) return std::optional<bool>();
  if (!value->is_bool()) return refuse("runtime optional boolean field is invalid");
  return std::optional<bool>(value->boolean());
}

ArenaResult<std::uint32_t> required_u32(const qorv_json::Value& object, std::string_view key) {
  // The result of find goes straight into forms::u32, so one test covers both a missing key and an
  // unsuitable value, and both give the same message.
  const auto value = forms::u32(object.find(key));
  if (!value) return refuse("runtime nonnegative integer exceeds u32");
  return *value;
}

ArenaResult<std::optional<std::uint32_t>> optional_u32(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = present(object, key);
  if (!value) return std::optional<std::uint32_t>();
  const auto number = forms::u32(value);
  // Absence and null were dealt with above, so an empty result here means a value that is present
  // but unusable. It is refused rather than treated as not given.
  if (!number) return refuse("runtime optional nonnegative integer exceeds u32");
  return std::optional<std::uint32_t>(*number);
}

ArenaResult<std::int32_t> required_i32(const qorv_json::Value& object, std::string_view key) {
  const auto value = forms::i32(object.find(key));
  if (!value) return refuse("runtime integer exceeds i32");
  return *value;
}

ArenaResult<std::optional<std::int32_t>> optional_i32(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = present(object, key);
  if (!value) return std::optional<std::int32_t>();
  const auto number = forms::i32(value);
  if (!number) return refuse("runtime optional integer exceeds i32");
  return std::optional<std::int32_t>(*number);
}

ArenaResult<std::int64_t> required_i64(const qorv_json::Value& object, std::string_view key) {
  const auto value = forms::integer(object.find(key));
  if (!value) return refuse("runtime integer field is missing or invalid");
  return *value;
}

ArenaResult<std::optional<std::int64_t>> optional_i64(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = present(object, key);
  if (!value) return std::optional<std::int64_t>();
  const auto number = forms::integer(value);
  if (!number) return refuse("runtime optional integer exceeds i64");
  return std::optional<std::int64_t>(*number);
}

ArenaResult<std::array<std::int32_t, 3>> required_i32_vector3(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = object.find(key);
  if (!value || !value->is_array()) return refuse("runtime array field is missing or invalid");
  // The length test must come before the loop, which indexes items 0 to 2. A list of two and a
  // list of four are both refused.
  if (value->items().size() != 3) return refuse("runtime practical-light vector must contain three values");
  std::array<std::int32_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto component = forms::i32(value->items()[i]);
    if (!component) return refuse("runtime practical-light vector value must fit i32");
    out[i] = *component;
  }
  return out;
}

// The reader is passed by name and its type is deduced, so forms::i16 has to name a single
// callable without overloads. The same holds for the readers used by the other array functions.
ArenaResult<std::vector<std::int16_t>> prepare_i16_array(Entries elements) {
  return read_array<std::int16_t>(elements, forms::i16, "runtime integer exceeds i16",
                                  "prepared i16 array allocation failed");
}

ArenaResult<std::vector<std::int32_t>> prepare_i32_array(Entries elements) {
  return read_array<std::int32_t>(elements, forms::i32, "runtime integer exceeds i32",
                                  "prepared i32 array allocation failed");
}

ArenaResult<std::vector<std::uint32_t>> prepare_u32_array(Entries elements) {
  return read_array<std::uint32_t>(elements, forms::u32, "runtime integer exceeds u32",
                                   "prepared index allocation failed");
}

// Words are stored in 64-bit elements, although validate_navigation counts 32 columns to a word,
// so code that indexes a plane must use 32 and not the element width.
ArenaResult<std::vector<std::uint64_t>> prepare_word_plane(Entries elements) {
  return read_array<std::uint64_t>(elements, forms::word, "runtime navigation word is invalid",
                                   "prepared navigation allocation failed");
}

}  // namespace qorv_arena_data::prepared::tables
