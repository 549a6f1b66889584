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

class GameApplication;

// Where in the start-up a code was returned: it tells what the code stands
// for when the refusing step left no reason of its own.
enum class StartupStage : std::uint8_t { Initialize, Pipeline };

// Leaves what the start-up refused and why for its line, and gives `code`.
std::unexpected<std::uint32_t> refuse_startup(GameApplication& app, std::uint32_t code, std::string what,
                                              std::string why);

// The start-up refusal's one line, "[startup-error] refused=<what>
// reason=<why> code=<code>", written under "startup" at level 3 (standard
// error) from what the refusing step left, else from what `code` stands for
// in `stage`; what the step left is then forgotten. A line the host refuses
// is not written.
void write_startup_refusal(GameApplication& app, qorv_host_api::LogSink& log, std::uint32_t code,
                           StartupStage stage);

// Whether the host wrote `line`.
inline bool write_line(qorv_host_api::LogSink& log, std::uint32_t level, std::string_view category,
                       const std::string& line) {
  return qorv_host_api::log(log, level, category, line).has_value();
}

}  // namespace qorv_game_product
