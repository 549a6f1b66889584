#pragma once
// Why a server resets a client's session, and what the client may do about
// it; both travel as fixed upper-case wire texts.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qorv_protocol {

enum class SessionResetReason : std::uint8_t {
  UnknownOrExpiredIdentity,  // "UNKNOWN_OR_EXPIRED_IDENTITY"
  ProtocolMismatch,          // "PROTOCOL_MISMATCH"
  BuildMismatch,             // "BUILD_MISMATCH"
  ServerFull,                // "SERVER_FULL"
  JoinTicketRejected,        // "JOIN_TICKET_REJECTED"
};

enum class SessionRecoveryHint : std::uint8_t {
  OperatorSessionActive,         // "OPERATOR_SESSION_ACTIVE"
  OperatorReconnectLeaseActive,  // "OPERATOR_RECONNECT_LEASE_ACTIVE"
};

std::string_view wire_text(SessionResetReason reason);
std::string_view wire_text(SessionRecoveryHint hint);

// Exact, case-sensitive match of a wire text; none for any other text.
std::optional<SessionResetReason> session_reset_reason_from_wire(std::string_view text);
std::optional<SessionRecoveryHint> session_recovery_hint_from_wire(std::string_view text);

}  // namespace qorv_protocol
