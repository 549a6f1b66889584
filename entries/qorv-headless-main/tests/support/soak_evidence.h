#pragma once
// Reading a power-grid AI soak's standard output: its evidence lines (every
// checkpoint, sample and the completion line, which carry both digests of
// each checkpoint) and a field of its completion line.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace qorv_headless_testing {

inline std::string soak_evidence_lines(const std::string& out) {
  std::string lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    for (std::string_view kind : {"[power-grid-ai] checkpoint ", "[power-grid-ai] sample ", "[power-grid-ai] complete "}) {
      if (line.starts_with(kind)) lines += line + "\n";
    }
  }
  return lines;
}

// The unsigned value of ` name=` on the completion line, if both are there.
inline std::optional<std::uint64_t> soak_completion_field(const std::string& out, std::string_view name) {
  const std::size_t line = out.find("[power-grid-ai] complete ");
  if (line == std::string::npos) return std::nullopt;
  const std::size_t end = out.find('\n', line);
  const std::string key = " " + std::string(name) + "=";
  const std::size_t at = out.find(key, line);
  if (at == std::string::npos || at > end) return std::nullopt;
  const std::size_t digits = at + key.size();
  const std::size_t stop = out.find_first_not_of("0123456789", digits);
  if (stop == digits) return std::nullopt;
  return std::stoull(out.substr(digits, stop - digits));
}

}  // namespace qorv_headless_testing
