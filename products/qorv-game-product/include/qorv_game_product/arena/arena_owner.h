#pragma once
// The arena owner: prepares an arena candidate (the prepared arena, its
// power-conduit route plan and its sector model set) from the bytes of a
// runtime arena document, and holds the candidate being shown and the one
// waiting to replace it. Preparation is pure: no host service, no logging,
// no shared state, so several worker threads may prepare at once.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/arena/arena_sector_residency.h"
#include "qorv_game_product/arena/route_plan.h"
#include "qorv_game_product/arena/sector_residency_manifest.h"

namespace qorv_game_product::arena_owner {

// Why an arena cannot become a candidate; one byte. Values 0 to 3 are the
// admission refusal kinds; 5 and 6 are raised by the arena library only.
enum class GameArenaError : std::uint8_t {
  InvalidJson = 0,
  UnsupportedSchema = 1,
  ValidationFailed = 2,
  AllocationFailed = 3,
  IdentityMismatch = 4,  // the document's gameplay identity is not the expected one
  Allocation = 5,
  InvalidHandle = 6,
  InvalidQuery = 7,  // the route plan cannot be built
};

// The text form: the variant name, an admission refusal with its kind
// nested ("Admission(InvalidJson)", "IdentityMismatch").
std::string_view error_name(GameArenaError error);

// The refusal for an arena that admission refused with `kind`.
GameArenaError admission_error(qorv_arena_data::ArenaErrorKind kind);

// Everything the client needs to present one arena; owned through one heap
// block, moved between threads whole, never shared.
struct GameArenaCandidate {
  qorv_arena_data::PreparedArena prepared;
  arena_routes::PowerRoutePlanWire route_plan;
  // The model set, or the error that prevented it (the arena is then shown
  // without sector models).
  std::expected<arena_sector_residency::ArenaModelSet, qorv_residency::ResourceError> model_set;
  // Null until `bind_sector_models` binds it; then the only manifest the
  // candidate's models and terrain are served from.
  std::shared_ptr<const arena_sector_residency::SectorResidencyManifest> sector_residency;
};

// The expected gameplay identity: the SHA-256 a server or catalogue names.
using GameplayIdentity = std::array<std::uint8_t, 32>;

// Prepares a candidate from a runtime arena document (the caller bounds its
// size). With an expected identity, a document whose `sourceGameplaySha256`
// differs is refused. The same input always gives an equal candidate.
std::expected<std::unique_ptr<GameArenaCandidate>, GameArenaError> prepare_candidate(
    std::string_view bytes, const std::optional<GameplayIdentity>& expected_identity);

// The same for an arena already admitted (a proved map package's): its route
// plan and model set.
std::expected<std::unique_ptr<GameArenaCandidate>, GameArenaError> prepare_candidate(
    qorv_arena_data::PreparedArena prepared);

// The arena being presented and the one prepared to replace it. Main thread.
struct GameArenaOwner {
  std::unique_ptr<GameArenaCandidate> current;
  std::unique_ptr<GameArenaCandidate> pending;
};

// Stores `candidate` as pending, dropping an earlier pending one; the current
// candidate stays. Returns the adopted candidate.
GameArenaCandidate& adopt_pending(GameArenaOwner& owner, std::unique_ptr<GameArenaCandidate> candidate);

}  // namespace qorv_game_product::arena_owner
