/*
 * Converts reset reasons and recovery hints to their wire texts and back, with one table per enum
 * used in both directions.
 */
#include "qorv_protocol/session_reset_reason.h"

#include <array>

#include "wire_names.h"

namespace qorv_protocol {

namespace {

// The position is the enumerator's value, so "SERVER_FULL" belongs to value 3. Reordering either
// side alone would send the wrong reason.
constexpr std::array<std::string_view, 5> kReasonTexts = {
    "UNKNOWN_OR_EXPIRED_IDENTITY", "PROTOCOL_MISMATCH", "BUILD_MISMATCH", "SERVER_FULL", "JOIN_TICKET_REJECTED",
};
constexpr std::array<std::string_view, 2> kHintTexts = {
    "OPERATOR_SESSION_ACTIVE",
    "OPERATOR_RECONNECT_LEASE_ACTIVE",
};

}  // namespace

std::string_view wire_text(SessionResetReason reason) { return kReasonTexts[static_cast<std::size_t>(reason)]; }

std::string_view wire_text(SessionRecoveryHint hint) { return kHintTexts[static_cast<std::size_t>(hint)]; }

// Unknown text gives an empty optional, which the session-reset decoder reports as an invalid
// field.
std::optional<SessionResetReason> session_reset_reason_from_wire(std::string_view text) {
  return from_wire_name<SessionResetReason>(kReasonTexts, text);
}

std::optional<SessionRecoveryHint> session_recovery_hint_from_wire(std::string_view text) {
  return from_wire_name<SessionRecoveryHint>(kHintTexts, text);
}

}  // namespace qorv_protocol
