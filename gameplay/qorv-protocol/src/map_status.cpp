/*
 * Maps map status kinds and reasons to their wire texts and back, using one table per enum for
 * both directions.
 */
#include "qorv_protocol/map_status.h"

#include <array>

#include "wire_names.h"

namespace qorv_protocol {

namespace {

// Entries in both tables follow their enum's values, since wire_text indexes by them. Reordering
// one would silently change the text sent for a value.
constexpr std::array<std::string_view, 3> kKindTexts = {"verified", "failed", "declined"};
constexpr std::array<std::string_view, 6> kReasonTexts = {
    "none", "missing-preinstalled", "hash-mismatch", "unsupported", "transfer-disabled", "validation-failed",
};

}  // namespace

std::string_view wire_text(MapStatusKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

std::string_view wire_text(MapStatusReason reason) { return kReasonTexts[static_cast<std::size_t>(reason)]; }

std::optional<MapStatusKind> map_status_kind_from_wire(std::string_view text) {
  return from_wire_name<MapStatusKind>(kKindTexts, text);
}

std::optional<MapStatusReason> map_status_reason_from_wire(std::string_view text) {
  return from_wire_name<MapStatusReason>(kReasonTexts, text);
}

}  // namespace qorv_protocol
