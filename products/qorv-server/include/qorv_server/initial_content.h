#pragma once
// The content a server start reads through the host's content source when it
// has no community configuration: the local initial arena (content item 1)
// and the ship every player slot flies (content item 3).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_host_api/content_store_values.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_host_api {
class ContentSource;
}

namespace qorv_server {

namespace initial_arena {

// Content item 1 and its largest size (32 MiB).
inline constexpr std::uint32_t kContentItem = 1;
inline constexpr std::size_t kMaxArenaBytes = 33'554'432;

enum class InitialArenaErrorKind : std::uint8_t {
  Content,  // the host could not read the arena
  Arena,    // the arena was refused
};

struct InitialArenaError {
  InitialArenaErrorKind kind = InitialArenaErrorKind::Content;
  // "local initial arena host read failed: <host error>" or "local initial
  // arena is invalid: <arena message>".
  std::string text;
};

// The prepared arena, none when the host has no arena, or the first failure.
std::expected<std::optional<qorv_arena_data::PreparedArena>, InitialArenaError> prepare_initial_arena(
    qorv_host_api::ContentSource& host);

}  // namespace initial_arena

namespace initial_ship_catalogue {

// Content item 3 (the ship manifest) and its largest size (16 MiB).
inline constexpr std::uint32_t kContentItem = 3;
inline constexpr std::size_t kMaxManifestBytes = 16'777'216;
// The ship of the roster: the one design every player slot flies.
inline constexpr std::string_view kRosterShipId = "re-d2-erozivadev";

enum class InitialShipErrorKind : std::uint8_t {
  HostRead,   // the host could not read the manifest
  Admission,  // the manifest was refused
};

enum class InitialShipCatalogueErrorKind : std::uint8_t {
  Content,    // frame 1's manifest could not be read or admitted
  Catalogue,  // the admitted ship is not the roster ship
};

struct InitialShipCatalogueError {
  InitialShipCatalogueErrorKind kind = InitialShipCatalogueErrorKind::Content;
  InitialShipErrorKind content = InitialShipErrorKind::HostRead;  // meaningful for Content
  std::uint8_t frame = 1;
  // Content: "initial ship host read failed: <host error>" or "initial ship
  // admission failed: <ship error>"; Catalogue: "initial ship catalogue does
  // not hold the roster ship".
  std::string text;
};

// The admitted roster ship, none when the host has no manifest, or the first
// failure.
std::expected<std::optional<vevo_daza_dove::PreparedShip>, InitialShipCatalogueError> prepare_initial_ship_catalogue(
    qorv_host_api::ContentSource& host);

}  // namespace initial_ship_catalogue

}  // namespace qorv_server
