/*
 * Writes a startup failure to the log as marked lines: the sanitized reason, when there is one,
 * and then the numeric code.
 */
#include "qorv_server/startup_failure.h"

#include "qorv_server/community_report.h"

namespace qorv_server::startup_failure {

std::string reason_line(std::string_view text) {
  return "[headless-init-error] reason=" + community_report::sanitized_reason(text);
}

std::string code_line(std::uint32_t code) { return "[headless-init-error] code=" + std::to_string(code); }

void write(qorv_host_api::LogSink& log, std::uint32_t code, std::optional<std::string_view> reason) {
  // Log results are dropped, so the code line is still attempted after this one fails.
  if (reason) (void)qorv_host_api::log(log, kLevel, kCategory, reason_line(*reason));
  (void)qorv_host_api::log(log, kLevel, kCategory, code_line(code));
}

}  // namespace qorv_server::startup_failure
