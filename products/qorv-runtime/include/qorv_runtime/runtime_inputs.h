#pragma once
// Two pure preparation steps of a runtime's inputs: the bots' 64-bit battle
// seed derived from the arena id, and the one ship design every player slot
// flies, read from the host's ship manifest and admitted. Neither keeps
// state.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_host_api/content_store_values.h"
#include "vevo_daza_dove/prepared_ship.h"
#include "vevo_daza_dove/ship_data_error.h"

namespace qorv_host_api {
class ContentSource;
}

namespace qorv_runtime {

// The content kind of the ship manifest and the most it may hold.
inline constexpr std::uint32_t kShipManifestContentKind = 3;
inline constexpr std::uint64_t kShipManifestLimit = 16'777'216;
// The ship id every roster slot flies, and the roster's one frame.
inline constexpr std::string_view kRosterShipId = "re-d2-erozivadev";
inline constexpr std::uint8_t kRosterShipFrame = 1;

// FNV-style over the text's UTF-16 code units from a fixed basis, then a
// finishing mix; "TARNWELD" as big-endian bytes in the one case the running
// value is 0.
std::uint64_t arena_battle_seed(std::string_view arena_id);

struct InitialShipError {
  enum class Kind : std::uint8_t { HostRead, Admission };
  Kind kind = Kind::HostRead;
  qorv_host_api::HostContentError host{qorv_host_api::HostContentError::Kind::InvalidHostResponse};  // HostRead
  vevo_daza_dove::ShipDataError admission{};                                                         // Admission
  bool operator==(const InitialShipError&) const = default;
};

// "initial ship host read failed: <the host error's debug form>" or "initial
// ship admission failed: <the ship error's text>".
std::string message(const InitialShipError& error);

struct InitialShipCatalogueError {
  enum class Kind : std::uint8_t { Content, Catalogue };
  Kind kind = Kind::Content;
  std::uint8_t frame = kRosterShipFrame;  // Content
  InitialShipError content{};             // Content
  bool operator==(const InitialShipCatalogueError&) const = default;
};

// Content: the inner error's text; Catalogue: "initial ship catalogue admits
// only the roster ship".
std::string message(const InitialShipCatalogueError& error);

// The debug form of a host content error: "Capacity { capacity: 16777216,
// required: 16777217 }", "HostRejected { status: 5 }", "InvalidHostResponse".
std::string debug_string(const qorv_host_api::HostContentError& error);

// The roster ship from the host's ship manifest (content kind 3, at most 16
// MiB); none when the host has no manifest.
std::expected<std::optional<vevo_daza_dove::PreparedShip>, InitialShipCatalogueError> prepare_initial_ship_catalogue(
    qorv_host_api::ContentSource& source);

}  // namespace qorv_runtime
