#pragma once
// Builds launch-plan texts for tests: every field at its "nothing asked"
// value, then the given lines (numbered from 1) replaced.
#include <map>
#include <string>
#include <vector>

namespace qorv_game_product_testing {

inline std::string launch_plan(int version, const std::map<int, std::string>& lines = {}) {
  const int count = version == 3 ? 20 : version == 4 ? 22 : version == 5 ? 23 : 24;
  std::vector<std::string> fields(static_cast<std::size_t>(count));
  fields[0] = "QRN" + std::to_string(version);
  for (int i = 2; i <= 10; ++i) fields[static_cast<std::size_t>(i - 1)] = "0";
  fields[10] = "0";   // network mode
  fields[12] = "0";   // port
  fields[15] = "0";   // community schema version
  fields[17] = "0";   // players per team
  for (const auto& [number, text] : lines) {
    if (number >= 1 && number <= count) fields[static_cast<std::size_t>(number - 1)] = text;
  }
  std::string plan;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) plan += '\n';
    plan += fields[i];
  }
  return plan;
}

}  // namespace qorv_game_product_testing
