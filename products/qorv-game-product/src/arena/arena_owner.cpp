/*
 * Turns package text or an already prepared arena into a candidate, and places a candidate in its
 * owner's pending slot. The text path parses, checks the gameplay identity if one is expected, and
 * then joins the path for prepared arenas, which adds the route plan and the sector model set.
 * Failures come back as error values, for which there are also printable names.
 */
#include "qorv_game_product/arena/arena_owner.h"

namespace qorv_game_product::arena_owner {

std::string_view error_name(const GameArenaError error) {
  switch (error) {
    case GameArenaError::InvalidJson:
      return "Admission(InvalidJson)";
    case GameArenaError::UnsupportedSchema:
      return "Admission(UnsupportedSchema)";
    case GameArenaError::ValidationFailed:
      return "Admission(ValidationFailed)";
    case GameArenaError::AllocationFailed:
      return "Admission(AllocationFailed)";
    case GameArenaError::IdentityMismatch:
      return "IdentityMismatch";
    case GameArenaError::Allocation:
      return "Allocation";
    case GameArenaError::InvalidHandle:
      return "InvalidHandle";
    case GameArenaError::InvalidQuery:
      return "InvalidQuery";
  }
  return "InvalidQuery";
}

GameArenaError admission_error(const qorv_arena_data::ArenaErrorKind kind) {
  switch (kind) {
    case qorv_arena_data::ArenaErrorKind::InvalidJson:
      return GameArenaError::InvalidJson;
    case qorv_arena_data::ArenaErrorKind::UnsupportedSchema:
      return GameArenaError::UnsupportedSchema;
    case qorv_arena_data::ArenaErrorKind::ValidationFailed:
      return GameArenaError::ValidationFailed;
    case qorv_arena_data::ArenaErrorKind::AllocationFailed:
      return GameArenaError::AllocationFailed;
  }
  // A kind outside the enumerators counts as a failed validation.
  return GameArenaError::ValidationFailed;
}

std::expected<std::unique_ptr<GameArenaCandidate>, GameArenaError> prepare_candidate(
    const std::string_view bytes, const std::optional<GameplayIdentity>& expected_identity) {
  auto prepared = qorv_arena_data::arena::prepare(bytes);
  if (!prepared) return std::unexpected(admission_error(prepared.error().kind));
  // An empty expectation accepts any gameplay digest.
  if (expected_identity && *expected_identity != prepared->source_gameplay_sha256) {
    return std::unexpected(GameArenaError::IdentityMismatch);
  }
  return prepare_candidate(*std::move(prepared));
}

std::expected<std::unique_ptr<GameArenaCandidate>, GameArenaError> prepare_candidate(
    qorv_arena_data::PreparedArena prepared) {
  auto plan = arena_routes::build_route_plan(prepared.data);
  // Every failure to build the route plan is reported as InvalidQuery, without its cause.
  if (!plan) return std::unexpected(GameArenaError::InvalidQuery);
  // Like the route plan, this is built while the arena's data is still in place; the return below
  // moves it into the candidate.
  auto model_set = arena_sector_residency::sector_model_set(prepared.data);
  return std::make_unique<GameArenaCandidate>(
      GameArenaCandidate{std::move(prepared), *std::move(plan), std::move(model_set), nullptr});
}

// The candidate must not be null, as it is dereferenced at once. The reference holds until the
// owner's pending candidate is replaced or released.
GameArenaCandidate& adopt_pending(GameArenaOwner& owner, std::unique_ptr<GameArenaCandidate> candidate) {
  owner.pending = std::move(candidate);
  return *owner.pending;
}

}  // namespace qorv_game_product::arena_owner
