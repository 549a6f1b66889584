/*
 * Turns a HeadlessClientError into readable text and writes the client's log lines to the host.
 * Info lines hand their own failure back as a HeadlessResult, so a caller can stop on a log that
 * no longer works. The error line is the end of that path: it formats the error with the shared
 * text function and drops the log's answer.
 */
#include "qorv_server/headless_client/error.h"

#include "qorv_host_api/host_log.h"
#include "qorv_host_api/product_host.h"

namespace qorv_server::headless_client {

std::string message(const HeadlessClientError& error) {
  using K = HeadlessClientErrorKind;
  switch (error.kind) {
    case K::InvalidConfiguration: return "invalid headless client configuration";
    case K::Network: return "headless client network failed: " + error.detail;
    case K::Protocol: return "headless client protocol failed: " + error.detail;
    case K::InputHistory: return "headless client input history failed: " + error.detail;
    case K::Input: return "headless client input failed: " + error.detail;
    case K::Logging: return "headless client logging failed: " + error.detail;
    case K::Official: return "official headless client failed: " + error.detail;
    case K::ScriptedPilot: return "headless scripted pilot failed: " + error.detail;
    case K::RejectedPacket: return "headless client rejected packet";
  }
  // Reached only when the kind holds a value outside the cases above, since the switch has no
  // default.
  return "invalid headless client configuration";
}

namespace {

// The host's log error in its debug form.
std::string debug_form(const qorv_host_api::HostLogError& error) {
  if (error.kind == qorv_host_api::HostLogError::Kind::Unavailable) return "Unavailable";
  return "HostRejected { status: " + std::to_string(error.status) + " }";
}

}  // namespace

// A refusal by the host becomes a Logging error with the status in its detail: status 7 reads
// "headless client logging failed: HostRejected { status: 7 }". Another kind of write error counts
// as an invalid configuration.
HeadlessResult write_info(qorv_host_api::LogSink& log, std::string_view category, std::string_view line) {
  const auto written = qorv_host_api::log(log, qorv_host_api::kLogInfo, category, line);
  if (written) return {};
  if (written.error().kind == qorv_host_api::HostLogWriteError::Kind::Host) {
    return std::unexpected(HeadlessClientError::of(HeadlessClientErrorKind::Logging, debug_form(written.error().host)));
  }
  return std::unexpected(HeadlessClientError::invalid_configuration());
}

HeadlessResult write_info(qorv_host_api::LogSink& log, std::string_view line) {
  return write_info(log, "network", line);
}

void log_headless_client_error(qorv_host_api::LogSink& log, const HeadlessClientError& error) {
  (void)qorv_host_api::log(log, qorv_host_api::kLogError, "headless-client", "[headless-client-error] " + message(error));
}

}  // namespace qorv_server::headless_client
