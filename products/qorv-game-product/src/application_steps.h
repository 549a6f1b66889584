#pragma once
// What the application's per-frame steps share: a failure with its code and
// a log line whose refusal the caller turns into its own code.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qorv_host_api/product_host.h"

namespace qorv_game_product {

inline std::unexpected<std::uint32_t> fail(std::uint32_t code) { return std::unexpected(code); }

// Whether the host wrote `line`.
inline bool write_line(qorv_host_api::LogSink& log, std::uint32_t level, std::string_view category,
                       const std::string& line) {
  return qorv_host_api::log(log, level, category, line).has_value();
}

}  // namespace qorv_game_product
