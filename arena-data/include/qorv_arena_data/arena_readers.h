#pragma once
// Field readers of the validation pass. Each reads one key of an object and
// refuses with the validation pass's own message ("runtime arena ... field"),
// so a refusal tells that it arose before any table was built.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_arena_data/arena_error.h"
#include "qorv_json/json.h"

namespace qorv_arena_data::arena {

using Entries = qorv_json::Items;

// An object member: "runtime arena object field is missing or invalid".
ArenaResult<qorv_json::Value> required_object(const qorv_json::Value& object, std::string_view key);
// An array member: "runtime arena array field is missing or invalid".
ArenaResult<Entries> required_array(const qorv_json::Value& object, std::string_view key);
// An array member, or nullopt when absent or null: "runtime arena optional
// array field is invalid" for any other value.
ArenaResult<std::optional<Entries>> optional_array(const qorv_json::Value& object, std::string_view key);
// A string member: "runtime arena string field is missing or invalid".
ArenaResult<std::string_view> required_string(const qorv_json::Value& object, std::string_view key);
// Exactly 64 characters 0-9 or a-f read in pairs; nullopt otherwise.
std::optional<std::array<std::uint8_t, 32>> decode_sha256(std::string_view text);
// An integer from 0 to 1000: "runtime arena integer field is missing or
// invalid" when absent or not an integer, "runtime permille value is outside
// 0..1000" when out of range.
ArenaResult<void> validate_permille(const qorv_json::Value& object, std::string_view key);
// Every entry an object ("runtime indexed table entry must be an object")
// whose `index` is a non-negative integer ("runtime arena nonnegative integer
// field is missing or invalid") equal to its position (`message` otherwise).
ArenaResult<void> validate_index_table(Entries entries, std::string_view message);

// The inline integer rules that many tables share.
// "runtime arena nonnegative integer field is missing or invalid".
ArenaResult<std::uint64_t> required_nonnegative(const qorv_json::Value& object, std::string_view key);
// A non-negative integer that is not 0; 0 gives "runtime arena positive
// integer field is invalid".
ArenaResult<std::uint64_t> required_positive(const qorv_json::Value& object, std::string_view key);
// "runtime arena integer field is missing or invalid".
ArenaResult<std::int64_t> required_integer(const qorv_json::Value& object, std::string_view key);

}  // namespace qorv_arena_data::arena
