#pragma once
// The one error of the headless client modes (trusted client, official
// client, discovery probe, scripted pilot, lobby scenarios and reporters),
// with its fixed display texts, and the two log helpers they share.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qorv_host_api {
class LogSink;
}

namespace qorv_server::headless_client {

enum class HeadlessClientErrorKind : std::uint8_t {
  InvalidConfiguration,  // "invalid headless client configuration"
  Network,               // "headless client network failed: {detail}"
  Protocol,              // "headless client protocol failed: {detail}"
  InputHistory,          // "headless client input history failed: {detail}"
  Input,                 // "headless client input failed: {detail}"
  Logging,               // "headless client logging failed: {detail}" (Unavailable / HostRejected { status: N })
  Official,              // "official headless client failed: {detail}"
  ScriptedPilot,         // "headless scripted pilot failed: {detail}"
  RejectedPacket,        // "headless client rejected packet"
};

// `detail` is the inner error's own text, already formatted; empty for the
// two kinds that carry nothing.
struct HeadlessClientError {
  HeadlessClientErrorKind kind = HeadlessClientErrorKind::InvalidConfiguration;
  std::string detail;

  static HeadlessClientError invalid_configuration() { return {HeadlessClientErrorKind::InvalidConfiguration, {}}; }
  static HeadlessClientError rejected_packet() { return {HeadlessClientErrorKind::RejectedPacket, {}}; }
  static HeadlessClientError of(HeadlessClientErrorKind kind, std::string detail) { return {kind, std::move(detail)}; }
  bool operator==(const HeadlessClientError&) const = default;
};

// The display text.
std::string message(const HeadlessClientError& error);

using HeadlessResult = std::expected<void, HeadlessClientError>;

// `line` at level 1 under "network": a message the host's rules refuse is
// InvalidConfiguration, a refused write Logging.
HeadlessResult write_info(qorv_host_api::LogSink& log, std::string_view line);
// The same under another category.
HeadlessResult write_info(qorv_host_api::LogSink& log, std::string_view category, std::string_view line);

// "[headless-client-error] {error}" at level 3 under "headless-client"; a
// line the host refuses is dropped.
void log_headless_client_error(qorv_host_api::LogSink& log, const HeadlessClientError& error);

}  // namespace qorv_server::headless_client
