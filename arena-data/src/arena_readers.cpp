/*
 * Reads typed fields out of parsed JSON and turns a missing field or a wrong type into a refusal
 * with a fixed message. The field readers look the key up themselves, so callers pass the
 * enclosing object. Stricter checks build on looser ones: required_positive and
 * validate_index_table both go through required_nonnegative. The validate functions hand back no
 * value, only success or refusal, while decode_sha256 takes plain text and reports failure as an
 * empty optional.
 */
#include "qorv_arena_data/arena_readers.h"

#include "qorv_arena_data/value_forms.h"
#include "support.h"
#include "veva_varu/hex.h"

namespace qorv_arena_data::arena {

using detail::refuse;
namespace forms = value_forms;

ArenaResult<qorv_json::Value> required_object(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = object.find(key);
  if (!value || !value->is_object()) return refuse("runtime arena object field is missing or invalid");
  return *value;
}

ArenaResult<Entries> required_array(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = object.find(key);
  if (!value || !value->is_array()) return refuse("runtime arena array field is missing or invalid");
  return value->items();
}

ArenaResult<std::optional<Entries>> optional_array(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = object.find(key);
  // An absent key and an explicit null both succeed with an empty optional. An array with no
  // entries gives an optional that holds an empty list, so callers can tell the two apart.
  if (!value || value->is_null()) return std::optional<Entries>();
  if (!value->is_array()) return refuse("runtime arena optional array field is invalid");
  return std::optional<Entries>(value->items());
}

ArenaResult<std::string_view> required_string(const qorv_json::Value& object, std::string_view key) {
  const std::optional<qorv_json::Value> value = object.find(key);
  if (!value || !value->is_string()) return refuse("runtime arena string field is missing or invalid");
  return value->text();
}

std::optional<std::array<std::uint8_t, 32>> decode_sha256(std::string_view text) {
  std::array<std::uint8_t, 32> out{};
  if (!veva_varu::hex::decode_lower_into(text, out)) return std::nullopt;
  return out;
}

ArenaResult<void> validate_permille(const qorv_json::Value& object, std::string_view key) {
  const auto value = forms::integer(object.find(key));
  if (!value) return refuse("runtime arena integer field is missing or invalid");
  // Both ends are allowed: 0 and 1000 pass, -1 and 1001 are refused.
  if (*value < 0 || *value > 1000) return refuse("runtime permille value is outside 0..1000");
  return {};
}

ArenaResult<void> validate_index_table(Entries entries, std::string_view message) {
  for (std::size_t position = 0; position < entries.size(); ++position) {
    const qorv_json::Value& entry = entries[position];
    if (!entry.is_object()) return refuse("runtime indexed table entry must be an object");
    std::uint64_t index = 0;
    ARENA_ASSIGN(index, required_nonnegative(entry, "index"));
    // An entry's index must equal its position, which rules out gaps, duplicates and reordering in
    // one test. Indices 0, 1, 2 pass; 0, 2 is refused at position 1 with the caller's message. An
    // empty table passes.
    if (index != position) return refuse(message);
  }
  return {};
}

ArenaResult<std::uint64_t> required_nonnegative(const qorv_json::Value& object, std::string_view key) {
  const auto value = forms::nonnegative(object.find(key));
  if (!value) return refuse("runtime arena nonnegative integer field is missing or invalid");
  return *value;
}

ArenaResult<std::uint64_t> required_positive(const qorv_json::Value& object, std::string_view key) {
  std::uint64_t value = 0;
  ARENA_ASSIGN(value, required_nonnegative(object, key));
  // Zero satisfies the nonnegative reader, so it needs its own refusal here.
  if (value == 0) return refuse("runtime arena positive integer field is invalid");
  return value;
}

ArenaResult<std::int64_t> required_integer(const qorv_json::Value& object, std::string_view key) {
  const auto value = forms::integer(object.find(key));
  if (!value) return refuse("runtime arena integer field is missing or invalid");
  return *value;
}

}  // namespace qorv_arena_data::arena
