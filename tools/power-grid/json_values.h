#pragma once
// The JSON value checks the tool's document readers share. With
// topology_document.cpp and scenario_document.cpp, the only code of the tool
// that reads JSON.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "qorv_json/json.h"

namespace power_grid_tool {

// A JSON integer (no fraction, no exponent) within [low, high].
std::optional<std::int64_t> integer(const std::optional<qorv_json::Value>& value, std::int64_t low, std::int64_t high);
// The same for the whole u64 range.
std::optional<std::uint64_t> unsigned_integer(const std::optional<qorv_json::Value>& value);
std::optional<std::int32_t> int32(const std::optional<qorv_json::Value>& value);

// An object whose keys are all among `allowed` and appear once.
bool object_with(const qorv_json::Value& value, std::initializer_list<std::string_view> allowed);

}  // namespace power_grid_tool
