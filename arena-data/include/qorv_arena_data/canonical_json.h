#pragma once
// Canonical JSON: the one byte form of a parsed JSON value whose SHA-256 is an
// arena's content identity and in which map packages store their documents.
// No white space, members in key-byte order, only '"', '\' and bytes below
// 0x20 escaped, numbers as written except that an exponent is written as a
// lower-case 'e' with an explicit sign.
#include <string>

#include "qorv_json/json.h"

namespace qorv_arena_data {

// Appends the canonical text of `value` to `out`. Object members are written
// in the order they are held, which for values from qorv_json::parse is the
// order of their key bytes. Nesting is bounded by the reader's limit.
void write_canonical(const qorv_json::Value& value, std::string& out);

}  // namespace qorv_arena_data
