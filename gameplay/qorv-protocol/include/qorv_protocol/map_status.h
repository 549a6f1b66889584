#pragma once
// A client's verdict on the map a server offered, and why.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qorv_protocol {

enum class MapStatusKind : std::uint8_t {
  Verified = 0,  // "verified"
  Failed = 1,    // "failed"
  Declined = 2,  // "declined"
};

// Also the map admission reason of the server configuration.
enum class MapStatusReason : std::uint8_t {
  None = 0,                // "none"
  MissingPreinstalled = 1, // "missing-preinstalled"
  HashMismatch = 2,        // "hash-mismatch"
  Unsupported = 3,         // "unsupported"
  TransferDisabled = 4,    // "transfer-disabled"
  ValidationFailed = 5,    // "validation-failed"
};

std::string_view wire_text(MapStatusKind kind);
std::string_view wire_text(MapStatusReason reason);

// Exact, case-sensitive match of a wire text; none for any other text.
std::optional<MapStatusKind> map_status_kind_from_wire(std::string_view text);
std::optional<MapStatusReason> map_status_reason_from_wire(std::string_view text);

}  // namespace qorv_protocol
