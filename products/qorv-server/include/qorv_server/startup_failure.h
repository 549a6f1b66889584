#pragma once
// How a failed server start-up is reported: under "headless-init", first the
// failing step's reason (sanitised to one safe line) when it has one, then
// "[headless-init-error] code=<code>". Several codes stand for more than one
// failure; the reason line tells them apart.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_host_api/product_host.h"

namespace qorv_server::startup_failure {

inline constexpr std::string_view kCategory = "headless-init";
// Error level: both lines go to standard error.
inline constexpr std::uint32_t kLevel = 3;

// "[headless-init-error] reason=<sanitised first line of text>".
std::string reason_line(std::string_view text);
// "[headless-init-error] code=<code>".
std::string code_line(std::uint32_t code);

// Writes the reason line (when `reason` is given) and the code line. A line
// the host log would refuse is not written; host refusals are not looked at.
void write(qorv_host_api::LogSink& log, std::uint32_t code, std::optional<std::string_view> reason);

}  // namespace qorv_server::startup_failure
