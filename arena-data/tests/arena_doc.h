#pragma once
// Test helpers: load a generated fixture as an editable JSON tree, edit it at
// a path, and write it back as text for admission.
#include <string>
#include <string_view>

#include "qorv_json/tree.h"

namespace arena_test {

// The parsed fixture `name` ("minimal", "two-hangar", ...) from tests/data.
qorv_json::Tree load_fixture(std::string_view name);
// The fixture's bytes as checked in.
std::string fixture_text(std::string_view name);
// The default arena's bytes.
std::string default_arena_text();

// Replaces or inserts the value at `path` ("/modules/0/index"; "-" as the
// last segment appends to an array) with the JSON value `json`.
void set(qorv_json::Tree& root, std::string_view path, std::string_view json);
// Removes the member or element at `path`.
void erase(qorv_json::Tree& root, std::string_view path);
// Canonical text of `value`.
std::string text_of(const qorv_json::Tree& value);
// A module footprint occupancy listing the cells (0, 0) to (count - 1, 0).
std::string occupancy_row(int count);

}  // namespace arena_test
