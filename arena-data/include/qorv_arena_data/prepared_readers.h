#pragma once
// Field readers of the preparation pass. They read the same forms as the
// validation readers but refuse with the preparation pass's messages
// ("runtime ... field", "runtime ... exceeds ..."), and the array readers turn
// a JSON array into an owned array reserved once at its final length.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_arena_data/arena_error.h"
#include "qorv_json/json.h"

namespace qorv_arena_data::prepared::tables {

using Entries = qorv_json::Items;

// "runtime object field is missing or invalid".
ArenaResult<qorv_json::Value> required_object(const qorv_json::Value& object, std::string_view key);
// "runtime array field is missing or invalid".
ArenaResult<Entries> required_array(const qorv_json::Value& object, std::string_view key);
// Absent or null gives an empty sequence; another non-array value "runtime
// optional array field is invalid".
ArenaResult<Entries> optional_array(const qorv_json::Value& object, std::string_view key);
// "runtime string field is missing or invalid". The view borrows the document.
ArenaResult<std::string_view> required_string(const qorv_json::Value& object, std::string_view key);
// Absent or null gives none; "runtime optional string field is invalid".
ArenaResult<std::optional<std::string>> optional_string(const qorv_json::Value& object, std::string_view key);
// "runtime boolean field is missing or invalid".
ArenaResult<bool> required_bool(const qorv_json::Value& object, std::string_view key);
// Absent or null gives none; "runtime optional boolean field is invalid".
ArenaResult<std::optional<bool>> optional_bool(const qorv_json::Value& object, std::string_view key);
// "runtime nonnegative integer exceeds u32", also when absent.
ArenaResult<std::uint32_t> required_u32(const qorv_json::Value& object, std::string_view key);
// Absent or null gives none; "runtime optional nonnegative integer exceeds u32".
ArenaResult<std::optional<std::uint32_t>> optional_u32(const qorv_json::Value& object, std::string_view key);
// "runtime integer exceeds i32", also when absent.
ArenaResult<std::int32_t> required_i32(const qorv_json::Value& object, std::string_view key);
// Absent or null gives none; "runtime optional integer exceeds i32".
ArenaResult<std::optional<std::int32_t>> optional_i32(const qorv_json::Value& object, std::string_view key);
// "runtime integer field is missing or invalid".
ArenaResult<std::int64_t> required_i64(const qorv_json::Value& object, std::string_view key);
// Absent or null gives none; "runtime optional integer exceeds i64".
ArenaResult<std::optional<std::int64_t>> optional_i64(const qorv_json::Value& object, std::string_view key);
// An array of exactly three i32: "runtime array field is missing or invalid",
// "runtime practical-light vector must contain three values", "runtime
// practical-light vector value must fit i32".
ArenaResult<std::array<std::int32_t, 3>> required_i32_vector3(const qorv_json::Value& object, std::string_view key);

// Owned arrays of every element of a JSON array, in order.
// "runtime integer exceeds i16"; "prepared i16 array allocation failed".
ArenaResult<std::vector<std::int16_t>> prepare_i16_array(Entries elements);
// "runtime integer exceeds i32"; "prepared i32 array allocation failed".
ArenaResult<std::vector<std::int32_t>> prepare_i32_array(Entries elements);
// "runtime integer exceeds u32"; "prepared index allocation failed".
ArenaResult<std::vector<std::uint32_t>> prepare_u32_array(Entries elements);
// 64-bit words: "runtime navigation word is invalid"; "prepared navigation
// allocation failed".
ArenaResult<std::vector<std::uint64_t>> prepare_word_plane(Entries elements);

}  // namespace qorv_arena_data::prepared::tables
