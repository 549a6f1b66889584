#pragma once
// The "safety" section of the community server configuration: the official
// lane's protective limits, LAN map transfer and the secret references.
#include <cstdint>
#include <optional>
#include <string>

namespace qorv_community_contract::server_config {

// The eighteen numeric limits of the official receive path and its rate
// limiters, in the order of the document. The configured values declare what
// the official lane enforces; it is built with kCompiledSafetyLimits, and a
// shipped configuration must carry exactly those.
struct CommunitySafetyLimits {
  std::uint32_t receive_max_datagrams_per_pump = 0;
  std::uint32_t receive_max_bytes_per_pump = 0;
  std::uint64_t receive_max_nanos_per_pump = 0;  // nanoseconds
  std::uint32_t receive_poll_buffer_bytes = 0;
  std::uint32_t safe_datagram_bytes = 0;  // largest datagram the server sends
  std::uint32_t max_tracked_endpoints = 0;
  std::uint32_t global_burst_datagrams = 0;
  std::uint32_t global_datagrams_per_second = 0;
  std::uint32_t endpoint_burst_datagrams = 0;
  std::uint32_t endpoint_datagrams_per_second = 0;
  std::uint32_t new_endpoint_burst = 0;
  std::uint32_t new_endpoints_per_second = 0;
  std::uint64_t endpoint_idle_nanos = 0;  // idle time before a tracked endpoint is forgotten
  std::uint32_t authenticated_session_burst_messages = 0;
  std::uint32_t authenticated_session_messages_per_second = 0;
  std::uint32_t reset_response_burst_messages = 0;
  std::uint32_t reset_responses_per_second = 0;
  std::uint32_t handshake_configuration_retry_millis = 0;  // milliseconds

  // Equal when all eighteen fields are equal.
  bool operator==(const CommunitySafetyLimits&) const = default;
};

// The limits this build's official lane is compiled with.
inline constexpr CommunitySafetyLimits kCompiledSafetyLimits{
    .receive_max_datagrams_per_pump = 64,
    .receive_max_bytes_per_pump = 65'536,
    .receive_max_nanos_per_pump = 2'000'000,
    .receive_poll_buffer_bytes = 1'400,
    .safe_datagram_bytes = 1'200,
    .max_tracked_endpoints = 128,
    .global_burst_datagrams = 256,
    .global_datagrams_per_second = 1'200,
    .endpoint_burst_datagrams = 96,
    .endpoint_datagrams_per_second = 180,
    .new_endpoint_burst = 48,
    .new_endpoints_per_second = 24,
    .endpoint_idle_nanos = 30'000'000'000,
    .authenticated_session_burst_messages = 120,
    .authenticated_session_messages_per_second = 90,
    .reset_response_burst_messages = 24,
    .reset_responses_per_second = 12,
    .handshake_configuration_retry_millis = 250,
};

// Where the server finds its secrets: locators ("env:" and a variable name),
// never the secrets themselves. The only keys of the document that may be
// absent; absent is nullopt.
struct CommunitySecretReferences {
  std::optional<std::string> join_ticket_key;    // key that signs join tickets
  std::optional<std::string> worker_credential;  // the community worker's credential

  bool operator==(const CommunitySecretReferences&) const = default;
};

// "safety": fields in document order, the eighteen limits held together.
struct CommunitySafety {
  bool lan_map_transfer = false;         // map packages may go to LAN peers
  std::uint8_t max_active_sessions = 0;  // official sessions active at once
  CommunitySafetyLimits limits;
  std::string rejection_logging_policy;  // the decoder admits only "power-of-two"
  CommunitySecretReferences secret_references;

  bool operator==(const CommunitySafety&) const = default;
};

}  // namespace qorv_community_contract::server_config
