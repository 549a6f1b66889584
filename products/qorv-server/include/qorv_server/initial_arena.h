#pragma once
// The local initial arena of a server start without a community
// configuration, read through the host's content source (content item 1).
// The ship every player slot flies is the runtime's to read
// (`qorv_runtime::prepare_initial_ship_catalogue`).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qorv_arena_data/arena.h"

namespace qorv_host_api {
class ContentSource;
}

namespace qorv_server::initial_arena {

// Content item 1 and its largest size (32 MiB).
inline constexpr std::uint32_t kContentItem = 1;
inline constexpr std::size_t kMaxArenaBytes = 33'554'432;

enum class InitialArenaErrorKind : std::uint8_t {
  Content,  // the host could not read the arena
  Arena,    // the arena was refused
};

struct InitialArenaError {
  InitialArenaErrorKind kind = InitialArenaErrorKind::Content;
  // "local initial arena host read failed: <the host error's debug form>" or
  // "local initial arena is invalid: <arena message>".
  std::string text;
};

// The prepared arena, none when the host has no arena, or the first failure.
std::expected<std::optional<qorv_arena_data::PreparedArena>, InitialArenaError> prepare_initial_arena(
    qorv_host_api::ContentSource& host);

}  // namespace qorv_server::initial_arena
